/*
 * Exercises CNerioUSBDevice through a test subclass set up the way the main window sets it up,
 * with a recording view standing in for the UI. Plain tests cover page binding, LED colour bounds,
 * setup flags, tab switching and light parameters. DeviceSimTest cases plug simulated mice and
 * keyboards to drive the notification threads, lighting notices and frame streaming through the
 * worker. The order of calls is Setup, then BuildPage over controls already added to the view,
 * then links opened on the transceiver. Sends and reads happen on other threads, so several checks
 * first wait on the worker, poll or sleep.
 */
#include "devices/usb_device.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/trace.h"
#include "recording_view.h"
#include "sim_fixture.h"

namespace zepho7::devices {
namespace {

using namespace std::chrono_literals;
using sim::Link;
using sim::Model;

using MemoryView = testing::RecordingView;

// The device as the main window sets it up, for a device type row.
struct Device : CNerioUSBDevice {
    // The raw view pointer is taken before ownership moves into SetView, so tests can still
    // inspect what the device drew. The identity is the configuration slot of the row's device
    // type, which the catalogue test requires to exist.
    explicit Device(int row) {
        auto v = std::make_unique<MemoryView>();
        v->audio_panel = true;
        view = v.get();
        SetView(std::move(v));
        const DeviceTypeInfo& t = kDeviceTypes[static_cast<size_t>(row)];
        setup = DeviceSetup::ForType(row);
        setup.identity.info = kInterfaceSlots[static_cast<size_t>(
            FindSlot(t.vendor_id, t.product_id, t.kind, kRoleConfiguration))];
        Setup(setup);
    }
    // Threads are stopped in this destructor, before this subclass's mutex, cv and codes are
    // destroyed, because the threads call back into them.
    ~Device() override { StopThreads(); }
    using CNerioUSBDevice::SetLightRecord;

    // Notification threads for both links call this concurrently, so each code is recorded with
    // its link under the mutex.
    void OnNotification(LinkKind link, uint16_t code) override {
        std::lock_guard lock(mutex);
        codes.emplace_back(link, code);
    }
    const char* NotificationExitTrace() const override { return "MS 设备同步线程设定退出"; }
    // Counts the turn first, then blocks while hold is set. This lets a test keep the light thread
    // inside a turn past its stop timeout.
    void RunLightTurn(uint32_t) override {
        turns.fetch_add(1);
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !hold; });
    }
    // Returns a copy taken under the lock, so callers never read the vector while a thread
    // appends.
    std::vector<std::pair<int, uint16_t>> Codes() {
        std::lock_guard lock(mutex);
        return codes;
    }

    DeviceSetup setup;
    MemoryView* view = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    bool hold = false;
    std::atomic<int> turns{0};
    std::vector<std::pair<int, uint16_t>> codes;
};

// Only DeviceKeyButton children of the first SelectPanel are bound, indexed by the number in key_N
// or light_N up to the type's counts.
TEST(DeviceBase, BuildPageBindsKeyAndLedButtonsOfTheSelectPanel) {
    Device d(0);  // mouse: 11 keys, 4 LEDs
    MemoryView& v = *d.view;
    v.Add(kPageRoot, "Label", "title");
    const ControlId panel = v.Add(kPageRoot, "SelectPanel", "select");
    v.Add(kPageRoot, "SelectPanel", "second");
    std::vector<ControlId> keys;
    for (int i = 0; i <= 11; ++i)
        keys.push_back(
            v.Add(panel, "DeviceKeyButton", (i == 3 ? "KEY_" : "key_") + std::to_string(i)));
    std::vector<ControlId> leds;
    for (int i = 0; i <= 4; ++i)
        leds.push_back(v.Add(panel, "DeviceKeyButton", "light_" + std::to_string(i)));
    // The Button named key_9 and light_0_2 must not displace the real controls bound at those
    // indices.
    v.Add(panel, "Button", "key_9");  // not a key button
    v.Add(panel, "DeviceKeyButton", "light_0_2");
    d.BuildPage();
    EXPECT_EQ(d.SelectPanel(), panel);
    ASSERT_EQ(d.KeyCount(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(d.KeyControl(i), keys[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(d.KeyControl(11), kNoControl);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.LedControl(i), leds[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(d.LedControl(4), kNoControl);

    // With an empty page layout, BuildPage binds nothing and both counts drop to 0.
    d.setup.page_layout.clear();
    d.Setup(d.setup);
    d.BuildPage();
    EXPECT_EQ(d.KeyCount(), 0);
    EXPECT_EQ(d.LedCount(), 0);
}

TEST(DeviceBase, CountsClearColoursAndLedIndicesAreBounded) {
    Device d(0);
    // Indices outside 0..3 are ignored when set and read back as a default colour.
    d.SetLedColour(2, {1, 2, 3, 4});
    EXPECT_EQ(d.GetLedColour(2), (LedColour{1, 2, 3, 4}));
    d.SetLedColour(-1, {9, 9, 9, 9});
    d.SetLedColour(4, {9, 9, 9, 9});
    EXPECT_EQ(d.GetLedColour(-1), LedColour{});
    EXPECT_EQ(d.GetLedColour(4), LedColour{});
    // Setup clears colours even when the LED count is unchanged, and it clamps a count of 1000
    // down to kMaxLeds.
    d.Setup(d.setup);  // same count: still cleared
    EXPECT_EQ(d.GetLedColour(2), LedColour{});
    EXPECT_EQ(d.LedEffects().size(), 4u);
    d.setup.led_count = 1000;
    d.Setup(d.setup);
    EXPECT_EQ(d.LedCount(), kMaxLeds);
}

TEST(DeviceBase, SetupFlagsAndIdentity) {
    Device d(0);
    EXPECT_EQ(d.Kind(), kKindMouse);
    EXPECT_EQ(d.Role(), 0);
    EXPECT_EQ(d.GetFunctionPage(), 1);
    EXPECT_EQ(d.SelectedEntry(), -1);
    EXPECT_TRUE(d.LightingEnabled());
    EXPECT_FALSE(d.view->battery);  // no power panel
    // A nonzero power_panel turns on the view's battery display.
    d.setup.power_panel = 7;
    d.Setup(d.setup);
    EXPECT_TRUE(d.view->battery);
    EXPECT_EQ(d.PowerPanel(), 7);
    d.SetWindowHidden(true);
    EXPECT_TRUE(d.WindowHidden());
    // Row 2 has no power panel, so hiding its window is refused and WindowHidden stays false.
    Device pad(2);
    pad.SetWindowHidden(true);  // no battery: unchanged
    EXPECT_FALSE(pad.WindowHidden());
}

TEST(DeviceBase, SelectFunctionPageSwitchesTabs) {
    struct Case {
        int row, page, function_tab, key_tab;  // -1: not touched
    } const cases[] = {
        {0, 2, 0, 1}, {0, 6, 0, 1}, {0, 3, 1, -1}, {0, 8, 1, -1}, {0, 4, 3, -1},
        {2, 4, 0, 2}, {0, 7, 0, 2}, {0, 5, 2, -1}, {0, 1, 0, 0},  {1, 4, 3, -1},
    };
    // A fresh device for each case keeps tab state from carrying over. For example, page 4 selects
    // function tab 3 on the mouse and keyboard, but on the pad it leaves function tab 0 and
    // selects key tab 2.
    for (const Case& c : cases) {
        Device d(c.row);
        const ControlId f = d.view->Add(kPageRoot, "TabLayout", "device_function_switch");
        const ControlId k = d.view->Add(kPageRoot, "TabLayout", "device_key_function_switch");
        d.SelectFunctionPage(c.page);
        EXPECT_EQ(d.GetFunctionPage(), c.page);
        // A tab that was never set is read as -1, so an untouched tab does not create a map entry.
        EXPECT_EQ(d.view->tabs.count(f) ? d.view->tabs[f] : -1, c.function_tab) << c.page;
        EXPECT_EQ(d.view->tabs.count(k) ? d.view->tabs[k] : -1, c.key_tab) << c.page;
    }
}

// Light parameters set the effect of the light state and the engine, the rest of the record
// staying the device's own; the audio light record is shown and read back from the panel.
TEST(DeviceBase, LightParametersSetTheEffectAndTheAudioLightGoesThroughThePanel) {
    Device d(0);
    storage::LightRecord record;
    record.zzcc_led_mode = 0x0C;
    record.custom_group = 0x0D;
    record.old_led_mode = 0x0E;
    d.SetLightRecord(record);
    // SetLightParameters replaces only record.effect and the engine's settings. The three record
    // fields set just above must survive.
    d.SetLightParameters({1, 2, 3, 4, 5, 6, 7, 8});
    const LightState s = d.GetLightState();
    EXPECT_EQ(s.record.effect, (EffectSettings{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(s.record.zzcc_led_mode, 0x0C);
    EXPECT_EQ(s.record.custom_group, 0x0D);
    EXPECT_EQ(s.record.old_led_mode, 0x0E);
    EXPECT_EQ(d.Engine().Settings(), (EffectSettings{1, 2, 3, 4, 5, 6, 7, 8}));

    // SetLightColour writes into the view's audio panel. GetLightColour and AudioLight both read
    // the panel back, so a change made in the panel (bk_red) shows through both.
    d.SetLightColour({.audio_mode = 5, .fg_green = 6, .color_type = 1});
    EXPECT_EQ(d.view->audio->audio_mode, 5);
    EXPECT_EQ(d.view->audio->fg_green, 6);
    d.view->audio->bk_red = 0x22;
    EXPECT_EQ(d.GetLightColour().bk_red, 0x22);
    EXPECT_EQ(d.AudioLight().bk_red, 0x22);
}

using DeviceSimTest = testing::SimTest;

TEST_F(DeviceSimTest, LightingEnabledSendsTheNoticeToKeyboardsOnly) {
    ASSERT_TRUE(Sim().Plug(Model::Keyboard));
    ASSERT_TRUE(Sim().Plug(Model::Mouse));
    for (auto [row, model] : {std::pair{1, Model::Keyboard}, std::pair{0, Model::Mouse}}) {
        // On the heap: its locks are taken on the worker (see worker_test.cpp).
        auto made = std::make_unique<Device>(row);
        Device& d = *made;
        const std::string path = FindPath(0x320F, row == 1 ? kKeyboardProductId : 0x223C, 1, 4);
        // Each pass opens a cable link to one plugged device.
        ASSERT_TRUE(d.Transceiver().OpenLink(LinkMode::kCable, path));
        d.SetLightingEnabled(false);
        d.SetLightingEnabled(true);
        // Across the three calls, the keyboard receives one light notice in total and the mouse
        // receives none.
        d.SetLightingEnabled(true);            // no change: nothing sent
        ASSERT_TRUE(d.Worker().WaitIdle(5s));  // the notice goes from the worker
        EXPECT_EQ(Sim().Device(model).Counters().light_notices, row == 1 ? 1u : 0u);
    }
}

TEST_F(DeviceSimTest, NotificationsReachTheirThreadsOnBothLinks) {
    ASSERT_TRUE(Sim().Plug(Model::Mouse));
    ASSERT_TRUE(Sim().Plug(Model::Mouse, Link::Receiver));
    Device d(0);
    InterfaceSlot cable, receiver;
    cable.path = MousePath(3);
    receiver.path = ReceiverPath(3);
    // One notification thread runs per link, and both deliver into the same device.
    ASSERT_TRUE(d.OpenNotificationCollection(cable, kLinkCable));
    ASSERT_TRUE(d.OpenNotificationCollection(receiver, kLinkReceiver));
    EXPECT_TRUE(d.NotificationOpen(kLinkCable));
    EXPECT_TRUE(d.NotificationTransceiver().IsOpen());
    std::this_thread::sleep_for(20ms);  // both threads are waiting for reports

    trace::Capture capture;
    ASSERT_TRUE(Sim().SendNotification(Model::Mouse, Link::Cable, 0x401));
    // Code 0x401 on the cable is not passed to OnNotification. Instead the device starts
    // kTimerResync at 50 and writes a trace line.
    EXPECT_EQ(d.view->WaitTimers(1), (std::vector<std::pair<int, int>>{{kTimerResync, 50}}));
    ASSERT_TRUE(Sim().SendNotification(Model::Mouse, Link::Receiver, 0x1132));
    ASSERT_TRUE(Sim().SendNotification(Model::Mouse, Link::Cable, 0x403));
    // Polls for up to about one second (200 × 5ms) until both codes arrive.
    for (int i = 0; i < 200 && d.Codes().size() < 2; ++i)
        std::this_thread::sleep_for(5ms);
    auto codes = d.Codes();
    // Sorted because the two threads may deliver in either order.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::pair<int, uint16_t>>{{kLinkCable, 0x403},
                                                            {kLinkReceiver, 0x1132}}));
    EXPECT_TRUE(capture.Contains("接收到自动添加设备的同步信息要求  TEST"));

    // A stop ends the waiting read at once.
    d.CloseNotificationCollection(kLinkCable);
    EXPECT_FALSE(d.NotificationOpen(kLinkCable));
    // The override's exit trace and the stop trace must appear, and the timeout string must not.
    EXPECT_TRUE(capture.Contains("MS 设备同步线程设定退出"));
    EXPECT_TRUE(capture.Contains("线程退出：：对象处于激发状态"));
    EXPECT_FALSE(capture.Contains("超时"));
}

// An unplugged node fails every read at once: the thread says so once and waits for its stop
// instead of reading again every millisecond.
TEST_F(DeviceSimTest, AnUnpluggedNotificationLinkWaitsForItsStop) {
    ASSERT_TRUE(Sim().Plug(Model::Mouse));
    Device d(0);
    InterfaceSlot cable;
    cable.path = MousePath(3);
    ASSERT_TRUE(d.OpenNotificationCollection(cable, kLinkCable));
    std::this_thread::sleep_for(20ms);  // the thread is waiting for reports

    trace::Capture capture;
    ASSERT_TRUE(Sim().Unplug(Model::Mouse));
    // 100ms would allow about a hundred reads at one per millisecond. Exactly one "gone" line
    // shows that the thread stopped reading after the first failure.
    std::this_thread::sleep_for(100ms);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("notification link (cable) gone") !=
                                       std::string::npos;
                            }),
              1);
    d.CloseNotificationCollection(kLinkCable);
    EXPECT_TRUE(capture.Contains("MS 设备同步线程设定退出"));
    EXPECT_FALSE(capture.Contains("超时"));
}

// Stands for an open link: the light thread runs its turns only while the link is open.
class NoDevice : public ExchangeLink {
  public:
    // Write and Read always fail, so opening this link gives the transceiver an open link with no
    // device behind it.
    bool Write(const uint8_t*, size_t) override { return false; }
    bool Read(uint8_t*, size_t, size_t*) override { return false; }
};

TEST(DeviceBase, LightThreadThatDoesNotStopInTimeIsReportedAndKept) {
    NoDevice no_device;
    Device d(0);
    d.Transceiver().OpenLink(LinkMode::kCable, no_device);
    {
        std::lock_guard lock(d.mutex);
        d.hold = true;
    }
    // The thread is started with hold already set, so its first turn blocks. The loop below waits
    // until that turn has begun.
    d.StartLightThread();
    while (d.turns.load() == 0)
        std::this_thread::sleep_for(1ms);
    trace::Capture capture;
    // The first stop times out while the turn is blocked, and the thread is kept rather than
    // abandoned.
    EXPECT_EQ(d.StopLightThread(), StopOutcome::kTimedOut);
    EXPECT_TRUE(capture.Contains("线程退出：：对象处于非激发状态，超时"));
    {
        std::lock_guard lock(d.mutex);
        d.hold = false;
    }
    d.cv.notify_all();
    // Once hold is released, the same thread ends on a second stop. turns staying at 1 shows that
    // no further turn ran between the two stops.
    EXPECT_EQ(d.StopLightThread(), StopOutcome::kEnded);
    EXPECT_TRUE(capture.Contains("灯光线程设定退出"));
    EXPECT_EQ(d.turns.load(), 1);
}

TEST_F(DeviceSimTest, FramesGoToPreviewsAlwaysAndToTheDeviceInModeElevenOnly) {
    ASSERT_TRUE(Sim().Plug(Model::Mouse));
    auto made = std::make_unique<Device>(0);  // on the heap: streamed from the worker
    Device& d = *made;
    const ControlId panel = d.view->Add(kPageRoot, "SelectPanel", "select");
    const ControlId led0 = d.view->Add(panel, "DeviceKeyButton", "light_0");
    const ControlId led1 = d.view->Add(panel, "DeviceKeyButton", "light_1");
    // A hidden LED button receives no preview tint.
    d.view->Hide(led1);
    d.BuildPage();
    ASSERT_TRUE(d.Transceiver().OpenLink(LinkMode::kCable, MousePath()));

    d.SetLightParameters({.mode = 3, .brightness = 4, .red = 255});
    d.StepStatic();
    d.SendLightFrame();
    ASSERT_TRUE(d.view->tints.count(led0));
    // Red 255 shows as tint 0x0000FF, with red in the low byte, at level 255.
    EXPECT_EQ(d.view->tints[led0].value, 0x0000FFu);
    EXPECT_EQ(d.view->tints[led0].level, 255);
    EXPECT_FALSE(d.view->tints.count(led1));  // hidden
    EXPECT_EQ(d.LastFrame()[0], 254);
    // In mode 3, frames only feed the previews and nothing is streamed to the mouse.
    EXPECT_EQ(Sim().Device(Model::Mouse).Counters().stream_frames, 0u);

    // Mode 11: each frame is streamed from the worker, a frame the mouse already holds only
    // after a while.
    d.SetLightParameters({.mode = 11, .brightness = 4, .red = 255});
    for (int i = 0; i < 2; ++i) {
        d.SendLightFrame();
        ASSERT_TRUE(d.Worker().WaitIdle(5s));
    }
    // Two sends of an identical frame produce one stream.
    EXPECT_EQ(Sim().Device(Model::Mouse).Counters().stream_frames, 1u);
    const auto stream = Sim().Device(Model::Mouse).ReadRegion(sim::RegionId::Stream, 0, 12);
    EXPECT_EQ(stream[0], 254);
    // The stream holds three bytes per LED, so byte 3 is LED 1's first byte and byte 5 is its
    // third byte, which the third colour component below sets.
    EXPECT_EQ(stream[3], 254);
    d.SetLedColour(1, {0, 0, 255, 255});
    d.SendLightFrame();
    ASSERT_TRUE(d.Worker().WaitIdle(5s));
    EXPECT_EQ(Sim().Device(Model::Mouse).Counters().stream_frames, 2u);
    EXPECT_EQ(Sim().Device(Model::Mouse).ReadRegion(sim::RegionId::Stream, 5, 1)[0], 254);

    // With lighting disabled, a send neither tints the previews nor streams.
    d.SetLightingEnabled(false);
    d.view->tints.clear();
    d.SendLightFrame();
    EXPECT_TRUE(d.view->tints.empty());
    EXPECT_EQ(Sim().Device(Model::Mouse).Counters().stream_frames, 2u);

    // A failed stream pauses streaming; frames are still built.
    d.SetLightingEnabled(true);
    // The injected rejected status fails the next stream, and the stream count stays at 2 through
    // both sends.
    Sim().InjectFault(Model::Mouse, {sim::FaultKind::StatusRejected, 0, 1});
    d.SetLedColour(1, {0, 255, 0, 255});
    for (int i = 0; i < 2; ++i) {
        d.SendLightFrame();
        ASSERT_TRUE(d.Worker().WaitIdle(5s));
    }
    EXPECT_EQ(Sim().Device(Model::Mouse).Counters().stream_frames, 2u);
    // 210ms outlasts the pause after the failed stream, so the next send streams again.
    std::this_thread::sleep_for(210ms);
    d.SendLightFrame();
    ASSERT_TRUE(d.Worker().WaitIdle(5s));
    EXPECT_EQ(Sim().Device(Model::Mouse).Counters().stream_frames, 3u);
}

}  // namespace
}  // namespace zepho7::devices
