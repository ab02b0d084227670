// A device object's view of its page: the DeviceView calls done on the page's Qt widget tree.
// Controls are handed out as numbers (id 0 is the page itself) over a table of guarded
// pointers, so a control that went away reads as "not there" instead of a dangling pointer.
//
// Threads: the showing calls (those that return nothing) and RunOnPageThread may come from any
// thread, above all the device's worker: they are passed to the UI thread with copies of their
// arguments and run there in the order they were made. The answering calls (Children,
// FindControl, IsVisible, Text, ReadAudioLight, BindProfileBar) are for the UI thread only; from
// another thread they answer "nothing" and leave a trace line.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "devices/device_view.h"
#include "panels/performance_panel.h"

namespace zepho7::devices {
class CNerioUSBDevice;
}
namespace zepho7::panels {
class CDeviceProfileUI;
class CShootControlUI;
class CLightControlUI;
class CMacroControlUI;
class CKeySetControlUI;
class CVoice6533ControlUI;
class CMagicControlUI;
}  // namespace zepho7::panels
namespace input {
class HookControl;
}
namespace zepho7::ui {
class Language;
class Window;
}  // namespace zepho7::ui

namespace zepho7::app {

class DevicePageView : public devices::DeviceView {
  public:
    static constexpr int kPreviewFrameMs = 33;

    // `page`: the root of the device page; `entry`: its selector entry, whose control timers
    // the device's periodic work runs on; `power_panel`: its power panel (may be null).
    DevicePageView(ui::Window& window, const ui::Language* language, QWidget* page, QWidget* entry,
                   QWidget* power_panel);
    ~DevicePageView() override;

    // Starts an entry timer on the UI thread; by default the window's SetTimer.
    using TimerStarter = std::function<void(QWidget* entry, int timer_id, int interval_ms)>;
    void SetTimerStarter(TimerStarter starter) { timer_starter_ = std::move(starter); }

    // The id of a control (registered on first use); kNoControl for null.
    devices::ControlId IdOf(QWidget* control);
    // The control of an id, or null when it is unknown or gone.
    [[nodiscard]] QWidget* Control(devices::ControlId id) const;
    [[nodiscard]] QWidget* Page() const { return Control(devices::kPageRoot); }

    // DeviceView.
    std::vector<devices::ControlInfo> Children(devices::ControlId parent) override;
    devices::ControlId FindControl(std::string_view name) override;
    bool IsVisible(devices::ControlId control) override;
    void SetLightTint(devices::ControlId control, uint32_t tint, uint8_t level,
                      bool shown) override;
    void SetTooltip(devices::ControlId control, std::string_view title,
                    std::string_view text) override;
    void Repaint(devices::ControlId control) override;
    void SelectTab(devices::ControlId tab, int index) override;
    void StartTimer(int timer_id, int interval_ms) override;
    void RunOnPageThread(std::function<void()> task) override;
    void SetPowerPanelBattery(bool has_battery) override;
    void ShowPowerStatus(std::span<const uint8_t> status) override;
    void ClearKeyInfo() override;
    void SetKeyInfoRow(int row, std::string_view name, std::string_view text,
                       bool visible) override;
    void ShowKeyInfo() override;
    std::string Text(std::string_view entry) override;
    void ShowAudioLight(const storage::AudioLightRecord& record) override;
    std::optional<storage::AudioLightRecord> ReadAudioLight() override;
    std::optional<std::string> BindProfileBar(
        int kind, const std::filesystem::path& user_folder,
        const std::filesystem::path& default_profile) override;
    bool BindLightPanel(int kind, std::span<const storage::DefaultLight> effects,
                        int brightness_max, int speed_max) override;
    void SetOptionSelected(devices::ControlId option, bool selected) override;
    void SetSliderRange(devices::ControlId slider, int minimum, int maximum) override;
    void SetEditMaxValue(devices::ControlId edit, int maximum) override;
    void ShowLightRecord(const storage::LightRecord& record) override;
    void ShowDpiStage(int stage, bool enabled, int position, int dpi, uint32_t colour) override;
    void ShowActiveDpiStage(int stage) override;
    bool BindPerformancePanel(int kind) override;
    void SetEnabled(devices::ControlId control, bool enabled) override;
    void SetCaption(devices::ControlId control, std::string_view caption) override;
    void SetMarked(devices::ControlId control, bool marked) override;
    void SetSliderValue(devices::ControlId slider, int value) override;
    void SetLabelText(devices::ControlId label, std::string_view text) override;
    void SetEditText(devices::ControlId edit, std::string_view text,
                     std::string_view hint) override;
    void ShowMouseSettings(const devices::MouseInfo& sensor,
                           const storage::MouseSettings& settings) override;
    bool BindHeadsetPanels(int kind) override;
    void ShowHeadsetAudio(const devices::HeadsetAudioState& state) override;
    // Shown after the call that raised it has returned (the box waits for the user).
    void ShowMessage(std::string_view entry) override;
    // The headset's panels ("Voice6533ControlItem", "MagicControlItem"), or null.
    [[nodiscard]] panels::CVoice6533ControlUI* VoicePanel() const;
    [[nodiscard]] panels::CMagicControlUI* MagicPanel() const;

    // The page's performance panel (its controls may be missing: they read as 0), with the
    // device's DPI steps last shown. Empty when the page has no performance panel.
    [[nodiscard]] std::optional<panels::PerformancePanel> Performance();
    bool BindRecoilPanel(const std::filesystem::path& user_folder,
                         const std::filesystem::path& default_folder) override;

    std::optional<std::vector<std::string>> BindMacroPanel(
        const std::filesystem::path& user_folder) override;
    bool BindKeySetPanel(int kind, std::span<const std::string> macro_names) override;
    void ShowKeyEntry(int key, keycodes::FunctionCode current,
                      keycodes::FunctionCode default_code) override;
    // The hook the macro panel records from (the window's).
    void SetHook(input::HookControl* hook) { hook_ = hook; }

    // The page's macro panel ("MacroControlItem") and key assignment panel
    // ("KeySetControlItem"), or null.
    [[nodiscard]] panels::CMacroControlUI* MacroPanel() const;
    [[nodiscard]] panels::CKeySetControlUI* KeySetPanel() const;
    // The page's profile bar ("DeviceProfileItem"), or null.
    [[nodiscard]] panels::CDeviceProfileUI* ProfileBar();
    // The page's recoil panel ("ShootControlItem"), or null.
    [[nodiscard]] panels::CShootControlUI* RecoilPanel() const;
    // The page's lighting panel ("LightControlItem"), or null.
    [[nodiscard]] panels::CLightControlUI* LightPanel();

    // What the key information list holds (for tests and the trace).
    [[nodiscard]] int KeyInfoRows() const { return static_cast<int>(key_rows_.size()); }

    // A page of the page's lazy tab layouts was built: the panels it brought get the bindings
    // the device asked for before they existed, and the state last shown for them.
    void OnPageBuilt();

  private:
    struct KeyRow {
        QPointer<QWidget> row;
        QPointer<QWidget> name;
        QPointer<QWidget> text;
    };
    // Off the UI thread: queues `call` for it and returns true; on it: false.
    template <typename Call>
    bool Elsewhere(Call call);
    // False, with a trace line, off the UI thread.
    bool OnUiThread(const char* call) const;
    QWidget* KeyInfoList();
    void PaintPreviews();
    KeyRow& EnsureKeyRow(int row);
    [[nodiscard]] QString PageName() const;

    ui::Window& window_;
    const ui::Language* language_;
    QPointer<QWidget> entry_;
    QPointer<QWidget> power_panel_;
    QPointer<panels::CDeviceProfileUI> profile_bar_;
    QPointer<panels::CLightControlUI> light_panel_;
    TimerStarter timer_starter_;
    input::HookControl* hook_ = nullptr;
    // The calls passed to the UI thread go through this object: they are dropped with it.
    QObject context_;
    std::vector<QPointer<QWidget>> controls_;
    std::unordered_map<const QWidget*, devices::ControlId> ids_;
    // LED previews whose tint changed, painted together at most every kPreviewFrameMs: the light
    // frames come every 5 ms, far more often than a preview needs to be drawn.
    std::vector<QPointer<QWidget>> changed_previews_;
    QTimer preview_timer_;
    QPointer<QWidget> key_list_;
    std::vector<KeyRow> key_rows_;
    int active_dpi_stage_ = -1;
    int performance_kind_ = -1;  // -1: no performance panel bound
    devices::MouseInfo sensor_;

    // Bindings asked for while their panel was not built yet (a page of a lazy tab layout).
    struct PendingBinds {
        std::optional<std::filesystem::path> macro_folder;
        std::optional<std::pair<int, std::vector<std::string>>> key_set;  // kind, macro names
        std::optional<std::pair<std::filesystem::path, std::filesystem::path>> recoil;
        std::optional<int> performance_kind;
    } pending_;
    // What the performance panel was last told, shown again when it is built.
    struct StageShown {
        bool shown = false;
        bool enabled = false;
        int position = 0;
        uint32_t colour = 0;
    };
    std::optional<storage::MouseSettings> mouse_settings_;
    std::array<StageShown, 6> stages_{};
};

}  // namespace zepho7::app
