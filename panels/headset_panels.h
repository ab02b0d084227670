// The headset's two audio panels: the voice and equaliser panel ("Voice6533ControlItem":
// twelve presets and the custom curves, ten bands, the microphone's and the monitor's level
// and mute) and the voice-changer panel ("MagicControlItem"). They only show and read their
// controls; the main window turns a user change into a headset setter (on the headset's
// worker), and the headset shows its state back through ShowHeadsetAudio. Controls are found by
// name on first use; a missing control makes its setter do nothing and its getter answer -1, 0
// or an empty text. The panels' own selection changes raise no notifications.
#pragma once

#include <QPointer>
#include <QString>
#include <map>

#include "devices/headset_audio.h"
#include "ui/controls.h"

namespace zepho7::panels {

class CVoice6533ControlUI : public ui::Box {
  public:
    static constexpr char kLayoutFile[] = "XML/CustomControlXML/Voice6533Control.xml";
    static constexpr char kClassName[] = "Voice6533Control";
    static constexpr int kBandMin = -20;
    static constexpr int kBandMax = 20;

    explicit CVoice6533ControlUI(QWidget* parent);
    bool LoadLayout();

    void SetDeviceKind(int kind) { kind_ = kind; }
    [[nodiscard]] int DeviceKind() const { return kind_; }

    void EnableCustomArea(bool enabled);
    // Option p of 1..13 selected, the others not; the panel keeps p (0 outside 1..13).
    void SelectPreset(int preset);
    [[nodiscard]] int Preset() const { return preset_; }
    void SetBand(int band, int value);
    [[nodiscard]] int GetBand(int band);
    void SetMicOption(bool selected);
    void SetMonitorOption(bool selected);
    void SetMicSlider(int value);
    [[nodiscard]] int GetMicSlider();
    void SetMonitorSlider(int value);
    [[nodiscard]] int GetMonitorSlider();
    void SetNameEdit(const QString& text);
    [[nodiscard]] QString NameEdit();
    void AddCustomName(const QString& name);
    [[nodiscard]] int ComboSelection();
    [[nodiscard]] int ComboCount();
    // Selects entry `index` (-1: none) without a notification and empties the name edit.
    void SelectComboItem(int index);
    void RemoveComboItem(int index);
    void RemoveAllComboItems();
    [[nodiscard]] QString ComboItemText(int index);
    // What the headset offers: the equaliser with its output, the microphone and monitor with
    // its microphone; `hint` (a shown text, empty: none) says why something is off.
    void ShowAvailability(bool output, bool input, bool monitor, const QString& hint);

  private:
    QWidget* Find(const QString& name);

    std::map<QString, QPointer<QWidget>> found_;
    int kind_ = 0;
    int preset_ = 0;
};

class CMagicControlUI : public ui::Box {
  public:
    static constexpr char kLayoutFile[] = "XML/CustomControlXML/MagicControl.xml";
    static constexpr char kClassName[] = "MagicControl";

    explicit CMagicControlUI(QWidget* parent);
    bool LoadLayout();

    void SetDeviceKind(int kind) { kind_ = kind; }
    [[nodiscard]] int DeviceKind() const { return kind_; }

    void EnableEffectArea(bool enabled);
    // The switch selected accordingly, then the effect area enabled accordingly.
    void SetSwitch(bool on);
    [[nodiscard]] bool GetSwitch();
    void SelectEffect(int effect);
    [[nodiscard]] int Effect() const { return effect_; }
    void ShowAvailability(bool available, const QString& hint);

  private:
    QWidget* Find(const QString& name);

    std::map<QString, QPointer<QWidget>> found_;
    int kind_ = 0;
    int effect_ = 0;
};

// The headset object's panel refresh, in order: voice changer switch and effect, microphone
// option and slider, monitor option and slider, the preset, the custom names and the selected
// one, the custom area (enabled exactly with preset 13), the band sliders. Either panel may be
// null. `hint` is shown when the audio controls are off.
void ShowHeadsetAudio(CVoice6533ControlUI* voice, CMagicControlUI* magic,
                      const devices::HeadsetAudioState& state, const QString& hint);

// The language entry of the hint for `state` ("" when every control is available).
const char* HeadsetHintEntry(const devices::HeadsetAudioState& state);

}  // namespace zepho7::panels
