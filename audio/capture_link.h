// The main program's end of the capture program: starts zepho7-audio as a child with pipes on
// its standard input and output, hands its records to a callback, restarts it when it ends
// (1 s later, backing off up to 30 s while it keeps dying), and stops it at shut-down with no
// zombie and no orphan left. Everything runs on the link's own thread; the calls below never
// wait for the child.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/record_stream.h"
#include "base/unique_fd.h"

namespace zepho7::audio {

class CaptureLink {
  public:
    struct Options {
        std::filesystem::path program;  // zepho7-audio
        std::vector<std::string> arguments;
        std::chrono::milliseconds restart_delay{1000};
        std::chrono::milliseconds longest_delay{30000};
        std::chrono::milliseconds write_limit{1500};
        std::chrono::milliseconds quit_grace{500};
    };
    // On the link's thread: each record from the capture program.
    using RecordHandler = std::function<void(const Record&)>;
    // On the link's thread: the first failed start of this link (later ones are only traced).
    using StartFailedHandler = std::function<void(const std::string& why)>;

    CaptureLink(Options options, RecordHandler on_record, StartFailedHandler on_start_failed);
    ~CaptureLink();
    CaptureLink(const CaptureLink&) = delete;
    CaptureLink& operator=(const CaptureLink&) = delete;

    void Start();
    // The style block (type 10), sent now and after every restart.
    void SetStyle(const std::array<int32_t, 3>& levels);
    // A command, sent when a capture program runs (dropped otherwise). The beat colour
    // (commands 6, 7, 8) is also kept and sent again after every restart.
    void SendCommand(int32_t command, int32_t value);
    // Commands 2, 4, 5, input closed, a grace period, then SIGTERM and a wait.
    void Stop();

    // The running child's process id, or 0.
    [[nodiscard]] pid_t ChildPid() const { return child_pid_.load(); }
    [[nodiscard]] int Starts() const { return starts_.load(); }

  private:
    void Run();
    bool Launch();
    void Greet();
    void Reap(bool ask_to_quit);
    bool WriteBounded(const std::vector<uint8_t>& bytes);
    void Wake();

    Options options_;
    RecordHandler on_record_;
    StartFailedHandler on_start_failed_;
    std::thread thread_;
    UniqueFd wake_read_;
    UniqueFd wake_write_;
    std::mutex mutex_;
    std::deque<std::vector<uint8_t>> outgoing_;  // guarded by mutex_
    std::array<int32_t, 3> style_{5, 5, 5};      // guarded by mutex_
    // The beat colour's red, green and blue as last sent; -1 until set. Guarded by mutex_.
    std::array<int32_t, 3> colour_{-1, -1, -1};
    bool stopping_ = false;  // guarded by mutex_
    // Link thread only.
    UniqueFd to_child_;
    UniqueFd from_child_;
    pid_t pid_ = 0;
    bool failure_told_ = false;
    RecordReader reader_;
    std::atomic<pid_t> child_pid_{0};
    std::atomic<int> starts_{0};
};

}  // namespace zepho7::audio
