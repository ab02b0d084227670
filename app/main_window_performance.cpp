// The main window's side of the performance panel: its notifications routed to the panel's
// actions, the changes stored in the device's profile and written to the device on its worker,
// the stage colours chosen in the palette window, and the desktop's pointer and keyboard
// settings applied when the user changed them (never at start-up or on a profile switch).
#include <QProcess>
#include <chrono>
#include <cstdlib>

#include "app/device_page_view.h"
#include "app/main_window.h"
#include "appearance/color_select_wnd.h"
#include "appearance/msg_wnd.h"
#include "base/trace.h"
#include "desktop/system_settings.h"
#include "devices/keyboard_device.h"
#include "devices/mouse_device.h"

namespace zepho7::app {

namespace {

using devices::CNerioUSBDevice;
using panels::PerformanceOutcome;
using panels::PerformancePanel;
using Field = panels::PerformanceChange::Field;
using Clock = std::chrono::steady_clock;

// Signed microseconds from `from` to `to`, negative if `to` comes first; used only in the mouse
// write's timing trace.
long long MicrosBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

// A row of the panel's routing: the notification type, the control, and the action.
struct PanelRow {
    // Compared with the notification's type after conversion by Latin, so a row matches only one
    // kind of notification.
    const char* type;
    // Passed to RowMatches with the name, the sender's name and d.split; every row whose action
    // reads d.split.number uses kPrefix.
    MatchKind kind;
    const char* name;
    // A selection going off in an exclusive group is only the other half of a choice.
    bool only_selected;
    // A plain function pointer keeps the table constexpr; the capture-less lambdas in the table
    // convert to it.
    PerformanceOutcome (*action)(PerformancePanel& panel, const Dispatched& d);
};

// Adapts a panel member that takes the control's number: a sender matched by "DPI_slider_" hands
// the number d.split holds to StageSliderReleased as the stage.
template <PerformanceOutcome (PerformancePanel::*Action)(int)>
PerformanceOutcome Numbered(PerformancePanel& panel, const Dispatched& d) {
    return (panel.*Action)(d.split.number);
}
// Adapts members that read their value from the panel's own controls, so the notification itself
// is ignored.
template <PerformanceOutcome (PerformancePanel::*Action)()>
PerformanceOutcome Plain(PerformancePanel& panel, const Dispatched&) {
    return (panel.*Action)();
}
// The field is fixed per row at compile time; the sender's name is passed on so the panel can find
// the control that changed.
template <Field Flag>
PerformanceOutcome KeyboardFlag(PerformancePanel& panel, const Dispatched& d) {
    return panel.KeyboardFlagChanged(Flag, d.notification.sender_name);
}

using namespace ui::notify;
// Short aliases so each row fits; an edit is taken when its focus leaves, not on a value change.
constexpr const char* kSelect = kSelectChanged;
constexpr const char* kSlider = kValueChanged;
constexpr const char* kMove = kMoveValueChanged;
constexpr const char* kEdit = kKillFocus;

// Searched in order, and the first row whose type and name both match handles the notification;
// "DPI_slider_" appears twice, told apart only by the type (release versus move).
constexpr PanelRow kPanelRows[] = {
    {kSelect, MatchKind::kPrefix, "DPI_enable_check_", false,
     &Numbered<&PerformancePanel::StageEnabledChanged>},
    {kSelect, MatchKind::kPrefix, "DPI_select_check_", true,
     &Numbered<&PerformancePanel::ActiveStageSelected>},
    {kSlider, MatchKind::kPrefix, "DPI_slider_", false,
     &Numbered<&PerformancePanel::StageSliderReleased>},
    {kMove, MatchKind::kPrefix, "DPI_slider_", false,
     [](PerformancePanel& p, const Dispatched& d) {
         // While dragging, an empty outcome is returned, so nothing is stored or applied until the
         // release row runs.
         p.StageSliderDragged(d.split.number);
         return PerformanceOutcome{};
     }},
    {kEdit, MatchKind::kPrefix, "DPI_edit_", false, &Numbered<&PerformancePanel::StageEditLeft>},
    {kSelect, MatchKind::kPrefix, "polling_rate_option_", true,
     &Numbered<&PerformancePanel::PollingRateSelected>},
    {kSelect, MatchKind::kName, "winlockflag_option", false, &KeyboardFlag<Field::kWinLock>},
    {kSelect, MatchKind::kName, "wflag_option", false, &KeyboardFlag<Field::kWFlag>},
    {kSelect, MatchKind::kName, "6flag_option", false, &KeyboardFlag<Field::kSixKey>},
    {kSelect, MatchKind::kPrefix, "repeat_delay_check_", true,
     &Numbered<&PerformancePanel::RepeatDelaySelected>},
    {kSlider, MatchKind::kName, "repeat_rate_slider", false,
     &Plain<&PerformancePanel::RepeatRateChanged>},
    {kClick, MatchKind::kName, "reset_repeat_btn", false,
     [](PerformancePanel& p, const Dispatched&) {
         // The repeat test only clears; the empty outcome stores nothing and applies no system
         // value.
         p.RepeatTestCleared();
         return PerformanceOutcome{};
     }},
    {kSlider, MatchKind::kName, "pointer_speed_slider", false,
     &Plain<&PerformancePanel::PointerSpeedChanged>},
    {kSelect, MatchKind::kName, "pointer_precision_check", false,
     &Plain<&PerformancePanel::PointerPrecisionChanged>},
    {kSlider, MatchKind::kName, "scroll_speed_slider", false,
     &Plain<&PerformancePanel::ScrollLinesChanged>},
    {kSelect, MatchKind::kName, "scrolls_page_check", false,
     &Plain<&PerformancePanel::ScrollPageChanged>},
    {kSlider, MatchKind::kName, "double_click_slider", false,
     &Plain<&PerformancePanel::DoubleClickChanged>},
};

// The table holds ASCII C strings; the notification's type is a QString.
QString Latin(const char* text) {
    return QString::fromLatin1(text);
}

}  // namespace

// Routes one notification: window-level DPI controls first, then device-level actions that need no
// panel here, then the table; at most one handler runs.
void CMainWnd::OnPerformanceNotify(const Dispatched& d) {
    const ui::Notification& n = d.notification;
    const int number = d.split.number;
    // The stand-alone DPI pairs belong to the window, not to a device.
    if (RowMatches(MatchKind::kPrefix, "kelvo_DPI_slider_", n.sender_name, d.split)) {
        PerformancePanel(Root(), devices::kKindUnknown).StandaloneSliderDragged(number);
        return;
    }
    if (RowMatches(MatchKind::kPrefix, "kelvo_DPI_edit_", n.sender_name, d.split)) {
        PerformancePanel(Root(), devices::kKindUnknown).StandaloneEditLeft(number);
        return;
    }
    // Everything below needs a current device whose view is a DevicePageView; otherwise the
    // notification is dropped.
    CNerioUSBDevice* device = CurrentDevice();
    auto* view = device != nullptr ? dynamic_cast<DevicePageView*>(device->View()) : nullptr;
    if (view == nullptr)
        return;
    if (RowMatches(MatchKind::kPrefix, "windowdeviceset_", n.sender_name, d.split)) {
        OpenSettingsProgram(number);
        return;
    }
    // OpenStageColour looks up the panel itself, so this is handled before the panel below is
    // fetched.
    if (RowMatches(MatchKind::kPrefix, "DPI_color_option_", n.sender_name, d.split)) {
        OpenStageColour(*device, number);
        return;
    }
    std::optional<PerformancePanel> panel = view->Performance();
    if (!panel)
        return;
    for (const PanelRow& row : kPanelRows) {
        if (n.type != Latin(row.type) || !RowMatches(row.kind, row.name, n.sender_name, d.split))
            continue;
        // For rows marked only_selected, a zero wparam ends the search with return rather than
        // continue, so no later row can act on it.
        if (row.only_selected && n.wparam == 0)
            return;
        // The stored changes and the system value are independent: one outcome may carry both,
        // either, or neither.
        const PerformanceOutcome outcome = row.action(*panel, d);
        if (!outcome.changes.empty())
            StorePerformance(*device, outcome);
        if (panels::RememberSystemValue(outcome, system_values_))
            ApplySystemValue(outcome.system);
        return;
    }
}

// Keyboards go to their own record path; devices that are neither keyboard nor mouse have no
// performance records and are only traced.
void CMainWnd::StorePerformance(CNerioUSBDevice& device, const PerformanceOutcome& outcome) {
    if (dynamic_cast<devices::CNerioKeyboardDevice*>(&device) != nullptr) {
        StoreKeyboardSettings(device, outcome);
        return;
    }
    if (dynamic_cast<devices::CNerioMouseDevice*>(&device) == nullptr) {
        Z7_TRACE("window: no performance records on %s", device.TypeName().c_str());
        return;
    }
    // Captured by value and run later on the device's worker: the write request (with the screen
    // size) and the request time are taken now on the window's side.
    const auto work = [changes = outcome.changes, write = outcome.write_device,
                       request = ProfileWriteRequest(), asked = Clock::now()](CNerioUSBDevice& d) {
        const Clock::time_point started = Clock::now();
        auto& mouse = static_cast<devices::CNerioMouseDevice&>(d);
        storage::CMouseProfiledata& profile = mouse.Profile();
        // The profile is read, changed and saved before any device write, so the saved profile
        // holds the change even if the write fails.
        std::vector<storage::DpiStage> stages = profile.GetDpiStages();
        int active = profile.GetActiveDpiStage();
        storage::MouseSettings settings = profile.GetMouseSettings();
        panels::ApplyChanges(changes, stages, active, settings);
        mouse.SetPerformance(stages, active, settings);
        mouse.SaveProfile();
        // Splits the trace into three spans: e.g. asked at 0, started at 300, saved at 1,100,
        // written at 9,100 prints 300, 800 and 8,000 us.
        const Clock::time_point saved = Clock::now();
        ProfileWrite result;
        if (write) {
            // A mouse that does not answer keeps the change in its profile.
            result.result = mouse.WriteLightSettings(request);
            Z7_TRACE("performance: queued %lld us, saved %lld us, written %lld us (%d)",
                     MicrosBetween(asked, started), MicrosBetween(started, saved),
                     MicrosBetween(saved, Clock::now()), result.result);
            // With no write requested, result stays a default ProfileWrite.
            result.settings_written = result.result == kResultOk;
            if (!result.settings_written)
                Z7_TRACE("performance: settings block not written (%d); kept in the profile",
                         result.result);
        }
        // Runs whether or not a write was attempted or succeeded.
        mouse.ShowDpiStages();
        return result;
    };
    RunPerformanceWork(device, work, outcome.write_device);
}

// Without a device write, the job is posted and its result and PostJob's return discarded: no busy
// state and no message.
void CMainWnd::RunPerformanceWork(CNerioUSBDevice& device,
                                  std::function<ProfileWrite(CNerioUSBDevice&)> work,
                                  bool writes_device) {
    if (!writes_device) {
        CNerioUSBDevice* target = &device;
        static_cast<void>(device.PostJob([work, target] { static_cast<void>(work(*target)); }));
        return;
    }
    // Shown in progress until the device answered.
    StartProfileWrite(device, std::move(work), [this](const ProfileWrite& write) {
        if (write.result != kResultOk)
            TellDeviceWriteFailed(write.result, "message_settings_not_written");
    });
}

// Same sequence as the mouse path, but on the keyboard's settings alone, with no timing trace and
// no ShowDpiStages.
void CMainWnd::StoreKeyboardSettings(CNerioUSBDevice& device, const PerformanceOutcome& outcome) {
    // The keyboard keeps its settings in its light record: a change the keyboard takes is
    // written with the record.
    const auto work = [changes = outcome.changes, write = outcome.write_device,
                       request = ProfileWriteRequest()](CNerioUSBDevice& d) {
        auto& keyboard = static_cast<devices::CNerioKeyboardDevice&>(d);
        storage::KeyboardSettings settings = keyboard.Settings();
        panels::ApplyChanges(changes, settings);
        keyboard.SetSettings(settings);
        keyboard.SaveProfile();
        ProfileWrite result;
        if (write) {
            result.result = keyboard.WriteLightSettings(request);
            result.settings_written = result.result == kResultOk;
            if (!result.settings_written)
                Z7_TRACE("performance: keyboard record not written (%d); kept in the profile",
                         result.result);
        }
        return result;
    };
    RunPerformanceWork(device, work, outcome.write_device);
}

void CMainWnd::ApplySystemValue(panels::SystemChange change) {
    using panels::SystemChange;
    // A copy of the remembered values is captured, so the desktop worker applies the values as
    // they were when the change was made.
    const desktop::SystemValues v = system_values_;
    static_cast<void>(desktop_worker_.Post([change, v] {
        desktop::ApplyResult result;
        switch (change) {
            // ApplyPointer takes speed and precision together, so a change to either sends both,
            // the other at its remembered value; the key repeat case below works the same way.
            case SystemChange::kPointerSpeed:
            case SystemChange::kPointerPrecision:
                result = desktop::ApplyPointer({}, v.pointer_speed, v.pointer_precision);
                break;
            case SystemChange::kDoubleClick:
                result = desktop::ApplyDoubleClick(v.double_click_ms);
                break;
            case SystemChange::kRepeatRate:
            case SystemChange::kRepeatDelay:
                result = desktop::ApplyKeyRepeat({}, v.repeat_delay, v.repeat_rate);
                break;
            case SystemChange::kScrollLines:
                // X has no wheel-lines setting: the programs scroll as they choose.
                result.error = "wheel lines are kept in the profile only";
                break;
            case SystemChange::kNone:
                // Returns before the trace, so kNone produces no log line.
                return;
        }
        if (!result.ok)
            Z7_TRACE("desktop: %s", result.error.c_str());
    }));
}

void CMainWnd::OpenStageColour(CNerioUSBDevice& device, int stage) {
    auto* view = dynamic_cast<DevicePageView*>(device.View());
    std::optional<PerformancePanel> panel = view != nullptr ? view->Performance() : std::nullopt;
    // The colour is only offered for a mouse panel and a stage from 0 to kStages - 1; anything
    // else returns without opening the palette.
    if (!panel || !panel->IsMouse() || stage < 0 || stage >= PerformancePanel::kStages)
        return;
    const appearance::PaletteRequest request{.colour = panel->StageColour(stage),
                                             .colour_cycle_allowed = false};
    // Kept to compare with the current device when the palette closes.
    CNerioUSBDevice* target = &device;
    appearance::OpenColorPalette(
        this, options_.folders, request, [this, target, stage](int result, uint32_t colour) {
            Z7_TRACE("performance: palette for stage %d closed with %d", stage, result);
            // Only a confirmed colour counts, and only while the device's page is still the
            // current one.
            if (result != appearance::CColorSelectWnd::kConfirmed || CurrentDevice() != target)
                return;
            // The panel is looked up again when the palette closes rather than reused; the chosen
            // colour goes through StorePerformance like any other stored change, but not through
            // the system values.
            auto* v = dynamic_cast<DevicePageView*>(target->View());
            std::optional<PerformancePanel> p = v != nullptr ? v->Performance() : std::nullopt;
            if (p)
                StorePerformance(*target, p->StageColourChosen(stage, colour));
        });
}

// A `which` of 0 asks FindSettingsProgram for 0 and any other value for 1; unset environment
// variables are passed as empty strings.
void CMainWnd::OpenSettingsProgram(int which) {
    const char* current = std::getenv("XDG_CURRENT_DESKTOP");
    const char* path = std::getenv("PATH");
    const std::vector<std::string> argv = desktop::FindSettingsProgram(
        which == 0 ? 0 : 1, current != nullptr ? current : "", path != nullptr ? path : "");
    if (!argv.empty()) {
        QStringList arguments;
        // argv[0] is the program and the rest are its arguments.
        for (size_t i = 1; i < argv.size(); ++i)
            arguments << QString::fromStdString(argv[i]);
        // Detached: it outlives this program and is never waited for.
        if (QProcess::startDetached(QString::fromStdString(argv[0]), arguments)) {
            Z7_TRACE("window: started %s", argv[0].c_str());
            return;
        }
        Z7_TRACE("window: %s did not start", argv[0].c_str());
    }
    // Reached when no program was found or it failed to start.
    appearance::ShowMessageBox(this, QStringLiteral("message_settings_program_missing"));
}

}  // namespace zepho7::app
