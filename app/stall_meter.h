// An opt-in measure of how long the UI thread stays away from its event loop. A precise 1 ms
// timer notes the time between two of its expiries: when the thread is busy (or waits) for
// S ms, the next expiry comes S ms late, so the longest gap is the longest stall, to within the
// timer's period.
//
// On a loaded machine, or a virtual one whose host wakes a sleeping processor late, a gap also
// holds time the program had no part in: the event loop's own wait that ended late, and time
// the thread was ready but waited for a processor (the scheduler's figure in
// /proc/thread-self/schedstat). So the meter also keeps each gap without these ("held"): the
// time the program itself held the thread, a wait for a device included. The loop's waits are
// timed around its poll call (GLib's main loop, which Qt uses on Linux; found at run time, so
// the program does not link GLib for this; without it only the processor waits are taken out).
//
// Switched on by ZEPHO7_STALL_METER=FILE: once a second "<steady clock ms> <longest gap ms>
// <longest held ms>" of that second goes to FILE (so a benchmark can pick the seconds of its
// scenario), and at the end the run's longest figures go to standard error. A held time longer
// than a frame (16 ms) also leaves a trace line, after the lines of what held the thread, with
// the steady clock time it ended (to find it in a profile taken with that clock, such as
// `perf record -k CLOCK_MONOTONIC`).
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace zepho7::app {

class StallMeter : public QObject {
  public:
    // Starts measuring on the thread that makes it; `log_path` receives the per-second lines.
    explicit StallMeter(const char* log_path);
    ~StallMeter() override;
    StallMeter(const StallMeter&) = delete;
    StallMeter& operator=(const StallMeter&) = delete;

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    struct Longest {
        double gap_ms = 0;
        double held_ms = 0;  // without the loop's own waits and the waits for a processor
    };
    using Clock = std::chrono::steady_clock;

    void OnTick();
    void WriteSecond(Clock::time_point now);
    // Around the event loop's poll.
    int TimedPoll(void* fds, unsigned count, int timeout);
    static int PollHook(void* fds, unsigned count, int timeout);
    // The thread's total wait for a processor so far, in ms; 0 when the kernel does not say.
    double RunQueueWaitMs() const;

    QTimer timer_;
    std::unique_ptr<std::FILE, FileCloser> log_;
    int schedstat_fd_ = -1;
    Clock::time_point last_;
    double last_wait_ms_ = 0;
    // Time spent in the event loop's poll, and the processor waits within it, so far.
    using PollFunction = int (*)(void*, unsigned, int);
    PollFunction loop_poll_ = nullptr;
    double idle_ms_ = 0;
    double idle_wait_ms_ = 0;
    double last_idle_ms_ = 0;
    double last_idle_wait_ms_ = 0;
    Clock::time_point second_end_;
    Longest second_;
    Longest run_;
};

}  // namespace zepho7::app
