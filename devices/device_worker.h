// The thread a device's exchanges run on, so that no other thread (above all the window's)
// ever waits for a device. One per device: jobs run one at a time in the order they were
// posted, so the device sees its commands in the order they were asked for. A job posted with a
// coalescing key supersedes a job of the same key that has not started yet (the earlier one is
// dropped and the later one queued at the end, after everything asked before it).
//
// Stopping drops the jobs that have not started, asks the owner to cancel the exchange in flight
// (the cancel callback, e.g. closing the device's link, which aborts a blocked read at once) and
// waits a bounded time. A job still running then is reported and kept, never killed; the
// destructor waits for it.
//
// The thread is started by the first job, so a device that is never used costs no thread.
// Every member function may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "devices/worker_thread.h"

namespace zepho7::devices {

// The bound of a stop at shut-down: the exchange in flight is cancelled, so a job ends at once.
inline constexpr std::chrono::milliseconds kWorkerStopWait{500};

// Coalescing keys; kNone is never coalesced.
enum class JobKey : int {
    kNone = 0,
    kLightRefresh,  // re-read of the lighting after the device asked for it
    kLightColour,   // the lighting panel's colour (a palette drag raises many)
};

class DeviceWorker {
  public:
    // `cancel` is called by a stop while a job runs, from the stopping thread; it must make the
    // exchange in flight return soon and must not wait for the job.
    explicit DeviceWorker(std::function<void()> cancel = {});
    // Stops and waits for the thread, however long that takes.
    ~DeviceWorker();
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    // Queues `job`; false (and the job dropped) once the worker is stopping.
    bool Post(std::function<void()> job, JobKey key = JobKey::kNone);

    // Drops the queued jobs, cancels the one in flight and refuses later ones, without waiting.
    void RequestStop();
    // RequestStop, then waits up to `wait` for the thread, with the program's trace lines.
    StopOutcome Stop(std::chrono::milliseconds wait);
    // RequestStop, then waits for the thread however long it takes (the owner's destructor).
    void StopAndWait();

    // No job queued or running.
    [[nodiscard]] bool Idle() const;
    // Waits until Idle() or `timeout`; true when idle (tests and benchmarks).
    [[nodiscard]] bool WaitIdle(std::chrono::milliseconds timeout) const;
    // Whether the caller is this worker's thread.
    [[nodiscard]] bool OnWorkerThread() const;

  private:
    struct Entry {
        std::function<void()> job;
        JobKey key;
    };
    void Run(std::stop_token token);

    std::function<void()> cancel_;
    mutable std::mutex mutex_;
    std::condition_variable_any work_cv_;
    mutable std::condition_variable idle_cv_;
    std::deque<Entry> queue_;
    bool running_job_ = false;
    bool started_ = false;
    bool stopping_ = false;
    std::thread::id thread_id_;
    WorkerThread thread_;  // last: stopped before the members it uses go away
};

}  // namespace zepho7::devices
