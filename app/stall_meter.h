// An opt-in measure of how long the UI thread stays away from its event loop. A precise 1 ms
// timer notes the time between two of its expiries: when the thread is busy (or waits) for
// S ms, the next expiry comes S ms late, so the longest gap is the longest stall, to within the
// timer's period. Switched on by ZEPHO7_STALL_METER=FILE: once a second the longest gap of that
// second goes to FILE as "<steady clock ms> <gap ms>" (so a benchmark can pick the seconds of
// its scenario), and at the end the longest gap of the whole run goes to standard error.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>

namespace zepho7::app {

class StallMeter : public QObject {
  public:
    // Starts measuring on the thread that makes it; `log` receives the per-second lines.
    explicit StallMeter(const char* log_path);
    ~StallMeter() override;
    StallMeter(const StallMeter&) = delete;
    StallMeter& operator=(const StallMeter&) = delete;

    // The longest gap so far, in milliseconds.
    [[nodiscard]] double LongestMs() const { return longest_ms_; }

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    using Clock = std::chrono::steady_clock;

    void OnTick();
    void WriteSecond(Clock::time_point now);

    QTimer timer_;
    std::unique_ptr<std::FILE, FileCloser> log_;
    Clock::time_point last_;
    Clock::time_point second_end_;
    double second_longest_ms_ = 0;
    double longest_ms_ = 0;
};

}  // namespace zepho7::app
