// What happened to the user's data that the user must be told about: a damaged file set aside,
// a profile list rebuilt from the profile files. Storage posts these wherever it finds the
// damage (the window's device thread, a profile bar, zepho7ctl); the program that talks to the
// user takes them and shows each once, whichever object did the repair.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zepho7::storage {

struct DataNotice {
    enum class Kind {
        kFileSetAside,        // `file` was damaged (`reason`) and was moved to `kept_as`
        kListRebuilt,         // the profile list `file` was damaged, kept as `kept_as`, and rebuilt
        kListMissingRebuilt,  // the profile list `file` was missing and was rebuilt
    };
    Kind kind = Kind::kFileSetAside;
    std::filesystem::path file;
    std::filesystem::path kept_as;
    std::string reason;  // what was wrong with the file
    int profiles = 0;    // profiles in a rebuilt list
    bool operator==(const DataNotice&) const = default;
};

// The process keeps one queue of notices; these are safe from any thread.
void PostDataNotice(DataNotice notice);
[[nodiscard]] std::vector<DataNotice> TakeDataNotices();

// The English sentence zepho7ctl prints for a notice (no trailing full stop).
[[nodiscard]] std::string DescribeDataNotice(const DataNotice& notice);

}  // namespace zepho7::storage
