/*
 * Drives one keyboard through the base USB device. It reads the key table and LED attribute bytes,
 * maps each logical key to a table position and an LED, keeps the profile, settings and light
 * record in step, and writes light records, key tables, colour tables and macros back.
 * ReadFromDevice is the entry point: it fills key_table_ and led_bytes_, then BuildMaps derives
 * position_map_ and led_map_, plus the mutex-guarded frame_map_ that BuildStreamFrame copies on
 * the light thread. Profile and light changes reach animation_ through ApplyEffectChange under the
 * effect-state lock and then wake the light thread. Key-table writes need maps_built_, and run a
 * fresh read first when the maps are missing or the reported key count changed.
 */
#include "devices/keyboard_device.h"

#include <algorithm>
#include <cstddef>
#include <thread>

#include "base/trace.h"
#include "devices/light_frame.h"
#include "devices/mouse_images.h"
#include "keycodes/keycodes.h"
#include "storage/json_file.h"
#include "storage/macro_library.h"
#include "storage/profile_list.h"

namespace zepho7::devices {

namespace {

using keycodes::FunctionCode;
using storage::KeyEntry;

// Passed as both maximum arguments when the lighting panel is bound.
constexpr int kLightMaximum = 4;
constexpr int kFunctionKey = 110;  // lit on the lighting page, not assignable on the keys page
// Tint given to each "key_" button when the page is bound; "light_" buttons get 255 instead.
constexpr uint32_t kWhiteTint = 0xFFFFFF;

namespace rec {
// Byte offsets into a KeyboardRecord, shared by BuildKeyboardRecord and DecodeKeyboardRecord, so
// changing one offset changes both the write and the read. Offsets not named here stay zero on a
// build.
constexpr size_t kEffect = 1;
constexpr size_t kBrightness = 2;
constexpr size_t kSpeed = 3;
constexpr size_t kDirection = 4;
constexpr size_t kMultiColour = 5;
// Green and blue follow red at kRed + 1 and kRed + 2, so the colour takes bytes 6 to 8.
constexpr size_t kRed = 6;
constexpr size_t kCleared = 16;  // cleared after a read
constexpr size_t kZzccMode = 19;
constexpr size_t kWFlag = 20;
constexpr size_t kSixKey = 21;
constexpr size_t kWinLock = 22;
constexpr size_t kPolling = 23;
constexpr size_t kCustomGroup = 26;
}  // namespace rec

// Truncates to kKeyboardKeys, then pads with factory entries whose id is the index and whose
// current and default codes are both the factory code. An empty list gives every key its factory
// code; a list of 10 keeps those 10 and fills keys 10 onward.
std::vector<KeyEntry> WithAllKeys(std::vector<KeyEntry> keys) {
    keys.resize(std::min(keys.size(), static_cast<size_t>(kKeyboardKeys)));
    for (size_t j = keys.size(); j < kKeyboardKeys; ++j) {
        const FunctionCode code = keycodes::kKeyboardFactoryCodes[j];
        keys.push_back({static_cast<uint16_t>(j), code, code});
    }
    return keys;
}

// Reverses the 0..4 scale and clamps anything above 4 to 0, so the same function serves both
// encode and decode. Example: 1 gives 3, 3 gives 1, 7 gives 0. A raw device byte of 7 therefore
// decodes to 0 but is written back as 4.
uint8_t FromSpeed(uint8_t speed) {
    return static_cast<uint8_t>(4 - std::min<int>(speed, 4));
}

// A key name in the page's language; a key the language has no word for shows the part of its
// entry name after "keyboard_key_" ("Esc", "F1") rather than the entry name itself.
std::string KeyText(DeviceView& view, const std::string& entry) {
    std::string text = view.Text(entry);
    constexpr std::string_view kKeyEntry = "keyboard_key_";
    // The suffix is used only when Text returned the entry unchanged, meaning the language had no
    // word for it.
    if (text == entry && entry.starts_with(kKeyEntry))
        text.erase(0, kKeyEntry.size());
    return text;
}

}  // namespace

// ---- The light record ----

KeyboardRecord BuildKeyboardRecord(const storage::LightRecord& light,
                                   const storage::KeyboardSettings& settings,
                                   std::span<const int> effect_values) {
    // Value-initialised, so every byte without a named offset is sent as zero.
    KeyboardRecord r{};
    const storage::EffectSettings& e = light.effect;
    // Modes past kKeyboardLastEffect are sent as effect 0.
    const int effect = e.mode > kKeyboardLastEffect ? 0 : e.mode;
    // The mode indexes the default lights' values. A mode with no table entry is sent as its own
    // number. Example: with values {0, 3, 7}, mode 2 is sent as 7 and mode 5 as 5.
    r[rec::kEffect] = static_cast<uint8_t>(static_cast<size_t>(effect) < effect_values.size()
                                               ? effect_values[static_cast<size_t>(effect)]
                                               : effect);
    // Brightness is clamped to 4 on the way out; speed is clamped inside FromSpeed.
    r[rec::kBrightness] = std::min<uint8_t>(e.brightness, 4);
    r[rec::kSpeed] = FromSpeed(e.speed);
    r[rec::kDirection] = e.direction;
    r[rec::kMultiColour] = e.multi_color;
    r[rec::kRed] = e.red;
    r[rec::kRed + 1] = e.green;
    r[rec::kRed + 2] = e.blue;
    r[rec::kZzccMode] = light.zzcc_led_mode;
    r[rec::kWFlag] = static_cast<uint8_t>(settings.w_flag);
    r[rec::kSixKey] = static_cast<uint8_t>(settings.key6_flag);
    r[rec::kWinLock] = static_cast<uint8_t>(settings.win_flag);
    r[rec::kPolling] = static_cast<uint8_t>(settings.polling_rate);
    r[rec::kCustomGroup] = light.custom_group;
    return r;
}

DecodedKeyboardRecord DecodeKeyboardRecord(const KeyboardRecord& record,
                                           std::span<const int> effect_values) {
    DecodedKeyboardRecord d;
    uint8_t effect = record[rec::kEffect];
    // Takes the first table index whose value equals the raw byte. A byte found nowhere is kept as
    // the mode. Example: with values {0, 3, 7}, byte 7 decodes to mode 2 and byte 9 to mode 9.
    // Duplicate values decode to the first index.
    const auto at = std::find(effect_values.begin(), effect_values.end(), effect);
    if (at != effect_values.end())
        effect = static_cast<uint8_t>(at - effect_values.begin());
    storage::EffectSettings& e = d.light.effect;
    e.mode = effect;
    // Unlike the build, brightness and mode are not clamped here; they pass through as read.
    e.brightness = record[rec::kBrightness];
    e.speed = FromSpeed(record[rec::kSpeed]);
    e.direction = record[rec::kDirection];
    e.multi_color = record[rec::kMultiColour];
    e.red = record[rec::kRed];
    e.green = record[rec::kRed + 1];
    e.blue = record[rec::kRed + 2];
    d.light.zzcc_led_mode = record[rec::kZzccMode];
    d.light.custom_group = record[rec::kCustomGroup];
    d.w_flag = record[rec::kWFlag];
    d.six_key = record[rec::kSixKey];
    d.win_lock = record[rec::kWinLock];
    d.polling_rate = record[rec::kPolling];
    return d;
}

// 16 fixed bytes, plus 6 per macro, plus 4 per event. Example: two macros with 3 and 5 events give
// 16 + 12 + 32 = 60. An empty list gives 16.
size_t KeyboardMacroImageLength(std::span<const size_t> event_counts) {
    size_t events = 0;
    for (const size_t e : event_counts)
        events += e;
    return 16 + 6 * event_counts.size() + 4 * events;
}

// ---- The object ----

CNerioKeyboardDevice::CNerioKeyboardDevice(storage::DataFolders folders, uint32_t seed)
    : folders_(std::move(folders)),
      profile_files_(folders_, storage::kKeyboardType, storage::kind::kKeyboard, profile_),
      animation_(Engine(), seed) {
    SetKind(kKindKeyboard);
    CNerioUSBDevice::SetTypeIndex(storage::light_row::kKeyboard);
    profile_.SetLightListPath(folders_.LightListFile(storage::kKeyboardType));
    profile_.SetLightTableRow(storage::light_row::kKeyboard);
    // Every key starts unmapped and without controls; a device read fills the maps and BindPage
    // fills the controls.
    position_map_.fill(kNoPosition);
    led_map_.fill(kNoPosition);
    key_buttons_.fill(kNoControl);
    light_buttons_.fill(kNoControl);
    // Until a profile loads, every key carries its factory code.
    keys_ = WithAllKeys({});
}

CNerioKeyboardDevice::~CNerioKeyboardDevice() {
    // The threads are ended before the members are destroyed.
    EndThreads();
}

// ---- Reading ----

int CNerioKeyboardDevice::ReadFromDevice() {
    if (!Transceiver().IsOpen())
        return kResultReadFailed;
    // Once the session has begun, every path below reaches CmdSessionEnd.
    int result = CmdSessionBegin(Transceiver());
    if (result != kResultOk)
        return result;
    std::array<uint8_t, kDeviceInfoSize> block{};
    result = CmdReadDeviceInfo(Transceiver(), block);
    bool read_tables = false;
    if (result == kResultOk) {
        // The info block is kept even when the key table read fails, so a later write can compare
        // key counts against it.
        info_ = block;
        // Byte 5 is taken as the key count, at 3 bytes per key. Example: 104 keys need 312 bytes
        // of the data length.
        const int bytes = block[5] * 3;
        if (bytes > static_cast<int>(kMaxDataLength) || block[5] > kKeyboardKeys ||
            !Transceiver().SetDataLength(static_cast<uint16_t>(bytes))) {
            // A key table that does not fit the 512 bytes ends the read; the maps stay, and no
            // table is written until a read succeeds.
            maps_built_ = false;
            Z7_TRACE("%s: the keyboard reports %d keys, more than a key table holds\n",
                     Transceiver().Label().c_str(), block[5]);
            result = kResultBadBank;
        } else {
            std::array<uint8_t, kMaxDataLength> table{};
            result =
                CmdReadKeyTable(Transceiver(), std::span(table.data(), static_cast<size_t>(bytes)));
            // One attribute byte per key; only the first block[5] are read, and the rest stay
            // zero.
            std::array<uint8_t, kKeyboardKeys> leds{};
            if (result == kResultOk) {
                result = CmdReadKeyAttributes(Transceiver(), std::span(leds.data(), block[5]));
            }
            // Both tables are committed together, and only when both reads succeed. Otherwise the
            // previous tables remain.
            if (result == kResultOk) {
                key_table_ = table;
                led_bytes_ = leds;
                read_tables = true;
            }
        }
    }
    // The session end's result counts only when everything before it succeeded, so an earlier
    // error code is what gets returned.
    const int end = CmdSessionEnd(Transceiver());
    if (result == kResultOk)
        result = end;
    if (read_tables)
        BuildMaps({});  // the custom colours the profile loads need the LEDs
    // The profile loads even after a failed read, so the page still shows the stored settings.
    LoadProfile();
    // The second build locates each key by the code the loaded profile would write, so reassigned
    // keys keep their positions.
    if (read_tables)
        BuildMaps(DeviceCodes(keys_));
    if (result != kResultOk)
        Z7_TRACE("%s: reading the keyboard failed (%d)\n", Transceiver().Label().c_str(), result);
    return result;
}

void CNerioKeyboardDevice::BuildMaps(std::span<const FunctionCode> written) {
    // Each key takes the first position holding its code that no key before it took: the
    // placeholder keys share one code, and would otherwise all land on its first position.
    // Keys are first looked for by the code they were last written with (`written`, once the
    // profile is known): a reassigned key no longer shows its factory code, and another key's
    // factory code may now sit at its position. A key not found so takes its factory code's
    // position.
    const int n = KeyPositions();
    std::array<bool, kKeyboardKeys> claimed{};
    std::array<uint8_t, kKeyboardKeys> map{};
    map.fill(kNoPosition);
    // Scans positions in ascending order and claims the first unclaimed one whose three bytes
    // match the code. Example: keys 5 and 6 both carry code X, which sits at positions 10 and 40:
    // key 5 takes 10 and key 6 takes 40.
    const auto find = [&](size_t j, FunctionCode code) {
        for (int k = 0; k < n; ++k) {
            const uint8_t* p = &key_table_[static_cast<size_t>(k) * 3];
            if (!claimed[static_cast<size_t>(k)] && p[0] == code.type && p[1] == code.code1 &&
                p[2] == code.code2) {
                map[j] = static_cast<uint8_t>(k);
                claimed[static_cast<size_t>(k)] = true;
                return;
            }
        }
    };
    // First pass: the codes last written, which is empty on the first build after a read.
    for (size_t j = 0; j < written.size() && j < kKeyboardKeys; ++j)
        find(j, written[j]);
    // Second pass: keys still unplaced try their factory code among the positions left unclaimed.
    for (size_t j = 0; j < kKeyboardKeys; ++j) {
        if (map[j] == kNoPosition)
            find(j, keycodes::kKeyboardFactoryCodes[j]);
    }
    position_map_ = map;
    std::map<int, int> stored;
    for (size_t j = 0; j < kKeyboardKeys; ++j) {
        const uint8_t k = map[j];
        // An LED index past the key count would land outside the frame: no LED.
        led_map_[j] = k == kNoPosition || led_bytes_[k] >= n ? kNoPosition : led_bytes_[k];
        // Unplaced keys are stored with kNoPosition as well.
        stored[static_cast<int>(j)] = k;
    }
    maps_built_ = true;
    {
        // The frame map is replaced under the mutex that BuildStreamFrame takes before copying it.
        std::lock_guard lock(frame_map_mutex_);
        frame_map_ = {led_map_, n};
    }
    StoreKeyMap(0, std::move(stored));
}

void CNerioKeyboardDevice::SyncFromDevice() {
    // The read result is dropped: the panels refresh and the light thread starts even after a
    // failure.
    static_cast<void>(ReadFromDevice());
    RefreshPanels();
    StartLightThread();
}

int CNerioKeyboardDevice::ReadLightRecord() {
    if (!Transceiver().IsOpen())
        return kResultReadFailed;
    // The first read at offset 0 returns a selector. Its low four bits choose which record to
    // read. Example: a selector of 0x12 reads record 2, at offset 2 * kKeyboardRecordStride.
    std::array<uint8_t, 1> selector{};
    if (const int read = CmdReadLight(Transceiver(), selector, 0); read != kResultOk)
        return read;
    selector_.store(selector[0] & 0x0F);
    KeyboardRecord record{};
    if (const int read = CmdReadLight(
            Transceiver(), record, static_cast<uint32_t>(selector_.load()) * kKeyboardRecordStride);
        read != kResultOk) {
        return read;
    }
    // Zeroed so the record is not decoded with whatever that byte held.
    record[rec::kCleared] = 0;
    // Decoding needs the effect-value table built from the default lights.
    if (default_lights_.empty())
        LoadLibraries();
    const DecodedKeyboardRecord d = DecodeKeyboardRecord(record, EffectValues());
    // The mode is captured before SetLightRecord replaces it, so ApplyEffectChange can tell
    // whether the effect changed.
    const uint8_t previous = GetLightState().record.effect.mode;
    // Starts from the profile's record and takes only the effect and zzcc mode from the device.
    // The device's custom group is not applied.
    storage::LightRecord light = profile_.GetLightInfo();
    light.effect = d.light.effect;
    light.zzcc_led_mode = d.light.zzcc_led_mode;
    SetLightRecord(light);
    ApplyEffectChange(previous, light);
    settings_.w_flag = d.w_flag;
    settings_.key6_flag = d.six_key;
    settings_.win_flag = d.win_lock;
    settings_.polling_rate = d.polling_rate;
    // The device's state now drives the lighting, so synchronised mode is left before the profile
    // is saved.
    SetSynchronised(false);
    profile_.SetKeyboardSettings(settings_);
    profile_.SetLightInfo(light);
    SaveProfile();
    return kResultOk;
}

void CNerioKeyboardDevice::RefreshLightFromDevice() {
    // The panels are refreshed whether or not the read succeeded.
    const int result = ReadLightRecord();
    if (result != kResultOk)
        Z7_TRACE("%s: light record not read (%d)\n", Transceiver().Label().c_str(), result);
    RefreshPanels();
}

// ---- Profile ----

void CNerioKeyboardDevice::ReloadProfileList() {
    SetProfileId(profile_files_.CurrentProfile(ProfileId()));
}

bool CNerioKeyboardDevice::ReadProfileFile() {
    // If the file cannot be opened, keys_, the light state and settings_ keep their previous
    // values.
    if (!profile_files_.Open(ProfileId()))
        return false;
    keys_ = WithAllKeys(profile_.GetKeyList());
    // Applying the light settings pushes the profile's record, LED effect list and custom steps
    // into the animation.
    static_cast<void>(ApplyLightSettings());
    settings_ = profile_.GetKeyboardSettings();
    return true;
}

void CNerioKeyboardDevice::LoadProfile() {
    // Order matters: the profile id is chosen first, then the libraries that decoding and custom
    // lights need, then the file itself.
    ReloadProfileList();
    LoadLibraries();
    static_cast<void>(ReadProfileFile());
}

void CNerioKeyboardDevice::ReloadProfile() {
    // Nothing is saved or refreshed when the profile file cannot be opened.
    if (!ReadProfileFile())
        return;
    SaveProfile();
    RefreshPanels();
}

std::string CNerioKeyboardDevice::GetProfileName() {
    return profile_files_.ProfileName(ProfileId());
}

void CNerioKeyboardDevice::SaveProfile() {
    profile_files_.Save();
}

void CNerioKeyboardDevice::SetTypeIndex(int index) {
    CNerioUSBDevice::SetTypeIndex(index);
    // The keyboard is always stored as device 0 in its profile, whatever index the base is given.
    profile_.SetDeviceIndex(0);
}

void CNerioKeyboardDevice::LoadLibraries() {
    // Each call re-reads the macro library, the default light list and the custom light list. The
    // custom names are rebuilt from scratch, so repeated calls do not accumulate entries.
    macro_names_ = storage::MacroLibrary(folders_.UserFolder(storage::kKeyboardType)).Names();
    const Json::Value defaults = storage::ReadJsonFile(folders_.DefaultLightList());
    default_lights_ = storage::ReadDefaultLights(defaults, storage::light_row::kKeyboard);
    area_light_names_ = storage::ReadAreaLightNames(defaults, storage::light_row::kKeyboard);
    custom_light_names_.clear();
    for (const storage::CustomLight& c :
         storage::ReadCustomLights(profile_.LoadLightListFile(), storage::light_row::kKeyboard)) {
        custom_light_names_.push_back(c.name);
    }
}

std::vector<int> CNerioKeyboardDevice::EffectValues() const {
    // The index in this list is the effect mode, and the entry is the byte the device uses for
    // that mode.
    std::vector<int> values;
    for (const storage::DefaultLight& l : default_lights_)
        values.push_back(l.value);
    return values;
}

storage::KeyboardSettings CNerioKeyboardDevice::Settings() const {
    return settings_;
}

void CNerioKeyboardDevice::SetSettings(const storage::KeyboardSettings& settings) {
    settings_ = settings;
    profile_.SetKeyboardSettings(settings);
}

bool CNerioKeyboardDevice::SetKeyAssignment(int key, FunctionCode code) {
    // Only the profile changes here; the device receives the new code through
    // WriteCurrentKeyAssignments.
    if (key < 0 || key >= kKeyboardKeys)
        return false;
    keys_[static_cast<size_t>(key)].current = code;
    profile_.SetKeyList(keys_);
    return true;
}

void CNerioKeyboardDevice::SetLightParameters(const EffectSettings& effect) {
    // The previous mode is read before the base call replaces the record.
    const uint8_t previous = GetLightState().record.effect.mode;
    CNerioUSBDevice::SetLightParameters(effect);
    const storage::LightRecord record = GetLightState().record;
    profile_.SetLightInfo(record);
    ApplyEffectChange(previous, record);
    SetSynchronised(false);
}

void CNerioKeyboardDevice::SetLightColour(const storage::AudioLightRecord& record) {
    CNerioUSBDevice::SetLightColour(record);
    profile_.SetAudioLight(AudioLight());
    // The profile is updated first; the animation is updated only once the effect-state lock is
    // held.
    auto lock = LockEffectState();
    animation_.SetAudioLight(AudioLight());
}

storage::AudioLightRecord CNerioKeyboardDevice::GetLightColour() {
    return AudioLight();
}

// ---- Lighting ----

void CNerioKeyboardDevice::ApplyEffectChange(uint8_t previous, const storage::LightRecord& record) {
    {
        auto lock = LockEffectState();
        animation_.SetRecord({record.effect, record.zzcc_led_mode});
        Engine().SetSettings(record.effect);
        // The effect is set up again only when the mode changes, so re-applying the same mode
        // keeps the running animation's state.
        if (record.effect.mode != previous)
            animation_.SetUpEffect(record.effect.mode);
    }
    // Loading custom colours happens outside the lock because LoadCustomColours takes the lock
    // itself and then writes the colour table to the device. The hue spread follows once the
    // colours are in the engine.
    if (record.effect.mode != previous && record.effect.mode == kKeyboardCustomColours) {
        static_cast<void>(LoadCustomColours());
        auto lock = LockEffectState();
        animation_.HueSpread();
    }
    WakeLightThread();  // a resting thread shows the change at once
}

int CNerioKeyboardDevice::ApplyLightSettings() {
    const uint8_t previous = GetLightState().record.effect.mode;
    const storage::LightRecord record = profile_.GetLightInfo();
    SetLightRecord(record);
    SetAudioLightRecord(profile_.GetAudioLight());
    {
        auto lock = LockEffectState();
        animation_.SetAudioLight(AudioLight());
    }
    ApplyEffectChange(previous, record);
    std::vector<storage::LedEffect> list = profile_.GetLightList();
    // Truncated or padded with default entries so there is one LED effect per key.
    list.resize(kKeyboardKeys);
    {
        // The effect-state lock is taken before the LED-effects lock.
        auto state = LockEffectState();
        auto lock = LockLedEffects();
        LedEffectTable() = std::move(list);
        animation_.PerKeyPasses().RunAll({}, Engine(), NowMs(), true);
        if (record.effect.mode == 24)
            animation_.State().hue.fill(0);
        animation_.State().step = 0;
    }
    // The light list file is reloaded, with its result ignored, before the custom steps are read
    // from it.
    static_cast<void>(profile_.LoadLightListFile());
    std::vector<storage::LightStep> steps = profile_.GetCustomLightSteps();
    {
        auto state = LockEffectState();
        // frame_lock_ guards steps_, which RunLightTurn reads under the same lock.
        std::lock_guard lock(frame_lock_);
        steps_ = std::move(steps);
        animation_.RestartSteps(NowMs());
    }
    WakeLightThread();
    return kResultOk;
}

void CNerioKeyboardDevice::StepBreathing() {
    auto lock = LockEffectState();
    animation_.DrawFrame(5, NowMs());
}

void CNerioKeyboardDevice::StepStatic() {
    auto lock = LockEffectState();
    animation_.DrawFrame(6, NowMs());
}

void CNerioKeyboardDevice::RunLightTurn(uint32_t now_ms) {
    // While "same mode" drives the lighting the synchroniser's colours stay (the base looks for
    // their changes). Frames that only the key picture shows wait while it is off screen or the
    // window is hidden; the streamed ones go on.
    if (Synchronised()) {
        // Remembered so that the first unsynchronised turn redraws the frame the synchroniser
        // painted over.
        resumed_ = true;
        turn_pause_ = kLightRest;
        return;
    }
    // When the preview is off screen and the effect is not streamed, nothing needs a frame, so the
    // thread rests.
    if ((!preview_shown_.load(std::memory_order_relaxed) || PreviewsHidden()) &&
        !StreamedEffect(animation_.Record().effect.mode)) {
        turn_pause_ = kLightRest;
        return;
    }
    if (resumed_) {
        // The synchroniser painted over the frame: a static effect draws it again.
        resumed_ = false;
        animation_.Unsettle();
    }
    // steps_ and the LED effect table are held for the whole turn.
    std::lock_guard lock(frame_lock_);
    auto effects = LockLedEffects();
    animation_.Turn(now_ms, steps_, LedEffectTable());
    // A streamed effect turns with its frames, which the base paces on their 5 ms grid: the
    // frames due by then are drawn at those turns. Every other frame only feeds the previews
    // (the keyboard runs its effects itself), which paint at most every 33 ms: a turn at most
    // every 8 ms takes the frames due since together.
    constexpr uint32_t kShortestTurnMs = 8;
    // The pause after the turn is one of three: 1 ms for an effect that turns every millisecond,
    // kLightRest while frames are streamed, and otherwise the time to the next due frame with an 8
    // ms floor. Example: a next turn due in 3 ms waits 8 ms; one due in 20 ms waits 20 ms.
    if (animation_.TurnsEveryMs(LedEffectTable()))
        turn_pause_ = std::chrono::milliseconds(1);
    else if (StreamsLightFrames())
        turn_pause_ = kLightRest;
    else
        turn_pause_ = std::chrono::milliseconds(
            std::max(animation_.NextTurnInMs(LedEffectTable()), kShortestTurnMs));
}

bool CNerioKeyboardDevice::StreamsLightFrames() const {
    // Frames are streamed only for a streamed effect over an open wired link.
    return StreamedEffect(LightMode()) && Transceiver().IsOpen() && !Transceiver().IsWireless();
}

size_t CNerioKeyboardDevice::BuildStreamFrame(LightFrame& out) const {
    FrameMap map;
    {
        // The worker rebuilds the maps on a read while the frames are built.
        std::lock_guard lock(frame_map_mutex_);
        map = frame_map_;
    }
    // The frame covers three bytes per key position, capped at the buffer size. Bytes beyond that
    // are left untouched, and the returned count is how many were filled. Example: 100 positions
    // give 300 bytes; LED 99 fills bytes 297 to 299.
    const auto bytes = std::min(static_cast<size_t>(map.positions) * 3, out.size());
    std::fill_n(out.begin(), bytes, uint8_t{0});
    for (int key = 0; key < kKeyboardKeys; ++key) {
        const uint8_t led = map.leds[static_cast<size_t>(key)];
        const size_t at = static_cast<size_t>(led) * 3;
        // An LED whose three bytes would cross the end of the frame is skipped instead of being
        // written partially.
        if (led == kNoPosition || at + 3 > bytes)
            continue;
        const LedColour c = Engine().Led(key);
        out[at] = FrameByte(c.red, c.level);
        out[at + 1] = FrameByte(c.green, c.level);
        out[at + 2] = FrameByte(c.blue, c.level);
    }
    return bytes;
}

void CNerioKeyboardDevice::OnDeviceKey(int position, int action) {
    // A reverse lookup through position_map_: the first key at that position gets the event, and
    // an unmapped position is ignored.
    for (int key = 0; key < kKeyboardKeys; ++key) {
        if (position_map_[static_cast<size_t>(key)] == position) {
            OnKeyEvent(key, action);
            return;
        }
    }
}

void CNerioKeyboardDevice::OnKeyEvent(int key, int action) {
    auto lock = LockEffectState();
    animation_.OnKeyEvent(key, action);
}

void CNerioKeyboardDevice::OnAudioLevels(std::span<const int32_t> levels, int32_t /*amplitude*/) {
    auto lock = LockEffectState();
    animation_.OnAudioLevels(levels);
}

void CNerioKeyboardDevice::OnAudioPeak(std::span<const int32_t> values) {
    auto lock = LockEffectState();
    animation_.OnAudioPeak(values);
}

void CNerioKeyboardDevice::SendLightFrame() {
    // The previews; the light thread streams the frames.
    if (!LightingEnabled() || View() == nullptr)
        return;
    // A key picture off screen is tinted again once it shows.
    const bool shown = key_area_ == kNoControl || View()->IsVisible(key_area_);
    // exchange returns the previous visibility, so the thread is woken only on the change from
    // hidden to shown.
    if (!preview_shown_.exchange(shown, std::memory_order_relaxed) && shown)
        WakeLightThread();  // its animation rested meanwhile
    for (int key = 0; shown && key < kKeyboardKeys; ++key)
        ShowLedPreview(light_buttons_[static_cast<size_t>(key)], Engine().Led(key));
}

// ---- Custom colours ----

std::vector<storage::CustomColour> CNerioKeyboardDevice::CustomColours() {
    // The colours of the currently selected custom group, one entry requested per key.
    return profile_.GetCustomColours(GetLightState().record.custom_group, kKeyboardKeys);
}

int CNerioKeyboardDevice::SelectCustomGroup(int group) {
    // Only the profile and the live state change here; nothing is saved or written to the device.
    if (group < 0 || group >= kColourGroups)
        return kResultBadBank;
    profile_.SetCustomGroup(group);
    LightState state = GetLightState();
    state.record.custom_group = static_cast<uint8_t>(group);
    SetLightState(state);
    storage::LightRecord light = profile_.GetLightInfo();
    light.custom_group = static_cast<uint8_t>(group);
    profile_.SetLightInfo(light);
    if (View() != nullptr)
        View()->ShowCustomGroup(group);
    return kResultOk;
}

int CNerioKeyboardDevice::LoadCustomColours() {
    const std::vector<storage::CustomColour> colours = CustomColours();
    {
        auto lock = LockEffectState();
        // Only the red, green and blue of each LED are replaced, and its level is kept. Keys past
        // the stored list keep their current colour.
        for (size_t key = 0; key < colours.size() && key < kKeyboardKeys; ++key) {
            const storage::CustomColour& c = colours[key];
            Engine().SetLed(static_cast<int>(key),
                            {c.red, c.green, c.blue, Engine().Led(static_cast<int>(key)).level});
        }
    }
    WakeLightThread();  // for the previews
    // Scaled write: each channel is combined with the LED's level before sending.
    return WriteColours(true);
}

int CNerioKeyboardDevice::FillCustomColours(bool on) {
    const storage::LightRecord record = GetLightState().record;
    // The level comes from the brightness table, indexed through Index5 from the record's
    // brightness.
    const uint8_t bright = kBrightness[Index5(record.effect.brightness)];
    // "Off" fills black at the same level, so switching back on needs only the colour.
    const LedColour colour =
        on ? LedColour{record.effect.red, record.effect.green, record.effect.blue, bright}
           : LedColour{0, 0, 0, bright};
    {
        auto lock = LockEffectState();
        Engine().FillAll(colour);
    }
    WakeLightThread();
    // Every key is stored with the fill colour and a fourth value of 255 in the current group.
    std::vector<storage::CustomColour> stored(kKeyboardKeys,
                                              {colour.red, colour.green, colour.blue, 255});
    profile_.SetCustomColours(stored, record.custom_group);
    SaveProfile();
    return WriteColours(true);
}

int CNerioKeyboardDevice::PaintCustomKey(int key) {
    const storage::LightRecord record = GetLightState().record;
    // A single key can be painted only while the custom-colours effect is active.
    if (record.effect.mode != kKeyboardCustomColours || key < 0 || key >= kKeyboardKeys)
        return kResultBadBank;
    const storage::EffectSettings& e = record.effect;
    {
        auto lock = LockEffectState();
        Engine().SetLed(key, {e.red, e.green, e.blue, Engine().Led(key).level});
    }
    WakeLightThread();
    std::vector<storage::CustomColour> colours = CustomColours();
    // Resized so that writing the painted key's slot is in range even when the profile held fewer
    // colours.
    colours.resize(kKeyboardKeys);
    colours[static_cast<size_t>(key)] = {e.red, e.green, e.blue, 255};
    profile_.SetCustomColours(colours, record.custom_group);
    SaveProfile();
    // Unlike loading or filling, this write sends the raw channels without applying the level.
    return WriteColours(false);
}

int CNerioKeyboardDevice::WriteColours(bool scaled) {
    const int group = GetLightState().record.custom_group;
    if (group < 0 || group >= kColourGroups)
        return kResultBadBank;
    if (!Transceiver().IsOpen())
        return kResultReadFailed;
    // Over the receiver the write is skipped but reported as done.
    if (!WiredLink())
        return kResultOk;  // the receiver does not carry colour tables
    const int n = KeyPositions();
    if (n > kKeyboardKeys)
        return kResultBadBank;  // not a key count this keyboard's tables hold
    // The buffer has the full group size and starts zeroed. Only n * 3 bytes are sent, so
    // positions with no mapped LED are sent as black.
    std::array<uint8_t, kColourGroupBytes> buffer{};
    for (int key = 0; key < kKeyboardKeys; ++key) {
        const uint8_t led = led_map_[static_cast<size_t>(key)];
        // LEDs at or past the position count have no slot in the table.
        if (led == kNoPosition || led >= n)
            continue;
        const LedColour c = Engine().Led(key);
        const size_t at = static_cast<size_t>(led) * 3;
        buffer[at] = scaled ? FrameByte(c.red, c.level) : c.red;
        buffer[at + 1] = scaled ? FrameByte(c.green, c.level) : c.green;
        buffer[at + 2] = scaled ? FrameByte(c.blue, c.level) : c.blue;
    }
    const int result = CmdWriteLightFrame(
        Transceiver(), std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n) * 3),
        static_cast<uint32_t>(group), kColourGroupBytes);
    if (result != kResultOk) {
        Z7_TRACE("%s: colours not written (%d)\n", Transceiver().Label().c_str(), result);
        // The failure is traced, then the keyboard is given its pause before the next command.
        PauseAfterFailure();
    }
    return result;
}

void CNerioKeyboardDevice::PauseAfterFailure() {
    // On the worker (or a program's own thread), never the page's: the keyboard gets its rest
    // before the next command.
    std::this_thread::sleep_for(std::chrono::milliseconds(kStreamPauseMs));
}

// ---- Writing ----

int CNerioKeyboardDevice::EffectValue(int effect) const {
    // The same mapping BuildKeyboardRecord applies, here read straight from the default lights.
    if (effect > kKeyboardLastEffect)
        effect = 0;
    return static_cast<size_t>(effect) < default_lights_.size()
               ? default_lights_[static_cast<size_t>(effect)].value
               : effect;
}

int CNerioKeyboardDevice::WriteLightSettings(const LightWriteRequest& request) {
    // The keyboard has a single light record, at block 0.
    if (request.block != 0)
        return kResultBadBank;
    if (default_lights_.empty())
        LoadLibraries();
    // Built from the profile's light record and settings_, not from the live light state.
    const KeyboardRecord record =
        BuildKeyboardRecord(profile_.GetLightInfo(), settings_, EffectValues());
    if (!Transceiver().IsOpen())
        return kResultReadFailed;
    int result = CmdSessionBegin(Transceiver());
    if (result != kResultOk)
        return result;
    result = CmdWriteLight(Transceiver(), record, 0);
    const int end = CmdSessionEnd(Transceiver());
    // The write's own error takes precedence over the session end's.
    return result == kResultOk ? end : result;
}

int CNerioKeyboardDevice::MacroCount() const {
    // Reads the library from disk on every call.
    return storage::MacroLibrary(folders_.UserFolder(storage::kKeyboardType)).Count();
}

std::vector<FunctionCode> CNerioKeyboardDevice::DeviceCodes(std::span<const KeyEntry> keys) const {
    const int macro_count = MacroCount();
    std::vector<int> distinct;
    std::vector<FunctionCode> codes;
    for (size_t j = 0; j < keys.size() && j < kKeyboardKeys; ++j) {
        FunctionCode code = keys[j].current;
        // Only macro codes on mapped keys are renumbered; all other codes pass through unchanged.
        if (position_map_[j] != kNoPosition && keycodes::IsMacroCode(code)) {
            // Macros that exist are renumbered densely in the order they are first seen. Example:
            // keys holding macros 5, 2 and 5 are written as 0, 1 and 0. A macro past the library
            // count falls back to the key's default code.
            if (code.code1 < macro_count) {
                auto pos = std::find(distinct.begin(), distinct.end(), code.code1);
                if (pos == distinct.end())
                    pos = distinct.insert(distinct.end(), code.code1);
                code.code1 = static_cast<uint8_t>(pos - distinct.begin());
            } else {
                code = keys[j].default_code;
            }
        }
        codes.push_back(code);
    }
    return codes;
}

std::vector<int> CNerioKeyboardDevice::ListMacros() {
    const int macro_count = MacroCount();
    std::vector<int> list;
    // Walks keys_ with the same conditions and in the same order as DeviceCodes, so entry i of
    // this list is the library macro that DeviceCodes(keys_) numbers i.
    for (size_t j = 0; j < keys_.size() && j < kKeyboardKeys; ++j) {
        const FunctionCode code = keys_[j].current;
        if (position_map_[j] != kNoPosition && keycodes::IsMacroCode(code) &&
            code.code1 < macro_count &&
            std::find(list.begin(), list.end(), code.code1) == list.end()) {
            list.push_back(code.code1);
        }
    }
    return list;
}

int CNerioKeyboardDevice::WriteKeyAssignments(int bank, std::span<const KeyEntry> keys) {
    if (bank != 0)
        return kResultBadBank;  // the keyboard has one key table page
    if (!Transceiver().IsOpen())
        return kResultReadFailed;
    std::array<uint8_t, kDeviceInfoSize> block{};
    // The info block is read each time so that a change in the reported key count is noticed
    // before writing.
    if (const int info = CmdReadDeviceInfo(Transceiver(), block); info != kResultOk)
        return info;
    // The table is built on the one read: without it (or with another key count) every key the
    // profile does not place would be written as zeros.
    if (!maps_built_ || block[5] != info_[5]) {
        const int read = ReadFromDevice();
        if (read != kResultOk)
            return read;
    }
    if (KeyPositions() > kKeyboardKeys)
        return kResultBadBank;
    // Starts from the last table read or written, so positions no key claims keep their existing
    // codes.
    std::array<uint8_t, kMaxDataLength> image = key_table_;
    const std::vector<FunctionCode> codes = DeviceCodes(keys);
    for (size_t j = 0; j < codes.size(); ++j) {
        const uint8_t position = position_map_[j];
        if (position == kNoPosition)
            continue;
        const size_t at = static_cast<size_t>(position) * 3;
        image[at] = codes[j].type;
        image[at + 1] = codes[j].code1;
        image[at + 2] = codes[j].code2;
    }
    int result = CmdSessionBegin(Transceiver());
    if (result != kResultOk)
        return result;
    result = CmdWriteKeyTable(
        Transceiver(),
        std::span<const uint8_t>(image.data(), static_cast<size_t>(KeyPositions()) * 3), bank);
    const int end = CmdSessionEnd(Transceiver());
    // The cached table is updated only when the write succeeded, even if the session end then
    // fails.
    if (result == kResultOk) {
        key_table_ = image;
        result = end;
    }
    return result;
}

int CNerioKeyboardDevice::WriteCurrentKeyAssignments(int bank) {
    return WriteKeyAssignments(bank, keys_);
}

int CNerioKeyboardDevice::WriteMacros(std::span<const int> macros) {
    // An empty list returns 0 without touching the library or the device.
    if (macros.empty())
        return 0;
    storage::MacroLibrary library(folders_.UserFolder(storage::kKeyboardType));
    // Nothing written must not read as written (0): an unreadable library has its own result.
    if (storage::ReadJsonFileStatus(library.LibraryPath()).status != storage::ReadStatus::kOk)
        return kKeyboardMacroLibraryMissing;
    std::vector<EventList> records;
    std::vector<size_t> counts;
    for (const int m : macros) {
        records.push_back(library.EncodeMacro(m));
        counts.push_back(records.back().size());
    }
    // When the info cannot be re-read, the capacity comes from the last info block held.
    if (Transceiver().IsOpen()) {
        std::array<uint8_t, kDeviceInfoSize> block{};
        if (CmdReadDeviceInfo(Transceiver(), block) == kResultOk)
            info_ = block;
    }
    const size_t length = KeyboardMacroImageLength(counts);
    // Byte 18 of the info block, in units of 128 bytes, is taken as the space for macros.
    const size_t capacity = static_cast<size_t>(info_[18]) * 128;
    // Too long a set returns a positive count instead of an error code. Example: 300 bytes against
    // a capacity of 256 returns 44 / 4 + 1 = 12.
    if (length > capacity)
        return static_cast<int>((length - capacity) / 4 + 1);
    const std::vector<uint8_t> image = BuildEventImage(records);
    // An empty encoded image returns -1 before any device command is sent.
    if (image.empty())
        return -1;
    if (!Transceiver().IsOpen())
        return kResultReadFailed;
    int result = CmdSessionBegin(Transceiver());
    if (result != kResultOk)
        return result;
    result = CmdWriteMacroData(Transceiver(), image);
    const int end = CmdSessionEnd(Transceiver());
    if (result == kResultOk)
        result = end;
    // 0 means written here; a failed transfer gives its (negative or zero) code as a negative.
    return result == kResultOk ? 0 : (result < 0 ? result : -1);
}

void CNerioKeyboardDevice::RevalidateMacroAssignments() {
    const int count = MacroCount();
    bool changed = false;
    for (KeyEntry& k : keys_) {
        // Keys pointing at macros the library no longer has go back to their default code.
        if (keycodes::IsMacroCode(k.current) && k.current.code1 >= count) {
            k.current = k.default_code;
            changed = true;
        }
    }
    // The profile is saved and the captions redrawn only if some key changed.
    if (changed) {
        profile_.SetKeyList(keys_);
        SaveProfile();
        RefreshKeyCaptions();
    }
}

// ---- Power, link, notifications ----

void CNerioKeyboardDevice::ReadPowerStatus() {
    // Skipped while the window is hidden or the link query fails.
    if (!Transceiver().IsOpen() || WindowHidden() || !CmdQueryLink(Transceiver()))
        return;
    std::array<uint8_t, 6> status{};
    if (CmdReadPowerStatus(Transceiver(), status, 0) != kResultOk)
        return;
    // Byte 3 of the stored status is replaced with the link type: 1 for wireless, 0 otherwise.
    status[3] = Transceiver().IsWireless() ? 1 : 0;
    {
        // Guarded because LastPowerStatus reads power_ under the same mutex.
        std::lock_guard lock(power_mutex_);
        power_ = status;
    }
    if (View() != nullptr)
        View()->ShowPowerStatus(status);
}

std::optional<std::array<uint8_t, 6>> CNerioKeyboardDevice::LastPowerStatus() const {
    std::lock_guard lock(power_mutex_);
    return power_;
}

bool CNerioKeyboardDevice::IsReachableByReceiver() {
    return Transceiver().IsOpen() && Transceiver().IsWireless() && CmdQueryLink(Transceiver());
}

void CNerioKeyboardDevice::OnNotification(LinkKind /*link*/, uint16_t code) {
    const int high = code >> 8;
    // Only codes whose high byte is 0x10 or 0x11 are handled. The low four bits become the record
    // selector. Example: 0x1103 selects record 3.
    if ((high != 0x10 && high != 0x11) || !Transceiver().IsOpen())
        return;
    selector_.store(code & 0x0F);
    // The page is refreshed on its own thread, by the re-read timer.
    if (View() != nullptr)
        View()->StartTimer(kTimerResync, 50);
}

// ---- The page ----

void CNerioKeyboardDevice::BuildPage() {
    BindPage();
}

void CNerioKeyboardDevice::BindPage() {
    // Cleared first, so controls from an earlier page never stay bound.
    key_buttons_.fill(kNoControl);
    light_buttons_.fill(kNoControl);
    // Without a layout file or a view, the base page is built instead.
    if (PageLayoutFile().empty() || View() == nullptr) {
        CNerioUSBDevice::BuildPage();
        return;
    }
    const ControlId area = View()->FindControl("keyboard_device_key_light");
    if (area == kNoControl)
        return;
    key_area_ = area;
    for (const ControlInfo& button : View()->Children(area)) {
        if (button.class_name != "DeviceKeyButton")
            continue;
        // Button names split into a prefix and a trailing number, e.g. "key_12" gives "key_" and
        // 12. Names whose number is out of range are skipped.
        const auto [prefix, n] = SplitTrailingNumber(button.name);
        if (n < 0 || n >= kKeyboardKeys)
            continue;
        if (prefix == "key_") {
            key_buttons_[static_cast<size_t>(n)] = button.id;
            static_cast<void>(BindKeyControl(n, button.id));
            View()->SetLightTint(button.id, kWhiteTint, 255, true);
        } else if (prefix == "light_") {
            light_buttons_[static_cast<size_t>(n)] = button.id;
            static_cast<void>(BindLedControl(n, button.id));
            View()->SetLightTint(button.id, 255, 255, true);
        }
    }
    const ControlId select = View()->FindControl("device_key_light");
    // The select panel falls back to the key area when the page has no separate one.
    BindSelectPanel(select != kNoControl ? select : area);
    const auto user_folder = folders_.UserFolder(storage::kKeyboardType);
    if (const auto uuid = View()->BindProfileBar(Kind(), user_folder,
                                                 folders_.DefaultProfile(storage::kKeyboardType))) {
        SetProfileId(*uuid);
    }
    LoadLibraries();
    // The effect list: row 0 of the default lights, then the custom lights (from 31 on).
    std::vector<storage::DefaultLight> effects = default_lights_;
    for (const std::string& name : custom_light_names_)
        effects.push_back({name, true, 0});
    static_cast<void>(View()->BindLightPanel(Kind(), effects, kLightMaximum, kLightMaximum));
    const auto macro_names = View()->BindMacroPanel(user_folder);
    // Names from the macro panel are preferred; otherwise the names read from the library are
    // used.
    static_cast<void>(View()->BindKeySetPanel(
        Kind(), macro_names ? std::span<const std::string>(*macro_names) : macro_names_));
    static_cast<void>(View()->BindPerformancePanel(Kind()));
}

void CNerioKeyboardDevice::SelectFunctionPage(int page) {
    CNerioUSBDevice::SelectFunctionPage(page);
    if (View() == nullptr)
        return;
    // The key picture may have come back on screen: its previews and its resting animation
    // follow at once.
    SendLightFrame();
    const ControlId key = key_buttons_[kFunctionKey];
    if (key == kNoControl)
        return;
    // The function key is enabled on the lighting page and disabled on the keys page; other pages
    // leave it as it was.
    if (page == kPageLighting)
        View()->SetEnabled(key, true);
    else if (page == kPageKeys)
        View()->SetEnabled(key, false);
}

void CNerioKeyboardDevice::SelectListEntry(int index) {
    CNerioUSBDevice::SelectListEntry(index);
    // The base handles the selection first; only indexes within the key range show a key entry.
    if (View() == nullptr || index < 0 || index >= kKeyboardKeys)
        return;
    const KeyEntry& k = keys_[static_cast<size_t>(index)];
    View()->ShowKeyEntry(index, k.current, k.default_code);
}

void CNerioKeyboardDevice::RefreshPanels() {
    // The libraries are reloaded first, so the captions use the current macro names.
    LoadLibraries();
    RefreshKeyCaptions();
    if (View() == nullptr)
        return;
    View()->ShowLightRecord(GetLightState().record);
    View()->ShowAudioLight(AudioLight());
    ShowSettings();
}

void CNerioKeyboardDevice::ShowSettings() {
    // The controls are looked up (and the texts resolved) on the page's thread.
    ToPage([view = View(), s = settings_] {
        const auto option = [view](const std::string& name, bool on) {
            const ControlId id = view->FindControl(name);
            if (id != kNoControl)
                view->SetOptionSelected(id, on);
        };
        option("winlockflag_option", s.win_flag != 0);
        option("wflag_option", s.w_flag != 0);
        option("6flag_option", s.key6_flag != 0);
        if (const ControlId slider = view->FindControl("repeat_rate_slider"); slider != kNoControl)
            view->SetSliderValue(slider, s.repeat);
        // Out-of-range delay and polling values show option 0. The label shows 250 ms per step: a
        // delay of 2 reads 750ms.
        const int delay = s.repeat_delay < 4 ? s.repeat_delay : 0;
        for (int i = 0; i < 4; ++i)
            option("repeat_delay_check_" + std::to_string(i), i == delay);
        if (const ControlId label = view->FindControl("repeat_delay_time_label1");
            label != kNoControl) {
            view->SetLabelText(
                label, view->Text("Repeat_Delay_Time") + std::to_string(250 * (delay + 1)) + "ms");
        }
        if (const ControlId edit = view->FindControl("repeat_input_richedit"); edit != kNoControl)
            view->SetEditText(edit, "", view->Text("Repeat_input_text"));
        const int polling = s.polling_rate < 4 ? s.polling_rate : 0;
        for (int i = 0; i < 4; ++i)
            option("polling_rate_option_" + std::to_string(i), i == polling);
    });
}

void CNerioKeyboardDevice::RefreshKeyCaptions() {
    if (View() == nullptr)
        return;
    struct Caption {
        ControlId button;
        keycodes::DisplayName own;
        keycodes::DisplayName current;
    };
    // Names are looked up on the calling thread; their texts are resolved later on the page's
    // thread.
    std::vector<Caption> captions;
    for (int key = 0; key < kKeyboardKeys; ++key) {
        const ControlId button = key_buttons_[static_cast<size_t>(key)];
        if (button == kNoControl)
            continue;
        captions.push_back(
            {button,
             keycodes::NameOfCode(keycodes::kKeyboardFactoryCodes[static_cast<size_t>(key)]),
             keycodes::NameOfCode(keys_[static_cast<size_t>(key)].current, macro_names_)});
    }
    ToPage([view = View(), captions = std::move(captions)] {
        // Resolution depends on the name's kind: nothing shows the "close_text" entry, a literal
        // shows its first part, and entries are each resolved and joined with "+". Example:
        // entries resolving to Ctrl and C show "Ctrl+C".
        const auto resolve = [view](const keycodes::DisplayName& name) {
            if (name.kind == keycodes::DisplayName::Kind::kNothing)
                return view->Text("close_text");
            if (name.kind == keycodes::DisplayName::Kind::kLiteral)
                return name.parts.empty() ? std::string() : name.parts.front();
            std::string text;
            for (const std::string& part : name.parts) {
                if (!text.empty())
                    text += "+";
                text += KeyText(*view, part);
            }
            return text;
        };
        for (const Caption& c : captions) {
            // A key without a named factory function (a placeholder, a type without a name)
            // has no caption.
            const bool named = c.own.kind == keycodes::DisplayName::Kind::kEntries &&
                               c.own.parts != std::vector<std::string>{"close_text"};
            const std::string own = named ? resolve(c.own) : std::string();
            const std::string current = resolve(c.current);
            view->SetCaption(c.button, own);
            view->SetTooltip(c.button, own, view->Text("Key_Set") + current);
            // A key is marked when its current caption equals its factory caption. An unnamed key,
            // with an empty factory caption, is marked only if its current caption is empty too.
            view->SetMarked(c.button, own == current);
        }
    });
}

}  // namespace zepho7::devices
