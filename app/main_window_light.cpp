// The main window's side of the lighting panel: each user change on the panel becomes one change
// of the current device's light record (or music colours), made on the device's worker: the
// record set, the profile saved, the record applied and written to the device. The UI thread
// only reads the panel and echoes the value, so the window never waits for the device.
#include <chrono>
#include <functional>

#include "app/dbus_service.h"
#include "app/device_page_view.h"
#include "app/main_window.h"
#include "base/trace.h"
#include "devices/catalogue.h"
#include "devices/keyboard_device.h"
#include "panels/light_panel.h"
#include "transport/commands.h"
#include "ui/notify.h"

namespace zepho7::app {

namespace {

using devices::CNerioUSBDevice;
using Clock = std::chrono::steady_clock;

bool Is(const QString& value, const char* name) {
    return value.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

panels::CLightControlUI* PanelOf(CNerioUSBDevice& device) {
    auto* view = dynamic_cast<DevicePageView*>(device.View());
    return view != nullptr ? view->LightPanel() : nullptr;
}

long long MicrosSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// One field of the light record changed, on the device's worker: set, saved, applied, written.
// A write the device does not take leaves the profile changed; the trace tells why.
void ChangeLightRecord(CNerioUSBDevice& device, std::function<void(storage::EffectSettings&)> field,
                       const devices::LightWriteRequest& request, devices::JobKey key) {
    device.SetSynchronised(false);
    const Clock::time_point asked = Clock::now();
    static_cast<void>(device.PostJob(
        [&device, change = std::move(field), request, asked] {
            const Clock::time_point started = Clock::now();
            storage::EffectSettings effect = device.GetLightState().record.effect;
            change(effect);
            device.SetLightParameters(effect);
            device.SaveProfile();
            const long long saved = MicrosSince(started);
            static_cast<void>(device.ApplyLightSettings());
            const Clock::time_point writing = Clock::now();
            const int written = device.WriteLightSettings(request);
            Z7_TRACE(
                "light: record mode %d colour %d,%d,%d: queued %lld us, saved %lld us, "
                "written %lld us (%d)",
                effect.mode, effect.red, effect.green, effect.blue,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(started - asked).count()),
                saved, MicrosSince(writing), written);
            if (written != kResultOk)
                Z7_TRACE("%s: light settings not written (%d); the profile keeps them",
                         device.TypeName().c_str(), written);
        },
        key));
}

// The music colours: set, saved and applied on the worker (the device streams them).
void ChangeAudioRecord(CNerioUSBDevice& device, panels::CLightControlUI& panel,
                       const storage::AudioLightRecord& record) {
    static_cast<void>(panel.ShowAudioLight(record));
    device.SetSynchronised(false);
    static_cast<void>(device.PostJob([&device, record] {
        device.SetLightColour(record);
        device.SaveProfile();
        static_cast<void>(device.ApplyLightSettings());
    }));
}

// The keyboard's preset colour of its static effect, on the worker: stored, saved and written.
void ChangeKeyboardPreset(CNerioUSBDevice& device, int preset,
                          const devices::LightWriteRequest& request) {
    auto* keyboard = dynamic_cast<devices::CNerioKeyboardDevice*>(&device);
    if (keyboard == nullptr)
        return;
    device.SetSynchronised(false);
    static_cast<void>(keyboard->PostJob([keyboard, preset, request] {
        storage::LightRecord record = keyboard->Profile().GetLightInfo();
        record.zzcc_led_mode = static_cast<uint8_t>(preset);
        keyboard->Profile().SetLightInfo(record);
        keyboard->SaveProfile();
        static_cast<void>(keyboard->ApplyLightSettings());
        if (const int written = keyboard->WriteLightSettings(request); written != kResultOk)
            Z7_TRACE("light: keyboard preset not written (%d); the profile keeps it", written);
    }));
}

uint32_t Argb(int red, int green, int blue) {
    return 0xFF000000u | (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8) |
           static_cast<uint32_t>(blue);
}

void PutAudioColour(storage::AudioLightRecord& r, uint32_t argb) {
    const auto red = static_cast<uint8_t>((argb >> 16) & 0xFF);
    const auto green = static_cast<uint8_t>((argb >> 8) & 0xFF);
    const auto blue = static_cast<uint8_t>(argb & 0xFF);
    if (r.color_type == 1) {
        r.fg_red = red;
        r.fg_green = green;
        r.fg_blue = blue;
    } else {
        r.bk_red = red;
        r.bk_green = green;
        r.bk_blue = blue;
    }
}

// A colour edit left: its channel (clamped, the edit rewritten when it did not hold that
// number). Returns the channel.
int TakeEdit(QLineEdit* edit) {
    const int value = panels::ChannelOfText(edit != nullptr ? edit->text() : QString());
    if (edit != nullptr && edit->text() != QString::number(value))
        edit->setText(QString::number(value));
    return value;
}

}  // namespace

void CMainWnd::OnLightPanel(const Dispatched& d) {
    CNerioUSBDevice* device = CurrentDevice();
    if (device == nullptr)
        return;
    panels::CLightControlUI* panel = PanelOf(*device);
    if (panel == nullptr)
        return;
    const ui::Notification& n = d.notification;
    const QString& name = n.sender_name;
    const QString& type = n.type;
    const devices::LightWriteRequest request = ProfileWriteRequest();
    const auto change = [&](std::function<void(storage::EffectSettings&)> field,
                            devices::JobKey key = devices::JobKey::kNone) {
        ChangeLightRecord(*device, std::move(field), request, key);
    };
    // A colour from the palette or a quick colour: a drag raises many, so the queued one gives
    // way to the newest; the device gets at most one write at a time.
    const auto change_colour = [&](uint32_t argb, bool set_palette) {
        panel->ShowColour(argb, set_palette);
        change(
            [argb](storage::EffectSettings& e) {
                e.red = static_cast<uint8_t>((argb >> 16) & 0xFF);
                e.green = static_cast<uint8_t>((argb >> 8) & 0xFF);
                e.blue = static_cast<uint8_t>(argb & 0xFF);
                e.multi_color = 0;
            },
            devices::JobKey::kLightColour);
    };
    const auto audio = [&](bool take_colour) {
        return panel->ReadAudioLight(panel->AudioRecord(), take_colour);
    };

    if (Is(type, ui::notify::kItemSelect)) {
        const int index = static_cast<int>(n.wparam);
        if (Is(name, "light_combo_modeSelect")) {
            panel->SelectEffect(index);
            change([index](storage::EffectSettings& e) { e.mode = static_cast<uint8_t>(index); });
        } else if (Is(name, "light_combo_audiomodeSelect")) {
            if (const auto record = audio(true))
                ChangeAudioRecord(*device, *panel, *record);
        } else if (Is(name, "light_combo_ZZCCmodeSelect")) {
            // The static effect's preset colour: the record's preset byte, written with it.
            ChangeKeyboardPreset(*device, index, request);
        } else if (auto* keyboard = dynamic_cast<devices::CNerioKeyboardDevice*>(device)) {
            // "light_combo_custommodeSelect": the custom colour group, loaded and written.
            device->SetSynchronised(false);
            static_cast<void>(keyboard->PostJob([keyboard, index] {
                if (const int result = keyboard->SelectCustomGroup(index); result != kResultOk)
                    Z7_TRACE("light: custom colour group %d not shown (%d)", index, result);
            }));
        }
    } else if (Is(type, ui::notify::kValueChanged)) {
        const auto value = static_cast<uint8_t>(n.wparam);
        if (Is(name, "deng_light_slider"))
            change([value](storage::EffectSettings& e) { e.brightness = value; });
        else
            change([value](storage::EffectSettings& e) { e.speed = value; });
    } else if (Is(type, ui::notify::kSelectChanged)) {
        const bool on = n.wparam != 0;
        if (Is(name, "deng_7color_check")) {
            change([on](storage::EffectSettings& e) { e.multi_color = on ? 1 : 0; });
        } else if (Is(name, "deng_FXL_check") || Is(name, "deng_FXR_check")) {
            // A click on the selected one of the pair leaves it selected.
            const uint8_t direction = Is(name, "deng_FXL_check") ? 1 : 0;
            panel->SetDirection(direction);
            if (on)
                change([direction](storage::EffectSettings& e) { e.direction = direction; });
        } else if (Is(name, "deng_7audiocolor_check")) {
            if (const auto record = audio(true))
                ChangeAudioRecord(*device, *panel, *record);
        } else {
            // "audio_BkColor_check", "audio_FgColor_check": the other colour is edited; one of
            // the pair stays selected.
            const bool foreground = Is(name, "audio_FgColor_check") == on;
            storage::AudioLightRecord record = panel->AudioRecord();
            record.color_type = foreground ? 1 : 0;
            if (const auto read = audio(false))
                record.audio_mode = read->audio_mode;
            ChangeAudioRecord(*device, *panel, record);
        }
    } else if (Is(type, ui::notify::kColorChanged)) {
        const uint32_t argb = 0xFF000000u | static_cast<uint32_t>(n.wparam & 0xFFFFFF);
        if (Is(name, "deng_Color_Pallet")) {
            change_colour(argb, false);
        } else {
            storage::AudioLightRecord record = panel->AudioRecord();
            PutAudioColour(record, argb);
            ChangeAudioRecord(*device, *panel, record);
        }
    } else if (Is(type, ui::notify::kKillFocus)) {
        auto* edit = qobject_cast<QLineEdit*>(n.sender.data());
        const int value = TakeEdit(edit);
        if (d.split.prefix.compare(QLatin1String("deng_edit_"), Qt::CaseInsensitive) == 0) {
            const int channel = Is(name, "deng_edit_R") ? 0 : Is(name, "deng_edit_G") ? 1 : 2;
            const int red = panels::ChannelOfText(panel->EditText(0));
            const int green = panels::ChannelOfText(panel->EditText(1));
            const int blue = panels::ChannelOfText(panel->EditText(2));
            panel->ShowColour(Argb(red, green, blue), true);
            change([channel, value](storage::EffectSettings& e) {
                (channel == 0   ? e.red
                 : channel == 1 ? e.green
                                : e.blue) = static_cast<uint8_t>(value);
                e.multi_color = 0;
            });
        } else {
            storage::AudioLightRecord r = panel->AudioRecord();
            const int channel = Is(name, "deng_audioedit_R")   ? 0
                                : Is(name, "deng_audioedit_G") ? 1
                                                               : 2;
            const auto v = static_cast<uint8_t>(value);
            if (r.color_type == 1) {
                (channel == 0 ? r.fg_red : channel == 1 ? r.fg_green : r.fg_blue) = v;
                r.seven_color = 0;
            } else {
                (channel == 0 ? r.bk_red : channel == 1 ? r.bk_green : r.bk_blue) = v;
            }
            ChangeAudioRecord(*device, *panel, r);
        }
    } else if (Is(type, ui::notify::kClick)) {
        if (d.split.prefix.compare(QLatin1String("color_option_"), Qt::CaseInsensitive) == 0) {
            change_colour(panel->QuickColour(d.split.number), true);
        } else if (d.split.prefix.compare(QLatin1String("audiocolor_option_"),
                                          Qt::CaseInsensitive) == 0) {
            storage::AudioLightRecord r = panel->AudioRecord();
            PutAudioColour(r, panel->AudioQuickColour(d.split.number));
            if (r.color_type == 1)
                r.seven_color = 0;
            ChangeAudioRecord(*device, *panel, r);
        } else if (Is(name, "Close_bkColor_btn")) {
            storage::AudioLightRecord r = panel->AudioRecord();
            r.bk_red = r.bk_green = r.bk_blue = 0;
            ChangeAudioRecord(*device, *panel, r);
        } else if (auto* keyboard = dynamic_cast<devices::CNerioKeyboardDevice*>(device)) {
            // "custom_bright_color_btn", "custom_off_color_btn": every key the colour or black.
            const bool on = Is(name, "custom_bright_color_btn");
            device->SetSynchronised(false);
            static_cast<void>(keyboard->PostJob([keyboard, on] {
                if (const int result = keyboard->FillCustomColours(on); result != kResultOk)
                    Z7_TRACE("light: key colours not written (%d)", result);
            }));
        }
    }
}

// ---- Game messages ----

DBusService::Answer CMainWnd::OnGameMessage(int wparam, int lparam) {
    if (!awake_)
        return DBusService::Answer::kTaken;  // dropped while the machine sleeps
    if (wparam >= 0 && wparam <= 2) {
        if (CNerioUSBDevice* device = CurrentDevice()) {
            const panels::CLightControlUI* panel = PanelOf(*device);
            const int effects = panel != nullptr ? panel->EffectCount() : 0;
            // An effect the device does not have would reach its memory unchecked.
            if (lparam < 0 || lparam > 0xFF || (effects > 0 && lparam >= effects))
                return DBusService::Answer::kInvalidArgs;
            ShowGameEffect(*device, lparam, wparam == 0);
        }
    }
    // Each message waits the full time again, also without a device.
    SetTimer(Root(), kTimerGameRestore, kGameRestoreDelayMs);
    return DBusService::Answer::kTaken;
}

void CMainWnd::RestoreGameEffect() {
    KillTimer(Root(), kTimerGameRestore);
    CNerioUSBDevice* device = CurrentDevice();
    if (device == nullptr)
        return;
    ShowGameEffect(*device, device->GetLightState().record.old_led_mode, false);
}

void CMainWnd::ShowGameEffect(CNerioUSBDevice& device, int effect, bool remember_old) {
    Z7_TRACE("game: effect %d%s", effect, remember_old ? ", the present one kept" : "");
    if (panels::CLightControlUI* panel = PanelOf(device))
        panel->SelectEffect(effect);
    ChangeLightRecord(
        device,
        [&device, effect, remember_old](storage::EffectSettings& e) {
            if (remember_old) {
                // Effects 0 and above 20 are not given back; effect 1 is.
                device.SetOldLedMode(e.mode == 0 || e.mode > 20 ? 1 : e.mode);
            }
            e.mode = static_cast<uint8_t>(effect);
        },
        ProfileWriteRequest(), devices::JobKey::kNone);
}

}  // namespace zepho7::app
