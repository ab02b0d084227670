/*
 * Drives a mouse over its transceiver: it reads the device information, key table and active
 * settings block, loads the chosen profile, and writes settings blocks, key tables, macro images
 * and recoil data back. Logical keys are matched to device key slots through logical_map_, which
 * ReadDeviceSettings builds from factory codes and FindReassignedKeys completes from codes that
 * were written before. Lighting state comes from profile_data_ and feeds both Engine() and
 * lighting_, under LockEffectState and the other locks. Most device traffic runs inside a
 * begin/end session from InSession, and panel updates are either posted to the page's thread or
 * done there.
 */
#include "devices/mouse_device.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/trace.h"
#include "keycodes/keycodes.h"
#include "storage/json_file.h"
#include "storage/light_files.h"
#include "storage/macro_library.h"
#include "storage/profile_list.h"
#include "storage/recoil_data.h"
#include "transport/commands.h"

namespace zepho7::devices {

namespace {

using keycodes::FunctionCode;
using storage::KeyEntry;

// Used as both the brightness maximum and the speed maximum in BindLightPanel.
constexpr int kLightMaximum = 4;  // brightness and speed sliders
constexpr int kDpiEditMaximum = 10000;
constexpr int kMaxSettingsPages = 16;
constexpr uint32_t kWhiteTint = 0xFFFFFF;

bool Is(std::string_view prefix, std::string_view wanted) {
    return storage::EqualsIgnoreCase(prefix, wanted);
}

// The working assignments always hold one record per logical key; the profile may hold fewer.
std::vector<KeyEntry> WithAllLogicalKeys(std::vector<KeyEntry> keys) {
    // Only pads and never trims: a profile holding 3 records gains entries from index 3 up, each
    // with the factory code as both its current and default code.
    for (size_t j = keys.size(); j < keycodes::kMouseLogicalKeys; ++j) {
        keys.push_back({static_cast<uint16_t>(j), keycodes::kMouseDefaultCodes[j],
                        keycodes::kMouseDefaultCodes[j]});
    }
    return keys;
}

}  // namespace

// lighting_ is built on the base part's engine, which already exists at that point because base
// classes are constructed first.
CNerioMouseDevice::CNerioMouseDevice(storage::DataFolders folders)
    : folders_(std::move(folders)), lighting_(Engine()) {
    SetKind(kKindMouse);
    CNerioUSBDevice::SetTypeIndex(storage::light_row::kMouse);
    profile_data_.SetDefaultProfilePath(folders_.DefaultProfile(storage::kMouseType));
    profile_data_.SetLightListPath(folders_.LightListFile(storage::kMouseType));
    profile_data_.SetLightTableRow(storage::light_row::kMouse);
    // Modes below kMouseFirstSequence count as built-in effects; modes from it upward are custom
    // sequences.
    profile_data_.SetBuiltInEffectCount(kMouseFirstSequence);
    keys_ = WithAllLogicalKeys({});
}

// EndThreads runs before any member is destroyed, so no thread or queued job can reach a member
// that is already gone.
CNerioMouseDevice::~CNerioMouseDevice() {
    // The threads and the worker's jobs use the members of this class.
    EndThreads();
}

// A closed transceiver returns kResultReadFailed without a query; an unreachable mouse is returned
// like any other failure but is not traced.
int CNerioMouseDevice::LinkUp() {
    if (!Transceiver().IsOpen())
        return kResultReadFailed;
    const int link = QueryLink(Transceiver());
    if (link != kResultOk && link != kResultUnreachable)
        Z7_TRACE("%s: the link query failed (%d)\n", Transceiver().Label().c_str(), link);
    return link;
}

// If the begin fails, nothing else is sent. After it succeeds, the end is always attempted, and
// when guarding, the link is checked before the transfer and again before the end. The transfer's
// failure takes precedence: transfer X with end OK returns X, and transfer OK with end failing
// returns the end's code.
template <typename Transfer>
int CNerioMouseDevice::InSession(bool guard_each_step, Transfer transfer) {
    int result = CmdSessionBegin(Transceiver());
    if (result != kResultOk)
        return result;
    const int guard = guard_each_step ? LinkUp() : kResultOk;
    result = guard == kResultOk ? transfer() : guard;
    // The session is closed whatever the transfer did.
    const int end_guard = guard_each_step ? LinkUp() : kResultOk;
    const int end = end_guard == kResultOk ? CmdSessionEnd(Transceiver()) : end_guard;
    return result == kResultOk ? end : result;
}

// ---- Reading the device ----

int CNerioMouseDevice::ReadDeviceSettings() {
    // A failed read leaves the previous table, which may be another connection's (or none).
    key_table_read_ = false;
    if (const int link = LinkUp(); link != kResultOk)
        return link;
    // Device information and the key table are read in a single session.
    int result = CmdSessionBegin(Transceiver());
    if (result == kResultOk) {
        std::array<uint8_t, kDeviceInfoSize> block{};
        result = CmdReadDeviceInfo(Transceiver(), block);
        if (result == kResultOk) {
            info_block_ = block;
            info_ = DecodeMouseInfo(block);
            // A key table holds at most 512 bytes: a larger count is refused, not cut short.
            const int bytes = info_.key_count * 3;
            // Going by the 512-byte limit, 170 keys need 510 bytes and are read, while 171 need
            // 513 and are refused with kResultBadBank; a refused SetDataLength is treated the same
            // way.
            if (bytes > static_cast<int>(kMaxDataLength) ||
                !Transceiver().SetDataLength(static_cast<uint16_t>(bytes))) {
                Z7_TRACE("%s: the mouse reports %d keys, more than a key table holds\n",
                         Transceiver().Label().c_str(), info_.key_count);
                result = kResultBadBank;
            } else {
                std::array<uint8_t, kMaxDataLength> table{};
                // Only DataLength bytes are read into a zeroed buffer, and key_table_ is replaced
                // only when the read succeeds.
                result = CmdReadKeyTable(Transceiver(),
                                         std::span(table.data(), Transceiver().DataLength()));
                if (result == kResultOk) {
                    key_table_ = table;
                    key_table_read_ = true;
                }
            }
        }
        // The end is sent even when a read failed, but its own result is reported only if
        // everything before it succeeded.
        const int end = CmdSessionEnd(Transceiver());
        if (result == kResultOk)
            result = end;
    }
    if (result != kResultOk) {
        Z7_TRACE("%s: reading the device failed (%d)\n", Transceiver().Label().c_str(), result);
        return result;
    }
    // Each logical key is found in the table by its factory code.
    logical_map_.clear();
    // Caps the search at the number of 3-byte entries the table can hold.
    const int keys = std::min(info_.key_count, static_cast<int>(kMaxDataLength) / 3);
    for (int j = 0; j < keycodes::kMouseLogicalKeys; ++j) {
        const FunctionCode code = keycodes::kMouseDefaultCodes[static_cast<size_t>(j)];
        logical_map_[j] = kNoDeviceKey;
        // The first device key carrying the factory code wins; a logical key with no match stays
        // kNoDeviceKey.
        for (int k = 0; k < keys; ++k) {
            const uint8_t* p = &key_table_[static_cast<size_t>(k) * 3];
            if (p[0] == code.type && p[1] == code.code1 && p[2] == code.code2) {
                logical_map_[j] = k;
                break;
            }
        }
    }
    StoreKeyMap(0, logical_map_);
    ShowDpiRanges();
    return kResultOk;
}

void CNerioMouseDevice::ShowDpiRanges() {
    if (View() == nullptr)
        return;
    // The controls are looked up on the page's thread.
    ToPage([view = View(), max_slider = info_.max_slider] {
        for (int i = 0; i < kDpiStages; ++i) {
            const ControlId slider = view->FindControl("DPI_slider_" + std::to_string(i));
            if (slider != kNoControl)
                view->SetSliderRange(slider, 0, max_slider);
            const ControlId edit = view->FindControl("DPI_edit_" + std::to_string(i));
            if (edit != kNoControl)
                view->SetEditMaxValue(edit, kDpiEditMaximum);
        }
    });
}

int CNerioMouseDevice::ReadLightSettings() {
    // Streaming is switched off before the reads below.
    Transceiver().SetStreaming(false);
    if (const int link = LinkUp(); link != kResultOk)
        return link;
    std::array<uint8_t, 1> active{};
    // The first byte at offset 0 is the active block's number; the block itself is then read at
    // number × kSettingsBlockStride, so block 2 is read from 2 × stride.
    if (const int read = CmdReadLight(Transceiver(), active, 0); read != kResultOk)
        return read;
    SettingsBytes block{};
    if (const int read = CmdReadLight(Transceiver(), block,
                                      static_cast<uint32_t>(active[0]) * kSettingsBlockStride);
        read != kResultOk) {
        return read;
    }
    settings_mirror_ = block;
    active_block_.store(active[0]);
    // The mode byte is decoded through effect_values_, which LoadLibraries fills.
    const BlockLight light = DecodeSettingsBlock(block, effect_values_);
    active_dpi_stage_.store(light.active_dpi_stage);

    // The block is not read for the direction: the light state and the profile keep their own.
    EffectSettings effect = light.effect;
    LightState state = GetLightState();
    const uint8_t previous_mode = state.record.effect.mode;
    effect.direction = state.record.effect.direction;
    state.record.effect = effect;
    SetLightState(state);
    Engine().SetSettings(effect);
    // The audio state is reset only when the mode switches to audio, not when it was audio
    // already.
    if (effect.mode != previous_mode && effect.mode == kMouseAudio) {
        auto lock = LockEffectState();
        lighting_.ResetAudio();
    }
    // Having taken its own block's settings, the mouse leaves the synchronised group.
    SetSynchronised(false);

    // The profile receives the same effect but keeps its stored direction, and it is saved right
    // away.
    profile_data_.SetActiveDpiStage(light.active_dpi_stage);
    storage::LightRecord stored = profile_data_.GetLightInfo();
    effect.direction = stored.effect.direction;
    stored.effect = effect;
    profile_data_.SetLightInfo(stored);
    SaveProfile();
    return kResultOk;
}

// The profile is loaded between the two reads because FindReassignedKeys compares the key table
// with the profile's keys_; the first failure is what gets returned.
int CNerioMouseDevice::ReadFromDevice() {
    const int read = ReadDeviceSettings();
    LoadProfile();
    if (read == kResultOk)
        FindReassignedKeys();
    // The settings block is read whatever became of the information and the key table.
    const int light = ReadLightSettings();
    return read != kResultOk ? read : light;
}

void CNerioMouseDevice::FindReassignedKeys() {
    // A key that was given another function no longer shows its factory code in the table, so
    // the map would lose it for good and its assignment could never be written again. Such a
    // key is found by the code it was last written with, among the device keys no other
    // logical key holds.
    const int keys = std::min(info_.key_count, static_cast<int>(kMaxDataLength) / 3);
    // std::max keeps a negative key count from becoming a huge size.
    std::vector<bool> claimed(static_cast<size_t>(std::max(keys, 0)), false);
    for (const auto& [logical, device] : logical_map_) {
        if (device != kNoDeviceKey && device < keys)
            claimed[static_cast<size_t>(device)] = true;
    }
    // With mapped_only false, every macro is renumbered, so each code matches what a key-table
    // write would have put on the device.
    const std::vector<FunctionCode> written = DeviceCodes(keys_, false);
    for (auto& [logical, device] : logical_map_) {
        if (device != kNoDeviceKey || static_cast<size_t>(logical) >= written.size())
            continue;
        const FunctionCode code = written[static_cast<size_t>(logical)];
        // A key still set to its factory code would already have been found by that code, so it is
        // skipped.
        if (code == keycodes::kMouseDefaultCodes[static_cast<size_t>(logical)])
            continue;
        for (int k = 0; k < keys; ++k) {
            const uint8_t* p = &key_table_[static_cast<size_t>(k) * 3];
            if (!claimed[static_cast<size_t>(k)] && p[0] == code.type && p[1] == code.code1 &&
                p[2] == code.code2) {
                // The slot is claimed at once, so two logical keys last written with the same code
                // cannot both take it.
                device = k;
                claimed[static_cast<size_t>(k)] = true;
                break;
            }
        }
    }
    StoreKeyMap(0, logical_map_);
}

// Macro codes are renumbered in order of first appearance, so macros 5, 2, 5 on three keys become
// 0, 1, 0. A macro number at or above the library's count falls back to the key's default code.
// With mapped_only, macros on unmapped keys are neither renumbered nor given a number.
std::vector<FunctionCode> CNerioMouseDevice::DeviceCodes(std::span<const KeyEntry> keys,
                                                         bool mapped_only) const {
    const int macro_count = storage::MacroLibrary(folders_.UserFolder(storage::kMouseType)).Count();
    std::vector<int> distinct;
    std::vector<FunctionCode> codes;
    for (size_t j = 0; j < keys.size() && j < keycodes::kMouseLogicalKeys; ++j) {
        FunctionCode code = keys[j].current;
        const auto it = logical_map_.find(static_cast<int>(j));
        const bool mapped = it != logical_map_.end() && it->second != kNoDeviceKey;
        if (keycodes::IsMacroCode(code) && (mapped || !mapped_only)) {
            // The device numbers macros by their order in the macro image (ListMacros).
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

void CNerioMouseDevice::SyncFromDevice() {
    // The read result is ignored; the panels show whatever was read or loaded, and the light
    // thread starts either way.
    static_cast<void>(ReadFromDevice());
    RefreshPanels();
    StartLightThread();
}

void CNerioMouseDevice::RefreshLightFromDevice() {
    static_cast<void>(ReadLightSettings());
    RefreshPanels();
}

// ---- Profile ----

void CNerioMouseDevice::ReloadProfileList() {
    storage::ProfileList list(storage::kind::kMouse, folders_.UserFolder(storage::kMouseType),
                              folders_.DefaultProfile(storage::kMouseType));
    // A failed write is only traced; the list is still consulted below.
    if (!list.InitProfiles())
        Z7_TRACE("mouse: the profile list could not be written\n");
    // The profile the window chose stays, whatever the list file records (recording the choice
    // may have failed); the file's selection counts when nothing was chosen or the chosen
    // profile is no longer listed.
    if (!ProfileId().empty()) {
        const std::vector<storage::ProfileEntry> entries = list.Entries();
        if (std::any_of(entries.begin(), entries.end(),
                        [this](const storage::ProfileEntry& e) { return e.uuid == ProfileId(); })) {
            return;
        }
    }
    const std::string uuid = list.GetCurrentUuid();
    if (!uuid.empty())
        SetProfileId(uuid);
}

// Without a profile path nothing is loaded and false is returned. Otherwise the section, keys, DPI
// stages and lighting are all taken from the file, and a failed section load is ignored.
bool CNerioMouseDevice::ReadProfileFile() {
    const auto path = folders_.ProfileFile(storage::kMouseType, ProfileId());
    if (path.empty())
        return false;
    profile_data_.SetProfilePath(path);
    static_cast<void>(profile_data_.LoadSection(path));
    keys_ = WithAllLogicalKeys(profile_data_.GetKeyList());
    profile_data_.ReloadDpiStages();
    active_dpi_stage_.store(profile_data_.GetActiveDpiStage());
    static_cast<void>(ApplyLightSettings());
    return true;
}

// The list picks the profile id, and the libraries are loaded before the profile file is read.
void CNerioMouseDevice::LoadProfile() {
    ReloadProfileList();
    LoadLibraries();
    static_cast<void>(ReadProfileFile());
}

void CNerioMouseDevice::ReloadProfile() {
    // Nothing is saved or refreshed unless a profile file was actually read.
    if (!ReadProfileFile())
        return;
    SaveProfile();
    RefreshPanels();
}

std::string CNerioMouseDevice::GetProfileName() {
    // Returns an empty name when the current id is not in the list.
    storage::ProfileList list(storage::kind::kMouse, folders_.UserFolder(storage::kMouseType),
                              folders_.DefaultProfile(storage::kMouseType));
    for (const storage::ProfileEntry& e : list.Entries()) {
        if (e.uuid == ProfileId())
            return e.name;
    }
    return {};
}

void CNerioMouseDevice::SaveProfile() {
    // Without a profile path there is nothing to save, and no error is traced.
    if (!profile_data_.GetProfilePath().empty() && !profile_data_.Save())
        Z7_TRACE("mouse: the profile could not be saved\n");
}

void CNerioMouseDevice::SetTypeIndex(int index) {
    CNerioUSBDevice::SetTypeIndex(index);
    // Keeps the profile's light table row in step with the type index.
    profile_data_.SetLightTableRow(index);
}

void CNerioMouseDevice::LoadLibraries() {
    storage::MacroLibrary library(folders_.UserFolder(storage::kMouseType));
    macro_names_ = library.Names();
    const Json::Value defaults = storage::ReadJsonFile(folders_.DefaultLightList());
    default_lights_ = storage::ReadDefaultLights(defaults, GetTypeIndex());
    effect_names_.clear();
    effect_visible_.clear();
    effect_values_.clear();
    // The three effect vectors stay parallel and share one index per default light; effect_values_
    // is what encodes and decodes the mode byte of a settings block.
    for (const storage::DefaultLight& l : default_lights_) {
        effect_names_.push_back(l.name);
        effect_visible_.push_back(l.visible);
        effect_values_.push_back(l.value);
    }
    area_light_names_ = storage::ReadAreaLightNames(defaults, GetTypeIndex());
    custom_light_names_.clear();
    for (const storage::CustomLight& c :
         storage::ReadCustomLights(profile_data_.LoadLightListFile(), GetTypeIndex())) {
        custom_light_names_.push_back(c.name);
    }
}

void CNerioMouseDevice::SetLightParameters(const EffectSettings& effect) {
    CNerioUSBDevice::SetLightParameters(effect);
    // Mirrors the merged light record into the profile without saving it.
    profile_data_.SetLightInfo(GetLightState().record);
}

void CNerioMouseDevice::SetLightColour(const storage::AudioLightRecord& record) {
    CNerioUSBDevice::SetLightColour(record);
    profile_data_.SetAudioLight(AudioLight());
    // lighting_ is changed only under the effect-state lock, just as the audio and reactive paths
    // change it.
    auto lock = LockEffectState();
    lighting_.SetAudioLight(AudioLight());
}

storage::AudioLightRecord CNerioMouseDevice::GetLightColour() {
    const storage::AudioLightRecord record = CNerioUSBDevice::GetLightColour();
    profile_data_.SetAudioLight(record);
    return record;
}

bool CNerioMouseDevice::SetKeyAssignment(int logical_key, FunctionCode code) {
    // An out-of-range key is refused; otherwise only the working keys and the profile data change,
    // and nothing is saved or written.
    if (logical_key < 0 || static_cast<size_t>(logical_key) >= keys_.size())
        return false;
    keys_[static_cast<size_t>(logical_key)].current = code;
    profile_data_.SetKeyList(keys_);
    return true;
}

void CNerioMouseDevice::SelectListEntry(int index) {
    CNerioUSBDevice::SelectListEntry(index);
    // The key details are shown only for indices that name a working key.
    if (View() == nullptr || index < 0 || static_cast<size_t>(index) >= keys_.size())
        return;
    const KeyEntry& k = keys_[static_cast<size_t>(index)];
    View()->ShowKeyEntry(index, k.current, k.default_code);
}

// ---- Lighting ----

int CNerioMouseDevice::ApplyLightSettings() {
    // The previous mode is read before SetLightRecord replaces it; otherwise a mode change could
    // never be detected.
    const uint8_t previous_mode = GetLightState().record.effect.mode;
    const storage::LightRecord r = profile_data_.GetLightInfo();
    SetLightRecord(r);
    SetAudioLightRecord(profile_data_.GetAudioLight());
    Engine().SetSettings(r.effect);
    {
        auto lock = LockEffectState();
        lighting_.SetAudioLight(AudioLight());
        if (r.effect.mode != previous_mode) {
            // Buffers are cleared only on a mode change, so reapplying the same mode keeps the
            // running effect going.
            Engine().ClearLightBuffers();
            // The ripple travels from a lit mark at position 0; without it the ripple modes
            // stay dark.
            Engine().Counters().ripple[0] = 1;
            if (r.effect.mode == kMouseAudio)
                lighting_.ResetAudio();
        }
    }
    SetSynchronised(false);
    std::vector<storage::LedEffect> list = profile_data_.GetLightList();
    {
        // The effect-state lock comes first, then the LED-effect lock or frame_lock_, in the same
        // order each time.
        auto state = LockEffectState();
        auto lock = LockLedEffects();
        led_effect_list_ = list;
        // The stored list is kept as given, while the working table is padded or cut to exactly
        // LedCount entries.
        list.resize(static_cast<size_t>(LedCount()));
        std::vector<storage::LedEffect>& table = LedEffectTable();
        table = std::move(list);
        passes_.Breathing(table, Engine(), true);
        passes_.Flash(table, Engine(), NowMs(), true);
        passes_.ColourCycle(table, Engine(), true);
    }
    static_cast<void>(profile_data_.LoadLightListFile());
    std::vector<storage::LightStep> steps = profile_data_.GetCustomLightSteps();
    {
        auto state = LockEffectState();
        std::lock_guard lock(frame_lock_);
        // steps_ is swapped in under frame_lock_, the lock RunLightTurn holds while it reads the
        // steps.
        steps_ = std::move(steps);
        lighting_.RestartSequence(NowMs());
    }
    return kResultOk;
}

void CNerioMouseDevice::RunLightTurn(uint32_t now_ms) {
    // Holding frame_lock_ keeps ApplyLightSettings from replacing steps_ in the middle of a turn.
    std::lock_guard lock(frame_lock_);
    lighting_.Turn(now_ms, steps_);
}

std::chrono::milliseconds CNerioMouseDevice::LightTurnPause() const {
    // Steady and off show the same colours at every step: a turn every 20 ms keeps the previews
    // right and spares the processor a thousand wake-ups a second.
    const uint8_t mode = Engine().Settings().mode;
    return std::chrono::milliseconds(mode == kMouseStatic || mode == kMouseOff ? 20 : 1);
}

void CNerioMouseDevice::OnAudioLevels(std::span<const int32_t> levels, int32_t amplitude) {
    auto lock = LockEffectState();
    lighting_.OnAudioLevels(levels, amplitude);
}

void CNerioMouseDevice::SendLightFrame() {
    // The mouse's own previews follow its LEDs even while another program drives the lighting;
    // the base part below skips everything else then.
    if (View() != nullptr) {
        // Preview controls beyond the mouse's LED count get no colour.
        for (size_t i = 0; i < extra_previews_.size(); ++i) {
            if (static_cast<int>(i) < LedCount())
                ShowLedPreview(extra_previews_[i], Engine().Led(static_cast<int>(i)));
        }
        // The preview panel is repainted only while the pointer is over it.
        if (preview_panel_ != kNoControl && PointerInside())
            View()->Repaint(preview_panel_);
        if (logo_preview_ != kNoControl && LogoPreviewLed() != -1)
            ShowLedPreview(logo_preview_, Engine().Led(LogoPreviewLed()));
    }
    CNerioUSBDevice::SendLightFrame();
}

// ---- Writing ----

int CNerioMouseDevice::WriteLightSettings(const LightWriteRequest& request) {
    // A settings block needs the mode values, so the libraries are loaded when they are still
    // empty.
    if (effect_values_.empty())
        LoadLibraries();
    SettingsInput in;
    in.light = profile_data_.GetLightInfo();
    in.stages = profile_data_.GetDpiStages();
    in.active_dpi_stage = profile_data_.GetActiveDpiStage();
    in.settings = profile_data_.GetMouseSettings();
    in.corrections = profile_data_.GetCorrectList();
    in.mode_values = effect_values_;
    in.block0_value = request.block0_value;
    in.caller_value = request.caller_value;
    in.width = request.width;
    in.height = request.height;
    const SettingsBytes block = BuildSettingsBlock(in);
    // A bank outside 0..3 is refused before any traffic, even though the block has already been
    // built.
    if (request.block < 0 || request.block > 3)
        return kResultBadBank;
    if (const int link = LinkUp(); link != kResultOk)
        return link;
    // Only kSettingsBlockWritten bytes are sent, at bank × kSettingsBlockStride, with the link
    // checked around each step.
    const int result = InSession(true, [&] {
        return CmdWriteLight(Transceiver(), std::span(block.data(), kSettingsBlockWritten),
                             static_cast<uint32_t>(request.block) * kSettingsBlockStride);
    });
    if (result != kResultOk)
        Z7_TRACE("%s: settings block not written (%d)\n", Transceiver().Label().c_str(), result);
    return result;
}

int CNerioMouseDevice::WriteKeyAssignments(int bank, std::span<const KeyEntry> keys) {
    if (const int link = LinkUp(); link != kResultOk)
        return link;
    std::array<uint8_t, kDeviceInfoSize> block{};
    const int info = CmdReadDeviceInfo(Transceiver(), block);
    if (info != kResultOk)
        return info;
    // The keys the profile does not name keep what the table read holds: without a table read
    // from this mouse (or with one of another key count) they would all be written as zeros,
    // left click included. The table is read again, and without it nothing is written.
    if (!key_table_read_ || block[5] != info_block_[5]) {
        Z7_TRACE("%s: no key table read from this mouse; reading it again\n",
                 Transceiver().Label().c_str());
        const int read = ReadDeviceSettings();
        if (read != kResultOk) {
            Z7_TRACE("%s: key table not written: it cannot be read (%d)\n",
                     Transceiver().Label().c_str(), read);
            return kKeyTableUnread;
        }
        FindReassignedKeys();
        if (!LinkUp())
            return kResultReadFailed;
    }
    // The fresh information replaces the stored copy once the table is known to be usable.
    info_block_ = block;
    info_ = DecodeMouseInfo(block);
    // Starting from the last table read or written keeps every slot no profile key names
    // unchanged.
    std::array<uint8_t, kMaxDataLength> image = key_table_;
    const std::vector<FunctionCode> codes = DeviceCodes(keys, true);
    for (size_t j = 0; j < codes.size(); ++j) {
        const auto it = logical_map_.find(static_cast<int>(j));
        if (it == logical_map_.end() || it->second == kNoDeviceKey)
            continue;
        // Each device key takes three bytes, so slot 4 is written at bytes 12 to 14; a slot past
        // the image is skipped.
        const size_t at = static_cast<size_t>(it->second) * 3;
        if (at + 3 > image.size())
            continue;
        image[at] = codes[j].type;
        image[at + 1] = codes[j].code1;
        image[at + 2] = codes[j].code2;
    }
    if (const int link = LinkUp(); link != kResultOk)
        return link;
    const int result = InSession(false, [&] {
        // Sends exactly DataLength bytes, the length set when the table was read.
        return CmdWriteKeyTable(Transceiver(), std::span(image.data(), Transceiver().DataLength()),
                                bank);
    });
    if (result == kResultOk)
        key_table_ = image;
    return result;
}

int CNerioMouseDevice::WriteCurrentKeyAssignments(int bank) {
    return WriteKeyAssignments(bank, keys_);
}

std::vector<int> CNerioMouseDevice::ListMacros() {
    // Lists each distinct macro number once, in key order, which is the order DeviceCodes uses to
    // number them.
    const int macro_count = storage::MacroLibrary(folders_.UserFolder(storage::kMouseType)).Count();
    std::vector<int> list;
    for (size_t j = 0; j < keys_.size() && j < keycodes::kMouseLogicalKeys; ++j) {
        // A key missing from the device carries no macro there, so it takes no image slot.
        const auto it = logical_map_.find(static_cast<int>(j));
        if (it != logical_map_.end() && it->second == kNoDeviceKey)
            continue;
        const FunctionCode code = keys_[j].current;
        if (keycodes::IsMacroCode(code) && code.code1 < macro_count &&
            std::find(list.begin(), list.end(), code.code1) == list.end()) {
            list.push_back(code.code1);
        }
    }
    return list;
}

int CNerioMouseDevice::BuildMacroImage(std::span<const int> macros,
                                       std::vector<uint8_t>& image) const {
    image.clear();
    // An empty list counts as written and leaves the image empty.
    if (macros.empty())
        return kMacrosWritten;
    storage::MacroLibrary library(folders_.UserFolder(storage::kMouseType));
    if (storage::ReadJsonFileStatus(library.LibraryPath()).status != storage::ReadStatus::kOk)
        return kMacroLibraryMissing;
    std::vector<EventList> records;
    records.reserve(macros.size());
    for (const int m : macros)
        records.push_back(library.EncodeMacro(m));  // unknown or missing macros are empty
    const size_t length = EventImageLength(records);
    // An image over the macro memory returns the excess in 4-byte units plus one: 10 bytes over
    // gives 10 / 4 + 1 = 3.
    if (length > info_.macro_memory)
        return static_cast<int>((length - info_.macro_memory) / 4 + 1);
    for (const EventList& r : records) {
        if (r.size() > event_image::kMaxMacroEvents)
            return kMacroTooLong;
    }
    image = BuildEventImage(records);
    // Building nothing from a nonempty list is reported as kMacrosLinkFailed.
    return image.empty() ? kMacrosLinkFailed : kMacrosWritten;
}

int CNerioMouseDevice::CheckMacros(std::span<const int> macros) const {
    std::vector<uint8_t> image;
    return BuildMacroImage(macros, image);
}

int CNerioMouseDevice::WriteMacros(std::span<const int> macros) {
    // Whether the transceiver is open decides both whether info_ is refreshed first and whether
    // the image is sent.
    const bool open = Transceiver().IsOpen();
    if (open) {
        // 0 means "written" here, so an unreachable mouse must not report it.
        if (LinkUp() != kResultOk)
            return kMacrosLinkFailed;
        std::array<uint8_t, kDeviceInfoSize> block{};
        if (CmdReadDeviceInfo(Transceiver(), block) != kResultOk)
            return kMacrosLinkFailed;
        info_block_ = block;
        info_ = DecodeMouseInfo(block);
    }
    std::vector<uint8_t> image;
    // With no macros, the build returns kMacrosWritten with an empty image, so that result comes
    // back without any session.
    if (const int built = BuildMacroImage(macros, image); built != kMacrosWritten || image.empty())
        return built;
    // A closed mouse is checked only against the memory size last read and is reported as written
    // without anything being sent.
    if (!open)
        return kMacrosWritten;
    if (LinkUp() != kResultOk)
        return kMacrosLinkFailed;
    const int result = InSession(false, [&] { return CmdWriteMacroData(Transceiver(), image); });
    if (result == kResultOk)
        return kMacrosWritten;
    // Negative codes from the transfer are passed through, and any other failure becomes
    // kMacrosLinkFailed.
    return result < 0 ? result : kMacrosLinkFailed;
}

KeysAndMacrosResult CNerioMouseDevice::WriteKeysAndMacros(int bank) {
    KeysAndMacrosResult result;
    result.macros = WriteMacros(ListMacros());
    // Macro keys point at positions in the macro image: without the macros on the mouse they
    // would point at macros it does not hold, so the key table waits for them.
    if (result.macros == kMacrosWritten)
        result.keys = WriteCurrentKeyAssignments(bank);
    return result;
}

int CNerioMouseDevice::WriteRecoilData() {
    if (const int link = LinkUp(); link != kResultOk)
        return link;
    std::array<uint8_t, kDeviceInfoSize> block{};
    // The information block only has to be read successfully; its contents are not used here.
    const int info = CmdReadDeviceInfo(Transceiver(), block);
    if (info != kResultOk)
        return info;
    storage::RecoilData recoil(folders_.UserFolder(storage::kMouseType), folders_.DefaultData());
    std::vector<EventList> records;
    // Each of the kGuns guns adds one encoded record, in gun order, to a single event image.
    for (int gun = 0; gun < storage::RecoilData::kGuns; ++gun)
        records.push_back(recoil.EncodeGun(gun));
    const std::vector<uint8_t> image = BuildEventImage(records);
    if (image.empty())
        return kResultReadFailed;
    if (const int link = LinkUp(); link != kResultOk)
        return link;
    return InSession(false, [&] { return CmdWriteRecoilData(Transceiver(), image); });
}

// ---- Power, link, notifications ----

void CNerioMouseDevice::ReadPowerStatus() {
    // Skipped while the window is hidden or the link query fails, so the last stored status is
    // kept.
    if (!Transceiver().IsOpen() || WindowHidden() || !CmdQueryLink(Transceiver()))
        return;
    std::array<uint8_t, 6> status{};
    if (CmdReadPowerStatus(Transceiver(), status, 0) != kResultOk)
        return;
    // Byte 3 is overwritten with the transceiver's wireless flag before the status is stored or
    // shown.
    status[3] = Transceiver().IsWireless() ? 1 : 0;
    {
        // The mutex lets LastPowerStatus read a consistent status from any thread.
        std::lock_guard lock(power_mutex_);
        power_ = status;
    }
    if (View() != nullptr)
        View()->ShowPowerStatus(status);
    if (Host() != nullptr)
        Host()->PostDeviceMessage(kMessagePowerStatus, status[4], 0);
}

std::optional<std::array<uint8_t, 6>> CNerioMouseDevice::LastPowerStatus() const {
    std::lock_guard lock(power_mutex_);
    return power_;
}

bool CNerioMouseDevice::IsReachableByReceiver() {
    return Transceiver().IsOpen() && Transceiver().IsWireless() && CmdQueryLink(Transceiver());
}

void CNerioMouseDevice::OnNotification(LinkKind link, uint16_t code) {
    if (code == kNotifyReactive) {
        // Reactive triggers are acted on only when they come over the cable.
        if (link == kLinkCable) {
            auto lock = LockEffectState();
            lighting_.TriggerReactive();
        }
        return;
    }
    const int high = code >> 8;
    if (high != 0x10 && high != 0x11)
        return;
    // The low nibble holds the active block; with high byte 0x11, bits 4 to 7 also hold the DPI
    // stage, so 0x1123 gives block 3 and stage 2.
    active_block_.store(code & 0x0F);
    if (high == 0x11)
        active_dpi_stage_.store((code >> 4) & 0x0F);
    // The panels belong to the page's thread: the refresh runs there, from the re-read timer,
    // which also brings the newly active block's settings in.
    if (Transceiver().IsOpen() && View() != nullptr)
        View()->StartTimer(kTimerResync, 50);
}

// ---- The page ----

void CNerioMouseDevice::BuildPage() {
    // Without a layout file, the base page is used and no extra previews remain.
    if (PageLayoutFile().empty()) {
        CNerioUSBDevice::BuildPage();
        extra_previews_.clear();
        return;
    }
    if (View() == nullptr)
        return;
    const ControlId layout = View()->FindControl("mouse_device_seting_layout");
    if (layout == kNoControl)
        return;
    // Bindings are reset before the scan, so a rebuild cannot keep controls from an earlier page.
    BindSelectPanel(kNoControl);
    preview_panel_ = kNoControl;
    logo_preview_ = kNoControl;
    const auto show_white = [this](ControlId id) {
        View()->SetLightTint(id, kWhiteTint, 255, true);
    };
    for (const ControlInfo& panel : View()->Children(layout)) {
        if (panel.class_name != "SelectPanel")
            continue;
        if (SelectPanel() == kNoControl)
            BindSelectPanel(panel.id);
        for (const ControlInfo& button : View()->Children(panel.id)) {
            if (button.class_name != "DeviceKeyButton")
                continue;
            // The name splits into a prefix and a trailing number, so "light_0_3" gives prefix
            // "light_0_" and number 3, while "light_5" gives "light_" and 5.
            const auto [prefix, n] = SplitTrailingNumber(button.name);
            if (n >= 0) {
                const auto index = static_cast<size_t>(n);
                if (Is(prefix, "key_")) {
                    static_cast<void>(BindKeyControl(n, button.id));
                } else if (Is(prefix, "light_")) {
                    if (BindLedControl(n, button.id))
                        show_white(button.id);
                } else if (Is(prefix, "light_0_")) {
                    // A number already inside the list overwrites that entry; any other number is
                    // appended, so a first "light_0_3" lands at index 0.
                    if (extra_previews_.size() > index)
                        extra_previews_[index] = button.id;
                    else
                        extra_previews_.push_back(button.id);
                    if (preview_panel_ == kNoControl)
                        preview_panel_ = panel.id;
                    show_white(button.id);
                }
            }
            // A button's user data can also bind it to an LED, in addition to its name.
            const auto [data_prefix, m] = SplitTrailingNumber(button.user_data);
            if (m >= 0 && Is(data_prefix, "light_") && BindLedControl(m, button.id))
                show_white(button.id);
            if (Is(button.tooltip, "logo"))
                logo_preview_ = button.id;
        }
    }
    // Without a select panel, none of the panels below is bound.
    if (SelectPanel() == kNoControl)
        return;

    const auto user_folder = folders_.UserFolder(storage::kMouseType);
    // The profile bar's selection becomes the current profile only when it returns one.
    if (const auto uuid = View()->BindProfileBar(Kind(), user_folder,
                                                 folders_.DefaultProfile(storage::kMouseType))) {
        SetProfileId(*uuid);
    }
    LoadLibraries();
    static_cast<void>(
        View()->BindLightPanel(Kind(), default_lights_, kLightMaximum, kLightMaximum));
    const auto macro_names = View()->BindMacroPanel(user_folder);
    // Macro names from the macro panel are used when it provides them; otherwise the names
    // LoadLibraries read are used.
    static_cast<void>(View()->BindKeySetPanel(
        Kind(), macro_names ? std::span<const std::string>(*macro_names) : macro_names_));
    static_cast<void>(View()->BindRecoilPanel(user_folder, folders_.DefaultData()));
    static_cast<void>(View()->BindPerformancePanel(Kind()));
    SelectSettingsPage(0);
}

void CNerioMouseDevice::SelectSettingsPage(int page) {
    const ControlId tab = View()->FindControl("mouse_device_seting_layout");
    if (tab != kNoControl)
        View()->SelectTab(tab, page);
    // Options are looked up from 0 until the first one that is missing, up to 16, and only the
    // chosen page's option is marked.
    for (int i = 0; i < kMaxSettingsPages; ++i) {
        const ControlId option =
            View()->FindControl("mouse_device_seting_option_" + std::to_string(i));
        if (option == kNoControl)
            break;
        View()->SetOptionSelected(option, i == page);
    }
}

void CNerioMouseDevice::RefreshPanels() {
    LoadLibraries();
    RefreshKeyInfo();
    if (View() == nullptr)
        return;
    View()->ShowLightRecord(GetLightState().record);
    View()->ShowAudioLight(AudioLight());
    View()->ShowMouseSettings(info_, profile_data_.GetMouseSettings());
    ShowDpiStages();
}

void CNerioMouseDevice::SetPerformance(const std::vector<storage::DpiStage>& stages,
                                       int active_stage, const storage::MouseSettings& settings) {
    profile_data_.SetDpiStages(stages);
    profile_data_.SetActiveDpiStage(active_stage);
    profile_data_.SetMouseSettings(settings);
    active_dpi_stage_.store(active_stage);
}

void CNerioMouseDevice::ShowDpiStages() {
    if (View() == nullptr)
        return;
    const std::vector<storage::DpiStage> stages = profile_data_.GetDpiStages();
    for (size_t i = 0; i < stages.size() && i < kDpiStages; ++i) {
        const storage::DpiStage& s = stages[i];
        // The colour is packed as opaque ARGB, so red 255, green 0, blue 0 gives 0xFFFF0000.
        const uint32_t colour = 0xFF000000u | (static_cast<uint32_t>(s.red) << 16) |
                                (static_cast<uint32_t>(s.green) << 8) | s.blue;
        // Without a DPI step the shown DPI is 0, and SliderToDpi is not called.
        const int dpi = info_.dpi_step != 0 ? SliderToDpi(info_, s.dpi_x) : 0;
        View()->ShowDpiStage(static_cast<int>(i), s.active != 0, s.dpi_x, dpi, colour);
    }
    View()->ShowActiveDpiStage(active_dpi_stage_.load());
}

void CNerioMouseDevice::RevalidateMacroAssignments() {
    LoadLibraries();
    const int count = static_cast<int>(macro_names_.size());
    bool changed = false;
    for (KeyEntry& k : keys_) {
        // Macro numbers past the library's current count revert to the key's default code.
        if (keycodes::IsMacroCode(k.current) && k.current.code1 >= count) {
            k.current = k.default_code;
            changed = true;
        }
    }
    // The profile is saved and the key info redrawn only when something reverted.
    if (changed) {
        profile_data_.SetKeyList(keys_);
        SaveProfile();
        RefreshKeyInfo();
    }
}

std::string CNerioMouseDevice::ResolveName(const keycodes::DisplayName& name) {
    // A literal name is its first part, or empty when it has none.
    if (name.kind == keycodes::DisplayName::Kind::kLiteral)
        return name.parts.empty() ? std::string() : name.parts.front();
    std::string text;
    for (const std::string& part : name.parts) {
        if (!text.empty())
            text += "+";
        // Each part is looked up as a page text and the results are joined with "+", so two parts
        // with texts "A" and "B" give "A+B".
        text += View()->Text(part);
    }
    return text;
}

void CNerioMouseDevice::RefreshKeyInfo() {
    if (View() == nullptr)
        return;
    // The names are taken here; the texts they stand for and the keys' visibility are the
    // page's, so the list is filled on its thread.
    KeyInfoShown shown;
    for (size_t k = 0; k < keys_.size(); ++k) {
        keycodes::DisplayName name = keycodes::NameOfCode(keys_[k].current, macro_names_);
        if (name.kind != keycodes::DisplayName::Kind::kNothing)
            shown.keys.emplace_back(static_cast<int>(k), std::move(name));
    }
    const int mode = GetLightState().record.effect.mode;
    // A sequence mode shows its custom name, with mode 14 using custom entry 2; a built-in mode
    // stores its entry key, which is translated on the page's thread.
    if (mode >= kMouseFirstSequence) {
        const auto i = static_cast<size_t>(mode - kMouseFirstSequence);
        if (i < custom_light_names_.size())
            shown.effect_name = custom_light_names_[i];
    } else if (static_cast<size_t>(mode) < effect_names_.size()) {
        shown.effect_entry = effect_names_[static_cast<size_t>(mode)];
    }
    ToPage([this, shown = std::move(shown)] { ShowKeyInfo(shown); });
}

void CNerioMouseDevice::ShowKeyInfo(const KeyInfoShown& shown) {
    // Runs on the page's thread, where the texts and visibility are read.
    View()->ClearKeyInfo();
    for (const auto& [key, name] : shown.keys)
        SetKeyInfo(key, ResolveName(name));
    if (logo_preview_ != kNoControl) {
        std::string text = View()->Text("Light_Set") + "\n" + View()->Text("Overall_Light_Set");
        text += shown.effect_name;
        if (!shown.effect_entry.empty())
            text += View()->Text(shown.effect_entry);
        View()->SetTooltip(logo_preview_, "Logo", text);
    }
    View()->ShowKeyInfo();
}

void CNerioMouseDevice::SetKeyInfo(int logical_key, std::string_view text) {
    const ControlId key = KeyControl(logical_key);
    // Rows are written only for keys that have a bound control and fall within the logical key
    // range.
    if (View() == nullptr || key == kNoControl || logical_key >= keycodes::kMouseLogicalKeys)
        return;
    const std::string name =
        View()->Text(keycodes::kMouseKeyEntries[static_cast<size_t>(logical_key)]);
    View()->SetTooltip(key, name, text);
    View()->SetKeyInfoRow(logical_key, name, text, View()->IsVisible(key));
}

DpiStageOff CanSwitchOffDpiStage(std::span<const storage::DpiStage> stages, int stage,
                                 int active_stage) {
    // The active stage is refused first, even when it is out of range or already off.
    if (stage == active_stage)
        return DpiStageOff::kActiveStage;
    if (stage < 0 || static_cast<size_t>(stage) >= stages.size() ||
        stages[static_cast<size_t>(stage)].active == 0) {
        // A stage that is out of range or already off counts as allowed.
        return DpiStageOff::kAllowed;
    }
    const auto enabled = std::count_if(stages.begin(), stages.end(),
                                       [](const storage::DpiStage& s) { return s.active != 0; });
    // Switching off is refused when this stage is the only enabled one: stages {on, off, off} with
    // stage 0 not active give kLastEnabled.
    return enabled <= 1 ? DpiStageOff::kLastEnabled : DpiStageOff::kAllowed;
}

bool CanActivateDpiStage(std::span<const storage::DpiStage> stages, int stage) {
    // Only an in-range stage that is enabled can become the active one.
    return stage >= 0 && static_cast<size_t>(stage) < stages.size() &&
           stages[static_cast<size_t>(stage)].active != 0;
}

}  // namespace zepho7::devices
