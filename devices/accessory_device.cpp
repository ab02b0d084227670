/*
 * Implements what the mousepad and headset share: reading and writing the 21-byte light record,
 * translating it between stored and memory form, loading profiles and light libraries, and
 * animating the LED previews on the host. A read decodes the record, stores it under record_mutex_
 * and hands it to FollowRecord, which copies it into animated_ for the animation. RunLightTurn
 * steps the record's effect once its pass threshold is reached, then lays the per-LED effect table
 * over the result. Encoding and decoding use the effect list in default_lights_. While that list
 * is empty, effect bytes pass through as list positions.
 */
#include "devices/accessory_device.h"

#include <algorithm>
#include <utility>

#include "base/trace.h"
#include "devices/effect_tables.h"
#include "storage/json_file.h"
#include "storage/macro_library.h"
#include "transport/commands.h"

namespace zepho7::devices {

namespace {

namespace rec = accessory_record;

// Passed to BindLightPanel as both of its maximums.
constexpr int kLightMaximum = 4;
constexpr uint32_t kWhiteTint = 0xFFFFFF;
// kWheel and kCurve are the index ranges of kColourWheel and kShortBreathingCurve, and the
// counters wrap modulo them.
constexpr int kWheel = 192;
constexpr int kCurve = 96;
// In multicolour rotation each LED advances the wheel counter 12 places, so 16 LEDs cover one full
// turn of 192.
constexpr int kRotationStep = 12;
constexpr int kMirroredPositions = 7;
constexpr int kMirroredMarks = 8;
constexpr size_t kMaxRecordLeds = 15;  // the pad's; the mirrored pairs reach LED 14
// Mirrored rotation drives 7 positions, each a pair of LEDs summing to 15, while its ripple marks
// rotate over 8 places. LED 0 belongs to no pair.
constexpr std::array<std::pair<int, int>, kMirroredPositions> kMirroredPairs = {
    {{1, 14}, {2, 13}, {3, 12}, {4, 11}, {5, 10}, {6, 9}, {7, 8}}};

// Maps speed 0..4 to 4..0, so applying it twice gives the speed back. Any speed above 4 counts as
// 4, for example 7 gives 0.
uint8_t InvertSpeed(uint8_t speed) {
    return static_cast<uint8_t>(4 - std::min<int>(speed, 4));
}

// Carries only bytes 1..8 of the record into the settings. The selector and bytes 9..20 are not
// part of them.
storage::EffectSettings EffectOf(const AccessoryRecord& r) {
    storage::EffectSettings e;
    e.mode = r[rec::kEffect];
    e.brightness = r[rec::kBrightness];
    e.speed = r[rec::kSpeed];
    e.direction = r[rec::kDirection];
    e.multi_color = r[rec::kMultiColour];
    e.red = r[rec::kRed];
    e.green = r[rec::kGreen];
    e.blue = r[rec::kBlue];
    return e;
}

}  // namespace

// With effect_values {10, 20, 30}, a record with effect 2 and speed 1 is stored with effect 30 and
// speed 3. Effect 9 is above kAccessoryLastEffect, so it is taken as position 0 and stored as 10.
// Effect 5 has no entry in a three-value list and is stored as 5.
AccessoryRecord EncodeAccessoryRecord(const AccessoryRecord& record,
                                      std::span<const int> effect_values) {
    AccessoryRecord out = record;
    const int position = record[rec::kEffect] > kAccessoryLastEffect ? 0 : record[rec::kEffect];
    if (static_cast<size_t>(position) < effect_values.size())
        out[rec::kEffect] = static_cast<uint8_t>(effect_values[static_cast<size_t>(position)]);
    else
        out[rec::kEffect] = static_cast<uint8_t>(position);
    out[rec::kSpeed] = InvertSpeed(record[rec::kSpeed]);
    return out;
}

AccessoryRecord DecodeAccessoryRecord(const AccessoryRecord& stored,
                                      std::span<const int> effect_values) {
    AccessoryRecord out = stored;
    // With duplicate values the first position wins, so a record encoded from a later duplicate
    // decodes to the earlier position.
    const auto at = std::find(effect_values.begin(), effect_values.end(), stored[rec::kEffect]);
    if (at != effect_values.end())
        out[rec::kEffect] = static_cast<uint8_t>(at - effect_values.begin());
    out[rec::kSpeed] = InvertSpeed(stored[rec::kSpeed]);
    return out;
}

// profile_files_ is built from *profile_, which works because profile_ is declared, and so
// initialised, before profile_files_.
CNerioAccessoryDevice::CNerioAccessoryDevice(const AccessoryStyle& style,
                                             storage::DataFolders folders,
                                             std::unique_ptr<storage::CBasicProfiledata> profile)
    : style_(style),
      profile_(std::move(profile)),
      profile_files_(std::move(folders), style.type_name, style.kind, *profile_),
      steps_player_(Engine()) {
    // Calls the base SetTypeIndex rather than this class's override, so the profile's device index
    // is not reset here.
    SetKind(style_.kind);
    CNerioUSBDevice::SetTypeIndex(style_.light_row);
    profile_->SetLightListPath(Folders().LightListFile(style_.type_name));
    profile_->SetLightTableRow(style_.light_row);
}

CNerioAccessoryDevice::~CNerioAccessoryDevice() {
    EndThreads();
}

// ---- The page ----

void CNerioAccessoryDevice::BuildPage() {
    BindPage();
}

void CNerioAccessoryDevice::BindPage() {
    // Without a layout file or a view nothing is bound, and the libraries are not loaded either.
    if (PageLayoutFile().empty() || View() == nullptr)
        return;
    const ControlId container = View()->FindControl(style_.led_container);
    if (container != kNoControl) {
        for (const ControlInfo& child : View()->Children(container)) {
            if (child.class_name != "DeviceKeyButton")
                continue;
            // Only DeviceKeyButton children named key_N or light_N (case ignored, N a trailing
            // number of 0 or more) are bound. A light control is tinted white only when
            // BindLedControl accepts it.
            const auto [prefix, n] = SplitTrailingNumber(child.name);
            if (n >= 0 && storage::EqualsIgnoreCase(prefix, "key_")) {
                static_cast<void>(BindKeyControl(n, child.id));
            } else if (n >= 0 && storage::EqualsIgnoreCase(prefix, "light_") &&
                       BindLedControl(n, child.id)) {
                View()->SetLightTint(child.id, kWhiteTint, 255, true);
            }
        }
        // A select panel is bound to the LED container only when none exists yet.
        if (SelectPanel() == kNoControl)
            BindSelectPanel(container);
    }
    if (const auto uuid = View()->BindProfileBar(Kind(), Folders().UserFolder(style_.type_name),
                                                 Folders().DefaultProfile(style_.type_name))) {
        SetProfileId(*uuid);
    }
    // Loads the libraries before the light panel is bound, so the panel gets a filled
    // default_lights_.
    LoadLibraries();
    static_cast<void>(
        View()->BindLightPanel(Kind(), default_lights_, kLightMaximum, kLightMaximum));
}

void CNerioAccessoryDevice::RefreshPanels() {
    LoadLibraries();
    if (View() != nullptr)
        View()->ShowLightRecord(GetLightState().record);
}

// ---- Reading ----

int CNerioAccessoryDevice::ReadInfoBlock() {
    if (!Transceiver().IsOpen())
        return kResultReadFailed;
    int result = CmdSessionBegin(Transceiver());
    if (result == kResultOk) {
        std::array<uint8_t, kDeviceInfoSize> block{};
        result = CmdReadDeviceInfo(Transceiver(), block);
        if (result == kResultOk)
            info_ = block;
    }
    // The session is ended even after a failed begin or read. Its result is returned only when
    // both earlier steps succeeded, so the first failure wins. info_ keeps its old value when the
    // read fails.
    const int end = CmdSessionEnd(Transceiver());
    return result == kResultOk ? end : result;
}

int CNerioAccessoryDevice::ReadFromDevice() {
    // The profile and the record are still read after an info failure, and the info failure is
    // reported ahead of the record's.
    const int result = ReadInfoBlock();
    LoadProfile();
    const int read = ReadLightRecord();
    return result == kResultOk ? read : result;
}

void CNerioAccessoryDevice::SyncFromDevice() {
    // The info result is ignored, and the rest of the sync runs regardless.
    static_cast<void>(ReadInfoBlock());
    LoadProfile();
    ReadDeviceExtras();
    RefreshPanels();
    StartLightThread();
}

int CNerioAccessoryDevice::ReadLightRecord() {
    // Cleared before any read, so even a failed read lets RunLightTurn animate again.
    SetSynchronised(false);
    if (!Transceiver().IsOpen())
        return kResultReadFailed;
    // The first read, at offset 0, yields a one-byte selector. The record is then read at selector
    // × 25, so selector 2 reads at offset 50.
    std::array<uint8_t, 1> selector{};
    if (const int read = CmdReadLight(Transceiver(), selector, 0); read != kResultOk)
        return read;
    std::array<uint8_t, kAccessoryReadLength> bytes{};
    if (const int read =
            CmdReadLight(Transceiver(), bytes, uint32_t{selector[0]} * kAccessorySelectorStride);
        read != kResultOk) {
        // The previous record stays as it was (translating it again would corrupt it).
        return read;
    }
    // Decoding needs the effect list, and this loads it when the record is read before the page
    // was bound.
    if (default_lights_.empty())
        LoadLibraries();
    AccessoryRecord stored{};
    // Only the first 21 of the 27 bytes read form the record.
    std::copy_n(bytes.begin(), stored.size(), stored.begin());
    const AccessoryRecord record = DecodeAccessoryRecord(stored, EffectValues());
    {
        std::lock_guard lock(record_mutex_);
        record_ = record;
    }
    // Keeps the rest of the current light record and replaces only its effect settings.
    storage::LightRecord light = GetLightState().record;
    light.effect = EffectOf(record);
    SetLightRecord(light);
    FollowRecord(record);
    return kResultOk;
}

void CNerioAccessoryDevice::RefreshLightFromDevice() {
    if (const int result = ReadLightRecord(); result != kResultOk)
        Z7_TRACE("%s: light record not read (%d)\n", Transceiver().Label().c_str(), result);
    RefreshPanels();
}

void CNerioAccessoryDevice::ReadPowerStatus() {
    if (!Transceiver().IsOpen())
        return;
    std::array<uint8_t, 6> status{};
    if (CmdReadPowerStatus(Transceiver(), status, 0) != kResultOk)
        return;
    {
        std::lock_guard lock(power_mutex_);
        power_ = status;
    }
    if (View() != nullptr)
        View()->ShowPowerStatus(status);
}

std::optional<std::array<uint8_t, 6>> CNerioAccessoryDevice::LastPowerStatus() const {
    std::lock_guard lock(power_mutex_);
    return power_;
}

// ---- Writing ----

int CNerioAccessoryDevice::WriteLightSettings(const LightWriteRequest& request) {
    // The record is encoded before the open check. With a closed transceiver nothing is sent, and
    // kResultOk is still returned.
    const AccessoryRecord bytes = EncodeAccessoryRecord(GetLightRecord(), EffectValues());
    if (!Transceiver().IsOpen())
        return kResultOk;
    static_cast<void>(CmdSessionBegin(Transceiver()));
    // A negative block is clamped to 0, and block 2 writes at offset 128.
    const int written =
        CmdWriteLight(Transceiver(), bytes,
                      static_cast<uint32_t>(std::max(request.block, 0)) * kAccessorySlotStride);
    static_cast<void>(CmdSessionEnd(Transceiver()));
    if (written != kResultOk)
        Z7_TRACE("%s: light record not written (%d)\n", Transceiver().Label().c_str(), written);
    // Session and write failures are only traced, never returned.
    return kResultOk;
}

AccessoryRecord CNerioAccessoryDevice::GetLightRecord() const {
    std::lock_guard lock(record_mutex_);
    return record_;
}

// ---- Profile ----

void CNerioAccessoryDevice::ReloadProfileList() {
    SetProfileId(profile_files_.CurrentProfile(ProfileId()));
}

std::string CNerioAccessoryDevice::GetProfileName() {
    return profile_files_.ProfileName(ProfileId());
}

void CNerioAccessoryDevice::SaveProfile() {
    profile_files_.Save();
}

void CNerioAccessoryDevice::SetTypeIndex(int index) {
    CNerioUSBDevice::SetTypeIndex(index);
    // Selecting a type index through this override also resets the profile's device index to 0.
    profile_->SetDeviceIndex(0);
}

void CNerioAccessoryDevice::LoadProfile() {
    ReloadProfileList();
    // Light settings are applied only when the profile file opened.
    if (profile_files_.Open(ProfileId()))
        static_cast<void>(ApplyLightSettings());
}

void CNerioAccessoryDevice::ReloadProfile() {
    // The default profile's content, kept under the current profile's file.
    static_cast<void>(profile_->LoadSection(Folders().DefaultProfile(style_.type_name)));
    // Applying and then saving puts the default content into the current profile's file before the
    // panels are redrawn.
    static_cast<void>(ApplyLightSettings());
    SaveProfile();
    RefreshPanels();
}

void CNerioAccessoryDevice::SetLightParameters(const EffectSettings& effect) {
    CNerioUSBDevice::SetLightParameters(effect);
    // Copies the base's updated light record into the profile, so a later save keeps the new
    // parameters.
    profile_->SetLightInfo(GetLightState().record);
}

void CNerioAccessoryDevice::LoadLibraries() {
    macro_names_ =
        storage::MacroLibrary(Folders().UserFolder(style_.type_name), "kelvo_macro.config").Names();
    const Json::Value defaults = storage::ReadJsonFile(Folders().DefaultLightList());
    // Default lights and area names are replaced only when the row yields some lights, so an empty
    // or unreadable list keeps the previous ones. Custom names follow the same rule.
    if (std::vector<storage::DefaultLight> lights =
            storage::ReadDefaultLights(defaults, style_.light_row);
        !lights.empty()) {
        default_lights_ = std::move(lights);
        area_light_names_ = storage::ReadAreaLightNames(defaults, style_.light_row);
    }
    std::vector<std::string> custom;
    for (const storage::CustomLight& c :
         storage::ReadCustomLights(profile_->LoadLightListFile(), style_.light_row)) {
        custom.push_back(c.name);
    }
    if (!custom.empty())
        custom_light_names_ = std::move(custom);
}

// Position i of the result is effect i of the memory record, and its value is the byte the device
// stores for it.
std::vector<int> CNerioAccessoryDevice::EffectValues() const {
    std::vector<int> values;
    for (const storage::DefaultLight& l : default_lights_)
        values.push_back(l.value);
    return values;
}

// ---- Lighting ----

int CNerioAccessoryDevice::ApplyLightSettings() {
    // The profile's effect settings overwrite record bytes 1..8. The selector and bytes 9..20 keep
    // what the record already held.
    const storage::LightRecord light = profile_->GetLightInfo();
    SetLightRecord(light);
    AccessoryRecord record = GetLightRecord();
    const storage::EffectSettings& e = light.effect;
    record[rec::kEffect] = e.mode;
    record[rec::kBrightness] = e.brightness;
    record[rec::kSpeed] = e.speed;
    record[rec::kDirection] = e.direction;
    record[rec::kMultiColour] = e.multi_color;
    record[rec::kRed] = e.red;
    record[rec::kGreen] = e.green;
    record[rec::kBlue] = e.blue;
    {
        std::lock_guard lock(record_mutex_);
        record_ = record;
    }
    FollowRecord(record);
    std::vector<storage::LedEffect> list = profile_->GetLightList();
    // Cuts or pads the per-LED table with value-initialised entries to exactly LedCount() entries.
    list.resize(static_cast<size_t>(LedCount()));
    {
        // The table is replaced, and all passes run once, while both the effect-state and
        // LED-effects locks are held.
        auto state = LockEffectState();
        auto lock = LockLedEffects();
        LedEffectTable() = std::move(list);
        led_passes_.RunAll({}, Engine(), NowMs(), true);
    }
    static_cast<void>(profile_->LoadLightListFile());
    std::vector<storage::LightStep> steps = profile_->GetCustomLightSteps();
    {
        auto state = LockEffectState();
        // steps_ changes under both the effect-state lock and frame_lock_. The player's sequence
        // restarts at the current time.
        std::lock_guard lock(frame_lock_);
        steps_ = std::move(steps);
        steps_player_.RestartSequence(NowMs());
    }
    return kResultOk;
}

void CNerioAccessoryDevice::FollowRecord(const AccessoryRecord& record) {
    auto lock = LockEffectState();
    // Compared before animated_ is overwritten. A record with the same effect keeps its counters,
    // so a colour or speed change does not restart the animation.
    const bool new_effect = record[rec::kEffect] != animated_[rec::kEffect];
    animated_ = record;
    Engine().SetSettings(EffectOf(record));
    if (new_effect) {
        // The rotations light only LEDs whose ripple mark is set, and the devices set none
        // themselves: each new effect starts from one lit mark at LED 0.
        Engine().ClearLightBuffers();
        Engine().Counters().ripple[0] = 1;
        counter_ = 0;
        passes_ = 0;
        rotation_frames_ = 0;
    }
}

void CNerioAccessoryDevice::TriggerRipple() {
    EffectCounters& c = Engine().Counters();
    // Sets level 255 on every LED whose ripple mark is set, up to the smaller of the LED count and
    // kRippleSize.
    const int count = std::min(LedCount(), kRippleSize);
    for (int i = 0; i < count; ++i) {
        if (c.ripple[static_cast<size_t>(i)] != 0)
            c.levels[static_cast<size_t>(i)] = 255;
    }
}

void CNerioAccessoryDevice::RotateMarks(int count, bool up) {
    auto& r = Engine().Counters().ripple;
    // Fewer than two marks leave nothing to rotate. With marks [a,b,c,d], up gives [d,a,b,c] and
    // down gives [b,c,d,a].
    count = std::clamp(count, 0, kRippleSize);
    if (count < 2)
        return;
    const auto end = r.begin() + count;
    if (up)
        std::rotate(r.begin(), end - 1, end);  // the last comes to 0
    else
        std::rotate(r.begin(), r.begin() + 1, end);  // the first goes to the end
}

bool CNerioAccessoryDevice::PassDue() {
    ++passes_;
    // passes_ counts calls across turns until the threshold picked for the record's speed. With a
    // threshold of 3, every third call steps the effect. FollowRecord resets the count on a new
    // effect.
    if (passes_ < kSequenceThresholds[Index5(animated_[rec::kSpeed])])
        return false;
    passes_ = 0;
    return true;
}

void CNerioAccessoryDevice::RunLightTurn(uint32_t now_ms) {
    // While "same mode" drives the lighting the synchroniser's colours stay.
    if (Synchronised())
        return;
    // The effect byte is read as a list position. Any value not listed, kAccessoryCustom (5) among
    // them, plays the custom steps on every turn, with no pass threshold.
    switch (animated_[rec::kEffect]) {
        case kAccessoryWave:
            if (PassDue())
                StepWave();
            break;
        case kAccessorySpectrum:
            if (PassDue())
                Engine().StepSpectrum();
            break;
        case kAccessoryBreathing:
            if (PassDue())
                Engine().StepBreathing();
            break;
        case kAccessoryStatic:
            if (PassDue())
                Engine().StepStatic();
            break;
        case kAccessoryFlash:
            if (PassDue())
                Engine().StepFlash(now_ms);
            break;
        case kAccessoryRotation:
            if (PassDue())
                StepRotation();
            break;
        case kAccessoryMirroredRotation:
            if (PassDue())
                StepMirroredRotation();
            break;
        case kAccessoryOff:
            if (PassDue())
                Engine().StepOff();
            break;
        default:
            StepCustom(now_ms);
            break;
    }
    // The per-LED passes run on every unsynchronised turn, after the effect step, so their LEDs
    // are laid over the effect's colours.
    auto lock = LockLedEffects();
    const std::span<const storage::LedEffect> table = LedEffectTable();
    led_passes_.Breathing(table, Engine(), false);
    led_passes_.Steady(table, Engine(), false);
    led_passes_.ColourCycle(table, Engine(), false);
    led_passes_.Flash(table, Engine(), now_ms, false);
    led_passes_.Off(table, Engine(), false);
}

std::chrono::milliseconds CNerioAccessoryDevice::LightTurnPause() const {
    // Steady and off show the same colours at every step: a turn every 20 ms keeps the
    // previews right and spares the processor a thousand wake-ups a second.
    const uint8_t effect = animated_[rec::kEffect];
    return std::chrono::milliseconds(effect == kAccessoryStatic || effect == kAccessoryOff ? 20
                                                                                           : 1);
}

void CNerioAccessoryDevice::StepCustom(uint32_t now_ms) {
    std::lock_guard lock(frame_lock_);
    // Runs under frame_lock_, so ApplyLightSettings cannot replace steps_ during a run. The
    // record's speed is passed on.
    steps_player_.RunSequence(steps_, now_ms, animated_[rec::kSpeed]);
}

void CNerioAccessoryDevice::StepWave() {
    const AccessoryRecord& r = animated_;
    const int direction = r[rec::kDirection];
    const uint8_t bright = kBrightness[Index5(r[rec::kBrightness])];
    const int count = LedCount();
    if (r[rec::kMultiColour] != 0) {
        // In multicolour the counter moves one wheel place per step. LED i shows wheel entry
        // (counter + 1 + wheel_spacing × i) mod 192, so counter 190, spacing 8 and LED 1 give 199
        // mod 192 = 7.
        counter_ = Step(direction, kWheel, counter_, 1);
        for (int i = 0; i < count; ++i) {
            const auto at = static_cast<size_t>((counter_ + 1 + style_.wheel_spacing * i) % kWheel);
            Engine().SetLed(i, LedColour::Of(kColourWheel[at], bright));
        }
        return;
    }
    // In single colour the counter moves curve_step places on the 96-entry curve. Each LED's
    // brightness is scaled by the curve value at its own offset position.
    counter_ = Step(direction, kCurve, counter_, style_.curve_step);
    const Rgb colour{r[rec::kRed], r[rec::kGreen], r[rec::kBlue]};
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<size_t>(
            (counter_ + style_.curve_offset + style_.curve_spacing * i) % kCurve);
        Engine().SetLed(i, LedColour::Of(colour, Scale(bright, kShortBreathingCurve[at])));
    }
}

Rgb CNerioAccessoryDevice::RotationColour(int led, bool keep) {
    const AccessoryRecord& r = animated_;
    if (r[rec::kMultiColour] == 0)
        return {r[rec::kRed], r[rec::kGreen], r[rec::kBlue]};
    // Each call advances the counter 12 places, wrapping past 192 (186 becomes 198, then 6). This
    // happens even when the LED keeps its colour, so successive LEDs in a frame differ by 12.
    counter_ = static_cast<uint8_t>(counter_ + kRotationStep);
    if (counter_ >= kWheel)
        counter_ = static_cast<uint8_t>(counter_ - kWheel);
    // While the lead LED is lit, this LED keeps its current engine colour instead of taking a new
    // wheel colour.
    if (keep) {
        const LedColour now = Engine().Led(led);
        return {now.red, now.green, now.blue};
    }
    return kColourWheel[counter_];
}

void CNerioAccessoryDevice::StepRotation() {
    const AccessoryRecord& r = animated_;
    const int direction = r[rec::kDirection];
    const uint8_t bright = kBrightness[Index5(r[rec::kBrightness])];
    const int count = LedCount();
    counter_ = Step(direction, kWheel, counter_, 1);
    // Marks are lit and rotated only on every second frame.
    if (++rotation_frames_ % 2 == 0) {
        TriggerRipple();
        RotateMarks(count, direction != 0);
    }
    // The lead is LED 0 when direction is set and the last LED otherwise. Its level is read again
    // after each StepLevel call, so keep can change within a frame.
    const int lead = direction != 0 ? 0 : count - 1;
    for (int i = 0; i < count; ++i) {
        const uint8_t level = Engine().StepLevel(i, r[rec::kEffect]);
        const bool keep = Engine().Counters().levels[static_cast<size_t>(lead)] != 0;
        Engine().SetLed(i, LedColour::Of(RotationColour(i, keep), Scale(bright, level)));
    }
}

void CNerioAccessoryDevice::StepMirroredRotation() {
    const AccessoryRecord& r = animated_;
    const int direction = r[rec::kDirection];
    const uint8_t bright = kBrightness[Index5(r[rec::kBrightness])];
    // At most 15 LEDs count, because the highest pair member is LED 14.
    const int count = std::min(LedCount(), static_cast<int>(kMaxRecordLeds));
    counter_ = Step(direction, kWheel, counter_, 1);
    if (++rotation_frames_ % 2 == 0) {
        TriggerRipple();
        // For the same direction value, the marks turn the opposite way from StepRotation:
        // direction 0 rotates them up here and down there.
        RotateMarks(kMirroredMarks, direction == 0);
    }
    const int lead = direction != 0 ? 0 : count - 1;
    // Position i takes the level of LED i but colours the pair kMirroredPairs[i]. A pair whose
    // first member is beyond the LED count is skipped.
    for (int i = 0; i < kMirroredPositions; ++i) {
        const uint8_t level = Engine().StepLevel(i, r[rec::kEffect]);
        const auto [first, second] = kMirroredPairs[static_cast<size_t>(i)];
        if (first >= count)
            continue;
        // With no LEDs, lead is -1 and keep stays false instead of reading levels at -1.
        const bool keep = lead >= 0 && Engine().Counters().levels[static_cast<size_t>(lead)] != 0;
        const LedColour colour = LedColour::Of(RotationColour(first, keep), Scale(bright, level));
        Engine().SetLed(first, colour);
        // A device with fewer LEDs than the pairs name (the headset's 13) keeps the missing
        // member unwritten.
        if (second < count)
            Engine().SetLed(second, colour);
    }
}

}  // namespace zepho7::devices
