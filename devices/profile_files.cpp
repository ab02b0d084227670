/*
 * Binds one device type's profile list to the device's profile document: CurrentProfile decides
 * which uuid to load, Open points the document at that profile's file and loads it, and Save
 * writes it back. The list is rebuilt from the folders on each call, so it always reflects the
 * files on disk.
 */
#include "devices/profile_files.h"

#include <algorithm>
#include <vector>

#include "base/trace.h"

namespace zepho7::devices {

DeviceProfileFiles::DeviceProfileFiles(storage::DataFolders folders, std::string_view type_name,
                                       int kind, storage::CBasicProfiledata& document)
    : folders_(std::move(folders)), type_name_(type_name), kind_(kind), document_(document) {
    // Set at construction so the document has a default profile to fall back on before any profile
    // is opened.
    document_.SetDefaultProfilePath(folders_.DefaultProfile(type_name_));
}

storage::ProfileList DeviceProfileFiles::List() const {
    return storage::ProfileList(kind_, folders_.UserFolder(type_name_),
                                folders_.DefaultProfile(type_name_));
}

std::string DeviceProfileFiles::CurrentProfile(const std::string& chosen) const {
    storage::ProfileList list = List();
    // A failed list file is only traced; the entries and the current uuid are still read from the
    // list.
    if (!list.InitProfiles())
        Z7_TRACE("%s: the profile list could not be written\n", type_name_.c_str());
    if (!chosen.empty()) {
        const std::vector<storage::ProfileEntry> entries = list.Entries();
        if (std::any_of(entries.begin(), entries.end(),
                        [&chosen](const storage::ProfileEntry& e) { return e.uuid == chosen; })) {
            return chosen;
        }
    }
    std::string uuid = list.GetCurrentUuid();
    return uuid.empty() ? chosen : uuid;
}

std::string DeviceProfileFiles::ProfileName(std::string_view uuid) const {
    for (const storage::ProfileEntry& e : List().Entries()) {
        if (e.uuid == uuid)
            return e.name;
    }
    return {};
}

bool DeviceProfileFiles::Open(std::string_view uuid) {
    const auto path = folders_.ProfileFile(type_name_, uuid);
    if (path.empty())
        return false;
    // The path is set before loading, and true is returned whatever the load gives, so a later
    // Save writes to this file even when it could not be read.
    document_.SetProfilePath(path);
    static_cast<void>(document_.LoadSection(path));
    return true;
}

void DeviceProfileFiles::Save() {
    if (!document_.GetProfilePath().empty() && !document_.Save())
        Z7_TRACE("%s: the profile could not be saved\n", type_name_.c_str());
}

}  // namespace zepho7::devices
