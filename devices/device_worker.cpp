/*
 * Runs a device's jobs on one thread that the first Post starts. Post queues each job under the
 * mutex, and Run takes jobs in order and runs each with the mutex released. RequestStop clears the
 * queue and calls the cancel callback only while a job is in flight, and the thread's stop token
 * then ends Run. Idle and WaitIdle read the queue and running flag that Run keeps up to date.
 */
#include "devices/device_worker.h"

#include <algorithm>

#include "base/trace.h"

namespace zepho7::devices {

DeviceWorker::DeviceWorker(std::function<void()> cancel) : cancel_(std::move(cancel)) {}

DeviceWorker::~DeviceWorker() {
    RequestStop();
    // WorkerThread's destructor waits for the thread.
}

bool DeviceWorker::Post(std::function<void()> job, JobKey key) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        if (key != JobKey::kNone) {
            // The superseded job is removed wherever it sits, and the new one goes at the back, so
            // it runs after everything posted before it.
            std::erase_if(queue_, [key](const Entry& e) { return e.key == key; });
        }
        queue_.push_back({std::move(job), key});
        if (!started_) {
            started_ = true;
            thread_.Start([this](std::stop_token token) { Run(token); }, "z7 worker");
        }
    }
    work_cv_.notify_one();
    return true;
}

void DeviceWorker::Run(std::stop_token token) {
    std::unique_lock lock(mutex_);
    thread_id_ = std::this_thread::get_id();
    for (;;) {
        // The stop_token overload also returns when a stop is requested, so the check below tells
        // a stop from a new job.
        work_cv_.wait(lock, token, [this] { return !queue_.empty(); });
        if (token.stop_requested() || stopping_)
            break;
        std::function<void()> job = std::move(queue_.front().job);
        queue_.pop_front();
        running_job_ = true;
        // Releasing the lock while the job runs lets Post, Idle and RequestStop go on without
        // waiting for a device exchange.
        lock.unlock();
        job();
        job = nullptr;  // what the job holds goes before the worker reports idle
        lock.lock();
        running_job_ = false;
        if (queue_.empty())
            idle_cv_.notify_all();
    }
    // Jobs still queued at a stop are dropped, and WaitIdle callers are released.
    queue_.clear();
    running_job_ = false;
    idle_cv_.notify_all();
    Z7_TRACE("device worker ended\n");
}

void DeviceWorker::RequestStop() {
    bool in_flight = false;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        in_flight = running_job_;
        idle_cv_.notify_all();
    }
    // The queued jobs go without running; the one in flight is made to end soon.
    if (in_flight && cancel_)
        cancel_();
    thread_.RequestStop();
    work_cv_.notify_all();
}

StopOutcome DeviceWorker::Stop(std::chrono::milliseconds wait) {
    RequestStop();
    return thread_.Stop(wait);
}

void DeviceWorker::StopAndWait() {
    RequestStop();
    thread_.StopAndWait();
}

bool DeviceWorker::Idle() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !running_job_;
}

bool DeviceWorker::WaitIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return idle_cv_.wait_for(lock, timeout, [this] { return queue_.empty() && !running_job_; });
}

bool DeviceWorker::OnWorkerThread() const {
    std::lock_guard lock(mutex_);
    return started_ && thread_id_ == std::this_thread::get_id();
}

}  // namespace zepho7::devices
