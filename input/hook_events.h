// Keyboard and mouse events as the input hook hands them to the panels: plain values, no X11
// types, so the panels and their tests need no display.
#pragma once

#include <cstdint>

namespace input {

// What the hook is installed for; one bit at a time. Other values hold the keyboard back and
// deliver nothing.
enum HookMode : int {
    kHookCaptureKey = 1,    // one key for the key assignment panel
    kHookHitKey = 2,        // unused by the program
    kHookRecord = 4,        // record a macro
    kHookInsertBefore = 8,  // insert before the selected event
    kHookInsertAfter = 16,  // insert after the selected event
    kHookReplace = 32,      // replace the selected event
};

// The message an event is delivered as; the window routes each to the current page's panels.
enum class HookMessage : int {
    kSingleKey = 1,
    kHitKey = 2,
    kKeyboardMacro = 3,
    kMouseMacro = 4,
    kKeyboardMacroSingle = 5,
    kKeyboardMacroPrevious = 6,
    kKeyboardMacroLater = 7,
    kMouseMacroSingle = 12,
    kMouseMacroPrevious = 13,
    kMouseMacroLater = 14,
};

// Key messages: a press is kKeyDown or kSystemKeyDown.
inline constexpr std::uint32_t kKeyDown = 0x100;
inline constexpr std::uint32_t kKeyUp = 0x101;
inline constexpr std::uint32_t kSystemKeyDown = 0x104;
inline constexpr std::uint32_t kSystemKeyUp = 0x105;

// Mouse messages; the extra buttons carry their number (1 back, 2 forward) in the event.
inline constexpr std::uint32_t kLeftButtonDown = 0x201;
inline constexpr std::uint32_t kLeftButtonUp = 0x202;
inline constexpr std::uint32_t kRightButtonDown = 0x204;
inline constexpr std::uint32_t kRightButtonUp = 0x205;
inline constexpr std::uint32_t kMiddleButtonDown = 0x207;
inline constexpr std::uint32_t kMiddleButtonUp = 0x208;
inline constexpr std::uint32_t kExtraButtonDown = 0x20B;
inline constexpr std::uint32_t kExtraButtonUp = 0x20C;

struct KeyEvent {
    std::uint32_t key_message = kKeyDown;
    std::uint16_t scan_code = 0;  // set-1 scan code, as the key table lists it
    bool extended = false;        // the key table's extended flag
    std::uint32_t time_ms = 0;    // the X server's time stamp
};

struct MouseEvent {
    std::uint32_t mouse_message = kLeftButtonDown;
    int extra_button = 0;  // 1 or 2 for kExtraButtonDown/Up, else 0
    int root_x = 0;
    int root_y = 0;
    std::uint32_t time_ms = 0;  // the X server's time stamp
};

// Installs and removes the hooks. The window owns the real one; panels only hold this view.
class HookControl {
  public:
    virtual ~HookControl() = default;
    // 1 when installed, 0 when the keyboard could not be taken (nothing changed then).
    virtual int InstallHooks(int mode) = 0;
    virtual int RemoveHooks() = 0;
    // The X server's clock in milliseconds, the clock the events' time stamps use.
    virtual std::uint32_t CurrentTime() const = 0;
};

}  // namespace input
