// The main window's side of the macro and key assignment panels: routing their notifications,
// the input hook's events and the action menu; the library changes that the key panel and the
// device follow; the recording lock; and the device work (key assignments stored, macros and
// key table written, macro deletion across the profiles) on the device's worker.
#include <QWidget>

#include "app/device_option.h"
#include "app/device_page_view.h"
#include "app/main_window.h"
#include "appearance/msg_wnd.h"
#include "base/trace.h"
#include "devices/keyboard_device.h"
#include "devices/mouse_device.h"
#include "panels/keyset_panel.h"
#include "panels/macro_panel.h"
#include "panels/profile_bar.h"
#include "storage/json_file.h"
#include "storage/macro_library.h"

namespace zepho7::app {

namespace {

using devices::CNerioUSBDevice;
using keycodes::FunctionCode;

// These are the values of Kind() that the macro panel, the hook's macro events and macro deletion
// accept. Any other kind is turned away before a macro panel is used.
constexpr int kKindKeyboard = 1;
constexpr int kKindMouse = 2;

// Stands in while the window has no input hook: nothing can be installed.
class NoHook final : public input::HookControl {
  public:
    // CaptureKeys counts only a return of 1 as installed, so this 0 makes it trace and show
    // "message_recording_unavailable".
    int InstallHooks(int) override { return 0; }
    int RemoveHooks() override { return 1; }
    std::uint32_t CurrentTime() const override { return 0; }
};

// Returns nullptr when the device's view is not a DevicePageView. The two panel lookups below pass
// that on as a missing panel, which every caller checks.
DevicePageView* PageViewOf(CNerioUSBDevice& device) {
    return dynamic_cast<DevicePageView*>(device.View());
}

panels::CMacroControlUI* MacroPanelOf(CNerioUSBDevice& device) {
    DevicePageView* view = PageViewOf(device);
    return view != nullptr ? view->MacroPanel() : nullptr;
}

panels::CKeySetControlUI* KeySetPanelOf(CNerioUSBDevice& device) {
    DevicePageView* view = PageViewOf(device);
    return view != nullptr ? view->KeySetPanel() : nullptr;
}

// The working key assignments of a mouse or keyboard (read on the page's thread, as the pages
// read them to show an entry), or none.
std::vector<storage::KeyEntry> KeysOf(CNerioUSBDevice& device) {
    // Tries the mouse first, then the keyboard. Any other device gives an empty list, so
    // KeysUseMacro finds no user and the left-button count in OnKeyButton stays 0.
    if (auto* mouse = dynamic_cast<devices::CNerioMouseDevice*>(&device))
        return mouse->KeyAssignments();
    if (auto* keyboard = dynamic_cast<devices::CNerioKeyboardDevice*>(&device))
        return keyboard->KeyAssignments();
    return {};
}

// Worker: one key's code into the working list and the profile, saved, the names shown anew.
void StoreKey(CNerioUSBDevice& device, int key, FunctionCode code) {
    // Saving and refreshing follow only when SetKeyAssignment returns true. The mouse refreshes
    // its key info, while the keyboard refreshes its panels.
    if (auto* mouse = dynamic_cast<devices::CNerioMouseDevice*>(&device)) {
        if (mouse->SetKeyAssignment(key, code)) {
            mouse->SaveProfile();
            mouse->RefreshKeyInfo();
        }
    } else if (auto* keyboard = dynamic_cast<devices::CNerioKeyboardDevice*>(&device)) {
        if (keyboard->SetKeyAssignment(key, code)) {
            keyboard->SaveProfile();
            keyboard->RefreshPanels();
        }
    }
}

// Worker: macro m deleted from the library and every profile of the device's kind.
template <typename Device>
bool DeleteMacroOn(Device& device, const std::filesystem::path& folder,
                   const std::vector<std::filesystem::path>& profiles, int m) {
    // If DeleteMacroEverywhere fails, nothing is reloaded and false is returned. The caller then
    // reads DescribeLastFileError on the same worker for the reason.
    storage::MacroLibrary library(folder);
    if (!storage::DeleteMacroEverywhere(library, device.Profile(), profiles, m))
        return false;
    // The working keys follow the renumbered profile.
    device.LoadProfile();
    device.RefreshPanels();
    return true;
}

}  // namespace

// ---- The hook ----

void CMainWnd::SetHookControl(input::HookControl* hook) {
    // A null hook falls back to device_hook_. That pointer is itself null before CreateHook, and
    // Hook() then answers with NoHook.
    hook_ = hook != nullptr ? hook : device_hook_.get();
}

// Returns the hook that was set. Otherwise it builds one NoHook on first use and reuses it after
// that. The const_cast lets this const accessor fill own_hook_ lazily.
input::HookControl& CMainWnd::Hook() const {
    if (hook_ != nullptr)
        return *hook_;
    auto& self = const_cast<CMainWnd&>(*this);
    if (!self.own_hook_)
        self.own_hook_ = std::make_unique<NoHook>();
    return *own_hook_;
}

// Events are dropped while the machine sleeps or while no device is current. A single-key message
// goes to the key panel for any device kind and stops there. Other messages reach the macro panel
// only for mice and keyboards.
void CMainWnd::OnHookKeyEvent(input::HookMessage message, input::KeyEvent event) {
    CNerioUSBDevice* device = CurrentDevice();
    if (!awake_ || device == nullptr)
        return;
    if (message == input::HookMessage::kSingleKey) {
        if (panels::CKeySetControlUI* keys = KeySetPanelOf(*device))
            static_cast<void>(keys->OnKeyEvent(message, event));
        return;
    }
    if (device->Kind() != kKindMouse && device->Kind() != kKindKeyboard)
        return;
    if (panels::CMacroControlUI* macros = MacroPanelOf(*device))
        macros->OnKeyEvent(message, event);
}

void CMainWnd::OnHookMouseEvent(input::HookMessage message, input::MouseEvent event) {
    CNerioUSBDevice* device = CurrentDevice();
    if (!awake_ || device == nullptr)
        return;
    // This only traces. The event still goes through the same kind check and reaches the macro
    // panel.
    if (message == input::HookMessage::kMouseMacro)
        Z7_TRACE("WM_HOOK_KEY_MSMACRO");
    if (device->Kind() != kKindMouse && device->Kind() != kKindKeyboard)
        return;
    if (panels::CMacroControlUI* macros = MacroPanelOf(*device))
        macros->OnMouseEvent(message, event);
}

// Ends a key capture first, then goes through every entry's page, not just the current one. Each
// macro panel that is still recording is stopped, its macro saved and its page unlocked. A failed
// save is only traced, and the lock is released anyway.
void CMainWnd::StopRecordings() {
    if (capturing_keys_) {
        capturing_keys_ = false;
        static_cast<void>(Hook().RemoveHooks());
    }
    for (CDeviceOptionUI* entry : Entries()) {
        CNerioUSBDevice* device = entry != nullptr ? entry->Page() : nullptr;
        panels::CMacroControlUI* panel = device != nullptr ? MacroPanelOf(*device) : nullptr;
        if (panel == nullptr || !panel->Recording())
            continue;
        panel->StopRecording();
        if (!panel->SaveMacro())
            Z7_TRACE("window: the recorded macro could not be saved");
        LockForRecording(*device, false);
    }
}

// A false argument removes the hooks only while capturing and needs no device. A true argument
// needs a current device and no capture already running, so a second call does not install twice.
// The message box is left out while the window is exiting.
void CMainWnd::CaptureKeys(bool capture) {
    CNerioUSBDevice* device = CurrentDevice();
    if (!capture) {
        if (capturing_keys_) {
            capturing_keys_ = false;
            static_cast<void>(Hook().RemoveHooks());
        }
        return;
    }
    if (device == nullptr || capturing_keys_)
        return;
    if (Hook().InstallHooks(input::kHookCaptureKey) == 1) {
        capturing_keys_ = true;
        return;
    }
    Z7_TRACE("window: key capture unavailable");
    if (!exiting_)
        appearance::ShowMessageBox(this, QStringLiteral("message_recording_unavailable"));
}

// While locked, the device selector and the profile bar are disabled, so the page and the profile
// cannot change during a recording. Each control that is missing is skipped.
void CMainWnd::LockForRecording(CNerioUSBDevice& device, bool locked) {
    if (QWidget* selector = FindControl(QStringLiteral("device_select_layout")))
        selector->setEnabled(!locked);
    if (QWidget* bar = ProfileBarOf(device))
        bar->setEnabled(!locked);
    // The key panel's buttons take the opposite.
    if (panels::CKeySetControlUI* keys = KeySetPanelOf(device))
        keys->EnableButtons(locked);
}

// ---- The macro panel ----

void CMainWnd::OnMacroNotify(const ui::Notification& n) {
    CNerioUSBDevice* device = CurrentDevice();
    panels::CMacroControlUI* panel = device != nullptr ? MacroPanelOf(*device) : nullptr;
    if (panel == nullptr)
        return;
    // The panel's own handler decides what happened. The action is passed as an int to
    // FollowMacroOutcome, which the menu path below shares.
    const panels::MacroOutcome outcome = panels::HandleMacroNotify(*panel, n, this);
    FollowMacroOutcome(*device, *panel, static_cast<int>(outcome.action), outcome.name,
                       outcome.index);
}

void CMainWnd::OnMacroMenu(const QString& command) {
    CNerioUSBDevice* device = CurrentDevice();
    panels::CMacroControlUI* panel = device != nullptr ? MacroPanelOf(*device) : nullptr;
    if (panel == nullptr)
        return;
    const panels::MacroOutcome outcome = panels::HandleMacroMenu(*panel, command, this);
    FollowMacroOutcome(*device, *panel, static_cast<int>(outcome.action), outcome.name,
                       outcome.index);
}

// Panel changes are made here on the page thread, and the device's follow-up is posted to its
// worker. Added and imported macros append their name, then the worker reloads the libraries. A
// rename changes the name at index, then the panels refresh. Any action not listed does nothing.
void CMainWnd::FollowMacroOutcome(CNerioUSBDevice& device, panels::CMacroControlUI& panel,
                                  int action, const std::string& name, int index) {
    using A = panels::MacroAction;
    panels::CKeySetControlUI* keys = KeySetPanelOf(device);
    switch (static_cast<A>(action)) {
        case A::kAdded:
        case A::kImported:
            if (keys != nullptr)
                keys->AddMacroName(name);
            device.PostJob([&device] { device.LoadLibraries(); });
            break;
        case A::kRenamed:
            if (keys != nullptr)
                keys->RenameMacroName(index, name);
            device.PostJob([&device] { device.RefreshPanels(); });
            break;
        case A::kDeleteAsked:
            DeleteMacro(device, panel);
            break;
        case A::kRecordingStarted:
            LockForRecording(device, true);
            break;
        case A::kRecordingStopped:
            LockForRecording(device, false);
            break;
        default:
            break;
    }
}

// Asks once in every case. It asks a second time only when some key of the device uses the macro.
// Any answer other than 1 to either box ends the deletion without any change.
void CMainWnd::DeleteMacro(CNerioUSBDevice& device, panels::CMacroControlUI& panel) {
    if (device.Kind() != kKindMouse && device.Kind() != kKindKeyboard)
        return;
    if (appearance::ShowMessageBox(this, QStringLiteral("message_text_4"),
                                   appearance::MsgText::kTextId,
                                   appearance::MsgButtons::kConfirmCancel) != 1) {
        return;
    }
    // A negative index means no macro is selected. It is checked only after the first
    // confirmation.
    const int m = panel.GetSelectedMacroIndex();
    if (m < 0)
        return;
    if (storage::KeysUseMacro(KeysOf(device), m) &&
        appearance::ShowMessageBox(this, QStringLiteral("message_text_2"),
                                   appearance::MsgText::kTextId,
                                   appearance::MsgButtons::kConfirmCancel) != 1) {
        return;
    }
    // The profile paths are read from the bar here on the page thread and copied into the job.
    // Without a bar the list stays empty.
    std::vector<std::filesystem::path> profiles;
    if (panels::CDeviceProfileUI* bar = ProfileBarOf(device)) {
        for (int i = 0; i < bar->GetProfileCount(); ++i)
            profiles.push_back(bar->GetProfilePathAt(i));
    }
    const std::filesystem::path folder = panel.Folder();
    CNerioUSBDevice* target = &device;
    // Runs on the page thread. A failure shows the language's text with "%s" replaced by the
    // reason. Success removes row m from both panels and then writes the renumbered keys and
    // macros.
    const auto done = [this, target, m](bool deleted, const std::string& why) {
        if (!deleted) {
            Z7_TRACE("window: macro %d not deleted: %s", m, why.c_str());
            QString text =
                appearance::LanguageText(language(), QStringLiteral("message_macro_delete_failed"));
            text.replace(QStringLiteral("%s"), QString::fromStdString(why));
            appearance::ShowMessageBox(this, text, appearance::MsgText::kPlain);
            return;
        }
        if (panels::CMacroControlUI* shown = MacroPanelOf(*target))
            shown->RemoveMacroRow(m);
        if (panels::CKeySetControlUI* keys = KeySetPanelOf(*target))
            keys->RemoveMacroName(m);
        // The device holds the renumbered keys and the macros they use.
        WriteKeysToDevice(*target);
    };
    const bool posted = device.PostJob([target, folder, profiles, m, done] {
        bool deleted = false;
        if (auto* mouse = dynamic_cast<devices::CNerioMouseDevice*>(target))
            deleted = DeleteMacroOn(*mouse, folder, profiles, m);
        else if (auto* keyboard = dynamic_cast<devices::CNerioKeyboardDevice*>(target))
            deleted = DeleteMacroOn(*keyboard, folder, profiles, m);
        // The reason is taken right after the failure on the worker, before the result is carried
        // to the page with ToPage.
        const std::string why = deleted ? std::string() : storage::DescribeLastFileError();
        target->ToPage([done, deleted, why] { done(deleted, why); });
    });
    if (!posted)
        done(false, "the device is gone");
}

// ---- The key assignment panel ----

void CMainWnd::OnKeyButton(int key) {
    CNerioUSBDevice* device = CurrentDevice();
    if (device == nullptr || key < 0)
        return;
    // On a keyboard's lighting page the click paints the key. On any page other than the lighting
    // or keys pages it is ignored.
    if (device->GetFunctionPage() == devices::kPageLighting && device->Kind() == kKindKeyboard) {
        // On the keyboard's lighting page the key is painted (custom colours only); that
        // touches the device's state, so its worker does it.
        static_cast<void>(device->PostJob([device, key] {
            // This downcast relies on the Kind() == kKindKeyboard check made before the job was
            // posted.
            auto& keyboard = static_cast<devices::CNerioKeyboardDevice&>(*device);
            if (const int result = keyboard.PaintCustomKey(key); result != kResultOk)
                Z7_TRACE("keyboard: key %d not painted (%d)", key, result);
        }));
        return;
    }
    if (device->GetFunctionPage() != devices::kPageKeys)
        return;
    // Without a profile name there is nothing to assign, so the click is ignored.
    if (device->GetProfileName().empty())
        return;
    // Counts the keys whose current code is {0x10, 0x01, 0x00}. For example, if keys 0 and 3 both
    // hold it, left_keys is 2 and key 0 may be selected. If only key 0 holds it, "message_text_6"
    // is shown instead.
    if (device->Kind() == kKindMouse) {
        // The last key that gives the left button cannot be edited away.
        constexpr FunctionCode kLeft{0x10, 0x01, 0x00};
        const std::vector<storage::KeyEntry> keys = KeysOf(*device);
        int left_keys = 0;
        for (const storage::KeyEntry& k : keys)
            left_keys += k.current == kLeft ? 1 : 0;
        // A key index past the list skips the check and goes on to selection.
        if (static_cast<size_t>(key) < keys.size() &&
            keys[static_cast<size_t>(key)].current == kLeft && left_keys == 1) {
            appearance::ShowMessageBox(this, QStringLiteral("message_text_6"));
            return;
        }
    }
    // The list entry is selected on the worker, like every other change of device state here.
    device->PostJob([device, key] { device->SelectListEntry(key); });
}

void CMainWnd::OnKeySetNotify(const ui::Notification& n) {
    CNerioUSBDevice* device = CurrentDevice();
    panels::CKeySetControlUI* panel = device != nullptr ? KeySetPanelOf(*device) : nullptr;
    if (panel == nullptr)
        return;
    // The panel's buttons take no focus: a click on one also ends a key capture, which would
    // otherwise keep the keyboard until the field loses the focus.
    if (capturing_keys_ && n.type == QLatin1String(ui::notify::kClick))
        CaptureKeys(false);
    // Apply stores the panel's selection for its key. Write sends the macros and the key table to
    // the device. Any other action needs nothing here.
    switch (panels::HandleKeySetNotify(*panel, n)) {
        case panels::KeySetAction::kApply:
            ApplyKeyAssignment(*device, *panel);
            break;
        case panels::KeySetAction::kWrite:
            WriteKeysToDevice(*device);
            break;
        default:
            break;
    }
}

// Needs a chosen key and the function area shown. The code is encoded on the page thread and
// stored on the worker. Enabling the buttons lets the user write the change afterwards.
void CMainWnd::ApplyKeyAssignment(CNerioUSBDevice& device, panels::CKeySetControlUI& panel) {
    const int key = panel.Key();
    if (key < 0 || !panel.FunctionAreaShown())
        return;
    const FunctionCode code = panel.EncodeSelection();
    CNerioUSBDevice* target = &device;
    device.PostJob([target, key, code] { StoreKey(*target, key, code); });
    panel.EnableButtons(true);
}

// On the worker, the macros are written first. The key table is written and the profile saved only
// after the macros were written or only their link failed. Written carries both results back to
// the page thread, where show reports them.
void CMainWnd::WriteKeysToDevice(CNerioUSBDevice& device) {
    struct Written {
        int macros = 0;
        std::optional<int> keys;
    };
    CNerioUSBDevice* target = &device;
    const auto show = [this, target](const Written& w) {
        panels::CKeySetControlUI* panel = KeySetPanelOf(*target);
        Z7_TRACE("window: keys to %s: macros %d, key table %d", target->TypeName().c_str(),
                 w.macros, w.keys.value_or(0));
        // A refusal is kMacroTooLong or a positive count.
        const bool refused = w.macros == devices::kMacroTooLong || w.macros > 0;
        if (w.macros == devices::kMacrosLinkFailed) {
            appearance::ShowMessageBox(this, QStringLiteral("message_text_7"));
        } else if (w.macros == devices::kMacroTooLong) {
            appearance::ShowMessageBox(this, QStringLiteral("message_text_26"));
        } else if (w.macros != devices::kMacrosWritten) {
            // The count of events to remove ("message_text_16"), or a refusal of its own.
            TellMacrosRefused(w.macros);
        }
        // Re-applying the default posts a StoreKey and enables the buttons again, so the user can
        // write the key table without the refused macro.
        if (refused) {
            // The edited key takes its default again, so nothing points at the refused macro.
            if (panel != nullptr) {
                panel->ShowDefault();
                ApplyKeyAssignment(*target, *panel);
            }
            return;
        }
        // The key table stays unset when the macros were neither written nor failed only at
        // linking.
        if (!w.keys)
            return;  // the macros failed: the key table was not written, buttons stay
        // A key table result other than kResultOk is reported and leaves the buttons enabled.
        if (*w.keys != kResultOk) {
            TellDeviceWriteFailed(*w.keys, "message_key_table_not_written");
            return;
        }
        // Everything reached the device, so the write buttons are turned off.
        if (panel != nullptr)
            panel->EnableButtons(false);
    };
    const bool posted = device.PostJob([target, show] {
        Written w;
        w.macros = target->WriteMacros(target->ListMacros());
        // A failed link still lets the key table be written. show then reports "message_text_7" as
        // well as the table's result.
        if (w.macros == devices::kMacrosWritten || w.macros == devices::kMacrosLinkFailed) {
            w.keys = target->WriteCurrentKeyAssignments(0);
            target->SaveProfile();
        }
        target->ToPage([show, w] { show(w); });
    });
    // A job that cannot be posted is reported as kResultReadFailed with the key-table message.
    if (!posted)
        TellDeviceWriteFailed(kResultReadFailed, "message_key_table_not_written");
}

}  // namespace zepho7::app
