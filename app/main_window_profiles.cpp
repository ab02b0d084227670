// The main window's profile work: the profile bar's buttons, the profile switch after a
// selection in the bar, the profile reset and "default_btn". The bar does the file side; the
// device loads the profile and is written with it on its worker, while the bar shows the write
// in progress; what the device answered is shown once it came.
#include "app/device_page_view.h"
#include "app/main_window.h"
#include "appearance/msg_wnd.h"
#include "base/trace.h"
#include "devices/mouse_device.h"
#include "panels/profile_actions.h"
#include "panels/profile_bar.h"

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
    if (action == panels::ProfileBarAction::kReset)
        ResetDeviceToProfile(*device);
}

devices::LightWriteRequest CMainWnd::ProfileWriteRequest() const {
    const auto [width, height] = PrimaryScreenSize();
    return devices::LightWriteRequest{
        .block = 0, .block0_value = 0, .caller_value = 1, .width = width, .height = height};
}

namespace {

// The controls of a profile bar that start a profile write, disabled while one is in progress.
constexpr const char* kProfileWriteControls[] = {"device_profile_combo", "device_profile_name_edit",
                                                 "device_profile_edit_save_btn",
                                                 "profile_fun_spread_btn", "profile_menu_layout"};

}  // namespace

// The macros the device's keys use, then (unless they were refused) the key table. Worker.
void CMainWnd::WriteMacrosAndKeys(CNerioUSBDevice& device, ProfileWrite& write) {
    const std::vector<int> macros = device.ListMacros();
    write.macros = device.WriteMacros(macros);
    write.macros_written = true;
    // A link failure still lets the key table through; too many events for the device's macro
    // memory (a count to remove) or a refusal does not, since its macro keys would point at
    // macros the device lacks.
    if (write.macros != devices::kMacrosWritten && write.macros != devices::kMacrosLinkFailed) {
        Z7_TRACE("window: macros not written (%d); key table left as it is", write.macros);
        return;
    }
    write.keys = device.WriteCurrentKeyAssignments(0);
    write.keys_written = true;
}

void CMainWnd::StartProfileWrite(CNerioUSBDevice& device,
                                 std::function<ProfileWrite(CNerioUSBDevice&)> work) {
    // Shown in progress until the device answered: the bar cannot start another write.
    if (++profile_writes_[&device] == 1)
        ShowProfileWriting(device, true);
    CNerioUSBDevice* target = &device;
    const bool posted = device.PostJob([this, target, work = std::move(work)] {
        const ProfileWrite write = work(*target);
        target->ToPage([this, target, write] { EndProfileWrite(*target, write); });
    });
    if (!posted)
        EndProfileWrite(device, ProfileWrite{});
}

void CMainWnd::EndProfileWrite(CNerioUSBDevice& device, const ProfileWrite& write) {
    if (--profile_writes_[&device] <= 0) {
        profile_writes_.erase(&device);
        ShowProfileWriting(device, false);
    }
    if (exiting_)
        return;
    if (write.macros_written && write.macros != devices::kMacrosWritten) {
        if (write.macros == devices::kMacrosLinkFailed) {
            appearance::ShowMessageBox(this, QStringLiteral("message_text_7"));
        } else {
            QString text = appearance::LanguageText(
                language(), write.macros > 0 ? QStringLiteral("message_text_16")
                                             : QStringLiteral("message_macro_write_failed"));
            // The language texts are printf formats with one %d.
            text.replace(QStringLiteral("%d"), QString::number(write.macros));
            appearance::ShowMessageBox(this, text, appearance::MsgText::kPlain);
        }
    }
    Z7_TRACE("window: profile written to %s (settings %d, macros %d, keys %d)",
             device.TypeName().c_str(), write.light, write.macros, write.keys);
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
    const std::string uuid = bar->GetCurrentUuid();
    Z7_TRACE("window: profile switch to %s", uuid.c_str());
    // The profile first, then the device, on the device's worker.
    StartProfileWrite(*device, [uuid, request = ProfileWriteRequest()](CNerioUSBDevice& d) {
        d.SetProfileId(uuid);
        d.LoadProfile();
        d.RevalidateMacroAssignments();
        d.RefreshPanels();
        ProfileWrite write;
        write.light = d.WriteLightSettings(request);
        WriteMacrosAndKeys(d, write);
        return write;
    });
}

void CMainWnd::ResetDeviceToProfile(CNerioUSBDevice& device) {
    // The kind is the page's (set on arrival): read here, not on the worker.
    const bool keys =
        device.Kind() == devices::kKindMouse || device.Kind() == devices::kKindKeyboard;
    StartProfileWrite(device, [request = ProfileWriteRequest(), keys](CNerioUSBDevice& d) {
        d.LoadProfile();
        d.RefreshPanels();
        ProfileWrite write;
        write.light = d.WriteLightSettings(request);
        // The audio-lighting styles return to their defaults with the music lighting.
        if (keys)
            WriteMacrosAndKeys(d, write);
        return write;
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
    StartProfileWrite(*device, [request = ProfileWriteRequest()](CNerioUSBDevice& d) {
        d.ReloadProfile();
        ProfileWrite write;
        write.keys = d.WriteCurrentKeyAssignments(0);
        write.keys_written = true;
        write.light = d.WriteLightSettings(request);
        return write;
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
