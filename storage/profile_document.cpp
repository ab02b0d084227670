/*
 * CBasicProfiledata holds one device's slot of a profile document, an element of its "Device"
 * array picked by the device index. Loading copies that slot into section_ or secondary_; a
 * missing slot is filled from the default profile and written to the file. Getters and setters
 * convert JSON groups to and from plain records through field tables, under mutex_. Each setter
 * goes through EditSection, which bumps generation_. Saving reuses a cached copy of the file or
 * re-reads it, puts the section into its slot and writes the document. Both loading and saving
 * take the folder lock before mutex_. A one-file cache, checked against the file's stamp, avoids
 * reading again when nothing has changed.
 */
#include "storage/profile_document.h"

#include "base/trace.h"
#include "storage/folder_lock.h"
#include "storage/json_file.h"

namespace zepho7::storage {

namespace fs = std::filesystem;
using Lock = std::lock_guard<std::mutex>;

namespace {

// One stored key of a record and the member it fills, so that reading and writing a record
// cannot disagree about its keys. Exactly one member pointer is set. Numbers are written as
// integers; a flag reads any non-zero number as 1.
template <typename Record>
struct Field {
    // Only one-byte members can be flags; the other constructors leave flag false.
    constexpr Field(const char* name, uint8_t Record::*member, bool is_flag = false)
        : key(name), u8(member), flag(is_flag) {}
    constexpr Field(const char* name, uint16_t Record::*member) : key(name), u16(member) {}
    constexpr Field(const char* name, int32_t Record::*member) : key(name), i32(member) {}

    const char* key;
    uint8_t Record::*u8 = nullptr;
    uint16_t Record::*u16 = nullptr;
    int32_t Record::*i32 = nullptr;
    bool flag = false;
};

template <typename Record>
constexpr Field<Record> FlagField(const char* name, uint8_t Record::*member) {
    return {name, member, true};
}

// Absent keys and wrong types read as zero; wider numbers keep their low bits.
template <typename Record, size_t N>
Record ReadFields(const Json::Value& object, const std::array<Field<Record>, N>& fields) {
    // The record starts zeroed. For example, "Light": 300 read into a uint8_t gives 44, its low
    // byte. A flag becomes 1 when ToBool is true and 0 otherwise.
    Record record{};
    for (const Field<Record>& f : fields) {
        const Json::Value& value = Member(object, f.key);
        if (f.u8 != nullptr) {
            record.*f.u8 = f.flag ? (ToBool(value) ? 1 : 0) : static_cast<uint8_t>(ToInt(value));
        } else if (f.u16 != nullptr) {
            record.*f.u16 = static_cast<uint16_t>(ToInt(value));
        } else {
            record.*f.i32 = static_cast<int32_t>(ToInt(value));
        }
    }
    return record;
}

// Sets the keys of the table in object; its other keys stay.
template <typename Record, size_t N>
void WriteFields(Json::Value& object, const std::array<Field<Record>, N>& fields,
                 const Record& record) {
    // Every value is written as a Json::Int; a flag is written as the byte it holds.
    for (const Field<Record>& f : fields) {
        Json::Value& value = ObjectMember(object, f.key);
        if (f.u8 != nullptr) {
            value = static_cast<Json::Int>(record.*f.u8);
        } else if (f.u16 != nullptr) {
            value = static_cast<Json::Int>(record.*f.u16);
        } else {
            value = static_cast<Json::Int>(record.*f.i32);
        }
    }
}

constexpr auto kLightEffectFields = std::to_array<Field<EffectSettings>>({
    {"SelectItem", &EffectSettings::mode},
    {"Light", &EffectSettings::brightness},
    {"Speed", &EffectSettings::speed},
    {"Fx", &EffectSettings::direction},
    FlagField("MultiColor", &EffectSettings::multi_color),
    {"Red", &EffectSettings::red},
    {"Green", &EffectSettings::green},
    {"Blue", &EffectSettings::blue},
});

// The light record's keys besides its effect.
constexpr auto kLightFields = std::to_array<Field<LightRecord>>({
    {"ZZCCLedMode", &LightRecord::zzcc_led_mode},
    {"CustomGroup", &LightRecord::custom_group},
    {"OldLedmode", &LightRecord::old_led_mode},
});

constexpr auto kAudioLightFields = std::to_array<Field<AudioLightRecord>>({
    {"AudioMode", &AudioLightRecord::audio_mode},
    {"BkColorR", &AudioLightRecord::bk_red},
    {"BkColorG", &AudioLightRecord::bk_green},
    {"BkColorB", &AudioLightRecord::bk_blue},
    {"FgColorR", &AudioLightRecord::fg_red},
    {"FgColorG", &AudioLightRecord::fg_green},
    {"FgColorB", &AudioLightRecord::fg_blue},
    FlagField("7ColorFlags", &AudioLightRecord::seven_color),
    FlagField("ColorTypeFlags", &AudioLightRecord::color_type),
});

constexpr auto kLedEffectFields = std::to_array<Field<LedEffect>>({
    {"LEDREGMode", &LedEffect::mode},
    {"LEDBrightness", &LedEffect::brightness},
    {"LEDSpeed", &LedEffect::speed},
    FlagField("LEDDirection", &LedEffect::direction),
    FlagField("LEDMultiColor", &LedEffect::multi_color),
    {"red", &LedEffect::red},
    {"green", &LedEffect::green},
    {"blue", &LedEffect::blue},
});

// Unlike the LED effects, a step reads its direction and colour flag as plain numbers.
constexpr auto kLightStepFields = std::to_array<Field<LightStep>>({
    {"LEDREGMode", &LightStep::mode},
    {"LEDBrightness", &LightStep::brightness},
    {"LEDSpeed", &LightStep::speed},
    {"LEDDirection", &LightStep::direction},
    {"LEDMultiColor", &LightStep::multi_color},
    {"red", &LightStep::red},
    {"green", &LightStep::green},
    {"blue", &LightStep::blue},
    {"Time", &LightStep::time},
    {"Cyle", &LightStep::cycle},
});

constexpr auto kDpiStageFields = std::to_array<Field<DpiStage>>({
    {"StageActive", &DpiStage::active},
    {"StageXY", &DpiStage::xy},
    {"StageDPIX", &DpiStage::dpi_x},
    {"StageDPIY", &DpiStage::dpi_y},
    {"StageColorR", &DpiStage::red},
    {"StageColorG", &DpiStage::green},
    {"StageColorB", &DpiStage::blue},
});

// "SystemStages" of the mouse; its report stage lives in "ReportStages".
constexpr auto kMouseSettingsFields = std::to_array<Field<MouseSettings>>({
    {"DoubleClickTime", &MouseSettings::double_click_time},
    {"MouseSpeed", &MouseSettings::mouse_speed},
    {"PointerPrecision", &MouseSettings::pointer_precision},
    {"ScorllPage", &MouseSettings::scroll_page},
    {"WheelScorlllinse", &MouseSettings::wheel_lines},
});

// "CorrectName", the only text of a record, is read beside this table.
constexpr auto kCorrectFields = std::to_array<Field<CorrectEntry>>({
    {"CorrectPixThresh", &CorrectEntry::pix_thresh},
    {"CorrectMinSq", &CorrectEntry::min_sq},
    {"CorrectSelect", &CorrectEntry::select},
});

constexpr auto kKeyboardSettingsFields = std::to_array<Field<KeyboardSettings>>({
    {"Repeat", &KeyboardSettings::repeat},
    {"RepeatDelay", &KeyboardSettings::repeat_delay},
    {"Key6Flag", &KeyboardSettings::key6_flag},
    {"PollingRate", &KeyboardSettings::polling_rate},
    {"WFlag", &KeyboardSettings::w_flag},
    {"WinFlag", &KeyboardSettings::win_flag},
});

constexpr auto kColourFields = std::to_array<Field<CustomColour>>({
    {"Red", &CustomColour::red},
    {"Green", &CustomColour::green},
    {"Blue", &CustomColour::blue},
    {"Alpha", &CustomColour::alpha},
});

constexpr auto kHeadsetSettingsFields = std::to_array<Field<HeadsetSettings>>({
    {"MagicEnable", &HeadsetSettings::magic_enable},
    {"MagicType", &HeadsetSettings::magic_type},
    {"EqType", &HeadsetSettings::eq_type},
    {"CustomEqSeletIndex", &HeadsetSettings::custom_eq_index},
    {"MicInSelect", &HeadsetSettings::mic_in_select},
    {"MicInValue", &HeadsetSettings::mic_in_value},
    {"MicMoniterSelect", &HeadsetSettings::mic_monitor_select},
    {"MicMoniterValue", &HeadsetSettings::mic_monitor_value},
});

// A fresh list read element by element; used by the list getters.
template <typename Record, size_t N>
std::vector<Record> ReadList(const Json::Value& array, const std::array<Field<Record>, N>& fields) {
    std::vector<Record> list;
    const Json::ArrayIndex n = ArraySize(array);
    list.reserve(n);
    for (Json::ArrayIndex i = 0; i < n; ++i) {
        list.push_back(ReadFields(array[i], fields));
    }
    return list;
}

// Each entry's array position becomes its first field; the current and default codes come from
// "Assignment" and "DefaultAssignment".
std::vector<KeyEntry> ReadKeyList(const Json::Value& section) {
    std::vector<KeyEntry> keys;
    const Json::Value& list = Member(section, "KeyList");
    const Json::ArrayIndex n = ArraySize(list);
    keys.reserve(n);
    for (Json::ArrayIndex i = 0; i < n; ++i) {
        const Json::Value& e = list[i];
        keys.push_back({static_cast<uint16_t>(i),
                        keycodes::FunctionCode::FromInt(IntMember(e, "Assignment")),
                        keycodes::FunctionCode::FromInt(IntMember(e, "DefaultAssignment"))});
    }
    return keys;
}

// Only "Assignment" is written; "DefaultAssignment" and other members stay. Writing stops at the
// first position ArrayElement refuses.
void WriteKeyList(Json::Value& section, const std::vector<KeyEntry>& keys) {
    Json::Value& list = ObjectMember(section, "KeyList");
    for (size_t i = 0; i < keys.size(); ++i) {
        Json::Value* e = ArrayElement(list, static_cast<Json::ArrayIndex>(i));
        if (e == nullptr) {
            break;
        }
        ObjectMember(*e, "Assignment") = keys[i].current.ToInt();
    }
}

// The table is non-const because missing bands are created inside the section while it is read.
std::vector<int> ReadBands(Json::Value& table, Json::ArrayIndex row) {
    std::vector<int> bands;
    Json::Value* row_value = ArrayElement(table, row);
    if (row_value == nullptr) {
        return bands;
    }
    for (Json::ArrayIndex i = 0; i < CHs6533Profiledata::kBands; ++i) {
        Json::Value& band = *ArrayElement(*row_value, i);
        if (band.isNull()) {
            band = Json::Value(Json::objectValue);
            band["value"] = 0;  // missing bands are created as zeros
        }
        bands.push_back(static_cast<int>(IntMember(band, "value")));
    }
    return bands;
}

// At most kBands values are written; positions beyond the given bands keep their old values.
void WriteBands(Json::Value& table, Json::ArrayIndex row, const std::vector<int>& bands) {
    Json::Value* row_value = ArrayElement(table, row);
    if (row_value == nullptr) {
        return;
    }
    for (size_t i = 0; i < bands.size() && i < CHs6533Profiledata::kBands; ++i) {
        ObjectMember(*ArrayElement(*row_value, static_cast<Json::ArrayIndex>(i)), "value") =
            bands[i];
    }
}

// For example, eq_type 5 gives row 5 and kCustomEqType gives -1, because custom bands live in
// their own table. Any other value, such as 0, falls back to row 1.
int EqRow(int eq_type) {
    if (eq_type >= 1 && eq_type <= 12) {
        return eq_type;
    }
    return eq_type == CHs6533Profiledata::kCustomEqType ? -1 : 1;
}

}  // namespace

// ---- paths and section loading ----

void CBasicProfiledata::SetProfilePath(const fs::path& path) {
    Lock lock(mutex_);
    // An empty path is ignored, and the previous path stays.
    if (!path.empty()) {
        profile_path_ = path;
    }
}

fs::path CBasicProfiledata::GetProfilePath() const {
    Lock lock(mutex_);
    return profile_path_;
}

void CBasicProfiledata::SetDefaultProfilePath(const fs::path& path) {
    Lock lock(mutex_);
    if (!path.empty()) {
        default_profile_path_ = path;
    }
}

fs::path CBasicProfiledata::GetDefaultProfilePath() const {
    Lock lock(mutex_);
    return default_profile_path_;
}

void CBasicProfiledata::SetLightListPath(const fs::path& path) {
    Lock lock(mutex_);
    light_list_path_ = path;
}

fs::path CBasicProfiledata::GetLightListPath() const {
    Lock lock(mutex_);
    return light_list_path_;
}

void CBasicProfiledata::SetDeviceIndex(int index) {
    Lock lock(mutex_);
    // Values outside 0..15 are ignored, and the previous index stays.
    if (index >= 0 && index <= 15) {
        device_index_ = index;
    }
}

void CBasicProfiledata::SetLightTableRow(int row) {
    Lock lock(mutex_);
    if (row >= 0) {
        light_row_ = row;
    }
}

void CBasicProfiledata::SetBuiltInEffectCount(int count) {
    Lock lock(mutex_);
    if (count >= 0) {
        built_in_effects_ = count;
    }
}

Json::Value& CBasicProfiledata::Group(Json::Value& section, const char* key) {
    return ObjectMember(section, key);
}

// The cached document is used only for the same path with an unchanged stamp. Any mismatch, or a
// stamp that cannot be read, drops the cache so that outdated content is never used.
CBasicProfiledata::CachedFile* CBasicProfiledata::CachedFor(const fs::path& path) {
    FileStamp now;
    if (cache_ && cache_->path == path && StampOfFile(path, now) && now == cache_->stamp) {
        return &*cache_;
    }
    cache_.reset();
    return nullptr;
}

bool CBasicProfiledata::LoadInto(Json::Value& target, const fs::path& path) {
    const auto index = static_cast<Json::ArrayIndex>(device_index_);
    if (CachedFile* cached = CachedFor(path)) {
        // After a save of section_, the cached document's slot is emptied. It then only proves
        // that section_ equals the file, and only while no edit or reload has bumped the
        // generation since.
        if (cached->slot_in_section) {
            // The file holds the current section as it was when saved, unless it changed since.
            if (&target == &section_ && cached->generation == generation_) {
                return true;
            }
        } else if (const Json::Value& held = Element(Member(cached->document, "Device"), index);
                   held.isObject()) {
            target = held;
            if (&target == &section_) {
                // Every reload of section_ bumps the generation, so a cache entry made for the
                // earlier content no longer matches.
                ++generation_;
            }
            return true;
        }
        cache_.reset();
    }
    if (&target == &section_) {
        ++generation_;
    }
    // Stamped before reading: a change made meanwhile makes the stamp stale, never the content.
    FileStamp stamp;
    const bool stamped = StampOfFile(path, stamp);
    ReadResult read = ReadJsonFileStatus(path);
    Json::Value document(Json::objectValue);
    // A missing file starts from an empty object; a file that parsed but is not an object, or did
    // not parse, is set aside first.
    if (read.status == ReadStatus::kOk && read.value.isObject()) {
        document = std::move(read.value);
    } else if (read.status != ReadStatus::kMissing &&
               SetAsideBrokenFile(
                   path, read.status == ReadStatus::kOk ? "not a JSON object" : read.reason)
                   .empty()) {
        // The user's bytes could not be kept aside: they are not overwritten either.
        target = Json::Value();
        return false;
    }
    const bool found = Element(Member(document, "Device"), index).isObject();
    if (found) {
        target = Element(Member(document, "Device"), index);
    } else {
        // A missing slot is taken from the default profile's slot with the same index and written
        // into the user's file.
        Json::Value section = Element(Member(ReadJsonFile(default_profile_path_), "Device"), index);
        if (!section.isObject()) {
            // Without a default there is nothing sound to write: the file stays as it is.
            Z7_TRACE("storage: default profile %s has no device section",
                     default_profile_path_.c_str());
            SetLastFileError(default_profile_path_, "the default profile has no device section");
            target = Json::Value();
            return false;
        }
        target = section;
        *ArrayElement(ObjectMember(document, "Device"), index) = std::move(section);
        // On a failed write, target has already been filled from the default.
        if (!WriteJsonFile(document, path, &stamp)) {
            Z7_TRACE("storage: cannot write profile %s", path.c_str());
            return false;
        }
    }
    // Caches the document when its stamp was read before reading, or when it was just written, in
    // which case WriteJsonFile filled the stamp.
    if (stamped || !found) {
        cache_ = CachedFile{path, stamp, std::move(document), false, 0};
    }
    // True only when the file already had the slot. A slot filled from the default returns false
    // even though target is filled.
    return found;
}

// Loading may write the file and saving re-reads it: both hold the folder's lock (taken
// before the document's own) so that another program's change in between is never lost.
bool CBasicProfiledata::LoadSection(const fs::path& path) {
    // The folder lock is taken before mutex_ in every load and save, and that order must be kept.
    const FolderLock folder(path.parent_path());
    Lock lock(mutex_);
    return LoadInto(section_, path);
}

bool CBasicProfiledata::LoadSecondarySection(const fs::path& path) {
    const FolderLock folder(path.parent_path());
    Lock lock(mutex_);
    return LoadInto(secondary_, path);
}

Json::Value CBasicProfiledata::GetSection() const {
    Lock lock(mutex_);
    return section_;
}

// Takes no lock; every caller already holds mutex_. The bump marks section_ as possibly different
// from any cached file.
Json::Value& CBasicProfiledata::EditSection() {
    ++generation_;
    return section_;
}

bool CBasicProfiledata::SaveSectionLocked(const Json::Value& section, const fs::path& path) {
    if (path.empty()) {
        return false;
    }
    const auto index = static_cast<Json::ArrayIndex>(device_index_);
    Json::Value document;
    // The section's slot is replaced below, so a cached document serves whatever it holds there.
    if (CachedFile* cached = CachedFor(path)) {
        // The cached document is moved out, which is why the cache is dropped right after.
        document = std::move(cached->document);
    } else if (!ReadDocumentForUpdate(path, document)) {
        return false;
    }
    cache_.reset();
    Json::Value& slot = *ArrayElement(ObjectMember(document, "Device"), index);
    FileStamp stamp;
    bool written = false;
    if (&section == &section_) {
        // The current section is lent to the document for the write, not copied: the file then
        // holds exactly section_ at this generation, which is all the cache needs to know.
        slot.swap(section_);
        written = WriteJsonFile(document, path, &stamp);
        slot.swap(section_);
        slot = Json::Value();
        if (written) {
            cache_ = CachedFile{path, stamp, std::move(document), true, generation_};
        }
    } else {
        // Other sections are copied in, and their cache entry cannot vouch for section_.
        slot = section;
        written = WriteJsonFile(document, path, &stamp);
        if (written) {
            cache_ = CachedFile{path, stamp, std::move(document), false, 0};
        }
    }
    return written;
}

bool CBasicProfiledata::Save() {
    // GetProfilePath takes and releases mutex_ on its own, before the folder lock, so the lock
    // order is kept.
    const FolderLock folder(GetProfilePath().parent_path());
    Lock lock(mutex_);
    return SaveSectionLocked(section_, profile_path_);
}

bool CBasicProfiledata::SaveSection(const Json::Value& section, const fs::path& path) {
    const FolderLock folder(path.parent_path());
    Lock lock(mutex_);
    return SaveSectionLocked(section, path);
}

bool CBasicProfiledata::SaveSecondary(const fs::path& path) {
    const FolderLock folder(path.parent_path());
    Lock lock(mutex_);
    return SaveSectionLocked(secondary_, path);
}

// Writes with no folder lock and no mutex, and does not touch the cache.
bool CBasicProfiledata::WriteDocument(const Json::Value& value, const fs::path& path) {
    return WriteJsonFile(value, path);
}

// ---- light records ----

LightRecord CBasicProfiledata::GetLightInfo() const {
    Lock lock(mutex_);
    const Json::Value& g = Member(section_, "LightInfo");
    LightRecord r = ReadFields(g, kLightFields);
    r.effect = ReadFields(g, kLightEffectFields);
    return r;
}

// A new object replaces the whole group, so any "LightInfo" member not in the two tables is
// dropped.
void CBasicProfiledata::SetLightInfo(const LightRecord& r) {
    Lock lock(mutex_);
    Json::Value g(Json::objectValue);
    WriteFields(g, kLightEffectFields, r.effect);
    WriteFields(g, kLightFields, r);
    Group(EditSection(), "LightInfo") = std::move(g);
}

AudioLightRecord CBasicProfiledata::GetAudioLight() const {
    Lock lock(mutex_);
    const Json::Value& g = Member(section_, "AudioLightInfo");
    // A missing group gives a zeroed record. A present group has color_type forced to 1 whatever
    // the file holds.
    if (g.isNull()) {
        return {};
    }
    AudioLightRecord r = ReadFields(g, kAudioLightFields);
    r.color_type = 1;  // the panel always starts on the foreground colour
    return r;
}

void CBasicProfiledata::SetAudioLight(const AudioLightRecord& r) {
    Lock lock(mutex_);
    Json::Value g(Json::objectValue);
    WriteFields(g, kAudioLightFields, r);
    Group(EditSection(), "AudioLightInfo") = std::move(g);
}

// A null element gives a default LedEffect without present set; any other element is read and
// marked present.
std::vector<LedEffect> CBasicProfiledata::GetLightList() const {
    Lock lock(mutex_);
    std::vector<LedEffect> list;
    const Json::Value& array = Member(section_, "LightList");
    const Json::ArrayIndex n = ArraySize(array);
    list.reserve(n);
    for (Json::ArrayIndex i = 0; i < n; ++i) {
        const Json::Value& e = array[i];
        LedEffect effect;
        if (!e.isNull()) {
            effect = ReadFields(e, kLedEffectFields);
            effect.present = 1;
        }
        list.push_back(effect);
    }
    return list;
}

// The result is also kept in light_list_document_, which GetCustomLightSteps needs, so this must
// be called first.
Json::Value CBasicProfiledata::LoadLightListFile() {
    Lock lock(mutex_);
    light_list_document_ = Json::Value();
    if (!light_list_path_.empty()) {
        light_list_document_ = ReadJsonFile(light_list_path_);
        if (light_list_document_.isNull() && !default_profile_path_.empty()) {
            // The shipped list applies until another tool writes the user's own.
            light_list_document_ =
                ReadJsonFile(default_profile_path_.parent_path() / light_list_path_.filename());
        }
    }
    return light_list_document_;
}

std::vector<LightStep> CBasicProfiledata::GetCustomLightSteps() const {
    Lock lock(mutex_);
    std::vector<LightStep> steps;
    const uint8_t effect = ReadFields(Member(section_, "LightInfo"), kLightEffectFields).mode;
    // Modes below built_in_effects_ are built in and have no steps. For example, with 10 built-in
    // effects, mode 12 names custom entry 2 in row light_row_.
    if (light_list_document_.isNull() || effect < built_in_effects_) {
        return steps;
    }
    const auto custom = static_cast<Json::ArrayIndex>(effect - built_in_effects_);
    const Json::Value& row = Element(Member(light_list_document_, "LightInfo"),
                                     static_cast<Json::ArrayIndex>(light_row_));
    const std::string guid = ToString(Member(Element(row, custom), "Guid"));
    // An identifier that is not a plain file name gives no steps; an empty one is not traced.
    if (!IsPlainFileName(guid)) {
        if (!guid.empty()) {
            Z7_TRACE("storage: custom light name \"%s\" is not a plain file name", guid.c_str());
        }
        return steps;
    }
    const std::string file = guid + ".light";
    Json::Value document;
    // The ".light" file is looked for beside the user's list first, then beside the default
    // profile.
    if (!light_list_path_.empty()) {
        document = ReadJsonFile(light_list_path_.parent_path() / file);
    }
    if (document.isNull() && !default_profile_path_.empty()) {
        document = ReadJsonFile(default_profile_path_.parent_path() / file);
    }
    return ReadList(Member(document, "LEDEffectList"), kLightStepFields);
}

std::vector<KeyEntry> CBasicProfiledata::GetKeyList() const {
    Lock lock(mutex_);
    return ReadKeyList(section_);
}

void CBasicProfiledata::SetKeyList(const std::vector<KeyEntry>& keys) {
    Lock lock(mutex_);
    WriteKeyList(EditSection(), keys);
}

std::vector<KeyEntry> CBasicProfiledata::GetSecondaryKeyList() const {
    Lock lock(mutex_);
    return ReadKeyList(secondary_);
}

void CBasicProfiledata::SetSecondaryKeyList(const std::vector<KeyEntry>& keys) {
    Lock lock(mutex_);
    WriteKeyList(secondary_, keys);
}

// ---- mouse ----

std::vector<DpiStage> CMouseProfiledata::MergedDpiStages() const {
    // Starts from stages_ and overlays the file's stages by position; extra file stages are
    // appended. For example, with 6 held stages and 4 in the file, the first 4 come from the file
    // and the last 2 stay. A missing list clears everything. Callers hold mutex_.
    std::vector<DpiStage> stages = stages_;
    const Json::Value& list = Member(Member(section_, "DPIStages"), "StageDPIs");
    if (list.isNull()) {
        stages.clear();
        return stages;
    }
    const Json::ArrayIndex n = ArraySize(list);
    for (Json::ArrayIndex i = 0; i < n; ++i) {
        const DpiStage stage = ReadFields(list[i], kDpiStageFields);
        if (i < stages.size()) {
            stages[i] = stage;
        } else {
            stages.push_back(stage);
        }
    }
    return stages;
}

std::vector<DpiStage> CMouseProfiledata::GetDpiStages() const {
    Lock lock(mutex_);
    return MergedDpiStages();
}

void CMouseProfiledata::ReloadDpiStages() {
    Lock lock(mutex_);
    stages_ = MergedDpiStages();
}

// stages_ takes all the stages, but the file gets only the positions ArrayElement allows.
void CMouseProfiledata::SetDpiStages(const std::vector<DpiStage>& stages) {
    Lock lock(mutex_);
    stages_ = stages;
    Json::Value& list = ObjectMember(Group(EditSection(), "DPIStages"), "StageDPIs");
    for (size_t i = 0; i < stages.size(); ++i) {
        Json::Value* e = ArrayElement(list, static_cast<Json::ArrayIndex>(i));
        if (e == nullptr) {
            break;
        }
        WriteFields(*e, kDpiStageFields, stages[i]);
    }
}

int CMouseProfiledata::GetActiveDpiStage() const {
    Lock lock(mutex_);
    return static_cast<int>(IntMember(Member(section_, "DPIStages"), "StageActive"));
}

void CMouseProfiledata::SetActiveDpiStage(int stage) {
    Lock lock(mutex_);
    ObjectMember(Group(EditSection(), "DPIStages"), "StageActive") = stage;
}

// The report stage comes from a separate group, "ReportStages".
MouseSettings CMouseProfiledata::GetMouseSettings() const {
    Lock lock(mutex_);
    MouseSettings s = ReadFields(Member(section_, "SystemStages"), kMouseSettingsFields);
    s.report_stage =
        static_cast<uint16_t>(IntMember(Member(section_, "ReportStages"), "StageActive"));
    return s;
}

void CMouseProfiledata::SetMouseSettings(const MouseSettings& s) {
    Lock lock(mutex_);
    WriteFields(Group(EditSection(), "SystemStages"), kMouseSettingsFields, s);
    ObjectMember(Group(EditSection(), "ReportStages"), "StageActive") = s.report_stage;
}

std::vector<CorrectEntry> CMouseProfiledata::GetCorrectList() const {
    Lock lock(mutex_);
    const Json::Value& array = Member(section_, "CorrectInfo");
    std::vector<CorrectEntry> list = ReadList(array, kCorrectFields);
    // The name is read beside the table, from the same element.
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        list[i].name = ToString(Member(array[i], "CorrectName"));
    }
    return list;
}

// ---- keyboard ----

KeyboardSettings CKeyboardProfiledata::GetKeyboardSettings() const {
    Lock lock(mutex_);
    return ReadFields(Member(section_, "SystemStages"), kKeyboardSettingsFields);
}

void CKeyboardProfiledata::SetKeyboardSettings(const KeyboardSettings& s) {
    Lock lock(mutex_);
    WriteFields(Group(EditSection(), "SystemStages"), kKeyboardSettingsFields, s);
}

// Creates missing colour entries as zero records in section_, marking it edited. The bounds check
// keeps every index within what ArrayElement accepts, so its results are dereferenced without a
// test.
std::vector<CustomColour> CKeyboardProfiledata::GetCustomColours(int group, int count) {
    Lock lock(mutex_);
    std::vector<CustomColour> colours;
    if (group < 0 || count < 0 || static_cast<Json::ArrayIndex>(group) > kMaxWriteIndex ||
        static_cast<Json::ArrayIndex>(count) > kMaxWriteIndex + 1) {
        return colours;
    }
    Json::Value& groups = ObjectMember(Group(EditSection(), "CustomLightMode"), "LightColorInfo");
    Json::Value& row = *ArrayElement(groups, static_cast<Json::ArrayIndex>(group));
    colours.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Json::Value& e = *ArrayElement(row, static_cast<Json::ArrayIndex>(i));
        if (e.isNull()) {
            WriteFields(e, kColourFields, CustomColour{});
        }
        colours.push_back(ReadFields(e, kColourFields));
    }
    return colours;
}

void CKeyboardProfiledata::SetCustomColours(const std::vector<CustomColour>& colours, int group) {
    Lock lock(mutex_);
    if (group < 0) {
        return;
    }
    Json::Value& groups = ObjectMember(Group(EditSection(), "CustomLightMode"), "LightColorInfo");
    // A group index that ArrayElement refuses leaves the colours unwritten.
    Json::Value* row = ArrayElement(groups, static_cast<Json::ArrayIndex>(group));
    if (row == nullptr) {
        return;
    }
    for (size_t i = 0; i < colours.size(); ++i) {
        Json::Value* e = ArrayElement(*row, static_cast<Json::ArrayIndex>(i));
        if (e == nullptr) {
            break;
        }
        WriteFields(*e, kColourFields, colours[i]);
    }
}

int CKeyboardProfiledata::GetCustomGroup() const {
    Lock lock(mutex_);
    return static_cast<int>(
        IntMember(Member(section_, "CustomLightMode"), "CustomLightModeGroupIndex"));
}

void CKeyboardProfiledata::SetCustomGroup(int group) {
    Lock lock(mutex_);
    ObjectMember(Group(EditSection(), "CustomLightMode"), "CustomLightModeGroupIndex") = group;
}

// ---- headset ----

HeadsetSettings CHs6533Profiledata::GetHeadsetSettings() const {
    Lock lock(mutex_);
    return ReadFields(Member(section_, "SystemSetStages"), kHeadsetSettingsFields);
}

void CHs6533Profiledata::SetHeadsetSettings(const HeadsetSettings& s) {
    Lock lock(mutex_);
    WriteFields(Group(EditSection(), "SystemSetStages"), kHeadsetSettingsFields, s);
}

std::vector<int> CHs6533Profiledata::GetEqBands(int eq_type) {
    Lock lock(mutex_);
    const int row = EqRow(eq_type);
    if (row < 0) {
        return {};
    }
    // Reading also creates missing bands in section_, so this getter edits the section.
    return ReadBands(Group(EditSection(), "EQHzValueInfo"), static_cast<Json::ArrayIndex>(row));
}

void CHs6533Profiledata::SetEqBands(int eq_type, const std::vector<int>& bands) {
    Lock lock(mutex_);
    const int row = EqRow(eq_type);
    if (row < 0) {
        return;
    }
    WriteBands(Group(EditSection(), "EQHzValueInfo"), static_cast<Json::ArrayIndex>(row), bands);
}

std::vector<std::string> CHs6533Profiledata::GetCustomEqNames() const {
    Lock lock(mutex_);
    std::vector<std::string> names;
    const Json::Value& array = Member(section_, "CustomEQNameInfo");
    for (Json::ArrayIndex i = 0; i < ArraySize(array); ++i) {
        names.push_back(ToString(Member(array[i], "Name")));
    }
    return names;
}

// The whole array is replaced, so names beyond the given list are dropped.
void CHs6533Profiledata::SetCustomEqNames(const std::vector<std::string>& names) {
    Lock lock(mutex_);
    Json::Value array(Json::arrayValue);
    for (const auto& name : names) {
        Json::Value e(Json::objectValue);
        e["Name"] = name;
        array.append(std::move(e));
    }
    Group(EditSection(), "CustomEQNameInfo") = std::move(array);
}

std::vector<int> CHs6533Profiledata::GetCustomEqBands(int index) {
    Lock lock(mutex_);
    if (index < 0) {
        return {};
    }
    return ReadBands(Group(EditSection(), "CustomEQHzValueInfo"),
                     static_cast<Json::ArrayIndex>(index));
}

void CHs6533Profiledata::SetCustomEqBands(int index, const std::vector<int>& bands) {
    Lock lock(mutex_);
    if (index < 0) {
        return;
    }
    WriteBands(Group(EditSection(), "CustomEQHzValueInfo"), static_cast<Json::ArrayIndex>(index),
               bands);
}

}  // namespace zepho7::storage
