/*
 * Measures how long the UI thread is kept from its loop. The constructor swaps GLib's poll
 * function for PollHook, which sums the time spent polling, and starts a 1 ms timer. Each OnTick
 * takes the gap since the last tick, subtracts poll time and the processor waits outside poll, and
 * keeps the longest values per second and per run. WriteSecond logs and resets the second. Through
 * g_poll_meter, only one meter at a time hooks the loop.
 */
#include "app/stall_meter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/trace.h"

namespace zepho7::app {

namespace {

constexpr double kReportMs = 16;

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// GLib's poll hook has no user data: the one meter of the UI thread's loop.
StallMeter* g_poll_meter = nullptr;

// GLib's main-loop calls, found in the process (Qt loaded GLib) rather than linked.
struct GLibLoop {
    using PollFunction = int (*)(void*, unsigned, int);
    // Each stays null when its symbol is not found in the loaded process.
    void* (*context_default)() = nullptr;
    PollFunction (*get_poll)(void*) = nullptr;
    void (*set_poll)(void*, PollFunction) = nullptr;

    static GLibLoop Find() {
        GLibLoop g;
        g.context_default =
            reinterpret_cast<void* (*)()>(::dlsym(RTLD_DEFAULT, "g_main_context_default"));
        g.get_poll = reinterpret_cast<PollFunction (*)(void*)>(
            ::dlsym(RTLD_DEFAULT, "g_main_context_get_poll_func"));
        g.set_poll = reinterpret_cast<void (*)(void*, PollFunction)>(
            ::dlsym(RTLD_DEFAULT, "g_main_context_set_poll_func"));
        return g;
    }
    [[nodiscard]] bool Usable() const {
        return context_default != nullptr && get_poll != nullptr && set_poll != nullptr;
    }
};

}  // namespace

// The initialisers follow the declared member order: schedstat_fd_ is open before last_wait_ms_
// reads it, and last_ is set before second_end_ adds a second to it.
StallMeter::StallMeter(const char* log_path)
    : log_(log_path != nullptr && log_path[0] != '\0' ? std::fopen(log_path, "a") : nullptr),
      schedstat_fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)),
      last_(Clock::now()),
      last_wait_ms_(RunQueueWaitMs()),
      second_end_(last_ + std::chrono::seconds(1)) {
    // The loop of the main thread runs GLib's default context.
    if (const GLibLoop glib = GLibLoop::Find(); glib.Usable() && g_poll_meter == nullptr) {
        // Kept so TimedPoll can call through to it and the destructor can put it back.
        loop_poll_ = glib.get_poll(glib.context_default());
        if (loop_poll_ != nullptr) {
            g_poll_meter = this;
            glib.set_poll(glib.context_default(), &StallMeter::PollHook);
        }
    }
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { OnTick(); });
    timer_.start();
}

StallMeter::~StallMeter() {
    if (g_poll_meter == this) {
        const GLibLoop glib = GLibLoop::Find();
        glib.set_poll(glib.context_default(), loop_poll_);
        g_poll_meter = nullptr;
    }
    WriteSecond(Clock::now());
    std::fprintf(stderr, "zepho7: longest UI thread stall %.1f ms, held by the program %.1f ms\n",
                 run_.gap_ms, run_.held_ms);
    if (schedstat_fd_ >= 0)
        ::close(schedstat_fd_);
}

// The hook takes no user data, so it reaches the meter through g_poll_meter, which is set only
// while the hook is installed.
int StallMeter::PollHook(void* fds, unsigned count, int timeout) {
    return g_poll_meter->TimedPoll(fds, count, timeout);
}

int StallMeter::TimedPoll(void* fds, unsigned count, int timeout) {
    const Clock::time_point start = Clock::now();
    const double wait = RunQueueWaitMs();
    const int result = loop_poll_(fds, count, timeout);
    idle_ms_ += Ms(Clock::now() - start);
    // Processor waits inside poll are already counted in idle_ms_; OnTick takes them out of the
    // total wait so they are not subtracted twice.
    idle_wait_ms_ += RunQueueWaitMs() - wait;
    return result;
}

double StallMeter::RunQueueWaitMs() const {
    if (schedstat_fd_ < 0)
        return 0;
    // "<run ns> <wait ns> <slices>"
    char text[96] = {};
    // pread at offset 0 rereads the file each time without seeking, and the zeroed buffer's spare
    // last byte ends the text. The first number is skipped and the second, in ns, becomes ms:
    // "5000000 2500000 7" gives 2.5.
    const ssize_t n = ::pread(schedstat_fd_, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    static_cast<void>(std::strtoull(text, &end, 10));
    return static_cast<double>(std::strtoull(end, nullptr, 10)) / 1e6;
}

void StallMeter::OnTick() {
    const Clock::time_point now = Clock::now();
    const double wait = RunQueueWaitMs();
    const double gap = Ms(now - last_);
    // Less the loop's own waits, and the waits for a processor outside them.
    const double idle = idle_ms_ - last_idle_ms_;
    // Example: a gap of 30 ms, poll time 8, and a processor wait of 5 of which 3 fell inside poll
    // give busy_wait 2 and held 20, over kReportMs, so the stall is traced.
    const double busy_wait = (wait - last_wait_ms_) - (idle_wait_ms_ - last_idle_wait_ms_);
    // Both clamps keep held at 0 or more when the wait figure drops or the poll time exceeds the
    // gap.
    const double held = std::max(0.0, gap - idle - std::max(0.0, busy_wait));
    last_ = now;
    last_wait_ms_ = wait;
    last_idle_ms_ = idle_ms_;
    last_idle_wait_ms_ = idle_wait_ms_;
    for (Longest* l : {&second_, &run_}) {
        l->gap_ms = std::max(l->gap_ms, gap);
        l->held_ms = std::max(l->held_ms, held);
    }
    if (held > kReportMs)
        Z7_TRACE("stall meter: %.1f ms held, gap %.1f ms, ended at %.0f ms", held, gap,
                 Ms(now.time_since_epoch()));
    // This is checked only on ticks, and the next second counts from now, so a long stall
    // stretches that second.
    if (now >= second_end_)
        WriteSecond(now);
}

void StallMeter::WriteSecond(Clock::time_point now) {
    if (log_ != nullptr) {
        std::fprintf(log_.get(), "%.0f %.1f %.1f\n", Ms(now.time_since_epoch()), second_.gap_ms,
                     second_.held_ms);
        std::fflush(log_.get());
    }
    second_ = Longest{};
    second_end_ = now + std::chrono::seconds(1);
}

}  // namespace zepho7::app
