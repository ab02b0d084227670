// The keyboard against the simulated keyboard: every check reads the bytes the simulated
// firmware holds.
#include "devices/keyboard_device.h"

#include <future>
#include <thread>

#include "recording_view.h"
#include "sim_fixture.h"
#include "storage/json_file.h"

namespace zepho7::devices {
namespace {

using keycodes::FunctionCode;
using sim::Link;
using sim::Model;
using sim::RegionId;

// Each test starts with a simulated keyboard plugged in by cable, a keyboard device whose user
// data goes to a folder beside the simulator's directory, and a RecordingView that the device owns
// but the test still reaches through view_. Nothing is read from the simulated firmware until a
// test calls Sync or opens a link itself.
class KeyboardDeviceTest : public testing::SimTest {
  protected:
    void SetUp() override {
        // The base SetUp comes first because dir_ and Sim() are only usable after it; a fatal
        // failure here ends SetUp, and gtest then skips the test body.
        SimTest::SetUp();
        ASSERT_TRUE(Sim().Plug(Model::Keyboard));
        // user_ is dir_ with "-user" appended, a sibling folder rather than a subfolder, so
        // TearDown has to remove it on its own.
        user_ = dir_ + "-user";
        kbd_ = std::make_unique<CNerioKeyboardDevice>(
            storage::DataFolders(std::string(ZEPHO7_SOURCE_DIR) + "/DefaultData", user_));
        auto view = std::make_unique<testing::RecordingView>();
        // The raw pointer is taken before ownership moves into kbd_; it stays valid only while
        // kbd_ lives, and TearDown ends kbd_ first.
        view_ = view.get();
        kbd_->SetView(std::move(view));
        // The device is set up with type 1 and interface slot 0's identity, the same slot
        // KeyboardPath looks up.
        DeviceSetup setup = DeviceSetup::ForType(1);
        setup.identity.info = kInterfaceSlots[0];
        kbd_->Setup(setup);
    }
    void TearDown() override {
        // The device is destroyed before its user folder is removed and before the simulator is
        // torn down. The error_code overload keeps a missing folder from throwing.
        kbd_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(user_, ignored);
        SimTest::TearDown();
    }
    static std::string KeyboardPath() {
        // The cable path of interface slot 0's product; the arguments are passed to FindPath as
        // they stand.
        return FindPath(0x320F, kInterfaceSlots[0].product_id, 1, 4);
    }
    void Sync() {
        // An ASSERT inside this helper returns only from Sync, so a failed open or read leaves the
        // calling test running with whatever the device held before.
        ASSERT_TRUE(kbd_->Transceiver().OpenLink(LinkMode::kCable, KeyboardPath()));
        ASSERT_EQ(kbd_->ReadFromDevice(), kResultOk);
    }
    void Poke(RegionId id, size_t at, std::vector<uint8_t> bytes) {
        // Writes bytes straight into a region of the simulated firmware, bypassing the device
        // object; tests do this before Sync so that the read sees the altered tables.
        ASSERT_TRUE(Sim().Device(Model::Keyboard).WriteRegion(id, at, bytes));
    }
    std::vector<uint8_t> Region(RegionId id, size_t at, size_t length) {
        // Reads back what the simulated firmware holds, which is what every check compares
        // against.
        return Sim().Device(Model::Keyboard).ReadRegion(id, at, length);
    }
    std::filesystem::path UserFolder() { return user_ / std::filesystem::path("keyboard"); }
    void SetEffect(uint8_t effect, uint8_t brightness = 4) {
        // Only the effect's mode, brightness and colour change in the profile's current light
        // record; the result of applying it is discarded. The colour 200, 100, 50 is what the
        // custom-colour checks later expect to see, either scaled or raw.
        storage::LightRecord r = kbd_->Profile().GetLightInfo();
        r.effect.mode = effect;
        r.effect.brightness = brightness;
        r.effect.red = 200;
        r.effect.green = 100;
        r.effect.blue = 50;
        kbd_->Profile().SetLightInfo(r);
        static_cast<void>(kbd_->ApplyLightSettings());
    }
    // A macro library of counts.size() macros, macro i holding counts[i] events.
    void MakeMacros(const std::vector<int>& counts) {
        // The folder may not exist yet in a fresh user directory, and WriteJsonFile writes into
        // it.
        std::filesystem::create_directories(UserFolder());
        Json::Value library;
        for (size_t i = 0; i < counts.size(); ++i) {
            // Guid "m<i>" names both the library entry and the file m<i>.mac, so the library's
            // order gives macro i its index.
            const std::string guid = "m" + std::to_string(i);
            Json::Value info;
            info["MacroName"] = "macro_" + std::to_string(i);
            info["Guid"] = guid;
            library["MacroInfo"].append(info);
            Json::Value file;
            file["Events"] = Json::Value(Json::arrayValue);
            for (int e = 0; e < counts[i]; ++e) {
                Json::Value ev;
                // Events alternate between down and up, starting with down, each on Button i. The
                // Delay is stored as a string, 300 + e: event 0 waits 300, event 1 waits 301.
                ev["Action"] = e % 2 == 0 ? "down" : "up";
                ev["Type"] = 10;
                ev["Button"] = static_cast<int>(i);
                ev["Delay"] = std::to_string(300 + e);
                file["Events"].append(ev);
            }
            ASSERT_TRUE(storage::WriteJsonFile(file, UserFolder() / (guid + ".mac")));
        }
        // The library is written only after every macro file it names exists.
        ASSERT_TRUE(storage::WriteJsonFile(library, UserFolder() / "macro.config"));
    }

    // Per-test user data folder, removed in TearDown.
    std::filesystem::path user_;
    // Non-owning; kbd_ owns the view.
    testing::RecordingView* view_ = nullptr;
    std::unique_ptr<CNerioKeyboardDevice> kbd_;
};

// The position map gives each UI key the position of its code in the read key table, and the LED
// map gives its LED index. In both maps 255 stands for none.
TEST_F(KeyboardDeviceTest, FullReadBuildsBothMaps) {
    // Position 5 no longer holds UI key 5's code (20 00 3e); position 7 claims an LED past n.
    Poke(RegionId::Keys, 5 * 3, {0x20, 0x00, 0x99});
    // Poking byte 5 × 3 works because each position holds a three-byte code; only its last byte
    // changes. Both pokes land before the read, so the maps are built from the altered tables.
    Poke(RegionId::Attrs, 7, {200});
    Sync();
    // The read finds 126 positions, so UI keys from 126 up cannot have one.
    EXPECT_EQ(kbd_->KeyPositions(), 126);
    const auto& pos = kbd_->PositionMap();
    const auto& led = kbd_->LedMap();
    struct Case {
        int key;
        int position;
        int led;
    };
    const Case cases[] = {
        {0, 0, 0},       {125, 125, 125},  // ordinary keys
        {5, 255, 255},                     // its code is gone: never written, never lit
        {7, 7, 255},                       // an LED index past the key count: none
        {18, 18, 255},   {19, 19, 255},    // the placeholders each take their own position
        {20, 20, 255},   {104, 104, 255},
        {126, 255, 255}, {169, 255, 255},  // more placeholders than positions
    };
    // Each failure is labelled with the UI key, so one loop covers every case.
    for (const Case& c : cases) {
        EXPECT_EQ(pos[static_cast<size_t>(c.key)], c.position) << c.key;
        EXPECT_EQ(led[static_cast<size_t>(c.key)], c.led) << c.key;
    }
}

TEST_F(KeyboardDeviceTest, OverlongKeyTableEndsTheRead) {
    sim::DeviceInfo info;
    info.key_count = 171;
    // The information is changed before the link is opened, so the read takes the new key count.
    Sim().Device(Model::Keyboard).SetInformation(info);
    ASSERT_TRUE(kbd_->Transceiver().OpenLink(LinkMode::kCable, KeyboardPath()));
    // With a key count of 171 the read ends with kResultBadBank and leaves key 0 at kNoPosition,
    // so no position map was built from it.
    EXPECT_EQ(kbd_->ReadFromDevice(), kResultBadBank);
    EXPECT_EQ(kbd_->PositionMap()[0], kNoPosition);
}

TEST_F(KeyboardDeviceTest, LightRecordIsWrittenAsTheKeyboardKeepsIt) {
    Sync();
    struct Case {
        uint8_t effect;
        uint8_t speed;
        uint8_t written_effect;
        uint8_t written_speed;
    };
    // Effect 31 (a custom light) is written as list entry 0's value.
    for (const Case c : {Case{5, 1, 5, 3}, Case{31, 4, 0, 0}, Case{30, 0, 30, 4}}) {
        storage::LightRecord r = kbd_->Profile().GetLightInfo();
        // The eight effect values land in bytes 1 to 8 in this order. Across the three cases the
        // written speed byte is 4 minus the profile's speed (1 gives 3, 0 gives 4), and effect 31
        // writes 0 for both effect and speed.
        r.effect = {c.effect, 3, c.speed, 1, 1, 10, 20, 30};
        r.zzcc_led_mode = 2;
        r.custom_group = 1;
        kbd_->Profile().SetLightInfo(r);
        kbd_->SetSettings({.repeat = 3,
                           .repeat_delay = 1,
                           .key6_flag = 1,
                           .polling_rate = 2,
                           .w_flag = 1,
                           .win_flag = 0});
        ASSERT_EQ(kbd_->WriteLightSettings({}), kResultOk);
        // Byte 19 holds zzcc_led_mode. Bytes 20 to 23 hold w_flag, key6_flag, win_flag and
        // polling_rate, at the same offsets the selector test reads them from; here they come out
        // as 1, 1, 0, 2.
        const std::vector<uint8_t> expected = {0,  c.written_effect,
                                               3,  c.written_speed,
                                               1,  1,
                                               10, 20,
                                               30, 0,
                                               0,  0,
                                               0,  0,
                                               0,  0,
                                               0,  0,
                                               0,  2,
                                               1,  1,
                                               0,  2,
                                               0,  0,
                                               1};
        // Only the first 27 bytes of the light region are compared, and each failure is labelled
        // with the effect.
        EXPECT_EQ(Region(RegionId::Light, 0, 27), expected) << int(c.effect);
    }
}

TEST_F(KeyboardDeviceTest, LightRecordIsReadAtTheSelector) {
    Sync();
    // Selector 2: the record at 50. Effect 12, brightness 2, speed byte 1, W flag, polling 1.
    Poke(RegionId::Light, 0, {2});
    // The selector byte at offset 0 picks which record is read. Records are 25 bytes apart, so
    // selector 2 reads from offset 50.
    Poke(RegionId::Light, 50, {0, 12, 2, 1, 1, 0, 9, 8, 7});
    // Offset 19 within the record holds zzcc_led_mode 3, then w_flag 1, key6_flag 0, win_flag 1
    // and polling_rate 1.
    Poke(RegionId::Light, 50 + 19, {3, 1, 0, 1, 1});
    ASSERT_EQ(kbd_->ReadLightRecord(), kResultOk);
    const storage::LightRecord r = kbd_->GetLightRecord();
    // The speed byte 1 comes back as speed 3, the inverse of the write side's 4 minus the speed.
    EXPECT_EQ(r.effect, (storage::EffectSettings{12, 2, 3, 1, 0, 9, 8, 7}));
    EXPECT_EQ(r.zzcc_led_mode, 3);
    // One read fills the returned record, the animation's record, and the profile's light and
    // keyboard settings alike.
    EXPECT_EQ(kbd_->Animation().Record().effect.mode, 12);
    const storage::KeyboardSettings s = kbd_->Profile().GetKeyboardSettings();
    EXPECT_EQ(s.w_flag, 1);
    EXPECT_EQ(s.key6_flag, 0);
    EXPECT_EQ(s.win_flag, 1);
    EXPECT_EQ(s.polling_rate, 1);
    EXPECT_EQ(kbd_->Profile().GetLightInfo().effect.mode, 12);
}

TEST_F(KeyboardDeviceTest, NotificationsChooseTheRecord) {
    Sync();
    InterfaceSlot slot;
    slot.info = kInterfaceSlots[1];
    slot.path = FindPath(0x320F, kInterfaceSlots[1].product_id, 1, 3);
    // Notifications come through a second interface, slot 1, on its own path, opened for the cable
    // link.
    ASSERT_TRUE(kbd_->OpenNotificationCollection(slot, kLinkCable));
    ASSERT_TRUE(Sim().SendNotification(Model::Keyboard, Link::Cable, 0x1132));
    // The notification's effect is observed through the view: the check waits until the device has
    // asked for the resync timer before reading the selector.
    ASSERT_TRUE(view_->WaitTimer(kTimerResync));
    EXPECT_EQ(kbd_->Selector(), 2);
    // The next read takes the record the keyboard named: effect 7 at 2 × 25.
    Poke(RegionId::Light, 0, {2});
    // The record is poked after the notification and then read by the refresh, so the refresh
    // reads at the selector the notification set.
    Poke(RegionId::Light, 2 * 25 + 1, {7});
    kbd_->RefreshLightFromDevice();
    EXPECT_EQ(kbd_->GetLightRecord().effect.mode, 7);
}

TEST_F(KeyboardDeviceTest, MacroKeysAreRenumberedByFirstUse) {
    // Six macros with one event each, indices 0 to 5.
    MakeMacros({1, 1, 1, 1, 1, 1});
    Sync();
    // UI keys 22 and 23 (positions 22, 23) take macros 5 and 2; key 24 a macro past the list.
    ASSERT_TRUE(kbd_->SetKeyAssignment(22, keycodes::EncodeMacro(5, 0, 0)));
    // Key 24's macro 6 is one past the library's last index, 5.
    ASSERT_TRUE(kbd_->SetKeyAssignment(23, keycodes::EncodeMacro(2, 0, 0)));
    ASSERT_TRUE(kbd_->SetKeyAssignment(24, keycodes::EncodeMacro(6, 0, 0)));
    // Macros are listed in order of first use by position, so 5 comes before 2, and macro 6 is not
    // listed.
    EXPECT_EQ(kbd_->ListMacros(), (std::vector<int>{5, 2}));
    ASSERT_EQ(kbd_->WriteCurrentKeyAssignments(0), kResultOk);
    const std::vector<uint8_t> keys = Region(RegionId::Keys, 22 * 3, 9);
    // On the keyboard macro 5 is written as 0 and macro 2 as 1 (70 00 00 and 70 01 00), while key
    // 24 gets 20 00 20 instead of a macro code.
    EXPECT_EQ(keys, (std::vector<uint8_t>{0x70, 0, 0, 0x70, 1, 0, 0x20, 0x00, 0x20}));
    // Bank 1 is refused with kResultBadBank.
    EXPECT_EQ(kbd_->WriteCurrentKeyAssignments(1), kResultBadBank);
}

TEST_F(KeyboardDeviceTest, ReassignedKeyIsFoundAgain) {
    Sync();
    ASSERT_TRUE(kbd_->SetKeyAssignment(22, FunctionCode{0x20, 0x00, 0x04}));
    // The profile is saved with the new code 20 00 04 before the write and the read that follows.
    ASSERT_TRUE(kbd_->Profile().Save());
    ASSERT_EQ(kbd_->WriteCurrentKeyAssignments(0), kResultOk);
    ASSERT_EQ(kbd_->ReadFromDevice(), kResultOk);
    // The read still finds key 22 at position 22 and LED 22, although that position no longer
    // holds its factory code.
    EXPECT_EQ(kbd_->PositionMap()[22], 22);
    EXPECT_EQ(kbd_->LedMap()[22], 22);
    // And it can be given its own function back.
    ASSERT_TRUE(kbd_->SetKeyAssignment(22, keycodes::kKeyboardFactoryCodes[22]));
    ASSERT_EQ(kbd_->WriteCurrentKeyAssignments(0), kResultOk);
    // Key 22's factory code is 20 00 1e; writing it back puts those bytes at position 22 again.
    EXPECT_EQ(Region(RegionId::Keys, 22 * 3, 3), (std::vector<uint8_t>{0x20, 0x00, 0x1e}));
}

TEST_F(KeyboardDeviceTest, MacroIndexAtTheCountGetsTheDefault) {
    MakeMacros({1, 1, 1});
    Sync();
    // With three macros the indices run from 0 to 2, so index 3 equals the count.
    ASSERT_TRUE(kbd_->SetKeyAssignment(0, keycodes::EncodeMacro(3, 0, 0)));
    ASSERT_EQ(kbd_->WriteCurrentKeyAssignments(0), kResultOk);
    // Key 0 gets 20 00 29, the code the settings test shows as key 0's current code after a read.
    EXPECT_EQ(Region(RegionId::Keys, 0, 3), (std::vector<uint8_t>{0x20, 0x00, 0x29}));
}

TEST_F(KeyboardDeviceTest, MacroImageFitsOrCountsTheEventsToRemove) {
    // 256 bytes of macro memory: 16 + 6 × 2 + 4 E = 256 for E = 57.
    sim::DeviceInfo info;
    // This is set before Sync, so the read takes 2 units as the size of the macro memory.
    info.macro_units = 2;
    Sim().Device(Model::Keyboard).SetInformation(info);
    MakeMacros({30, 27, 28});
    Sync();
    // Macros 0 and 1 hold 30 + 27 = 57 events: 16 + 12 + 4 × 57 = 256, exactly the memory.
    EXPECT_EQ(KeyboardMacroImageLength(std::vector<size_t>{30, 27}), 256u);
    const std::vector<int> fits = {0, 1};
    EXPECT_EQ(kbd_->WriteMacros(fits), 0);
    const std::vector<uint8_t> head = Region(RegionId::Macro, 0, 6);
    // The image starts with AA 55, then its length 00 01, which is 256 read little-endian, then
    // the macro count 2.
    EXPECT_EQ(head, (std::vector<uint8_t>{0xAA, 0x55, 0x00, 0x01, 2, 0}));
    // Counters are reset so that sessions_begun counts only what the refused write does.
    Sim().Device(Model::Keyboard).ResetCounters();
    const std::vector<int> over = {0, 2};  // one event more: 4 bytes over
    // Macros 0 and 2 hold 58 events, which makes a 260-byte image; the call returns 2 and writes
    // nothing.
    EXPECT_EQ(kbd_->WriteMacros(over), 2);
    // An image that does not fit is refused before any session with the keyboard begins.
    EXPECT_EQ(Sim().Device(Model::Keyboard).Counters().sessions_begun, 0u);
    EXPECT_EQ(kbd_->WriteMacros(std::vector<int>{}), 0);  // nothing to write
}

TEST_F(KeyboardDeviceTest, CustomColoursAreScaledOrRaw) {
    Sync();
    // SetEffect also gives the record the colour 200, 100, 50 that the frame checks expect.
    SetEffect(kKeyboardCustomColours, 1);  // brightness 80
    ASSERT_EQ(kbd_->SelectCustomGroup(2), kResultOk);
    // The chosen group is shown on the page as well.
    EXPECT_EQ(view_->custom_group, 2);
    // Each group's frame sits at group × 512 in the light-frame region. FillCustomColours(true)
    // writes the scaled values: 200 × 80 >> 8 = 62, 100 × 80 >> 8 = 31, 50 × 80 >> 8 = 15.
    ASSERT_EQ(kbd_->FillCustomColours(true), kResultOk);
    // Key 0 at LED 0: each channel × 80 >> 8.
    EXPECT_EQ(Region(RegionId::LightFrame, 2 * 512, 3),
              (std::vector<uint8_t>{200 * 80 >> 8, 100 * 80 >> 8, 50 * 80 >> 8}));
    // Painting one key writes its colour unscaled into its three-byte slot of the same frame, at 2
    // × 512 + 22 × 3 = 1090.
    ASSERT_EQ(kbd_->PaintCustomKey(22), kResultOk);
    EXPECT_EQ(Region(RegionId::LightFrame, 2 * 512 + 22 * 3, 3),
              (std::vector<uint8_t>{200, 100, 50}));
    EXPECT_EQ(kbd_->CustomColours()[22], (storage::CustomColour{200, 100, 50, 255}));
    // Group numbers run only from 0 to kColourGroups - 1.
    EXPECT_EQ(kbd_->SelectCustomGroup(kColourGroups), kResultBadBank);
    SetEffect(6);
    // Outside the custom-colour effect, painting a key is refused.
    EXPECT_EQ(kbd_->PaintCustomKey(22), kResultBadBank);
}

TEST_F(KeyboardDeviceTest, FaultsMidWriteGiveTheCommandsResult) {
    Sync();
    // The custom-colour effect is selected so that FillCustomColours has a colour table to write.
    SetEffect(kKeyboardCustomColours);
    struct Case {
        sim::FaultKind kind;
        int result;
    };
    const Case cases[] = {{sim::FaultKind::StatusRejected, kResultRejected},
                          {sim::FaultKind::StatusFailed, kResultFailed}};
    // Both fault kinds go through the same two writes, and each write returns the status the
    // simulated keyboard gave.
    for (const Case& c : cases) {
        // The third report of the colour table fails: the write stops there and the keyboard
        // gets its rest before anything else is sent.
        Sim().InjectFault(Model::Keyboard, {c.kind, 2, 1, 0, std::nullopt});
        // The fault is injected just before each write and cleared after it, so each write meets
        // only its own fault.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(kbd_->FillCustomColours(true), c.result) << static_cast<int>(c.kind);
        // At least 200 ms pass before the failed write returns.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
        Sim().ClearFaults(Model::Keyboard);
        // The key table: the fault on its second report.
        Sim().InjectFault(Model::Keyboard, {c.kind, 3, 1, 0, std::nullopt});
        EXPECT_EQ(kbd_->WriteCurrentKeyAssignments(0), c.result) << static_cast<int>(c.kind);
        Sim().ClearFaults(Model::Keyboard);
    }
    // The profile keeps what was asked for.
    EXPECT_EQ(kbd_->CustomColours()[0], (storage::CustomColour{200, 100, 50, 255}));
}

TEST_F(KeyboardDeviceTest, StreamsOnlyInTheStreamedEffectsByCable) {
    Sync();
    // Effect 6 is expected not to stream; effects 29 and 30 are expected to stream.
    for (const uint8_t effect : {uint8_t{6}, uint8_t{29}, uint8_t{30}}) {
        SetEffect(effect);
        // Counters are reset for each effect, so stream_frames counts only this effect's frame.
        Sim().Device(Model::Keyboard).ResetCounters();
        {
            // The effect state is locked only while the animation is fed and drawn, and the lock
            // is released before the frame is streamed.
            auto lock = kbd_->LockEffectState();
            // Each effect's frame differs from the last: an unchanged frame is not sent again.
            kbd_->Animation().OnAudioPeak(std::vector<int32_t>{effect == 30 ? 255 : 0, 255, 0});
            kbd_->Animation().DrawFrame(30, 0);
        }
        kbd_->StreamLightFrame();
        std::promise<void> done;
        // The job is posted after the stream request and waited for before the counters are read.
        ASSERT_TRUE(kbd_->PostJob([&done] { done.set_value(); }));
        done.get_future().wait();
        const bool streamed = effect != 6;
        EXPECT_EQ(Sim().Device(Model::Keyboard).Counters().stream_frames > 0, streamed)
            << int(effect);
    }
    // The last effect, 30, leaves its frame's first bytes in the stream region.
    EXPECT_EQ(Region(RegionId::Stream, 0, 3), (std::vector<uint8_t>{254, 254, 0}));
}

TEST_F(KeyboardDeviceTest, ReceiverCarriesNoColoursAndNoStream) {
    // The keyboard moves from the cable to the receiver before the link is opened on slot 2's
    // path.
    ASSERT_TRUE(Sim().Unplug(Model::Keyboard));
    ASSERT_TRUE(Sim().Plug(Model::Keyboard, Link::Receiver));
    ASSERT_TRUE(kbd_->Transceiver().OpenLink(
        LinkMode::kReceiver, FindPath(0x320F, kInterfaceSlots[2].product_id, 1, 4)));
    ASSERT_EQ(kbd_->ReadFromDevice(), kResultOk);
    SetEffect(kKeyboardCustomColours);
    // Counters are reset after the read, so requests counts only the two colour calls, which
    // succeed without sending anything.
    Sim().Device(Model::Keyboard).ResetCounters();
    EXPECT_EQ(kbd_->FillCustomColours(true), kResultOk);
    EXPECT_EQ(kbd_->PaintCustomKey(0), kResultOk);
    EXPECT_EQ(Sim().Device(Model::Keyboard).Counters().requests, 0u);
    // The music effect animates the page but sends nothing.
    SetEffect(kKeyboardMusic);
    kbd_->StreamLightFrame();
    kbd_->StartLightThread();
    // The thread runs for about 50 ms in the music effect; WaitIdle then lets queued work finish
    // before stream_reports is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(kbd_->StopLightThread(), StopOutcome::kEnded);
    ASSERT_TRUE(kbd_->Worker().WaitIdle(std::chrono::seconds(2)));
    EXPECT_EQ(Sim().Device(Model::Keyboard).Counters().stream_reports, 0u);
}

TEST_F(KeyboardDeviceTest, SettingsControlsAndTheFunctionKey) {
    // The view gets controls whose names BuildPage looks for: a key-light area holding key buttons
    // 110 and 0 and light preview 0, plus repeat-delay option 0 and its time label.
    const ControlId area = view_->Add(kPageRoot, "Layout", "keyboard_device_key_light");
    const ControlId key110 = view_->Add(area, "DeviceKeyButton", "key_110");
    const ControlId key0 = view_->Add(area, "DeviceKeyButton", "key_0");
    const ControlId light0 = view_->Add(area, "DeviceKeyButton", "light_0");
    const ControlId delay0 = view_->Add(kPageRoot, "Option", "repeat_delay_check_0");
    const ControlId label = view_->Add(kPageRoot, "Label", "repeat_delay_time_label1");
    DeviceSetup setup = DeviceSetup::ForType(1);
    setup.page_layout = "keyboarddevice.xml";
    // Setup runs again, now with the page layout, before BuildPage binds the controls; the read
    // comes after.
    kbd_->Setup(setup);
    kbd_->BuildPage();
    Sync();
    storage::KeyboardSettings settings;
    settings.repeat = 5;
    // A repeat delay of 7 is shown as option 0, with 250 ms on its label.
    settings.repeat_delay = 7;  // counts as 0
    kbd_->SetSettings(settings);
    kbd_->RefreshPanels();
    EXPECT_TRUE(view_->options[delay0]);
    EXPECT_EQ(view_->labels[label], "Repeat_Delay_Time250ms");
    EXPECT_EQ(view_->captions[key0], "Esc") << "the key's own name (the language lacks it)";
    EXPECT_TRUE(view_->Marked(key0));
    // Function page 2 disables key 110's button, and page 1 enables it again.
    kbd_->SelectFunctionPage(2);
    EXPECT_EQ(view_->Enabled(key110), false);
    kbd_->SelectFunctionPage(1);
    EXPECT_EQ(view_->Enabled(key110), true);
    // Selecting list entry 0 opens the key entry with key 0's current code.
    kbd_->SelectListEntry(0);
    ASSERT_TRUE(view_->key_entry);
    EXPECT_EQ(view_->key_entry->current, (FunctionCode{0x20, 0x00, 0x29}));
    // The light preview follows the frame.
    {
        // The LED is set under the effect-state lock, and SendLightFrame then carries it to the
        // preview.
        auto lock = kbd_->LockEffectState();
        kbd_->Engine().SetLed(0, {10, 20, 30, 255});
    }
    kbd_->SendLightFrame();
    // The tint packs red in the low byte, blue in the next and green above: 10 + 30 × 256 + 20 ×
    // 65536 = 1318410.
    EXPECT_EQ(view_->tints[light0].value, 10u | (30u << 8) | (20u << 16));
}

// The light thread paces the keyboard's frames: it streams the music effect by cable with no
// frame timer on the page's thread, asks the page's thread for the previews only when the keys
// changed and at most every 33 ms, not at all while the window is hidden, and rests in a static
// effect.
TEST_F(KeyboardDeviceTest, LightThreadStreamsFramesAndAsksForPreviewsOnlyOnChange) {
    using namespace std::chrono_literals;
    view_->keep_page_tasks = true;  // the test plays the page's thread
    const ControlId area = view_->Add(kPageRoot, "Layout", "keyboard_device_key_light");
    const ControlId light0 = view_->Add(area, "DeviceKeyButton", "light_0");
    DeviceSetup setup = DeviceSetup::ForType(1);
    setup.page_layout = "keyboarddevice.xml";
    kbd_->Setup(setup);
    kbd_->BuildPage();
    Sync();
    // Polls up to 400 times at 5 ms, about 2 s in all.
    const auto eventually = [](const auto& done) {
        for (int i = 0; i < 400; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    const auto frames = [this] { return Sim().Device(Model::Keyboard).Counters().stream_frames; };
    const auto tint = [this, light0] {
        // Runs the queued page tasks before reading, so the result is what the page's thread would
        // show; the value is 0 while light 0 has no tint.
        view_->RunTasks();
        return view_->tints.count(light0) != 0 ? view_->tints[light0].value : 0u;
    };
    SetEffect(6);  // static: the same frame at every step
    // Page work left from the read and the effect change is drained before the thread starts.
    view_->RunTasks();
    kbd_->StartLightThread();
    EXPECT_TRUE(eventually([&] {
        const LedColour led = kbd_->Engine().Led(0);
        // Waits until LED 0 is lit and its preview carries the same tint.
        return led.level != 0 && tint() == TintValue(led);
    }));
    std::this_thread::sleep_for(150ms);
    // After 150 ms more, nothing has been queued for the page and nothing has been streamed.
    EXPECT_EQ(view_->RunTasks(), 0u) << "the same colours: the page's thread is left alone";
    EXPECT_EQ(frames(), 0u);

    // The music effect by cable: a frame every 5 ms; the previews at most every 33 ms.
    SetEffect(kKeyboardMusic);
    // The effect change may queue page work; draining it here makes asked count only the previews.
    view_->RunTasks();
    const uint64_t f0 = frames();
    size_t asked = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 500ms) {
        // The same loud level goes into every band every 20 ms.
        const std::vector<int32_t> loud(kSpectrumBands, 4000);
        kbd_->OnAudioLevels(loud, 0);
        std::this_thread::sleep_for(20ms);
        asked += view_->RunTasks();
    }
    EXPECT_TRUE(kbd_->Worker().WaitIdle(5s));
    const uint64_t streamed = frames() - f0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_GE(streamed, 50u) << "about 100 in 500 ms";
    // At one frame per 5 ms, 500 ms gives about 100; the upper bound allows two frames more than
    // the measured time does.
    EXPECT_LE(streamed, static_cast<uint64_t>(ms / 5 + 2)) << ms << " ms";
    // Previews at most every 33 ms allow at most about 15 in 500 ms; RunTasks every 20 ms counts
    // them.
    EXPECT_GE(asked, 3u);
    EXPECT_LE(asked, 16u);

    // Hidden to the tray: the stream goes on, the page's thread is not woken.
    kbd_->SetWindowHidden(true);
    view_->RunTasks();
    const uint64_t f1 = frames();
    for (int i = 0; i < 10; ++i) {
        // Levels alternate between 0 and 4000, so the frames keep changing while the window is
        // hidden.
        const std::vector<int32_t> levels(kSpectrumBands, i % 2 == 0 ? 0 : 4000);
        kbd_->OnAudioLevels(levels, 0);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(view_->RunTasks(), 0u);
    // More than 5 frames in about 200 ms show the stream went on.
    EXPECT_GT(frames(), f1 + 5);
    // A preview-only effect rests while hidden; shown again, the previews come at once.
    SetEffect(1);
    // Effect 1 only previews. Once the worker is idle, no frame is streamed for 100 ms and nothing
    // is asked of the page.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(kbd_->Worker().WaitIdle(5s));
    const uint64_t f2 = frames();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(frames(), f2);
    EXPECT_EQ(view_->RunTasks(), 0u);
    kbd_->SetWindowHidden(false);
    // Shown again, the page gets a task within the poll's 2 s.
    EXPECT_TRUE(eventually([&] { return view_->RunTasks() > 0; }));
    EXPECT_EQ(kbd_->StopLightThread(), StopOutcome::kEnded);
    EXPECT_TRUE(kbd_->Worker().WaitIdle(5s));
}

TEST_F(KeyboardDeviceTest, LightThreadDrawsAndStopsWithinItsBound) {
    Sync();
    SetEffect(1);
    kbd_->StartLightThread();
    // For 50 rounds a frame is sent and a key is pressed, the key index cycling through
    // kKeyboardKeys, while the thread runs.
    for (int i = 0; i < 50; ++i) {
        kbd_->SendLightFrame();
        kbd_->OnKeyEvent(i % kKeyboardKeys, kKeyPress);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(kbd_->StopLightThread(), StopOutcome::kEnded);
    // The thread ended on request, and by then it had drawn LED 0 in effect 1.
    EXPECT_NE(kbd_->Engine().Led(0).level, 0);
}

}  // namespace
}  // namespace zepho7::devices
