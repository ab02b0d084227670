// The main window's headset work: the voice and equaliser panel and the voice-changer panel
// of the current headset. Each control event becomes one setter of the headset's audio, run on
// the headset's worker; the headset then shows its real state on the panels (a change it did
// not take puts the control back).
#include "app/device_page_view.h"
#include "app/main_window.h"
#include "appearance/msg_wnd.h"
#include "devices/headset_device.h"
#include "panels/headset_panels.h"
#include "storage/json_file.h"

namespace zepho7::app {

namespace {

using devices::HeadsetAudio;

// Equality that ignores letter case.
bool Is(const QString& name, const char* wanted) {
    return name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Acts only when the current device is a headset with a DevicePageView. Either panel may still be
// null, and the branches that use one check it.
void CMainWnd::OnHeadsetNotify(const Dispatched& d) {
    devices::CNerioUSBDevice* device = CurrentDevice();
    if (device == nullptr || device->Kind() != devices::kKindHeadset)
        return;
    auto* headset = dynamic_cast<devices::CNerioHS6533Device*>(device);
    auto* view = dynamic_cast<DevicePageView*>(device->View());
    if (headset == nullptr || view == nullptr)
        return;
    panels::CVoice6533ControlUI* voice = view->VoicePanel();
    panels::CMagicControlUI* magic = view->MagicPanel();
    const ui::Notification& n = d.notification;
    const QString& name = n.sender_name;
    const QString& prefix = d.split.prefix;
    const int number = d.split.number;
    const bool selected = n.wparam != 0;
    // PostAudio's result is discarded; the change runs later with the headset's HeadsetAudio.
    const auto post = [headset](std::function<void(HeadsetAudio&)> change) {
        static_cast<void>(headset->PostAudio(std::move(change)));
    };

    // Branches are tried in order and only the first match acts. Option branches with a number act
    // only on selection.
    if (Is(name, "magic_enable_option")) {
        if (magic != nullptr)
            magic->EnableEffectArea(selected);
        post([selected](HeadsetAudio& a) { a.SetVoiceChanger(selected); });
    } else if (Is(prefix, "magic_option_") && selected) {
        if (magic != nullptr)
            magic->SelectEffect(number);
        post([number](HeadsetAudio& a) { a.SetVoiceSelection(number); });
    } else if (Is(name, "6533_MicIn_option")) {
        // A selected option means sound passes, so the mute flag is its inverse.
        post([selected](HeadsetAudio& a) { a.SetMicrophoneMute(!selected); });
    } else if (Is(name, "6533_MicMoniter_option")) {
        post([selected](HeadsetAudio& a) { a.SetMonitorMute(!selected); });
    } else if (Is(name, "6533_MicIn_slider")) {
        const int level = static_cast<int>(n.wparam);
        post([level](HeadsetAudio& a) { a.SetMicrophoneLevel(level); });
    } else if (Is(name, "6533_MicMoniter_slider")) {
        const int level = static_cast<int>(n.wparam);
        post([level](HeadsetAudio& a) { a.SetMonitorLevel(level); });
    } else if (Is(prefix, "6533_eq_hz_slider_") && voice != nullptr) {
        // Moving any band first switches the panel to the custom preset, clears the combo
        // selection and enables the custom area.
        if (voice->Preset() != devices::kCustomEqPreset) {
            voice->SelectPreset(devices::kCustomEqPreset);
            voice->SelectComboItem(-1);
            voice->EnableCustomArea(true);
        }
        const int value = static_cast<int>(n.wparam);
        post([number, value](HeadsetAudio& a) { a.SetEqBand(number, value); });
    } else if (Is(prefix, "6533_eq_option_") && selected && voice != nullptr) {
        // Presets outside 1..kCustomEqPreset are ignored.
        if (number < 1 || number > devices::kCustomEqPreset)
            return;
        voice->SelectPreset(number);
        voice->EnableCustomArea(number == devices::kCustomEqPreset);
        post([number](HeadsetAudio& a) { a.SetEqPreset(number); });
    } else if (Is(name, "custom_eq_name_combo") && voice != nullptr) {
        const int index = voice->ComboSelection();
        voice->SetNameEdit(QString());
        post([index](HeadsetAudio& a) { a.SelectCustomEq(index); });
    } else if (Is(name, "hs_EQ_btn_save") && voice != nullptr) {
        const QString text = voice->NameEdit().trimmed();
        const int selection = voice->ComboSelection();
        // Refused saves show nothing; a name in use (letter case aside) is told.
        if (text.isEmpty() && selection < 0)
            return;
        if (!text.isEmpty()) {
            // At kMaxCustomEqs entries a new name is refused without a message.
            if (voice->ComboCount() >= devices::kMaxCustomEqs)
                return;
            for (int i = 0; i < voice->ComboCount(); ++i) {
                if (voice->ComboItemText(i).compare(text, Qt::CaseInsensitive) == 0) {
                    appearance::ShowMessageBox(this, QStringLiteral("message_text_5"));
                    return;
                }
            }
        }
        // The bands are copied now, so the worker gets the values the panel showed at the click.
        devices::EqCurve bands{};
        for (int i = 0; i < devices::kEqBands; ++i)
            bands[static_cast<size_t>(i)] = voice->GetBand(i);
        post([name = text.toStdString(), selection, bands](HeadsetAudio& a) {
            // With a name given the index passed is -1; with none, it is the selected index. The
            // save's result is discarded.
            static_cast<void>(a.SaveCustomEq(name, name.empty() ? selection : -1, bands));
        });
    } else if (Is(name, "hs_EQ_btn_delete") && voice != nullptr) {
        const int selection = voice->ComboSelection();
        // Deleting needs a selected entry.
        if (selection < 0)
            return;
        post([selection](HeadsetAudio& a) { a.DeleteCustomEq(selection); });
    }
}

}  // namespace zepho7::app
