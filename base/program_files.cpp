/*
 * Builds an ordered list of folders, without duplicates, that may hold the program's files, and
 * picks the first one that contains a given relative path. The list is the running binary's folder
 * found through /proc/self/exe, an install root derived from that folder, and finally the
 * compile-time prefix.
 */
#include "base/program_files.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "base/install_paths.h"

namespace zepho7::install {

namespace fs = std::filesystem;

fs::path ExecutableFolder() {
    std::error_code ec;
    // When the link cannot be read, the path is empty, and only the prefix candidate is left.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

std::vector<fs::path> Candidates(Area area) {
    const fs::path below(area == Area::kData ? kDataDir : kLibexecDir);
    std::vector<fs::path> out;
    // Paths are normalized before comparing, so spellings like a/./b and a/b count as one folder.
    const auto add = [&out](fs::path p) {
        p = p.lexically_normal();
        if (!p.empty() && std::find(out.begin(), out.end(), p) == out.end())
            out.push_back(std::move(p));
    };
    const fs::path exe = ExecutableFolder();
    if (!exe.empty()) {
        add(exe);
        // The install root is as many folders up as the binary folder is deep; an absolute
        // binary folder cannot be relocated.
        const fs::path bin(kBinDir);
        if (bin.is_relative()) {
            fs::path root = exe;
            // Each component of kBinDir removes one trailing folder. With a one-component bin
            // folder, /opt/x/bin gives /opt/x, and below is then appended to that.
            for (auto it = bin.begin(); it != bin.end(); ++it)
                root = root.parent_path();
            add(root / below);
        }
    }
    // An absolute data or libexec folder is used as it stands and ignores the prefix.
    add(below.is_absolute() ? below : fs::path(kPrefix) / below);
    return out;
}

fs::path Find(Area area, const fs::path& relative) {
    for (const fs::path& folder : Candidates(area)) {
        std::error_code ec;
        // With the error_code form, a folder that cannot be checked counts as not holding the
        // file, and the search goes on.
        if (fs::exists(folder / relative, ec))
            return folder;
    }
    return {};
}

}  // namespace zepho7::install
