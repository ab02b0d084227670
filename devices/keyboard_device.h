// The keyboard with per-key RGB lighting: a UI key space of 170 keys mapped onto the keyboard's
// key positions and LED indices (both read from the keyboard), its 3-bytes-per-key assignment
// table, its macro memory, its 27-byte light record (which also carries the keyboard settings),
// per-key custom colours in groups of 512 bytes, and the host-side animation engine whose frames
// the page previews and, for the music and external-colour effects by cable, streams to it.
//
// Every exchange is skipped while the configuration transceiver is closed; each write reports
// the first failing command's result.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devices/keyboard_animation.h"
#include "devices/profile_files.h"
#include "devices/usb_device.h"
#include "storage/folders.h"
#include "storage/light_files.h"
#include "storage/profile_document.h"
#include "transport/commands.h"

namespace zepho7::devices {

inline constexpr uint8_t kNoPosition = 255;  // a UI key the keyboard does not have
inline constexpr size_t kKeyboardRecordSize = 27;
inline constexpr uint32_t kKeyboardRecordStride = 25;
inline constexpr uint32_t kColourGroupBytes = 512;
// The colour groups the keyboard's frame memory holds; a higher group is refused.
inline constexpr int kColourGroups = 4;

// Function pages of the keyboard's page (SelectFunctionPage): a key click paints the key on
// the lighting page and chooses it on the key assignment page.
inline constexpr int kPageLighting = 1;
inline constexpr int kPageKeys = 2;

using KeyboardRecord = std::array<uint8_t, kKeyboardRecordSize>;

// WriteMacros: 0 written (or nothing to write), a positive count of events to remove (the
// macros do not fit; nothing sent), this when the macro library cannot be read, -1 when the
// image cannot be built, or a transport code.
inline constexpr int kKeyboardMacroLibraryMissing = -3;

// The 27-byte light record: built from the profile's light record and the settings, and read
// back. `effect_values` are the default light list's device values by list position.
KeyboardRecord BuildKeyboardRecord(const storage::LightRecord& light,
                                   const storage::KeyboardSettings& settings,
                                   std::span<const int> effect_values);
// What a record read from the keyboard gives: the light record (effect as list position, or the
// raw value when no entry has it) and the three flags it carries into the settings.
struct DecodedKeyboardRecord {
    storage::LightRecord light;
    uint16_t w_flag = 0;
    uint16_t six_key = 0;
    uint16_t win_lock = 0;
    uint16_t polling_rate = 0;
};
DecodedKeyboardRecord DecodeKeyboardRecord(const KeyboardRecord& record,
                                           std::span<const int> effect_values);

// The macro image length for `macros` event counts: 16 + 6 c + 4 E.
size_t KeyboardMacroImageLength(std::span<const size_t> event_counts);

class CNerioKeyboardDevice : public CNerioUSBDevice {
  public:
    explicit CNerioKeyboardDevice(storage::DataFolders folders, uint32_t seed = 0x5EED);
    ~CNerioKeyboardDevice() override;

    const char* ClassName() const override { return "NerioKeyboardDevice"; }

    // Base operations.
    void BuildPage() override;
    int ApplyLightSettings() override;
    void StepBreathing() override;
    void StepStatic() override;
    // The previews of the key picture (the light thread streams the frames).
    void SendLightFrame() override;
    bool LightThreadPacesFrames() const override { return true; }
    // In the music and external-colour effects, by cable.
    bool StreamsLightFrames() const override;
    void SyncFromDevice() override;
    void RefreshLightFromDevice() override;
    void ReadPowerStatus() override;
    bool IsReachableByReceiver() override;
    void LoadProfile() override;
    void RefreshPanels() override;
    void RevalidateMacroAssignments() override;
    void ReloadProfile() override;
    std::vector<int> ListMacros() override;
    [[nodiscard]] int WriteKeyAssignments(int bank,
                                          std::span<const storage::KeyEntry> keys) override;
    [[nodiscard]] int WriteCurrentKeyAssignments(int bank) override;
    [[nodiscard]] int WriteMacros(std::span<const int> macros) override;
    [[nodiscard]] int WriteLightSettings(const LightWriteRequest& request) override;
    void LoadLibraries() override;
    void SelectFunctionPage(int page) override;
    void ReloadProfileList() override;
    std::string GetProfileName() override;
    void SaveProfile() override;
    void SetTypeIndex(int index) override;
    void SetLightParameters(const EffectSettings& effect) override;
    void SetLightColour(const storage::AudioLightRecord& record) override;
    storage::AudioLightRecord GetLightColour() override;
    void SelectListEntry(int index) override;
    void OnAudioLevels(std::span<const int32_t> levels, int32_t amplitude) override;
    void OnAudioPeak(std::span<const int32_t> values) override;

    // The keyboard's own operations.
    void BindPage();
    storage::LightRecord GetLightRecord() const { return GetLightState().record; }
    // The full read without the panels and the light thread (programs without a page): device
    // tables, maps, profile. The first failing result, else kResultOk.
    [[nodiscard]] int ReadFromDevice();
    // The light record at the selector the keyboard names, into the light state, the animation
    // copy, the settings and the profile (saved). kResultOk or the failure.
    [[nodiscard]] int ReadLightRecord();
    // A key of the keyboard (device key position, 1 press, 2 release) and a UI key.
    void OnDeviceKey(int position, int action);
    void OnKeyEvent(int key, int action);

    // Custom colours (effect 20). The group is stored in the profile and the light record.
    [[nodiscard]] int SelectCustomGroup(int group);
    // The group's colours from the profile into the frame, written to the keyboard.
    [[nodiscard]] int LoadCustomColours();
    // Every key the record's colour (true) or black; written scaled by level; stored and saved.
    [[nodiscard]] int FillCustomColours(bool on);
    // One key the record's colour, in effect 20 only; every key written unscaled.
    [[nodiscard]] int PaintCustomKey(int key);
    // The colours of the current group as stored in the profile.
    std::vector<storage::CustomColour> CustomColours();
    // Clears the synchronise flag (a lighting change on the device's own panel).
    void ClearSynchronise() {
        SetSynchronised(false);
        WakeLightThread();
    }

    // Keyboard settings: in the profile (not written to the keyboard; WriteLightSettings does).
    storage::KeyboardSettings Settings() const;
    void SetSettings(const storage::KeyboardSettings& settings);
    // One UI key's assignment in the working list and the profile (not saved).
    bool SetKeyAssignment(int key, keycodes::FunctionCode code);

    // State.
    const storage::DataFolders& Folders() const { return folders_; }
    storage::CKeyboardProfiledata& Profile() { return profile_; }
    const std::array<uint8_t, kDeviceInfoSize>& DeviceInfoBlock() const { return info_; }
    int KeyPositions() const { return info_[5]; }
    const std::array<uint8_t, kKeyboardKeys>& PositionMap() const { return position_map_; }
    const std::array<uint8_t, kKeyboardKeys>& LedMap() const { return led_map_; }
    std::span<const uint8_t> KeyTableImage() const { return key_table_; }
    const std::vector<storage::KeyEntry>& KeyAssignments() const { return keys_; }
    int Selector() const { return selector_.load(); }
    std::span<const storage::DefaultLight> DefaultLights() const { return default_lights_; }
    const std::vector<std::string>& MacroNames() const { return macro_names_; }
    std::optional<std::array<uint8_t, 6>> LastPowerStatus() const;
    KeyboardAnimation& Animation() { return animation_; }

  protected:
    void RunLightTurn(uint32_t now_ms) override;
    std::chrono::milliseconds LightTurnPause() const override { return turn_pause_; }
    size_t BuildStreamFrame(LightFrame& out) const override;
    void OnNotification(LinkKind link, uint16_t code) override;
    const char* NotificationExitTrace() const override { return "KB 设备同步线程设定退出"; }
    const char* LightThreadExitTrace() const override { return "KB灯光线程设定退出"; }
    uint8_t LightMode() const override { return GetLightState().record.effect.mode; }

  private:
    bool ReadProfileFile();
    void ApplyEffectChange(uint8_t previous, const storage::LightRecord& record);
    // The UI key maps from the key table read (see the .cpp for the rules).
    void BuildMaps(std::span<const keycodes::FunctionCode> written);
    // The device value of a list position (0 above the built-in effects).
    int EffectValue(int effect) const;
    std::vector<int> EffectValues() const;
    // The codes the key table gets: macros renumbered by first use, unknown macros the default.
    std::vector<keycodes::FunctionCode> DeviceCodes(std::span<const storage::KeyEntry> keys) const;
    int MacroCount() const;
    // 0x0B at group × 512 with the frame's colours (scaled by level or raw); skipped by the
    // receiver; a failure is followed by the pause.
    int WriteColours(bool scaled);
    void PauseAfterFailure();
    void RefreshKeyCaptions();
    void ShowSettings();
    bool WiredLink() { return !Transceiver().IsWireless(); }
    // Effects whose frames go to the keyboard (by cable), not only to the page.
    static bool StreamedEffect(uint8_t effect) {
        return effect == kKeyboardMusic || effect == kKeyboardExternalColour;
    }

    storage::DataFolders folders_;
    storage::CKeyboardProfiledata profile_;
    DeviceProfileFiles profile_files_;
    KeyboardAnimation animation_;
    std::mutex frame_lock_;                  // the custom light steps
    std::vector<storage::LightStep> steps_;  // under frame_lock_

    std::array<uint8_t, kDeviceInfoSize> info_{};
    std::array<uint8_t, kMaxDataLength> key_table_{};
    std::array<uint8_t, kKeyboardKeys> led_bytes_{};
    std::array<uint8_t, kKeyboardKeys> position_map_{};
    std::array<uint8_t, kKeyboardKeys> led_map_{};
    bool maps_built_ = false;
    std::vector<storage::KeyEntry> keys_;
    storage::KeyboardSettings settings_;
    std::atomic<int> selector_{0};

    // The key picture: while it is not on screen, an animation that only feeds it rests.
    ControlId key_area_ = kNoControl;
    std::atomic<bool> preview_shown_{true};
    std::array<ControlId, kKeyboardKeys> key_buttons_{};
    std::array<ControlId, kKeyboardKeys> light_buttons_{};

    mutable std::mutex power_mutex_;
    std::optional<std::array<uint8_t, 6>> power_;

    // What the light thread builds the streamed frames with: a copy of the LED map and the key
    // count, made under the lock whenever the worker rebuilds the maps.
    struct FrameMap {
        std::array<uint8_t, kKeyboardKeys> leds{};
        int positions = 0;
    };
    mutable std::mutex frame_map_mutex_;
    FrameMap frame_map_;
    // The light thread's: its next pause, and whether the synchroniser had the LEDs.
    std::chrono::milliseconds turn_pause_{1};
    bool resumed_ = false;

    std::vector<storage::DefaultLight> default_lights_;
    std::vector<std::string> macro_names_;
    std::vector<std::string> area_light_names_;
    std::vector<std::string> custom_light_names_;
};

}  // namespace zepho7::devices
