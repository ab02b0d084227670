// The main window, the program's central dispatcher: title bar, device selector strip, one page
// per known device, the power panels and the notification-area icon. Every control of every
// page reports its notifications here and is routed by name to the logic that owns it. The
// window owns the live slot table, the device scan and the device arrival logic (with the
// lighting synchroniser), and stops their threads when the program ends.
#pragma once

#include <QPointer>
#include <QSystemTrayIcon>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/dbus_service.h"
#include "app/notify_dispatch.h"
#include "appearance/skin_change.h"
#include "audio/capture_link.h"
#include "audio/spectrum_levels.h"
#include "devices/catalogue.h"
#include "devices/device_arrival.h"
#include "devices/device_scan.h"
#include "devices/device_view.h"
#include "devices/device_worker.h"
#include "input/device_hook.h"
#include "panels/performance_panel.h"
#include "storage/audio_file.h"
#include "storage/folders.h"
#include "ui/window.h"

class QMenu;

namespace zepho7::panels {
class CDeviceProfileUI;
class CKeySetControlUI;
class CMacroControlUI;
}  // namespace zepho7::panels
namespace zepho7::appearance {
class CAboutWnd;
class CMusicWnd;
class CSetWnd;
class CSkinFrame;
}  // namespace zepho7::appearance
namespace zepho7::ui {
class ControlFactory;
class Language;
class Skin;
class TabLayout;
}  // namespace zepho7::ui

namespace zepho7::app {

class CDeviceOptionUI;
class ScanBridge;
class SleepWatch;

class CMainWnd : public ui::Window,
                 public devices::DeviceShell,
                 public devices::DeviceHost,
                 public appearance::SkinReceiver,
                 private devices::ScanListener {
  public:
    static constexpr int kTitleBarButtons = 9;
    static constexpr const char* kTitleBarNames[kTitleBarButtons] = {
        "closebtn",    "maxbtn",   "restorebtn",   "minbtn", "skinbtn",
        "gamemodebtn", "cloudbtn", "smarteyesbtn", "setbtn"};

    // Timers of the window (on its root control).
    static constexpr int kTimerFitDisplay = 1011;
    static constexpr int kTimerProfileSwitch = 1055;
    static constexpr int kTimerGameRestore = 1066;
    static constexpr int kGameRestoreDelayMs = 5000;
    static constexpr int kFitDisplayDelayMs = 100;
    static constexpr int kProfileSwitchDelayMs = 400;

    struct Options {
        storage::DataFolders folders = storage::DataFolders::ForThisRun();
        // The address "logo_btn" opens (the "HomePage" setting); empty: the button does
        // nothing, as there is no about window yet to open instead.
        QString home_page;
        // Scan timing (tests shorten it).
        devices::ScanOptions scan;
        // Started with the desktop: after the first scan the window goes to the notification
        // area (or is minimised without one) instead of showing.
        bool start_minimised = false;
    };

    CMainWnd(const ui::Skin& skin, const ui::ControlFactory& factory, ui::Language& language,
             Options options);
    ~CMainWnd() override;

    // Builds the window from "XML_MAIN" (hidden); "windowinit" starts the device scan.
    bool CreateMain();

    // The instance message: brings the window to the front, restored, with "No_device_Link"
    // shown when no device is attached (a second start, D-Bus, the scan's first pass).
    void OnInstanceMessage(qintptr wparam, qintptr lparam);
    // The one way out: "exit" of the tray menu and SIGTERM.
    void Exit();
    // The settings window ("setbtn": placed by the title bar; "setwnd_menu": centred), one at
    // a time; the open one, or nullptr.
    void OpenSettings(bool centred);
    [[nodiscard]] appearance::CSetWnd* SettingsWindow() const;
    // The about window of "about_menu", one at a time.
    void OpenAbout();
    [[nodiscard]] appearance::CAboutWnd* AboutWindow() const;
    // The music window of "music_setting_btn", one at a time, with a copy of the styles.
    void OpenMusic();
    [[nodiscard]] appearance::CMusicWnd* MusicWindow() const;
    [[nodiscard]] const storage::AudioStyleRecord& AudioStyles() const noexcept {
        return audio_styles_;
    }
    // The band levels last handed to the devices.
    [[nodiscard]] const audio::SpectrumLevels& Spectrum() const noexcept { return spectrum_; }
    // The capture program's link, or nullptr when this run has none.
    [[nodiscard]] const audio::CaptureLink* Capture() const noexcept { return capture_.get(); }
    // The skin window under "skinbtn" (a second click closes it).
    void OpenSkinFrame();
    [[nodiscard]] appearance::CSkinFrame* SkinFrame() const;
    // Applies entry `index` of "Language.config" (message 3089): nothing when it is the current
    // one; the fonts follow the language's name, every open window, page and the tray menu
    // show its texts, and with `store` its identifier is kept in "settings.json". An index
    // beyond the list keeps the texts and stores identifier 0.
    void ApplyLanguage(int index, bool store = true);
    [[nodiscard]] int CurrentLanguageIndex() const noexcept { return language_index_; }
    // The skin notifier's receiver: "root" takes the colour or the picture.
    void ReceiveSkin(const appearance::SkinChange& change) override;
    // The check found everything up to date: the badge on "setbtn" goes.
    void ClearUpdateBadge();
    // A shared message by name (D-Bus); false when the name is unknown.
    bool HandleSharedMessage(const QString& name, int wparam, int lparam);
    // The same, game messages included, with what became of it.
    DBusService::Answer PostSharedMessage(const QString& name, int wparam, int lparam);
    // The game messages ("Game_Start" ... "Game_Death"): the current device shows effect
    // `lparam` for a while; kInvalidArgs when it has no such effect.
    DBusService::Answer OnGameMessage(int wparam, int lparam);
    // Suspend (true) and resume (false).
    void OnPrepareForSleep(bool sleeping);

    void SetBus(DBusService* bus) { bus_ = bus; }
    // Music-lighting input for every keyboard page: the spectrum (25 levels and the amplitude)
    // or, with `peak`, the external colour (six values).
    void FeedAudio(std::span<const int> values, int amplitude, bool peak);
    // The capture program behind the music lighting (zepho7-audio beside the program), set
    // before CreateMain; without one there is no capture (the tests of other parts).
    void SetAudioProgram(std::filesystem::path program) { audio_program_ = std::move(program); }
    // Runs once, after the window was first shown.
    void SetFirstShownHook(std::function<void()> hook) { first_shown_ = std::move(hook); }

    [[nodiscard]] int LightControlState() const noexcept { return light_control_; }
    [[nodiscard]] bool Awake() const noexcept { return awake_; }
    [[nodiscard]] bool FirstPassDone() const noexcept { return first_pass_done_; }
    [[nodiscard]] QSystemTrayIcon* Tray() const noexcept { return tray_.get(); }
    [[nodiscard]] devices::DeviceArrival* Arrival() const noexcept { return arrival_.get(); }
    // Everything that talks to a device or the capture program ends: the hook, the capture,
    // the scan and every device thread (waited for, never abandoned). As "exit" does; the
    // window itself stays.
    void EndDeviceWork();
    // What closing does: hide to the tray when a tray host exists, else minimise.
    void CloseToTrayOrMinimise();
    // The tray icon's left click: show or hide the window.
    void ToggleFromTray();

    // The device of the first selected, attached entry of the selector strip, or nullptr.
    [[nodiscard]] devices::CNerioUSBDevice* CurrentDevice() const;
    // The selector entries in strip order.
    [[nodiscard]] std::vector<CDeviceOptionUI*> Entries() const;
    [[nodiscard]] CDeviceOptionUI* EntryOf(const devices::CNerioUSBDevice& page) const;
    // Selects the nearest visible entry before / after the selected one (no wrap).
    void SelectNeighbour(int direction);

    // DeviceShell.
    std::unique_ptr<devices::CNerioUSBDevice> CreatePage(int type_row, int config_slot,
                                                         int sub_type) override;
    [[nodiscard]] bool EntryVisible(const devices::CNerioUSBDevice& page) const override;
    [[nodiscard]] bool EntrySelected(const devices::CNerioUSBDevice& page) const override;
    void ShowEntry(devices::CNerioUSBDevice& page, bool visible, bool select) override;
    [[nodiscard]] int VisibleEntryCount() const override;
    void SelectFirstVisibleEntry() override;
    void OnSelectedDeviceLeft() override;
    void RaiseWindow() override;
    [[nodiscard]] std::pair<int, int> PrimaryScreenSize() const override;

    // DeviceHost: any thread; handled on the UI thread.
    void PostDeviceMessage(int message, intptr_t first, intptr_t second) override;

    // The profile switch (timer 1055): the current device takes the profile its profile bar
    // selected, is written with it, and gets its macros and key table.
    void ProfileSwitch();
    // The profile bar of a device's page, or nullptr.
    [[nodiscard]] static panels::CDeviceProfileUI* ProfileBarOf(devices::CNerioUSBDevice& device);
    // The input hook the panels record and capture keys from; nullptr: the window's own X11
    // hook. Without either, an own hook that installs nothing stands in (recording and key
    // capture are then told unavailable).
    void SetHookControl(input::HookControl* hook);
    [[nodiscard]] input::HookControl& Hook() const;
    // The hook's events, routed to the current device's panels: key capture (message 1) to
    // the key assignment panel, recording messages to the macro panel (mouse and keyboard).
    void OnHookKeyEvent(input::HookMessage message, input::KeyEvent event);
    void OnHookMouseEvent(input::HookMessage message, input::MouseEvent event);
    // Ends every recording (saved) and key capture: the keyboard is given back.
    void StopRecordings();
    // A profile write to the device was asked for and has not been answered yet.
    [[nodiscard]] bool ProfileWriteInProgress(const devices::CNerioUSBDevice& device) const;

  protected:
    void InitWindow() override;
    void Notify(const ui::Notification& notification) override;
    void OnMenuResult(const ui::MenuResult& result) override;
    // A sub-page of a device page was built on first show: its panels are bound now.
    void OnLazyPageBuilt(QWidget* page) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    using Row = DispatchRow<CMainWnd>;
    // The routing tables, in their order of testing; the first matching row wins. The "also"
    // tables run after their main table, whatever it matched.
    static std::span<const Row> ClickRows();
    static std::span<const Row> SelectRows();
    static std::span<const Row> SliderRows();
    static std::span<const Row> ComboRows();
    static std::span<const Row> ComboAlsoRows();
    static std::span<const Row> EditRows();
    static std::span<const Row> EditAlsoRows();
    static std::span<const Row> MoveRows();

    // "windowinit".
    void OnWindowInit();
    void OnWindowTimer(int id);
    void OnEntryTimer(CDeviceOptionUI& entry, int id);
    // A page asks for an entry timer (UI thread).
    void StartEntryTimer(QWidget* entry, int id, int interval_ms);
    // Notifications and messages.
    void OnCloseButton();
    void OnDeviceSelected();
    void OnSettingsSubPage(const ui::Notification& n, int page);
    void OnFunctionPage(const ui::Notification& n, int page);
    void OnSameMode();
    void OnLogo();
    void ToggleLightControl();
    // Sets the light-control state, names it on "control_light_status" and tells the pages.
    void SetLightControl(int state, bool announce);
    void TellPagesLighting(bool enabled);
    void TellPagesPointerInside();
    void SetWindowHiddenFlags(bool hidden);
    void FitToDisplay();
    // The tray icon's menu, at the window's DPI.
    void BuildTrayMenu();
    void UpdateNoDeviceLink();
    // Under "No device connected": a supported device that is attached but that this user may
    // not open, with the fix, instead of the plain hint.
    void UpdateAccessHint();
    void ShowPowerPanelOf(const CDeviceOptionUI& entry);
    void AnswerDeviceList();
    void HandleDeviceMessage(int message, intptr_t first, intptr_t second);
    // The X11 input hook, made the panels' hook (main_window_input.cpp).
    void CreateHook();
    // Timer 1066: the effect before the last "start" game message comes back.
    void RestoreGameEffect();
    // The current device shows `effect`; with remember_old its present effect is kept in
    // "OldLedmode" first.
    void ShowGameEffect(devices::CNerioUSBDevice& device, int effect, bool remember_old);

    // Page creation helpers.
    QWidget* CreateControl(const QString& tag, QWidget* parent);
    // Gives a new power panel the device kind and sub-type.
    void SetUpPowerPanel(QWidget* panel, int kind, int sub_type);
    // The profile bar of the current device hears of a function page change.
    void TellProfileBarFunctionPage(int page);
    // The lighting panel (main_window_light.cpp).
    static void LightPanelRow(CMainWnd& w, const Dispatched& d) { w.OnLightPanel(d); }
    void OnLightPanel(const Dispatched& d);
    // Profiles (main_window_profiles.cpp).
    static void ProfileBarRow(CMainWnd& w, const Dispatched& d) {
        w.OnProfileBarClick(d.notification.sender_name);
    }
    void OnProfileBarClick(const QString& name);
    void OnDefaultButton();
    // The device part of a profile reset: load, write settings, macros and key table.
    void ResetDeviceToProfile(devices::CNerioUSBDevice& device);
    // What writing a profile to the device came to (on the worker), shown on the UI thread.
    struct ProfileWrite {
        int result = 1;                 // the first failing result, or 1 (kResultOk)
        bool settings_written = false;  // the settings block reached the device
        bool macros_refused = false;    // the macros were not written: nor was the key table
        int macros = 0;                 // then WriteMacros' result
        std::string held;               // a switch: the profile the device held before
    };
    // Worker: the settings block, the macros and the key table, in that order, up to the first
    // failure.
    static ProfileWrite WriteProfileToDevice(devices::CNerioUSBDevice& device,
                                             const devices::LightWriteRequest& request);
    // Runs `work` on the device's worker and then `done` (may be empty) with its answer on the
    // UI thread; the profile bar shows the write in progress until then.
    void StartProfileWrite(devices::CNerioUSBDevice& device,
                           std::function<ProfileWrite(devices::CNerioUSBDevice&)> work,
                           std::function<void(const ProfileWrite&)> done);
    void EndProfileWrite(devices::CNerioUSBDevice& device);
    void ShowProfileWriting(devices::CNerioUSBDevice& device, bool writing);
    // A switch the device did not take: the bar, the device and its profile go back to the
    // profile the device holds.
    void UndoProfileSwitch(devices::CNerioUSBDevice& device, const std::string& chosen,
                           const ProfileWrite& write);
    // The macros not written, told as the user is told of them.
    void TellMacrosRefused(int result);
    // A write the device did not take, told as the macro failures are.
    void TellDeviceWriteFailed(int result, const char* text_id);
    [[nodiscard]] devices::LightWriteRequest ProfileWriteRequest() const;
    // The recoil panel (main_window_recoil.cpp): its controls' notifications, and the write of
    // the four guns to the mouse on its worker, shown in progress until the mouse answered.
    static void RecoilRow(CMainWnd& w, const Dispatched& d) { w.OnRecoilNotify(d.notification); }
    // The headset's audio panels (main_window_headset.cpp): a change goes to the current
    // headset's worker.
    static void HeadsetRow(CMainWnd& w, const Dispatched& d) { w.OnHeadsetNotify(d); }
    void OnHeadsetNotify(const Dispatched& d);
    void OnRecoilNotify(const ui::Notification& n);
    void StartRecoilWrite(devices::CNerioUSBDevice& device);

    // The performance panel (main_window_performance.cpp): its rows in every table come here.
    static void PerformanceRow(CMainWnd& w, const Dispatched& d) { w.OnPerformanceNotify(d); }
    void OnPerformanceNotify(const Dispatched& d);
    // The changes into the device's profile on its worker, saved, and the device written when
    // asked (shown in progress until it answered).
    void StorePerformance(devices::CNerioUSBDevice& device,
                          const panels::PerformanceOutcome& outcome);
    void StoreKeyboardSettings(devices::CNerioUSBDevice& device,
                               const panels::PerformanceOutcome& outcome);
    // A performance change's work on the device's worker; one that writes the device is shown
    // in progress until it answered.
    void RunPerformanceWork(devices::CNerioUSBDevice& device,
                            std::function<ProfileWrite(devices::CNerioUSBDevice&)> work,
                            bool writes_device);
    // The process-wide value the user changed, applied to the desktop off the UI thread.
    void ApplySystemValue(panels::SystemChange change);
    void OpenStageColour(devices::CNerioUSBDevice& device, int stage);
    void OpenSettingsProgram(int which);
    // The macro and key assignment panels (main_window_macros.cpp).
    static void MacroRow(CMainWnd& w, const Dispatched& d) { w.OnMacroNotify(d.notification); }
    static void KeySetRow(CMainWnd& w, const Dispatched& d) { w.OnKeySetNotify(d.notification); }
    void OnMacroNotify(const ui::Notification& n);
    void OnMacroMenu(const QString& command);
    void OnKeySetNotify(const ui::Notification& n);
    // A key button "key_<n>" of the current device's picture.
    void OnKeyButton(int key);
    // "setfocus" (true) and "killfocus" (false) of the keyboard key field.
    void CaptureKeys(bool capture);
    // Starting a recording locks the device selector and the profile bar and enables the key
    // panel's three buttons; stopping does the opposite.
    void LockForRecording(devices::CNerioUSBDevice& device, bool locked);
    void FollowMacroOutcome(devices::CNerioUSBDevice& device, panels::CMacroControlUI& panel,
                            int action, const std::string& name, int index);
    void DeleteMacro(devices::CNerioUSBDevice& device, panels::CMacroControlUI& panel);
    // The key panel's code for its key, stored and saved on the device's worker.
    void ApplyKeyAssignment(devices::CNerioUSBDevice& device, panels::CKeySetControlUI& panel);
    // "key_butt_prosave": the macros, then the key table, on the worker.
    void WriteKeysToDevice(devices::CNerioUSBDevice& device);

    // ScanListener (scan thread).
    void OnDeviceArrived(int slot_index) override;
    void OnDeviceRemoved(int slot_index) override;
    void OnFirstPass() override;
    // On the UI thread; deferred while the machine sleeps.
    void HandleSlotChange(int message, int slot_index);

    // Stops the scan, the synchroniser and every page's threads, in that order.
    void StopDeviceWork();
    // Music lighting (main_window_audio.cpp): the styles of "AudioFile.json" and the capture
    // program, started at "windowinit" and stopped before the device threads.
    void StartAudioCapture();
    void StopAudioCapture();
    void OnAudioRecord(const audio::Record& record);
    void ShowRecordOpenFailed(const QString& why);
    // The profile bar's reset: the default styles become current and go to the capture.
    void RestoreAudioStyles();
    // The music window confirmed: its styles become current, go to the capture and the file.
    void TakeMusicStyles(const storage::AudioStyleRecord& styles);
    // "R_light_slider", "G_light_slider", "B_light_slider": the beat colour.
    static void BeatColourRow(CMainWnd& w, const Dispatched& d) { w.OnBeatColourSlider(d); }
    void OnBeatColourSlider(const Dispatched& d);

    ui::Language& language_;
    Options options_;
    QWidget* title_buttons_[kTitleBarButtons] = {};
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> tray_menu_;
    DBusService* bus_ = nullptr;
    std::function<void()> first_shown_;
    int light_control_ = 1;
    bool window_active_ = false;
    bool pointer_inside_ = false;
    bool display_changed_ = false;
    bool awake_ = true;
    bool exiting_ = false;
    bool first_pass_done_ = false;
    bool access_hint_shown_ = false;
    // The entry timer whose expiry is being handled, and whether its handler asked for the next.
    QWidget* firing_entry_ = nullptr;
    int firing_id_ = 0;
    bool firing_restarted_ = false;
    std::chrono::steady_clock::time_point firing_started_;
    bool device_work_stopped_ = false;
    std::filesystem::path audio_program_;
    std::unique_ptr<storage::AudioFile> audio_file_;
    storage::AudioStyleRecord audio_styles_;
    audio::SpectrumLevels spectrum_;
    std::unique_ptr<audio::CaptureLink> capture_;
    // Slot changes that came while the machine slept, replayed in order on resume.
    std::deque<std::pair<int, int>> deferred_slot_changes_;
    // Profile writes asked of each device and not answered yet.
    std::map<const devices::CNerioUSBDevice*, int> profile_writes_;

    // The desktop's pointer and keyboard values, and the thread that applies them.
    desktop::SystemValues system_values_;
    devices::DeviceWorker desktop_worker_;

    // Device work. Declared so that the scan goes first, then the pages, then the hand-over.
    std::unique_ptr<ScanBridge> bridge_;
    devices::LiveSlotTable slots_;
    // The settings window (main_window_settings.cpp).
    QPointer<appearance::CSetWnd> set_wnd_;
    // Language, background and about window (main_window_language.cpp).
    void SetUpLanguage();
    void RefreshLanguage();
    void RestoreBackground();
    int language_index_ = -1;
    std::optional<QString> language_name_;  // the language in use; none before the first
    QPointer<appearance::CAboutWnd> about_wnd_;
    QPointer<appearance::CMusicWnd> music_wnd_;
    QPointer<appearance::CSkinFrame> skin_frame_;
    [[nodiscard]] int LanguageIndex() const;
    void CloseSecondaryWindows();
    std::unique_ptr<devices::DeviceArrival> arrival_;
    std::unique_ptr<devices::DeviceScanner> scanner_;
    std::unique_ptr<SleepWatch> sleep_watch_;
    std::unique_ptr<input::HookControl> own_hook_;
    input::HookControl* hook_ = nullptr;
    bool capturing_keys_ = false;
    // The X11 hook the window installs by default; its events reach the window through its
    // event queue. Removed before the device work stops.
    std::unique_ptr<input::CDeviceHook> device_hook_;
};

}  // namespace zepho7::app
