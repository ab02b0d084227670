/*
 * Builds, locates, reads and writes the per-user XDG autostart entry. AutostartFile works the path
 * out from the environment on every call, and the other functions use it. SetAutostart either
 * deletes that file, or creates its folder and writes AutostartEntry's text atomically.
 * AutostartEnabled reads the file back line by line.
 */
#include "desktop/autostart.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "storage/json_file.h"

namespace zepho7::desktop {

namespace fs = std::filesystem;

fs::path AutostartFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base = config != nullptr ? fs::path(config) : fs::path();
    // An empty or relative XDG_CONFIG_HOME is ignored in favour of $HOME/.config; with HOME unset
    // as well, the base becomes the relative path ".config".
    if (base.empty() || !base.is_absolute()) {
        const char* home = std::getenv("HOME");
        base = fs::path(home != nullptr ? home : "") / ".config";
    }
    return base / "autostart" / "zepho7.desktop";
}

// `program` goes into Exec= unquoted and is followed by " --minimized", so "/usr/bin/zepho7" gives
// "Exec=/usr/bin/zepho7 --minimized".
std::string AutostartEntry(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Zepho7\n"
           "Comment=Applies the settings of your Zepho7 peripherals when you log in\n"
           "Exec=" +
           program +
           " --minimized\n"
           "Icon=zepho7\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartEnabled() {
    std::ifstream in(AutostartFile());
    // A missing or unreadable file counts as off. A file that exists counts as on unless one whole
    // line is exactly one of the two switches below.
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

bool SetAutostart(bool on, const std::string& program, std::string& error) {
    const fs::path file = AutostartFile();
    std::error_code ec;
    if (!on) {
        // fs::remove reports no error for a file that is already gone, so switching off twice
        // succeeds.
        fs::remove(file, ec);
        if (ec) {
            error = "cannot remove " + file.string() + ": " + ec.message();
            return false;
        }
        return true;
    }
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        error = "cannot create " + file.parent_path().string() + ": " + ec.message();
        return false;
    }
    if (!storage::WriteFileAtomic(file, AutostartEntry(program))) {
        error = storage::DescribeLastFileError("cannot write " + file.string());
        return false;
    }
    return true;
}

}  // namespace zepho7::desktop
