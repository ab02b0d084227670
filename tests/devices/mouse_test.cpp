// The mouse end to end against the simulated mouse: every check reads the bytes the simulated
// firmware holds, not the frames we sent.
#include "devices/mouse_device.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/trace.h"
#include "recording_view.h"
#include "sim_fixture.h"
#include "storage/json_file.h"
#include "storage/profile_list.h"
#include "storage/recoil_data.h"

namespace zepho7::devices {
namespace {

using namespace std::chrono_literals;
using keycodes::FunctionCode;
using sim::Link;
using sim::Model;
using sim::RegionId;

using PageView = testing::RecordingView;

// Stands in for the program's host and keeps each PostDeviceMessage as a triple, in arrival order,
// so tests can count and inspect them.
struct Host : DeviceHost {
    void PostDeviceMessage(int message, intptr_t first, intptr_t second) override {
        messages.push_back({message, first, second});
    }
    std::vector<std::array<intptr_t, 3>> messages;
};

// Each test starts with the simulated mouse plugged in both by cable and by receiver, a mouse
// device whose user data goes to a folder beside the simulator's directory, host_ as its host, and
// interface slot 4's identity. No link is open until Open or Sync.
class MouseDeviceTest : public testing::SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_TRUE(Sim().Plug(Model::Mouse));
        ASSERT_TRUE(Sim().Plug(Model::Mouse, Link::Receiver));
        // user_ is a sibling folder of dir_, removed in TearDown.
        user_ = dir_ + "-user";
        mouse_ = std::make_unique<CNerioMouseDevice>(
            storage::DataFolders(std::string(ZEPHO7_SOURCE_DIR) + "/DefaultData", user_));
        auto view = std::make_unique<PageView>();
        // The raw pointer is taken before ownership moves into mouse_ and stays valid only while
        // mouse_ lives.
        view_ = view.get();
        mouse_->SetView(std::move(view));
        DeviceSetup setup = DeviceSetup::ForType(0);
        // The device posts messages to host_ after Setup; host_ is declared before mouse_, so it
        // is destroyed after it.
        setup.host = &host_;
        setup.identity.info = kInterfaceSlots[4];
        mouse_->Setup(setup);
    }
    void TearDown() override {
        // The device is destroyed before its folder and the simulator.
        mouse_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(user_, ignored);
        SimTest::TearDown();
    }

    void Open(bool receiver = false) {
        // Only the named link is opened. The read is left to Sync, so tests can poke or inject
        // faults between the open and the read.
        ASSERT_TRUE(receiver ? mouse_->Transceiver().OpenLink(LinkMode::kReceiver, ReceiverPath())
                             : mouse_->Transceiver().OpenLink(LinkMode::kCable, MousePath()));
    }
    void Sync(bool receiver = false) {
        Open(receiver);
        ASSERT_EQ(mouse_->ReadFromDevice(), kResultOk);
    }
    void Poke(RegionId id, size_t at, std::vector<uint8_t> bytes) {
        // Writes into the simulated firmware directly, bypassing the device.
        ASSERT_TRUE(Sim().Device(Model::Mouse).WriteRegion(id, at, bytes));
    }
    std::vector<uint8_t> Region(RegionId id, size_t at, size_t length) {
        return Sim().Device(Model::Mouse).ReadRegion(id, at, length);
    }
    // A failed save ends only this helper; the test goes on.
    void SaveProfileOrFail() { ASSERT_TRUE(mouse_->Profile().Save()); }
    std::filesystem::path UserFolder() { return user_ / std::filesystem::path("mouse"); }

    // A macro library of `counts.size()` macros, macro i holding counts[i] key presses.
    void MakeMacros(const std::vector<int>& counts) {
        // Builds the same layout as the keyboard's library: macro i is the file m<i>.mac, with
        // counts[i] events alternating down and up on Button i, with delays 300, 301 and so on.
        std::filesystem::create_directories(UserFolder());
        Json::Value library;
        for (size_t i = 0; i < counts.size(); ++i) {
            const std::string guid = "m" + std::to_string(i);
            Json::Value info;
            info["MacroName"] = "macro_" + std::to_string(i);
            info["Guid"] = guid;
            library["MacroInfo"].append(info);
            Json::Value file;
            file["Events"] = Json::Value(Json::arrayValue);
            for (int e = 0; e < counts[i]; ++e) {
                Json::Value ev;
                ev["Action"] = e % 2 == 0 ? "down" : "up";
                ev["Type"] = 10;
                ev["Button"] = static_cast<int>(i);
                ev["Delay"] = std::to_string(300 + e);
                file["Events"].append(ev);
            }
            ASSERT_TRUE(storage::WriteJsonFile(file, UserFolder() / (guid + ".mac")));
        }
        ASSERT_TRUE(storage::WriteJsonFile(library, UserFolder() / "macro.config"));
    }

    std::filesystem::path user_;
    // Declared before mouse_, so it outlives the device that posts to it.
    Host host_;
    PageView* view_ = nullptr;
    std::unique_ptr<CNerioMouseDevice> mouse_;
};

TEST_F(MouseDeviceTest, SyncReadsInformationKeyTableAndTheActiveBlock) {
    // Block 2 active, speed byte 1 (speed 3), active DPI stage 4.
    Poke(RegionId::Light, 0, {2});
    // Byte 0 of the light region selects the active block. Blocks are 128 bytes apart, so block 2
    // starts at 256, with its speed byte at +3 and its DPI stage at +12.
    Poke(RegionId::Light, 2 * 128 + 3, {1});
    Poke(RegionId::Light, 2 * 128 + 12, {4});
    Sync();
    const MouseInfo& info = mouse_->Info();
    // These values are the simulated mouse's defaults.
    EXPECT_EQ(info.key_count, 11);
    EXPECT_EQ(info.dpi_step, 50);
    EXPECT_EQ(info.max_slider, 518);
    EXPECT_EQ(info.lowest_dpi, 100);
    EXPECT_EQ(info.macro_memory, 4096u);
    // Each of the 11 keys sits at its own position in the read table.
    for (int j = 0; j < 11; ++j)
        EXPECT_EQ(mouse_->LogicalKeyMap().at(j), j);
    EXPECT_EQ(mouse_->ActiveBlock(), 2);
    EXPECT_EQ(mouse_->ActiveDpiStage(), 4);
    const LightState s = mouse_->GetLightState();
    EXPECT_EQ(s.record.effect.mode, 2);  // block 2 holds mode 2
    // The speed byte 1 is read as speed 3.
    EXPECT_EQ(s.record.effect.speed, 3);
    EXPECT_EQ(s.record.effect.blue, 255);  // block 2 is blue
    // What was read is in the saved profile.
    storage::CMouseProfiledata reread;
    // A fresh profile object reading the file shows that the read was saved, not only held in
    // memory; the load's own result is discarded.
    static_cast<void>(reread.LoadSection(mouse_->Profile().GetProfilePath()));
    EXPECT_EQ(reread.GetActiveDpiStage(), 4);
    EXPECT_EQ(reread.GetLightInfo().effect.speed, 3);
    // Exactly the prescribed exchanges: begin, info, key table, end, two light reads (3 reports).
    std::vector<uint8_t> commands;
    // Byte 3 of each request frame is its command.
    for (const sim::Request& r : Sim().Requests(Model::Mouse))
        commands.push_back(r.frame[3]);
    EXPECT_EQ(commands, (std::vector<uint8_t>{0x01, 0x03, 0x07, 0x02, 0x05, 0x05, 0x05}));
}

TEST_F(MouseDeviceTest, KeyMissingFromTheTableStaysUnmappedAndUnwritten) {
    // Position 8, at offset 24, gets 20 00 04 before the read, so key 8's own code is missing from
    // the table.
    Poke(RegionId::Keys, 8 * 3, {0x20, 0x00, 0x04});
    Sync();
    EXPECT_EQ(mouse_->LogicalKeyMap().at(8), kNoDeviceKey);
    // Assigning key 8 succeeds in the profile, but nothing is written at its position, which keeps
    // 20 00 04.
    ASSERT_TRUE(mouse_->SetKeyAssignment(8, {0x20, 0x00, 0x05}));
    ASSERT_TRUE(mouse_->SetKeyAssignment(0, {0x20, 0x02, 0x04}));
    EXPECT_EQ(mouse_->WriteCurrentKeyAssignments(0), kResultOk);
    EXPECT_EQ(Region(RegionId::Keys, 0, 3), (std::vector<uint8_t>{0x20, 0x02, 0x04}));
    EXPECT_EQ(Region(RegionId::Keys, 24, 3), (std::vector<uint8_t>{0x20, 0x00, 0x04}));
    // The profile is saved before the read that follows.
    SaveProfileOrFail();

    // Read again: key 0 is found by the code it was written with and can be given back its own
    // function; key 8 stays unmapped.
    ASSERT_EQ(mouse_->ReadFromDevice(), kResultOk);
    EXPECT_EQ(mouse_->LogicalKeyMap().at(0), 0);
    EXPECT_EQ(mouse_->LogicalKeyMap().at(8), kNoDeviceKey);
    // 10 01 00 is key 0's own code, as read from position 0 of the simulated table.
    ASSERT_TRUE(mouse_->SetKeyAssignment(0, {0x10, 0x01, 0x00}));
    EXPECT_EQ(mouse_->WriteCurrentKeyAssignments(0), kResultOk);
    EXPECT_EQ(Region(RegionId::Keys, 0, 3), (std::vector<uint8_t>{0x10, 0x01, 0x00}));
}

TEST_F(MouseDeviceTest, SettingsBlockIsWrittenFromTheProfile) {
    // Each case gives a profile mode and speed and the bytes written for them. As on the keyboard,
    // the speed byte is 4 minus the speed, and mode 12 writes 0 for both.
    struct Case {
        int mode, speed;
        uint8_t mode_byte, speed_byte;
    } const cases[] = {{12, 4, 0, 0}, {3, 0, 3, 4}, {11, 2, 11, 2}};
    Sync();
    for (const Case& c : cases) {
        storage::CMouseProfiledata& p = mouse_->Profile();
        storage::LightRecord light = p.GetLightInfo();
        light.effect.mode = static_cast<uint8_t>(c.mode);
        light.effect.speed = static_cast<uint8_t>(c.speed);
        light.effect.brightness = 3;
        light.effect.direction = 1;
        light.effect.red = 10;
        light.effect.green = 20;
        light.effect.blue = 30;
        p.SetLightInfo(light);
        // Stage 0's 16-bit values 0x0102 and 0x0304, and stage 1's 518 and 7, are written low byte
        // first.
        std::vector<storage::DpiStage> stages(2);
        stages[0] = {1, 0, 0x0102, 0x0304, 1, 2, 3};
        stages[1] = {0, 1, 518, 7, 4, 5, 6};
        p.SetDpiStages(stages);
        p.SetActiveDpiStage(1);
        storage::MouseSettings ms = p.GetMouseSettings();
        ms.report_stage = 0x0104;
        p.SetMouseSettings(ms);
        // Writes block 1 with a 2560 × 1440 screen; block 1 starts at 128 and is read back as 80
        // bytes.
        ASSERT_EQ(
            mouse_->WriteLightSettings(
                {.block = 1, .block0_value = 0, .caller_value = 1, .width = 2560, .height = 1440}),
            kResultOk);
        const std::vector<uint8_t> b = Region(RegionId::Light, 128, 80);
        const std::vector<uint8_t> head(b.begin(), b.begin() + 14);
        // Bytes 11 and 12 hold report_stage 0x0104 low byte first, as 04 01.
        EXPECT_EQ(head,
                  (std::vector<uint8_t>{0, c.mode_byte, 3, c.speed_byte, 1,
                                        light.effect.multi_color, 10, 20, 30, 0, 0, 0x04, 1, 0}))
            << c.mode;
        const std::vector<uint8_t> s(b.begin() + 14, b.begin() + 32);
        // Each stage takes nine bytes: 0x0102 becomes 2, 1 and 0x0304 becomes 4, 3; 518 = 0x0206
        // becomes 6, 2 and 7 becomes 7, 0.
        EXPECT_EQ(s, (std::vector<uint8_t>{1, 0, 2, 1, 4, 3, 1, 2, 3,  //
                                           0, 1, 6, 2, 7, 0, 4, 5, 6}));
        EXPECT_EQ(b[68], 1);
        // Width and height are 16-bit little-endian: 2560 = 0x0A00 and 1440 = 0x05A0.
        EXPECT_EQ(b[69] | b[70] << 8, 2560);
        EXPECT_EQ(b[71] | b[72] << 8, 1440);
        EXPECT_EQ(b[73], 0);  // the default profile selects "correct_off" (0, 0)
        EXPECT_EQ(b[74], 0);
    }
}

TEST_F(MouseDeviceTest, SelectedCorrectionEntryGoesIntoTheBlock) {
    Sync();
    // The section is edited, saved and loaded again, so the profile object holds the new selection
    // before the write.
    Json::Value section = mouse_->Profile().GetSection();
    section["CorrectInfo"][0]["CorrectSelect"] = 0;
    section["CorrectInfo"][1]["CorrectSelect"] = 1;
    ASSERT_TRUE(mouse_->Profile().SaveSection(section, mouse_->Profile().GetProfilePath()));
    static_cast<void>(mouse_->Profile().LoadSection(mouse_->Profile().GetProfilePath()));
    ASSERT_EQ(mouse_->WriteLightSettings({.block = 0}), kResultOk);
    // Block 0 starts at 0, so bytes 73 and 74 are its correction bytes; with entry 1 selected they
    // become 3, 5 instead of the default 0, 0.
    EXPECT_EQ(Region(RegionId::Light, 73, 2), (std::vector<uint8_t>{3, 5}));
}

TEST_F(MouseDeviceTest, MacroKeysAreRenumberedInKeyOrder) {
    // Only macros 0, 2 and 5 have events.
    MakeMacros({2, 0, 4, 0, 0, 3, 0, 0, 0});  // nine macros
    Sync();
    // Keys 0 and 6 take macro 5 and key 3 takes macro 2; key 4's macro 9 lies past the library's
    // indices 0 to 8.
    ASSERT_TRUE(mouse_->SetKeyAssignment(0, {0x70, 5, 1}));
    ASSERT_TRUE(mouse_->SetKeyAssignment(3, {0x71, 2, 7}));
    ASSERT_TRUE(mouse_->SetKeyAssignment(4, {0x70, 9, 0}));  // beyond the library
    ASSERT_TRUE(mouse_->SetKeyAssignment(6, {0x70, 5, 0}));
    // Macros are listed in key order, each once: 5 from key 0, then 2 from key 3.
    EXPECT_EQ(mouse_->ListMacros(), (std::vector<int>{5, 2}));
    ASSERT_EQ(mouse_->WriteCurrentKeyAssignments(0), kResultOk);
    // Positions are key × 3. Macro 5 becomes 0 and macro 2 becomes 1, while the codes' other bytes
    // (01, 07) stay; key 4 gets 10 08 00 instead of a macro code.
    EXPECT_EQ(Region(RegionId::Keys, 0, 3), (std::vector<uint8_t>{0x70, 0, 1}));
    EXPECT_EQ(Region(RegionId::Keys, 9, 3), (std::vector<uint8_t>{0x71, 1, 7}));
    EXPECT_EQ(Region(RegionId::Keys, 12, 3), (std::vector<uint8_t>{0x10, 0x08, 0x00}));
    EXPECT_EQ(Region(RegionId::Keys, 18, 3), (std::vector<uint8_t>{0x70, 0, 0}));
    // The profile keeps the library numbers.
    EXPECT_EQ(mouse_->KeyAssignments()[3].current, (FunctionCode{0x71, 2, 7}));

    const std::vector<int> list = mouse_->ListMacros();
    ASSERT_EQ(mouse_->WriteMacros(list), kMacrosWritten);
    // 16 + 6 × 2 + 4 × (3 + 4) = 56 bytes: macro 5 (3 events) first, then macro 2 (4 events).
    const std::vector<uint8_t> image = Region(RegionId::Macro, 0, 60);
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 20),
              (std::vector<uint8_t>{0xAA, 0x55, 56, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                    20,   0,    36, 0}));
    // Each macro opens with its event count in four bytes; each event starts with its delay 300 as
    // 2C 01, then a byte as it stands, then the Button value, 5 for macro 5.
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 20, image.begin() + 28),
              (std::vector<uint8_t>{3, 0, 0, 0, 0x2C, 0x01, 0x8A, 5}));
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 36, image.begin() + 44),
              (std::vector<uint8_t>{4, 0, 0, 0, 0x2C, 0x01, 0x8A, 2}));
    // Byte 56 lies past the image.
    EXPECT_EQ(image[56], 0);
}

TEST_F(MouseDeviceTest, MacroLimitsLeaveTheDeviceUntouched) {
    MakeMacros({100, 100, 60, 251});
    Sync();
    // The memory size is changed after the read, and the write takes the new size.
    Poke(RegionId::Info, 18, {8});  // 1024 bytes
    const std::vector<uint8_t> before = Region(RegionId::Macro, 0, 64);
    const std::vector<int> three = {0, 1, 2};
    // The image is 16 + 6 × 3 + 4 × 260 = 1074 bytes, 50 over 1024; at 4 bytes an event that is 50
    // / 4 rounded up, 13 events.
    EXPECT_EQ(mouse_->WriteMacros(three), 13);  // 1074 bytes: 50 too many, 13 events
    // The memory is enlarged first, so the refusal below comes from the macro's own length.
    Poke(RegionId::Info, 18, {32});
    const std::vector<int> long_one = {3};
    EXPECT_EQ(mouse_->WriteMacros(long_one), kMacroTooLong);
    // Neither refusal wrote to the macro memory.
    EXPECT_EQ(Region(RegionId::Macro, 0, 64), before);
    EXPECT_EQ(mouse_->WriteMacros({}), kMacrosWritten);
}

TEST_F(MouseDeviceTest, RecoilImageHoldsTheFourGuns) {
    Sync();
    storage::RecoilData recoil(UserFolder(), std::string(ZEPHO7_SOURCE_DIR) + "/DefaultData");
    // InitShoot creates the recoil data in the mouse folder the device uses.
    ASSERT_TRUE(recoil.InitShoot());
    ASSERT_EQ(mouse_->WriteRecoilData(), kResultOk);
    const std::vector<uint8_t> image = Region(RegionId::Recoil, 0, 64);
    // 16 + 6 × 4 + 4 × 4 × 180 = 2920 bytes: four guns of 180 events at 4 bytes each.
    const size_t length = 16 + 6 * 4 + 4 * 4 * 180;
    // The bytes AA 55 read little-endian give 0x55AA.
    EXPECT_EQ(image[0] | image[1] << 8, 0x55AA);
    EXPECT_EQ(static_cast<size_t>(image[2] | image[3] << 8), length);
    EXPECT_EQ(image[4], 4);
    // The first gun's offset is 24 = 16 + 6 × 4, and its event count there reads 180.
    EXPECT_EQ(image[16] | image[17] << 8, 24);
    EXPECT_EQ(image[24] | image[25] << 8, 180);
    // Bullet 0's first event: press of the left button after 10 ms.
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 28, image.begin() + 32),
              (std::vector<uint8_t>{10, 0, 0x81, 1}));
}

TEST_F(MouseDeviceTest, ReceiverWithoutTheMouseSendsNothingElse) {
    Sync(true);
    // The receiver stays but loses the mouse. Requests are cleared so that only what the four
    // calls send is inspected.
    Sim().SetReceiverLinked(false);
    Sim().ClearRequests(Model::Mouse);
    const std::vector<uint8_t> before = Region(RegionId::Light, 0, 80);
    EXPECT_EQ(mouse_->WriteLightSettings({.block = 0}), kResultUnreachable);
    EXPECT_EQ(mouse_->WriteCurrentKeyAssignments(0), kResultUnreachable);
    EXPECT_EQ(mouse_->WriteMacros(std::vector<int>{0}), kMacrosLinkFailed);
    EXPECT_EQ(mouse_->ReadLightSettings(), kResultUnreachable);
    EXPECT_FALSE(mouse_->IsReachableByReceiver());
    // Every request sent was a link query, and the light block was left unchanged.
    for (const sim::Request& r : Sim().Requests(Model::Mouse))
        EXPECT_EQ(r.frame[3], kCmdQueryLink);
    EXPECT_EQ(Region(RegionId::Light, 0, 80), before);

    Sim().SetReceiverLinked(true);
    EXPECT_TRUE(mouse_->IsReachableByReceiver());
    // With the link back, the power status goes both to the page and to the host, as a single
    // kMessagePowerStatus message.
    mouse_->ReadPowerStatus();
    EXPECT_EQ(view_->power, (std::vector<uint8_t>{80, 0, 0, 1, 0, 0}));
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.messages[0][0], kMessagePowerStatus);
}

// Through the receiver the link guard keeps the cause: "away" only when the receiver says so,
// a refused link query names its status; the mouse is left as it was.
TEST_F(MouseDeviceTest, LinkGuardThroughTheReceiverKeepsTheCause) {
    // Each case starts from the same light block, which must stay unchanged through all three.
    Sync(true);
    const std::vector<uint8_t> before = Region(RegionId::Light, 0, 80);
    const struct {
        std::optional<sim::FaultKind> fault;
        bool linked;
        int result;
    } cases[] = {{sim::FaultKind::StatusRejected, true, kResultRejected},
                 {sim::FaultKind::StatusFailed, true, kResultFailed},
                 {std::nullopt, false, kResultUnreachable}};
    for (const auto& c : cases) {
        // The fault cases keep the link up, so the result is the link query's status; only the
        // fault-free case reports the link down.
        Sim().SetReceiverLinked(c.linked);
        // The fault is injected on the receiver link and cleared after each case.
        if (c.fault)
            Sim().InjectFault(Model::Mouse, {.kind = *c.fault, .link = Link::Receiver});
        EXPECT_EQ(mouse_->WriteLightSettings({.block = 0}), c.result) << c.result;
        Sim().ClearFaults(Model::Mouse);
    }
    EXPECT_EQ(Region(RegionId::Light, 0, 80), before);
}

// Macros first, then the key table; macros the mouse refuses stop the write before the key
// table, whose macro keys would otherwise point at macros the mouse does not hold.
TEST_F(MouseDeviceTest, RefusedMacrosLeaveTheKeyTableAlone) {
    // Macro 1 has 251 events, which the mouse refuses as too long.
    MakeMacros({3, 251});
    Sync();
    // Key 7, at position 21, points at macro 1.
    ASSERT_TRUE(mouse_->SetKeyAssignment(7, {0x70, 1, 0}));
    EXPECT_EQ(mouse_->CheckMacros(mouse_->ListMacros()), kMacroTooLong);
    Sim().ClearRequests(Model::Mouse);
    const KeysAndMacrosResult refused = mouse_->WriteKeysAndMacros(0);
    EXPECT_EQ(refused.macros, kMacroTooLong);
    EXPECT_FALSE(refused.keys.has_value());
    // Position 21 keeps its own code, 13 03 00.
    EXPECT_EQ(Region(RegionId::Keys, 21, 3), (std::vector<uint8_t>{0x13, 0x03, 0x00}));
    for (const sim::Request& r : Sim().Requests(Model::Mouse)) {
        EXPECT_NE(r.frame[3], kCmdWriteKeyTable);
        EXPECT_NE(r.frame[3], kCmdWriteMacroData);
    }

    // Pointing key 7 at macro 0, with three events, makes the check pass.
    ASSERT_TRUE(mouse_->SetKeyAssignment(7, {0x70, 0, 0}));
    EXPECT_EQ(mouse_->CheckMacros(mouse_->ListMacros()), kMacrosWritten);
    Sim().ClearRequests(Model::Mouse);
    const KeysAndMacrosResult written = mouse_->WriteKeysAndMacros(0);
    EXPECT_EQ(written.macros, kMacrosWritten);
    EXPECT_EQ(written.keys, kResultOk);
    EXPECT_EQ(Region(RegionId::Keys, 21, 3), (std::vector<uint8_t>{0x70, 0x00, 0x00}));
    EXPECT_EQ(Region(RegionId::Macro, 0, 2), (std::vector<uint8_t>{0xAA, 0x55}));
    std::vector<uint8_t> writes;
    // Each write spans several reports, so only changes of command are kept, which leaves the
    // order of the two writes.
    for (const sim::Request& r : Sim().Requests(Model::Mouse)) {
        if (r.frame[3] == kCmdWriteKeyTable || r.frame[3] == kCmdWriteMacroData) {
            if (writes.empty() || writes.back() != r.frame[3])
                writes.push_back(r.frame[3]);
        }
    }
    EXPECT_EQ(writes, (std::vector<uint8_t>{kCmdWriteMacroData, kCmdWriteKeyTable}));
}

// A mouse that reports more keys than a key table holds is not read further, nor cut short.
TEST_F(MouseDeviceTest, KeyCountAboveWhatAKeyTableHoldsStopsTheRead) {
    // The link is opened without a read, so the read below is the first.
    Open();
    // Byte 5 of the information holds the key count.
    Poke(RegionId::Info, 5, {171});
    EXPECT_EQ(mouse_->ReadDeviceSettings(), kResultBadBank);
    std::vector<uint8_t> commands;
    for (const sim::Request& r : Sim().Requests(Model::Mouse))
        commands.push_back(r.frame[3]);
    EXPECT_EQ(commands,
              (std::vector<uint8_t>{kCmdSessionBegin, kCmdReadDeviceInfo, kCmdSessionEnd}));
    // A count of 170 is read through.
    Poke(RegionId::Info, 5, {170});
    EXPECT_EQ(mouse_->ReadDeviceSettings(), kResultOk);
}

// The settings block is read also when the information or the key table could not be.
TEST_F(MouseDeviceTest, FailedDeviceReadStillReadsTheSettingsBlock) {
    Open();
    // Block 2 is selected before the read.
    Poke(RegionId::Light, 0, {2});
    // skip 1 lets the session begin and rejects the next request, the information read.
    Sim().InjectFault(Model::Mouse, {.kind = sim::FaultKind::StatusRejected, .skip = 1});
    EXPECT_EQ(mouse_->ReadFromDevice(), kResultRejected);
    // Although the read failed, the settings block was read and block 2's mode 2 was taken.
    EXPECT_EQ(mouse_->ActiveBlock(), 2);
    EXPECT_EQ(mouse_->GetLightState().record.effect.mode, 2);
}

TEST_F(MouseDeviceTest, LightThreadEndsWithTheMouseTrace) {
    Sync();
    mouse_->StartLightThread();
    // The capture starts after the thread and before the stop, so it holds the trace the stop
    // produces.
    trace::Capture capture;
    EXPECT_EQ(mouse_->StopLightThread(), StopOutcome::kEnded);
    EXPECT_TRUE(capture.Contains("MS灯光线程设定退出"));
}

// The light thread paces the mouse's frames: in the streamed mode it streams them with no frame
// timer on the page's thread, and it asks the page's thread for the previews only when the LEDs
// changed.
TEST_F(MouseDeviceTest, LightThreadStreamsFramesAndAsksForPreviewsOnlyOnChange) {
    view_->keep_page_tasks = true;  // the test plays the page's thread
    const ControlId layout = view_->Add(kPageRoot, "TabLayout", "mouse_device_seting_layout");
    const ControlId panel = view_->Add(layout, "SelectPanel", "keys");
    const ControlId led = view_->Add(panel, "DeviceKeyButton", "light_0_0");  // follows LED 0
    mouse_->BuildPage();
    Sync();
    // Changes mode, brightness and red in the profile and applies them, expecting success.
    const auto apply = [this](uint8_t mode, uint8_t red) {
        storage::LightRecord light = mouse_->Profile().GetLightInfo();
        light.effect.mode = mode;
        light.effect.brightness = 4;
        light.effect.red = red;
        mouse_->Profile().SetLightInfo(light);
        EXPECT_EQ(mouse_->ApplyLightSettings(), kResultOk);
    };
    // Polls up to 1000 times at 5 ms, about 5 s in all.
    const auto eventually = [](const auto& done) {
        for (int i = 0; i < 1000; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    const auto frames = [this] { return Sim().Device(Model::Mouse).Counters().stream_frames; };
    const auto shows = [this, led](uint32_t tint) {
        // Runs the page's queued work, then compares LED 0's preview with the given tint.
        view_->RunTasks();
        return view_->tints.count(led) != 0 && view_->tints[led].value == tint;
    };
    apply(kMouseStatic, 200);
    view_->RunTasks();  // the page's own work after the read
    mouse_->StartLightThread();
    // The preview reaches red 200.
    EXPECT_TRUE(eventually([&] { return shows(200); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(view_->RunTasks(), 0u);  // the same colours: the page's thread is left alone
    // The static mode streams no frame.
    EXPECT_EQ(frames(), 0u);
    apply(kMouseStatic, 50);
    // Red changed to 50 changes the LEDs, so a preview is asked for again.
    EXPECT_TRUE(eventually([&] { return shows(50); }));
    apply(kStreamedLightMode, 200);
    // The streamed mode sends frames without any timer on the page.
    EXPECT_TRUE(eventually([&] { return frames() >= 3; }));
    EXPECT_EQ(mouse_->StopLightThread(), StopOutcome::kEnded);
    EXPECT_TRUE(mouse_->Worker().WaitIdle(5s));
}

// The mouse's own previews (logo area and logo) follow its LEDs even while another program
// drives the lighting; the LED previews of the base part do not.
TEST_F(MouseDeviceTest, OwnPreviewsFollowTheLedsWhileLightingIsElsewhere) {
    PageView& v = *view_;
    const ControlId layout = v.Add(kPageRoot, "TabLayout", "mouse_device_seting_layout");
    const ControlId panel = v.Add(layout, "SelectPanel", "keys");
    const ControlId led = v.Add(panel, "DeviceKeyButton", "light_1");
    const ControlId extra = v.Add(panel, "DeviceKeyButton", "light_0_0");
    mouse_->BuildPage();
    // Lighting is handed elsewhere before the LEDs are set.
    mouse_->SetLightingEnabled(false);
    const LedColour colour{0x10, 0x20, 0x30, 200};
    mouse_->SetLedColour(0, colour);
    mouse_->SetLedColour(1, colour);
    mouse_->SendLightFrame();
    // The extra preview shows the colour at its level 200.
    EXPECT_EQ(v.tints[extra], (PageView::Tint{TintValue(colour), 200}));
    EXPECT_EQ(v.tints[led], (PageView::Tint{0xFFFFFFu, 255}));  // as BuildPage left it
}

TEST_F(MouseDeviceTest, DeviceErrorsAreReported) {
    Sync();
    const std::vector<uint8_t> before = Region(RegionId::Light, 0, 80);
    // skip 1 rejects the request after the session begins.
    Sim().InjectFault(Model::Mouse, {.kind = sim::FaultKind::StatusRejected, .skip = 1});
    EXPECT_EQ(mouse_->WriteLightSettings({.block = 0}), kResultRejected);
    // The first 56 bytes of the light region are unchanged by the rejected write.
    EXPECT_EQ(Region(RegionId::Light, 0, 56),
              std::vector<uint8_t>(before.begin(), before.begin() + 56));
    // skip 2 lets two requests through and fails the third.
    Sim().InjectFault(Model::Mouse, {.kind = sim::FaultKind::StatusFailed, .skip = 2});
    EXPECT_EQ(mouse_->WriteCurrentKeyAssignments(0), kResultFailed);
}

TEST_F(MouseDeviceTest, AKeyTableThatWasNotReadIsNeverWritten) {
    struct Case {
        const char* what;
        bool read_again_fails;
        int result;
    };
    const Case cases[] = {{"the write reads the table again", false, kResultOk},
                          {"the table cannot be read again", true, kKeyTableUnread}};
    for (const Case& c : cases) {
        // Each case starts from the simulated mouse's own key table.
        Sim().Device(Model::Mouse).FactoryReset();
        Open();
        // The synchronisation's key table read fails: begin, information, key table.
        Sim().InjectFault(Model::Mouse, {.kind = sim::FaultKind::StatusRejected, .skip = 2});
        // The sync's key-table read is rejected, so the device has not read the table.
        EXPECT_EQ(mouse_->ReadFromDevice(), kResultRejected) << c.what;
        // Key 3 is assigned regardless.
        ASSERT_TRUE(mouse_->SetKeyAssignment(3, {0x20, 0x00, 0x04}));
        // The write's information read, then the read again: begin, information, key table.
        if (c.read_again_fails)
            Sim().InjectFault(Model::Mouse, {.kind = sim::FaultKind::StatusRejected, .skip = 3});
        // Requests are cleared, so table_writes counts only what this write sends.
        Sim().ClearRequests(Model::Mouse);
        EXPECT_EQ(mouse_->WriteCurrentKeyAssignments(0), c.result) << c.what;
        // Left click and every other key keep their functions; key 3 has its new one only when
        // the table could be read.
        EXPECT_EQ(Region(RegionId::Keys, 0, 3), (std::vector<uint8_t>{0x10, 0x01, 0x00})) << c.what;
        EXPECT_EQ(Region(RegionId::Keys, 9 * 3, 6),
                  (std::vector<uint8_t>{0x16, 0x90, 0x01, 0x14, 0x78, 0x02}))
            << c.what;
        // Key 3's own code is 10 10 00; it changes only when the table could be read again.
        const std::vector<uint8_t> key3 = c.read_again_fails
                                              ? std::vector<uint8_t>{0x10, 0x10, 0x00}
                                              : std::vector<uint8_t>{0x20, 0x00, 0x04};
        EXPECT_EQ(Region(RegionId::Keys, 3 * 3, 3), key3) << c.what;
        int table_writes = 0;
        for (const sim::Request& r : Sim().Requests(Model::Mouse))
            table_writes += r.frame[3] == kCmdWriteKeyTable ? 1 : 0;
        // When the table cannot be read again, nothing is written to it.
        EXPECT_EQ(table_writes, c.read_again_fails ? 0 : 1) << c.what;
    }
}

TEST_F(MouseDeviceTest, TheProfileTheWindowChoseIsLoadedWhateverTheListRecords) {
    Sync();
    // The profile the read chose first, which an unlisted id falls back to.
    const std::string first = mouse_->ProfileId();
    // A second profile list on the same user folder and the same defaults.
    storage::ProfileList list(storage::kind::kMouse, UserFolder(),
                              std::string(ZEPHO7_SOURCE_DIR) + "/DefaultData/mouse.Json");
    ASSERT_TRUE(list.InitProfiles());
    // AddProfile returns the new entry's index, which must be above 0.
    const int added = list.AddProfile();
    ASSERT_GT(added, 0);
    const std::string chosen = list.Entries()[static_cast<size_t>(added)].uuid;
    // The list file still records the first profile (recording the choice failed, say).
    ASSERT_TRUE(list.SelectProfile(0));
    // The list file records entry 0 while the device is told the added profile.
    mouse_->SetProfileId(chosen);
    mouse_->LoadProfile();
    EXPECT_EQ(mouse_->ProfileId(), chosen);
    // Profiles are stored as <uuid>.Json in the mouse folder.
    EXPECT_EQ(mouse_->Profile().GetProfilePath(), UserFolder() / (chosen + ".Json"));
    // A chosen profile that is no longer listed gives way to the list file's selection.
    mouse_->SetProfileId("2000_01_01_00_00_00_000");
    // The device is told an id the list does not hold.
    mouse_->LoadProfile();
    EXPECT_EQ(mouse_->ProfileId(), first);
}

// A ripple runs from a lit mark: once the profile's mode becomes a ripple mode, the light
// thread's steps light the LEDs as the mark passes them.
TEST_F(MouseDeviceTest, RippleModesLightTheLedsAfterTheirSettingsAreApplied) {
    Sync();
    for (const uint8_t mode : {5, 9}) {
        storage::LightRecord light = mouse_->Profile().GetLightInfo();
        light.effect.mode = mode;
        light.effect.brightness = 4;
        light.effect.speed = 4;
        mouse_->Profile().SetLightInfo(light);
        // Settings are applied before the thread starts, so its steps run the ripple mode.
        ASSERT_EQ(mouse_->ApplyLightSettings(), kResultOk);
        mouse_->StartLightThread();
        bool lit = false;
        // Polls for up to 200 × 5 ms for any LED to be lit; the thread is stopped before the next
        // mode.
        for (int i = 0; i < 200 && !lit; ++i) {
            std::this_thread::sleep_for(5ms);
            for (int led = 0; led < mouse_->LedCount(); ++led)
                lit = lit || mouse_->GetLedColour(led).level > 0;
        }
        EXPECT_EQ(mouse_->StopLightThread(), StopOutcome::kEnded);
        EXPECT_TRUE(lit) << "mode " << static_cast<int>(mode);
    }
}

TEST_F(MouseDeviceTest, BlockNotificationsChangeActiveBlockAndStage) {
    Sync();
    InterfaceSlot slot;
    // Slot 5's collection on MousePath(3) carries the notifications.
    slot.info = kInterfaceSlots[5];
    slot.path = MousePath(3);
    ASSERT_TRUE(mouse_->OpenNotificationCollection(slot, kLinkCable));
    ASSERT_TRUE(Sim().SendNotification(Model::Mouse, Link::Cable, 0x1205));
    ASSERT_TRUE(Sim().SendNotification(Model::Mouse, Link::Cable, 0x1132));
    ASSERT_TRUE(view_->WaitTimer(kTimerResync));
    // The two notifications, waited for through the resync timer, leave block 2 and stage 3.
    EXPECT_EQ(mouse_->ActiveBlock(), 2);
    EXPECT_EQ(mouse_->ActiveDpiStage(), 3);
    ASSERT_TRUE(Sim().SendNotification(Model::Mouse, Link::Cable, 0x1001));
    // No timer is awaited for this notification, so the block is polled for up to 1 s; the stage
    // stays 3.
    for (int i = 0; i < 200 && mouse_->ActiveBlock() != 1; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(mouse_->ActiveBlock(), 1);
    EXPECT_EQ(mouse_->ActiveDpiStage(), 3);
}

// The DPI button on the mouse: the simulated firmware moves the stage and notifies; the mouse
// follows at once and, after its re-read, the profile holds what the device holds.
TEST_F(MouseDeviceTest, DpiButtonOnTheMouseReachesTheProfile) {
    Sync();
    InterfaceSlot slot;
    slot.info = kInterfaceSlots[5];
    slot.path = MousePath(3);
    ASSERT_TRUE(mouse_->OpenNotificationCollection(slot, kLinkCable));
    // Press makes the simulated firmware move the stage up and send 0x1120.
    const sim::PressResult pressed = Sim().Press(Model::Mouse, sim::DeviceAction::DpiUp);
    ASSERT_EQ(pressed.notification, 0x1120);
    ASSERT_TRUE(view_->WaitTimer(kTimerResync));
    EXPECT_EQ(mouse_->ActiveDpiStage(), 2);
    mouse_->RefreshLightFromDevice();
    // After the refresh's re-read, the profile and block 0's stage byte at offset 12 both hold 2.
    EXPECT_EQ(mouse_->Profile().GetActiveDpiStage(), 2);
    EXPECT_EQ(Region(RegionId::Light, 12, 1), std::vector<uint8_t>{2});
}

TEST_F(MouseDeviceTest, PageBindingAndKeyInformation) {
    PageView& v = *view_;
    const ControlId layout = v.Add(kPageRoot, "TabLayout", "mouse_device_seting_layout");
    v.Add(layout, "Container", "other");
    const ControlId panel = v.Add(layout, "SelectPanel", "keys");
    std::vector<ControlId> keys;
    // Twelve key buttons, 0 to 11, are added, but key_11 stays unbound and KeyControl(11) gives
    // kNoControl.
    for (int i = 0; i <= 11; ++i)
        keys.push_back(v.Add(panel, "DeviceKeyButton", "key_" + std::to_string(i)));
    // "Light_2" binds LED 2. LED 3 is found through "light_3", given to Add for the control named
    // "area", and the logo preview through the "LOGO" argument.
    const ControlId led = v.Add(panel, "DeviceKeyButton", "Light_2");
    const ControlId extra = v.Add(panel, "DeviceKeyButton", "light_0_0");
    const ControlId by_data = v.Add(panel, "DeviceKeyButton", "area", "", "light_3");
    const ControlId logo = v.Add(panel, "DeviceKeyButton", "logo_button", "LOGO");
    const ControlId option0 = v.Add(kPageRoot, "Option", "mouse_device_seting_option_0");
    const ControlId option1 = v.Add(kPageRoot, "Option", "mouse_device_seting_option_1");
    const ControlId slider = v.Add(kPageRoot, "Slider", "DPI_slider_2");
    // BuildPage runs before any read. It binds the controls, gives the LED previews white at level
    // 255, shows tab 0 and checks option 0.
    mouse_->BuildPage();
    EXPECT_EQ(mouse_->SelectPanel(), panel);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(mouse_->KeyControl(i), keys[static_cast<size_t>(i)]);
    EXPECT_EQ(mouse_->KeyControl(11), kNoControl);
    EXPECT_EQ(mouse_->LedControl(2), led);
    EXPECT_EQ(mouse_->LedControl(3), by_data);
    EXPECT_EQ(mouse_->ExtraPreviews(), std::vector<ControlId>{extra});
    EXPECT_EQ(mouse_->LogoPreview(), logo);
    EXPECT_EQ(v.tints[led].value, 0xFFFFFFu);
    EXPECT_EQ(v.tints[extra].level, 255);
    EXPECT_EQ(v.tabs[layout], 0);
    EXPECT_TRUE(v.options[option0]);
    EXPECT_FALSE(v.options[option1]);

    Sync();
    mouse_->RefreshPanels();
    // After the read, the slider range is the device's max_slider, 518.
    EXPECT_EQ(v.ranges[slider], 518);
    EXPECT_EQ(v.rows[9],
              std::make_pair(std::string("mouse_key_M8_key"), std::string("mouse_key_DPI_shift")));
    EXPECT_EQ(v.rows[8],
              std::make_pair(std::string("keyboard_key_GM"), std::string("keyboard_key_GM")));
    // Rows exist only for keys 0 to 10.
    EXPECT_EQ(v.rows.count(11), 0u);
    EXPECT_EQ(v.tooltips[keys[0]].first, "mouse_key_left");
    // Block 0 of the simulated mouse is mode 0, the wave.
    EXPECT_EQ(v.tooltips[logo],
              std::make_pair(std::string("Logo"),
                             std::string("Light_Set\nOverall_Light_Setms_light_wave")));
    EXPECT_EQ(v.stages[1], std::make_pair(7, 0xFFFF8000u));  // the default profile's stage 1
    // The device gives the page the stage's resolution (the page never reads the device).
    EXPECT_EQ(v.dpis[1], SliderToDpi(mouse_->Info(), 7));
    // The resolution is read from the device's information through SliderToDpi, so it depends on
    // Sync having run.
    EXPECT_GT(v.dpis[1], 0);
}

TEST(MouseImages, DpiConversion) {
    // Slider values count dpi_step up from lowest_dpi: 200 + 48 × 100 = 5000.
    const MouseInfo coarse{.sensor_code = 13093, .dpi_step = 100, .lowest_dpi = 200};
    const MouseInfo plain{.sensor_code = 1, .dpi_step = 100, .lowest_dpi = 200};
    EXPECT_EQ(SliderToDpi(coarse, 48), 5000);
    // For the coarse sensor code the next step is 200, so 49 gives 5200, and 5400 gives back 50.
    EXPECT_EQ(SliderToDpi(coarse, 49), 5200);
    EXPECT_EQ(DpiToSlider(coarse, 5400), 50);
    // 200 + 28 × 100 = 3000.
    EXPECT_EQ(DpiToSlider(coarse, 3000), 28);
    // A value below lowest_dpi gives slider 0, and slider 0 gives lowest_dpi.
    EXPECT_EQ(DpiToSlider(plain, 150), 0);
    EXPECT_EQ(SliderToDpi(plain, 0), 200);
    // A zero dpi_step gives slider 0.
    EXPECT_EQ(DpiToSlider(MouseInfo{}, 800), 0);  // a device reporting no step
}

TEST(MouseImages, EventImageLength) {
    // 100 + 100 + 60 = 260 events: 16 + 6 × 3 + 4 × 260 = 1074.
    const std::vector<EventList> records = {EventList(100), EventList(100), EventList(60)};
    EXPECT_EQ(EventImageLength(records), 1074u);
    EXPECT_EQ(BuildEventImage(records).size(), 1074u);
    // 20000 events give an empty image.
    EXPECT_TRUE(BuildEventImage(std::vector<EventList>{EventList(20000)}).empty());
}

TEST(DpiStageRules, ActiveAndLastEnabledStagesStayOn) {
    const auto stages = [](std::initializer_list<int> on) {
        // Builds kDpiStages stages with only the listed ones enabled.
        std::vector<storage::DpiStage> v(kDpiStages);
        for (int n : on)
            v[static_cast<size_t>(n)].active = 1;
        return v;
    };
    struct Case {
        std::vector<storage::DpiStage> stages;
        int stage;
        int active;
        DpiStageOff off;
        bool activate;
    };
    // The active-stage rule comes before the last-enabled rule, as the fourth case shows. Stages
    // that are off or out of range may be switched off but not activated.
    const Case cases[] = {
        {stages({0, 1, 2}), 2, 0, DpiStageOff::kAllowed, true},
        {stages({0, 1, 2}), 1, 1, DpiStageOff::kActiveStage, true},
        {stages({3}), 3, 0, DpiStageOff::kLastEnabled, true},  // the active stage is off
        {stages({3}), 3, 3, DpiStageOff::kActiveStage, true},
        {stages({3}), 4, 3, DpiStageOff::kAllowed, false},  // already off
        {stages({0}), 7, 0, DpiStageOff::kAllowed, false},  // past the end
        {stages({0}), -1, 0, DpiStageOff::kAllowed, false},
    };
    for (const Case& c : cases) {
        // Each failure is labelled with the stage.
        SCOPED_TRACE(c.stage);
        EXPECT_EQ(CanSwitchOffDpiStage(c.stages, c.stage, c.active), c.off);
        EXPECT_EQ(CanActivateDpiStage(c.stages, c.stage), c.activate);
    }
}

}  // namespace
}  // namespace zepho7::devices
