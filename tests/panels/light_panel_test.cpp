// The lighting panel on Qt's offscreen platform with the program's skin: the option groups by
// device kind and effect (a table), the effect list, showing a record, the music colours, and a
// panel whose controls are missing.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QSlider>
#include <memory>

#include "panels/light_panel.h"
#include "ui/builder.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/skin.h"
#include "ui/window.h"

namespace {

using namespace zepho7;
using panels::CLightControlUI;
using panels::GroupState;
using panels::LightGroupsFor;
using G = GroupState;

// ---- The option groups, as data ----

TEST(LightGroupsTest, EachKindAndEffectGetsItsRow) {
    // Each row gives the six main group states as one string in the column order noted below,
    // whether the same-mode button is offered, and the expected left label text; a null text means
    // that label is not checked for the row.
    struct Case {
        int kind;
        int effect;
        const char* columns;  // multicolour, colour, palette, brightness, speed, direction
        bool same_mode;
        const char* left_text;
    };
    // 1 on, 0 off, h on and hidden, x off and hidden, - untouched.
    const Case cases[] = {
        {1, 1, "111111", false, "light_set_right_to_left_text"},
        {1, 24, "111111", false, "light_set_clockwise_text"},
        {1, 21, "111111", false, "light_set_up_to_down_text"},
        {1, 4, "000110", true, "light_set_right_to_left_text"},
        {1, 23, "111110", true, nullptr},
        {1, 6, "111100", true, nullptr},
        {1, 15, "111110", false, nullptr},
        {1, 26, "000110", false, nullptr},
        {1, 17, "0001h0", false, nullptr},
        {1, 18, "000101", false, "light_set_inside_to_outside_text"},
        {1, 20, "0111x0", false, nullptr},
        {1, 28, "000000", true, nullptr},
        {1, 29, "1111x1", false, nullptr},
        {1, 30, "000100", false, nullptr},
        {1, 19, "000000", false, nullptr},
        {1, 40, "000000", false, nullptr},
        {2, 0, "111111", false, "light_set_down_to_up_text"},
        {2, 1, "000110", true, nullptr},
        {2, 4, "111110", true, nullptr},
        {2, 3, "011100", true, nullptr},
        {2, 8, "000110", false, nullptr},
        {2, 10, "000000", true, nullptr},
        {2, 11, "1111x1", false, nullptr},
        {2, 12, "000000", false, nullptr},
        {3, 0, "111111", false, nullptr},
        {4, 2, "111110", true, nullptr},
        {7, 3, "011100", true, nullptr},
        {3, 8, "000000", true, nullptr},
        {4, 5, "000000", false, nullptr},
        {5, 0, "11111-", false, nullptr},
        {5, 1, "01110-", false, nullptr},
        {5, 4, "00011-", false, nullptr},
        {5, 9, "00000-", false, nullptr},
    };
    // Maps each GroupState to the table's one-character code, so a whole plan compares as one
    // six-character string; any state other than the four named ones prints '-'.
    const auto code = [](G g) {
        switch (g) {
            case G::kOn:
                return '1';
            case G::kOff:
                return '0';
            case G::kOnHidden:
                return 'h';
            case G::kOffHidden:
                return 'x';
            default:
                return '-';
        }
    };
    for (const Case& c : cases) {
        const panels::LightGroupPlan p = LightGroupsFor(c.kind, c.effect);
        // Built in the table's column order; on a mismatch the streamed kind/effect pair names the
        // failing row.
        const std::string got = {code(p.multicolour), code(p.colour), code(p.palette),
                                 code(p.brightness),  code(p.speed),  code(p.direction)};
        EXPECT_EQ(got, c.columns) << c.kind << "/" << c.effect;
        EXPECT_EQ(p.same_mode, c.same_mode) << c.kind << "/" << c.effect;
        // Only rows that name a text pin the left label; the others may leave it as anything.
        if (c.left_text != nullptr) {
            EXPECT_STREQ(p.left_text, c.left_text) << c.kind << "/" << c.effect;
        }
        // The flag is expected to be set for every kind except 5, matching the '-' direction
        // column of the kind-5 rows, which leave both untouched.
        EXPECT_EQ(p.same_mode_touched, c.kind != 5);
    }
    // What the rows do besides the columns.
    EXPECT_EQ(LightGroupsFor(2, 11).audio_mode, G::kOn);
    EXPECT_EQ(LightGroupsFor(2, 11).tab_page, 1);
    // Effect 3 on kind 2 hides the audio mode row and keeps colour page 0, while effect 11 shows
    // the row on page 1; the panel test below sees the same through the widgets.
    EXPECT_EQ(LightGroupsFor(2, 3).audio_mode, G::kOffHidden);
    EXPECT_EQ(LightGroupsFor(2, 3).tab_page, 0);
    EXPECT_EQ(LightGroupsFor(1, 17).preset, G::kOn);
    EXPECT_EQ(LightGroupsFor(1, 17).light_colour, G::kOff);
    EXPECT_EQ(LightGroupsFor(1, 20).custom, G::kOn);
    EXPECT_EQ(LightGroupsFor(1, 20).light_colour, G::kOn);
    EXPECT_EQ(LightGroupsFor(1, 29).tab_page, 1);
    // Kind 3 effect 0 expects page -1, distinct from both real pages 0 and 1.
    EXPECT_EQ(LightGroupsFor(3, 0).tab_page, -1);
}

// Input text and expected channel: values above 255 clamp to 255, including the eleven-digit
// number that is too big for an int; negatives and non-numbers give 0; surrounding spaces are
// ignored, so " 17 " reads 17.
TEST(LightGroupsTest, ColourEditsReadNumbersClampedAndEverythingElseAsZero) {
    const std::pair<const char*, int> cases[] = {{"300", 255},        {"", 0},      {"abc", 0},
                                                 {"-4", 0},           {" 17 ", 17}, {"255", 255},
                                                 {"99999999999", 255}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(panels::ChannelOfText(QString::fromLatin1(text)), value) << text;
}

// ---- The panel with its layout ----

class LightPanelTest : public ::testing::Test {
  protected:
    // English is loaded before the window takes the language, so entries such as "Wave" come from
    // the language file; device kind 2 is set before the effect list is filled.
    void SetUp() override {
        ASSERT_TRUE(language_.SetLanguage("lan_en"));
        window_ = std::make_unique<ui::Window>(skin_, factory_);
        window_->SetLanguage(&language_);
        root_ =
            ui::Builder(*window_).BuildFromText("<VerticalLayout name=\"root\"/>", window_.get());
        ASSERT_NE(root_, nullptr);
        panel_ = new CLightControlUI(root_);  // owned by root_
        same_mode_ = new ui::Button(root_);   // the page's button
        // The panel gets the page's button so it can show or hide it by the group table and the
        // permission.
        panel_->SetSameModeButton(same_mode_);
        panel_->SetDeviceKind(2);
        // Twelve entries whose third field equals their index; entry 2 is marked false, so the
        // list must hide it while 3 and later keep their own indices.
        const storage::DefaultLight effects[] = {{"ms_light_wave", true, 0},
                                                 {"ms_light_spectrum", true, 1},
                                                 {"hidden", false, 2},
                                                 {"ms_light_static", true, 3},
                                                 {"e4", true, 4},
                                                 {"e5", true, 5},
                                                 {"e6", true, 6},
                                                 {"e7", true, 7},
                                                 {"e8", true, 8},
                                                 {"e9", true, 9},
                                                 {"ms_light_off", true, 10},
                                                 {"ms_light_music", true, 11}};
        // Both limits are 4, which the brightness and speed slider maxima below confirm.
        panel_->FillEffectList(effects, 4, 4);
        window_->resize(400, 500);
        window_->show();
    }
    // dynamic_cast gives null both when the name is absent and when the widget is of another type,
    // so one null check covers both.
    template <class T>
    T* Find(const char* name) {
        return dynamic_cast<T*>(ui::Window::FindControl(panel_, QString::fromLatin1(name)));
    }
    // isEnabled also reflects disabled parents, so a control inside a disabled layout reads as
    // disabled; a missing control reads as disabled too.
    bool Enabled(const char* name) {
        QWidget* w = ui::Window::FindControl(panel_, QString::fromLatin1(name));
        return w != nullptr && w->isEnabled();
    }
    // isHidden reports only an explicit hide, so this works whether or not the window is on
    // screen; a missing control counts as not shown.
    bool Shown(const char* name) {
        QWidget* w = ui::Window::FindControl(panel_, QString::fromLatin1(name));
        return w != nullptr && !w->isHidden();
    }

    // Declared before factory_ and language_ because members are built in declaration order and
    // language_ is constructed from skin_.
    ui::Skin skin_{QStringLiteral(ZEPHO7_SOURCE_DIR "/skin")};
    ui::ControlFactory factory_;
    ui::Language language_{skin_};
    std::unique_ptr<ui::Window> window_;
    QWidget* root_ = nullptr;
    CLightControlUI* panel_ = nullptr;
    ui::Button* same_mode_ = nullptr;
};

TEST_F(LightPanelTest, TheEffectListKeepsHiddenEntriesAtTheirIndex) {
    auto* combo = Find<QComboBox>("light_combo_modeSelect");
    ASSERT_NE(combo, nullptr);
    // All twelve entries stay in the combo, the hidden one included, so a combo row always equals
    // the effect index.
    ASSERT_EQ(combo->count(), 12);
    EXPECT_EQ(combo->itemText(0), "Wave");  // the language's text
    auto* list = qobject_cast<QListView*>(combo->view());
    ASSERT_NE(list, nullptr);
    // Row 2 is hidden only in the popup view, not removed from the model.
    EXPECT_TRUE(list->isRowHidden(2));
    EXPECT_FALSE(list->isRowHidden(3));
    EXPECT_EQ(Find<QSlider>("deng_light_slider")->maximum(), 4);
    EXPECT_EQ(Find<QSlider>("deng_speed_slider")->maximum(), 4);
    // A profile holding the hidden entry still shows it selected.
    panel_->SelectEffect(2);
    // Selecting the hidden entry directly still reports 2, so a profile holding that effect reads
    // back unchanged.
    EXPECT_EQ(panel_->SelectedEffect(), 2);
}

TEST_F(LightPanelTest, ARecordShowsEveryFieldAndItsOptionGroups) {
    storage::LightRecord record;
    // Effect 3, brightness 2 and speed 1 come first; the three colour bytes show as decimal in the
    // edits (0x12 is 18 in edit 0, 0x56 is 86 in edit 2) and as the palette colour under an opaque
    // 0xFF alpha.
    record.effect = {3, 2, 1, 1, 0, 0x12, 0x34, 0x56};
    // The permission is granted first because the same-mode button may appear only with it and
    // only for rows whose same_mode is true, as for kind 2 effect 3.
    panel_->SetSameModePermission(true);
    panel_->ShowLightRecord(record);
    EXPECT_EQ(panel_->SelectedEffect(), 3);
    EXPECT_EQ(panel_->Brightness(), 2);
    EXPECT_EQ(panel_->Speed(), 1);
    EXPECT_EQ(panel_->EditText(0), "18");
    EXPECT_EQ(panel_->EditText(2), "86");
    EXPECT_EQ(panel_->PaletteColour(), 0xFF123456u);
    EXPECT_TRUE(Find<ui::Option>("deng_FXL_check")->IsSelected());
    EXPECT_FALSE(Find<ui::Option>("deng_FXR_check")->IsSelected());
    // Steady on the mouse: no multicolour, no speed, no direction; same mode offered.
    EXPECT_FALSE(Enabled("deng_7color_check"));
    // These follow the table row for kind 2 effect 3, "011100": multicolour, speed and direction
    // off, colour on.
    EXPECT_TRUE(Enabled("deng_color_layout"));
    EXPECT_FALSE(Enabled("deng_speed_layout"));
    EXPECT_FALSE(Enabled("deng_fx_layout"));
    EXPECT_FALSE(same_mode_->isHidden());
    // Without the permission the button stays hidden.
    panel_->SetSameModePermission(false);
    // Withdrawing the permission hides the button at once, without showing a new record.
    EXPECT_TRUE(same_mode_->isHidden());
    // Music: the audio mode row and the music colour page; the speed row hidden.
    panel_->SelectEffect(11);
    // For kind 2 effect 11 the table gives audio mode on, tab page 1 and speed 'x' in "1111x1", so
    // the speed row is off and hidden.
    EXPECT_TRUE(Shown("light_combo_AudiomodeSelectLayout"));
    EXPECT_EQ(Find<ui::TabLayout>("light_color_tablayout")->currentIndex(), 1);
    EXPECT_FALSE(Shown("deng_speed_layout"));
    // Going back to effect 0 must undo each change made for effect 11: audio row hidden, speed row
    // shown, page 0.
    panel_->SelectEffect(0);
    EXPECT_FALSE(Shown("light_combo_AudiomodeSelectLayout"));
    EXPECT_TRUE(Shown("deng_speed_layout"));
    EXPECT_EQ(Find<ui::TabLayout>("light_color_tablayout")->currentIndex(), 0);
}

TEST_F(LightPanelTest, MusicColoursShowTheChosenColourAndModeZeroDisablesThem) {
    storage::AudioLightRecord record{2, 1, 2, 3, 200, 100, 50, 1, 1};
    ASSERT_TRUE(panel_->ShowAudioLight(record));
    // With this colour type the edits show the record's foreground colour, so R reads 200.
    EXPECT_EQ(Find<QLineEdit>("deng_audioedit_R")->text(), "200");
    EXPECT_TRUE(Find<ui::Option>("audio_FgColor_check")->IsSelected());
    EXPECT_TRUE(Find<ui::Option>("deng_7audiocolor_check")->IsSelected());
    EXPECT_TRUE(Enabled("light_audiocolor_layout"));
    EXPECT_TRUE(Enabled("audiocolorpallet_layout"));
    // Read back with the colour of the button: foreground.
    auto read = panel_->ReadAudioLight(record, true);
    ASSERT_TRUE(read);
    // Reading back with the foreground flag yields the same record field for field, so showing and
    // reading are inverse for a full record.
    EXPECT_EQ(*read, record);
    // Background shown.
    record.color_type = 0;
    record.audio_mode = 0;
    // Colour type 0 switches the edits to the record's other colour, so B now shows 3 from the
    // record.
    ASSERT_TRUE(panel_->ShowAudioLight(record));
    EXPECT_EQ(Find<QLineEdit>("deng_audioedit_B")->text(), "3");
    EXPECT_TRUE(Find<ui::Option>("audio_BkColor_check")->IsSelected());
    // Audio mode 0 disables both music colour areas, while the colour type option still follows
    // the record.
    EXPECT_FALSE(Enabled("light_audiocolor_layout"));
    EXPECT_FALSE(Enabled("audiocolorpallet_layout"));
    // Read with the background flag, colour type and mode come back as the 0 that was shown.
    read = panel_->ReadAudioLight(record, false);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->color_type, 0);
    EXPECT_EQ(read->audio_mode, 0);
}

// A panel with no parent loads no layout; each setter must return quietly and each getter give its
// empty value: -1 for the effect, opaque black 0xFF000000 for the palette, 0 for a quick colour,
// and false for audio.
TEST(LightPanelMissingTest, APanelWithoutControlsDoesNothingAndReadsNothing) {
    ui::Skin skin{QStringLiteral(ZEPHO7_SOURCE_DIR "/skin")};
    ui::ControlFactory factory;
    ui::Window window(skin, factory);
    CLightControlUI panel(nullptr);  // no window: no layout
    panel.SetDeviceKind(2);
    storage::LightRecord record;
    record.effect.mode = 3;
    panel.ShowLightRecord(record);
    panel.SetSameModePermission(true);
    EXPECT_EQ(panel.SelectedEffect(), -1);
    EXPECT_EQ(panel.PaletteColour(), 0xFF000000u);
    EXPECT_EQ(panel.QuickColour(2), 0u);
    EXPECT_FALSE(panel.ShowAudioLight(storage::AudioLightRecord{}));
    EXPECT_FALSE(panel.ReadAudioLight(storage::AudioLightRecord{}, true));
    EXPECT_FALSE(panel.AudioEditText(0));
    EXPECT_EQ(panel.AudioEditText(7), QString());
}

}  // namespace
