// The gaming mouse (by cable, or through its 2.4 GHz receiver): reads its information, key table
// and settings block, writes key assignments, the settings block (lighting, DPI stages, report
// rate, screen size, correction), macros and recoil data in the mouse's own formats, handles its
// notifications and runs its light thread. Every setting also lives in the mouse profile; this
// class fixes how the profile maps to device bytes.
//
// Every device step is preceded by the link guard: nothing is sent unless the configuration
// transceiver is open and, through the receiver, the mouse answers the link query.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/led_effects.h"
#include "devices/mouse_images.h"
#include "devices/mouse_lighting.h"
#include "devices/usb_device.h"
#include "storage/folders.h"
#include "storage/profile_document.h"
#include "transport/commands.h"

namespace zepho7::devices {

inline constexpr int kNoDeviceKey = 170;  // the logical key is not on this device
inline constexpr int kMessagePowerStatus = 3329;
inline constexpr uint16_t kNotifyReactive = 0x403;

// Results of WriteMacros: 0 written (or nothing to write); a positive n: the macros do not fit
// the mouse's macro memory and n events must go; the negative codes below, or a transport code
// (-101, -102, -103) when the device refused the transfer.
enum MacroWriteResult : int {
    kMacrosWritten = 0,
    kMacrosLinkFailed = -1,     // not reachable (after the image was built), or no reply
    kMacroTooLong = -2,         // a macro has more than 250 events
    kMacroLibraryMissing = -3,  // macros are listed but the library cannot be read
};

// WriteKeyAssignments' refusal: the key table could not be read from this mouse, and a table
// written without it would wipe every key the profile does not name. Nothing was written.
inline constexpr int kKeyTableUnread = -301;

// What WriteKeysAndMacros did: the macros' result (as WriteMacros) and, when the key table was
// sent, its result.
struct KeysAndMacrosResult {
    int macros = kMacrosWritten;
    std::optional<int> keys;  // empty: the key table was not sent
};

// The rules for switching DPI stages, as the performance panel and zepho7ctl apply them: the
// mouse always needs a stage to be in, so the active stage stays on, so does the last enabled
// one, and only an enabled stage can become the active one.
enum class DpiStageOff {
    kAllowed,
    kActiveStage,  // the stage is the active one
    kLastEnabled,  // no other stage is enabled
};
// Whether `stage` of `stages` may be switched off while `active_stage` is the active one (a
// stage past the end counts as switched off already).
[[nodiscard]] DpiStageOff CanSwitchOffDpiStage(std::span<const storage::DpiStage> stages, int stage,
                                               int active_stage);
[[nodiscard]] bool CanActivateDpiStage(std::span<const storage::DpiStage> stages, int stage);

class CNerioMouseDevice : public CNerioUSBDevice {
  public:
    explicit CNerioMouseDevice(storage::DataFolders folders);
    ~CNerioMouseDevice() override;

    // Base operations.
    void BuildPage() override;
    int ApplyLightSettings() override;
    void SendLightFrame() override;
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
    void ReloadProfileList() override;
    std::string GetProfileName() override;
    void SaveProfile() override;
    void SetTypeIndex(int index) override;
    void SetLightParameters(const EffectSettings& effect) override;
    void SetLightColour(const storage::AudioLightRecord& record) override;
    storage::AudioLightRecord GetLightColour() override;
    void OnAudioLevels(std::span<const int32_t> levels, int32_t amplitude) override;
    // Keeps the index and shows that key's entry in the key assignment panel.
    void SelectListEntry(int index) override;

    // The mouse's own operations.
    // Information block and key table; rebuilds the logical key map. Result 1 or the failure;
    // a mouse that reports more keys than a key table holds (170) is not read further
    // (kResultBadBank).
    [[nodiscard]] int ReadDeviceSettings();
    // Whether the key table image was read from the mouse by the latest device read.
    [[nodiscard]] bool KeyTableRead() const { return key_table_read_; }
    // The active settings block into the light state and the profile (saved). 1 or the
    // failure.
    [[nodiscard]] int ReadLightSettings();
    // ReadDeviceSettings, LoadProfile, ReadLightSettings (also after a failed device read):
    // SyncFromDevice without the panels and the light thread (for programs without a page). The
    // first failing result, else 1.
    [[nodiscard]] int ReadFromDevice();
    // The checks WriteMacros makes before it sends anything (library, macro memory of the
    // information last read, events per macro), without sending: kMacrosWritten when the
    // macros would be taken, otherwise what WriteMacros would return.
    [[nodiscard]] int CheckMacros(std::span<const int> macros) const;
    // The macros the working keys use, then the key table: a key table is only written once its
    // macros are on the mouse, since its macro keys would otherwise point at macros the mouse
    // does not hold. Refused macros (too many events, too long) leave the mouse untouched.
    [[nodiscard]] KeysAndMacrosResult WriteKeysAndMacros(int bank);
    // The recoil image from the four recoil files of the user folder. 1 or the failure.
    [[nodiscard]] int WriteRecoilData();
    // The performance panel's changes into the profile (not saved): the DPI stages, the active
    // stage and the settings record.
    void SetPerformance(const std::vector<storage::DpiStage>& stages, int active_stage,
                        const storage::MouseSettings& settings);
    // The profile's DPI stages and the active stage on the page.
    void ShowDpiStages();
    // Fills the key information list and the logo's tooltip (on the page's thread).
    void RefreshKeyInfo();
    // One row of the list and the key's tooltip. Page's thread.
    void SetKeyInfo(int logical_key, std::string_view text);

    // State.
    const storage::DataFolders& Folders() const { return folders_; }
    storage::CMouseProfiledata& Profile() { return profile_data_; }
    const std::array<uint8_t, kDeviceInfoSize>& DeviceInfoBlock() const { return info_block_; }
    const MouseInfo& Info() const { return info_; }
    std::span<const uint8_t> KeyTableImage() const { return key_table_; }
    // Logical key (0..10) -> device key index, kNoDeviceKey when absent.
    const std::map<int, int>& LogicalKeyMap() const { return logical_map_; }
    const SettingsBytes& SettingsMirror() const { return settings_mirror_; }
    int ActiveBlock() const { return active_block_.load(); }
    int ActiveDpiStage() const { return active_dpi_stage_.load(); }
    std::span<const int> ModeValues() const { return effect_values_; }
    const std::vector<std::string>& MacroNames() const { return macro_names_; }
    // The working key assignments, one per logical key.
    const std::vector<storage::KeyEntry>& KeyAssignments() const { return keys_; }
    // Changes one logical key's assignment in the working list and the profile (not saved).
    bool SetKeyAssignment(int logical_key, keycodes::FunctionCode code);
    // The last power status read (6 bytes), if any.
    std::optional<std::array<uint8_t, 6>> LastPowerStatus() const;
    ControlId LogoPreview() const { return logo_preview_; }
    const std::vector<ControlId>& ExtraPreviews() const { return extra_previews_; }

  protected:
    void RunLightTurn(uint32_t now_ms) override;
    std::chrono::milliseconds LightTurnPause() const override;
    void OnNotification(LinkKind link, uint16_t code) override;
    const char* NotificationExitTrace() const override { return "MS 设备同步线程设定退出"; }
    const char* LightThreadExitTrace() const override { return "MS灯光线程设定退出"; }

  private:
    // What the key information list and the logo's tooltip show, taken on the worker.
    struct KeyInfoShown {
        std::vector<std::pair<int, keycodes::DisplayName>> keys;  // logical key, function name
        std::string effect_name;                                  // a custom effect's own name
        std::string effect_entry;  // or the language entry of a built-in one
    };
    // Page's thread: uses only `shown`, the view and the page's controls.
    void ShowKeyInfo(const KeyInfoShown& shown);
    // The macro image of `macros`: kMacrosWritten with `image` filled (empty for no macros), or
    // the refusal WriteMacros returns.
    int BuildMacroImage(std::span<const int> macros, std::vector<uint8_t>& image) const;
    // The current profile file into the working state; false when there is none.
    bool ReadProfileFile();
    // The link guard: kResultOk when the transceiver is open and, through the receiver, the
    // mouse answers; otherwise why not (0 closed, -101 away, or the link query's failure).
    int LinkUp();
    // Begin, the transfer, end (with the guard before each step when asked); the first failing
    // result, or 1.
    template <typename Transfer>
    int InSession(bool guard_each_step, Transfer transfer);
    void ShowDpiRanges();
    // Maps logical keys whose factory code is gone by the code they were written with.
    void FindReassignedKeys();
    // The codes the key table gets for the assignments: macro numbers become positions in the
    // macro image, unknown macros the key's default (only keys on the device count when asked).
    std::vector<keycodes::FunctionCode> DeviceCodes(std::span<const storage::KeyEntry> keys,
                                                    bool mapped_only) const;
    void SelectSettingsPage(int page);
    std::string ResolveName(const keycodes::DisplayName& name);

    storage::DataFolders folders_;
    storage::CMouseProfiledata profile_data_;
    MouseLighting lighting_;
    LedEffectPasses passes_;
    std::mutex frame_lock_;                            // the light sequence and its step index
    std::vector<storage::LightStep> steps_;            // under frame_lock_
    std::vector<storage::LedEffect> led_effect_list_;  // as read from the profile

    std::array<uint8_t, kDeviceInfoSize> info_block_{};
    MouseInfo info_;
    std::array<uint8_t, kMaxDataLength> key_table_{};
    // Every key table write starts from the table read: without one it would hold zeros.
    bool key_table_read_ = false;
    std::map<int, int> logical_map_;
    SettingsBytes settings_mirror_{};
    std::atomic<int> active_block_{0};
    std::atomic<int> active_dpi_stage_{0};
    std::vector<storage::KeyEntry> keys_;

    mutable std::mutex power_mutex_;
    std::optional<std::array<uint8_t, 6>> power_;

    ControlId logo_preview_ = kNoControl;
    ControlId preview_panel_ = kNoControl;
    std::vector<ControlId> extra_previews_;
    std::vector<storage::DefaultLight> default_lights_;
    // The libraries' names (LoadLibraries).
    std::vector<std::string> macro_names_;
    std::vector<std::string> effect_names_;
    std::vector<bool> effect_visible_;
    std::vector<int> effect_values_;
    std::vector<std::string> area_light_names_;
    std::vector<std::string> custom_light_names_;
};

}  // namespace zepho7::devices
