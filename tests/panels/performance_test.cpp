// The performance panel on Qt's offscreen platform with the program's skin and its layout: the
// stage rules, the slider and DPI conversion, the active stage, the polling rate, the pointer
// settings, the keyboard's actions on a keyboard-kind page, the stand-alone DPI pairs, missing
// controls, and the changes applied to the device's records.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTextEdit>
#include <memory>
#include <type_traits>

#include "devices/catalogue.h"
#include "panels/performance_panel.h"
#include "ui/builder.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/skin.h"
#include "ui/window.h"

namespace {

using namespace zepho7;
using panels::PerformanceChange;
using panels::PerformanceOutcome;
using panels::PerformancePanel;
using panels::SystemChange;
using Field = PerformanceChange::Field;

// Sensor 13093: 200-DPI steps above 5000 DPI.
devices::MouseInfo Sensor(uint16_t code = devices::kSensorCoarseAbove5000) {
    // Every sensor in these tests adds 100 DPI per slider step from a floor of 200, over positions
    // 0 to 100. So for a code other than the coarse one, position 30 shows 30 × 100 + 200 = 3200.
    // The coarse code changes only the steps above 5000.
    devices::MouseInfo info;
    info.sensor_code = code;
    info.dpi_step = 100;
    info.lowest_dpi = 200;
    info.max_slider = 100;
    return info;
}

class PerformancePanelTest : public ::testing::Test {
  protected:
    // The language is loaded before the window takes it. The inline markup pulls the panel's own
    // XML into a root vertical layout. A failed assertion ends the test before any control is
    // looked up, and the fixed size gives the picture test real geometry.
    void SetUp() override {
        ASSERT_TRUE(language_.SetLanguage("lan_en"));
        window_ = std::make_unique<ui::Window>(skin_, factory_);
        window_->SetLanguage(&language_);
        root_ = ui::Builder(*window_).BuildFromText(
            "<VerticalLayout name=\"root\"><Include "
            "source=\"XML/CustomControlXML/PerformanceControl.xml\"/></VerticalLayout>",
            window_.get());
        ASSERT_NE(root_, nullptr);
        window_->resize(960, 420);
    }

    // Each call builds a new panel over the same root_. Toggle uses such a fresh panel after the
    // click, and in the first test that panel still keeps stage 1 on. So the expectations rest on
    // state the earlier panel left in the controls.
    PerformancePanel Panel(int kind = devices::kKindMouse,
                           const devices::MouseInfo& sensor = Sensor()) {
        return PerformancePanel(root_, kind, sensor);
    }
    template <class T = QWidget>
    T* Find(const QString& name) const {
        // With the default type the raw control is returned. Otherwise qobject_cast gives null for
        // a missing name or a control of another type, so callers that dereference the result need
        // the layout to have it.
        if constexpr (std::is_same_v<T, QWidget>)
            return ui::Window::FindControl(root_, name);
        else
            return qobject_cast<T*>(ui::Window::FindControl(root_, name));
    }
    // Builds names such as DPI_enable_check_3 from a prefix and an index. The dynamic_cast gives
    // null when the control is missing or is not an option.
    ui::Option* Check(const char* prefix, int n) const {
        return dynamic_cast<ui::Option*>(Find(QString::fromLatin1(prefix) + QString::number(n)));
    }
    QString EditText(int n) const {
        return Find<QLineEdit>(QStringLiteral("DPI_edit_%1").arg(n))->text();
    }
    // Six enabled stages at positions 10, 20, ... with stage `active` active.
    void ShowSixStages(PerformancePanel& panel, int active) {
        // Stage i gets position 10 × (i + 1), so stage 0 sits at 10 and stage 5 at 60. Its colour
        // has i in the low byte, which is why StageColour(3) reads 0xFF000003.
        for (int i = 0; i < 6; ++i)
            panel.ShowStage(i, true, 10 * (i + 1), 0xFF000000u | static_cast<uint32_t>(i));
        panel.ShowActiveStage(active);
    }
    // The user clicks an option: it toggles and the action runs.
    PerformanceOutcome Toggle(const char* prefix, int n,
                              PerformanceOutcome (PerformancePanel::*action)(int),
                              int kind = devices::kKindMouse) {
        // The click comes first, so the action sees the option already toggled. A new panel of the
        // given kind then runs the action for index n.
        Check(prefix, n)->click();
        PerformancePanel panel = Panel(kind);
        return (panel.*action)(n);
    }

    // skin_ is declared before language_, which is built from it. window_ comes after skin_ and
    // factory_, so it is destroyed before the two it was given.
    ui::Skin skin_{QStringLiteral(ZEPHO7_SOURCE_DIR "/skin")};
    ui::ControlFactory factory_;
    ui::Language language_{skin_};
    std::unique_ptr<ui::Window> window_;
    QWidget* root_ = nullptr;
};

TEST_F(PerformancePanelTest, StagesShowTheirDpiAndTheActiveStageCannotBeSwitchedOff) {
    PerformancePanel panel = Panel();
    // Stage 1 is active. Its enable check is disabled so it cannot be switched off, its select
    // check is the only one selected, and only its slider carries the active thumb.
    ShowSixStages(panel, 1);
    EXPECT_EQ(EditText(0), "1200");  // 10 × 100 + 200
    EXPECT_EQ(Find<QSlider>("DPI_slider_2")->value(), 30);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Check("DPI_enable_check_", i)->isEnabled(), i != 1) << i;
        EXPECT_EQ(Check("DPI_select_check_", i)->IsSelected(), i == 1) << i;
        EXPECT_EQ(
            dynamic_cast<ui::Slider*>(Find(QStringLiteral("DPI_slider_%1").arg(i)))->ThumbImage(),
            i == 1 ? PerformancePanel::kActiveThumb : PerformancePanel::kThumb);
    }
    EXPECT_EQ(panel.StageColour(3), 0xFF000003u);

    // Four of the other five off: each is stored and written, its row disabled.
    for (int n : {0, 2, 3, 4}) {
        // Each switch-off gives one change with value 0, asks for a device write and disables the
        // stage's whole row layout.
        const PerformanceOutcome out =
            Toggle("DPI_enable_check_", n, &PerformancePanel::StageEnabledChanged);
        EXPECT_EQ(out.changes, (std::vector<PerformanceChange>{{Field::kStageEnabled, n, 0}}));
        EXPECT_TRUE(out.write_device);
        EXPECT_FALSE(Find(QStringLiteral("DPI_layout_%1").arg(n))->isEnabled());
    }
    // After four stages are off, stage 5 is the last enabled stage besides the active one, so its
    // check is still clickable.
    EXPECT_TRUE(Check("DPI_enable_check_", 5)->isEnabled());
    // The fifth: only the active stage is left on, and its check stays disabled.
    Toggle("DPI_enable_check_", 5, &PerformancePanel::StageEnabledChanged);
    // Stage 5 is now off but its check stays enabled so it can be switched back on. Only the
    // active stage's check is disabled.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Check("DPI_enable_check_", i)->isEnabled(), i != 1) << i;
    EXPECT_TRUE(Check("DPI_enable_check_", 1)->IsSelected());
    // A stage switched on again can be switched off again.
    const PerformanceOutcome on =
        Toggle("DPI_enable_check_", 5, &PerformancePanel::StageEnabledChanged);
    // Switching a stage back on stores value 1 and re-enables both its check and its row.
    EXPECT_EQ(on.changes, (std::vector<PerformanceChange>{{Field::kStageEnabled, 5, 1}}));
    EXPECT_TRUE(Check("DPI_enable_check_", 5)->isEnabled());
    EXPECT_TRUE(Find("DPI_layout_5")->isEnabled());
}

TEST_F(PerformancePanelTest, TheLastEnabledStageStaysOnWhateverAsks) {
    PerformancePanel panel = Panel();
    for (int i = 0; i < 6; ++i)
        panel.ShowStage(i, i == 1, 10, 0);
    panel.ShowActiveStage(1);
    // The active (and only) stage unchecked by other means than a click: held on, stored on.
    Check("DPI_enable_check_", 1)->Selected(false);
    const PerformanceOutcome out = panel.StageEnabledChanged(1);
    EXPECT_EQ(out.changes, (std::vector<PerformanceChange>{{Field::kStageEnabled, 1, 1}}));
    EXPECT_TRUE(Check("DPI_enable_check_", 1)->IsSelected());
}

TEST_F(PerformancePanelTest, TypedDpiBecomesASliderPositionAndIsShownBack) {
    struct Case {
        uint16_t sensor;
        const char* typed;
        int position;
        const char* shown;
    };
    // For the coarse sensor, 5000 gives (5000 − 200) / 100 = 48 and 3000 gives 28. 5400 is two
    // 200-DPI steps past 5000, so it lands at 50. The other code uses plain 100-DPI steps
    // throughout.
    const Case cases[] = {
        {devices::kSensorCoarseAbove5000, "5400", 50, "5400"},
        {devices::kSensorCoarseAbove5000, "3000", 28, "3000"},
        {devices::kSensorCoarseAbove5000, "5000", 48, "5000"},
        {0x1234, "150", 0, "200"},        // below the lowest: raised to it
        {0x1234, "", 0, "200"},           // empty counts as 0
        {0x1234, "fast", 0, "200"},       // not a number counts as 0
        {0x1234, "3250", 30, "3200"},     // between steps: the step below
        {0x1234, "99999", 100, "10200"},  // past the slider: its end
    };
    for (const Case& c : cases) {
        PerformancePanel panel = Panel(devices::kKindMouse, Sensor(c.sensor));
        // ShowSixStages resets all six rows in each case, so one case's typed text does not carry
        // into the next.
        ShowSixStages(panel, 0);
        Find<QLineEdit>("DPI_edit_1")->setText(QString::fromLatin1(c.typed));
        // Leaving the edit moves the slider and rewrites the edit with that position's DPI. This
        // is why the shown text can differ from the typed one.
        const PerformanceOutcome out = panel.StageEditLeft(1);
        EXPECT_EQ(out.changes,
                  (std::vector<PerformanceChange>{{Field::kStagePosition, 1, c.position}}))
            << c.typed;
        EXPECT_EQ(Find<QSlider>("DPI_slider_1")->value(), c.position) << c.typed;
        EXPECT_EQ(EditText(1), QString::fromLatin1(c.shown)) << c.typed;
    }
}

TEST_F(PerformancePanelTest, DraggingOnlyShowsAndReleasingStores) {
    PerformancePanel panel = Panel();
    ShowSixStages(panel, 0);
    auto* slider = Find<QSlider>("DPI_slider_3");
    // On the coarse sensor, position 48 shows 5000 and the next position shows 5200, not 5100.
    for (const auto& [position, shown] : {std::pair{48, "5000"}, std::pair{49, "5200"}}) {
        slider->setValue(position);
        panel.StageSliderDragged(3);
        EXPECT_EQ(EditText(3), QString::fromLatin1(shown));
    }
    // Dragging only rewrote the edit. The release stores the slider's position, 49, not a DPI
    // value.
    EXPECT_EQ(panel.StageSliderReleased(3).changes,
              (std::vector<PerformanceChange>{{Field::kStagePosition, 3, 49}}));
}

TEST_F(PerformancePanelTest, TheActiveStageReadsAllSixSlidersAndOnlyAnEnabledStageCanBeIt) {
    PerformancePanel panel = Panel();
    ShowSixStages(panel, 0);
    // The slider is moved without any handler running. The 77 can reach the outcome only if
    // selecting a stage reads every slider.
    Find<QSlider>("DPI_slider_5")->setValue(77);
    const PerformanceOutcome out =
        Toggle("DPI_select_check_", 4, &PerformancePanel::ActiveStageSelected);
    // The active-stage change comes first, then one position change per stage from 0 to 5. So
    // index 6 is stage 5 with its 77.
    ASSERT_EQ(out.changes.size(), 7u);
    EXPECT_EQ(out.changes[0], (PerformanceChange{Field::kActiveStage, 0, 4}));
    EXPECT_EQ(out.changes[6], (PerformanceChange{Field::kStagePosition, 5, 77}));
    EXPECT_TRUE(out.write_device);
    // The newly active stage's enable check is disabled, and the old active stage's check is
    // enabled again.
    EXPECT_FALSE(Check("DPI_enable_check_", 4)->isEnabled());
    EXPECT_TRUE(Check("DPI_enable_check_", 0)->isEnabled());
    EXPECT_EQ(dynamic_cast<ui::Slider*>(Find("DPI_slider_4"))->ThumbImage(),
              PerformancePanel::kActiveThumb);

    // A stage that is off: the selection goes back and nothing is stored.
    panel.ShowStage(2, false, 30, 0);
    EXPECT_TRUE(
        Toggle("DPI_select_check_", 2, &PerformancePanel::ActiveStageSelected).changes.empty());
    EXPECT_TRUE(Check("DPI_select_check_", 4)->IsSelected());
    EXPECT_FALSE(Check("DPI_select_check_", 2)->IsSelected());
}

TEST_F(PerformancePanelTest, PollingRatesByKind) {
    struct Case {
        int kind;
        int selected;
        int stored;  // -1: nothing
    };
    // For a mouse, 3 and 4 are kept while 7 and -1 fall back to 0. A keyboard keeps 3 but turns 4
    // into 0, and its option 4 is hidden. A mouse pad stores nothing. The stored index is also the
    // option left selected.
    const Case cases[] = {{devices::kKindMouse, 3, 3},    {devices::kKindMouse, 4, 4},
                          {devices::kKindMouse, 7, 0},    {devices::kKindMouse, -1, 0},
                          {devices::kKindKeyboard, 3, 3}, {devices::kKindKeyboard, 4, 0},
                          {devices::kKindMousePad, 2, -1}};
    for (const Case& c : cases) {
        PerformancePanel panel = Panel(c.kind);
        const PerformanceOutcome out = panel.PollingRateSelected(c.selected);
        if (c.stored < 0) {
            EXPECT_TRUE(out.changes.empty());
            continue;
        }
        EXPECT_EQ(out.changes, (std::vector<PerformanceChange>{{Field::kPollingRate, 0, c.stored}}))
            << c.kind << " " << c.selected;
        EXPECT_TRUE(Check("polling_rate_option_", c.stored)->IsSelected());
    }
}

TEST_F(PerformancePanelTest, PointerSettingsAreStoredWithoutAWriteAndGiveTheDesktopValues) {
    PerformancePanel panel = Panel();
    struct Case {
        const char* slider;
        int value;
        PerformanceOutcome (PerformancePanel::*action)();
        PerformanceChange change;
        SystemChange system;
        int system_value;
    };
    const Case cases[] = {
        {"pointer_speed_slider",
         0,
         &PerformancePanel::PointerSpeedChanged,
         {Field::kPointerSpeed, 0, 0},
         SystemChange::kPointerSpeed,
         2},
        {"pointer_speed_slider",
         9,
         &PerformancePanel::PointerSpeedChanged,
         {Field::kPointerSpeed, 0, 9},
         SystemChange::kPointerSpeed,
         20},
        {"scroll_speed_slider",
         4,
         &PerformancePanel::ScrollLinesChanged,
         {Field::kScrollLines, 0, 4},
         SystemChange::kScrollLines,
         5},
        {"double_click_slider",
         3,
         &PerformancePanel::DoubleClickChanged,
         {Field::kDoubleClick, 0, 3},
         SystemChange::kDoubleClick,
         700},  // (9 - 3 + 1) × 100
    };
    for (const Case& c : cases) {
        Find<QSlider>(QString::fromLatin1(c.slider))->setValue(c.value);
        const PerformanceOutcome out = (panel.*c.action)();
        // The change holds the raw slider value, while system_value holds the converted desktop
        // value.
        EXPECT_EQ(out.changes, std::vector<PerformanceChange>{c.change}) << c.slider;
        EXPECT_FALSE(out.write_device);
        EXPECT_EQ(out.system, c.system);
        EXPECT_EQ(out.system_value, c.system_value) << c.slider << " " << c.value;
    }
    // Page scrolling: 255 lines whatever the slider shows; moving the slider clears it.
    dynamic_cast<ui::Option*>(Find("scrolls_page_check"))->click();
    PerformanceOutcome page = panel.ScrollPageChanged();
    EXPECT_EQ(page.system_value, desktop::kScrollPage);
    EXPECT_EQ(page.changes, (std::vector<PerformanceChange>{{Field::kScrollPage, 4, 1}}));
    // Choosing a line count unchecks the page option, so page scrolling is left off.
    panel.ScrollLinesChanged();
    EXPECT_FALSE(dynamic_cast<ui::Option*>(Find("scrolls_page_check"))->IsSelected());

    dynamic_cast<ui::Option*>(Find("pointer_precision_check"))->click();
    desktop::SystemValues values;
    values.pointer_precision = false;
    // The click turned precision on. RememberSystemValue copies that into the matching member of
    // values and returns true here.
    EXPECT_TRUE(panels::RememberSystemValue(panel.PointerPrecisionChanged(), values));
    EXPECT_TRUE(values.pointer_precision);
}

TEST_F(PerformancePanelTest, AKeyboardPageGetsItsGroupsAndItsActions) {
    PerformancePanel keyboard = Panel(devices::kKindKeyboard);
    window_->show();
    // On a keyboard page, ShowForKind hides the DPI and pointer groups and polling option 4, and
    // shows the key-repeat group.
    keyboard.ShowForKind();
    EXPECT_TRUE(Find("performance_dpi_group")->isHidden());
    EXPECT_TRUE(Find("performance_pointer_group")->isHidden());
    EXPECT_FALSE(Find("performance_repeat_group")->isHidden());
    EXPECT_TRUE(Find("polling_rate_option_4")->isHidden());

    // Delay index 1 shows 500 ms, and index 2 later shows 750 ms, consistent with (index + 1) ×
    // 250 ms.
    storage::KeyboardSettings record{.repeat = 20, .repeat_delay = 1, .polling_rate = 3};
    keyboard.ShowKeyboardSettings(record);
    EXPECT_EQ(Find<QLabel>("repeat_delay_time_label1")->text(), "500 ms");
    EXPECT_TRUE(Check("polling_rate_option_", 3)->IsSelected());

    std::vector<PerformanceChange> changes;
    dynamic_cast<ui::Option*>(Find("winlockflag_option"))->click();
    // The flag is read from the named option after the click. Unlike the repeat settings, it asks
    // for a device write.
    PerformanceOutcome out = keyboard.KeyboardFlagChanged(Field::kWinLock, "winlockflag_option");
    EXPECT_TRUE(out.write_device);  // the keyboard writes its flags with its light record
    changes.insert(changes.end(), out.changes.begin(), out.changes.end());
    // Toggle builds another keyboard panel, clicks delay option 2 and runs RepeatDelaySelected,
    // which also relabels the delay time.
    out = Toggle("repeat_delay_check_", 2, &PerformancePanel::RepeatDelaySelected,
                 devices::kKindKeyboard);
    EXPECT_FALSE(out.write_device);  // kept in the profile and for the desktop
    EXPECT_EQ(out.system, SystemChange::kRepeatDelay);
    EXPECT_EQ(Find<QLabel>("repeat_delay_time_label1")->text(), "750 ms");
    changes.insert(changes.end(), out.changes.begin(), out.changes.end());
    Find<QSlider>("repeat_rate_slider")->setValue(28);
    out = keyboard.RepeatRateChanged();
    EXPECT_EQ(out.system_value, 28);
    changes.insert(changes.end(), out.changes.begin(), out.changes.end());
    // The changes gathered from three actions are applied in one call. polling_rate keeps 3
    // because none of them names it.
    panels::ApplyChanges(changes, record);
    EXPECT_EQ(record, (storage::KeyboardSettings{
                          .repeat = 28, .repeat_delay = 2, .polling_rate = 3, .win_flag = 1}));

    Find<QTextEdit>("repeat_input_richedit")->setPlainText("aaaaaaa");
    keyboard.RepeatTestCleared();
    EXPECT_TRUE(Find<QTextEdit>("repeat_input_richedit")->toPlainText().isEmpty());

    // The mouse's actions do nothing on a keyboard page, and the keyboard's nothing on a mouse's.
    EXPECT_TRUE(keyboard.StageSliderReleased(0).changes.empty());
    EXPECT_TRUE(keyboard.PointerSpeedChanged().changes.empty());
    EXPECT_TRUE(Panel().RepeatRateChanged().changes.empty());
    Panel().ShowForKind();
    EXPECT_TRUE(Find("performance_repeat_group")->isHidden());
    EXPECT_FALSE(Find("polling_rate_option_4")->isHidden());
}

TEST_F(PerformancePanelTest, StandaloneDpiPairsStayWithin200And6500) {
    // The pair is built under root_ so Find and the panel reach it by name. Its 200 to 6500 range
    // comes from the markup, and the panel is built without a sensor.
    QWidget* pairs = ui::Builder(*window_).BuildFromText(
        "<HorizontalLayout><Slider name=\"kelvo_DPI_slider_0\" min=\"200\" max=\"6500\"/>"
        "<Edit name=\"kelvo_DPI_edit_0\"/></HorizontalLayout>",
        root_);
    ASSERT_NE(pairs, nullptr);
    PerformancePanel panel(root_, devices::kKindUnknown);
    // Typed values are clamped into the slider's range, and a non-number is read as 0 and so
    // raised to 200. Here the slider holds the DPI itself, not a step position.
    for (const auto& [typed, kept] : {std::pair{"9000", 6500}, std::pair{"50", 200},
                                      std::pair{"x", 200}, std::pair{"1600", 1600}}) {
        Find<QLineEdit>("kelvo_DPI_edit_0")->setText(QString::fromLatin1(typed));
        panel.StandaloneEditLeft(0);
        EXPECT_EQ(Find<QLineEdit>("kelvo_DPI_edit_0")->text(), QString::number(kept));
        EXPECT_EQ(Find<QSlider>("kelvo_DPI_slider_0")->value(), kept);
    }
    Find<QSlider>("kelvo_DPI_slider_0")->setValue(800);
    // Dragging copies the slider value straight into the edit.
    panel.StandaloneSliderDragged(0);
    EXPECT_EQ(Find<QLineEdit>("kelvo_DPI_edit_0")->text(), "800");
}

TEST_F(PerformancePanelTest, MissingControlsReadAsZeroAndNothingBreaks) {
    // The root has no children, so every control lookup fails and each action must still run.
    QWidget empty;
    PerformancePanel panel(&empty, devices::kKindMouse, Sensor());
    panel.ShowStage(0, true, 5, 0);
    panel.ShowActiveStage(0);
    // Absent controls read as 0, so both actions store position 0 and pointer speed maps 0 to 2 as
    // before. The colour reads back as 0xFF000000 although 0 was passed.
    EXPECT_EQ(panel.StageSliderReleased(0).changes,
              (std::vector<PerformanceChange>{{Field::kStagePosition, 0, 0}}));
    EXPECT_EQ(panel.StageEditLeft(0).changes,
              (std::vector<PerformanceChange>{{Field::kStagePosition, 0, 0}}));
    EXPECT_EQ(panel.PointerSpeedChanged().system_value, 2);
    EXPECT_EQ(panel.StageColour(0), 0xFF000000u);
    // Index 6 is past the six stages, so no change is produced.
    EXPECT_TRUE(panel.StageSliderReleased(6).changes.empty());  // no stage 6
    // With neither an edit nor a slider, this call must simply return.
    panel.StandaloneEditLeft(0);
}

TEST(PerformanceChangesTest, ChangesLandInTheMouseRecords) {
    std::vector<storage::DpiStage> stages(2);  // a short list grows to six
    int active = 0;
    storage::MouseSettings mouse;
    const std::vector<PerformanceChange> changes = {
        {Field::kStageEnabled, 3, 1},       {Field::kStagePosition, 3, 50},
        {Field::kStageColour, 2, 0x00FF80}, {Field::kActiveStage, 0, 4},
        {Field::kPollingRate, 0, 3},        {Field::kPointerSpeed, 0, 7},
        {Field::kScrollPage, 6, 1},         {Field::kDoubleClick, 0, 2},
        {Field::kStagePosition, 9, 1},  // no stage 9: ignored
        {Field::kRepeatRate, 0, 5},     // the keyboard's: ignored
    };
    // Stage fields land in stages, the active stage in active, and the rest in mouse. A change for
    // stage 9 or a keyboard-only field is dropped.
    panels::ApplyChanges(changes, stages, active, mouse);
    ASSERT_EQ(stages.size(), 6u);
    // Enabling sets the stage's active flag, and the position lands in dpi_x as the slider value
    // 50.
    EXPECT_EQ(stages[3], (storage::DpiStage{.active = 1, .dpi_x = 50}));
    // The colour 0x00FF80 is split into its bytes: red 0, green 0xFF, blue 0x80.
    EXPECT_EQ(stages[2], (storage::DpiStage{.red = 0, .green = 0xFF, .blue = 0x80}));
    EXPECT_EQ(active, 4);
    // Slider values are stored, not desktop ones: double click 2 and speed 7. The polling rate
    // goes to report_stage, and the page change gives scroll_page 1 with wheel_lines 6 from its
    // index.
    EXPECT_EQ(mouse, (storage::MouseSettings{.double_click_time = 2,
                                             .mouse_speed = 7,
                                             .scroll_page = 1,
                                             .wheel_lines = 6,
                                             .report_stage = 3}));
    // A line count on its own clears scroll_page and replaces wheel_lines.
    panels::ApplyChanges(std::vector<PerformanceChange>{{Field::kScrollLines, 0, 2}}, stages,
                         active, mouse);
    EXPECT_EQ(mouse.scroll_page, 0);
    EXPECT_EQ(mouse.wheel_lines, 2);
}

TEST_F(PerformancePanelTest, Picture) {
    PerformancePanel panel = Panel();
    // The picture shows an active stage 2, a disabled coloured stage 4 and filled pointer
    // settings.
    ShowSixStages(panel, 2);
    panel.ShowStage(4, false, 50, 0xFF22D3EE);
    panel.ShowMouseSettings(
        {.mouse_speed = 4, .pointer_precision = 1, .wheel_lines = 2, .report_stage = 3});
    window_->show();
    const QString shots = QStringLiteral(ZEPHO7_SHOTS_DIR);
    // mkpath creates the output folder if it is absent. The save result is checked, so a failed
    // write fails the test.
    QDir().mkpath(shots);
    EXPECT_TRUE(window_->grab().save(shots + QStringLiteral("/performance-panel.png")));
}

}  // namespace
