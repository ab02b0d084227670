// The mousepad and the headset against the simulated devices: the light record in the
// simulated memory, the headset's frame reports as the simulator received them, the pad's
// synchronisation request, and the host animation's own generators.
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "devices/headset_device.h"
#include "devices/mousepad_device.h"
#include "recording_view.h"
#include "sim_fixture.h"
#include "storage/json_file.h"

namespace zepho7::devices {
namespace {

using namespace std::chrono_literals;
using sim::Link;
using sim::Model;
using sim::RegionId;
namespace rec = accessory_record;

// Rows index DefaultLightName in default_light.json and DeviceSetup::ForType. Slots index
// kInterfaceSlots.
constexpr int kPadRow = 2;
constexpr int kHeadsetRow = 3;
constexpr int kPadSlot = 8;
constexpr int kPadNotifySlot = 9;
constexpr int kHeadsetSlot = 10;

// Default data whose device values differ from the list positions (position p is value
// 0x10 + p), so that every translation shows.
void WriteShiftedDefaults(const std::filesystem::path& folder) {
    // Three files are copied unchanged. Only default_light.json is rewritten, with the pad and
    // headset rows shifted (e.g. position 3 gets 0x13).
    std::filesystem::create_directories(folder);
    const std::filesystem::path source = std::filesystem::path(ZEPHO7_SOURCE_DIR) / "DefaultData";
    for (const char* name : {"MousePad.Json", "HD.Json", "Language.config"})
        std::filesystem::copy_file(source / name, folder / name);
    Json::Value defaults = storage::ReadJsonFile(source / "default_light.json");
    for (const int row : {kPadRow, kHeadsetRow}) {
        Json::Value& list = defaults["DefaultLightName"][row];
        for (Json::ArrayIndex p = 0; p < list.size(); ++p)
            list[p]["value"] = 0x10 + static_cast<int>(p);
    }
    std::ofstream(folder / "default_light.json") << defaults.toStyledString();
}

class AccessoryTest : public testing::SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        // The data folder lives beside the fixture's own folder, named with a "-data" suffix.
        data_ = dir_ + "-data";
        WriteShiftedDefaults(data_);
    }
    void TearDown() override {
        // The devices are destroyed before their data folder and the simulator are torn down.
        pad_.reset();
        headset_.reset();
        // The error_code overload keeps a failed removal from throwing in teardown.
        std::error_code ignored;
        std::filesystem::remove_all(data_, ignored);
        SimTest::TearDown();
    }
    storage::DataFolders Folders() const { return {data_, data_ / "user"}; }

    template <typename Device>
    std::unique_ptr<Device> Make(int row, int slot, testing::RecordingView*& view) {
        auto device = std::make_unique<Device>(Folders());
        auto owned = std::make_unique<testing::RecordingView>();
        view = owned.get();
        device->SetView(std::move(owned));
        DeviceSetup setup = DeviceSetup::ForType(row);
        // The device's identity comes from the given interface slot entry.
        setup.identity.info = kInterfaceSlots[static_cast<size_t>(slot)];
        device->Setup(setup);
        return device;
    }
    void ConnectPad() {
        ASSERT_TRUE(Sim().Plug(Model::MousePad));
        pad_ = Make<CNerioMousePadDevice>(kPadRow, kPadSlot, pad_view_);
        ASSERT_TRUE(pad_->Transceiver().OpenLink(LinkMode::kCable, FindPath(0x320F, 0x1004, 1, 4)));
        ASSERT_EQ(pad_->ReadFromDevice(), kResultOk);
    }
    void ConnectHeadset() {
        ASSERT_TRUE(Sim().Plug(Model::Headset));
        headset_ = Make<CNerioHS6533Device>(kHeadsetRow, kHeadsetSlot, headset_view_);
        ASSERT_TRUE(
            headset_->Transceiver().OpenLink(LinkMode::kCable, FindPath(0x0C76, 0x1630, 3, 0)));
        ASSERT_EQ(headset_->ReadFromDevice(), kResultOk);
        // Drops whatever the headset received while connecting, so later counts start from zero.
        Sim().ClearHeadsetReports();
    }
    // The profile's effect applied, as the lighting panel does.
    static void SetEffect(CNerioAccessoryDevice& device, storage::EffectSettings effect) {
        device.SetLightParameters(effect);
        // Any failure from applying is ignored here; the tests check the effect through the
        // device.
        static_cast<void>(device.ApplyLightSettings());
    }
    // Runs the worker's queue to its end.
    static void Drain(CNerioUSBDevice& device) {
        std::promise<void> done;
        ASSERT_TRUE(device.PostJob([&done] { done.set_value(); }));
        // The worker runs jobs in order, so this job finishing means every earlier job is done.
        // The 5 s bound turns a hang into a failure.
        ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    }
    // The headset's reports once the simulator holds at least `n` (it takes them on its own
    // thread), or after 2 s.
    std::vector<std::array<uint8_t, 17>> WaitReports(size_t n) {
        // At most 400 × 5 ms = 2 s. Returns whatever is there, and callers check the size.
        for (int i = 0; i < 400 && Sim().HeadsetReports().size() < n; ++i)
            std::this_thread::sleep_for(5ms);
        return Sim().HeadsetReports();
    }
    std::vector<uint8_t> PadLight(size_t at, size_t length) {
        return Sim().Device(Model::MousePad).ReadRegion(RegionId::Light, at, length);
    }

    std::filesystem::path data_;
    std::unique_ptr<CNerioMousePadDevice> pad_;
    std::unique_ptr<CNerioHS6533Device> headset_;
    testing::RecordingView* pad_view_ = nullptr;
    testing::RecordingView* headset_view_ = nullptr;
};

// ---- The light record ----

TEST_F(AccessoryTest, RecordWrittenWithDeviceValuesAndInvertedSpeed) {
    ConnectPad();
    struct Case {
        uint8_t effect;
        uint8_t speed;
        int slot;
        uint8_t written_effect;
        uint8_t written_speed;
    };
    // Written effect = 0x10 + list position, and written speed = 4 − speed. Effect 200 with speed
    // 2 shows the fallback to position 0's value for far-out positions, and that speed 2 is
    // written as 2.
    const Case cases[] = {
        {3, 1, 0, 0x13, 3},  // position → its value, speed 4 − 1
        {8, 4, 1, 0x18, 0},  // slot 1 lands at 64
        {9, 0, 0, 0x10, 4},  // above the built-in effects: position 0's value
        {200, 2, 2, 0x10, 2},
    };
    for (const Case& c : cases) {
        SetEffect(*pad_, {.mode = c.effect,
                          .brightness = 3,
                          .speed = c.speed,
                          .direction = 1,
                          .multi_color = 1,
                          .red = 10,
                          .green = 20,
                          .blue = 30});
        const AccessoryRecord before = pad_->GetLightRecord();
        EXPECT_EQ(pad_->WriteLightSettings({.block = c.slot}), kResultOk);
        // The record starts at slot × 64. Its 21 bytes are a leading 0, effect, brightness 3,
        // speed, direction 1, multi-colour 1, red, green, blue, then zeros.
        const std::vector<uint8_t> bytes = PadLight(static_cast<size_t>(c.slot) * 64, 21);
        const std::vector<uint8_t> expected = {0,  c.written_effect,
                                               3,  c.written_speed,
                                               1,  1,
                                               10, 20,
                                               30, 0,
                                               0,  0,
                                               0,  0,
                                               0,  0,
                                               0,  0,
                                               0,  0,
                                               0};
        EXPECT_EQ(bytes, expected) << "effect " << int{c.effect};
        EXPECT_EQ(pad_->GetLightRecord(), before);  // the stored record is not changed
    }
}

TEST_F(AccessoryTest, RecordReadAtTheSelectorTranslatedBack) {
    ConnectPad();
    struct Case {
        uint8_t selector;
        uint8_t effect;
        uint8_t speed;
        uint8_t read_effect;
        uint8_t read_speed;
    };
    // Values read back become list positions again (0x16 → 6, 0x12 → 2). Speed is inverted back:
    // stored 0 reads as 4, and stored 3 reads as 1.
    const Case cases[] = {
        {0, 0x16, 0, 6, 4},
        {2, 0x12, 3, 2, 1},     // record at 2 × 25
        {1, 0x40, 1, 0x40, 3},  // a value no list entry holds stays as it is
        {0, 0x11, 9, 1, 0},     // a stored speed above 4 counts as 4
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(
            Sim().Poke(Model::MousePad, RegionId::Light, 0, std::vector<uint8_t>{c.selector}));
        // The record read is the one at selector × 25. Its first byte repeats the selector, so for
        // selector 0 the second poke keeps the selector unchanged.
        const size_t at = size_t{c.selector} * 25;
        const std::vector<uint8_t> stored = {c.selector, c.effect, 2, c.speed, 1,   0,
                                             7,          8,        9, 0xA1,    0xA2};
        ASSERT_TRUE(Sim().Poke(Model::MousePad, RegionId::Light, at, stored));
        ASSERT_EQ(pad_->ReadLightRecord(), kResultOk);
        const AccessoryRecord r = pad_->GetLightRecord();
        EXPECT_EQ(r[rec::kEffect], c.read_effect);
        EXPECT_EQ(r[rec::kSpeed], c.read_speed);
        EXPECT_EQ(r[rec::kRed], 7);
        EXPECT_EQ(r[10], 0xA2);  // kept as the pad returned it
        EXPECT_EQ(pad_->GetLightState().record.effect.mode, c.read_effect);
    }
}

TEST_F(AccessoryTest, FailedReadKeepsThePreviousRecord) {
    ConnectPad();
    ASSERT_TRUE(
        Sim().Poke(Model::MousePad, RegionId::Light, 0, std::vector<uint8_t>{0, 0x14, 2, 1}));
    ASSERT_EQ(pad_->ReadLightRecord(), kResultOk);
    const AccessoryRecord before = pad_->GetLightRecord();
    // With the rejection injected the read must fail, and the record from the earlier successful
    // read must survive.
    Sim().InjectFault(Model::MousePad, {.kind = sim::FaultKind::StatusRejected, .skip = 1});
    EXPECT_NE(pad_->ReadLightRecord(), kResultOk);
    EXPECT_EQ(pad_->GetLightRecord(), before);
}

// ---- The pad's synchronisation request ----

TEST_F(AccessoryTest, SyncRequestRereadsTheRecordHalfASecondLater) {
    ConnectPad();
    InterfaceSlot slot;
    slot.info = kInterfaceSlots[kPadNotifySlot];
    // The notification collection is on the same device ids as the cable link, with a different
    // last number from the one ConnectPad opens.
    slot.path = FindPath(0x320F, 0x1004, 1, 3);
    ASSERT_TRUE(pad_->OpenNotificationCollection(slot, kLinkCable));
    ASSERT_TRUE(Sim().SendNotification(Model::MousePad, Link::Cable, 0x401));
    ASSERT_TRUE(pad_view_->WaitTimer(kTimerResync));
    // Notification 0x401 starts the resync timer at 500 ms. The test calls the timer's work
    // directly below instead of firing it.
    EXPECT_EQ(pad_view_->Interval(kTimerResync), 500);
    // What the timer runs reads what the pad holds now.
    ASSERT_TRUE(Sim().Poke(Model::MousePad, RegionId::Light, 1, std::vector<uint8_t>{0x17}));
    pad_->RefreshLightFromDevice();
    EXPECT_EQ(pad_->GetLightRecord()[rec::kEffect], kAccessoryMirroredRotation);
    pad_->CloseNotificationCollection(kLinkCable);
}

TEST_F(AccessoryTest, PowerStatusCarriesThePhoneType) {
    ConnectPad();
    pad_->ReadPowerStatus();
    ASSERT_TRUE(pad_->LastPowerStatus());
    // As the test's name has it, byte 5 of the power status carries the phone type. The view
    // receives all 6 bytes.
    EXPECT_EQ((*pad_->LastPowerStatus())[5], 1);
    EXPECT_EQ(pad_view_->power.size(), 6u);
}

// ---- The headset's frame reports ----

TEST(HeadsetFrame, TwelveReportsInRegisterOrderCapped) {
    // Each LedColour is {red, green, blue, level}. A channel is sent as channel × level >> 8,
    // capped at 247. LED 12 gives 255 × 128 >> 8 = 127, while LED 3's red gives 255 × 255 >> 8 =
    // 254, which is capped at 247.
    LightEngine engine;
    engine.SetLedCount(13);
    for (int i = 0; i < 13; ++i)
        engine.SetLed(i, {static_cast<uint8_t>(10 * i), 255, 128, 255});
    engine.SetLed(12, {255, 255, 255, 128});  // 127 each
    engine.SetLed(3, {255, 0, 0, 255});       // 254 → capped at 247
    const HeadsetFrame frame = BuildHeadsetFrame(engine);
    // Each 17-byte report holds 0xFF, a register pair, a 0, seven channel bytes at 4–10, then
    // zeros. The checks put red in reports 0–3, green in 4–7 and blue in 8–11, with the first
    // report of each group holding LEDs 0–6 and the second holding LEDs 7–13.
    const uint8_t registers[12][2] = {{0x22, 0xAA}, {0x22, 0xAD}, {0x44, 0xAA}, {0x44, 0xAD},
                                      {0x22, 0xAB}, {0x22, 0xAE}, {0x44, 0xAB}, {0x44, 0xAE},
                                      {0x22, 0xAC}, {0x22, 0xAF}, {0x44, 0xAC}, {0x44, 0xAF}};
    for (size_t n = 0; n < 12; ++n) {
        EXPECT_EQ(frame[n][0], 0xFF);
        EXPECT_EQ(frame[n][1], registers[n][0]) << n;
        EXPECT_EQ(frame[n][2], registers[n][1]) << n;
        EXPECT_EQ(frame[n][3], 0);
        for (size_t b = 11; b < 17; ++b)
            EXPECT_EQ(frame[n][b], 0);
    }
    EXPECT_EQ(frame[0][4 + 3], 247);               // red of LED 3
    EXPECT_EQ(frame[1][4 + 0], (70 * 255) >> 8);   // red of LED 7
    EXPECT_EQ(frame[1][4 + 5], 127);               // red of LED 12
    EXPECT_EQ(frame[1][4 + 6], 0);                 // no LED 13
    EXPECT_EQ(frame[4][4 + 0], 247);               // green 255 → 254 → 247
    EXPECT_EQ(frame[8][4 + 1], (128 * 255) >> 8);  // blue of LED 1
}

TEST_F(AccessoryTest, HeadsetFrameReachesTheHeadsetOnceUntilItChanges) {
    ConnectHeadset();
    SetEffect(*headset_, {.mode = kAccessoryStatic, .brightness = 4, .red = 255, .green = 10});
    {
        // The engine is stepped under the effect-state lock, the same lock a light turn holds.
        auto lock = headset_->LockEffectState();
        headset_->Engine().StepStatic();
    }
    headset_->SendLightFrame();
    Drain(*headset_);
    headset_->SendLightFrame();  // the same frame: not sent again
    Drain(*headset_);
    const auto reports = WaitReports(12);
    ASSERT_EQ(reports.size(), 12u);
    const HeadsetFrame expected = BuildHeadsetFrame(headset_->Engine());
    for (size_t n = 0; n < 12; ++n)
        EXPECT_EQ(reports[n], expected[n]) << n;
    // Red 255 at full level is 254 after scaling, capped at 247.
    EXPECT_EQ(reports[0][4], 247);
    EXPECT_EQ(headset_->FramesSent(), 1u);

    // Changing one LED makes the frame differ, so 12 more reports follow, for 24 in all.
    headset_->Engine().SetLed(0, {1, 2, 3, 255});
    headset_->SendLightFrame();
    Drain(*headset_);
    EXPECT_EQ(WaitReports(24).size(), 24u);
}

TEST_F(AccessoryTest, FailedReportWriteDropsTheFrameAndPauses) {
    ConnectHeadset();
    headset_->Engine().SetLed(0, {9, 9, 9, 255});
    // With the headset unplugged, writing the report fails. The frame is counted as dropped and
    // sending pauses.
    ASSERT_TRUE(Sim().Unplug(Model::Headset));
    headset_->SendLightFrame();
    Drain(*headset_);
    EXPECT_EQ(headset_->FramesDropped(), 1u);
    EXPECT_EQ(headset_->FramesSent(), 0u);
    // Back within the pause: the next frame is dropped too, nothing is written.
    ASSERT_TRUE(Sim().Plug(Model::Headset));
    ASSERT_TRUE(headset_->Transceiver().OpenLink(LinkMode::kCable, FindPath(0x0C76, 0x1630, 3, 0)));
    headset_->SendLightFrame();
    Drain(*headset_);
    EXPECT_EQ(headset_->FramesDropped(), 2u);
    EXPECT_EQ(headset_->FramesSent(), 0u);
    // After the pause the frame that was dropped goes out, though it has not changed.
    std::this_thread::sleep_for(250ms);
    headset_->SendLightFrame();
    Drain(*headset_);
    EXPECT_EQ(WaitReports(12).size(), 12u);
}

TEST_F(AccessoryTest, HeadsetBatteryRead) {
    ConnectHeadset();
    // The simulator's power status shows up as bytes 0 and 1 of the device's last reading.
    Sim().Device(Model::Headset).SetPowerStatus(55, 1);
    headset_->ReadPowerStatus();
    ASSERT_TRUE(headset_->LastPowerStatus());
    EXPECT_EQ((*headset_->LastPowerStatus())[0], 55);
    EXPECT_EQ((*headset_->LastPowerStatus())[1], 1);
}

// ---- The animation ----

// Runs `turns` light-thread turns (each one pass), as the light thread does.
class AnimationTest : public AccessoryTest {
  protected:
    void Turns(CNerioAccessoryDevice& device, int turns) {
        for (int i = 0; i < turns; ++i)
            Turn(device);
    }
    // The using-declaration names the base's protected member, so &Access::RunLightTurn has
    // pointer-to-CNerioAccessoryDevice-member type. That pointer can be applied to any
    // CNerioAccessoryDevice, reaching RunLightTurn from outside the class.
    struct Access : CNerioAccessoryDevice {
        using CNerioAccessoryDevice::RunLightTurn;
    };
    static void Turn(CNerioAccessoryDevice& device) {
        // Holds the effect-state lock for the turn, as the light thread does.
        auto lock = device.LockEffectState();
        (device.*&Access::RunLightTurn)(1000);
    }
};

TEST_F(AnimationTest, CustomEffectWithoutStepsGoesDark) {
    ConnectPad();
    // Effects 5, 9 and 42 have no steps. Three turns must take all 15 LEDs from level 50 to 0.
    for (const uint8_t effect : {uint8_t{5}, uint8_t{9}, uint8_t{42}}) {
        pad_->Engine().FillAll({50, 50, 50, 255});
        SetEffect(*pad_, {.mode = effect, .brightness = 4, .speed = 4});
        Turns(*pad_, 3);
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(pad_->Engine().Led(i).level, 0) << "effect " << int{effect} << " LED " << i;
    }
}

TEST_F(AnimationTest, SingleColourWaveAtTopSpeedMovesOneCurveStepPerPass) {
    ConnectPad();
    SetEffect(*pad_,
              {.mode = kAccessoryWave, .brightness = 4, .speed = 4, .direction = 1, .red = 255});
    Turn(*pad_);
    // Counter 1: LED i at curve position 1 + 1 + 7i.
    for (int i = 0; i < 15; ++i) {
        // The short breathing curve has 96 entries, so position (2 + 7i) % 96 gives LED 2 position
        // 16. The second turn moves LED 0 on to position 3.
        EXPECT_EQ(pad_->Engine().Led(i).level,
                  Scale(255, kShortBreathingCurve[static_cast<size_t>((2 + 7 * i) % 96)]));
    }
    Turn(*pad_);
    EXPECT_EQ(pad_->Engine().Led(0).level, Scale(255, kShortBreathingCurve[3]));
}

TEST_F(AnimationTest, HeadsetWaveUsesItsOwnSpacing) {
    ConnectHeadset();
    SetEffect(
        *headset_,
        {.mode = kAccessoryWave, .brightness = 4, .speed = 4, .direction = 1, .multi_color = 1});
    Turn(*headset_);
    for (int i = 0; i < 13; ++i) {
        // The headset spaces LEDs 16 apart on the 192-colour wheel, so LED 12 lands at (2 + 192) %
        // 192 = 2, the same colour as LED 0.
        const Rgb c = kColourWheel[static_cast<size_t>((1 + 1 + 16 * i) % 192)];
        EXPECT_EQ(headset_->Engine().Led(i), LedColour::Of(c, 255)) << i;
    }
}

TEST_F(AnimationTest, RotationsLightTheSeededMarkAndMirroredLeavesLedZero) {
    ConnectPad();
    SetEffect(
        *pad_,
        {.mode = kAccessoryRotation, .brightness = 4, .speed = 4, .direction = 1, .red = 200});
    Turns(*pad_, 2);  // the second frame triggers the seeded mark at LED 0
    EXPECT_GT(pad_->Engine().Led(0).level, 0);
    Turns(*pad_, 8);
    int lit = 0;
    for (int i = 0; i < 15; ++i)
        lit += pad_->Engine().Led(i).level > 0 ? 1 : 0;
    EXPECT_GE(lit, 2);  // the mark has moved on, leaving a fading trail

    SetEffect(*pad_, {.mode = kAccessoryMirroredRotation, .brightness = 4, .speed = 4, .red = 200});
    // A marker colour on LED 0. Mirrored rotation must leave it unchanged after 40 turns, while
    // LEDs 1–7 must equal LEDs 14–8.
    pad_->Engine().SetLed(0, {1, 2, 3, 4});
    Turns(*pad_, 40);
    EXPECT_EQ(pad_->Engine().Led(0), (LedColour{1, 2, 3, 4}));
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(pad_->Engine().Led(1 + i), pad_->Engine().Led(14 - i)) << "pair " << i;
}

TEST_F(AnimationTest, HeadsetMirroredRotationWritesOnlyItsLeds) {
    ConnectHeadset();
    SetEffect(*headset_, {.mode = kAccessoryMirroredRotation,
                          .brightness = 4,
                          .speed = 4,
                          .direction = 1,
                          .red = 200});
    Turns(*headset_, 40);
    EXPECT_EQ(headset_->LedCount(), 13);
    // The headset has 13 LEDs. Pairs 0 and 1 would compare with LEDs 14 and 13, which it lacks, so
    // only pairs 2–6 (LEDs 3–7 against 12–8) are checked.
    for (int i = 2; i < 7; ++i)
        EXPECT_EQ(headset_->Engine().Led(1 + i), headset_->Engine().Led(14 - i)) << "pair " << i;
}

}  // namespace
}  // namespace zepho7::devices
