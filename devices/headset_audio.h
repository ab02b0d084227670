// The headset's audio settings through the audio library (libosconf.so, docs/headset.md): the
// library loaded by path, the two endpoints, the feature query, defaulting, reading every
// property, and one setter per panel control. Everything here runs on one thread at a time: the
// headset's device worker (or a program's own thread when it has no page).
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/audio_sdk/osconf_api.h"
#include "storage/profile_document.h"

namespace zepho7::devices {

inline constexpr int kEqBands = 10;
inline constexpr int kEqPresets = 12;
inline constexpr int kCustomEqPreset = 13;
inline constexpr int kMaxCustomEqs = 20;
inline constexpr int kVoiceEffects = 4;
inline constexpr int32_t kVoiceFeatureBit = 0x20000;
using EqCurve = std::array<int, kEqBands>;

// The built-in presets 1..12, band 1 first.
const EqCurve& EqPreset(int preset);

// Why the audio controls are not there.
enum class AudioLibraryState {
    kNotLoaded,      // nothing tried yet
    kMissing,        // no library file, or it does not load
    kSymbolMissing,  // an entry point is missing
    kInitFailed,     // "ConfLibInit" did not answer 0
    kReady,
};

// The entry points, looked up by name; all set or none.
struct AudioLibraryCalls {
    OsConfLibInitFn init = nullptr;
    OsConfCreateDeviceListFn create_list = nullptr;
    OsConfGetDeviceCountFn count = nullptr;
    OsConfGetDeviceByIdFn by_id = nullptr;
    OsConfPropertyControlFn control = nullptr;
};

// The folder the program looks for SDK/libosconf.so in: beside the executable, then the
// installed libexec/zepho7. The file's path (which may not exist).
std::filesystem::path DefaultAudioLibraryPath();

// The endpoint choice: the output from list 0 by kind 1, 12, 7, 4, each with flag 1; the input
// from list 1, the first of kind 2. -1 when none fits.
int ChooseOutputEndpoint(const std::vector<OsConfEndpoint>& list);
int ChooseInputEndpoint(const std::vector<OsConfEndpoint>& list);
// Fields 0, 4 and 6 of a feature reply, or nothing below seven fields.
std::optional<std::array<int32_t, 3>> ParseFeatureReply(std::string_view text);

// What the two panels show.
struct HeadsetAudioState {
    AudioLibraryState library = AudioLibraryState::kNotLoaded;
    bool has_output = false;  // the headset's output endpoint (the equaliser)
    bool has_input = false;   // its microphone (level, mute, voice changer)
    bool monitor_present = false;
    bool voice_supported = false;
    int voice_enable = 0;
    int voice_selection = 1;  // 1..4
    int eq_preset = 1;        // 1..12, 13 custom
    int custom_index = 0;
    bool mic_muted = false;
    int mic_level = 0;  // 0..100
    bool monitor_muted = true;
    int monitor_level = 0;
    EqCurve bands{};  // what the equaliser last got
    std::vector<std::string> custom_names;
    bool operator==(const HeadsetAudioState&) const = default;
};

class HeadsetAudio {
  public:
    // `profile` outlives this; `save` saves it.
    HeadsetAudio(storage::CHs6533Profiledata& profile, std::function<void()> save);
    ~HeadsetAudio();
    HeadsetAudio(const HeadsetAudio&) = delete;
    HeadsetAudio& operator=(const HeadsetAudio&) = delete;

    // The audio start-up: load the library at `library` (once), "ConfLibInit", the endpoints,
    // the feature queries, defaulting and reading every property. `message` gets the language
    // entry of a message box for the user: "message_audio_init_failed" (the library did not
    // start) or "message_audio_features_failed" (a feature reply below seven fields).
    void Start(const std::filesystem::path& library,
               const std::function<void(std::string_view)>& message);
    // The profile's values, clamped (after each profile load), then what the headset has.
    void LoadFromProfile();
    void ReadAll();
    // On a full read after the start-up: the endpoints listed and chosen again (a headset
    // plugged in again, or a sound server started since, has new sound devices), then every
    // property read.
    void Refresh();

    const HeadsetAudioState& State() const { return state_; }
    bool Ready() const { return state_.library == AudioLibraryState::kReady; }

    // The setters; each stores the state in the profile and saves it when the headset took the
    // change. True when it did.
    bool SetMicrophoneLevel(int level);
    bool SetMicrophoneMute(bool muted);
    bool SetMonitorLevel(int level);
    bool SetMonitorMute(bool muted);
    bool SetEqPreset(int preset);
    bool SetEqBand(int band, int value);
    // The custom curve `index` to the equaliser; false (nothing done) for no such entry.
    bool SelectCustomEq(int index);
    bool SetVoiceChanger(bool on);
    bool SetVoiceSelection(int selection);
    // Saves a custom curve: with an empty name over entry `selected` (-1 none: -1), else as a
    // new entry (20 kept: -1; a name equal but for case: 0). 1 when saved.
    int SaveCustomEq(std::string_view name, int selected, const EqCurve& bands);
    // Deletes entry `selected` with its curve; false when there is none.
    bool DeleteCustomEq(int selected);

  private:
    bool Read(const OsConfEndpoint& e, const wchar_t* name, std::wstring& text,
              int32_t* index = nullptr);
    bool WriteInt(const OsConfEndpoint& e, const wchar_t* name, int32_t value,
                  int32_t* index = nullptr);
    bool WriteFloat(const OsConfEndpoint& e, const wchar_t* name, float value,
                    int32_t* index = nullptr);
    bool Load(const std::filesystem::path& library);
    // "CreateDeviceList", the endpoints and their feature queries; false without any output
    // endpoint. `message` (may be null) as for Start.
    bool FindEndpoints(const std::function<void(std::string_view)>* message);
    void Default();
    bool WriteCurve(const EqCurve& curve);
    void Store();

    storage::CHs6533Profiledata& profile_;
    std::function<void()> save_;
    void* handle_ = nullptr;
    AudioLibraryCalls calls_;
    OsConfEndpoint output_{};
    OsConfEndpoint input_{};
    std::array<int32_t, 3> output_features_{};
    std::array<int32_t, 3> input_features_{};
    HeadsetAudioState state_;
    // The ranges and decibel texts the library gave (kept, as the headset's state).
    std::wstring mic_max_, mic_min_, mic_step_, mic_db_, monitor_db_;
};

}  // namespace zepho7::devices
