/*
 * Applies pointer speed, key repeat and double-click time to the X server and GSettings, and finds
 * the desktop's own settings programs. Slider-to-value functions compute the numbers that the
 * Apply functions send. ApplyPointer and ApplyKeyRepeat open a private Display through OpenDisplay
 * and sync before it closes. ApplyPointer sets both the core pointer acceleration and libinput's
 * "Accel Speed" on each slave pointer device. ApplyDoubleClick runs gsettings, which it locates
 * with FindOnPath, through RunQuietly. FindSettingsProgram matches XDG_CURRENT_DESKTOP names
 * against a fixed table.
 */
#include "desktop/system_settings.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/trace.h"

// Passed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

namespace zepho7::desktop {

namespace {

constexpr char kMouseSchema[] = "org.gnome.desktop.peripherals.mouse";
constexpr char kDoubleClickKey[] = "double-click";
constexpr char kAccelSpeed[] = "libinput Accel Speed";

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// On failure, this sets result.error and returns a null pointer; callers then return `result` with
// ok still false.
DisplayPtr OpenDisplay(const std::string& name, ApplyResult& result) {
    DisplayPtr display(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
    if (!display)
        result.error = "cannot open the X display " + (name.empty() ? "$DISPLAY" : name);
    return display;
}

// Sets "libinput Accel Speed" on every pointer device that has it; how many did.
int SetLibinputAccel(Display* display, double speed) {
    // only_if_exists is True, so no atom is created here; 0 means no client has named the property
    // yet.
    const Atom property = XInternAtom(display, kAccelSpeed, True);
    if (property == 0)
        return 0;  // no device of this server ever had it
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error))
        return 0;
    const Atom float_type = XInternAtom(display, "FLOAT", False);
    int count = 0;
    int devices = 0;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &devices);
    for (int i = 0; i < devices; ++i) {
        if (info[i].use != XISlavePointer)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // This reads one item of any type only to check its type and format. Devices whose
        // property is not a single 32-bit FLOAT are left alone.
        if (XIGetProperty(display, info[i].deviceid, property, 0, 1, False, AnyPropertyType, &type,
                          &format, &items, &after, &data) != Success) {
            continue;
        }
        if (data != nullptr)
            XFree(data);
        if (type != float_type || format != 32 || items < 1)
            continue;
        // The property holds a 32-bit float, so the double is narrowed before one item is written.
        float value = static_cast<float>(speed);
        XIChangeProperty(display, info[i].deviceid, property, float_type, 32, PropModeReplace,
                         reinterpret_cast<unsigned char*>(&value), 1);
        ++count;
    }
    if (info != nullptr)
        XIFreeDeviceInfo(info);
    return count;
}

// Returns the first executable non-directory `folder/program` in a colon-separated list. Empty
// fields are skipped rather than meaning the current folder; for "/a::/b" it tries "/a/gsettings"
// and then "/b/gsettings".
std::optional<std::string> FindOnPath(std::string_view program, std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view folder = path.substr(start, end - start);
        if (!folder.empty()) {
            const std::string candidate = std::string(folder) + "/" + std::string(program);
            std::error_code ignored;
            if (::access(candidate.c_str(), X_OK) == 0 &&
                !std::filesystem::is_directory(candidate, ignored))
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Runs `argv` with its output discarded and returns its exit status (-1: not started).
int RunQuietly(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout and stderr go to /dev/null; stdin is inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path such as the one FindOnPath
    // returns.
    const int started = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    // Retries while a signal interrupts the wait, so the child is always reaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The settings programs, by desktop, in the order they are tried.
struct SettingsProgram {
    const char* desktop;  // as XDG_CURRENT_DESKTOP names it (compared without case)
    int which;            // 0 keyboard, 1 mouse
    std::array<const char*, 3> argv;
};
// Order matters within a desktop: for KDE mouse, systemsettings is tried first, then kcmshell6,
// then kcmshell5.
constexpr SettingsProgram kSettingsPrograms[] = {
    {"GNOME", 1, {"gnome-control-center", "mouse", nullptr}},
    {"GNOME", 0, {"gnome-control-center", "keyboard", nullptr}},
    {"KDE", 1, {"systemsettings", "kcm_mouse", nullptr}},
    {"KDE", 1, {"kcmshell6", "kcm_mouse", nullptr}},
    {"KDE", 1, {"kcmshell5", "mouse", nullptr}},
    {"KDE", 0, {"systemsettings", "kcm_keyboard", nullptr}},
    {"KDE", 0, {"kcmshell6", "kcm_keyboard", nullptr}},
    {"KDE", 0, {"kcmshell5", "kcm_keyboard", nullptr}},
    {"XFCE", 1, {"xfce4-mouse-settings", nullptr, nullptr}},
    {"XFCE", 0, {"xfce4-keyboard-settings", nullptr, nullptr}},
    {"MATE", 1, {"mate-mouse-properties", nullptr, nullptr}},
    {"MATE", 0, {"mate-keyboard-properties", nullptr, nullptr}},
    {"LXQt", 1, {"lxqt-config-input", nullptr, nullptr}},
    {"LXQt", 0, {"lxqt-config-input", nullptr, nullptr}},
};

// Bytes are cast to unsigned char so tolower never gets a negative value.
bool SameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

int PointerSpeedFor(int position) {
    // Positions 0, 4 and 9 give 2, 10 and 20; a negative position gives 1.
    return std::clamp(2 * position + 2, 1, 20);
}

int ScrollLinesFor(int position, bool page) {
    // The position is not clamped here.
    return page ? kScrollPage : position + 1;
}

int DoubleClickMsFor(int position, int maximum) {
    // A stored value past the slider (an old profile's milliseconds) counts as its end.
    return (maximum - std::clamp(position, 0, std::max(maximum, 0)) + 1) * 100;
}

int RepeatDelayMs(int index) {
    // Index 1 gives 500 ms; any index above 3 gives 1000 ms.
    return (std::clamp(index, 0, 3) + 1) * 250;
}

int RepeatIntervalMs(int rate) {
    // 2.5 characters a second at 0, 30 at 31, evenly in between.
    const double per_second = 2.5 + std::clamp(rate, 0, 31) * (27.5 / 31.0);
    // Adding 0.5 rounds to the nearest value. Rate 31 gives 1000/30 = 33.3, so 33 ms; rate 0 gives
    // 1000/2.5 = 400 ms.
    return static_cast<int>(1000.0 / per_second + 0.5);
}

PointerControl MapPointer(int speed, bool precision) {
    // With speed 15 and precision on, motion beyond 4 pixels is scaled by 15/10 = 1.5.
    return PointerControl{
        .numerator = std::clamp(speed, 1, 20), .denominator = 10, .threshold = precision ? 4 : 0};
}

double LibinputAccelSpeed(int speed) {
    // Speed 1 gives -0.9, 10 gives 0, and 20 gives 1.0. The inner clamp already keeps the value
    // within the outer range.
    return std::clamp((std::clamp(speed, 1, 20) - 10) / 10.0, -1.0, 1.0);
}

ApplyResult ApplyPointer(const std::string& display_name, int speed, bool precision) {
    ApplyResult result;
    DisplayPtr display = OpenDisplay(display_name, result);
    if (!display)
        return result;
    const PointerControl control = MapPointer(speed, precision);
    // The two True flags make the server take both the acceleration fraction and the threshold.
    XChangePointerControl(display.get(), True, True, control.numerator, control.denominator,
                          control.threshold);
    result.libinput_devices = SetLibinputAccel(display.get(), LibinputAccelSpeed(speed));
    // Waits for the server to process the requests before the connection is closed on return.
    XSync(display.get(), False);
    result.ok = true;
    Z7_TRACE("desktop: pointer %d/%d above %d, libinput accel %.1f on %d devices",
             control.numerator, control.denominator, control.threshold, LibinputAccelSpeed(speed),
             result.libinput_devices);
    return result;
}

ApplyResult ApplyKeyRepeat(const std::string& display_name, int delay_index, int rate) {
    ApplyResult result;
    DisplayPtr display = OpenDisplay(display_name, result);
    if (!display)
        return result;
    // major and minor start as the XKB version this code was built against, and the query checks
    // compatibility with them.
    int major = XkbMajorVersion, minor = XkbMinorVersion, opcode = 0, event = 0, error = 0;
    if (!XkbQueryExtension(display.get(), &opcode, &event, &error, &major, &minor)) {
        result.error = "the X server has no keyboard extension (XKB)";
        return result;
    }
    const auto delay = static_cast<unsigned>(RepeatDelayMs(delay_index));
    const auto interval = static_cast<unsigned>(RepeatIntervalMs(rate));
    result.ok = XkbSetAutoRepeatRate(display.get(), XkbUseCoreKbd, delay, interval) == True;
    XSync(display.get(), False);
    if (!result.ok)
        result.error = "the X server refused the key repeat rate";
    Z7_TRACE("desktop: key repeat after %u ms every %u ms: %s", delay, interval,
             result.ok ? "set" : "refused");
    return result;
}

std::optional<PointerControl> ReadPointer(const std::string& display_name) {
    ApplyResult ignored;
    // The error text is discarded, because only whether a display opened matters here.
    DisplayPtr display = OpenDisplay(display_name, ignored);
    if (!display)
        return std::nullopt;
    PointerControl control;
    XGetPointerControl(display.get(), &control.numerator, &control.denominator, &control.threshold);
    return control;
}

ApplyResult ApplyDoubleClick(int milliseconds) {
    ApplyResult result;
    const char* path = std::getenv("PATH");
    const auto gsettings = FindOnPath("gsettings", path != nullptr ? path : "");
    if (!gsettings) {
        result.error = "no gsettings program: the double-click time is kept in the profile only";
        return result;
    }
    // "get" fails when the schema or its key is not installed.
    if (RunQuietly({*gsettings, "get", kMouseSchema, kDoubleClickKey}) != 0) {
        result.error = std::string("no ") + kMouseSchema + " " + kDoubleClickKey +
                       " setting: the double-click time is kept in the profile only";
        return result;
    }
    result.ok = RunQuietly({*gsettings, "set", kMouseSchema, kDoubleClickKey,
                            std::to_string(milliseconds)}) == 0;
    if (!result.ok)
        result.error = "gsettings did not take the double-click time";
    Z7_TRACE("desktop: double-click %d ms: %s", milliseconds, result.ok ? "set" : "refused");
    return result;
}

// Tries the desktop names in list order, and each name against the table rows for `which` in table
// order. The first program found on `path` returns its full path followed by the row's remaining
// non-null arguments. For "ubuntu:GNOME" and which 1, "ubuntu" matches nothing, so the result is
// {"<path>/gnome-control-center", "mouse"} when that program is present.
std::vector<std::string> FindSettingsProgram(int which, std::string_view current_desktop,
                                             std::string_view path) {
    size_t start = 0;
    // An empty list still yields one empty name, which matches no row, so the result is empty.
    while (start <= current_desktop.size()) {
        size_t end = current_desktop.find(':', start);
        if (end == std::string_view::npos)
            end = current_desktop.size();
        const std::string_view name = current_desktop.substr(start, end - start);
        for (const SettingsProgram& row : kSettingsPrograms) {
            if (row.which != which || !SameWord(name, row.desktop))
                continue;
            if (const auto program = FindOnPath(row.argv[0], path)) {
                std::vector<std::string> argv{*program};
                for (size_t i = 1; i < row.argv.size() && row.argv[i] != nullptr; ++i)
                    argv.emplace_back(row.argv[i]);
                return argv;
            }
        }
        start = end + 1;
    }
    return {};
}

}  // namespace zepho7::desktop
