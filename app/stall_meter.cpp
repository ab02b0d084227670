#include "app/stall_meter.h"

namespace zepho7::app {

namespace {

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

StallMeter::StallMeter(const char* log_path)
    : log_(log_path != nullptr && log_path[0] != '\0' ? std::fopen(log_path, "a") : nullptr),
      last_(Clock::now()),
      second_end_(last_ + std::chrono::seconds(1)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { OnTick(); });
    timer_.start();
}

StallMeter::~StallMeter() {
    WriteSecond(Clock::now());
    std::fprintf(stderr, "zepho7: longest UI thread stall %.1f ms\n", longest_ms_);
}

void StallMeter::OnTick() {
    const Clock::time_point now = Clock::now();
    const double gap = Ms(now - last_);
    last_ = now;
    if (gap > second_longest_ms_)
        second_longest_ms_ = gap;
    if (gap > longest_ms_)
        longest_ms_ = gap;
    if (now >= second_end_)
        WriteSecond(now);
}

void StallMeter::WriteSecond(Clock::time_point now) {
    if (log_ != nullptr) {
        std::fprintf(log_.get(), "%.0f %.1f\n", Ms(now.time_since_epoch()), second_longest_ms_);
        std::fflush(log_.get());
    }
    second_longest_ms_ = 0;
    second_end_ = now + std::chrono::seconds(1);
}

}  // namespace zepho7::app
