// The input hook measured on an Xvfb of its own, figures printed beside their goals:
//   - key press (XTest) -> the event on the owner's (UI) thread, the hook's events posted
//     through a Qt event loop as the window has them, beside a bare XInput2 client's receipt of
//     the same raw events in the same run;
//   - the process's CPU share with the hook installed and no input.
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "input/device_hook.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Each press is injected once and waited for before the next one.
constexpr int kPresses = 300;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
    double median;
    double p99;
};
// The p99 index is clamped to the last element; with 300 values it is 297.
Figures Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// This measures the whole process's CPU time, so every thread, the hook's included, counts.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    int fds[2];
    if (::pipe(fds) != 0)
        return 1;
    // The child dies with the parent through PDEATHSIG. Xvfb writes its display number to fd 3,
    // which dup2 has made the pipe's write end.
    const pid_t xvfb = ::fork();
    if (xvfb == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(fds[1], 3);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string display = ":";
    char c = 0;
    // This reads the number up to the newline; for example, "1\n" gives ":1".
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        display += c;
    ::setenv("DISPLAY", display.c_str(), 1);

    QCoreApplication app(argc, argv);
    std::vector<Clock::time_point> pressed(kPresses);
    std::vector<Clock::time_point> on_ui(kPresses);
    std::vector<Clock::time_point> bare(kPresses);
    std::atomic<int> delivered{0};
    input::CDeviceHook hook(
        [&app](std::function<void()> task) {
            QMetaObject::invokeMethod(&app, std::move(task), Qt::QueuedConnection);
        },
        input::HookSink{[&](input::HookMessage, const input::KeyEvent& e) {
                            const int n = delivered.load();
                            // Only key-down events are recorded, at most kPresses of them.
                            // delivered is also what the injector waits on, and it is written only
                            // on this thread.
                            if (e.key_message == input::kKeyDown && n < kPresses) {
                                on_ui[static_cast<size_t>(n)] = Clock::now();
                                delivered = n + 1;
                            }
                        },
                        {}});
    // Any result other than 1 is treated as failure.
    if (hook.InstallHooks(input::kHookRecord) != 1) {
        std::fprintf(stderr, "input_bench: the hook could not be installed\n");
        return 1;
    }

    // The bare XInput2 client, on its own thread and connection.
    Display* listener = XOpenDisplay(display.c_str());
    int opcode = 0;
    int event_base = 0;
    int error_base = 0;
    XQueryExtension(listener, "XInputExtension", &opcode, &event_base, &error_base);
    int major = 2;
    int minor = 2;
    XIQueryVersion(listener, &major, &minor);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    // Only raw key presses from all master devices are selected, on the root window.
    XISetMask(bits, XI_RawKeyPress);
    XISelectEvents(listener, DefaultRootWindow(listener), &mask, 1);
    // The sync makes the selection take effect at the server before the first press is injected.
    XSync(listener, False);
    std::atomic<bool> done{false};
    std::thread bare_client([&] {
        int received = 0;
        pollfd pfd{ConnectionNumber(listener), POLLIN, 0};
        // The loop drains pending events, then waits up to 20 ms for more; done ends it if fewer
        // than kPresses arrive.
        while (!done && received < kPresses) {
            while (XPending(listener) > 0 && received < kPresses) {
                XEvent e;
                XNextEvent(listener, &e);
                if (e.xcookie.type == GenericEvent && e.xcookie.extension == opcode)
                    bare[static_cast<size_t>(received++)] = Clock::now();
            }
            ::poll(&pfd, 1, 20);
        }
    });

    // The injector: one press at a time, the next once the last reached the UI thread.
    std::thread injector([&] {
        Display* x = XOpenDisplay(display.c_str());
        const KeyCode a = XKeysymToKeycode(x, XK_a);
        for (int i = 0; i < kPresses; ++i) {
            pressed[static_cast<size_t>(i)] = Clock::now();
            XTestFakeKeyEvent(x, a, True, 0);
            XFlush(x);
            // It waits up to 200 ms for the press to reach the UI thread, so a lost press delays
            // the run without stalling it.
            const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(200);
            while (delivered.load() <= i && Clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            XTestFakeKeyEvent(x, a, False, 0);
            XFlush(x);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        XCloseDisplay(x);
        // The quit is queued to the application, so exec returns on the UI thread after the last
        // press.
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    injector.join();
    // Setting done stops the bare client even if it received fewer events than presses.
    done = true;
    bare_client.join();

    std::vector<double> hook_ms;
    std::vector<double> bare_ms;
    // The nth delivery is paired with the nth press, which assumes one delivery per press,
    // arriving in order.
    for (int i = 0; i < delivered.load(); ++i)
        hook_ms.push_back(Ms(on_ui[static_cast<size_t>(i)] - pressed[static_cast<size_t>(i)]));
    for (int i = 0; i < kPresses; ++i)
        bare_ms.push_back(Ms(bare[static_cast<size_t>(i)] - pressed[static_cast<size_t>(i)]));
    const Figures h = Of(hook_ms);
    const Figures b = Of(bare_ms);
    std::printf("key press (XTest) -> event on the UI thread, %d presses (%d delivered):\n",
                kPresses, delivered.load());
    std::printf("  hook:        median %6.3f ms (goal <= 4 ms), p99 %6.3f ms (goal <= 16 ms)\n",
                h.median, h.p99);
    std::printf("  bare XI2 client: median %6.3f ms, p99 %6.3f ms (same run, for comparison)\n",
                b.median, b.p99);

    // Idle: the hook installed, the event loop running, no input.
    const double cpu_before = CpuSeconds();
    const Clock::time_point wall_before = Clock::now();
    // This runs the event loop for five seconds with no input, then quits.
    QTimer::singleShot(5000, &app, [] { QCoreApplication::quit(); });
    app.exec();
    // For example, 0.0025 s of CPU over 5 s of wall time gives 0.05 %.
    const double share = (CpuSeconds() - cpu_before) /
                         std::chrono::duration<double>(Clock::now() - wall_before).count() * 100.0;
    std::printf("hook installed, idle 5 s: %.4f %% of a core (goal <= 0.05 %%)\n", share);

    // The hook is removed and the listener closed before Xvfb is stopped and reaped.
    hook.RemoveHooks();
    XCloseDisplay(listener);
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    return 0;
}
