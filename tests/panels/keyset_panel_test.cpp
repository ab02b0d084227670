// The key assignment panel on Qt's offscreen platform with the program's skin: codes shown and
// read back through its controls, the keyboard's categories, key capture, and a picture of each
// category page.
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <memory>

#include "base/trace.h"
#include "panels/keyset_panel.h"
#include "ui/attributes.h"
#include "ui/builder.h"
#include "ui/control_factory.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace {

using namespace zepho7;
using keycodes::FunctionCode;
using panels::CKeySetControlUI;
using panels::KeySetAction;

// A fixture holding a skinned window with one key assignment panel. It is set up as for a mouse
// with three macros, with the function area hidden.
class KeySetPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The language must load before the window is given it; if it fails, SetUp stops here.
        ASSERT_TRUE(language_.SetLanguage("lan_en"));
        window_ = std::make_unique<ui::Window>(skin_, factory_);
        window_->SetLanguage(&language_);
        window_->resize(520, 300);
        root_ =
            ui::Builder(*window_).BuildFromText("<VerticalLayout name=\"root\"/>", window_.get());
        ASSERT_NE(root_, nullptr);
        // The panel is parented to the built root and then added to the root's layout, so it fills
        // the window.
        panel_ = new CKeySetControlUI(root_);
        // Laid out over the whole window, in the program's look.
        root_->layout()->addWidget(panel_);
        window_->setStyleSheet(skin_.StyleSheet(1.0));
        ui::SetAttribute(panel_, QStringLiteral("bkcolor"), QStringLiteral("#FF151820"));
        // BindControls runs first. The later calls set the mouse kind, three macro names and a
        // hidden function area, which SetEntry shows again.
        panel_->BindControls();
        panel_->SetDeviceKind(CKeySetControlUI::kKindMouse);
        const std::vector<std::string> macros = {"macro_1", "macro_2", "macro_3"};
        panel_->SetMacroNames(macros);
        panel_->ShowFunctionArea(false);
    }

    // Looks up a named control under the panel. The cast yields null when the control is not a T.
    template <class T = QWidget>
    T* Find(const char* name) const {
        return qobject_cast<T*>(ui::Window::FindControl(panel_, QString::fromLatin1(name)));
    }
    int Page() const { return Find<QStackedWidget>("function_switch_tablayout")->currentIndex(); }
    // The category is carried as the combo item's data string, such as "0" or "9".
    QString Category() const {
        return Find<QComboBox>("keyset_function_combo")->currentData().toString();
    }
    // Selects a combo row and sends the itemselect notification the window would send, expecting
    // the panel to apply the change.
    void Choose(const char* combo, int index) {
        auto* c = Find<QComboBox>(combo);
        ASSERT_NE(c, nullptr) << combo;
        c->setCurrentIndex(index);
        ui::Notification n{QStringLiteral("itemselect"), c, QString::fromLatin1(combo), index, 0};
        EXPECT_EQ(panels::HandleKeySetNotify(*panel_, n), KeySetAction::kApply) << combo;
    }
    // Only sets the text and sends no notification. EncodeSelection reads the edits when it runs.
    void Type(const char* edit, const char* text) {
        Find<QLineEdit>(edit)->setText(QString::fromLatin1(text));
    }

    trace::Capture capture_;
    // skin_ is declared before language_ because language_ is built from it. window_, declared
    // later, is destroyed before both.
    ui::Skin skin_{QStringLiteral(ZEPHO7_SOURCE_DIR "/skin")};
    ui::ControlFactory factory_;
    ui::Language language_{skin_};
    std::unique_ptr<ui::Window> window_;
    QWidget* root_ = nullptr;
    CKeySetControlUI* panel_ = nullptr;
};

// Each code, set on key 1, must select its category and page. Encoding again shows the
// normalisation: right Shift 0x20 reads back as 0x02, and two modifiers read back as none.
TEST_F(KeySetPanelTest, ShowsCodesOnTheirPagesAndReadsThemBack) {
    constexpr FunctionCode kDefault{0x10, 0x02, 0x00};
    struct Case {
        FunctionCode code;
        const char* category;
        FunctionCode read_back;
    };
    const Case cases[] = {
        {kDefault, "0", kDefault},
        {{0x12, 0x12, 0xFD}, "3", {0x12, 0x12, 0xFD}},
        {{0x20, 0x20, 0x04}, "6", {0x20, 0x02, 0x04}},
        {{0x20, 0x03, 0x04}, "6", {0x20, 0x00, 0x04}},
        {{0x71, 0x02, 0x05}, "9", {0x71, 0x02, 0x05}},
        {{0x30, 0xE2, 0x00}, "7", {0x30, 0xE2, 0x00}},
        {{0x13, 0x03, 0x00}, "4", {0x13, 0x03, 0x00}},
    };
    for (const Case& c : cases) {
        panel_->SetEntry(1, c.code, kDefault);
        EXPECT_TRUE(panel_->FunctionAreaShown());
        EXPECT_EQ(Category(), c.category);
        EXPECT_EQ(Page(), c.category == QLatin1String("0") ? 0 : Category().toInt());
        EXPECT_EQ(panel_->EncodeSelection(), c.read_back);
    }
    // A code without a category hides the area.
    panel_->SetEntry(9, {0x16, 0x90, 0x01}, {0xA0, 0x1B, 0x00});
    EXPECT_FALSE(panel_->FunctionAreaShown());
    // The logical key 8 on its default shows category 0.
    panel_->SetEntry(8, {0xA0, 0x1B, 0x00}, {0xA0, 0x1B, 0x00});
    EXPECT_EQ(Category(), "0");
}

TEST_F(KeySetPanelTest, ControlsEncodeAtOnceAndDefaultAndCancel) {
    // Key 4 starts on its default. Combo index 9 is the macro category; macro 0 with over-combo
    // index 4 shows the cycle field, and typing 5 encodes 71 00 05.
    panel_->SetEntry(4, {0x10, 0x08, 0x00}, {0x10, 0x08, 0x00});
    Choose("keyset_function_combo", 9);
    Choose("keyset_macro_combo", 0);
    Choose("keyset_macro_over_combo", 4);
    EXPECT_TRUE(Find("keyset_macro_cycle_layout")->isVisibleTo(panel_));
    Type("keyset_macro_cycle_edit", "5");
    EXPECT_EQ(panel_->EncodeSelection(), (FunctionCode{0x71, 0x00, 0x05}));
    // Index 2 is swing. Delay 20 and speed 5 pack into 0x45, and count 3 with no direction gives
    // 0x03.
    Choose("keyset_function_combo", 2);
    Type("keyset_mouseswing_delay_edit", "20");
    Type("keyset_mouseswing_speed_edit", "5");
    Type("keyset_mouseswing_num_edit", "3");
    EXPECT_EQ(panel_->EncodeSelection(), (FunctionCode{0x11, 0x45, 0x03}));

    // The default click is both sent through the window and handled directly. It must report
    // kShowDefault, show category 0 and enable saving.
    window_->SendNotify(Find("key_butt_keydefalut"), QStringLiteral("click"));
    ui::Notification def{QStringLiteral("click"), Find("key_butt_keydefalut"),
                         QStringLiteral("key_butt_keydefalut"), 0, 0};
    EXPECT_EQ(panels::HandleKeySetNotify(*panel_, def), KeySetAction::kShowDefault);
    EXPECT_EQ(Category(), "0");
    EXPECT_TRUE(Find("key_butt_prosave")->isEnabled());
    ui::Notification cancel{QStringLiteral("click"), Find("key_butt_keycancel"),
                            QStringLiteral("key_butt_keycancel"), 0, 0};
    // Cancel returns to the current code, which the last EncodeSelection left as the swing code,
    // and disables saving again.
    EXPECT_EQ(panels::HandleKeySetNotify(*panel_, cancel), KeySetAction::kCancel);
    EXPECT_EQ(Category(), "2") << "the current code, kept by the last encode";
    EXPECT_FALSE(Find("key_butt_prosave")->isEnabled());
}

TEST_F(KeySetPanelTest, CapturesKeysAndTheKeyboardHasNoDpiOrGunKey) {
    // Usage 0x05 shows as B in the key edit.
    panel_->SetEntry(0, {0x20, 0x00, 0x05}, {0x10, 0x01, 0x00});
    EXPECT_EQ(Find<QLineEdit>("keyset_keyboard_text_edit")->text(), "B");
    // Scan 0x7F is not in the key table, so the event is not taken. Scan 0x1E then replaces the
    // key with A.
    EXPECT_FALSE(
        panel_->OnKeyEvent(input::HookMessage::kSingleKey, {input::kKeyDown, 0x7F, false, 0}))
        << "not in the key table";
    EXPECT_TRUE(
        panel_->OnKeyEvent(input::HookMessage::kSingleKey, {input::kKeyDown, 0x1E, false, 0}));
    EXPECT_EQ(Find<QLineEdit>("keyset_keyboard_text_edit")->text(), "A");
    // Checking modifier box 2 selects modifier option 2, which encodes as 0x02.
    Find<QAbstractButton>("key_ComBox_check_2")->setChecked(true);
    EXPECT_EQ(panel_->EncodeSelection(), (FunctionCode{0x20, 0x02, 0x04}));

    auto* combo = Find<QComboBox>("keyset_function_combo");
    auto* view = qobject_cast<QListView*>(combo->view());
    // For a keyboard the combo rows of categories 4 and 10 are hidden. Rows are matched by their
    // data, not their index.
    panel_->SetDeviceKind(CKeySetControlUI::kKindKeyboard);
    for (int i = 0; i < combo->count(); ++i) {
        const int c = combo->itemData(i).toString().toInt();
        EXPECT_EQ(view->isRowHidden(i), c == 4 || c == 10) << c;
    }
}

// Saves a picture of pages 0 to 11. codes[i] lands on page i, except the last, a keyboard code
// that would show page 6, so category 11 is chosen through the combo.
TEST_F(KeySetPanelTest, PictureOfEachCategoryPage) {
    const QString shots = QStringLiteral(ZEPHO7_SHOTS_DIR);
    QDir().mkpath(shots);
    const FunctionCode codes[] = {{0x10, 0x02, 0x00}, {0x10, 0x04, 0x00}, {0x11, 0x45, 0x83},
                                  {0x12, 0x12, 0xFD}, {0x13, 0x01, 0x00}, {0x14, 0x1E, 0x05},
                                  {0x20, 0x02, 0x04}, {0x30, 0xCD, 0x00}, {0x40, 0x02, 0x00},
                                  {0x71, 0x01, 0x05}, {0x72, 0x02, 0x00}, {0x20, 0x01, 0x06}};
    window_->show();
    root_->setGeometry(window_->rect());  // the root of a test window is not laid out by it
    // Lets the shown window lay out and paint before the first grab.
    QCoreApplication::processEvents();
    for (int category = 0; category < 12; ++category) {
        panel_->SetEntry(0, codes[category], {0x10, 0x02, 0x00});
        if (category == 11)
            Choose("keyset_function_combo", 11);
        EXPECT_EQ(Page(), category);
        EXPECT_TRUE(
            window_->grab().save(shots + QStringLiteral("/keyset-page-%1.png").arg(category)));
    }
}

}  // namespace
