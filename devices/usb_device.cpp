/*
 * Holds what every USB device class shares: the page's key and LED controls, a LightEngine with
 * its effect steps, and threads. Posted jobs run on the worker and talk to the device through
 * config_; the light thread runs effect turns and paces streamed frames and page previews; each
 * notification link has a thread that reads its collection and acts on the codes. Streamed frames
 * pass from the light or page thread to the worker through stream_frame_ under stream_mutex_, with
 * at most one job pending. The light record is guarded by light_state_mutex_; effects run under
 * the effect mutexes.
 */
#include "devices/usb_device.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/trace.h"
#include "storage/json_file.h"
#include "transport/commands.h"

namespace zepho7::devices {

// Splits off 1 to 6 trailing digits: "key_12" gives ("key_", 12), while "key_" or a run of more
// than six digits gives the whole name with −1, so the sum below always fits an int.
std::pair<std::string_view, int> SplitTrailingNumber(std::string_view name) {
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])) != 0)
        --digits;
    if (digits == name.size() || name.size() - digits > 6)
        return {name, -1};
    int n = 0;
    for (size_t i = digits; i < name.size(); ++i)
        n = n * 10 + (name[i] - '0');
    return {name.substr(0, digits), n};
}

// One notification link: its collection on the notification transceiver, its flag, its thread.
struct CNerioUSBDevice::NotifyLink {
    // The receiver link reads in receiver mode; every other link kind reads as a cable.
    explicit NotifyLink(LinkKind kind)
        : link(kind), mode(kind == kLinkReceiver ? LinkMode::kReceiver : LinkMode::kCable) {}
    LinkKind link;
    LinkMode mode;
    std::atomic<bool> open{false};
    WorkerThread thread;
};

CNerioUSBDevice::CNerioUSBDevice()
    : cable_link_(std::make_unique<NotifyLink>(kLinkCable)),
      receiver_link_(std::make_unique<NotifyLink>(kLinkReceiver)),
      // A stop cancels the exchange in flight by closing the link: its blocked read returns at
      // once and every later step of the job finds the link closed.
      worker_([this] { config_.CloseLink(); }) {}

CNerioUSBDevice::~CNerioUSBDevice() {
    // The threads capture `this`, so they are stopped before any member they use is destroyed.
    EndThreads();
}

// Without a view the task runs at once on the calling thread.
void CNerioUSBDevice::ToPage(std::function<void()> task) {
    if (view_ != nullptr)
        view_->RunOnPageThread(std::move(task));
    else
        task();
}

void CNerioUSBDevice::SetView(std::unique_ptr<DeviceView> view) {
    view_ = std::move(view);
}

DeviceSetup DeviceSetup::ForType(int type_row) {
    // `type_row` must be a valid row of kDeviceTypes; it is not checked.
    const DeviceTypeInfo& t = kDeviceTypes[static_cast<size_t>(type_row)];
    DeviceSetup s;
    s.page_layout = t.page_layout;
    s.key_count = t.key_count;
    s.led_count = t.led_count;
    s.type_row = type_row;
    s.has_battery = t.has_battery;
    s.logo_preview_led = t.logo_preview_led;
    s.type_name = t.type_name;
    s.type_index = t.type_index;
    s.light_data_name = t.light_data_name;
    return s;
}

void CNerioUSBDevice::Setup(const DeviceSetup& setup) {
    page_layout_ = setup.page_layout;
    host_ = setup.host;
    // Key bindings are reset on every setup, while LED bindings are kept when the LED count stays
    // the same.
    key_controls_.assign(static_cast<size_t>(std::clamp(setup.key_count, 0, kMaxLeds)), kNoControl);
    const auto leds = static_cast<size_t>(std::clamp(setup.led_count, 0, kMaxLeds));
    if (leds != led_controls_.size())
        led_controls_.assign(leds, kNoControl);
    {
        // The LED effects and the engine are resized under the effect lock so a running effect
        // never sees a count that differs from its arrays.
        std::lock_guard lock(effect_lock_);
        led_effects_.assign(leds, storage::LedEffect{});
        engine_.SetLedCount(static_cast<int>(leds));  // clears every colour
    }
    type_row_ = setup.type_row;
    has_battery_ = setup.has_battery;
    logo_preview_led_ = setup.logo_preview_led;
    profile_id_ = setup.profile_id;
    type_name_ = setup.type_name;
    power_panel_ = setup.power_panel;
    if (view_ != nullptr && power_panel_ != kNoControl)
        view_->SetPowerPanelBattery(has_battery_);
    // The identity names the device in the trace lines, so it comes after the type name.
    SetIdentity(setup.identity);
    SetTypeIndex(setup.type_index);
    light_data_name_ = setup.light_data_name;
    selector_entry_ = setup.selector_entry;
}

void CNerioUSBDevice::SetIdentity(const InterfaceSlot& slot) {
    identity_ = slot;
    kind_ = slot.info.kind;
    role_ = slot.info.role;
    // Named once: the worker's trace lines read the label while a later arrival sets the
    // identity again.
    if (config_.Label().empty())
        config_.SetLabel(type_name_.empty() ? std::string("device") : type_name_);
}

void CNerioUSBDevice::SetWindowHidden(bool hidden) {
    // The hidden state is kept only for devices with a battery.
    if (has_battery_)
        window_hidden_.store(hidden);
    // The previews were not asked for while the window was hidden.
    if (previews_hidden_.exchange(hidden) && !hidden) {
        previews_stale_.store(true);
        WakeLightThread();
    }
}

ControlId CNerioUSBDevice::KeyControl(int n) const {
    // Out-of-range numbers give kNoControl rather than failing.
    return n >= 0 && static_cast<size_t>(n) < key_controls_.size()
               ? key_controls_[static_cast<size_t>(n)]
               : kNoControl;
}

ControlId CNerioUSBDevice::LedControl(int n) const {
    return n >= 0 && static_cast<size_t>(n) < led_controls_.size()
               ? led_controls_[static_cast<size_t>(n)]
               : kNoControl;
}

bool CNerioUSBDevice::BindKeyControl(int n, ControlId control) {
    if (n < 0 || static_cast<size_t>(n) >= key_controls_.size())
        return false;
    key_controls_[static_cast<size_t>(n)] = control;
    return true;
}

bool CNerioUSBDevice::BindLedControl(int n, ControlId control) {
    if (n < 0 || static_cast<size_t>(n) >= led_controls_.size())
        return false;
    led_controls_[static_cast<size_t>(n)] = control;
    return true;
}

void CNerioUSBDevice::BuildPage() {
    // A device without a page layout has no controls or LEDs at all.
    if (page_layout_.empty()) {
        key_controls_.clear();
        led_controls_.clear();
        engine_.SetLedCount(0);
        return;
    }
    if (view_ == nullptr)
        return;
    select_panel_ = kNoControl;
    // Only the first child of class SelectPanel is searched.
    for (const ControlInfo& child : view_->Children(kPageRoot)) {
        if (child.class_name == "SelectPanel") {
            select_panel_ = child.id;
            break;
        }
    }
    if (select_panel_ == kNoControl)
        return;
    for (const ControlInfo& child : view_->Children(select_panel_)) {
        if (child.class_name != "DeviceKeyButton")
            continue;
        // Buttons are bound by their trailing number, e.g. "Light_3" to LED 3 (the prefix compares
        // without case); buttons without a number or beyond the counts are ignored, and slots with
        // no matching button keep their earlier control.
        const auto [prefix, n] = SplitTrailingNumber(child.name);
        if (n < 0)
            continue;
        if (storage::EqualsIgnoreCase(prefix, "key_") &&
            static_cast<size_t>(n) < key_controls_.size())
            key_controls_[static_cast<size_t>(n)] = child.id;
        else if (storage::EqualsIgnoreCase(prefix, "light_") &&
                 static_cast<size_t>(n) < led_controls_.size())
            led_controls_[static_cast<size_t>(n)] = child.id;
    }
}

void CNerioUSBDevice::StepBreathing() {
    engine_.StepBreathing();
}
void CNerioUSBDevice::StepBreathingFourColours() {
    engine_.StepBreathingFourColours();
}
void CNerioUSBDevice::StepStatic() {
    engine_.StepStatic();
}
void CNerioUSBDevice::StepSpectrum() {
    engine_.StepSpectrum();
}
void CNerioUSBDevice::StepFlash() {
    engine_.StepFlash(NowMs());
}
void CNerioUSBDevice::StepFlashFourColours() {
    engine_.StepFlashFourColours(NowMs());
}
void CNerioUSBDevice::StepOff() {
    engine_.StepOff();
}

void CNerioUSBDevice::SetLedColour(int index, LedColour colour) {
    engine_.SetLed(index, colour);
}
LedColour CNerioUSBDevice::GetLedColour(int index) const {
    return engine_.Led(index);
}

void CNerioUSBDevice::ShowLedPreview(ControlId control, LedColour colour) {
    // Only visible controls get a tint, so hidden pages cost no updates.
    if (view_ != nullptr && control != kNoControl && view_->IsVisible(control))
        view_->SetLightTint(control, TintValue(colour), colour.level, true);
}

void CNerioUSBDevice::SendLightFrame() {
    if (!lighting_enabled_.load())
        return;
    // Previews always follow the LEDs; the frame is built into frame_ as well.
    const int count = LedCount();
    for (int i = 0; i < count; ++i)
        ShowLedPreview(LedControl(i), engine_.Led(i));
    const size_t bytes = BuildLightFrame(engine_, frame_);
    // Only the streamed mode sends from here, and only while the light thread is not pacing
    // frames; otherwise PaceFrames sends them.
    if (LightMode() != kStreamedLightMode || LightThreadPacesFrames())
        return;
    QueueStreamFrame(std::span<const uint8_t>(frame_.data(), bytes));
}

void CNerioUSBDevice::QueueStreamFrame(std::span<const uint8_t> bytes) {
    // The frame goes to the device from the worker. One job at a time is enough: a frame still
    // waiting there is replaced by this newer one.
    {
        std::lock_guard lock(stream_mutex_);
        // Most streamed frames repeat the last one: the effects step more slowly than the
        // frames go out, and each report sent costs the device an exchange.
        if (!stream_pending_ && device_bytes_ == bytes.size() &&
            NowMs() - device_frame_ms_ < kStreamRepeatMs &&
            config_.CommandsRun() == device_frame_commands_ &&
            std::equal(bytes.begin(), bytes.end(), device_frame_.begin()))
            return;
        std::copy(bytes.begin(), bytes.end(), stream_frame_.begin());
        stream_bytes_ = bytes.size();
        // A job already waiting will take these newer bytes when it runs, so no second job is
        // posted.
        if (stream_pending_)
            return;
        stream_pending_ = true;
    }
    // When the worker takes no job, pending is cleared so the next frame posts again.
    if (!worker_.Post([this] { StreamPendingFrame(); })) {
        std::lock_guard lock(stream_mutex_);
        stream_pending_ = false;
    }
}

void CNerioUSBDevice::StreamPendingFrame() {
    LightFrame frame;
    size_t bytes = 0;
    {
        std::lock_guard lock(stream_mutex_);
        bytes = stream_bytes_;
        std::copy_n(stream_frame_.begin(), bytes, frame.begin());
        // Pending is cleared under the lock before sending, so frames arriving during the send
        // queue a new job.
        stream_pending_ = false;
    }
    // After a failed stream the device gets a rest of 200 ms; no thread waits it out.
    const uint32_t now = NowMs();
    // Frames during the rest are dropped; the signed difference keeps the check right across a
    // wrap of the millisecond clock.
    if (stream_paused_ && static_cast<int32_t>(now - stream_resume_ms_) < 0)
        return;
    stream_paused_ = false;
    // Taken before the send; QueueStreamFrame treats a frame as a repeat only while the link's
    // count still equals this value.
    const uint64_t commands = config_.CommandsRun();
    size_t dropped = 0;
    const int result =
        CmdStreamLightFrame(config_, std::span<const uint8_t>(frame.data(), bytes), &dropped);
    if (result != kResultOk) {
        stream_paused_ = true;
        stream_resume_ms_ = now + kStreamPauseMs;
    }
    std::lock_guard lock(stream_mutex_);
    if (result == kResultOk && dropped == 0) {
        std::copy_n(frame.begin(), bytes, device_frame_.begin());
        device_bytes_ = bytes;
        device_frame_ms_ = now;
        device_frame_commands_ = commands;
    } else {
        // After a failure or dropped reports no frame counts as on the device, so the next frame
        // is always sent.
        device_bytes_ = 0;
    }
}

void CNerioUSBDevice::SelectFunctionPage(int page) {
    function_page_ = page;
    if (view_ == nullptr)
        return;
    // The tab controls are looked up once, on the first call with a view.
    if (!tabs_looked_up_) {
        function_tab_ = view_->FindControl("device_function_switch");
        key_function_tab_ = view_->FindControl("device_key_function_switch");
        tabs_looked_up_ = true;
    }
    const auto select = [this](ControlId tab, int index) {
        if (tab != kNoControl)
            view_->SelectTab(tab, index);
    };
    // Page 4 exists only for keyboards and mice; other kinds show page 7's tabs, while
    // function_page_ keeps the page asked for.
    if (page == 4 && kind_ != kKindKeyboard && kind_ != kKindMouse)
        page = 7;
    switch (page) {
        case 2:
        case 6:
            select(function_tab_, 0);
            select(key_function_tab_, 1);
            break;
        case 3:
        case 8:
            select(function_tab_, 1);
            break;
        case 4:
            select(function_tab_, 3);
            break;
        case 7:
            select(function_tab_, 0);
            select(key_function_tab_, 2);
            break;
        case 5:
            select(function_tab_, 2);
            break;
        default:
            select(function_tab_, 0);
            select(key_function_tab_, 0);
            break;
    }
}

LightState CNerioUSBDevice::GetLightState() const {
    std::lock_guard lock(light_state_mutex_);
    // Returned as a copy, so callers read it without holding the lock.
    return light_state_;
}

void CNerioUSBDevice::SetLightState(const LightState& state) {
    std::lock_guard lock(light_state_mutex_);
    light_state_ = state;
}

void CNerioUSBDevice::SetLightRecord(const storage::LightRecord& record) {
    std::lock_guard lock(light_state_mutex_);
    light_state_.record = record;
}

void CNerioUSBDevice::SetLightParameters(const EffectSettings& effect) {
    {
        std::lock_guard lock(light_state_mutex_);
        light_state_.record.effect = effect;
    }
    // The engine gets the new settings at once, and the wake lets the change show without waiting
    // out the light thread's rest.
    engine_.SetSettings(effect);
    WakeLightThread();
}

void CNerioUSBDevice::SetOldLedMode(uint8_t effect) {
    std::lock_guard lock(light_state_mutex_);
    light_state_.record.old_led_mode = effect;
}

void CNerioUSBDevice::SetLightColour(const storage::AudioLightRecord& record) {
    audio_light_ = record;
    if (view_ != nullptr)
        view_->ShowAudioLight(audio_light_);
}

storage::AudioLightRecord CNerioUSBDevice::GetLightColour() {
    if (view_ != nullptr) {
        // The view's values win when it can give them, and become the stored record.
        if (const auto record = view_->ReadAudioLight())
            audio_light_ = *record;
    }
    return audio_light_;
}

void CNerioUSBDevice::SetLightingEnabled(bool enabled) {
    const bool was = lighting_enabled_.exchange(enabled);
    if (enabled != was) {
        previews_stale_.store(true);
        WakeLightThread();
    }
    // Only a keyboard, and only on the change to enabled, gets the light control notice, sent from
    // the worker; a refused post is ignored.
    if (enabled && !was && kind_ == kKindKeyboard) {
        static_cast<void>(worker_.Post([this] {
            if (CmdLightControlNotice(config_) != kResultOk)
                Z7_TRACE("%s: light control notice not acknowledged\n", config_.Label().c_str());
        }));
    }
}

CNerioUSBDevice::NotifyLink& CNerioUSBDevice::Link(LinkKind link) {
    return link == kLinkReceiver ? *receiver_link_ : *cable_link_;
}

bool CNerioUSBDevice::NotificationOpen(LinkKind link) const {
    return (link == kLinkReceiver ? *receiver_link_ : *cable_link_).open.load();
}

bool CNerioUSBDevice::OpenNotificationCollection(const InterfaceSlot& slot, LinkKind link) {
    NotifyLink& l = Link(link);
    // A thread still reading the previous collection ends first: its stop closes the interface.
    static_cast<void>(l.thread.Stop(kNotificationStopWait));
    // The thread reads into, and unpacks with, copies of its own: its stop closes the interface
    // (which frees the interface's report buffer, items and collection) at any moment, also
    // while the thread is still unpacking the report it has just read.
    std::optional<hid::Collection> collection = notify_.OpenNotifications(l.mode, slot.path);
    // The flag follows the outcome, so a failed open leaves the link closed.
    l.open.store(collection.has_value());
    if (!collection)
        return false;
    NotifyReader reader;
    reader.collection = std::move(*collection);
    // The buffer holds one input report of the collection's length; an empty one makes the thread
    // skip every read.
    reader.report.assign(reader.collection.Caps(hid::ReportType::kInput).byte_length, 0);
    hid::BuildDataItems(reader.collection, hid::ReportType::kInput, reader.items);
    l.thread.Start([this, &l, reader = std::move(reader)](
                       std::stop_token token) mutable { RunNotifications(token, l, reader); },
                   link == kLinkReceiver ? "z7 notify rcvr" : "z7 notify cable");
    return true;
}

void CNerioUSBDevice::CloseNotificationCollection(LinkKind link) {
    NotifyLink& l = Link(link);
    if (!l.open.load())
        return;
    // The reading thread ends before the notifications are closed.
    static_cast<void>(l.thread.Stop(kNotificationStopWait));
    l.open.store(false);
    notify_.CloseNotifications(l.mode);
}

void CNerioUSBDevice::RunNotifications(std::stop_token token, NotifyLink& l, NotifyReader& reader) {
    // The read below waits without a time-out; a stop cancels it by closing the interface.
    // Read itself is safe against that (Close waits for it); what follows the read only
    // touches the reader's own copies.
    std::stop_callback cancel(token, [this, &l] { notify_.CancelNotifications(l.mode); });
    std::vector<uint8_t>& buffer = reader.report;
    // Reads go on with a 1-ms rest between them until a stop is requested.
    while (!l.thread.SleepFor(token, std::chrono::milliseconds(1))) {
        if (!l.open.load())
            continue;
        size_t n = 0;
        if (buffer.empty())
            continue;
        if (const hid::IoStatus status = notify_.ReadNotification(l.mode, buffer, n);
            !status.Ok()) {
            // An unplugged node fails every read at once. The scan sees the removal and stops
            // this thread (a replug opens a new one), so the thread waits for that, not spins.
            if (status.cause == hid::IoError::kGone) {
                Z7_TRACE("%s: notification link (%s) gone\n", config_.Label().c_str(),
                         l.link == kLinkReceiver ? "receiver" : "cable");
                while (!l.thread.SleepFor(token, std::chrono::milliseconds(100))) {
                }
                break;
            }
            continue;
        }
        if (!hid::UnpackReport(reader.collection, reader.items, buffer.data(), n))
            continue;
        if (reader.items.empty())
            continue;
        const hid::HidDataItem& first = reader.items[0];
        // Button data carries the code as its first usage (0 when none is listed); value data
        // carries it as the usage itself.
        const uint16_t code = first.is_button_data
                                  ? (first.usage_list.empty() ? uint16_t{0} : first.usage_list[0])
                                  : first.usage;
        Z7_TRACE("接收到自动添加设备的同步信息要求  TEST\n");
        if (code == kNotifySyncRequest) {
            Z7_TRACE("接收到自动添加设备的同步信息要求\n");
            // A sync request starts the page's resync timer; every other code goes to
            // OnNotification.
            if (view_ != nullptr)
                view_->StartTimer(kTimerResync, ResyncDelayMs());
        } else {
            OnNotification(l.link, code);
        }
    }
    Z7_TRACE("%s\n", NotificationExitTrace());
}

uint32_t CNerioUSBDevice::NowMs() {
    // Truncated to 32 bits, so it wraps about every 49.7 days; callers compare by unsigned or
    // signed differences so the wrap does no harm.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void CNerioUSBDevice::StartLightThread() {
    // The light thread is never started from the worker thread: a call there is handed to the page
    // thread.
    if (worker_.OnWorkerThread()) {
        ToPage([this] { StartLightThread(); });
        return;
    }
    light_thread_.Start(
        [this](std::stop_token token) {
            std::chrono::milliseconds pause{1};
            while (!light_thread_.SleepFor(token, pause)) {
                // While the link is closed the thread checks again every 100 ms.
                if (!config_.IsOpen()) {
                    if (light_thread_.SleepFor(token, std::chrono::milliseconds(100)))
                        break;
                    continue;
                }
                if (config_.IsStreaming())
                    continue;
                const uint32_t now = NowMs();
                {
                    // The turn and its pause are worked out under the effect state mutex, so no
                    // effect change lands halfway through a turn.
                    std::lock_guard lock(effect_state_mutex_);
                    RunLightTurn(now);
                    pause = LightTurnPause();
                }
                if (LightThreadPacesFrames()) {
                    pause = std::min(pause, PaceFrames(now));
                    // The synchroniser sets the LEDs from its own thread: their previews follow.
                    if (synchronised_.load())
                        pause = std::min(pause, std::chrono::milliseconds(kPreviewRequestMs));
                }
            }
            Z7_TRACE("%s\n", LightThreadExitTrace());
        },
        "z7 light");
}

std::chrono::milliseconds CNerioUSBDevice::PaceFrames(uint32_t now) {
    using std::chrono::milliseconds;
    milliseconds next = kLightRest;
    if (StreamsLightFrames()) {
        // Frames keep a fixed grid: with a 20-ms interval and a frame due at 1000, a turn at 1005
        // sends and sets 1020, while a turn at 1030 sends and restarts the grid at 1050.
        const auto interval =
            static_cast<uint32_t>(config_.IsWireless() ? kFrameReceiverMs : kFrameCableMs);
        const auto late = static_cast<int32_t>(now - next_frame_ms_);
        if (late >= 0) {
            StreamLightFrame();
            // The frames keep their grid; after a turn that came a whole frame late (a busy
            // machine) the grid starts again from now rather than sending a burst.
            next_frame_ms_ =
                late < static_cast<int32_t>(interval) ? next_frame_ms_ + interval : now + interval;
        }
        next = milliseconds(next_frame_ms_ - now);
    }
    // No preview is asked for without a view, while previews are hidden, or while the last request
    // still waits on the page thread.
    if (view_ == nullptr || previews_hidden_.load() || preview_pending_.load())
        return next;
    const auto count = static_cast<size_t>(LedCount());
    bool changed = previews_stale_.load() || previewed_.size() != count;
    for (size_t i = 0; i < count && !changed; ++i)
        changed = engine_.Led(static_cast<int>(i)) != previewed_[i];
    if (!changed)
        return next;
    const uint32_t since = now - last_preview_ms_;
    // Requests are at least kPreviewRequestMs apart; the pause shortens so the thread returns when
    // the next one is allowed.
    if (since < kPreviewRequestMs)
        return std::min(next, milliseconds(kPreviewRequestMs - since));
    previewed_.resize(count);
    for (size_t i = 0; i < count; ++i)
        previewed_[i] = engine_.Led(static_cast<int>(i));
    previews_stale_.store(false);
    preview_pending_.store(true);
    last_preview_ms_ = now;
    // SendLightFrame then shows the previews on the page thread; while this thread still paces
    // frames it sends nothing itself.
    view_->RunOnPageThread([this] {
        preview_pending_.store(false);
        SendLightFrame();
    });
    return next;
}

void CNerioUSBDevice::StreamLightFrame() {
    if (!lighting_enabled_.load() || !StreamsLightFrames())
        return;
    // Built into paced_frame_, apart from the frame_ the page thread fills.
    const size_t bytes = BuildStreamFrame(paced_frame_);
    QueueStreamFrame(std::span<const uint8_t>(paced_frame_.data(), bytes));
}

StopOutcome CNerioUSBDevice::StopLightThread() {
    return light_thread_.Stop(kLightThreadStopWait);
}

void CNerioUSBDevice::RequestStopThreads() {
    // Requests only: every thread starts stopping at once before StopThreads waits for each.
    worker_.RequestStop();
    light_thread_.RequestStop();
    // A notification thread's stop also cancels its blocking read.
    cable_link_->thread.RequestStop();
    receiver_link_->thread.RequestStop();
}

void CNerioUSBDevice::StopThreads() {
    static_cast<void>(worker_.Stop(kWorkerStopWait));
    static_cast<void>(StopLightThread());
    CloseNotificationCollection(kLinkCable);
    CloseNotificationCollection(kLinkReceiver);
}

void CNerioUSBDevice::EndThreads() {
    StopThreads();
    // The unbounded wait comes after the timed stop, so the worker has ended before the destructor
    // lets the members go.
    worker_.StopAndWait();
}

}  // namespace zepho7::devices
