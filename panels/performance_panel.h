// The performance panel of a mouse or keyboard page ("PerformanceControlItem", its layout
// XML/CustomControlXML/PerformanceControl.xml): the mouse's six DPI stages (enabled, active,
// resolution, colour), the polling rate, the pointer settings kept with the mouse profile, and
// the keyboard's repeat settings and lock flags. It binds its controls by name under the page,
// so any page holding the layout gets it; the device kind picks the groups shown.
//
// The panel keeps no values of its own: the controls show them and the device keeps them. Each
// action reads the controls, updates what the page shows and returns the changes for the device
// to store in its profile (on its worker), with whether the device is to be written and which
// process-wide value changed. Missing controls read as 0 or unselected.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <span>
#include <vector>

#include "desktop/system_settings.h"
#include "devices/mouse_images.h"
#include "storage/profile_document.h"

namespace zepho7::panels {

// One change of a device's performance records.
struct PerformanceChange {
    enum class Field {
        kStageEnabled,   // stage, value 0/1
        kStagePosition,  // stage, value: slider position
        kStageColour,    // stage, value 0xRRGGBB
        kActiveStage,    // value
        kPollingRate,    // value (mouse or keyboard record)
        kPointerSpeed,
        kPointerPrecision,
        kScrollLines,  // value: wheel lines setting; also clears the page flag
        kScrollPage,   // value: page flag; stage: the wheel lines setting
        kDoubleClick,
        kRepeatRate,
        kRepeatDelay,
        kWinLock,
        kWFlag,
        kSixKey,
    };
    Field field;
    int stage = 0;
    int value = 0;
    bool operator==(const PerformanceChange&) const = default;
};

// Which process-wide value an action changed (the desktop gets it when the user changed it).
enum class SystemChange {
    kNone,
    kPointerSpeed,      // 1..20
    kPointerPrecision,  // 0/1
    kScrollLines,       // lines, or desktop::kScrollPage
    kDoubleClick,       // milliseconds
    kRepeatRate,        // 0..31
    kRepeatDelay,       // index 0..3
};

struct PerformanceOutcome {
    std::vector<PerformanceChange> changes;
    bool write_device = false;  // after storing and saving, the device is written
    SystemChange system = SystemChange::kNone;
    int system_value = 0;
};

// Keeps the process-wide value an outcome changed; false when it changed none.
bool RememberSystemValue(const PerformanceOutcome& outcome, desktop::SystemValues& values);

// The changes applied to a mouse's records (the stage list grows to six when shorter).
void ApplyChanges(std::span<const PerformanceChange> changes,
                  std::vector<storage::DpiStage>& stages, int& active_stage,
                  storage::MouseSettings& mouse);
// ... and to a keyboard's record.
void ApplyChanges(std::span<const PerformanceChange> changes, storage::KeyboardSettings& keyboard);

class PerformancePanel {
  public:
    static constexpr int kStages = devices::kDpiStages;
    static constexpr int kMousePollingRates = 5;
    static constexpr int kKeyboardPollingRates = 4;
    static constexpr int kStandaloneDpiMin = 200;
    static constexpr int kStandaloneDpiMax = 6500;
    static constexpr char kActiveThumb[] = "Control/SliderBar1_Thumb.png";
    static constexpr char kThumb[] = "Control/SliderBar2_Thumb.png";

    // `root`: the page (or any container of the panel's controls); `kind`: the device kind;
    // `sensor`: the mouse's DPI steps.
    PerformancePanel(QWidget* root, int kind, const devices::MouseInfo& sensor = {});

    // Shows the groups of the kind (mouse: stages, pointer; keyboard: repeat, flags).
    void ShowForKind();

    // What the device shows.
    void ShowStage(int n, bool enabled, int position, uint32_t colour);
    void ShowActiveStage(int n);
    void ShowMouseSettings(const storage::MouseSettings& settings);
    void ShowKeyboardSettings(const storage::KeyboardSettings& settings);

    // The actions, by control (n from the control's name).
    PerformanceOutcome StageEnabledChanged(int n);
    PerformanceOutcome ActiveStageSelected(int n);
    PerformanceOutcome StageSliderReleased(int n);
    void StageSliderDragged(int n);
    PerformanceOutcome StageEditLeft(int n);
    // After the palette window was confirmed for stage n.
    PerformanceOutcome StageColourChosen(int n, uint32_t rgb);
    // The stage colour the palette window starts with (0xAARRGGBB).
    [[nodiscard]] uint32_t StageColour(int n) const;
    PerformanceOutcome PollingRateSelected(int n);
    PerformanceOutcome KeyboardFlagChanged(PerformanceChange::Field flag, const QString& control);
    PerformanceOutcome RepeatDelaySelected(int n);
    PerformanceOutcome RepeatRateChanged();
    void RepeatTestCleared();
    PerformanceOutcome PointerSpeedChanged();
    PerformanceOutcome PointerPrecisionChanged();
    PerformanceOutcome ScrollLinesChanged();
    PerformanceOutcome ScrollPageChanged();
    PerformanceOutcome DoubleClickChanged();
    // The stand-alone DPI pairs ("kelvo_DPI_slider_" / "kelvo_DPI_edit_" n).
    void StandaloneSliderDragged(int n);
    void StandaloneEditLeft(int n);

    // The DPI a slider position shows (0 while the sensor's steps are unknown).
    [[nodiscard]] int DpiOf(int position) const;
    [[nodiscard]] bool IsMouse() const;
    [[nodiscard]] bool IsKeyboard() const;

  private:
    [[nodiscard]] QWidget* Control(const QString& name) const;
    [[nodiscard]] QWidget* Control(const char* prefix, int n) const;
    [[nodiscard]] int SliderValue(const QString& name) const;
    [[nodiscard]] bool Selected(const QString& name) const;
    void Select(const QString& name, bool selected) const;
    void SetSlider(const QString& name, int value) const;
    // Stage n shows position p: slider, thumb, the checks and the edit.
    void RefreshStage(int n, int position);
    // Every enable check enabled except the active stage's and the last one selected.
    void UpdateEnableChecks();
    [[nodiscard]] int ActiveStage() const;
    void ShowRepeatDelayLabel(int index);

    QPointer<QWidget> root_;
    int kind_;
    devices::MouseInfo sensor_;
    int editing_stage_ = -1;
};

}  // namespace zepho7::panels
