// The desktop's pointer and keyboard settings that the performance panel and zepho7ctl offer:
// the values the program keeps for the whole process, how they are computed from the panel's
// sliders, and how they reach the X server and the desktop. Applied only when the user changes
// them, never at start-up or on a profile switch. No Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zepho7::desktop {

// The process-wide values, as the panel computes them.
struct SystemValues {
    int pointer_speed = 10;  // 1..20
    bool pointer_precision = true;
    int scroll_lines = 3;  // 255: one page
    int double_click_ms = 500;
    int repeat_rate = 31;  // 0..31, 31 the fastest
    int repeat_delay = 1;  // index 0..3
};

inline constexpr int kScrollPage = 255;
inline constexpr int kPointerSpeedSliderMax = 9;

// Slider position v (0..9) -> pointer speed 2v + 2, held within 1..20.
[[nodiscard]] int PointerSpeedFor(int position);
// Wheel lines from the slider position v: v + 1, or kScrollPage when scrolling by page.
[[nodiscard]] int ScrollLinesFor(int position, bool page);
// Double-click time from the slider position v (held within 0..m) and the slider's maximum m:
// (m - v + 1) × 100.
[[nodiscard]] int DoubleClickMsFor(int position, int maximum);
// Repeat delay index 0..3 -> 250, 500, 750, 1000 ms (outside: held within).
[[nodiscard]] int RepeatDelayMs(int index);
// Repeat rate 0..31 -> the interval between repeats: 2.5 to 30 characters a second.
[[nodiscard]] int RepeatIntervalMs(int rate);

// The core pointer's acceleration for a speed (1..20) and the precision flag: the pointer moves
// speed/10 times as fast once it moved more than `threshold` pixels at once; with precision
// off the threshold is 0, so the factor is a plain speed. Rises with the speed.
struct PointerControl {
    int numerator = 10;
    int denominator = 10;
    int threshold = 4;
    bool operator==(const PointerControl&) const = default;
};
[[nodiscard]] PointerControl MapPointer(int speed, bool precision);
// libinput's "Accel Speed" (-1..1) for a speed 1..20: (speed - 10) / 10, held within.
[[nodiscard]] double LibinputAccelSpeed(int speed);

// What reached the desktop; `error` says why something did not.
struct ApplyResult {
    bool ok = false;
    int libinput_devices = 0;  // pointer devices whose "Accel Speed" was set
    std::string error;
};

// On the X server `display_name` (empty: $DISPLAY). Each opens its own connection, so any
// thread may call them, and they wait only for the X server.
[[nodiscard]] ApplyResult ApplyPointer(const std::string& display_name, int speed, bool precision);
[[nodiscard]] ApplyResult ApplyKeyRepeat(const std::string& display_name, int delay_index,
                                         int rate);
// The core pointer's current acceleration (for checks); empty without a display.
[[nodiscard]] std::optional<PointerControl> ReadPointer(const std::string& display_name);

// The double-click time through GSettings ("org.gnome.desktop.peripherals.mouse
// double-click"), with the `gsettings` program found on PATH; not ok (and nothing changed) when
// the program or the schema is missing. Runs a short child process: not for the UI thread.
[[nodiscard]] ApplyResult ApplyDoubleClick(int milliseconds);

// The desktop's own mouse (which 1) or keyboard (which 0) settings program for the desktop
// named by `current_desktop` (XDG_CURRENT_DESKTOP, a ":"-separated list) whose program is found
// in `path` (PATH): its command line, or empty when none is found.
[[nodiscard]] std::vector<std::string> FindSettingsProgram(int which,
                                                           std::string_view current_desktop,
                                                           std::string_view path);

}  // namespace zepho7::desktop
