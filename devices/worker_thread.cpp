/*
 * Runs one body function on a std::jthread with a cooperative stop and a bounded wait for it.
 * Start first joins any earlier thread, sets running_ under mutex_ and launches the body. After
 * the body returns, the thread clears running_ and signals done_cv_. Stop requests a stop and
 * waits on that signal; it joins only when the flag has cleared, so a late thread is kept.
 * SleepFor and Wake share a separate mutex and woken_ flag, so waking the body never contends with
 * the stop bookkeeping.
 */
#include "devices/worker_thread.h"

#include <pthread.h>

#include <string>

#include "base/trace.h"

namespace zepho7::devices {

WorkerThread::~WorkerThread() {
    Join();
}

void WorkerThread::Join() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void WorkerThread::Start(std::function<void(std::stop_token)> body, const char* name) {
    Join();
    {
        std::lock_guard lock(mutex_);
        // Set before the thread exists, so Running() is already true when Start returns and Stop
        // cannot see a false flag before the body has begun.
        running_ = true;
    }
    // Linux thread names hold at most 15 characters plus the terminator; pthread_setname_np
    // rejects longer ones.
    std::string thread_name = name != nullptr ? std::string(name).substr(0, 15) : std::string();
    thread_ = std::jthread([this, body = std::move(body),
                            thread_name = std::move(thread_name)](std::stop_token token) {
        if (!thread_name.empty())
            pthread_setname_np(pthread_self(), thread_name.c_str());
        body(token);
        // Cleared under the same lock Stop waits with, so the notification cannot fall between its
        // predicate check and its wait.
        std::lock_guard lock(mutex_);
        running_ = false;
        done_cv_.notify_all();
    });
}

void WorkerThread::RequestStop() {
    if (thread_.joinable())
        thread_.request_stop();
}

StopOutcome WorkerThread::Stop(std::chrono::milliseconds wait) {
    if (!thread_.joinable())
        return StopOutcome::kEnded;
    thread_.request_stop();
    bool ended = false;
    {
        std::unique_lock lock(mutex_);
        ended = done_cv_.wait_for(lock, wait, [this] { return !running_; });
    }
    if (!ended) {
        Z7_TRACE("线程退出：：对象处于非激发状态，超时\n");
        Z7_TRACE("thread still running after %lld ms; kept until it ends\n",
                 static_cast<long long>(wait.count()));
        return StopOutcome::kTimedOut;
    }
    // running_ is already false here, so the thread has only its return left and this join does
    // not block for long.
    thread_.join();
    Z7_TRACE("线程退出：：对象处于激发状态\n");
    return StopOutcome::kEnded;
}

bool WorkerThread::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool WorkerThread::SleepFor(std::stop_token token, std::chrono::microseconds duration) {
    std::unique_lock lock(sleep_mutex_);
    // Returns on Wake, on timeout or as soon as the token's stop is requested.
    sleep_cv_.wait_for(lock, token, duration, [this] { return woken_; });
    // Cleared whatever ended the wait, so one Wake ends one sleep; a Wake that came before
    // SleepFor makes that SleepFor return at once.
    woken_ = false;
    return token.stop_requested();
}

void WorkerThread::Wake() {
    {
        std::lock_guard lock(sleep_mutex_);
        woken_ = true;
    }
    sleep_cv_.notify_all();
}

}  // namespace zepho7::devices
