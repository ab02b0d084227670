// The headset's audio settings end to end below the window: the audio library as the program
// loads it, a private PulseAudio daemon with the headset's endpoints, and the simulated headset
// whose chip block the library reads and writes. Checked in the sound server (pactl) and in the
// simulated chip's memory.
#include <chrono>
#include <thread>

#include "devices/headset_device.h"
#include "pulse_server.h"
#include "recording_view.h"
#include "sim_fixture.h"

namespace zepho7::devices {
namespace {

using namespace std::chrono_literals;
using sim::Model;
using sim::RegionId;
using testing::PulseServer;

// Connect passes kHeadsetRow to DeviceSetup::ForType and uses kHeadsetSlot to index
// kInterfaceSlots for the setup's identity info.
constexpr int kHeadsetRow = 3;
constexpr int kHeadsetSlot = 10;
// Slots of the chip block (docs/headset.md).
constexpr int kSlotEq = 0;
// The equaliser bands take kEqBands consecutive slots from here. With the ten bands the tests use,
// that is slots 1 to 10, so the voice slots follow directly.
constexpr int kSlotBand1 = 1;
// Each slot is a four-byte little-endian signed value at byte offset slot × 4, which is how Chip
// and PokeChip address it.
constexpr int kSlotVoice = 11;
constexpr int kSlotVoiceSelection = 12;
constexpr int kSlotEcho = 13;

// Records what the headset object pushes to its view, so tests can check state and messages
// without a window. BindHeadsetPanels always reports success, so setup goes on.
class AudioView : public testing::RecordingView {
  public:
    bool BindHeadsetPanels(int) override { return true; }
    // Every call appends a copy, so shown keeps the whole history, not only the latest state.
    void ShowHeadsetAudio(const HeadsetAudioState& state) override { shown.push_back(state); }
    // Messages are kept as the keys passed in. Tests compare the whole vector, so an unexpected
    // extra message fails them.
    void ShowMessage(std::string_view entry) override { messages.emplace_back(entry); }
    std::vector<HeadsetAudioState> shown;
    std::vector<std::string> messages;
};

// Each test gets its own data folder, a private sound server announcing the headset's ids, and a
// plugged simulated headset. Connect then builds the program's headset object on top of them.
class HeadsetAudioTest : public testing::SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        // The folder sits beside the simulator's own directory and is deleted in TearDown, so
        // profile and server files do not carry over between tests.
        data_ = dir_ + "-data";
        // These ids match the ids Connect opens the link with (0x0C76, 0x1630). Tests that restart
        // the server with other spellings or ids check the matching.
        StartServer("0c76", "1630");
        ASSERT_TRUE(Sim().Plug(Model::Headset));
    }
    void TearDown() override {
        // The headset object goes first, while the server it was started against still exists.
        // Then the server goes, then the files both used.
        headset_.reset();
        pulse_.reset();
        // The error_code overload does not throw, so a folder that is missing or cannot be removed
        // does not fail teardown.
        std::error_code ignored;
        std::filesystem::remove_all(data_, ignored);
        SimTest::TearDown();
    }
    void StartServer(const std::string& vendor, const std::string& product) {
        pulse_.reset();
        pulse_ = std::make_unique<PulseServer>(data_ / "pulse", vendor, product);
        // An ASSERT inside a helper returns only from the helper; the calling SetUp or test goes
        // on.
        ASSERT_TRUE(pulse_->Start()) << "pulseaudio did not start";
    }
    // A headset object as the window makes it, read, its audio started with `library`.
    void Connect(const std::filesystem::path& library = OSCONF_LIBRARY) {
        // Dropping the previous object lets a test call Connect again, as the library loop and the
        // monitor restart test do.
        headset_.reset();
        headset_ = std::make_unique<CNerioHS6533Device>(storage::DataFolders{
            std::filesystem::path(ZEPHO7_SOURCE_DIR) / "DefaultData", data_ / "user"});
        auto owned = std::make_unique<AudioView>();
        // view_ borrows the view the headset now owns, so it is valid only until headset_ is reset
        // or replaced.
        view_ = owned.get();
        headset_->SetView(std::move(owned));
        DeviceSetup setup = DeviceSetup::ForType(kHeadsetRow);
        setup.identity.info = kInterfaceSlots[kHeadsetSlot];
        headset_->Setup(setup);
        ASSERT_TRUE(
            headset_->Transceiver().OpenLink(LinkMode::kCable, FindPath(0x0C76, 0x1630, 3, 0)));
        ASSERT_EQ(headset_->ReadFromDevice(), kResultOk);
        // The path is set before StartAudio, so that start uses the given library instead of the
        // default one.
        headset_->SetAudioLibraryPath(library);
        headset_->StartAudio();
    }
    HeadsetAudio& Audio() { return headset_->Audio(); }
    const HeadsetAudioState& State() { return headset_->Audio().State(); }
    // Reads the settings from the profile itself, so tests see what was stored rather than what
    // the audio state shows.
    storage::HeadsetSettings Stored() {
        return static_cast<storage::CHs6533Profiledata&>(headset_->Profile()).GetHeadsetSettings();
    }
    int32_t Chip(int slot) {
        // For example, slot 11 reads bytes 44 to 47 of the chip region.
        const auto bytes = Sim().Device(Model::Headset).ReadRegion(RegionId::Chip, slot * 4, 4);
        // The unsigned word is reinterpreted as signed, so a band written as -8 reads back as -8.
        return static_cast<int32_t>(ReadLe32(bytes.data()));
    }
    void PokeChip(int slot, int32_t value) {
        std::array<uint8_t, 4> bytes{};
        // A negative value passes through the unsigned cast as two's complement, e.g. -3 becomes
        // 0xFFFFFFFD, which Chip turns back into -3.
        WriteLe32(bytes.data(), static_cast<uint32_t>(value));
        // The simulated chip's memory is changed directly, bypassing the program, so a test can
        // set what start-up must read or a setter must overwrite.
        ASSERT_TRUE(
            Sim().Poke(Model::Headset, RegionId::Chip, static_cast<size_t>(slot) * 4, bytes));
    }
    // Chip block writes the headset received since the log was cleared.
    size_t ChipWrites() {
        size_t n = 0;
        // Byte 3 of each request frame holds the command, and only kCmdWriteChipBlock frames
        // count, so reads and other commands do not.
        for (const sim::Request& r : Sim().Requests(Model::Headset))
            n += r.frame[3] == kCmdWriteChipBlock ? 1 : 0;
        return n;
    }

    std::filesystem::path data_;
    std::unique_ptr<PulseServer> pulse_;
    std::unique_ptr<CNerioHS6533Device> headset_;
    AudioView* view_ = nullptr;
};

// ---- Choices made from the library's answers ----

TEST(HeadsetAudioChoice, OutputAndInputEndpoints) {
    // Each case lists endpoints and the positions expected for output and input, or -1 when none
    // qualifies. In every case an entry's first field equals its position, so a returned position
    // and that field cannot be told apart.
    struct Case {
        std::vector<OsConfEndpoint> list;
        int output;
        int input;
    };
    const Case cases[] = {
        {{{0, 4, 0, 0}, {1, 1, 1, 1}}, 1, -1},
        {{{0, 7, 0, 1}, {1, 12, 1, 1}}, 1, -1},  // 12 before 7
        {{{0, 1, 0, 0}, {1, 4, 1, 1}}, 1, -1},   // flag 1 needed
        {{{0, 3, 0, 0}, {1, 2, 1, 0}, {2, 2, 2, 0}}, -1, 1},
        {{}, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseOutputEndpoint(c.list), c.output);
        EXPECT_EQ(ChooseInputEndpoint(c.list), c.input);
    }
}

// The reply is comma-separated, and the result is fields 0, 4 and 6: "131072,1,2,3,4,5,6" gives
// 131072, 4, 6.
TEST(HeadsetAudioChoice, FeatureReply) {
    EXPECT_EQ(ParseFeatureReply("131072,1,2,3,4,5,6"), (std::array<int32_t, 3>{131072, 4, 6}));
    // Eight fields still parse with the extra one ignored, while six fields or an empty reply give
    // no value.
    EXPECT_EQ(ParseFeatureReply("1,0,0,0,0,0,0,9"), (std::array<int32_t, 3>{1, 0, 0}));
    EXPECT_EQ(ParseFeatureReply("131072,0,0,0,0,0"), std::nullopt);  // six fields
    EXPECT_EQ(ParseFeatureReply(""), std::nullopt);
}

// ---- Start-up ----

TEST_F(HeadsetAudioTest, StartUpReadsTheServerAndTheChip) {
    // These are set in the server before Connect, so the level and mute in the state can only come
    // from start-up reading the server.
    ASSERT_EQ(PulseServer::Run("pactl set-source-volume headset_mic 40% && "
                               "pactl set-source-mute headset_mic 1"),
              0);
    // Band i gets i - 3, so the ten bands hold -3 to 6 and the state must show these chip values.
    for (int i = 0; i < kEqBands; ++i)
        PokeChip(kSlotBand1 + i, i - 3);
    PokeChip(kSlotVoice, 1);
    // The chip holds the selection one lower than the state shows: 2 here appears as
    // voice_selection 3, just as SetVoiceSelection(4) writes 3 below.
    PokeChip(kSlotVoiceSelection, 2);
    Connect();
    const HeadsetAudioState& s = State();
    EXPECT_EQ(s.library, AudioLibraryState::kReady);
    EXPECT_TRUE(s.has_output);
    EXPECT_TRUE(s.has_input);
    EXPECT_TRUE(s.voice_supported);
    EXPECT_TRUE(s.monitor_present);
    EXPECT_EQ(s.mic_level, 40);
    EXPECT_TRUE(s.mic_muted);
    EXPECT_TRUE(s.monitor_muted);  // no loopback yet
    EXPECT_EQ(s.bands, (EqCurve{-3, -2, -1, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(s.voice_enable, 1);
    EXPECT_EQ(s.voice_selection, 3);
    EXPECT_TRUE(view_->messages.empty());
}

TEST_F(HeadsetAudioTest, HeadsetIdsAreMatchedWithPrefixAndAnyCase) {
    // The ids arrive with 0x and 0X prefixes and upper-case hex, and the headset is still found.
    StartServer("0x0C76", "0X1630");
    Connect();
    EXPECT_TRUE(State().has_output);
    EXPECT_TRUE(State().has_input);
}

TEST_F(HeadsetAudioTest, WithoutTheHeadsetsSoundDevicesItsControlsAreOff) {
    StartServer("1234", "1630");
    Connect();
    EXPECT_EQ(State().library, AudioLibraryState::kReady);
    EXPECT_FALSE(State().has_output);
    EXPECT_FALSE(State().has_input);
    // The log is cleared so that ChipWrites counts only what the refused setters might send.
    Sim().ClearRequests(Model::Headset);
    EXPECT_FALSE(Audio().SetEqPreset(3));
    EXPECT_FALSE(Audio().SetMicrophoneLevel(10));
    EXPECT_EQ(ChipWrites(), 0u);
}

TEST_F(HeadsetAudioTest, MissingOrBrokenLibraryLeavesTheAudioAlone) {
    struct Case {
        const char* library;
        AudioLibraryState state;
        std::vector<std::string> messages;
    };
    // The broken libraries end the run if the program calls what it must not.
    const Case cases[] = {
        {"/nonexistent/SDK/libosconf.so", AudioLibraryState::kMissing, {}},
        {FAKE_NO_CONTROL_LIBRARY, AudioLibraryState::kSymbolMissing, {}},
        {FAKE_INIT_FAILS_LIBRARY, AudioLibraryState::kInitFailed, {"message_audio_init_failed"}},
    };
    // Connect replaces the headset and its view each round, so each message list belongs to one
    // library.
    for (const Case& c : cases) {
        Connect(c.library);
        // A missing file and a missing symbol leave no message; only a failed initialisation shows
        // one.
        EXPECT_EQ(State().library, c.state) << c.library;
        EXPECT_EQ(view_->messages, c.messages) << c.library;
        EXPECT_FALSE(Audio().SetMicrophoneMute(true));
        EXPECT_FALSE(Audio().SetEqPreset(2));
        // The lighting goes on as before.
        EXPECT_EQ(headset_->WriteLightSettings({}), kResultOk);
    }
}

// ---- Setters ----

TEST_F(HeadsetAudioTest, MicrophoneLevelAndMuteReachTheServerAndTheProfile) {
    Connect();
    ASSERT_TRUE(Audio().SetMicrophoneLevel(65));
    EXPECT_EQ(PulseServer::Percent("get-source-volume headset_mic"), 65);
    EXPECT_EQ(Stored().mic_in_value, 65);
    // Mute is checked in both directions, so the stored flag must flip back as well.
    ASSERT_TRUE(Audio().SetMicrophoneMute(true));
    EXPECT_TRUE(PulseServer::SourceMuted("headset_mic"));
    EXPECT_EQ(Stored().mic_in_select, 0);  // stored inverted
    ASSERT_TRUE(Audio().SetMicrophoneMute(false));
    EXPECT_FALSE(PulseServer::SourceMuted("headset_mic"));
    EXPECT_EQ(Stored().mic_in_select, 1);
    // The other microphone is not touched.
    EXPECT_EQ(PulseServer::Percent("get-source-volume desk_mic"), 100);
}

TEST_F(HeadsetAudioTest, EqualiserAndVoiceChangerReachTheChip) {
    Connect();
    // Preset 5: the equaliser on and ten zero bands.
    for (int i = 0; i < kEqBands; ++i)
        PokeChip(kSlotBand1 + i, 9);
    // Every band was first set to 9 in the chip, so zeros read back prove that preset 5 wrote all
    // of them.
    ASSERT_TRUE(Audio().SetEqPreset(5));
    EXPECT_EQ(Chip(kSlotEq), 1);
    for (int i = 0; i < kEqBands; ++i)
        EXPECT_EQ(Chip(kSlotBand1 + i), 0) << i;
    ASSERT_TRUE(Audio().SetEqPreset(11));
    for (int i = 0; i < kEqBands; ++i)
        EXPECT_EQ(Chip(kSlotBand1 + i), EqPreset(11)[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(Stored().eq_type, 11);

    // Band 3 moved under preset 7: the preset becomes 13 and only that band is written.
    ASSERT_TRUE(Audio().SetEqPreset(7));
    // Clearing after preset 7 makes ChipWrites count only the band change.
    Sim().ClearRequests(Model::Headset);
    // The band index is zero-based: 2 lands in slot kSlotBand1 + 2, i.e. slot 3, in a single
    // write.
    ASSERT_TRUE(Audio().SetEqBand(2, -8));
    EXPECT_EQ(ChipWrites(), 1u);
    EXPECT_EQ(Chip(kSlotBand1 + 2), -8);
    EXPECT_EQ(State().eq_preset, kCustomEqPreset);
    EXPECT_EQ(Stored().eq_type, kCustomEqPreset);

    // The voice changer switched on also switches the echo off; off writes nothing else.
    PokeChip(kSlotEcho, 1);
    // Echo is poked to 1 before each switch, so it reads 0 only if switching on wrote it, and
    // still 1 after switching off.
    ASSERT_TRUE(Audio().SetVoiceChanger(true));
    EXPECT_EQ(Chip(kSlotVoice), 1);
    EXPECT_EQ(Chip(kSlotEcho), 0);
    PokeChip(kSlotEcho, 1);
    ASSERT_TRUE(Audio().SetVoiceChanger(false));
    EXPECT_EQ(Chip(kSlotVoice), 0);
    EXPECT_EQ(Chip(kSlotEcho), 1);
    // Selection 4 is written to the chip as 3. Selection 0 is refused and leaves the stored
    // magic_type at 4.
    ASSERT_TRUE(Audio().SetVoiceSelection(4));
    EXPECT_EQ(Chip(kSlotVoiceSelection), 3);
    EXPECT_FALSE(Audio().SetVoiceSelection(0));
    EXPECT_EQ(Stored().magic_type, 4);
}

TEST_F(HeadsetAudioTest, MonitorIsOneLoopbackFoundAgainAfterARestart) {
    Connect();
    ASSERT_TRUE(State().monitor_present);
    // While muted, the level is kept but no loopback is loaded, so no stream is listed.
    ASSERT_TRUE(Audio().SetMonitorLevel(30));
    EXPECT_EQ(PulseServer::MonitorStream(), "");  // muted: nothing loaded yet
    ASSERT_TRUE(Audio().SetMonitorMute(false));
    EXPECT_EQ(PulseServer::MonitorStream(), "30 on");
    ASSERT_TRUE(Audio().SetMonitorLevel(55));
    EXPECT_EQ(PulseServer::MonitorStream(), "55 on");
    // Muting keeps the loopback loaded, muted at 55, instead of removing it. The profile stores 0
    // for muted and the level 55.
    ASSERT_TRUE(Audio().SetMonitorMute(true));
    EXPECT_EQ(PulseServer::MonitorStream(), "55 muted");
    EXPECT_EQ(Stored().mic_monitor_select, 0);
    EXPECT_EQ(Stored().mic_monitor_value, 55);

    // A new start finds the same loopback: its level and mute, and makes no second one.
    ASSERT_EQ(PulseServer::Run("pactl set-sink-input-volume $(pactl list short sink-inputs | "
                               "cut -f1 | head -1) 42%"),
              0);
    // The new start must take level 42 and the mute from the existing loopback, not the profile's
    // 55.
    Connect();
    EXPECT_TRUE(State().monitor_muted);
    EXPECT_EQ(State().monitor_level, 42);
    ASSERT_TRUE(Audio().SetMonitorMute(false));
    EXPECT_EQ(PulseServer::MonitorStream(), "42 on");
    EXPECT_EQ(PulseServer::Output("pactl list short sink-inputs | wc -l"), "1\n");
}

// ---- Faults ----

TEST_F(HeadsetAudioTest, ChipFaultsFailCleanlyAndChangeNothing) {
    // An unplug during a transfer leaves the headset unplugged, so the next round plugs it in
    // again first.
    const sim::FaultKind faults[] = {sim::FaultKind::StatusRejected, sim::FaultKind::Silence,
                                     sim::FaultKind::UnplugMidTransfer};
    for (const sim::FaultKind fault : faults) {
        if (!Sim().IsPlugged(Model::Headset, sim::Link::Cable)) {
            ASSERT_TRUE(Sim().Plug(Model::Headset));
        }
        // Each round starts from a fresh headset at preset 5, and the fault is injected only after
        // that setup succeeded.
        Connect();
        ASSERT_TRUE(Audio().SetEqPreset(5));
        const storage::HeadsetSettings before = Stored();
        Sim().InjectFault(Model::Headset, {.kind = fault, .skip = 3, .count = -1});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Audio().SetEqPreset(2));
        EXPECT_FALSE(Audio().SetVoiceChanger(true));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
        // Failed writes leave the shown state and the stored profile exactly as before.
        EXPECT_EQ(State().eq_preset, 5);
        EXPECT_EQ(State().voice_enable, 0);
        EXPECT_EQ(Stored(), before);
        // Faults are cleared so the next round's Connect and preset 5 succeed.
        Sim().ClearFaults(Model::Headset);
    }
}

TEST_F(HeadsetAudioTest, SoundServerGoneCallsFailWithinTheirBound) {
    Connect();
    ASSERT_TRUE(Audio().SetMicrophoneLevel(70));
    ASSERT_TRUE(Audio().SetMicrophoneMute(true));
    pulse_->Stop();
    // The calls run twice, so a call after a failed one must also return within the bound.
    for (int i = 0; i < 2; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Audio().SetMicrophoneLevel(20));
        EXPECT_FALSE(Audio().SetMicrophoneMute(false));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    }
    // The controls show what the microphone had: level 70, muted.
    EXPECT_EQ(State().mic_level, 70);
    // State and profile keep the last values that reached the server, 70 and muted, not the failed
    // 20 and unmuted.
    EXPECT_TRUE(State().mic_muted);
    EXPECT_EQ(Stored().mic_in_value, 70);
    // The chip still answers.
    EXPECT_TRUE(Audio().SetEqPreset(4));
    // A server that comes back is found again.
    ASSERT_TRUE(pulse_->Start());
    // Without a new Connect, the next setter reaches the restarted server.
    EXPECT_TRUE(Audio().SetMicrophoneLevel(20));
    EXPECT_EQ(PulseServer::Percent("get-source-volume headset_mic"), 20);
}

// ---- Profile values and custom curves ----

TEST_F(HeadsetAudioTest, ProfileValuesOutOfRangeAreClamped) {
    struct Case {
        storage::HeadsetSettings stored;
        int preset;
        int selection;
        int mic_level;
        int monitor_level;
    };
    // The cases clamp eq_type into 1..13 (0 to 1, 14 and 255 to 13), magic_type into 1..4 (9 to 4,
    // 0 to 1) and levels into 0..100 (150 to 100, -5 to 0). Fields left out in the last case show
    // as 0.
    const Case cases[] = {
        {{.magic_type = 9, .eq_type = 0, .mic_in_value = 150, .mic_monitor_value = -5},
         1,
         4,
         100,
         0},
        {{.magic_type = 0, .eq_type = 14, .mic_in_value = 30, .mic_monitor_value = 20},
         13,
         1,
         30,
         20},
        {{.magic_type = 2, .eq_type = 255}, 13, 2, 0, 0},
    };
    Connect("/nonexistent/libosconf.so");  // the profile alone
    auto& profile = static_cast<storage::CHs6533Profiledata&>(headset_->Profile());
    for (const Case& c : cases) {
        profile.SetHeadsetSettings(c.stored);
        Audio().LoadFromProfile();
        EXPECT_EQ(State().eq_preset, c.preset);
        EXPECT_EQ(State().voice_selection, c.selection);
        EXPECT_EQ(State().mic_level, c.mic_level);
        EXPECT_EQ(State().monitor_level, c.monitor_level);
    }
}

TEST_F(HeadsetAudioTest, CustomCurvesSavedAndDeletedWithTheirNames) {
    Connect();
    const EqCurve a{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const EqCurve b{2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    const EqCurve c{3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    // -1 means refused: with no name and no entry selected there is nothing to save.
    EXPECT_EQ(Audio().SaveCustomEq("", -1, a), -1);  // no name, nothing selected
    EXPECT_EQ(Audio().SaveCustomEq("Warm", -1, a), 1);
    // Saving "WARM" at index 0 neither adds an entry nor renames it; the list below still shows
    // "Warm".
    EXPECT_EQ(Audio().SaveCustomEq("WARM", 0, b), 0);  // the same name but for case
    EXPECT_EQ(Audio().SaveCustomEq("Bright", -1, b), 1);
    // The entry just saved becomes the selected one.
    EXPECT_EQ(State().custom_index, 1);
    EXPECT_EQ(Audio().SaveCustomEq("", 0, c), 1);  // over entry 0, its name kept
    EXPECT_EQ(State().custom_names, (std::vector<std::string>{"Warm", "Bright"}));
    auto& profile = static_cast<storage::CHs6533Profiledata&>(headset_->Profile());
    EXPECT_EQ(profile.GetCustomEqBands(0), std::vector<int>(c.begin(), c.end()));

    // Selecting a curve writes it to the chip.
    Sim().ClearRequests(Model::Headset);
    // Curve b reaches the chip, where band 5 is slot kSlotBand1 + 4 and reads 2. Index 2 fails
    // because only two entries exist.
    ASSERT_TRUE(Audio().SelectCustomEq(1));
    EXPECT_EQ(Chip(kSlotBand1 + 4), 2);
    EXPECT_FALSE(Audio().SelectCustomEq(2));

    // Deleting the first moves the second's curve with its name; the headset is not written.
    Sim().ClearRequests(Model::Headset);
    // The selected index follows its curve as entries shift, from 1 down to 0.
    ASSERT_TRUE(Audio().DeleteCustomEq(0));
    EXPECT_EQ(State().custom_names, (std::vector<std::string>{"Bright"}));
    EXPECT_EQ(profile.GetCustomEqBands(0), std::vector<int>(b.begin(), b.end()));
    EXPECT_EQ(State().custom_index, 0);
    ASSERT_TRUE(Audio().DeleteCustomEq(0));
    // Once the last curve is deleted, the preset falls back to 1 and no curve is selected.
    EXPECT_EQ(State().eq_preset, 1);
    EXPECT_EQ(State().custom_index, -1);
    EXPECT_EQ(ChipWrites(), 0u);
    EXPECT_FALSE(Audio().DeleteCustomEq(0));

    // At most 20.
    for (int i = 0; i < kMaxCustomEqs; ++i)
        ASSERT_EQ(Audio().SaveCustomEq("eq" + std::to_string(i), -1, a), 1);
    // The list was empty before the loop, so it fills to kMaxCustomEqs and the next save is
    // refused with -1.
    EXPECT_EQ(Audio().SaveCustomEq("one more", -1, a), -1);
    EXPECT_EQ(State().custom_names.size(), static_cast<size_t>(kMaxCustomEqs));
}

}  // namespace
}  // namespace zepho7::devices
