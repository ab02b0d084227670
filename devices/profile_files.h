// The profile files of one device type, shared by the device classes: which profile of the
// type's list is the current one, its file opened into the device's profile document, and
// saving it. The document itself (and its typed sections) stays the device class's.
#pragma once

#include <string>
#include <string_view>

#include "storage/folders.h"
#include "storage/profile_document.h"
#include "storage/profile_list.h"

namespace zepho7::devices {

class DeviceProfileFiles {
  public:
    // `document` must outlive this object (both are members of the device).
    DeviceProfileFiles(storage::DataFolders folders, std::string_view type_name, int kind,
                       storage::CBasicProfiledata& document);

    const storage::DataFolders& Folders() const { return folders_; }
    std::string_view TypeName() const { return type_name_; }
    storage::ProfileList List() const;

    // The profile to load: `chosen` while the list holds it (the window's choice stays, whatever
    // the list file records: recording the choice may have failed), else the list's current one
    // (`chosen` again when the list names none). The list file is made when missing.
    std::string CurrentProfile(const std::string& chosen) const;
    // The listed name of profile `uuid`; empty when it is not listed.
    std::string ProfileName(std::string_view uuid) const;
    // Opens profile `uuid`'s file into the document; false when it has no file name.
    bool Open(std::string_view uuid);
    // Saves the document when it has a file; a failure is traced.
    void Save();

  private:
    storage::DataFolders folders_;
    std::string type_name_;
    int kind_ = 0;
    storage::CBasicProfiledata& document_;
};

}  // namespace zepho7::devices
