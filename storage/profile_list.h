// The profile list of one device kind ("ProfileList.ini", a JSON document in the kind's user
// folder) and the file side of every profile action. The list file is the truth: every
// operation re-reads it, changes it and writes it back whole, holding the folder's lock
// (storage/folder_lock.h) so that other programs working on the same folder lose nothing. The
// profile bar calls these and keeps its combo box in step.
//
// Loading the list repairs what crashes, other programs and hand edits leave behind: a damaged
// list is set aside and rebuilt from the profile files (the user is told through a notice,
// storage/notices.h), and a duplicate identifier is made unique. InitProfiles also removes the
// temporary files of interrupted writes, gives an entry whose file is missing the default
// profile's content, and adopts profile files no entry names at the end of the list.
#pragma once

#include <json/value.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zepho7::storage {

struct ProfileEntry {
    std::string name;
    std::string uuid;
    bool operator==(const ProfileEntry&) const = default;
};

enum class RenameResult { kNameInUse = 0, kRenamed = 1, kBlank = 2, kNoProfile = 3, kWriteFailed };

enum class ImportStatus {
    kImported,
    kUnreadable,   // missing, empty, or not JSON
    kNotAProfile,  // no "profilename", "profileUUID" or device section
    kWrongKind,    // a profile of another device kind
    kWriteFailed,
};

struct ImportResult {
    ImportStatus status = ImportStatus::kUnreadable;
    int index = -1;    // the new entry
    std::string name;  // its name
};

class ProfileList {
  public:
    static constexpr int kMaxProfiles = 50;
    static constexpr const char* kListFileName = "ProfileList.ini";

    // kind: 1 keyboard, 2 mouse, 3 mousepad, 7 headset.
    ProfileList(int kind, std::filesystem::path user_folder, std::filesystem::path default_profile);

    // Loads and repairs the list (see above); creates it with "profile1" (and its file from the
    // default profile) when it holds no profiles; then selects "profileselect". False on errors
    // (LastFileError says which file and why).
    [[nodiscard]] bool InitProfiles();

    std::filesystem::path ListPath() const;
    std::vector<ProfileEntry> Entries() const;
    int GetProfileCount() const;
    std::filesystem::path GetProfilePathAt(int index) const;  // empty when out of range
    int GetSelectedIndex() const;                             // "profileselect", -1 when none
    std::string GetCurrentUuid() const;

    // Records the index as selected and makes its identifier the current one.
    [[nodiscard]] bool SelectProfile(int index);
    // "profile<n>" with the lowest free n; the list records it as selected unless
    // `keep_selection` (the new profile is not loaded anywhere yet). -1 with 50 profiles or on
    // errors.
    int AddProfile(bool keep_selection = false);
    // "<name> copy" (again while taken) with the source's settings (the default profile's when
    // the source's file is missing). Returns the new index, -1 on errors.
    int CopyProfile(int source);
    // Deletes entry and file; returns the index to select afterwards, -1 when refused (the last
    // profile is never deleted) or on errors.
    int DeleteProfile(int index);
    RenameResult RenameProfile(int index, std::string_view new_name);
    // Rewrites the profile from the default, keeping name and identifier (and, for the
    // headset, its custom equaliser names and curves).
    [[nodiscard]] bool ResetProfile(int index);
    // Adds a copy of a profile file under a new identifier, named after the file. A file that is
    // not a profile of this kind is refused and the list is left unchanged.
    ImportResult ImportProfile(const std::filesystem::path& path);
    // Writes the profile whole to path (the default profile's content when its file is missing).
    [[nodiscard]] bool ExportProfile(int index, const std::filesystem::path& path) const;

    // Whether a document is a profile of this list's kind.
    ImportStatus CheckProfile(const Json::Value& document) const;

  private:
    // Reads the list into `list`, repairing it (see above; `repair_files` adds the clean-up,
    // the missing files and the adoption). `locked`: the caller holds the folder lock; without
    // it nothing is repaired or written. False when the list cannot be made usable.
    bool Load(Json::Value& list, bool repair_files, bool locked) const;
    bool ReadDefault(Json::Value& document) const;
    // The content an entry's profile has: its file, or the default content when the file is
    // missing or damaged (then set aside), as loading the profile would give.
    bool ContentOf(const ProfileEntry& entry, Json::Value& document) const;
    bool WriteList(const Json::Value& list) const;
    std::filesystem::path ProfilePath(const std::string& uuid) const;
    std::string NewUuid(const Json::Value& list) const;
    bool NameTaken(const Json::Value& list, std::string_view name, int except = -1) const;
    std::string UniqueName(const Json::Value& list, std::string name) const;
    int AppendEntry(Json::Value& list, const std::string& name, const std::string& uuid) const;
    bool WriteProfileFrom(Json::Value document, const ProfileEntry& entry) const;
    ImportStatus CheckSection(const Json::Value& section) const;
    // Repairs of Load; each returns whether the list changed.
    bool MakeIdentifiersUnique(Json::Value& list) const;
    int AdoptUnlistedFiles(Json::Value& list) const;
    void FillMissingFiles(const Json::Value& list) const;

    mutable std::mutex mutex_;
    int kind_;
    std::filesystem::path user_folder_;
    std::filesystem::path default_profile_;
    std::string current_uuid_;
};

}  // namespace zepho7::storage
