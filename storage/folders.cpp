/*
 * Decides where stored data lives. The read-only default data is found through $ZEPHO7_DATA_DIR or
 * a list of install candidates, taking the first that exists. User data comes from the XDG
 * variables, or from a folder under the runtime folder when ZEPHO7_SIM_DIR asks for simulated
 * devices. DataFolders builds file paths from these two roots. UserFolder creates the type folder
 * as a side effect, so ProfileFile and LightListFile create it too.
 */
#include "storage/folders.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include "base/program_files.h"
#include "base/trace.h"
#include "storage/json_file.h"

namespace zepho7::storage {

namespace fs = std::filesystem;

namespace {
std::string Env(const char* name) {
    // An unset variable and an empty one both come back as "", and every caller treats that as
    // absent.
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}
}  // namespace

fs::path ExecutableFolder() {
    return install::ExecutableFolder();
}

namespace {
// Whether `inner` lies inside `outer` (both made canonical).
bool Inside(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    // weakly_canonical resolves the existing leading part and keeps the rest as written; on error
    // it gives an empty path, which answers false.
    const fs::path a = fs::weakly_canonical(inner, ec);
    const fs::path b = fs::weakly_canonical(outer, ec);
    if (a.empty() || b.empty()) {
        return false;
    }
    // Paths are compared component by component, so /a/b is inside /a but /ab is not; equal paths
    // count as inside.
    return std::mismatch(b.begin(), b.end(), a.begin(), a.end()).first == b.end();
}
}  // namespace

std::vector<fs::path> DefaultDataCandidates() {
    // A variable that is set but empty falls through to the candidate list.
    if (const std::string dir = Env("ZEPHO7_DATA_DIR"); !dir.empty()) {
        return {fs::path(dir)};
    }
    const fs::path exe = ExecutableFolder();
    std::vector<fs::path> candidates;
    for (const fs::path& folder : install::Candidates(install::Area::kData))
        candidates.push_back(folder / "DefaultData");
#if defined(ZEPHO7_BUILD_TREE) && defined(ZEPHO7_SOURCE_DATA_DIR)
    // Every program of the build tree (zepho7ctl, the simulator, tests) uses the sources' data,
    // so none needs a copy beside it.
    if (!exe.empty() && Inside(exe, ZEPHO7_BUILD_TREE)) {
        candidates.emplace_back(ZEPHO7_SOURCE_DATA_DIR);
    }
#endif
    return candidates;
}

fs::path LocateDefaultDataFolder() {
    for (const fs::path& candidate : DefaultDataCandidates()) {
        std::error_code ec;
        // Errors are discarded, so an unreadable candidate is skipped like a missing one.
        if (fs::is_directory(candidate, ec)) {
            return candidate;
        }
    }
    return {};
}

fs::path FindDefaultDataFolder() {
    if (fs::path found = LocateDefaultDataFolder(); !found.empty()) {
        return found;
    }
    // The list is rebuilt for the trace, and its first entry is returned so paths made from it
    // stay absolute.
    const auto candidates = DefaultDataCandidates();
    Z7_TRACE("storage: no DefaultData folder; looked in %s and %zu other places",
             candidates.front().c_str(), candidates.size() - 1);
    return candidates.front();
}

fs::path FindUserDataFolder() {
    const fs::path xdg = Env("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored.
    if (!xdg.empty() && xdg.is_absolute()) {
        return xdg / "Zepho7";
    }
    // With HOME unset, this is the relative path ".local/share/Zepho7".
    return fs::path(Env("HOME")) / ".local" / "share" / "Zepho7";
}

fs::path RuntimeFolder() {
    const fs::path runtime = Env("XDG_RUNTIME_DIR");
    return !runtime.empty() && runtime.is_absolute()
               ? runtime
               : fs::path("/tmp") / ("zepho7-" + std::to_string(::getuid()));
}

fs::path SimulatedUserDataFolder() {
    return RuntimeFolder() / "zepho7-sim-data" / "Zepho7";
}

bool SimulatorRequested() {
    return !Env("ZEPHO7_SIM_DIR").empty();
}

bool EnsureFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Success is judged by the folder existing afterwards, so a folder that was already there
    // returns true.
    if (fs::is_directory(folder, ec)) {
        return true;
    }
    Z7_TRACE("storage: cannot create folder %s", folder.c_str());
    return false;
}

DataFolders::DataFolders(fs::path default_data, fs::path user_data)
    : default_data_(std::move(default_data)), user_data_(std::move(user_data)) {}

DataFolders DataFolders::ForThisRun() {
    return {FindDefaultDataFolder(),
            SimulatorRequested() ? SimulatedUserDataFolder() : FindUserDataFolder()};
}

fs::path DataFolders::DefaultProfile(std::string_view type_name) const {
    return default_data_ / (std::string(type_name) + ".Json");
}

fs::path DataFolders::UserFolder(std::string_view type_name) const {
    fs::path folder = user_data_ / std::string(type_name);
    (void)EnsureFolder(folder);
    return folder;
}

fs::path DataFolders::ProfileFile(std::string_view type_name, std::string_view uuid) const {
    // Rejects empty names, ".", "..", and names with a slash, backslash or NUL, so the file cannot
    // lie outside the type folder.
    if (!IsPlainFileName(uuid)) {
        return {};
    }
    return UserFolder(type_name) / (std::string(uuid) + ".Json");
}

fs::path DataFolders::LightListFile(std::string_view type_name) const {
    return UserFolder(type_name) / (std::string(kLightListBaseName) + ".config");
}

fs::path DataFolders::DefaultLightList() const {
    return default_data_ / "default_light.json";
}

fs::path DataFolders::LanguageList() const {
    return default_data_ / "Language.config";
}

}  // namespace zepho7::storage
