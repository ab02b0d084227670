// The device base object: one per connected peripheral, holding its protocol state (two
// transceivers, the light state and LED colours, key and LED control bindings, the notification
// threads, the light thread and the worker) and driving its page through a DeviceView. The four
// device classes derive from it and replace the operations their device needs.
//
// Setup, by the main window: the view first (SetView, kept for the object's life), then one
// DeviceSetup (Setup), then BuildPage.
//
// Threads (docs/devices.md, "Threads"):
// - The page's thread (the window's) sets the device up and builds the page; after that the
//   setup values and control bindings no longer change and any thread may read them. It then
//   reaches the device only by posting jobs to the worker (PostJob), through the atomic flags,
//   the locked copies (GetLightState, LastPowerStatus), the transceiver's flags, and the
//   operations that touch nothing else (SendLightFrame, SelectFunctionPage, thread control).
// - The worker runs every exchange, one job at a time in the order posted, and owns what the
//   device holds beyond its setup: the profile document and identifier, the light state, what
//   it read from the device. Operations that exchange (SyncFromDevice, RefreshLightFromDevice,
//   ReadPowerStatus, IsReachableByReceiver, LoadProfile, the Write* family, ...) run there; a
//   program without a page (zepho7ctl) calls them on its own thread instead, never on both.
//   The worker calls the view's showing functions (the view passes them to the page's thread);
//   what needs an answer from the page runs on the page's thread through ToPage.
// - The light thread steps the effects under the effect-state lock; the notification threads
//   only call OnNotification and the view's StartTimer.
// Subclasses whose threads use their own members call EndThreads() in their destructors, before
// those members go.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/catalogue.h"
#include "devices/device_view.h"
#include "devices/device_worker.h"
#include "devices/light_engine.h"
#include "devices/light_frame.h"
#include "devices/worker_thread.h"
#include "storage/profile_document.h"
#include "transport/device_transceiver.h"

namespace zepho7::devices {

// The links a device's notifications come by (the kinds of their collections).
enum LinkKind : int {
    kLinkCable = 2,
    kLinkReceiver = 6,
};

inline constexpr std::chrono::milliseconds kLightThreadStopWait{1000};
inline constexpr std::chrono::milliseconds kNotificationStopWait{500};
inline constexpr uint16_t kNotifySyncRequest = 0x401;
inline constexpr uint32_t kStreamPauseMs = 200;
// A streamed frame equal to the one the device holds is not sent again for this long, unless
// another command went to the device meanwhile; after that it gets the frame again in case it
// lost it.
inline constexpr uint32_t kStreamRepeatMs = 500;
// The host-streamed effect's pacing: a frame every 5 ms by cable, every 100 ms through the
// receiver.
inline constexpr int kFrameCableMs = 5;
inline constexpr int kFrameReceiverMs = 100;
// A light thread that paces its frames asks for the previews at most this often (their paint
// rate; the page paints changed previews together at most every 33 ms).
inline constexpr uint32_t kPreviewRequestMs = 33;
// The longest rest of such a light thread: effects that show the same colours at every step
// (and the streamed one, whose frames pace the turns) are woken by changes, not by the clock.
inline constexpr std::chrono::milliseconds kLightRest{250};

// The 16-byte light state: the profile's light record, then two spare bytes.
struct LightState {
    storage::LightRecord record;
    std::array<uint8_t, 2> spare{};
    bool operator==(const LightState&) const = default;
};
static_assert(sizeof(LightState) == 16);

// What WriteLightSettings is asked to write (the mouse: settings block and its parameters).
struct LightWriteRequest {
    int block = 0;
    int block0_value = 0;
    int caller_value = 0;
    int width = 0;
    int height = 0;
};

// What a device is set up with, once, before its page is built.
struct DeviceSetup {
    std::string page_layout;  // the page's layout file; empty: a device without a page
    DeviceHost* host = nullptr;
    int key_count = 0;  // 0..170
    int led_count = 0;  // 0..170
    int type_row = -1;  // in kDeviceTypes
    bool has_battery = false;
    int logo_preview_led = -1;
    std::string profile_id;
    std::string type_name;
    ControlId power_panel = kNoControl;
    InterfaceSlot identity;
    int type_index = 0;  // the page's row in the light list files
    std::string light_data_name;
    ControlId selector_entry = kNoControl;

    // The values of device type row `type_row`; host, identity and controls stay unset.
    static DeviceSetup ForType(int type_row);
};

// A control name split into its prefix and trailing decimal number: "light_0_2" is
// ("light_0_", 2); a name without a trailing number (or one of over six digits) gives -1.
std::pair<std::string_view, int> SplitTrailingNumber(std::string_view name);

class CNerioUSBDevice {
  public:
    CNerioUSBDevice();
    virtual ~CNerioUSBDevice();
    CNerioUSBDevice(const CNerioUSBDevice&) = delete;
    CNerioUSBDevice& operator=(const CNerioUSBDevice&) = delete;

    // The class name the page layout reports.
    virtual const char* ClassName() const { return "NerioUSBDevice"; }

    void SetView(std::unique_ptr<DeviceView> view);
    DeviceView* View() const { return view_.get(); }

    // Takes the setup, after the view and before BuildPage; the colours and per-LED effects
    // start cleared. (A second setup starts them afresh.)
    void Setup(const DeviceSetup& setup);
    // What may change after the setup: the profile the window chose, and the collection the
    // device is reached by (a later arrival).
    void SetProfileId(std::string id) { profile_id_ = std::move(id); }
    void SetIdentity(const InterfaceSlot& slot);

    // Virtual operations.
    virtual void BuildPage();
    virtual int ApplyLightSettings() { return 0; }
    virtual void StepBreathing();
    virtual void StepBreathingFourColours();
    virtual void StepStatic();
    virtual void StepSpectrum();
    virtual void StepFlash();
    virtual void StepFlashFourColours();
    virtual void StepOff();
    virtual void SendLightFrame();
    virtual void SetLedColour(int index, LedColour colour);
    virtual LedColour GetLedColour(int index) const;
    virtual void SyncFromDevice() {}
    virtual void RefreshLightFromDevice() {}
    virtual void ReservedHook1() {}
    virtual void ReservedHook2() {}
    virtual void ReadPowerStatus() {}
    virtual bool IsReachableByReceiver() { return true; }
    virtual void LoadProfile() {}
    virtual void RefreshPanels() {}
    virtual void RevalidateMacroAssignments() {}
    virtual void ReloadProfile() {}
    virtual std::vector<int> ListMacros() { return {}; }
    [[nodiscard]] virtual int WriteKeyAssignments(int /*bank*/,
                                                  std::span<const storage::KeyEntry> /*keys*/) {
        return 0;
    }
    [[nodiscard]] virtual int WriteCurrentKeyAssignments(int /*bank*/) { return 0; }
    [[nodiscard]] virtual int WriteMacros(std::span<const int> /*macros*/) { return 0; }
    [[nodiscard]] virtual int WriteLightSettings(const LightWriteRequest& /*request*/) { return 0; }
    virtual void LoadLibraries() {}
    virtual void SetKeyMap(std::map<int, int> map) { key_maps_[2] = std::move(map); }
    virtual uint8_t StepLevel(int led, int mode) { return engine_.StepLevel(led, mode); }
    virtual void TriggerRipple() { engine_.TriggerRipple(); }
    virtual void RotateRipple(int direction) { engine_.RotateRipple(direction); }
    virtual void ClearLightBuffers() { engine_.ClearLightBuffers(); }
    virtual void SelectFunctionPage(int page);
    // How long after the device's synchronisation request (0x401) its lighting is read again.
    virtual int ResyncDelayMs() const { return 50; }
    // Whether the power status is read on the power timer (devices with a battery, and those
    // whose power panel shows the phone charging).
    virtual bool PollsPowerStatus() const { return HasBattery(); }
    virtual int GetFunctionPage() const { return function_page_; }
    virtual void ReloadProfileList() {}
    virtual std::string GetProfileName() { return {}; }
    virtual void SaveProfile() {}
    virtual void SetTypeIndex(int index) { type_index_ = index; }
    virtual int GetTypeIndex() const { return type_index_; }
    // Takes `effect` into the light state and the engine; the rest of the light record stays.
    virtual void SetLightParameters(const EffectSettings& effect);
    // Byte 13 of the light record ("OldLedmode"): the effect a game message gives back. Taken
    // into the profile with the next SetLightParameters.
    void SetOldLedMode(uint8_t effect);
    // The audio light record: shown on the page, and read back from its panel when it has one.
    virtual void SetLightColour(const storage::AudioLightRecord& record);
    virtual storage::AudioLightRecord GetLightColour();
    virtual void SelectListEntry(int index) { selected_entry_ = index; }
    virtual void OnAudioLevels(std::span<const int32_t> /*levels*/, int32_t /*amplitude*/) {}
    // The external colour (six values, red, green and blue first).
    virtual void OnAudioPeak(std::span<const int32_t> /*values*/) {}

    // The worker (see "Threads" above). PostJob queues `job` there; false once it is stopping.
    DeviceWorker& Worker() { return worker_; }
    bool PostJob(std::function<void()> job, JobKey key = JobKey::kNone) {
        return worker_.Post(std::move(job), key);
    }
    // Runs `task` on the page's thread, after the view calls made before it (at once without a
    // view). For the worker's work that needs answers from the page: the task may use only
    // what it carries, the view, and the setup values.
    void ToPage(std::function<void()> task);

    // Lighting control by the application (all devices, from the main window). Keyboards are
    // told on the worker.
    void SetLightingEnabled(bool enabled);
    [[nodiscard]] bool LightingEnabled() const { return lighting_enabled_.load(); }
    void SetPointerInside(bool inside) { pointer_inside_.store(inside); }
    [[nodiscard]] bool PointerInside() const { return pointer_inside_.load(); }
    void SetSynchronised(bool on) { synchronised_.store(on); }
    [[nodiscard]] bool Synchronised() const { return synchronised_.load(); }
    // The window hidden to the tray or shown again. WindowHidden (which skips the power status
    // read) changes only on a device with a battery; the previews of every device stop while the
    // window is hidden.
    void SetWindowHidden(bool hidden);
    [[nodiscard]] bool WindowHidden() const { return window_hidden_.load(); }
    [[nodiscard]] bool PreviewsHidden() const { return previews_hidden_.load(); }

    // Notification collections: open on arrival of a role-255 slot, close on its removal.
    [[nodiscard]] bool OpenNotificationCollection(const InterfaceSlot& slot, LinkKind link);
    void CloseNotificationCollection(LinkKind link);
    [[nodiscard]] bool NotificationOpen(LinkKind link) const;

    // The light thread (started by SyncFromDevice in the device classes; from the worker the
    // start is passed to the page's thread, where every thread of the device is controlled).
    void StartLightThread();
    StopOutcome StopLightThread();
    // Whether the frame sender streams the host's frames to the device.
    [[nodiscard]] virtual bool StreamsLightFrames() const {
        return LightMode() == kStreamedLightMode;
    }
    // Builds the current frame and hands it to the worker when the device streams. The light
    // thread does this when it paces the frames; a program that drives the effect itself,
    // without a light thread, calls it for each frame.
    void StreamLightFrame();
    // Whether the light thread paces this device's frames: it streams them when due and asks
    // the page's thread for the previews (SendLightFrame there) only when the LEDs changed, at
    // most every kPreviewRequestMs and not while the window is hidden. The page's frame timer
    // then shows the previews once and is not restarted. Otherwise that timer does both.
    [[nodiscard]] virtual bool LightThreadPacesFrames() const { return false; }
    // Ends the light thread's rest at once, for a change it must show.
    void WakeLightThread() { light_thread_.Wake(); }
    // Stops the worker (cancelling the exchange in flight), the light thread and both
    // notification threads, each within its bound.
    void StopThreads();
    // Asks those threads to stop without waiting; StopThreads then waits for each.
    void RequestStopThreads();
    // StopThreads, then waits for the worker however long its last job takes (destructors).
    void EndThreads();

    // Getters.
    DeviceTransceiver& Transceiver() { return config_; }
    const DeviceTransceiver& Transceiver() const { return config_; }
    DeviceTransceiver& NotificationTransceiver() { return notify_; }
    ControlId SelectorEntry() const { return selector_entry_; }
    ControlId PowerPanel() const { return power_panel_; }
    bool HasBattery() const { return has_battery_; }
    int TypeRow() const { return type_row_; }
    int Kind() const { return kind_; }
    int Role() const { return role_; }
    const InterfaceSlot& Identity() const { return identity_; }
    int KeyCount() const { return static_cast<int>(key_controls_.size()); }
    int LedCount() const { return engine_.LedCount(); }
    int SelectedEntry() const { return selected_entry_; }
    int LogoPreviewLed() const { return logo_preview_led_; }
    const std::string& PageLayoutFile() const { return page_layout_; }
    const std::string& ProfileId() const { return profile_id_; }
    const std::string& TypeName() const { return type_name_; }
    const std::string& LightDataName() const { return light_data_name_; }
    ControlId SelectPanel() const { return select_panel_; }
    ControlId KeyControl(int n) const;
    ControlId LedControl(int n) const;
    const std::map<int, int>& KeyMap(int which) const { return key_maps_[which % 3]; }
    // A copy, from any thread.
    LightState GetLightState() const;
    storage::AudioLightRecord AudioLight() const { return audio_light_; }
    std::span<const storage::LedEffect> LedEffects() const { return led_effects_; }
    // The frame last built by SendLightFrame (page's thread).
    std::span<const uint8_t> LastFrame() const {
        return {frame_.data(), static_cast<size_t>(LedCount()) * 3};
    }

    // The effect engine and the lock its counters are stepped under.
    LightEngine& Engine() { return engine_; }
    const LightEngine& Engine() const { return engine_; }
    [[nodiscard]] std::unique_lock<std::mutex> LockEffectState() {
        return std::unique_lock(effect_state_mutex_);
    }

  protected:
    // One turn of the light thread's effect work, under the effect-state lock. Nothing here.
    virtual void RunLightTurn(uint32_t /*now_ms*/) {}
    // The light thread's pause before its next turn, asked under the effect-state lock after
    // each turn. Effects that do not change between steps may rest longer.
    virtual std::chrono::milliseconds LightTurnPause() const {
        return std::chrono::milliseconds(1);
    }
    virtual const char* LightThreadExitTrace() const { return "灯光线程设定退出"; }
    // A notification other than the synchronisation request, on its thread.
    virtual void OnNotification(LinkKind /*link*/, uint16_t /*code*/) {}
    virtual const char* NotificationExitTrace() const { return "设备同步线程设定退出"; }
    // The mode the frame sender streams in (the base light state's).
    virtual uint8_t LightMode() const { return engine_.Settings().mode; }
    // The streamed frame's bytes into `out` (3 per LED, scaled by level); their count.
    virtual size_t BuildStreamFrame(LightFrame& out) const { return BuildLightFrame(engine_, out); }

    static uint32_t NowMs();
    // The light state, locked: the page's thread reads it while the worker changes it.
    void SetLightState(const LightState& state);
    void SetLightRecord(const storage::LightRecord& record);
    // Shows one LED's colour in a preview control when it exists and is visible.
    void ShowLedPreview(ControlId control, LedColour colour);

    // What the device classes reach of the base's state.
    DeviceHost* Host() const { return host_; }
    void SetKind(int kind) { kind_ = kind; }
    // Page binding (BuildPage of a device class, page's thread). False when `n` is not below
    // the key or LED count.
    void BindSelectPanel(ControlId panel) { select_panel_ = panel; }
    bool BindKeyControl(int n, ControlId control);
    bool BindLedControl(int n, ControlId control);
    void StoreKeyMap(int which, std::map<int, int> map) { key_maps_[which % 3] = std::move(map); }
    void SetAudioLightRecord(const storage::AudioLightRecord& record) { audio_light_ = record; }
    // The per-LED effect table (one entry per LED), only under LockLedEffects.
    [[nodiscard]] std::unique_lock<std::mutex> LockLedEffects() {
        return std::unique_lock(effect_lock_);
    }
    std::vector<storage::LedEffect>& LedEffectTable() { return led_effects_; }

  private:
    // The state of the base, reached by the device classes through the calls above.
    DeviceTransceiver config_;
    DeviceTransceiver notify_;
    std::unique_ptr<DeviceView> view_;
    DeviceHost* host_ = nullptr;
    ControlId select_panel_ = kNoControl;
    ControlId selector_entry_ = kNoControl;
    ControlId power_panel_ = kNoControl;
    ControlId function_tab_ = kNoControl;
    ControlId key_function_tab_ = kNoControl;
    bool tabs_looked_up_ = false;
    std::string page_layout_;
    std::string profile_id_;
    std::string light_data_name_;
    std::string type_name_;
    int kind_ = 0;
    int role_ = 0;
    int type_row_ = -1;
    int selected_entry_ = -1;
    int function_page_ = 1;
    std::vector<ControlId> key_controls_;
    std::vector<ControlId> led_controls_;
    std::array<std::map<int, int>, 3> key_maps_;
    LightEngine engine_;
    std::mutex effect_lock_;  // the per-LED effect table
    std::vector<storage::LedEffect> led_effects_;
    std::atomic<bool> synchronised_{false};
    std::atomic<bool> lighting_enabled_{true};
    std::atomic<bool> pointer_inside_{true};
    bool has_battery_ = false;
    std::atomic<bool> window_hidden_{false};
    std::atomic<bool> previews_hidden_{false};  // the window is hidden: no preview requests
    InterfaceSlot identity_;
    int type_index_ = 0;
    int logo_preview_led_ = -1;
    storage::AudioLightRecord audio_light_;

    struct NotifyLink;
    // What a notification thread reads with: a copy of the collection taken when it was
    // opened, the input items made from it and a report buffer, all owned by the thread.
    struct NotifyReader {
        hid::Collection collection;
        std::vector<hid::HidDataItem> items;
        std::vector<uint8_t> report;
    };
    NotifyLink& Link(LinkKind link);
    void RunNotifications(std::stop_token token, NotifyLink& link, NotifyReader& reader);
    // On the worker: streams the newest frame SendLightFrame left (frames not yet sent are
    // replaced by newer ones).
    void StreamPendingFrame();
    // Hands a frame to the worker; one still waiting there is replaced by it. A frame the
    // device already holds is left out.
    void QueueStreamFrame(std::span<const uint8_t> bytes);
    // The light thread's part when it paces the frames (LightThreadPacesFrames): the frame that
    // is due, the preview request; returns the time until it needs to turn again.
    std::chrono::milliseconds PaceFrames(uint32_t now);

    mutable std::mutex light_state_mutex_;
    LightState light_state_;
    std::mutex effect_state_mutex_;
    LightFrame frame_{};  // page's thread
    std::mutex stream_mutex_;
    LightFrame stream_frame_{};
    size_t stream_bytes_ = 0;
    bool stream_pending_ = false;
    // The frame the device was last sent whole and clean (no report dropped), when, and the
    // link's command count before it; none after a failure.
    LightFrame device_frame_{};
    size_t device_bytes_ = 0;
    uint32_t device_frame_ms_ = 0;
    uint64_t device_frame_commands_ = 0;
    uint32_t stream_resume_ms_ = 0;  // worker
    bool stream_paused_ = false;     // worker
    // The light thread's pacing state (PaceFrames); the frame also StreamLightFrame's.
    LightFrame paced_frame_{};
    std::vector<LedColour> previewed_;  // the colours the previews were last asked for
    uint32_t next_frame_ms_ = 0;
    uint32_t last_preview_ms_ = 0;
    std::atomic<bool> preview_pending_{false};  // asked for, not yet shown
    std::atomic<bool> previews_stale_{true};    // to be asked for even without a change
    std::unique_ptr<NotifyLink> cable_link_;
    std::unique_ptr<NotifyLink> receiver_link_;
    WorkerThread light_thread_;
    DeviceWorker worker_;  // last: stopped before the members its jobs use go away
};

}  // namespace zepho7::devices
