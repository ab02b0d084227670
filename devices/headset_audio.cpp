/*
 * Drives a headset's audio effects through a shared library loaded at run time. Start loads the
 * library, initialises it, picks an output and an input endpoint, writes 0 to any control that
 * cannot be read, and reads the current values into state_. Each setter writes controls through
 * the library's PropertyControl and changes state_ mostly on success, sometimes reading the real
 * value back after a failure. Store then copies state_ into the profile and calls the save
 * callback, while LoadFromProfile copies the profile into state_ without touching the device.
 * Custom equaliser names and curves live in the profile, matched by index.
 */
#include "devices/headset_audio.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>

#include "base/program_files.h"
#include "base/trace.h"
#include "storage/json_file.h"

namespace zepho7::devices {

namespace {

// EqPreset maps preset 1 to row 0, and each row holds one value per band in kBandNames order.
constexpr EqCurve kPresets[kEqPresets] = {
    {7, 11, 2, -3, -1, 4, 9, 12, 9, 5},   {7, 11, 6, -3, -11, -1, 6, 13, 6, 13},
    {10, 4, 0, -3, -4, -3, -2, -1, 0, 0}, {2, 1, -2, -3, -5, -7, 0, 4, 9, 8},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},       {7, 14, -13, -6, -1, 8, 13, 7, 2, 6},
    {14, 10, 4, 0, -4, -3, -1, 1, 2, 3},  {2, 1, -2, -3, -5, -1, 7, 11, 15, 13},
    {8, 2, -4, -8, 1, 3, 8, 11, 14, 16},  {-3, 4, 10, 0, -11, 3, 9, 13, 6, 0},
    {18, 14, 8, 2, -3, -6, -1, 2, 5, 6},  {2, 1, -2, -4, -8, 4, 12, 16, 18, 15},
};
// The ten band control names, in the same order as a curve's entries; Default, ReadAll and
// WriteCurve walk them by index.
constexpr const wchar_t* kBandNames[kEqBands] = {
    L"EQ_Slider1", L"EQ_Slider2", L"EQ_Slider3", L"EQ_Slider4", L"EQ_Slider5",
    L"EQ_Slider6", L"EQ_Slider7", L"EQ_Slider8", L"EQ_Slider9", L"EQ_Slider10"};
// Size in bytes of the buffer that receives the GetSupportFeature reply.
constexpr size_t kFeatureBuffer = 2048;
// ParseFeatureReply needs at least this many comma-separated fields because it reads field 6.
constexpr int kMinOutputFields = 7;

// Converts one wide char to one char, and anything outside 0..127 becomes '?', so the result suits
// numbers and trace text only.
std::string Narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text)
        out.push_back(c >= 0 && c < 128 ? static_cast<char>(c) : '?');
    return out;
}

// Parses the leading number and ignores any text after it: "0.75" gives 0.75. Text with no leading
// number, infinity or NaN gives nullopt.
std::optional<double> Number(const std::wstring& text) {
    const std::string s = Narrow(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Turns a library scalar into a percentage: 0.754 rounds to 75, and values below 0 or above 1
// clamp to 0 or 100.
int Percent(double scalar) {
    return std::clamp(static_cast<int>(std::lround(scalar * 100.0)), 0, 100);
}

std::vector<int> ToVector(const EqCurve& c) {
    return {c.begin(), c.end()};
}

// Copies as many values as both hold, so three values give a curve ending in seven zeros, and
// values past the tenth are ignored.
EqCurve ToCurve(const std::vector<int>& v) {
    EqCurve c{};
    for (size_t i = 0; i < c.size() && i < v.size(); ++i)
        c[i] = v[i];
    return c;
}

}  // namespace

// Out-of-range presets clamp: 0 or below gives the first row, and anything above kEqPresets gives
// the last.
const EqCurve& EqPreset(int preset) {
    return kPresets[static_cast<size_t>(std::clamp(preset, 1, kEqPresets) - 1)];
}

// Looks for SDK/libosconf.so in the install's libexec area. When install::Find returns an empty
// folder, it falls back to the same relative path beside the executable.
std::filesystem::path DefaultAudioLibraryPath() {
    const std::filesystem::path relative = std::filesystem::path("SDK") / "libosconf.so";
    const std::filesystem::path folder = install::Find(install::Area::kLibexec, relative);
    return folder.empty() ? install::ExecutableFolder() / relative : folder / relative;
}

// Kinds are tried in the listed order, so a kind-1 endpoint wins over a kind-12 one wherever each
// sits in the list. Within a kind, the first endpoint with flag 1 is taken, and -1 means none
// matched.
int ChooseOutputEndpoint(const std::vector<OsConfEndpoint>& list) {
    for (const int kind : {1, 12, 7, 4}) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].kind == kind && list[i].flag == 1)
                return static_cast<int>(i);
        }
    }
    return -1;
}

// Takes the first endpoint of kind 2, whatever its flag; -1 when there is none.
int ChooseInputEndpoint(const std::vector<OsConfEndpoint>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].kind == 2)
            return static_cast<int>(i);
    }
    return -1;
}

// Splits on commas with no trimming or quoting, so empty text gives one empty field and "a,,b"
// gives three. Fields 0, 4 and 6 go through strtol, where a field that is not a number yields 0;
// only too few fields give nullopt.
std::optional<std::array<int32_t, 3>> ParseFeatureReply(std::string_view text) {
    std::vector<std::string> fields(1);
    for (const char c : text) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    if (fields.size() < kMinOutputFields)
        return std::nullopt;
    const auto field = [&](size_t i) {
        return static_cast<int32_t>(std::strtol(fields[i].c_str(), nullptr, 10));
    };
    return std::array<int32_t, 3>{field(0), field(4), field(6)};
}

HeadsetAudio::HeadsetAudio(storage::CHs6533Profiledata& profile, std::function<void()> save)
    : profile_(profile), save_(std::move(save)) {}

HeadsetAudio::~HeadsetAudio() {
    // The library stays loaded for the process: its sound server connection is its own, and
    // unloading code that another headset object may still call would be worse than keeping it.
}

bool HeadsetAudio::Load(const std::filesystem::path& library) {
    // RTLD_NOW resolves the library's symbols at load time, so a missing dependency fails here
    // rather than at a later call. RTLD_LOCAL keeps the library's symbols out of the global
    // namespace.
    handle_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        Z7_TRACE("audio library %s not loaded: %s\n", library.c_str(), ::dlerror());
        state_.library = AudioLibraryState::kMissing;
        return false;
    }
    AudioLibraryCalls c;
    // Each entry point is cast to its function-pointer type, and calling it relies on the library
    // exporting that name with the matching signature.
    c.init = reinterpret_cast<OsConfLibInitFn>(::dlsym(handle_, "ConfLibInit"));
    c.create_list =
        reinterpret_cast<OsConfCreateDeviceListFn>(::dlsym(handle_, "CreateDeviceList"));
    c.count = reinterpret_cast<OsConfGetDeviceCountFn>(::dlsym(handle_, "GetDeviceCount"));
    c.by_id = reinterpret_cast<OsConfGetDeviceByIdFn>(::dlsym(handle_, "GetDeviceById"));
    c.control = reinterpret_cast<OsConfPropertyControlFn>(::dlsym(handle_, "PropertyControl"));
    if (c.init == nullptr || c.create_list == nullptr || c.count == nullptr || c.by_id == nullptr ||
        c.control == nullptr) {
        Z7_TRACE("audio library %s lacks an entry point\n", library.c_str());
        state_.library = AudioLibraryState::kSymbolMissing;
        return false;  // every entry point stays unset
    }
    calls_ = c;
    return true;
}

void HeadsetAudio::Start(const std::filesystem::path& library,
                         const std::function<void(std::string_view)>& message) {
    // Load runs only while the library has never been tried. After kMissing or kSymbolMissing, a
    // later Start returns early; after kInitFailed, it calls init again.
    if (state_.library == AudioLibraryState::kNotLoaded && !Load(library))
        return;
    // Covers a later Start after a failed Load, when the state no longer asks for loading but no
    // entry point is set.
    if (calls_.init == nullptr)
        return;
    if (calls_.init() != 0) {
        state_.library = AudioLibraryState::kInitFailed;
        message("message_audio_init_failed");  // "ConfLibInit called failed!"
        return;
    }
    state_.library = AudioLibraryState::kReady;
    // With no output endpoint, Start stops here, before Default and ReadAll touch any control.
    if (!FindEndpoints(&message))
        return;
    Default();
    ReadAll();
}

// Re-enumerates the endpoints and rereads the values, without the default-filling step that Start
// performs.
void HeadsetAudio::Refresh() {
    if (!Ready())
        return;
    if (FindEndpoints(nullptr))
        ReadAll();
}

// Clears the previous enumeration first, so a failure leaves no stale endpoint or feature bits.
// Returns false only when the output count cannot be read or is zero; an empty input list just
// leaves has_input false. Refresh passes a null message, so its failures stay silent.
bool HeadsetAudio::FindEndpoints(const std::function<void(std::string_view)>* message) {
    state_.has_output = state_.has_input = false;
    output_features_ = input_features_ = {};
    state_.voice_supported = false;
    // The result of create_list is ignored; the count call that follows decides whether
    // enumeration worked.
    static_cast<void>(calls_.create_list());
    int32_t outputs = 0;
    if (calls_.count(kOsConfOutputList, &outputs) != 0 || outputs <= 0)
        return false;
    // Gathers each endpoint the library hands back for a list type. An index whose by_id call
    // fails is skipped, so the result can be shorter than the count.
    const auto list = [this](int type) {
        std::vector<OsConfEndpoint> out;
        int32_t n = 0;
        if (calls_.count(type, &n) != 0)
            return out;
        for (int32_t i = 0; i < n; ++i) {
            OsConfEndpoint e{};
            if (calls_.by_id(type, i, &e) == 0)
                out.push_back(e);
        }
        return out;
    };
    const std::vector<OsConfEndpoint> out_list = list(kOsConfOutputList);
    const std::vector<OsConfEndpoint> in_list = list(kOsConfInputList);
    if (const int i = ChooseOutputEndpoint(out_list); i >= 0) {
        output_ = out_list[static_cast<size_t>(i)];
        state_.has_output = true;
    }
    if (const int i = ChooseInputEndpoint(in_list); i >= 0) {
        input_ = in_list[static_cast<size_t>(i)];
        state_.has_input = true;
    }
    const auto query = [&](const OsConfEndpoint& e, std::array<int32_t, 3>& features) {
        // kFeatureBuffer bytes seen as wide chars; the reply is narrowed to ASCII before it is
        // parsed.
        std::array<wchar_t, kFeatureBuffer / sizeof(wchar_t)> buffer{};
        if (calls_.control(e, L"GetSupportFeature", buffer.data(), nullptr, 0) != 0)
            return;
        buffer[kOsConfBufferSize / sizeof(wchar_t) - 1] = L'\0';
        const auto fields = ParseFeatureReply(Narrow(buffer.data()));
        if (!fields) {
            if (message != nullptr)
                (*message)("message_audio_features_failed");  // "UpdateAPOAvailable failed!"
            return;
        }
        features = *fields;
    };
    if (state_.has_input)
        query(input_, input_features_);
    if (state_.has_output)
        query(output_, output_features_);
    // The voice bit comes from the input's first feature field. With no input or a failed query,
    // that field keeps the 0 from the reset above, and voice stays unsupported.
    state_.voice_supported = (input_features_[0] & kVoiceFeatureBit) != 0;
    return true;
}

// Reads a control's value as text, and text changes only on success. The buffer starts zeroed and
// its last element is forced to L'\0', so a reply that fills the buffer still ends. The index
// pointer goes to the library unchanged.
bool HeadsetAudio::Read(const OsConfEndpoint& e, const wchar_t* name, std::wstring& text,
                        int32_t* index) {
    std::array<wchar_t, kOsConfBufferSize / sizeof(wchar_t)> buffer{};
    if (calls_.control(e, name, buffer.data(), index, 0) != 0)
        return false;
    buffer.back() = L'\0';
    text = buffer.data();
    return true;
}

// The value's bytes sit at the start of a zeroed kOsConfBufferSize buffer. Writes pass 1 as the
// last argument where Read passes 0, and WriteFloat works the same way with a float.
bool HeadsetAudio::WriteInt(const OsConfEndpoint& e, const wchar_t* name, int32_t value,
                            int32_t* index) {
    std::array<uint8_t, kOsConfBufferSize> buffer{};
    std::memcpy(buffer.data(), &value, sizeof value);
    return calls_.control(e, name, buffer.data(), index, 1) == 0;
}

bool HeadsetAudio::WriteFloat(const OsConfEndpoint& e, const wchar_t* name, float value,
                              int32_t* index) {
    std::array<uint8_t, kOsConfBufferSize> buffer{};
    std::memcpy(buffer.data(), &value, sizeof value);
    return calls_.control(e, name, buffer.data(), index, 1) == 0;
}

// For each control that a present endpoint cannot read, writes 0 so that ReadAll afterwards finds
// a value. Controls that read successfully keep their value, and the controls of an absent
// endpoint are skipped.
void HeadsetAudio::Default() {
    std::wstring text;
    const auto fill = [&](bool present, const OsConfEndpoint& e, const wchar_t* name,
                          int32_t* index) {
        if (present && !Read(e, name, text, index))
            static_cast<void>(WriteInt(e, name, 0, index));
    };
    const bool out = state_.has_output;
    const bool in = state_.has_input;
    int32_t surround[3] = {4, -1, 0};
    fill(out, output_, L"VirtualSurroundEffectControl", surround);
    fill(in, input_, L"Enable_ENC_LFX", nullptr);
    // The same index values go with the same controls in ReadAll and the setters: -1 for the
    // microphone volume controls and 0 for the AA ones.
    int32_t all = -1;
    fill(in, input_, L"VolumeControl", &all);
    fill(out, output_, L"Enable_EQ_GFX", nullptr);
    for (const wchar_t* band : kBandNames)
        fill(out, output_, band, nullptr);
    for (const wchar_t* room : {L"Enable_RFX_GFX", L"RFX_ENVIRONMENT", L"RFX_ROOMSIZE"})
        fill(out, output_, room, nullptr);
    fill(in, input_, L"MuteControl", nullptr);
    fill(in, input_, L"VolumeScalarControl", &all);
    int32_t first = 0;
    fill(in, input_, L"AAVolumeControl", &first);
    fill(in, input_, L"AAMuteControl", nullptr);
    fill(in, input_, L"AAVolumeScalarControl", &first);
    fill(in, input_, L"Enable_MAGICVOICE", nullptr);
    fill(in, input_, L"MagicVoice_Selection", nullptr);
}

// Every read is best effort: a control that fails to read or parse leaves its state_ field
// unchanged. The max, min, step and dB replies are kept as raw text, while levels and mutes go
// through Number and Percent.
void HeadsetAudio::ReadAll() {
    if (!Ready())
        return;
    std::wstring text;
    if (state_.has_input) {
        const OsConfEndpoint& in = input_;
        static_cast<void>(Read(in, L"GetMaxVol", mic_max_));
        static_cast<void>(Read(in, L"GetMinVol", mic_min_));
        static_cast<void>(Read(in, L"GetVolStep", mic_step_));
        int32_t all = -1;
        static_cast<void>(Read(in, L"VolumeControl", mic_db_, &all));
        if (Read(in, L"MuteControl", text))
            if (const auto v = Number(text))
                state_.mic_muted = *v != 0;
        if (Read(in, L"VolumeScalarControl", text, &all))
            if (const auto v = Number(text))
                state_.mic_level = Percent(*v);
        // An answer to GetAAMaxVol is what marks the monitor as present, and SetMonitorLevel and
        // SetMonitorMute refuse without it. The min and step replies land in the scratch text and
        // are not kept.
        state_.monitor_present = Read(in, L"GetAAMaxVol", text);
        if (state_.monitor_present) {
            static_cast<void>(Read(in, L"GetAAMinVol", text));
            static_cast<void>(Read(in, L"GetAAVolStep", text));
            int32_t first = 0;
            static_cast<void>(Read(in, L"AAVolumeControl", monitor_db_, &first));
            if (Read(in, L"AAMuteControl", text))
                if (const auto v = Number(text))
                    state_.monitor_muted = *v != 0;
            if (Read(in, L"AAVolumeScalarControl", text, &first))
                if (const auto v = Number(text))
                    state_.monitor_level = Percent(*v);
        }
        // The switch is read only when the feature bits allow voice.
        if (state_.voice_supported && Read(in, L"Enable_MAGICVOICE", text))
            if (const auto v = Number(text))
                state_.voice_enable = *v != 0 ? 1 : 0;
        // The selection is read in any case and stored one-based, so a library value of 0 becomes
        // selection 1; out-of-range values are ignored.
        if (Read(in, L"MagicVoice_Selection", text))
            if (const auto v = Number(text); v && *v >= 0 && *v < kVoiceEffects)
                state_.voice_selection = static_cast<int>(*v) + 1;
    }
    if (state_.has_output) {
        // The sliders show what the equaliser holds.
        EqCurve bands = state_.bands;
        bool all_read = true;
        // Reading stops at the first band that fails and the partly filled copy is discarded, so
        // state_.bands changes only when all ten bands read. A value like 3.7 is truncated to 3.
        for (int i = 0; i < kEqBands && all_read; ++i) {
            const auto v = Read(output_, kBandNames[i], text) ? Number(text) : std::nullopt;
            all_read = v.has_value();
            if (v)
                bands[static_cast<size_t>(i)] = static_cast<int>(*v);
        }
        if (all_read)
            state_.bands = bands;
    }
}

// Copies the profile's headset settings into state_, clamping each value to its range. For
// example, an eq_type of 0 becomes preset 1, and a custom index of 5 with two names becomes 1.
void HeadsetAudio::LoadFromProfile() {
    const storage::HeadsetSettings s = profile_.GetHeadsetSettings();
    state_.voice_enable = s.magic_enable != 0 ? 1 : 0;
    state_.voice_selection = std::clamp(s.magic_type, 1, kVoiceEffects);
    state_.eq_preset = std::clamp(s.eq_type, 1, kCustomEqPreset);
    state_.custom_names = profile_.GetCustomEqNames();
    // Names beyond kMaxCustomEqs are dropped here, and the index clamp below then keeps the
    // selection inside the names that remain.
    if (state_.custom_names.size() > static_cast<size_t>(kMaxCustomEqs))
        state_.custom_names.resize(kMaxCustomEqs);
    const int count = static_cast<int>(state_.custom_names.size());
    state_.custom_index = count == 0 ? -1 : std::clamp(s.custom_eq_index, -1, count - 1);
    state_.mic_muted = s.mic_in_select == 0;
    state_.mic_level = std::clamp(s.mic_in_value, 0, 100);
    state_.monitor_muted = s.mic_monitor_select == 0;
    state_.monitor_level = std::clamp(s.mic_monitor_value, 0, 100);
    // A custom preset with no curve selected (index -1) keeps whatever bands state_ already holds.
    if (state_.eq_preset != kCustomEqPreset)
        state_.bands = EqPreset(state_.eq_preset);
    else if (state_.custom_index >= 0)
        state_.bands = ToCurve(profile_.GetCustomEqBands(state_.custom_index));
}

// Writes the same fields that LoadFromProfile reads, and mute flags become 0 for muted and 1 for
// live. Band values and custom names are not among these settings; they go through
// SetCustomEqBands and SetCustomEqNames.
void HeadsetAudio::Store() {
    storage::HeadsetSettings s;
    s.magic_enable = state_.voice_enable;
    s.magic_type = state_.voice_selection;
    s.eq_type = state_.eq_preset;
    s.custom_eq_index = state_.custom_index;
    s.mic_in_select = state_.mic_muted ? 0 : 1;
    s.mic_in_value = state_.mic_level;
    s.mic_monitor_select = state_.monitor_muted ? 0 : 1;
    s.mic_monitor_value = state_.monitor_level;
    profile_.SetHeadsetSettings(s);
    if (save_)
        save_();
}

// Clamps the level and writes it as a scalar, so 42 becomes 0.42F. On success the dB text is
// reread and the level is stored. On failure state_ shows the level the library reports, and
// nothing is saved.
bool HeadsetAudio::SetMicrophoneLevel(int level) {
    if (!Ready() || !state_.has_input)
        return false;
    level = std::clamp(level, 0, 100);
    int32_t all = -1;
    if (!WriteFloat(input_, L"VolumeScalarControl", static_cast<float>(level) / 100.0F, &all)) {
        // The control goes back to what the microphone really has.
        std::wstring text;
        if (Read(input_, L"VolumeScalarControl", text, &all))
            if (const auto v = Number(text))
                state_.mic_level = Percent(*v);
        return false;
    }
    static_cast<void>(Read(input_, L"VolumeControl", mic_db_, &all));
    state_.mic_level = level;
    Store();
    return true;
}

bool HeadsetAudio::SetMicrophoneMute(bool muted) {
    if (!Ready() || !state_.has_input)
        return false;
    if (!WriteInt(input_, L"MuteControl", muted ? 1 : 0)) {
        // A microphone shown muted must be muted: show what it really is.
        std::wstring text;
        if (Read(input_, L"MuteControl", text))
            if (const auto v = Number(text))
                state_.mic_muted = *v != 0;
        return false;
    }
    state_.mic_muted = muted;
    Store();
    return true;
}

// Works like SetMicrophoneLevel on the AA controls, and also needs the monitor that ReadAll
// detected.
bool HeadsetAudio::SetMonitorLevel(int level) {
    if (!Ready() || !state_.has_input || !state_.monitor_present)
        return false;
    level = std::clamp(level, 0, 100);
    int32_t first = 0;
    if (!WriteFloat(input_, L"AAVolumeScalarControl", static_cast<float>(level) / 100.0F, &first)) {
        std::wstring text;
        if (Read(input_, L"AAVolumeScalarControl", text, &first))
            if (const auto v = Number(text))
                state_.monitor_level = Percent(*v);
        return false;
    }
    int32_t read_back = 1;
    static_cast<void>(Read(input_, L"AAVolumeControl", monitor_db_, &read_back));
    state_.monitor_level = level;
    Store();
    return true;
}

bool HeadsetAudio::SetMonitorMute(bool muted) {
    if (!Ready() || !state_.has_input || !state_.monitor_present)
        return false;
    if (!WriteInt(input_, L"AAMuteControl", muted ? 1 : 0)) {
        std::wstring text;
        if (Read(input_, L"AAMuteControl", text))
            if (const auto v = Number(text))
                state_.monitor_muted = *v != 0;
        return false;
    }
    // A monitor heard for the first time (here or after a restart) starts at the level the
    // user gave it, which the library may not have been told in this process.
    int32_t first = 0;
    // A failure to set the level does not undo the unmute; it is only traced, and the call still
    // succeeds.
    if (!muted && !WriteFloat(input_, L"AAVolumeScalarControl",
                              static_cast<float>(state_.monitor_level) / 100.0F, &first)) {
        Z7_TRACE("headset: the monitor's level was not set\n");
    }
    state_.monitor_muted = muted;
    Store();
    return true;
}

// Switches the equaliser on, then writes the bands in order and stops at the first failure. Bands
// written before that failure stay written, and the callers then leave state_ unchanged.
bool HeadsetAudio::WriteCurve(const EqCurve& curve) {
    if (!WriteInt(output_, L"Enable_EQ_GFX", 1))
        return false;
    for (int i = 0; i < kEqBands; ++i) {
        if (!WriteInt(output_, kBandNames[i], curve[static_cast<size_t>(i)]))
            return false;
    }
    return true;
}

// For the custom choice, the selected custom curve is applied. If there is none to apply, or the
// write fails, the preset is still recorded as custom and stored, and the call reports success.
bool HeadsetAudio::SetEqPreset(int preset) {
    if (preset < 1 || preset > kCustomEqPreset || !Ready() || !state_.has_output)
        return false;
    if (preset == kCustomEqPreset) {
        state_.eq_preset = kCustomEqPreset;
        if (!SelectCustomEq(state_.custom_index))
            Store();
        return true;
    }
    const EqCurve& curve = EqPreset(preset);
    if (!WriteCurve(curve))
        return false;
    state_.eq_preset = preset;
    state_.bands = curve;
    Store();
    return true;
}

// Moving one band turns any preset into an unsaved custom curve. That change is stored even when
// the write fails, while the band's value in state_ changes only on success.
bool HeadsetAudio::SetEqBand(int band, int value) {
    if (band < 0 || band >= kEqBands || !Ready() || !state_.has_output)
        return false;
    if (state_.eq_preset != kCustomEqPreset) {
        state_.eq_preset = kCustomEqPreset;
        state_.custom_index = -1;  // an own curve not yet saved
    }
    const bool written = WriteInt(output_, kBandNames[band], value);
    if (written)
        state_.bands[static_cast<size_t>(band)] = value;
    Store();
    return written;
}

// Reads the curve saved at index from the profile and applies it; only on success does it become
// the current custom choice.
bool HeadsetAudio::SelectCustomEq(int index) {
    if (index < 0 || static_cast<size_t>(index) >= state_.custom_names.size() || !Ready() ||
        !state_.has_output) {
        return false;
    }
    const EqCurve curve = ToCurve(profile_.GetCustomEqBands(index));
    if (!WriteCurve(curve))
        return false;
    state_.eq_preset = kCustomEqPreset;
    state_.custom_index = index;
    state_.bands = curve;
    Store();
    return true;
}

// Turning the changer on also writes 0 to Enable_MICECHO. If that second write fails, the changer
// still counts as on.
bool HeadsetAudio::SetVoiceChanger(bool on) {
    if (!Ready() || !state_.has_input)
        return false;
    if (!WriteInt(input_, L"Enable_MAGICVOICE", on ? 1 : 0))
        return false;
    // The echo and the voice changer do not go together.
    if (on && !WriteInt(input_, L"Enable_MICECHO", 0))
        Z7_TRACE("headset: the microphone echo was not switched off\n");
    state_.voice_enable = on ? 1 : 0;
    Store();
    return true;
}

// Selections are one-based here and zero-based in the library, so selection 3 writes 2.
bool HeadsetAudio::SetVoiceSelection(int selection) {
    if (selection < 1 || selection > kVoiceEffects || !Ready() || !state_.has_input)
        return false;
    if (!WriteInt(input_, L"MagicVoice_Selection", selection - 1))
        return false;
    state_.voice_selection = selection;
    Store();
    return true;
}

// Returns 1 on a save, 0 when the name already exists ignoring case, and -1 for an out-of-range
// index or a full list. An empty name overwrites the curve of the selected entry; any other name
// appends a new entry and selects it.
int HeadsetAudio::SaveCustomEq(std::string_view name, int selected, const EqCurve& bands) {
    auto& names = state_.custom_names;
    if (name.empty()) {
        if (selected < 0 || static_cast<size_t>(selected) >= names.size())
            return -1;
        state_.custom_index = selected;
        state_.bands = bands;
        profile_.SetCustomEqBands(selected, ToVector(bands));
        Store();
        return 1;
    }
    // A full list refuses a new name before the duplicate check is made.
    if (names.size() >= static_cast<size_t>(kMaxCustomEqs))
        return -1;
    for (const std::string& n : names) {
        if (storage::EqualsIgnoreCase(n, name))
            return 0;
    }
    names.emplace_back(name);
    // The new entry takes the last position, for example index 2 when it joins two existing names.
    state_.custom_index = static_cast<int>(names.size()) - 1;
    state_.bands = bands;
    profile_.SetCustomEqNames(names);
    profile_.SetCustomEqBands(state_.custom_index, ToVector(bands));
    Store();
    return 1;
}

// Shifts each later curve down one slot, so deleting index 1 of four copies curve 2 to slot 1 and
// curve 3 to slot 2. The old last curve slot is not cleared.
bool HeadsetAudio::DeleteCustomEq(int selected) {
    auto& names = state_.custom_names;
    if (selected < 0 || static_cast<size_t>(selected) >= names.size())
        return false;
    // Names and curves stay aligned: the curves after the deleted one move down with their names.
    for (size_t i = static_cast<size_t>(selected); i + 1 < names.size(); ++i)
        profile_.SetCustomEqBands(static_cast<int>(i),
                                  profile_.GetCustomEqBands(static_cast<int>(i) + 1));
    names.erase(names.begin() + selected);
    profile_.SetCustomEqNames(names);
    // With no custom curve left, state_ falls back to preset 1 and that preset's bands from the
    // profile. Otherwise the first custom curve is selected and eq_preset stays unchanged. Neither
    // branch writes to the device.
    if (names.empty()) {
        state_.eq_preset = 1;
        state_.custom_index = -1;
        state_.bands = ToCurve(profile_.GetEqBands(1));
    } else {
        state_.custom_index = 0;
        state_.bands = ToCurve(profile_.GetCustomEqBands(0));
    }
    Store();
    return true;
}

}  // namespace zepho7::devices
