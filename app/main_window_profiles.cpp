// The main window's profile work: the profile bar's buttons, the profile switch after a
// selection in the bar, the profile reset and "default_btn". The bar does the file side; the
// device loads the profile and is written with it on its worker, while the bar shows the write
// in progress; what the device answered (and what failed) is shown once it came.
#include "app/device_page_view.h"
#include "app/main_window.h"
#include "appearance/msg_wnd.h"
#include "base/trace.h"
#include "devices/mouse_device.h"
#include "panels/profile_actions.h"
#include "panels/profile_bar.h"
#include "ui/controls.h"

namespace zepho7::app {

using devices::CNerioUSBDevice;

panels::CDeviceProfileUI* CMainWnd::ProfileBarOf(CNerioUSBDevice& device) {
    auto* view = dynamic_cast<DevicePageView*>(device.View());
    return view != nullptr ? view->ProfileBar() : nullptr;
}

void CMainWnd::OnProfileBarClick(const QString& name) {
    CNerioUSBDevice* device = CurrentDevice();
    panels::CDeviceProfileUI* bar = device != nullptr ? ProfileBarOf(*device) : nullptr;
    if (bar == nullptr)
        return;
    const panels::ProfileBarAction action = panels::HandleProfileBarClick(*bar, name, this);
    Z7_TRACE("window: profile bar %s -> %d", qPrintable(name), static_cast<int>(action));
    // A deleted profile's bar raised "itemselect": timer 1055 switches the device.
    if (action == panels::ProfileBarAction::kReset) {
        ResetDeviceToProfile(*device);
        RestoreAudioStyles();
    }
}

devices::LightWriteRequest CMainWnd::ProfileWriteRequest() const {
    const auto [width, height] = PrimaryScreenSize();
    return devices::LightWriteRequest{
        .block = 0, .block0_value = 0, .caller_value = 1, .width = width, .height = height};
}

namespace {

// The identifier of the profile the bar's combo box shows selected (the window's choice, which
// the list file may fail to record); the bar's current one when the entry carries none.
std::string ChosenProfileId(const panels::CDeviceProfileUI& bar) {
    const ui::Combo* combo = bar.ProfileCombo();
    const int index = combo != nullptr ? combo->currentIndex() : -1;
    const QString uuid = index >= 0 ? combo->itemData(index).toString() : QString();
    return uuid.isEmpty() ? bar.GetCurrentUuid() : uuid.toStdString();
}

int ComboIndexOf(const panels::CDeviceProfileUI& bar, const std::string& uuid) {
    const ui::Combo* combo = bar.ProfileCombo();
    return combo != nullptr ? combo->findData(QString::fromStdString(uuid)) : -1;
}

// Worker.
void LoadIntoDevice(CNerioUSBDevice& device) {
    device.LoadProfile();
    device.RevalidateMacroAssignments();
    device.RefreshPanels();
}

// The controls of a profile bar that start a profile write, disabled while one is in progress.
constexpr const char* kProfileWriteControls[] = {"device_profile_combo", "device_profile_name_edit",
                                                 "device_profile_edit_save_btn",
                                                 "profile_fun_spread_btn", "profile_menu_layout"};

}  // namespace

CMainWnd::ProfileWrite CMainWnd::WriteProfileToDevice(CNerioUSBDevice& device,
                                                      const devices::LightWriteRequest& request) {
    ProfileWrite write;
    write.result = device.WriteLightSettings(request);
    if (write.result != kResultOk)
        return write;  // nothing reached the device
    write.settings_written = true;
    const int macros = device.WriteMacros(device.ListMacros());
    if (macros != devices::kMacrosWritten) {
        // No reply, too many events for the device's macro memory (a count to remove), or a
        // refusal: the key table is not written, since its macro keys would point at macros the
        // device may lack.
        write.macros_refused = true;
        write.macros = macros;
        return write;
    }
    write.result = device.WriteCurrentKeyAssignments(0);
    return write;
}

void CMainWnd::TellMacrosRefused(int result) {
    Z7_TRACE("window: macros not written (%d); key table left as it is", result);
    if (result == devices::kMacrosLinkFailed) {
        appearance::ShowMessageBox(this, QStringLiteral("message_text_7"));
        return;
    }
    QString text = appearance::LanguageText(
        language(), result > 0 ? QStringLiteral("message_text_16")
                               : QStringLiteral("message_macro_write_failed"));
    // The language texts are printf formats with one %d.
    text.replace(QStringLiteral("%d"), QString::number(result));
    appearance::ShowMessageBox(this, text, appearance::MsgText::kPlain);
}

void CMainWnd::TellDeviceWriteFailed(int result, const char* text_id) {
    Z7_TRACE("window: the device was not written (%d)", result);
    if (result == devices::kKeyTableUnread) {
        appearance::ShowMessageBox(this, QStringLiteral("message_key_table_unread"));
        return;
    }
    QString text = appearance::LanguageText(language(), QString::fromLatin1(text_id));
    text.replace(QStringLiteral("%d"), QString::number(result));
    appearance::ShowMessageBox(this, text, appearance::MsgText::kPlain);
}

void CMainWnd::StartProfileWrite(CNerioUSBDevice& device,
                                 std::function<ProfileWrite(CNerioUSBDevice&)> work,
                                 std::function<void(const ProfileWrite&)> done) {
    // Shown in progress until the device answered: the bar cannot start another write.
    if (++profile_writes_[&device] == 1)
        ShowProfileWriting(device, true);
    CNerioUSBDevice* target = &device;
    const bool posted = device.PostJob([this, target, work = std::move(work), done] {
        const ProfileWrite write = work(*target);
        target->ToPage([this, target, done, write] {
            Z7_TRACE("window: profile write to %s came to %d", target->TypeName().c_str(),
                     write.result);
            // What follows may ask for another write (an undo) before this one ends.
            if (done && !exiting_)
                done(write);
            EndProfileWrite(*target);
        });
    });
    if (!posted)
        EndProfileWrite(device);
}

void CMainWnd::EndProfileWrite(CNerioUSBDevice& device) {
    if (--profile_writes_[&device] <= 0) {
        profile_writes_.erase(&device);
        ShowProfileWriting(device, false);
    }
}

void CMainWnd::ShowProfileWriting(CNerioUSBDevice& device, bool writing) {
    panels::CDeviceProfileUI* bar = ProfileBarOf(device);
    if (bar == nullptr)
        return;
    for (const char* name : kProfileWriteControls) {
        if (QWidget* control = ui::Window::FindControl(bar, QString::fromLatin1(name)))
            control->setEnabled(!writing);
    }
    bar->setCursor(writing ? Qt::BusyCursor : Qt::ArrowCursor);
    Z7_TRACE("window: profile write %s", writing ? "in progress" : "done");
}

bool CMainWnd::ProfileWriteInProgress(const CNerioUSBDevice& device) const {
    return profile_writes_.contains(&device);
}

void CMainWnd::ProfileSwitch() {
    CNerioUSBDevice* device = CurrentDevice();
    panels::CDeviceProfileUI* bar = device != nullptr ? ProfileBarOf(*device) : nullptr;
    if (bar == nullptr)
        return;
    bar->SelectProfile(bar->GetSelectedIndex(), false);
    const std::string chosen = ChosenProfileId(*bar);
    Z7_TRACE("window: profile switch to %s", chosen.c_str());
    // The profile first, then the device, on the device's worker.
    StartProfileWrite(
        *device,
        [chosen, request = ProfileWriteRequest()](CNerioUSBDevice& d) {
            const std::string held = d.ProfileId();
            d.SetProfileId(chosen);
            LoadIntoDevice(d);
            ProfileWrite write = WriteProfileToDevice(d, request);
            write.held = held;
            return write;
        },
        [this, device, chosen](const ProfileWrite& write) {
            if (write.macros_refused) {
                TellMacrosRefused(write.macros);
                return;
            }
            if (write.result == kResultOk)
                return;
            TellDeviceWriteFailed(write.result, "message_profile_not_written");
            UndoProfileSwitch(*device, chosen, write);
        });
}

void CMainWnd::UndoProfileSwitch(CNerioUSBDevice& device, const std::string& chosen,
                                 const ProfileWrite& write) {
    // The device still holds the profile it had: the selection goes back to it, and what of
    // the chosen profile reached the device is undone as far as the device lets it.
    panels::CDeviceProfileUI* bar = ProfileBarOf(device);
    const std::string& held = write.held;
    const int back =
        bar == nullptr || held.empty() || held == chosen ? -1 : ComboIndexOf(*bar, held);
    if (back < 0)
        return;
    bar->SelectProfile(back, false);
    Z7_TRACE("window: profile %s selected again", held.c_str());
    StartProfileWrite(
        device,
        [held, settings = write.settings_written,
         request = ProfileWriteRequest()](CNerioUSBDevice& d) {
            d.SetProfileId(held);
            LoadIntoDevice(d);
            ProfileWrite undo;
            if (settings) {
                undo.result = d.WriteLightSettings(request);
                if (undo.result != kResultOk)
                    Z7_TRACE("window: the settings block of %s could not be written back",
                             held.c_str());
            }
            return undo;
        },
        nullptr);
}

void CMainWnd::ResetDeviceToProfile(CNerioUSBDevice& device) {
    // The audio-lighting styles return to their defaults with the music lighting. (The kind is
    // the page's, read here rather than on the worker.)
    const bool whole =
        device.Kind() == devices::kKindMouse || device.Kind() == devices::kKindKeyboard;
    StartProfileWrite(
        device,
        [whole, request = ProfileWriteRequest()](CNerioUSBDevice& d) {
            d.LoadProfile();
            d.RefreshPanels();
            if (whole)
                return WriteProfileToDevice(d, request);
            ProfileWrite write;
            write.result = d.WriteLightSettings(request);
            write.settings_written = write.result == kResultOk;
            return write;
        },
        [this](const ProfileWrite& write) {
            if (write.macros_refused)
                TellMacrosRefused(write.macros);
            else if (write.result != kResultOk)
                TellDeviceWriteFailed(write.result, "message_settings_not_written");
        });
    // Nothing is left to save in the key assignment panel.
    for (const char* name : {"key_butt_keysave", "key_butt_keycancel", "key_butt_prosave"}) {
        if (QWidget* button = FindControl(QString::fromLatin1(name)))
            button->setEnabled(false);
    }
}

void CMainWnd::OnDefaultButton() {
    CNerioUSBDevice* device = CurrentDevice();
    if (device == nullptr ||
        appearance::ShowMessageBox(this, QStringLiteral("message_text_22"),
                                   appearance::MsgText::kTextId,
                                   appearance::MsgButtons::kConfirmCancel) != 1) {
        return;
    }
    StartProfileWrite(
        *device,
        [request = ProfileWriteRequest()](CNerioUSBDevice& d) {
            d.ReloadProfile();
            const int keys = d.WriteCurrentKeyAssignments(0);
            const int settings = d.WriteLightSettings(request);
            ProfileWrite write;
            write.result = keys != kResultOk ? keys : settings;
            return write;
        },
        [this](const ProfileWrite& write) {
            if (write.result != kResultOk)
                TellDeviceWriteFailed(write.result, "message_settings_not_written");
        });
}

void CMainWnd::TellProfileBarFunctionPage(int page) {
    // Function pages count from 1, the bar's tabs from 0: the clicked tab stays marked.
    if (CNerioUSBDevice* device = CurrentDevice()) {
        if (panels::CDeviceProfileUI* bar = ProfileBarOf(*device))
            bar->SelectTab(page - 1);
    }
}

}  // namespace zepho7::app
