/*
 * Binds a page's controls by name to the mouse's DPI stages, the polling rate, the pointer
 * settings and the keyboard's repeat settings and flags. The action methods read the controls,
 * correct what the page shows and return a PerformanceOutcome of changes. The ApplyChanges
 * overloads later fold those changes into the mouse or keyboard records, and RememberSystemValue
 * keeps the process-wide value an action touched. The Show methods go the other way, pushing
 * stored values into the controls with their signals blocked. Besides the root, kind and sensor,
 * the only state is editing_stage_, set briefly by StageEditLeft so RefreshStage rewrites the edit
 * that still has focus.
 */
#include "panels/performance_panel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextEdit>
#include <algorithm>

#include "devices/catalogue.h"
#include "ui/attributes.h"
#include "ui/controls.h"
#include "ui/window.h"

namespace zepho7::panels {

namespace {

using Field = PerformanceChange::Field;

// Builds indexed control names, e.g. ("DPI_slider_", 3) gives "DPI_slider_3".
QString Name(const char* prefix, int n) {
    return QString::fromLatin1(prefix) + QString::number(n);
}

// The groups of the layout and the kinds that show them.
struct KindGroup {
    const char* name;
    bool mouse;
    bool keyboard;
};
// ShowForKind shows a group when its flag matches the device kind. "polling_rate_option_4" is the
// fifth rate, so only the mouse (kMousePollingRates 5) shows it; the keyboard uses options 0..3.
constexpr KindGroup kKindGroups[] = {
    {"performance_dpi_group", true, false},    {"performance_pointer_group", true, false},
    {"performance_repeat_group", false, true}, {"performance_flags_group", false, true},
    {"polling_rate_option_4", true, false},  // the keyboard has four rates
};

// Clamps before narrowing so out-of-range values saturate instead of wrapping: -1 becomes 0 and
// 70000 becomes 65535.
uint16_t Word(int value) {
    return static_cast<uint16_t>(std::clamp(value, 0, 0xFFFF));
}

}  // namespace

void ApplyChanges(std::span<const PerformanceChange> changes,
                  std::vector<storage::DpiStage>& stages, int& active_stage,
                  storage::MouseSettings& mouse) {
    // Grows a short list to kStages so any in-range stage index can be addressed; a longer list is
    // left as it is.
    if (stages.size() < static_cast<size_t>(PerformancePanel::kStages))
        stages.resize(PerformancePanel::kStages);
    for (const PerformanceChange& c : changes) {
        // An out-of-range stage gives null, which skips only the stage fields below. Other fields
        // still apply, since they carry stage 0.
        storage::DpiStage* stage = c.stage >= 0 && c.stage < PerformancePanel::kStages
                                       ? &stages[static_cast<size_t>(c.stage)]
                                       : nullptr;
        switch (c.field) {
            case Field::kStageEnabled:
                if (stage != nullptr)
                    stage->active = c.value != 0 ? 1 : 0;
                break;
            case Field::kStagePosition:
                // The slider position is stored as the raw dpi_x word; only the X resolution is
                // set here.
                if (stage != nullptr)
                    stage->dpi_x = Word(c.value);
                break;
            case Field::kStageColour:
                if (stage != nullptr) {
                    // Unpacks 0xRRGGBB by shifting, and the uint8_t cast keeps the low byte. For
                    // example 0x12A0FF gives red 0x12, green 0xA0 and blue 0xFF; bits above 23 are
                    // dropped.
                    stage->red = static_cast<uint8_t>(c.value >> 16);
                    stage->green = static_cast<uint8_t>(c.value >> 8);
                    stage->blue = static_cast<uint8_t>(c.value);
                }
                break;
            case Field::kActiveStage:
                // Keeps the active stage inside the list, e.g. 9 becomes kStages - 1 and -3
                // becomes 0.
                active_stage = std::clamp(c.value, 0, PerformancePanel::kStages - 1);
                break;
            case Field::kPollingRate:
                mouse.report_stage = Word(c.value);
                break;
            case Field::kPointerSpeed:
                mouse.mouse_speed = Word(c.value);
                break;
            case Field::kPointerPrecision:
                mouse.pointer_precision = Word(c.value);
                break;
            case Field::kScrollLines:
                // Choosing a line count turns the page mode off, so the record never holds both.
                mouse.scroll_page = 0;
                mouse.wheel_lines = Word(c.value);
                break;
            case Field::kScrollPage:
                mouse.scroll_page = Word(c.value);
                // ScrollPageChanged packs the slider value into the stage field, so the page flag
                // and the line count are stored together.
                mouse.wheel_lines = Word(c.stage);
                break;
            case Field::kDoubleClick:
                mouse.double_click_time = Word(c.value);
                break;
            // Keyboard-only fields are ignored here, as the mouse-only fields are in the keyboard
            // overload; kPollingRate is handled by both.
            default:
                break;  // the keyboard's
        }
    }
}

void ApplyChanges(std::span<const PerformanceChange> changes, storage::KeyboardSettings& keyboard) {
    for (const PerformanceChange& c : changes) {
        switch (c.field) {
            case Field::kPollingRate:
                keyboard.polling_rate = Word(c.value);
                break;
            case Field::kRepeatRate:
                keyboard.repeat = Word(c.value);
                break;
            case Field::kRepeatDelay:
                keyboard.repeat_delay = Word(c.value);
                break;
            case Field::kWinLock:
                keyboard.win_flag = Word(c.value);
                break;
            case Field::kWFlag:
                keyboard.w_flag = Word(c.value);
                break;
            case Field::kSixKey:
                keyboard.key6_flag = Word(c.value);
                break;
            default:
                break;  // the mouse's
        }
    }
}

// Copies the outcome's system_value into the matching member; the process-wide values stay
// untouched for kNone.
bool RememberSystemValue(const PerformanceOutcome& outcome, desktop::SystemValues& values) {
    const int v = outcome.system_value;
    switch (outcome.system) {
        case SystemChange::kNone:
            return false;
        case SystemChange::kPointerSpeed:
            values.pointer_speed = v;
            break;
        case SystemChange::kPointerPrecision:
            // Precision is stored as a bool, so any nonzero value means on.
            values.pointer_precision = v != 0;
            break;
        case SystemChange::kScrollLines:
            values.scroll_lines = v;
            break;
        case SystemChange::kDoubleClick:
            values.double_click_ms = v;
            break;
        case SystemChange::kRepeatRate:
            values.repeat_rate = v;
            break;
        case SystemChange::kRepeatDelay:
            values.repeat_delay = v;
            break;
    }
    return true;
}

PerformancePanel::PerformancePanel(QWidget* root, int kind, const devices::MouseInfo& sensor)
    : root_(root), kind_(kind), sensor_(sensor) {}

bool PerformancePanel::IsMouse() const {
    return kind_ == devices::kKindMouse || kind_ == devices::kKindMouseReceiver;
}

bool PerformancePanel::IsKeyboard() const {
    return kind_ == devices::kKindKeyboard || kind_ == devices::kKindKeyboardReceiver;
}

// root_ is a QPointer, so once the page is destroyed every lookup yields null and the readers fall
// back to 0 or unchecked.
QWidget* PerformancePanel::Control(const QString& name) const {
    return root_ != nullptr ? ui::Window::FindControl(root_, name) : nullptr;
}

QWidget* PerformancePanel::Control(const char* prefix, int n) const {
    return Control(Name(prefix, n));
}

int PerformancePanel::SliderValue(const QString& name) const {
    const auto* slider = qobject_cast<QSlider*>(Control(name));
    return slider != nullptr ? slider->value() : 0;
}

bool PerformancePanel::Selected(const QString& name) const {
    const auto* button = qobject_cast<QAbstractButton*>(Control(name));
    return button != nullptr && button->isChecked();
}

void PerformancePanel::Select(const QString& name, bool selected) const {
    if (auto* button = qobject_cast<QAbstractButton*>(Control(name))) {
        // Shown, not chosen: no notification.
        const QSignalBlocker quiet(button);
        button->setChecked(selected);
        button->update();
    }
}

void PerformancePanel::SetSlider(const QString& name, int value) const {
    if (auto* slider = qobject_cast<QSlider*>(Control(name))) {
        const QSignalBlocker quiet(slider);
        slider->setValue(value);
    }
}

// With no known DPI step this returns 0, and RefreshStage then leaves the stage's edit empty
// instead of showing a number.
int PerformancePanel::DpiOf(int position) const {
    return sensor_.dpi_step != 0 ? devices::SliderToDpi(sensor_, position) : 0;
}

void PerformancePanel::ShowForKind() {
    for (const KindGroup& group : kKindGroups) {
        // Groups missing from the layout are skipped; a kind that is neither mouse nor keyboard
        // hides every group.
        if (QWidget* control = Control(QString::fromLatin1(group.name)))
            control->setVisible(IsMouse() ? group.mouse : IsKeyboard() && group.keyboard);
    }
}

// ---- Stages ----

int PerformancePanel::ActiveStage() const {
    // The first checked select check wins. The result is -1 when none is checked, in which case no
    // thumb is marked active and no check is held on for being active.
    for (int i = 0; i < kStages; ++i) {
        if (Selected(Name("DPI_select_check_", i)))
            return i;
    }
    return -1;
}

void PerformancePanel::RefreshStage(int n, int position) {
    const QString slider_name = Name("DPI_slider_", n);
    // A slider the user holds keeps its place: a late refresh must not pull it back.
    auto* slider = qobject_cast<QSlider*>(Control(slider_name));
    if (slider != nullptr && !slider->isSliderDown())
        SetSlider(slider_name, position);
    // The active stage gets kActiveThumb and the others kThumb, so the thumb images follow the
    // selection on every refresh.
    const bool active = n == ActiveStage();
    if (slider != nullptr)
        ui::SetAttribute(slider, QStringLiteral("thumbimage"),
                         QLatin1String(active ? kActiveThumb : kThumb));
    // Runs on every refresh because the active stage or the enable checks may have just changed.
    UpdateEnableChecks();
    auto* edit = qobject_cast<QLineEdit*>(Control("DPI_edit_", n));
    // An edit the user is typing in is left alone until it is left.
    if (edit != nullptr && (!edit->hasFocus() || n == editing_stage_)) {
        const int dpi = DpiOf(position);
        // An empty text, rather than "0", while the sensor's DPI steps are unknown.
        edit->setText(dpi != 0 ? QString::number(dpi) : QString());
    }
}

// Counts the checked enable checks first. Example: stages 1 and 4 are checked and stage 1 is
// active, so check 1 is disabled (active) and check 4 stays enabled. If only stage 4 were checked,
// check 4 would be disabled as the last one on.
void PerformancePanel::UpdateEnableChecks() {
    const int active = ActiveStage();
    int selected = 0;
    for (int i = 0; i < kStages; ++i)
        selected += Selected(Name("DPI_enable_check_", i)) ? 1 : 0;
    for (int i = 0; i < kStages; ++i) {
        QWidget* check = Control("DPI_enable_check_", i);
        if (check == nullptr)
            continue;
        const bool on = Selected(Name("DPI_enable_check_", i));
        // The mouse always needs a stage to be in: the active one and the last one stay on.
        check->setEnabled(i != active && !(on && selected == 1));
    }
}

// Out-of-range stages are ignored. The colour is kept in a property so StageColour can read it
// back; "bkcolor" gets eight lowercase hex digits, e.g. 0xFF00A0FF gives "#ff00a0ff".
void PerformancePanel::ShowStage(int n, bool enabled, int position, uint32_t colour) {
    if (n < 0 || n >= kStages)
        return;
    Select(Name("DPI_enable_check_", n), enabled);
    if (QWidget* layout = Control("DPI_layout_", n))
        layout->setEnabled(enabled);
    if (QWidget* button = Control("DPI_color_option_", n)) {
        button->setProperty("z7:stagecolour", colour);
        ui::SetAttribute(button, QStringLiteral("bkcolor"),
                         QStringLiteral("#%1").arg(colour, 8, 16, QLatin1Char('0')));
    }
    // Comes last because RefreshStage reads the enable check just set to update every check's
    // enabled state.
    RefreshStage(n, position);
}

// All select checks are set before any refresh, so each RefreshStage sees the new active stage
// when it picks thumbs and re-enables checks.
void PerformancePanel::ShowActiveStage(int n) {
    for (int i = 0; i < kStages; ++i)
        Select(Name("DPI_select_check_", i), i == n);
    for (int i = 0; i < kStages; ++i)
        RefreshStage(i, SliderValue(Name("DPI_slider_", i)));
}

// Falls back to opaque black 0xFF000000 when the button is missing or no colour was shown yet.
uint32_t PerformancePanel::StageColour(int n) const {
    const QWidget* button = Control("DPI_color_option_", n);
    const QVariant colour = button != nullptr ? button->property("z7:stagecolour") : QVariant();
    return colour.isValid() ? colour.toUInt() : 0xFF000000u;
}

PerformanceOutcome PerformancePanel::StageEnabledChanged(int n) {
    if (!IsMouse() || n < 0 || n >= kStages)
        return {};
    const QString name = Name("DPI_enable_check_", n);
    bool on = Selected(name);
    // The lambda is true when no other stage's enable check is on. Clearing the active stage or
    // the only enabled stage is undone. Example: stages 1 and 3 are on with 3 active; clearing 3
    // re-checks it and reports it as enabled.
    if (!on && (n == ActiveStage() || [&] {
            for (int i = 0; i < kStages; ++i) {
                if (i != n && Selected(Name("DPI_enable_check_", i)))
                    return false;
            }
            return true;
        }())) {
        // A check the rule holds on (reached other than by a click on an enabled check).
        on = true;
        Select(name, true);
    }
    if (QWidget* layout = Control("DPI_layout_", n))
        layout->setEnabled(on);
    UpdateEnableChecks();
    // One kStageEnabled change with write_device set, so the device is written after the profile
    // is stored.
    return {{{Field::kStageEnabled, n, on ? 1 : 0}}, true};
}

PerformanceOutcome PerformancePanel::ActiveStageSelected(int n) {
    if (!IsMouse() || n < 0 || n >= kStages)
        return {};
    // A stage whose enable check is off cannot become active. The selection goes back to the first
    // check that is both checked and disabled, which UpdateEnableChecks leaves for the active
    // stage or the only enabled stage.
    if (Control("DPI_enable_check_", n) != nullptr && !Selected(Name("DPI_enable_check_", n))) {
        // Only an enabled stage can be the one the mouse is in: the selection goes back.
        int previous = -1;
        for (int i = 0; i < kStages && previous < 0; ++i) {
            const QWidget* check = Control("DPI_enable_check_", i);
            if (check != nullptr && !check->isEnabled() && Selected(Name("DPI_enable_check_", i)))
                previous = i;
        }
        // (Selecting the other one clears this one in their exclusive group.)
        if (previous >= 0)
            Select(Name("DPI_select_check_", previous), true);
        else
            Select(Name("DPI_select_check_", n), false);
        // Nothing changed for the device, so the outcome stays empty.
        return {};
    }
    PerformanceOutcome outcome;
    outcome.write_device = true;
    for (int i = 0; i < kStages; ++i)
        Select(Name("DPI_select_check_", i), i == n);
    // The active stage travels in value (stage 0 is a placeholder). Every stage's current position
    // follows, so the device receives the full set with the new active stage.
    outcome.changes.push_back({Field::kActiveStage, 0, n});
    for (int i = 0; i < kStages; ++i) {
        const int position = SliderValue(Name("DPI_slider_", i));
        RefreshStage(i, position);
        outcome.changes.push_back({Field::kStagePosition, i, position});
    }
    return outcome;
}

// Only a release produces an outcome; StageSliderDragged just refreshes the display. This way the
// device is written once per drag rather than on every step.
PerformanceOutcome PerformancePanel::StageSliderReleased(int n) {
    if (!IsMouse() || n < 0 || n >= kStages)
        return {};
    const int position = SliderValue(Name("DPI_slider_", n));
    RefreshStage(n, position);
    return {{{Field::kStagePosition, n, position}}, true};
}

void PerformancePanel::StageSliderDragged(int n) {
    if (IsMouse() && n >= 0 && n < kStages)
        RefreshStage(n, SliderValue(Name("DPI_slider_", n)));
}

PerformanceOutcome PerformancePanel::StageEditLeft(int n) {
    if (!IsMouse() || n < 0 || n >= kStages)
        return {};
    const auto* edit = qobject_cast<QLineEdit*>(Control("DPI_edit_", n));
    // Not a number (or empty): 0, then raised to the lowest DPI.
    const int dpi = edit != nullptr ? edit->text().trimmed().toInt() : 0;
    // Text such as "abc" reads as 0. The converted position is then held to the slider's own
    // range, so the stored position is always one the slider can show.
    int position = devices::DpiToSlider(sensor_, dpi);
    if (auto* slider = qobject_cast<QSlider*>(Control("DPI_slider_", n)))
        position = std::clamp(position, slider->minimum(), slider->maximum());
    editing_stage_ = n;  // the edit still has the focus when it reports leaving
    RefreshStage(n, position);
    // Reset right away, so later refreshes again leave a focused edit alone.
    editing_stage_ = -1;
    return {{{Field::kStagePosition, n, position}}, true};
}

PerformanceOutcome PerformancePanel::StageColourChosen(int n, uint32_t rgb) {
    if (!IsMouse() || n < 0 || n >= kStages)
        return {};
    // Drops any alpha the caller passed. The stored property is made opaque, e.g. 0x1234ABCD
    // becomes 0x34ABCD, property 0xFF34ABCD and bkcolor "#FF34abcd".
    rgb &= 0xFFFFFF;
    if (QWidget* button = Control("DPI_color_option_", n)) {
        button->setProperty("z7:stagecolour", 0xFF000000u | rgb);
        ui::SetAttribute(button, QStringLiteral("bkcolor"),
                         QStringLiteral("#FF%1").arg(rgb, 6, 16, QLatin1Char('0')));
    }
    return {{{Field::kStageColour, n, static_cast<int>(rgb)}}, true};
}

// ---- Polling rate, keyboard ----

PerformanceOutcome PerformancePanel::PollingRateSelected(int n) {
    // The number of options depends on the kind: 5 for a mouse, 4 for a keyboard, and none for
    // other kinds, which returns an empty outcome.
    const int rates = IsMouse() ? kMousePollingRates : IsKeyboard() ? kKeyboardPollingRates : 0;
    if (rates == 0)
        return {};
    // A number past the rates the device has selects the first: it is also what is stored.
    const int index = n >= 0 && n < rates ? n : 0;
    for (int i = 0; i < rates; ++i)
        Select(Name("polling_rate_option_", i), i == index);
    // The option index itself is the stored rate value.
    return {{{Field::kPollingRate, 0, index}}, true};
}

// Reads the flag's checked state as it is after the click and reports it with write_device set.
PerformanceOutcome PerformancePanel::KeyboardFlagChanged(Field flag, const QString& control) {
    if (!IsKeyboard())
        return {};
    // The keyboard writes these with its light record.
    return {{{flag, 0, Selected(control) ? 1 : 0}}, true};
}

// The label shows the milliseconds desktop::RepeatDelayMs gives for the index.
void PerformancePanel::ShowRepeatDelayLabel(int index) {
    if (auto* label = qobject_cast<QLabel*>(Control(QStringLiteral("repeat_delay_time_label1"))))
        label->setText(QStringLiteral("%1 ms").arg(desktop::RepeatDelayMs(index)));
}

PerformanceOutcome PerformancePanel::RepeatDelaySelected(int n) {
    if (!IsKeyboard())
        return {};
    // There are four delay options; any other index falls back to 0 and is stored as 0.
    const int index = n >= 0 && n <= 3 ? n : 0;
    for (int i = 0; i < 4; ++i)
        Select(Name("repeat_delay_check_", i), i == index);
    ShowRepeatDelayLabel(index);
    // Not written to the device; the same index also goes out as the process-wide repeat delay.
    return {{{Field::kRepeatDelay, 0, index}}, false, SystemChange::kRepeatDelay, index};
}

PerformanceOutcome PerformancePanel::RepeatRateChanged() {
    if (!IsKeyboard())
        return {};
    const int rate = SliderValue(QStringLiteral("repeat_rate_slider"));
    // The raw slider value serves as both the record value and the process-wide repeat rate.
    return {{{Field::kRepeatRate, 0, rate}}, false, SystemChange::kRepeatRate, rate};
}

void PerformancePanel::RepeatTestCleared() {
    if (!IsKeyboard())
        return;
    if (auto* edit = qobject_cast<QTextEdit*>(Control(QStringLiteral("repeat_input_richedit"))))
        edit->clear();
}

// ---- Pointer settings ----

PerformanceOutcome PerformancePanel::PointerSpeedChanged() {
    if (!IsMouse())
        return {};
    const int v = SliderValue(QStringLiteral("pointer_speed_slider"));
    // The record keeps the raw slider value, while the process-wide speed is the one
    // desktop::PointerSpeedFor derives from it.
    return {{{Field::kPointerSpeed, 0, v}},
            false,
            SystemChange::kPointerSpeed,
            desktop::PointerSpeedFor(v)};
}

PerformanceOutcome PerformancePanel::PointerPrecisionChanged() {
    if (!IsMouse())
        return {};
    const bool on = Selected(QStringLiteral("pointer_precision_check"));
    return {{{Field::kPointerPrecision, 0, on ? 1 : 0}},
            false,
            SystemChange::kPointerPrecision,
            on ? 1 : 0};
}

PerformanceOutcome PerformancePanel::ScrollLinesChanged() {
    if (!IsMouse())
        return {};
    const int v = SliderValue(QStringLiteral("scroll_speed_slider"));
    // Unchecks page mode silently so the page agrees with kScrollLines, which clears the page flag
    // in the record.
    Select(QStringLiteral("scrolls_page_check"), false);
    SetSlider(QStringLiteral("scroll_speed_slider"), v);
    return {{{Field::kScrollLines, 0, v}},
            false,
            SystemChange::kScrollLines,
            desktop::ScrollLinesFor(v, false)};
}

PerformanceOutcome PerformancePanel::ScrollPageChanged() {
    if (!IsMouse())
        return {};
    const int v = SliderValue(QStringLiteral("scroll_speed_slider"));
    const bool page = Selected(QStringLiteral("scrolls_page_check"));
    // The slider value rides in the stage field and the page flag in value, matching the
    // kScrollPage case of ApplyChanges.
    return {{{Field::kScrollPage, v, page ? 1 : 0}},
            false,
            SystemChange::kScrollLines,
            desktop::ScrollLinesFor(v, page)};
}

PerformanceOutcome PerformancePanel::DoubleClickChanged() {
    if (!IsMouse())
        return {};
    const auto* slider = qobject_cast<QSlider*>(Control(QStringLiteral("double_click_slider")));
    const int v = slider != nullptr ? slider->value() : 0;
    // The slider's maximum goes to DoubleClickMsFor along with its value. A missing slider gives 0
    // for both.
    const int m = slider != nullptr ? slider->maximum() : 0;
    return {{{Field::kDoubleClick, 0, v}},
            false,
            SystemChange::kDoubleClick,
            desktop::DoubleClickMsFor(v, m)};
}

void PerformancePanel::ShowMouseSettings(const storage::MouseSettings& s) {
    if (!IsMouse())
        return;
    SetSlider(QStringLiteral("pointer_speed_slider"), s.mouse_speed);
    Select(QStringLiteral("pointer_precision_check"), s.pointer_precision != 0);
    SetSlider(QStringLiteral("scroll_speed_slider"), s.wheel_lines);
    Select(QStringLiteral("scrolls_page_check"), s.scroll_page != 0);
    SetSlider(QStringLiteral("double_click_slider"), s.double_click_time);
    // A stored rate outside the mouse's five options shows option 0.
    const int rate = s.report_stage < kMousePollingRates ? s.report_stage : 0;
    for (int i = 0; i < kMousePollingRates; ++i)
        Select(Name("polling_rate_option_", i), i == rate);
}

void PerformancePanel::ShowKeyboardSettings(const storage::KeyboardSettings& s) {
    if (!IsKeyboard())
        return;
    Select(QStringLiteral("winlockflag_option"), s.win_flag != 0);
    Select(QStringLiteral("wflag_option"), s.w_flag != 0);
    Select(QStringLiteral("6flag_option"), s.key6_flag != 0);
    SetSlider(QStringLiteral("repeat_rate_slider"), s.repeat);
    // A stored delay above 3 shows the first option and its label.
    const int delay = s.repeat_delay <= 3 ? s.repeat_delay : 0;
    for (int i = 0; i < 4; ++i)
        Select(Name("repeat_delay_check_", i), i == delay);
    ShowRepeatDelayLabel(delay);
    const int rate = s.polling_rate < kKeyboardPollingRates ? s.polling_rate : 0;
    for (int i = 0; i < kKeyboardPollingRates; ++i)
        Select(Name("polling_rate_option_", i), i == rate);
    // Each load of keyboard settings also empties the repeat test box.
    RepeatTestCleared();
}

// ---- Stand-alone DPI pairs ----

void PerformancePanel::StandaloneSliderDragged(int n) {
    // Copies the slider value into its edit as the slider moves, with no clamp and no outcome.
    if (auto* edit = qobject_cast<QLineEdit*>(Control("kelvo_DPI_edit_", n)))
        edit->setText(QString::number(SliderValue(Name("kelvo_DPI_slider_", n))));
}

void PerformancePanel::StandaloneEditLeft(int n) {
    auto* edit = qobject_cast<QLineEdit*>(Control("kelvo_DPI_edit_", n));
    // A typed value is held to 200..6500 and written back to both the edit and the slider. For
    // example "9000" becomes 6500, and empty text reads as 0 and becomes 200.
    const int value = std::clamp(edit != nullptr ? edit->text().trimmed().toInt() : 0,
                                 kStandaloneDpiMin, kStandaloneDpiMax);
    if (edit != nullptr)
        edit->setText(QString::number(value));
    SetSlider(Name("kelvo_DPI_slider_", n), value);
}

}  // namespace zepho7::panels
