// The lighting panel of a device page ("LightControlItem"): effect list, brightness and speed,
// direction, colour (palette, edits, quick colours, multicolour) and the music colours. It only
// shows and reads its controls; the main window turns a user change into a device change.
// Controls are found by name on first use; a missing control makes its operation do nothing.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/light_files.h"
#include "storage/profile_document.h"
#include "ui/controls.h"

namespace zepho7::panels {

// What the option-group update does to one group: enable or disable it, and maybe hide it.
enum class GroupState : uint8_t { kUntouched, kOn, kOff, kOnHidden, kOffHidden };

// The option groups of the panel for one (device kind, effect).
struct LightGroupPlan {
    GroupState multicolour = GroupState::kOff;         // "deng_7color_check"
    GroupState colour = GroupState::kOff;              // "deng_color_layout"
    GroupState palette = GroupState::kOff;             // "colorpallet_layout"
    GroupState brightness = GroupState::kOff;          // "deng_light_layout"
    GroupState speed = GroupState::kOff;               // "deng_speed_layout"
    GroupState direction = GroupState::kOff;           // "deng_fx_layout"
    GroupState light_colour = GroupState::kUntouched;  // "light_color_layout" (enabled)
    GroupState custom = GroupState::kUntouched;        // "lightcustom_layout" (shown)
    GroupState preset = GroupState::kUntouched;        // "light_combo_ZZCCmodeSelectLayout"
    GroupState audio_mode = GroupState::kUntouched;    // "light_combo_AudiomodeSelectLayout"
    int tab_page = -1;                                 // "light_color_tablayout"; -1 untouched
    const char* left_text = nullptr;                   // "deng_FXL_check" (direction 1)
    const char* right_text = nullptr;                  // "deng_FXR_check" (direction 0)
    bool same_mode_touched = true;                     // false: the same-mode button stays as it is
    bool same_mode = false;                            // the effect offers "same mode"
};

// Device kinds as the panel knows them.
inline constexpr int kLightKindKeyboard = 1;
inline constexpr int kLightKindMouse = 2;

[[nodiscard]] LightGroupPlan LightGroupsFor(int kind, int effect);

// A colour edit's text as a channel: non-numbers read 0, values clamp to 0..255.
[[nodiscard]] int ChannelOfText(const QString& text);

class CLightControlUI : public ui::Box {
  public:
    static constexpr char kLayoutFile[] = "XML/CustomControlXML/LightControl.xml";
    static constexpr char kClassName[] = "LightControl";

    // Inside a program window the panel builds its layout into itself.
    explicit CLightControlUI(QWidget* parent);
    bool LoadLayout();

    void SetDeviceKind(int kind) { kind_ = kind; }
    [[nodiscard]] int DeviceKind() const noexcept { return kind_; }
    // The page's "deng_same_mode" button (one per page, outside the panel).
    void SetSameModeButton(QWidget* button) { same_mode_ = button; }

    // Effect names are language entries; hidden entries keep their index.
    void FillEffectList(std::span<const storage::DefaultLight> effects, int brightness_max,
                        int speed_max);
    void ShowLightRecord(const storage::LightRecord& record);

    void SelectEffect(int effect);             // also runs the option-group update
    [[nodiscard]] int SelectedEffect() const;  // -1 without the combo
    [[nodiscard]] int EffectCount() const;     // the entries of the effect list
    void SelectCustomGroup(int group);
    [[nodiscard]] int CustomGroup() const;
    void SelectPresetColour(int index);
    [[nodiscard]] int PresetColour() const;
    void SetBrightness(int value);
    [[nodiscard]] int Brightness() const;
    void SetSpeed(int value);
    [[nodiscard]] int Speed() const;
    // Channel 0 red, 1 green, 2 blue.
    void SetEditText(int channel, const QString& text);
    [[nodiscard]] QString EditText(int channel) const;
    void SetPaletteColour(uint32_t argb);
    [[nodiscard]] uint32_t PaletteColour() const;  // opaque black without the palette
    void SetColourButton(uint32_t argb);
    void SetMulticolour(bool on);
    [[nodiscard]] bool Multicolour() const;
    void SetDirection(int direction);
    // The colour as the panel shows it after a change: edits, palette and button; multicolour
    // cleared.
    void ShowColour(uint32_t argb, bool set_palette);

    void ShowSameModeButton(bool shown);
    void UpdateOptionGroups(int kind, int effect);
    void SetSameModePermission(bool allowed);
    [[nodiscard]] bool SameModePermission() const noexcept { return same_mode_allowed_; }

    // Background colour of "color_option_<n>" / "audiocolor_option_<n>"; 0 when missing.
    [[nodiscard]] uint32_t QuickColour(int n) const;
    [[nodiscard]] uint32_t AudioQuickColour(int n) const;

    // The music colours. Each returns false (nothing read) when its controls are missing.
    [[nodiscard]] bool ShowAudioLight(const storage::AudioLightRecord& record);
    // `base`: the record the panel does not show (the other colour).
    [[nodiscard]] std::optional<storage::AudioLightRecord> ReadAudioLight(
        const storage::AudioLightRecord& base, bool take_colour) const;
    [[nodiscard]] uint32_t AudioPaletteColour() const;
    [[nodiscard]] std::optional<QString> AudioEditText(int channel) const;
    // The audio colour shown in edits, palette and button.
    void ShowAudioColour(uint32_t argb, bool set_palette);
    [[nodiscard]] const storage::AudioLightRecord& AudioRecord() const noexcept { return audio_; }

  private:
    QWidget* Control(const char* name) const;
    void Apply(const char* name, GroupState state);

    int kind_ = 0;
    bool same_mode_allowed_ = false;
    storage::AudioLightRecord audio_{};
    QPointer<QWidget> same_mode_;
};

}  // namespace zepho7::panels
