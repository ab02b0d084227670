// The main window's profile work: the profile bar's buttons, the profile switch after a
// selection in the bar, the profile reset and "default_btn". The bar does the file side; here
// the device loads the profile and is written with it.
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
    if (action == panels::ProfileBarAction::kReset)
        ResetDeviceToProfile(*device);
}

devices::LightWriteRequest CMainWnd::ProfileWriteRequest() const {
    const auto [width, height] = PrimaryScreenSize();
    return devices::LightWriteRequest{
        .block = 0, .block0_value = 0, .caller_value = 1, .width = width, .height = height};
}

bool CMainWnd::WriteDeviceMacros(CNerioUSBDevice& device) {
    const std::vector<int> macros = device.ListMacros();
    const int result = device.WriteMacros(macros);
    if (result == devices::kMacrosWritten)
        return true;
    if (result == devices::kMacrosLinkFailed) {
        // The macros may not be on the device: its macro keys would point at macros it lacks.
        appearance::ShowMessageBox(this, QStringLiteral("message_text_7"));
        Z7_TRACE("window: macros not written (no reply); key table left as it is");
        return false;
    }
    // Too many events for the device's macro memory (a count to remove), or a refusal: the key
    // table is not written, since its macro keys would point at macros the device lacks.
    QString text = appearance::LanguageText(
        language(), result > 0 ? QStringLiteral("message_text_16")
                               : QStringLiteral("message_macro_write_failed"));
    // The language texts are printf formats with one %d.
    text.replace(QStringLiteral("%d"), QString::number(result));
    appearance::ShowMessageBox(this, text, appearance::MsgText::kPlain);
    Z7_TRACE("window: macros not written (%d); key table left as it is", result);
    return false;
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

void LoadIntoDevice(CNerioUSBDevice& device) {
    device.LoadProfile();
    device.RevalidateMacroAssignments();
    device.RefreshPanels();
}

}  // namespace

CMainWnd::ProfileWrite CMainWnd::WriteProfileToDevice(CNerioUSBDevice& device) {
    ProfileWrite write;
    write.result = device.WriteLightSettings(ProfileWriteRequest());
    if (write.result != kResultOk)
        return write;  // nothing reached the device
    write.settings_written = true;
    if (!WriteDeviceMacros(device)) {
        write.macros_refused = true;
        return write;
    }
    write.result = device.WriteCurrentKeyAssignments(0);
    return write;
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

void CMainWnd::ProfileSwitch() {
    CNerioUSBDevice* device = CurrentDevice();
    panels::CDeviceProfileUI* bar = device != nullptr ? ProfileBarOf(*device) : nullptr;
    if (bar == nullptr)
        return;
    const std::string held = device->ProfileId();
    bar->SelectProfile(bar->GetSelectedIndex(), false);
    const std::string chosen = ChosenProfileId(*bar);
    device->SetProfileId(chosen);
    Z7_TRACE("window: profile switch to %s", chosen.c_str());
    LoadIntoDevice(*device);
    const ProfileWrite write = WriteProfileToDevice(*device);
    if (write.macros_refused || write.result == kResultOk)
        return;
    TellDeviceWriteFailed(write.result, "message_profile_not_written");
    // The device still holds the profile it had: the selection goes back to it, and what of
    // the chosen profile reached the device is undone as far as the device lets it.
    const int back = held.empty() || held == chosen ? -1 : ComboIndexOf(*bar, held);
    if (back < 0)
        return;
    bar->SelectProfile(back, false);
    device->SetProfileId(held);
    LoadIntoDevice(*device);
    Z7_TRACE("window: profile %s selected again", held.c_str());
    if (write.settings_written && device->WriteLightSettings(ProfileWriteRequest()) != kResultOk) {
        Z7_TRACE("window: the settings block of %s could not be written back", held.c_str());
    }
}

void CMainWnd::ResetDeviceToProfile(CNerioUSBDevice& device) {
    device.LoadProfile();
    device.RefreshPanels();
    // The audio-lighting styles return to their defaults with the music lighting.
    if (device.Kind() == devices::kKindMouse || device.Kind() == devices::kKindKeyboard) {
        const ProfileWrite write = WriteProfileToDevice(device);
        if (!write.macros_refused && write.result != kResultOk)
            TellDeviceWriteFailed(write.result, "message_settings_not_written");
    } else if (const int result = device.WriteLightSettings(ProfileWriteRequest());
               result != kResultOk) {
        TellDeviceWriteFailed(result, "message_settings_not_written");
    }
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
    device->ReloadProfile();
    const int keys = device->WriteCurrentKeyAssignments(0);
    const int settings = device->WriteLightSettings(ProfileWriteRequest());
    if (keys != kResultOk)
        TellDeviceWriteFailed(keys, "message_settings_not_written");
    else if (settings != kResultOk)
        TellDeviceWriteFailed(settings, "message_settings_not_written");
}

void CMainWnd::TellProfileBarFunctionPage(int page) {
    // Function pages count from 1, the bar's tabs from 0: the clicked tab stays marked.
    if (CNerioUSBDevice* device = CurrentDevice()) {
        if (panels::CDeviceProfileUI* bar = ProfileBarOf(*device))
            bar->SelectTab(page - 1);
    }
}

}  // namespace zepho7::app
