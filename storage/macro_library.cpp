/*
 * Keeps the macro library file, whose "MacroInfo" array holds a name and an identifier for each
 * macro, and one ".mac" event file per entry, named after its identifier. Every change to the
 * library takes the folder lock, reads the library for update, edits the array and writes the
 * whole file back. Event files are found by index through MacroFilePath, which re-reads the
 * library each time. Events are packed into four-byte device records. Deleting a macro everywhere
 * first renumbers macro assignments in every profile's key list, then removes the entry, and puts
 * the keys back if any write fails.
 */
#include "storage/macro_library.h"

#include "base/trace.h"
#include "storage/folder_lock.h"
#include "storage/folders.h"
#include "storage/json_file.h"

namespace zepho7::storage {

namespace fs = std::filesystem;

namespace {
// Library member holding the array of macro entries.
constexpr const char* kInfo = "MacroInfo";

// Macro files store the delay as a string and recoil files store it as a number, so both forms are
// accepted here.
int64_t DelayValue(const Json::Value& delay) {
    return delay.isString() ? ParseDecimal(delay.asString()) : ToInt(delay);
}
}  // namespace

// Casting to uint16_t keeps the low 16 bits. For example, "Delay" "300" (0x012C) gives bytes 0x2C,
// 0x01; a pressed type 10 gives 0x8A; and the button is cut to its low byte.
EncodedEvent EncodeMacroEvent(const Json::Value& event) {
    const auto delay = static_cast<uint16_t>(DelayValue(Member(event, "Delay")));
    const bool down = ToString(Member(event, "Action")) == "down";
    const auto type = static_cast<uint8_t>(IntMember(event, "Type"));
    return {static_cast<uint8_t>(delay & 0xFF), static_cast<uint8_t>(delay >> 8),
            static_cast<uint8_t>(down ? (type | 0x80) : type),
            static_cast<uint8_t>(IntMember(event, "Button"))};
}

// Makes one record per array element, in order.
std::vector<EncodedEvent> EncodeEvents(const Json::Value& events) {
    std::vector<EncodedEvent> out;
    out.reserve(ArraySize(events));
    for (Json::ArrayIndex i = 0; i < ArraySize(events); ++i) {
        out.push_back(EncodeMacroEvent(events[i]));
    }
    return out;
}

// Stores the folder and file name only; nothing is read until a method needs the library.
MacroLibrary::MacroLibrary(fs::path user_folder, std::string library_name)
    : user_folder_(std::move(user_folder)), library_name_(std::move(library_name)) {}

fs::path MacroLibrary::LibraryPath() const {
    return user_folder_ / library_name_;
}

// A "MacroInfo" that is missing or is not an array is replaced by an empty array, so callers can
// index it and append to it without further checks.
bool MacroLibrary::ReadLibrary(Json::Value& library) const {
    if (!ReadDocumentForUpdate(LibraryPath(), library)) {
        return false;
    }
    if (!Member(library, kInfo).isArray()) {
        library[kInfo] = Json::Value(Json::arrayValue);
    }
    return true;
}

// Reads the file on every call, with no lock, so the result shows the library as it is on disk at
// that moment.
std::vector<MacroInfo> MacroLibrary::Entries() const {
    const Json::Value library = ReadJsonFile(LibraryPath());
    const Json::Value& info = Member(library, kInfo);
    std::vector<MacroInfo> entries;
    for (Json::ArrayIndex i = 0; i < ArraySize(info); ++i) {
        entries.push_back(
            {ToString(Member(info[i], "MacroName")), ToString(Member(info[i], "Guid"))});
    }
    return entries;
}

std::vector<std::string> MacroLibrary::Names() const {
    std::vector<std::string> names;
    for (auto& e : Entries()) {
        names.push_back(std::move(e.name));
    }
    return names;
}

// Reads the file again on every call, the same way Entries does.
int MacroLibrary::Count() const {
    return static_cast<int>(ArraySize(Member(ReadJsonFile(LibraryPath()), kInfo)));
}

// Works from a fresh read of the entries, so an index means the macro at that position in the file
// right now. An empty path is the refusal signal that every caller tests.
fs::path MacroLibrary::MacroFilePath(int index) const {
    const auto entries = Entries();
    if (index < 0 || static_cast<size_t>(index) >= entries.size() ||
        !IsPlainFileName(entries[static_cast<size_t>(index)].guid)) {
        return {};
    }
    return user_folder_ / (entries[static_cast<size_t>(index)].guid + ".mac");
}

// Returns the new name only after the library has been written. No event file is created, so
// LoadEvents and OpenEvents treat the new macro as empty.
std::string MacroLibrary::AddMacro() {
    FolderLock lock(user_folder_);
    Json::Value library;
    if (!lock.Held() || !ReadLibrary(library)) {
        return {};
    }
    Json::Value& info = library[kInfo];
    // The cap is checked first, so the name search below always runs on at most 49 existing
    // entries.
    if (info.size() >= kMaxMacros) {
        SetLastFileError(LibraryPath(),
                         "there are already " + std::to_string(kMaxMacros) + " macros");
        return {};
    }
    // Compares against every entry without regard to case.
    auto taken = [&](std::string_view name) {
        for (Json::ArrayIndex i = 0; i < info.size(); ++i) {
            if (EqualsIgnoreCase(ToString(Member(info[i], "MacroName")), name)) {
                return true;
            }
        }
        return false;
    };
    std::string name;
    // Takes the lowest free number. For example, with "macro_1" and "MACRO_2" already present,
    // both are taken because case is ignored, and "macro_3" is chosen. At most 49 names exist, so
    // the loop ends by n = 50.
    for (int n = 1;; ++n) {
        name = "macro_" + std::to_string(n);
        if (!taken(name)) {
            break;
        }
    }
    // The predicate counts an identifier as taken if another entry uses it or a ".mac" file with
    // that name already exists. If the existence check fails, it counts as absent.
    const std::string guid = MakeUniqueTimestampId([&](const std::string& id) {
        for (Json::ArrayIndex i = 0; i < info.size(); ++i) {
            if (ToString(Member(info[i], "Guid")) == id) {
                return true;
            }
        }
        std::error_code ec;
        return fs::exists(user_folder_ / (id + ".mac"), ec);
    });
    Json::Value entry(Json::objectValue);
    entry["MacroName"] = name;
    entry["Guid"] = guid;
    info.append(std::move(entry));
    // The folder is created if needed before the first library write.
    if (!EnsureFolder(user_folder_) || !WriteJsonFile(library, LibraryPath())) {
        return {};
    }
    return name;
}

// A failure to lock, read or write is reported as kNoSelection, the same result as a bad index.
MacroRenameResult MacroLibrary::RenameMacro(int index, std::string_view new_name) {
    FolderLock lock(user_folder_);
    Json::Value library;
    if (!lock.Held() || !ReadLibrary(library)) {
        return MacroRenameResult::kNoSelection;
    }
    Json::Value& info = library[kInfo];
    if (index < 0 || static_cast<Json::ArrayIndex>(index) >= info.size()) {
        return MacroRenameResult::kNoSelection;
    }
    // The blank test looks at the trimmed name, but the name stored below is new_name as given,
    // without trimming.
    if (Trim(new_name).empty()) {
        return MacroRenameResult::kBlank;
    }
    // The macro's own current name counts as taken too.
    for (Json::ArrayIndex i = 0; i < info.size(); ++i) {
        // For example, renaming "macro_1" to "Macro_1" returns kDuplicate, because it matches its
        // own entry.
        if (EqualsIgnoreCase(ToString(Member(info[i], "MacroName")), new_name)) {
            return MacroRenameResult::kDuplicate;
        }
    }
    ObjectMember(info[static_cast<Json::ArrayIndex>(index)], "MacroName") = std::string(new_name);
    if (!WriteJsonFile(library, LibraryPath())) {
        return MacroRenameResult::kNoSelection;
    }
    return MacroRenameResult::kRenamed;
}

// Deletes only the library entry and the event file. Key lists that point at later macros are not
// touched here.
bool MacroLibrary::DeleteMacro(int index) {
    FolderLock lock(user_folder_);
    Json::Value library;
    if (!lock.Held() || !ReadLibrary(library)) {
        return false;
    }
    Json::Value& info = library[kInfo];
    if (index < 0 || static_cast<Json::ArrayIndex>(index) >= info.size()) {
        SetLastFileError(LibraryPath(), "there is no macro " + std::to_string(index));
        return false;
    }
    // The path must be taken before the removal and the write: MacroFilePath re-reads the library
    // by index, and after the write that index would name the next macro.
    const fs::path file = MacroFilePath(index);
    Json::Value removed;
    // Later entries shift down by one, which is why keys on later macros must be renumbered.
    info.removeIndex(static_cast<Json::ArrayIndex>(index), &removed);
    // The library is written before the event file is removed, so a failed write leaves both in
    // place. A failed file removal is ignored and still returns true.
    if (!WriteJsonFile(library, LibraryPath())) {
        return false;
    }
    if (!file.empty()) {
        std::error_code ec;
        fs::remove(file, ec);
    }
    return true;
}

// Takes no lock. A non-array "Events", or a missing document, comes back as an empty array.
Json::Value MacroLibrary::LoadEvents(int index) const {
    const fs::path file = MacroFilePath(index);
    const Json::Value document = file.empty() ? Json::Value() : ReadJsonFile(file);
    const Json::Value& events = Member(document, "Events");
    return events.isArray() ? events : Json::Value(Json::arrayValue);
}

// A non-empty path means the index was in range, so it is then used to index entries.
bool MacroLibrary::SaveMacro(int index, std::vector<MacroEventRow>& rows) {
    const auto entries = Entries();
    const fs::path file = MacroFilePath(index);
    if (file.empty() || entries[static_cast<size_t>(index)].name.empty()) {
        return false;
    }
    Json::Value document(Json::objectValue);
    document["MacroName"] = entries[static_cast<size_t>(index)].name;
    document["Guid"] = entries[static_cast<size_t>(index)].guid;
    Json::Value& events = document["Events"] = Json::Value(Json::arrayValue);
    for (auto& row : rows) {
        // Empty delay text becomes "0"; any other text is written back as the decimal number
        // ParseDecimal makes of it.
        const std::string delay =
            row.delay_text.empty() ? "0" : std::to_string(ParseDecimal(row.delay_text));
        bool ok = false;
        Json::Value event = ParseJson(row.event_json, &ok);
        // Rows that are empty, that do not parse, or that are not JSON objects are skipped and are
        // not saved.
        if (row.event_json.empty() || !ok || !event.isObject()) {
            continue;
        }
        event["Delay"] = delay;
        // The row gets the normalised delay and its re-styled JSON back before the file is
        // written, so the rows change even when the write fails.
        row.delay_text = delay;
        row.event_json = ToStyledText(event);
        events.append(std::move(event));
    }
    document["Version"] = kVersion;
    return WriteJsonFile(document, file);
}

// Unlike LoadEvents, this tells a missing file apart from a broken one, and it moves only a file
// that is present but broken out of the way.
Json::Value MacroLibrary::OpenEvents(int index, fs::path* set_aside) const {
    const fs::path file = MacroFilePath(index);
    if (file.empty()) {
        return Json::Value(Json::arrayValue);
    }
    ReadResult read = ReadJsonFileStatus(file);
    if (read.status == ReadStatus::kMissing) {
        return Json::Value(Json::arrayValue);
    }
    const Json::Value& events = Member(read.value, "Events");
    // A readable object whose "Events" is an array or absent is accepted; absent means no events.
    if (read.status == ReadStatus::kOk && read.value.isObject() &&
        (events.isArray() || events.isNull())) {
        return events.isArray() ? events : Json::Value(Json::arrayValue);
    }
    // Anything else is set aside: a parse failure, with the reader's reason, or a document that
    // parsed but is not a macro file.
    const std::string reason = read.status == ReadStatus::kOk ? "not a macro file" : read.reason;
    fs::path aside = SetAsideBrokenFile(file, reason);
    if (set_aside != nullptr) {
        *set_aside = std::move(aside);
    }
    return Json::Value(Json::arrayValue);
}

// Same guard as SaveMacro, but the events are written exactly as given.
bool MacroLibrary::SaveEvents(int index, Json::Value events) {
    const auto entries = Entries();
    const fs::path file = MacroFilePath(index);
    if (file.empty() || entries[static_cast<size_t>(index)].name.empty()) {
        return false;
    }
    Json::Value document(Json::objectValue);
    document["MacroName"] = entries[static_cast<size_t>(index)].name;
    document["Guid"] = entries[static_cast<size_t>(index)].guid;
    document["Events"] = std::move(events);
    document["Version"] = kVersion;
    return WriteJsonFile(document, file);
}

std::string MacroLibrary::ImportMacro(const fs::path& source) {
    // One turn of the lock: another program's macro cannot come between the entry and its file.
    FolderLock lock(user_folder_);
    // The limit is checked here, before anything is added, under the same lock that AddMacro and
    // DeleteMacro use below.
    if (!lock.Held() || source.empty() || Count() >= kMaxMacros) {
        return {};
    }
    std::error_code ec;
    // Only a regular file is copied; if the check itself fails, its error message becomes the
    // recorded reason.
    if (!fs::is_regular_file(source, ec)) {
        SetLastFileError(source, ec ? ec.message() : "not a regular file");
        return {};
    }
    const std::string name = AddMacro();
    if (name.empty()) {
        return {};
    }
    // AddMacro appends, and the lock keeps other programs from adding meanwhile, so the new entry
    // is the last one.
    const int index = Count() - 1;
    if (!CopyFileAtomic(source, MacroFilePath(index))) {
        // Leave no entry behind for a file that could not be copied.
        (void)DeleteMacro(index);
        return {};
    }
    return name;
}

// Takes no lock; both paths must be non-empty before the copy.
bool MacroLibrary::ExportMacro(int index, const fs::path& target) const {
    const fs::path file = MacroFilePath(index);
    return !file.empty() && !target.empty() && CopyFileAtomic(file, target);
}

std::vector<EncodedEvent> MacroLibrary::EncodeMacro(int index) const {
    return EncodeEvents(LoadEvents(index));
}

// For example, with removed = 2: a key on macro 2 goes back to its default, a key on macro 5
// becomes macro 4, and a key on macro 1 is unchanged. Keys without a macro code are skipped.
bool RenumberKeysAfterMacroDelete(std::vector<KeyEntry>& keys, int removed) {
    bool changed = false;
    for (auto& key : keys) {
        if (!keycodes::IsMacroCode(key.current)) {
            continue;
        }
        if (key.current.code1 == removed) {
            key.current = key.default_code;
            changed = true;
        } else if (key.current.code1 > removed) {
            --key.current.code1;
            changed = true;
        }
    }
    return changed;
}

bool KeysUseMacro(const std::vector<KeyEntry>& keys, int macro) {
    for (const auto& key : keys) {
        if (keycodes::IsMacroCode(key.current) && key.current.code1 == macro) {
            return true;
        }
    }
    return false;
}

bool DeleteMacroEverywhere(MacroLibrary& library, CBasicProfiledata& current,
                           std::span<const fs::path> profiles, int m) {
    // The folder lock is held for the whole renumber-and-delete, so no other program sees the
    // library and the key lists disagree.
    FolderLock lock(library.Folder());
    if (!lock.Held()) {
        return false;
    }
    if (m < 0 || m >= library.Count()) {
        SetLastFileError(library.LibraryPath(), "there is no macro " + std::to_string(m));
        return false;
    }
    // The profiles renumbered so far, with their keys as they were.
    struct Renumbered {
        fs::path path;
        std::vector<KeyEntry> keys;
    };
    // Records each profile saved with new keys, together with its old keys, for the rollback.
    std::vector<Renumbered> done;
    bool ok = true;
    const fs::path current_path = current.GetProfilePath();
    std::error_code ec;
    for (const auto& path : profiles) {
        // The current profile is skipped here and handled through the primary section below. A
        // path whose equivalence check fails counts as a different file.
        if (path.empty() || fs::equivalent(path, current_path, ec)) {
            continue;
        }
        // The secondary section is reused as scratch space for each profile in turn.
        current.LoadSecondarySection(path);
        const auto before = current.GetSecondaryKeyList();
        auto keys = before;
        // Only profiles whose keys actually changed are saved and recorded for the rollback.
        if (RenumberKeysAfterMacroDelete(keys, m)) {
            current.SetSecondaryKeyList(keys);
            // The first failed save stops the loop; profiles not yet visited are left alone.
            if (!current.SaveSecondary(path)) {
                ok = false;
                break;
            }
            done.push_back({path, before});
        }
    }
    // The current keys are kept for a possible restore.
    const auto current_before = current.GetKeyList();
    bool current_changed = false;
    if (ok) {
        auto keys = current_before;
        if (RenumberKeysAfterMacroDelete(keys, m)) {
            current.SetKeyList(keys);
            current_changed = true;
            ok = current.Save();
        }
    }
    // The library entry is removed only after every key list has been renumbered and saved.
    // DeleteMacro is not called once something has failed.
    if (ok && library.DeleteMacro(m)) {
        return true;
    }
    // The macro stays in the library, so every key must keep pointing at it as before.
    const FileError failure = LastFileError();
    Z7_TRACE("storage: macro %d not deleted: %s", m, DescribeLastFileError().c_str());
    // Rollback failures are only traced; the result stays false.
    for (const Renumbered& r : done) {
        current.LoadSecondarySection(r.path);
        current.SetSecondaryKeyList(r.keys);
        if (!current.SaveSecondary(r.path)) {
            Z7_TRACE("storage: cannot restore the keys of %s", r.path.c_str());
        }
    }
    // The current profile is restored only if it was changed and saved.
    if (current_changed) {
        current.SetKeyList(current_before);
        if (!current.Save()) {
            Z7_TRACE("storage: cannot restore the keys of %s", current_path.c_str());
        }
    }
    SetLastFileError(failure.path, failure.reason);
    return false;
}

}  // namespace zepho7::storage
