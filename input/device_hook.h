// The input hook: system-wide key and button events from the X server (XInput2 raw events on the
// program's own connections) handed to the owner as plain values, and the keyboard held back
// from other programs (a keyboard grab) while the hook is installed. See docs/input.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "input/hook_events.h"

namespace input {

// Where the events go. Both run on the owner's thread (see CDeviceHook::Post).
struct HookSink {
    std::function<void(HookMessage, const KeyEvent&)> key;
    std::function<void(HookMessage, const MouseEvent&)> mouse;
};

// The message a key event is sent as in `mode`; false for modes that send none.
bool KeyMessageOfMode(int mode, HookMessage& message) noexcept;
// The same for button events; only the recording and editing modes send them.
bool MouseMessageOfMode(int mode, HookMessage& message) noexcept;
// X button number → mouse message and extra-button number; false for the wheel and others.
bool MouseMessageOfButton(int x_button, bool press, std::uint32_t& message,
                          int& extra_button) noexcept;

class CDeviceHook final : public HookControl {
  public:
    // Runs a task on the owner's thread (the window's UI thread). The reader thread hands every
    // event over through it, so the sink never runs on the reader thread.
    using Post = std::function<void(std::function<void()>)>;

    struct Options {
        std::string display;  // empty: $DISPLAY
        // How long a keyboard held by another program is asked for again before giving up.
        std::chrono::milliseconds grab_retry{200};
    };

    enum class Failure {
        kNone,
        kNoDisplay,     // no X server (Wayland without Xwayland, a console)
        kNoXInput2,     // the server lacks XInputExtension 2.0 or later
        kKeyboardHeld,  // another program holds the keyboard
    };

    CDeviceHook(Post post, HookSink sink, Options options);
    CDeviceHook(Post post, HookSink sink) : CDeviceHook(std::move(post), std::move(sink), {}) {}
    ~CDeviceHook() override;
    CDeviceHook(const CDeviceHook&) = delete;
    CDeviceHook& operator=(const CDeviceHook&) = delete;

    // 1: installed for `mode` (replacing an installation), the keyboard grabbed, events flowing.
    // 0: nothing changed; LastFailure() tells why. Waits at most grab_retry for the keyboard.
    int InstallHooks(int mode) override;
    // Ungrabs the keyboard and stops the events; events already on their way are dropped.
    // Harmless when nothing is installed. Returns 1.
    int RemoveHooks() override;
    // The X server's clock (one round trip); 0 without a display.
    std::uint32_t CurrentTime() const override;

    [[nodiscard]] bool Installed() const noexcept;
    [[nodiscard]] int Mode() const noexcept;
    [[nodiscard]] Failure LastFailure() const noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace input
