// Starting with the desktop: the XDG autostart entry $XDG_CONFIG_HOME/autostart/zepho7.desktop,
// which starts the program minimised to the notification area. No Qt.
#pragma once

#include <filesystem>
#include <string>

namespace zepho7::desktop {

// $XDG_CONFIG_HOME/autostart/zepho7.desktop (an absolute XDG_CONFIG_HOME only), else
// ~/.config/autostart/zepho7.desktop.
std::filesystem::path AutostartFile();
// The entry's text; `program` is the command it starts.
std::string AutostartEntry(const std::string& program);
// Whether the entry exists and is not switched off (Hidden=true).
bool AutostartEnabled();
// Writes (atomically) or removes the entry. False with `error` set when that failed.
[[nodiscard]] bool SetAutostart(bool on, const std::string& program, std::string& error);

}  // namespace zepho7::desktop
