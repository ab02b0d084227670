// What the mousepad and the headset share: a 21-byte light record in the device's memory, the
// effect lists of their light-table row, the host animation of their LED previews (the effects
// the devices run in firmware, custom light steps and the per-LED effects laid over them), the
// power status and their profile files. The two classes differ only in the values of
// AccessoryStyle and in what the headset sends of each frame.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/led_effects.h"
#include "devices/mouse_lighting.h"
#include "devices/profile_files.h"
#include "devices/usb_device.h"
#include "storage/folders.h"
#include "storage/light_files.h"
#include "storage/profile_document.h"
#include "transport/commands.h"

namespace zepho7::devices {

inline constexpr size_t kAccessoryRecordSize = 21;
inline constexpr size_t kAccessoryReadLength = 27;
inline constexpr uint32_t kAccessorySelectorStride = 25;
inline constexpr uint32_t kAccessorySlotStride = 64;
inline constexpr int kAccessoryLastEffect = 8;  // above: written as list position 0

using AccessoryRecord = std::array<uint8_t, kAccessoryRecordSize>;

namespace accessory_record {
inline constexpr size_t kSelector = 0;
inline constexpr size_t kEffect = 1;
inline constexpr size_t kBrightness = 2;
inline constexpr size_t kSpeed = 3;
inline constexpr size_t kDirection = 4;
inline constexpr size_t kMultiColour = 5;
inline constexpr size_t kRed = 6;
inline constexpr size_t kGreen = 7;
inline constexpr size_t kBlue = 8;
}  // namespace accessory_record

// The effects, by list position, the animation draws.
enum AccessoryEffect : uint8_t {
    kAccessoryWave = 0,
    kAccessorySpectrum = 1,
    kAccessoryBreathing = 2,
    kAccessoryStatic = 3,
    kAccessoryFlash = 4,
    kAccessoryCustom = 5,
    kAccessoryRotation = 6,
    kAccessoryMirroredRotation = 7,
    kAccessoryOff = 8,
};

// The record as the device stores it: the effect byte the list's device value at the record's
// position (position 0 above effect 8; the position itself when the list is shorter), the
// speed byte 4 minus the speed. Bytes 9..20 as they are.
AccessoryRecord EncodeAccessoryRecord(const AccessoryRecord& record,
                                      std::span<const int> effect_values);
// The record as read from the device, back in memory form: the effect byte the first list
// position holding that value (unchanged when none does), the speed byte 4 minus the stored
// one (a stored speed above 4 counts as 4).
AccessoryRecord DecodeAccessoryRecord(const AccessoryRecord& stored,
                                      std::span<const int> effect_values);

// What sets the two device classes apart.
struct AccessoryStyle {
    const char* class_name;
    int kind;
    std::string_view type_name;
    int light_row;
    const char* led_container;
    // The wave: multicolour, LED i at wheel position counter + 1 + wheel_spacing × i; single
    // colour, the counter moves by curve_step and LED i is at curve position
    // counter + curve_offset + curve_spacing × i.
    int wheel_spacing;
    int curve_step;
    int curve_spacing;
    int curve_offset;
    const char* light_exit_trace;
    const char* notification_exit_trace;
};

class CNerioAccessoryDevice : public CNerioUSBDevice {
  public:
    CNerioAccessoryDevice(const AccessoryStyle& style, storage::DataFolders folders,
                          std::unique_ptr<storage::CBasicProfiledata> profile);
    ~CNerioAccessoryDevice() override;

    const char* ClassName() const override { return style_.class_name; }

    // Base operations.
    void BuildPage() override;
    int ApplyLightSettings() override;
    void SyncFromDevice() override;
    void RefreshLightFromDevice() override;
    void ReadPowerStatus() override;
    void LoadProfile() override;
    void RefreshPanels() override;
    void ReloadProfile() override;
    // Writes the record at slot `request.block` × 64; 1 whatever the commands answered.
    [[nodiscard]] int WriteLightSettings(const LightWriteRequest& request) override;
    void LoadLibraries() override;
    void TriggerRipple() override;
    void ReloadProfileList() override;
    std::string GetProfileName() override;
    void SaveProfile() override;
    void SetTypeIndex(int index) override;
    void SetLightParameters(const EffectSettings& effect) override;
    int ResyncDelayMs() const override { return 500; }
    bool PollsPowerStatus() const override { return true; }

    // Own operations.
    void BindPage();
    // The record in memory form (effect as list position, profile speed).
    AccessoryRecord GetLightRecord() const;
    // The full read without the panels and the light thread (programs without a page):
    // information block, profile, light record. kResultOk or the first failure.
    [[nodiscard]] int ReadFromDevice();
    // The record the device holds, into memory (the profile is left as it is). kResultOk or
    // the failure, the record then unchanged.
    [[nodiscard]] int ReadLightRecord();
    void StepWave();
    void StepMirroredRotation();
    void StepRotation();

    // State.
    const storage::DataFolders& Folders() const { return profile_files_.Folders(); }
    storage::CBasicProfiledata& Profile() { return *profile_; }
    std::span<const storage::DefaultLight> DefaultLights() const { return default_lights_; }
    const std::vector<std::string>& MacroNames() const { return macro_names_; }
    const std::vector<std::string>& AreaLightNames() const { return area_light_names_; }
    const std::vector<std::string>& CustomLightNames() const { return custom_light_names_; }
    const std::array<uint8_t, kDeviceInfoSize>& DeviceInfoBlock() const { return info_; }
    std::optional<std::array<uint8_t, 6>> LastPowerStatus() const;
    const AccessoryStyle& Style() const { return style_; }

  protected:
    // What a full read adds between the profile and the panels (the headset's audio).
    virtual void ReadDeviceExtras() {}
    void RunLightTurn(uint32_t now_ms) override;
    std::chrono::milliseconds LightTurnPause() const override;
    const char* LightThreadExitTrace() const override { return style_.light_exit_trace; }
    const char* NotificationExitTrace() const override { return style_.notification_exit_trace; }
    // The record's effect is drawn by the host; no frame is streamed by the base.
    uint8_t LightMode() const override { return kAccessoryOff; }

  private:
    // The information block, in a session. kResultOk or the first failure.
    int ReadInfoBlock();
    std::vector<int> EffectValues() const;
    // The animation follows `record` (under the effect-state lock); a new effect starts with
    // cleared levels and one seeded ripple mark.
    void FollowRecord(const AccessoryRecord& record);
    void StepCustom(uint32_t now_ms);
    // Counts one pass; true when the effect's threshold for the record's speed was reached.
    bool PassDue();
    // The ripple marks 0..count-1 move one place, up (towards higher LEDs) or down.
    void RotateMarks(int count, bool up);
    // The colour of LED `led` in a rotation frame, `keep` while the lead LED is lit.
    Rgb RotationColour(int led, bool keep);

    AccessoryStyle style_;
    std::unique_ptr<storage::CBasicProfiledata> profile_;
    DeviceProfileFiles profile_files_;
    std::array<uint8_t, kDeviceInfoSize> info_{};

    // The record in memory form, locked: the worker changes it, the light thread follows it.
    mutable std::mutex record_mutex_;
    AccessoryRecord record_{};

    // Animation state, under the effect-state lock.
    AccessoryRecord animated_{};
    uint8_t counter_ = 0;
    uint32_t passes_ = 0;
    uint32_t rotation_frames_ = 0;
    MouseLighting steps_player_;
    LedEffectPasses led_passes_;
    std::mutex frame_lock_;                  // the custom light steps
    std::vector<storage::LightStep> steps_;  // under frame_lock_

    std::vector<storage::DefaultLight> default_lights_;
    std::vector<std::string> macro_names_;
    std::vector<std::string> area_light_names_;
    std::vector<std::string> custom_light_names_;

    mutable std::mutex power_mutex_;
    std::optional<std::array<uint8_t, 6>> power_;
};

}  // namespace zepho7::devices
