/*
 * Keeps one device kind's profile list in the user folder, together with one JSON file per profile
 * named after its identifier. The list is an object with a "profilelist" array of name and
 * identifier entries and a "profileselect" index. Each list operation takes the object's mutex and
 * the folder lock, then calls Load, which reads the list and may repair it. It then edits the list
 * in memory and writes the profile files and the list back whole. Load rebuilds a damaged or
 * missing list through AdoptUnlistedFiles, which accepts only files that CheckSection passes.
 * Adding writes the profile file before the list and removes it if the list write fails; deleting
 * writes the list first. current_uuid_ is set only by InitProfiles and SelectProfile.
 */
#include "storage/profile_list.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>

#include "base/trace.h"
#include "storage/folder_lock.h"
#include "storage/folders.h"
#include "storage/json_file.h"
#include "storage/notices.h"

namespace zepho7::storage {

namespace fs = std::filesystem;
using Lock = std::lock_guard<std::mutex>;

namespace {

constexpr const char* kList = "profilelist";
constexpr const char* kSelect = "profileselect";
// Profile files are the identifier plus this extension; AdoptUnlistedFiles compares a file's
// extension with it exactly, so a file with another extension is never adopted.
constexpr const char* kProfileExtension = ".Json";

const Json::Value& ListEntries(const Json::Value& list) {
    return Member(list, kList);
}

// A negative index gives an entry with empty name and identifier; callers check the upper bound
// themselves before calling.
ProfileEntry EntryAt(const Json::Value& list, int index) {
    if (index < 0) {
        return {};
    }
    const Json::Value& e = Element(ListEntries(list), static_cast<Json::ArrayIndex>(index));
    return {ToString(Member(e, "profilename")), ToString(Member(e, "profileUUID"))};
}

int Count(const Json::Value& list) {
    return static_cast<int>(ArraySize(ListEntries(list)));
}

// Every entry this code creates gets the same fixed link fields; only the name and identifier
// vary.
Json::Value MakeEntry(const std::string& name, const std::string& uuid) {
    Json::Value e(Json::objectValue);
    e["profilename"] = name;
    e["profileUUID"] = uuid;
    e["profileislink"] = 0;
    e["profilelinkmame"] = "";
    return e;
}

// The selection starts at 0 even with no entries, so GetSelectedIndex reports -1 for it because 0
// is not below a count of 0.
Json::Value EmptyList() {
    Json::Value list(Json::objectValue);
    list[kList] = Json::Value(Json::arrayValue);
    list[kSelect] = 0;
    return list;
}

// The key only a profile of that kind holds in its device section.
struct KindSignature {
    int kind;
    const char* own_key;  // nullptr: none (mousepad)
};
// CheckSection requires each listed key to be present exactly when its kind is the list's kind;
// the mousepad has no key, so a mousepad section must lack all three.
constexpr KindSignature kSignatures[] = {{kind::kMouse, "DPIStages"},
                                         {kind::kKeyboard, "CustomLightMode"},
                                         {kind::kHeadset, "SystemSetStages"},
                                         {kind::kMousePad, nullptr}};

// Identifiers are local time stamps "Y_M_D_h_m_s_ms"; their numbers give the order in which
// the profiles were made. Other names sort after them.
std::optional<std::array<int, 7>> TimestampParts(std::string_view id) {
    std::array<int, 7> parts{};
    size_t at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The first six fields end at the next underscore and the seventh runs to the end:
        // "1_2_3_4_5_6_789" gives {1,2,3,4,5,6,789}, while "1_2_3" fails when the third find
        // returns npos.
        const size_t end = i + 1 < parts.size() ? id.find('_', at) : id.size();
        // An empty field or one longer than four digits rejects the whole identifier, so each
        // parsed field fits an int.
        if (end == std::string_view::npos || end == at || end - at > 4) {
            return std::nullopt;
        }
        for (size_t k = at; k < end; ++k) {
            if (id[k] < '0' || id[k] > '9') {
                return std::nullopt;
            }
        }
        parts[i] = static_cast<int>(ParseDecimal(id.substr(at, end - at)));
        at = end + 1;
    }
    return parts;
}

// Timestamps compare field by field as numbers, so "1_2_3_4_5_6_9" sorts before "1_2_3_4_5_6_10"
// although the string order is the reverse. Equal numbers, as with "01" and "1", fall back to the
// string. A timestamp sorts before any other name, and two other names sort as strings.
bool MadeEarlier(const std::string& a, const std::string& b) {
    const auto pa = TimestampParts(a);
    const auto pb = TimestampParts(b);
    if (pa && pb) {
        return *pa != *pb ? *pa < *pb : a < b;
    }
    if (pa || pb) {
        return pa.has_value();
    }
    return a < b;
}

// symlink_status does not follow links, so a symbolic link never counts as a regular file here.
bool IsFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// A dangling symbolic link still counts as existing, because the link itself is tested.
bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

ProfileList::ProfileList(int kind, fs::path user_folder, fs::path default_profile)
    : kind_(kind),
      user_folder_(std::move(user_folder)),
      default_profile_(std::move(default_profile)) {}

fs::path ProfileList::ListPath() const {
    return user_folder_ / kListFileName;
}

// The folder is created first because the list may be written before any profile file exists.
bool ProfileList::WriteList(const Json::Value& list) const {
    if (!EnsureFolder(user_folder_)) {
        SetLastFileError(user_folder_, "the folder cannot be created");
        return false;
    }
    return WriteJsonFile(list, ListPath());
}

// An empty path is the refusal signal, and every caller tests for it before using the path.
fs::path ProfileList::ProfilePath(const std::string& uuid) const {
    // Identifiers come from a file; only plain names may become paths.
    if (!IsPlainFileName(uuid)) {
        return {};
    }
    return user_folder_ / (uuid + kProfileExtension);
}

// The document is replaced only on success; a default profile without an object at Device[0] is
// rejected, because other code copies that section into profiles.
bool ProfileList::ReadDefault(Json::Value& document) const {
    ReadResult read = ReadJsonFileStatus(default_profile_);
    if (read.status != ReadStatus::kOk) {
        return false;  // the reader recorded why
    }
    if (!Element(Member(read.value, "Device"), 0).isObject()) {
        SetLastFileError(default_profile_, "the default profile has no device section");
        return false;
    }
    document = std::move(read.value);
    return true;
}

// The result is what loading the profile would yield, and it is not written back here.
bool ProfileList::ContentOf(const ProfileEntry& entry, Json::Value& document) const {
    const fs::path path = ProfilePath(entry.uuid);
    if (path.empty()) {
        SetLastFileError(ListPath(), "invalid identifier '" + entry.uuid + "'");
        return false;
    }
    ReadResult read = ReadJsonFileStatus(path);
    const bool object = read.status == ReadStatus::kOk && read.value.isObject();
    if (object && Element(Member(read.value, "Device"), 0).isObject()) {
        document = std::move(read.value);
        return true;
    }
    // Only a file that exists but is not a JSON object is set aside. If setting it aside returns
    // an empty path, the call fails instead of producing content.
    if (read.status != ReadStatus::kMissing && !object &&
        SetAsideBrokenFile(path, read.status == ReadStatus::kOk ? "not a JSON object" : read.reason)
            .empty()) {
        return false;
    }
    // Missing, damaged or without a device section: what loading the profile would make of it.
    Json::Value defaults;
    if (!ReadDefault(defaults)) {
        return false;
    }
    // An object without a device section keeps its other members and gets the default's Device[0];
    // anything else starts as an empty object.
    document = object ? std::move(read.value) : Json::Value(Json::objectValue);
    *ArrayElement(ObjectMember(document, "Device"), 0) = Element(Member(defaults, "Device"), 0);
    return true;
}

std::string ProfileList::NewUuid(const Json::Value& list) const {
    // Called under the folder lock: a file another program made is seen, so two programs never
    // take the same identifier even within one millisecond.
    return MakeUniqueTimestampId([&](const std::string& id) {
        // An identifier counts as taken when any entry names it or a file with that name exists,
        // even one that no entry lists.
        for (Json::ArrayIndex i = 0; i < ArraySize(ListEntries(list)); ++i) {
            if (ToString(Member(ListEntries(list)[i], "profileUUID")) == id) {
                return true;
            }
        }
        return Exists(ProfilePath(id));
    });
}

// Names compare without case, so "Profile1" is taken by "profile1"; `except` skips one entry so a
// rename may keep or recase its own name.
bool ProfileList::NameTaken(const Json::Value& list, std::string_view name, int except) const {
    for (int i = 0; i < Count(list); ++i) {
        if (i != except && EqualsIgnoreCase(EntryAt(list, i).name, name)) {
            return true;
        }
    }
    return false;
}

std::string ProfileList::UniqueName(const Json::Value& list, std::string name) const {
    // A blank name becomes "profile<n>" with the lowest free n. The blank test trims, but a
    // non-blank name is kept untrimmed.
    if (Trim(name).empty()) {
        for (int n = 1;; ++n) {
            name = "profile" + std::to_string(n);
            if (!NameTaken(list, name)) {
                return name;
            }
        }
    }
    // Suffixes accumulate rather than replace: if "Game" and "Game(1)" are both taken, the result
    // is "Game(1)(2)".
    for (int n = 1; NameTaken(list, name); ++n) {
        name += "(" + std::to_string(n) + ")";
    }
    return name;
}

int ProfileList::AppendEntry(Json::Value& list, const std::string& name,
                             const std::string& uuid) const {
    ObjectMember(list, kList).append(MakeEntry(name, uuid));
    // The appended entry is last, so its index is the new count minus one.
    return Count(list) - 1;
}

// The document is taken by value, so a caller's lvalue is copied; the name and identifier in the
// file are made to match the list entry.
bool ProfileList::WriteProfileFrom(Json::Value document, const ProfileEntry& entry) const {
    const fs::path path = ProfilePath(entry.uuid);
    if (path.empty()) {
        SetLastFileError(ListPath(), "invalid identifier '" + entry.uuid + "'");
        return false;
    }
    if (!document.isObject()) {
        // A non-object becomes an empty object, which ContentOf later completes with the default
        // device section.
        document = Json::Value(Json::objectValue);
    }
    document["profilename"] = entry.name;
    document["profileUUID"] = entry.uuid;
    return WriteJsonFile(document, path);
}

// ---- loading and repair ----

bool ProfileList::MakeIdentifiersUnique(Json::Value& list) const {
    // Two entries on one file would share every save, and deleting one would delete the other.
    bool changed = false;
    std::set<std::string> seen;
    for (int i = 0; i < Count(list); ++i) {
        const ProfileEntry entry = EntryAt(list, i);
        // Empty identifiers are skipped, and the first entry naming an identifier keeps it; only
        // later duplicates are moved.
        if (entry.uuid.empty() || seen.insert(entry.uuid).second) {
            continue;
        }
        const ProfileEntry fresh{entry.name, NewUuid(list)};
        Json::Value document;
        // The copy takes the shared file's content, or the defaults if that cannot be read. The
        // entry is re-pointed even if the write fails, and ContentOf then treats its file as
        // missing.
        if ((!ContentOf(entry, document) && !ReadDefault(document)) ||
            !WriteProfileFrom(std::move(document), fresh)) {
            Z7_TRACE("storage: cannot give the second profile %s a file of its own: %s",
                     entry.uuid.c_str(), DescribeLastFileError().c_str());
        }
        list[kList][static_cast<Json::ArrayIndex>(i)]["profileUUID"] = fresh.uuid;
        // Recording the new identifier keeps a later duplicate in this pass from receiving it.
        seen.insert(fresh.uuid);
        Z7_TRACE("storage: %s named identifier %s twice; entry %d is now %s", ListPath().c_str(),
                 entry.uuid.c_str(), i, fresh.uuid.c_str());
        changed = true;
    }
    return changed;
}

int ProfileList::AdoptUnlistedFiles(Json::Value& list) const {
    std::set<std::string> listed;
    for (int i = 0; i < Count(list); ++i) {
        listed.insert(EntryAt(list, i).uuid);
    }
    struct Found {
        std::string uuid;
        Json::Value document;
    };
    std::vector<Found> found;
    std::error_code ec;
    // An iteration error, including a missing folder, ends the scan quietly with what was found so
    // far.
    for (fs::directory_iterator it(user_folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string uuid = path.stem().string();
        // Files already listed, links, names that are not plain and other extensions are skipped
        // before any file is read.
        if (path.extension() != kProfileExtension || !IsPlainFileName(uuid) ||
            listed.count(uuid) != 0 || !IsFile(path)) {
            continue;
        }
        ReadResult read = ReadJsonFileStatus(path);
        if (read.status != ReadStatus::kOk || !read.value.isObject()) {
            (void)SetAsideBrokenFile(
                path, read.status == ReadStatus::kOk ? "not a JSON object" : read.reason);
            continue;
        }
        // Well-formed files of another kind stay in the folder untouched and unlisted.
        if (CheckSection(Element(Member(read.value, "Device"), 0)) != ImportStatus::kImported) {
            Z7_TRACE("storage: %s is not a profile of kind %d; left alone", path.c_str(), kind_);
            continue;
        }
        found.push_back({uuid, std::move(read.value)});
    }
    // Sorting by creation order appends the files in the order they were made. The earlier file
    // keeps a contested name and the later one gets "(1)".
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return MadeEarlier(a.uuid, b.uuid); });
    for (Found& f : found) {
        const std::string own_name = ToString(Member(f.document, "profilename"));
        const ProfileEntry entry{UniqueName(list, own_name), f.uuid};
        // The file's own name and identifier follow the list, as every profile's do.
        if ((entry.name != own_name || ToString(Member(f.document, "profileUUID")) != f.uuid) &&
            !WriteProfileFrom(std::move(f.document), entry)) {
            Z7_TRACE("storage: cannot update the name in %s", ProfilePath(f.uuid).c_str());
        }
        AppendEntry(list, entry.name, entry.uuid);
        Z7_TRACE("storage: adopted profile file %s as '%s'", ProfilePath(f.uuid).c_str(),
                 entry.name.c_str());
    }
    return static_cast<int>(found.size());
}

void ProfileList::FillMissingFiles(const Json::Value& list) const {
    // The defaults are read at most once and only when a file is actually missing; if reading them
    // fails, all remaining entries are left without files.
    std::optional<Json::Value> defaults;
    for (int i = 0; i < Count(list); ++i) {
        const ProfileEntry entry = EntryAt(list, i);
        const fs::path path = ProfilePath(entry.uuid);
        if (path.empty() || Exists(path)) {
            continue;
        }
        if (!defaults) {
            defaults.emplace();
            if (!ReadDefault(*defaults)) {
                Z7_TRACE("storage: profile files are missing and %s",
                         DescribeLastFileError().c_str());
                return;
            }
        }
        // The content selecting the profile would give it.
        if (WriteProfileFrom(*defaults, entry)) {
            Z7_TRACE("storage: profile '%s' had no file %s; it gets the default settings",
                     entry.name.c_str(), path.c_str());
        }
    }
}

bool ProfileList::Load(Json::Value& list, bool repair_files, bool locked) const {
    ReadResult read = ReadJsonFileStatus(ListPath());
    // A list is usable only as an object holding a "profilelist" array; anything else is treated
    // as damaged.
    const bool usable = read.status == ReadStatus::kOk && read.value.isObject() &&
                        Member(read.value, kList).isArray();
    bool changed = false;
    if (usable) {
        list = std::move(read.value);
    } else if (!locked) {
        // Repairs need the lock; without it the list reads as it is.
        list = EmptyList();
        // Without the lock only a missing list counts as success; a damaged one fails and leaves
        // an empty list in `list`.
        return read.status == ReadStatus::kMissing;
    } else if (read.status == ReadStatus::kMissing) {
        list = EmptyList();
        // A missing list with no adoptable files stays unchanged, so no list file is written for
        // an empty folder here.
        if (const int adopted = AdoptUnlistedFiles(list); adopted > 0) {
            PostDataNotice({DataNotice::Kind::kListMissingRebuilt, ListPath(), {}, {}, adopted});
            changed = true;
        }
    } else {
        // The other profiles are intact: set the list aside and rebuild it from their files.
        std::string reason = read.reason;
        if (read.status == ReadStatus::kOk) {
            // A readable file gets a reason naming what is wrong with its shape instead of a
            // reader error.
            reason = read.value.isObject() ? "no \"profilelist\" array" : "not a JSON object";
        }
        const fs::path kept = SetAsideBrokenFile(ListPath(), reason, false);
        if (kept.empty()) {
            // If the damaged list cannot be set aside, loading fails before anything is rebuilt
            // over it.
            return false;
        }
        list = EmptyList();
        const int adopted = AdoptUnlistedFiles(list);
        // The notice is posted even when no file was adopted, so the user learns that the old list
        // was moved.
        PostDataNotice({DataNotice::Kind::kListRebuilt, ListPath(), kept, reason, adopted});
        changed = true;
    }
    // Hand-edited entries that are not objects carry no identifier: nothing to keep.
    Json::Value& entries = ObjectMember(list, kList);
    // Walking backwards keeps the unvisited indices valid; removing entry 2 of 5 shifts only 3 and
    // 4, which were already checked.
    for (Json::ArrayIndex i = entries.size(); i-- > 0;) {
        if (!entries[i].isObject()) {
            Json::Value dropped;
            entries.removeIndex(i, &dropped);
            changed = true;
        }
    }
    // All repairs and writes need the lock; an unlocked load leaves the file as it is.
    if (locked) {
        changed |= MakeIdentifiersUnique(list);
        if (repair_files) {
            (void)RemoveStaleTemporaryFiles(user_folder_, std::chrono::system_clock::now());
            FillMissingFiles(list);
            // After a rebuild this finds nothing new, because every file adopted there is now
            // listed.
            changed |= AdoptUnlistedFiles(list) > 0;
        }
        // The list is written only when something changed, so a clean load never touches the file.
        if (changed && !WriteList(list)) {
            return false;
        }
    }
    return true;
}

// ---- operations ----

bool ProfileList::InitProfiles() {
    // Each method that takes both locks takes the mutex before the folder lock.
    Lock lock(mutex_);
    FolderLock folder(user_folder_);
    Json::Value list;
    if (!folder.Held() || !Load(list, true, true)) {
        return false;
    }
    bool ok = true;
    if (Count(list) == 0) {
        Json::Value defaults;
        if (!ReadDefault(defaults)) {
            return false;
        }
        // A fresh list resets the selection to 0, the new entry.
        list = EmptyList();
        const ProfileEntry first{"profile1", NewUuid(list)};
        AppendEntry(list, first.name, first.uuid);
        // The profile file is written before the list, the same order AddProfile uses.
        ok = WriteProfileFrom(std::move(defaults), first) && WriteList(list);
    }
    int selected = static_cast<int>(IntMember(list, kSelect));
    // A selection outside the list falls back to the first entry instead of failing.
    if (selected < 0 || selected >= Count(list)) {
        selected = 0;  // a hand-edited index out of range
    }
    current_uuid_ = EntryAt(list, selected).uuid;
    // Identifiers become file names, so one that is not plain leaves no current identifier.
    if (!IsPlainFileName(current_uuid_)) {
        current_uuid_.clear();
    }
    return ok;
}

std::vector<ProfileEntry> ProfileList::Entries() const {
    Lock lock(mutex_);
    FolderLock folder(user_folder_);
    Json::Value list;
    (void)Load(list, false, folder.Held());
    std::vector<ProfileEntry> entries;
    for (int i = 0; i < Count(list); ++i) {
        entries.push_back(EntryAt(list, i));
    }
    return entries;
}

int ProfileList::GetProfileCount() const {
    Lock lock(mutex_);
    FolderLock folder(user_folder_);
    Json::Value list;
    (void)Load(list, false, folder.Held());
    return Count(list);
}

fs::path ProfileList::GetProfilePathAt(int index) const {
    Lock lock(mutex_);
    FolderLock folder(user_folder_);
    Json::Value list;
    (void)Load(list, false, folder.Held());
    if (index < 0 || index >= Count(list)) {
        return {};
    }
    return ProfilePath(EntryAt(list, index).uuid);
}

int ProfileList::GetSelectedIndex() const {
    Lock lock(mutex_);
    FolderLock folder(user_folder_);
    Json::Value list;
    (void)Load(list, false, folder.Held());
    const int selected = static_cast<int>(IntMember(list, kSelect));
    // An empty list or an out-of-range stored index both give -1.
    return selected >= 0 && selected < Count(list) ? selected : -1;
}

// Reads no file: the value changes only through InitProfiles and SelectProfile, even if another
// program deletes that profile.
std::string ProfileList::GetCurrentUuid() const {
    Lock lock(mutex_);
    return current_uuid_;
}

bool ProfileList::SelectProfile(int index) {
    Lock lock(mutex_);
    FolderLock folder(user_folder_);
    Json::Value list;
    // Selecting writes the list, so it fails without the folder lock.
    if (!folder.Held() || !Load(list, false, true)) {
        return false;
    }
    if (index < 0 || index >= Count(list)) {
        SetLastFileError(ListPath(), "there is no profile " + std::to_string(index));
        return false;
    }
    list[kSelect] = index;
    current_uuid_ = EntryAt(list, index).uuid;
    if (!IsPlainFileName(current_uuid_)) {
        current_uuid_.clear();  // identifiers become file names
    }
    return WriteList(list);
}

int ProfileList::AddProfile(bool keep_selection) {
    Lock lock(mutex_);
    FolderLock folder(user_folder_);
    Json::Value list;
    if (!folder.Held() || !Load(list, false, true)) {
        return -1;
    }
    // Adding refuses at kMaxProfiles entries with no file named, so the error path is empty.
    if (Count(list) >= kMaxProfiles) {
        SetLastFileError({}, "there are already " + std::to_string(kMaxProfiles) + " profiles");
        return -1;
    }
    Json::Value defaults;
    if (!ReadDefault(defaults)) {
        return -1;
    }
    // An empty name makes UniqueName choose the lowest free "profile<n>".
    const ProfileEntry entry{UniqueName(list, {}), NewUuid(list)};
    // The file first: a crash in between leaves a file that the next load adopts, never an
    // entry without a file.
    if (!WriteProfileFrom(std::move(defaults), entry)) {
        return -1;
    }
    const int index = AppendEntry(list, entry.name, entry.uuid);
    if (!keep_selection) {
        // With keep_selection the stored selection stays where it was, even though the new entry
        // is last.
        list[kSelect] = index;
    }
    if (!WriteList(list)) {
        std::error_code ec;
        // The file written above is removed so no unlisted profile remains; a removal error is
        // ignored.
        fs::remove(ProfilePath(entry.uuid), ec);
        return -1;
    }
    return index;
}

int ProfileList::CopyProfile(int source) {
    Lock lock(mutex_);
    FolderLock folder(user_folder_);
    Json::Value list;
    if (!folder.Held() || !Load(list, false, true)) {
        return -1;
    }
    if (source < 0 || source >= Count(list)) {
        SetLastFileError(ListPath(), "there is no profile " + std::to_string(source));
        return -1;
    }
    const ProfileEntry from = EntryAt(list, source);
    std::string name = from.name + " copy";
    // "Game" becomes "Game copy", then "Game copy copy" if that is taken, compared without case.
    while (NameTaken(list, name)) {
        name += " copy";
    }
    Json::Value document;
    // A broken source file may be set aside here, and the copy gets the default content.
    if (!ContentOf(from, document)) {
        return -1;
    }
    const ProfileEntry entry{name, NewUuid(list)};
    if (!WriteProfileFrom(std::move(document), entry)) {
        return -1;
    }
    const int index = AppendEntry(list, entry.name, entry.uuid);
    if (!WriteList(list)) {
        std::error_code ec;
        fs::remove(ProfilePath(entry.uuid), ec);
        return -1;
    }
    return index;
}

int ProfileList::DeleteProfile(int index) {
    Lock lock(mutex_);
    FolderLock folder(user_folder_);
    Json::Value list;
    if (!folder.Held() || !Load(list, false, true)) {
        return -1;
    }
    if (index < 0 || index >= Count(list) || Count(list) <= 1) {
        SetLastFileError({}, Count(list) <= 1 ? "the last profile cannot be deleted"
                                              : "there is no profile " + std::to_string(index));
        return -1;
    }
    // The next selection is the entry before the deleted one, or the new first entry when index 0
    // goes; deleting index 3 gives 2.
    const int next = index == 0 ? 0 : index - 1;
    const ProfileEntry entry = EntryAt(list, index);
    Json::Value removed;
    list[kList].removeIndex(static_cast<Json::ArrayIndex>(index), &removed);
    list[kSelect] = next;
    // The entry first: a crash in between leaves a file that the next load adopts again, so a
    // profile is never lost half-deleted.
    if (!WriteList(list)) {
        return -1;
    }
    if (const fs::path path = ProfilePath(entry.uuid); !path.empty()) {
        std::error_code ec;
        fs::remove(path, ec);
        // A file that cannot be removed is only traced, and the deletion still reports success.
        if (ec) {
            Z7_TRACE("storage: cannot remove %s: %s", path.c_str(), ec.message().c_str());
        }
    }
    return next;
}

RenameResult ProfileList::RenameProfile(int index, std::string_view new_name) {
    Lock lock(mutex_);
    // Only the blank test trims; a name like "  Game " is stored with its spaces.
    const std::string name(Trim(new_name).empty() ? std::string_view() : new_name);
    if (name.empty()) {
        return RenameResult::kBlank;
    }
    FolderLock folder(user_folder_);
    Json::Value list;
    if (!folder.Held() || !Load(list, false, true)) {
        return RenameResult::kWriteFailed;
    }
    if (index < 0 || index >= Count(list)) {
        return RenameResult::kNoProfile;
    }
    // The renamed entry is excluded, so "game" can become "Game".
    if (NameTaken(list, name, index)) {
        return RenameResult::kNameInUse;
    }
    // A missing file is renamed on the content loading it would give, never on a stub.
    Json::Value document;
    ProfileEntry entry = EntryAt(list, index);
    // The content is fetched before the list changes, so a failure here leaves both list and file
    // untouched.
    if (!ContentOf(entry, document)) {
        return RenameResult::kWriteFailed;
    }
    entry.name = name;
    list[kList][static_cast<Json::ArrayIndex>(index)]["profilename"] = name;
    // The list is written before the file, and the file gets the new name through
    // WriteProfileFrom.
    if (!WriteList(list) || !WriteProfileFrom(std::move(document), entry)) {
        return RenameResult::kWriteFailed;
    }
    return RenameResult::kRenamed;
}

bool ProfileList::ResetProfile(int index) {
    Lock lock(mutex_);
    FolderLock folder(user_folder_);
    Json::Value list;
    if (!folder.Held() || !Load(list, false, true)) {
        return false;
    }
    if (index < 0 || index >= Count(list)) {
        SetLastFileError(ListPath(), "there is no profile " + std::to_string(index));
        return false;
    }
    const ProfileEntry entry = EntryAt(list, index);
    const fs::path path = ProfilePath(entry.uuid);
    if (path.empty()) {
        SetLastFileError(ListPath(), "invalid identifier '" + entry.uuid + "'");
        return false;
    }
    Json::Value document;
    if (!ReadDefault(document)) {
        return false;
    }
    if (kind_ == kind::kHeadset) {
        // Custom equaliser presets survive a reset.
        const Json::Value current = ReadJsonFile(path);
        const Json::Value& old_section = Element(Member(current, "Device"), 0);
        Json::Value* section = ArrayElement(ObjectMember(document, "Device"), 0);
        for (const char* key : {"CustomEQNameInfo", "CustomEQHzValueInfo"}) {
            // A profile without its own presets keeps the defaults' (not null in their place).
            if (old_section.isObject() && old_section.isMember(key)) {
                ObjectMember(*section, key) = Member(old_section, key);
            }
        }
    }
    // The entry keeps its name and identifier; only the content comes from the default.
    return WriteProfileFrom(std::move(document), entry);
}

ImportStatus ProfileList::CheckSection(const Json::Value& section) const {
    if (!section.isObject()) {
        return ImportStatus::kNotAProfile;
    }
    for (const auto& sig : kSignatures) {
        if (sig.own_key == nullptr) {
            continue;
        }
        const bool has = section.isMember(sig.own_key);
        // For a keyboard list, a section holding "DPIStages" or lacking "CustomLightMode" is of
        // the wrong kind.
        if (has != (sig.kind == kind_)) {
            return ImportStatus::kWrongKind;
        }
    }
    // Only the mouse and the keyboard have keys, and their key counts differ.
    const bool has_keys = section.isMember("KeyList");
    // Only mouse and keyboard sections may hold "KeyList", and for them it is required.
    if (has_keys != (kind_ == kind::kMouse || kind_ == kind::kKeyboard)) {
        return ImportStatus::kWrongKind;
    }
    if (has_keys) {
        // The expected key count is re-read from the default profile on each call. A count of 0,
        // from an unreadable default or one without keys, skips this check.
        const Json::ArrayIndex expected = ArraySize(
            Member(Element(Member(ReadJsonFile(default_profile_), "Device"), 0), "KeyList"));
        if (expected != 0 && ArraySize(Member(section, "KeyList")) != expected) {
            return ImportStatus::kWrongKind;
        }
    }
    return ImportStatus::kImported;
}

ImportStatus ProfileList::CheckProfile(const Json::Value& document) const {
    if (!document.isObject()) {
        return ImportStatus::kUnreadable;
    }
    const Json::Value& section = Element(Member(document, "Device"), 0);
    // Both identity fields must be strings before the kind is checked; other members are not
    // inspected.
    if (!Member(document, "profilename").isString() ||
        !Member(document, "profileUUID").isString() || !section.isObject()) {
        return ImportStatus::kNotAProfile;
    }
    return CheckSection(section);
}

ImportResult ProfileList::ImportProfile(const fs::path& path) {
    Lock lock(mutex_);
    ImportResult result;
    ReadResult read = ReadJsonFileStatus(path);
    // Other read failures were recorded by the reader, and CheckProfile reports every non-object
    // as unreadable.
    if (read.status == ReadStatus::kOk && !read.value.isObject()) {
        SetLastFileError(path, "not a JSON object");
    }
    Json::Value document = std::move(read.value);
    result.status = CheckProfile(document);
    if (result.status != ImportStatus::kImported) {
        // Unreadable files already have their error recorded, so only the other refusals set one
        // here.
        if (result.status != ImportStatus::kUnreadable) {
            SetLastFileError(path, result.status == ImportStatus::kWrongKind
                                       ? "a profile of another device"
                                       : "not a profile");
        }
        Z7_TRACE("storage: %s is not a profile of kind %d", path.c_str(), kind_);
        return result;
    }
    // Validation runs before the folder lock, so a refused file never touches the list.
    FolderLock folder(user_folder_);
    Json::Value list;
    if (!folder.Held() || !Load(list, false, true)) {
        result.status = ImportStatus::kWriteFailed;
        return result;
    }
    // The name comes from the file name and not from its "profilename": "Game.Json" imports as
    // "Game", or "Game(1)" if that is taken.
    const std::string name = UniqueName(list, path.stem().string());
    // A new identifier is always used; WriteProfileFrom overwrites the file's own identifier with
    // it.
    const ProfileEntry entry{name, NewUuid(list)};
    // The profile file first: a list entry never points at a file that was not written.
    if (!WriteProfileFrom(std::move(document), entry)) {
        result.status = ImportStatus::kWriteFailed;
        return result;
    }
    result.index = AppendEntry(list, entry.name, entry.uuid);
    if (!WriteList(list)) {
        std::error_code ec;
        fs::remove(ProfilePath(entry.uuid), ec);
        result.status = ImportStatus::kWriteFailed;
        result.index = -1;
        return result;
    }
    // The status is still kImported from CheckProfile; the name is filled only once both writes
    // succeed.
    result.name = name;
    return result;
}

bool ProfileList::ExportProfile(int index, const fs::path& path) const {
    Lock lock(mutex_);
    FolderLock folder(user_folder_);
    Json::Value list;
    // Export works without the folder lock, using a plain read; with the lock, Load may repair the
    // list first.
    if (!Load(list, false, folder.Held())) {
        return false;
    }
    // An empty target path is reported with the same "no profile" message as a bad index.
    if (index < 0 || index >= Count(list) || path.empty()) {
        SetLastFileError(ListPath(), "there is no profile " + std::to_string(index));
        return false;
    }
    Json::Value document;
    return ContentOf(EntryAt(list, index), document) && WriteJsonFile(document, path);
}

}  // namespace zepho7::storage
