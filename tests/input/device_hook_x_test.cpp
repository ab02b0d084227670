// The input hook on a real X server: the binary starts its own Xvfb, injects keys and buttons
// with XTest from a separate connection, and checks what the hook delivers beside what a bare
// XInput2 client and an ordinary focused window receive in the same run.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/device_hook.h"

// X11 last: it defines macros (None, Bool) that clash with other headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// X's CurrentTime macro would rename the hook's method of the same name.
constexpr Time kXCurrentTime = CurrentTime;
#undef CurrentTime

namespace {

using namespace std::chrono_literals;
using input::CDeviceHook;
using input::HookMessage;
using input::KeyEvent;
using input::MouseEvent;

// The display name every client and hook in this binary opens; main fills it from the number Xvfb
// reports before any test runs.
std::string g_display;

// The owner's thread of these tests is the test's own: posted events wait here until pumped.
class Inbox {
  public:
    // The hook is built with this as its poster, so it is called from the hook's own thread;
    // notify_one is enough because only the test thread pumps.
    void Post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        ready_.notify_one();
    }
    // Runs posted tasks until `done` holds or `limit` passed; returns `done()`.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        // The deadline is fixed once, so `limit` bounds the whole pump rather than each wait. Each
        // task runs after the lock is dropped, so a task that posts again cannot deadlock. On
        // timeout it still returns `done()`, so a condition met by the last task run counts as
        // success.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!ready_.wait_until(lock, end, [&] { return !tasks_.empty(); }))
                return done();
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
        return true;
    }
    // `done` never holds, so every task posted within `span` runs and the call always lasts the
    // full span. Tests use it after WaitFor to let any surplus event arrive before they check the
    // count.
    void PumpFor(std::chrono::milliseconds span) {
        PumpUntil([] { return false; }, span);
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

// One delivery from the hook; `is_key` says whether `key` or `mouse` carries the data, and the
// other stays default.
struct Received {
    HookMessage message;
    KeyEvent key;
    MouseEvent mouse;
    bool is_key;
};

// A plain X client: XTest injection, and its own view of the keyboard.
class XClient {
  public:
    // Each XClient has its own connection, so injection, listening and focus come from separate
    // clients. `d_` is null when the display cannot be opened, which the destructor checks.
    // Copying is deleted so two objects never close the same Display.
    XClient() : d_(XOpenDisplay(g_display.c_str())) {}
    ~XClient() {
        if (d_ != nullptr)
            XCloseDisplay(d_);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    Display* D() const { return d_; }

    // The key code comes from the server's current keymap, and delay 0 sends the event at once.
    // XSync waits until the server has handled it, so a sleep between two calls becomes the gap
    // between their server time stamps.
    void Key(KeySym sym, bool press) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), press ? True : False, 0);
        XSync(d_, False);
    }
    void Tap(KeySym sym) {
        Key(sym, true);
        Key(sym, false);
    }
    void Button(unsigned int button, bool press) {
        XTestFakeButtonEvent(d_, button, press ? True : False, 0);
        XSync(d_, False);
    }
    // Asks the server for the core keyboard's locked modifiers; the Lock bit is the Caps Lock
    // state.
    bool CapsLocked() {
        XkbStateRec state{};
        XkbGetState(d_, XkbUseCoreKbd, &state);
        return (state.locked_mods & LockMask) != 0;
    }

  private:
    Display* d_;
};

// A bare XInput2 client listening to the same raw events, for their time stamps.
class RawListener : public XClient {
  public:
    // Selects raw key press and release on the root window for all master devices after asking for
    // XInput 2.2. The extension's opcode is kept to pick out its events.
    RawListener() {
        int event = 0;
        int error = 0;
        XQueryExtension(D(), "XInputExtension", &opcode_, &event, &error);
        int major = 2;
        int minor = 2;
        XIQueryVersion(D(), &major, &minor);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISelectEvents(D(), DefaultRootWindow(D()), &mask, 1);
        XSync(D(), False);
    }
    // The time stamps of the raw key events received so far.
    std::vector<uint32_t> KeyTimes() {
        std::vector<uint32_t> times;
        XSync(D(), False);
        while (XPending(D()) > 0) {
            XEvent e;
            XNextEvent(D(), &e);
            if (e.xcookie.type == GenericEvent && e.xcookie.extension == opcode_ &&
                XGetEventData(D(), &e.xcookie)) {
                times.push_back(
                    static_cast<uint32_t>(static_cast<XIRawEvent*>(e.xcookie.data)->time));
                XFreeEventData(D(), &e.xcookie);
            }
        }
        return times;
    }

  private:
    int opcode_ = 0;
};

// An ordinary program's window with the keyboard focus: counts the key presses it gets.
class FocusedWindow : public XClient {
  public:
    // Focus is set only after MapNotify arrives, because the server refuses focus to a window that
    // is not yet viewable.
    FocusedWindow() {
        window_ = XCreateSimpleWindow(D(), DefaultRootWindow(D()), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(D(), window_, KeyPressMask | StructureNotifyMask);
        XMapWindow(D(), window_);
        XEvent e;
        do {
            XNextEvent(D(), &e);
        } while (e.type != MapNotify);
        XSetInputFocus(D(), window_, RevertToParent, kXCurrentTime);
        XSync(D(), False);
    }
    // The count accumulates across calls. In the Caps Lock test it is 1 before the hook, still 1
    // while the hook is installed, then 3 once the Caps Lock and A taps after removal are counted.
    int KeyPresses() {
        XSync(D(), False);
        while (XPending(D()) > 0) {
            XEvent e;
            XNextEvent(D(), &e);
            if (e.type == KeyPress)
                ++presses_;
        }
        return presses_;
    }

  private:
    Window window_ = 0;
    int presses_ = 0;
};

class HookTest : public ::testing::Test {
  protected:
    // The hook's poster feeds `inbox_`, so its callbacks run only on the test thread inside
    // PumpUntil, and `got_` needs no lock. `inbox_` and `got_` are declared before `hook_`, so
    // they are built before the hook and destroyed after it.
    HookTest()
        : hook_([this](std::function<void()> task) { inbox_.Post(std::move(task)); },
                {[this](HookMessage m, const KeyEvent& k) {
                     got_.push_back({m, k, {}, true});
                 },
                 [this](HookMessage m, const MouseEvent& e) {
                     got_.push_back({m, {}, e, false});
                 }},
                {g_display, 200ms}) {}

    // Pumps for up to 3 s until at least `count` deliveries arrived.
    bool WaitFor(size_t count) {
        return inbox_.PumpUntil([&] { return got_.size() >= count; }, 3s);
    }

    Inbox inbox_;
    std::vector<Received> got_;
    CDeviceHook hook_;
    XClient injector_;
};

// Modes 1 and 2 give key messages only. Modes 4 to 32 give both a keyboard and a mouse message,
// and 64 and 256 give neither.
TEST(HookModes, MessagesOfEachModeAndButton) {
    struct Case {
        int mode;
        bool key;
        HookMessage key_message;
        bool mouse;
        HookMessage mouse_message;
    };
    const Case cases[] = {
        {1, true, HookMessage::kSingleKey, false, {}},
        {2, true, HookMessage::kHitKey, false, {}},
        {4, true, HookMessage::kKeyboardMacro, true, HookMessage::kMouseMacro},
        {8, true, HookMessage::kKeyboardMacroPrevious, true, HookMessage::kMouseMacroPrevious},
        {16, true, HookMessage::kKeyboardMacroLater, true, HookMessage::kMouseMacroLater},
        {32, true, HookMessage::kKeyboardMacroSingle, true, HookMessage::kMouseMacroSingle},
        {64, false, {}, false, {}},
        {256, false, {}, false, {}},
    };
    for (const Case& c : cases) {
        HookMessage m{};
        EXPECT_EQ(input::KeyMessageOfMode(c.mode, m), c.key) << c.mode;
        if (c.key) {
            EXPECT_EQ(m, c.key_message) << c.mode;
        }
        EXPECT_EQ(input::MouseMessageOfMode(c.mode, m), c.mouse) << c.mode;
        if (c.mouse) {
            EXPECT_EQ(m, c.mouse_message) << c.mode;
        }
    }
    struct ButtonCase {
        int x_button;
        bool taken;
        uint32_t down;
        int extra;
    };
    // X buttons 1, 3 and 2 are left, right and middle. Buttons 8 and 9 are extra buttons 1 and 2,
    // and wheel buttons 4 and 7 are not taken. The release message is always the press message
    // plus one.
    const ButtonCase buttons[] = {{1, true, input::kLeftButtonDown, 0},
                                  {3, true, input::kRightButtonDown, 0},
                                  {2, true, input::kMiddleButtonDown, 0},
                                  {8, true, input::kExtraButtonDown, 1},
                                  {9, true, input::kExtraButtonDown, 2},
                                  {4, false, 0, 0},
                                  {7, false, 0, 0}};
    for (const ButtonCase& b : buttons) {
        uint32_t message = 0;
        int extra = -1;
        EXPECT_EQ(input::MouseMessageOfButton(b.x_button, true, message, extra), b.taken);
        if (b.taken) {
            EXPECT_EQ(message, b.down) << b.x_button;
            EXPECT_EQ(extra, b.extra) << b.x_button;
            input::MouseMessageOfButton(b.x_button, false, message, extra);
            EXPECT_EQ(message, b.down + 1) << b.x_button;
        }
    }
}

TEST_F(HookTest, RecordingTakesTheServersTimeStampsOfEachEvent) {
    RawListener listener;
    ASSERT_EQ(hook_.InstallHooks(input::kHookRecord), 1);
    // Read from the hook before any event, on the server's clock; the first event must come within
    // 1 s after it.
    const uint32_t start = hook_.CurrentTime();
    // A down, 120 ms, A up, 180 ms, B down, 80 ms, B up.
    injector_.Key(XK_a, true);
    std::this_thread::sleep_for(120ms);
    injector_.Key(XK_a, false);
    std::this_thread::sleep_for(180ms);
    injector_.Key(XK_b, true);
    std::this_thread::sleep_for(80ms);
    injector_.Key(XK_b, false);
    ASSERT_TRUE(WaitFor(4));
    const std::vector<uint32_t> seen = listener.KeyTimes();
    ASSERT_EQ(seen.size(), 4u);
    // The expected scan codes are 0x1E for A and 0x30 for B.
    const struct {
        uint32_t message;
        uint16_t scan;
    } expected[] = {{input::kKeyDown, 0x1E},
                    {input::kKeyUp, 0x1E},
                    {input::kKeyDown, 0x30},
                    {input::kKeyUp, 0x30}};
    const uint32_t gaps[] = {120, 180, 80};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got_[i].message, HookMessage::kKeyboardMacro);
        EXPECT_EQ(got_[i].key.key_message, expected[i].message) << i;
        EXPECT_EQ(got_[i].key.scan_code, expected[i].scan) << i;
        EXPECT_FALSE(got_[i].key.extended);
        EXPECT_EQ(got_[i].key.time_ms, seen[i]) << i;
        if (i > 0) {
            // Because Key syncs with the server, each gap is at least the sleep before it, e.g.
            // the B press is at least 180 ms after the A release.
            EXPECT_GE(got_[i].key.time_ms - got_[i - 1].key.time_ms, gaps[i - 1]) << i;
        }
    }
    // The start is on the same clock.
    EXPECT_LE(start, got_[0].key.time_ms);
    EXPECT_LT(got_[0].key.time_ms - start, 1000u);

    // Buttons: right, back, forward as messages; the wheel is not.
    injector_.Button(3, true);
    injector_.Button(3, false);
    injector_.Button(4, true);
    injector_.Button(4, false);
    // The press of 8 and the release of 9 give extra button 1 down and extra button 2 up. The
    // wheel clicks add nothing, so exactly eight entries are expected.
    injector_.Button(8, true);
    injector_.Button(9, false);
    ASSERT_TRUE(WaitFor(8));
    inbox_.PumpFor(100ms);
    ASSERT_EQ(got_.size(), 8u);
    EXPECT_EQ(got_[4].message, HookMessage::kMouseMacro);
    EXPECT_EQ(got_[4].mouse.mouse_message, input::kRightButtonDown);
    EXPECT_EQ(got_[5].mouse.mouse_message, input::kRightButtonUp);
    EXPECT_EQ(got_[6].mouse.mouse_message, input::kExtraButtonDown);
    EXPECT_EQ(got_[6].mouse.extra_button, 1);
    EXPECT_EQ(got_[7].mouse.mouse_message, input::kExtraButtonUp);
    EXPECT_EQ(got_[7].mouse.extra_button, 2);
    hook_.RemoveHooks();
}

TEST_F(HookTest, AKeyHeldUnderAutoRepeatIsOnePressAndOneRelease) {
    // With auto repeat on, a key held for 1 s would normally repeat; the hook must still report
    // one press and one release.
    XAutoRepeatOn(injector_.D());
    ASSERT_EQ(hook_.InstallHooks(input::kHookRecord), 1);
    injector_.Key(XK_a, true);
    std::this_thread::sleep_for(1s);
    injector_.Key(XK_a, false);
    ASSERT_TRUE(WaitFor(2));
    inbox_.PumpFor(200ms);
    ASSERT_EQ(got_.size(), 2u);
    EXPECT_EQ(got_[0].key.key_message, input::kKeyDown);
    EXPECT_EQ(got_[1].key.key_message, input::kKeyUp);
}

TEST_F(HookTest, WhileInstalledOtherProgramsGetNoKeysAndCapsLockStillToggles) {
    FocusedWindow other;
    injector_.Tap(XK_a);
    ASSERT_EQ(other.KeyPresses(), 1);
    const bool caps = injector_.CapsLocked();

    // Capture mode: the focused window must get nothing. Each tap gives a press and a release, so
    // the four taps make eight deliveries, and the presses sit at even indices.
    ASSERT_EQ(hook_.InstallHooks(input::kHookCaptureKey), 1);
    injector_.Tap(XK_a);
    injector_.Tap(XK_Caps_Lock);
    // Right Ctrl and keypad Enter carry the extended flag.
    injector_.Tap(XK_Control_R);
    injector_.Tap(XK_KP_Enter);
    ASSERT_TRUE(WaitFor(8)) << got_.size();
    EXPECT_EQ(other.KeyPresses(), 1);
    EXPECT_NE(injector_.CapsLocked(), caps);
    EXPECT_EQ(got_[0].message, HookMessage::kSingleKey);
    EXPECT_EQ(got_[2].key.scan_code, 0x3A);
    EXPECT_EQ(got_[4].key.scan_code, 0x1D);
    EXPECT_TRUE(got_[4].key.extended);
    EXPECT_EQ(got_[6].key.scan_code, 0x1C);
    EXPECT_TRUE(got_[6].key.extended);

    hook_.RemoveHooks();
    hook_.RemoveHooks();  // twice is harmless
    // This second Caps Lock tap undoes the one made while captured, so the lock state returns to
    // what it was at the start.
    injector_.Tap(XK_Caps_Lock);
    injector_.Tap(XK_a);
    inbox_.PumpFor(200ms);
    EXPECT_EQ(other.KeyPresses(), 3);
    EXPECT_EQ(got_.size(), 8u);  // nothing after the removal
    EXPECT_EQ(injector_.CapsLocked(), caps);
}

// Another client holds the keyboard grab, so installation keeps retrying for the 200 ms given to
// the hook and then returns 0. The elapsed time must be at least about 190 ms and under 600 ms.
TEST_F(HookTest, AKeyboardHeldByAnotherProgramGivesZeroWithinTheRetryAndChangesNothing) {
    XClient holder;
    ASSERT_EQ(XGrabKeyboard(holder.D(), DefaultRootWindow(holder.D()), False, GrabModeAsync,
                            GrabModeAsync, kXCurrentTime),
              GrabSuccess);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(hook_.InstallHooks(input::kHookRecord), 0);
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(waited, 190ms);
    EXPECT_LT(waited, 600ms);
    EXPECT_FALSE(hook_.Installed());
    EXPECT_EQ(hook_.Mode(), 0);
    EXPECT_EQ(hook_.LastFailure(), CDeviceHook::Failure::kKeyboardHeld);
    injector_.Tap(XK_a);
    inbox_.PumpFor(200ms);
    EXPECT_TRUE(got_.empty());

    XUngrabKeyboard(holder.D(), kXCurrentTime);
    XSync(holder.D(), False);
    EXPECT_EQ(hook_.InstallHooks(input::kHookRecord), 1);
    EXPECT_EQ(hook_.LastFailure(), CDeviceHook::Failure::kNone);
}

TEST_F(HookTest, ANewModeReplacesTheInstallationAndEveryEndReleasesTheKeyboard) {
    ASSERT_EQ(hook_.InstallHooks(input::kHookRecord), 1);
    ASSERT_EQ(hook_.InstallHooks(input::kHookCaptureKey), 1);
    EXPECT_EQ(hook_.Mode(), input::kHookCaptureKey);
    injector_.Tap(XK_b);
    injector_.Button(1, true);
    injector_.Button(1, false);
    ASSERT_TRUE(WaitFor(2));
    inbox_.PumpFor(100ms);
    ASSERT_EQ(got_.size(), 2u);  // capture sends no mouse messages
    EXPECT_EQ(got_[0].message, HookMessage::kSingleKey);

    XClient other;
    // Probes whether the keyboard is grabbed elsewhere. It ungrabs right away so the probe itself
    // never keeps the grab; AlreadyGrabbed means a hook holds it.
    const auto try_grab = [&] {
        const int status = XGrabKeyboard(other.D(), DefaultRootWindow(other.D()), False,
                                         GrabModeAsync, GrabModeAsync, kXCurrentTime);
        XUngrabKeyboard(other.D(), kXCurrentTime);
        XSync(other.D(), False);
        return status;
    };
    EXPECT_EQ(try_grab(), AlreadyGrabbed);
    hook_.RemoveHooks();
    EXPECT_EQ(try_grab(), GrabSuccess);
    {
        // A second hook with a no-op poster and no callbacks; it must release its grab when
        // destroyed, without RemoveHooks.
        CDeviceHook second([](std::function<void()>) {}, {}, {g_display, 200ms});
        ASSERT_EQ(second.InstallHooks(input::kHookRecord), 1);
        EXPECT_EQ(try_grab(), AlreadyGrabbed);
    }
    EXPECT_EQ(try_grab(), GrabSuccess);  // the destructor let go
}

TEST(HookWithoutDisplay, InstallGivesZeroAndSaysWhy) {
    // No server is expected on display 250. The failure is kNoDisplay, CurrentTime gives 0, and
    // RemoveHooks still returns 1 with nothing installed.
    CDeviceHook hook([](std::function<void()>) {}, {}, {":250", 200ms});
    EXPECT_EQ(hook.InstallHooks(input::kHookRecord), 0);
    EXPECT_EQ(hook.LastFailure(), CDeviceHook::Failure::kNoDisplay);
    EXPECT_EQ(hook.CurrentTime(), 0u);
    EXPECT_EQ(hook.RemoveHooks(), 1);
}

}  // namespace

// Google Test flags are taken out before the fork, so the child never sees them.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int fds[2];
    if (::pipe(fds) != 0)
        return 1;
    // The child asks for SIGTERM when its parent dies, so a crashed test run leaves no Xvfb. Xvfb
    // writes the display number it chose, then a newline, to descriptor 3, which is the pipe's
    // write end. -noreset keeps the server from resetting when its last client leaves.
    const pid_t xvfb = ::fork();
    if (xvfb == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(fds[1], 3);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-noreset",
                 "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's copy of the write end is closed first, so if exec fails the child's _exit ends
    // the pipe and the read sees end of file. For example, Xvfb writing "1\n" gives display ":1".
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    int result = 1;
    // An empty number means Xvfb never reported a display; the run fails without starting any
    // test.
    if (number.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
    } else {
        g_display = ":" + number;
        result = RUN_ALL_TESTS();
    }
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    return result;
}
