// The device worker: order, coalescing, and a stop that ends within its bound, also with an
// exchange in flight to a device that does not answer. Runs under ThreadSanitizer in CI; the
// objects whose locks the threads share live on the heap (ThreadSanitizer takes a later stack
// object at the same address for the same lock).
#include "devices/device_worker.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/trace.h"
#include "sim_fixture.h"
#include "transport/commands.h"

namespace zepho7::devices {
namespace {

using namespace std::chrono_literals;

// Holds the worker in a job until opened.
class Gate {
  public:
    void Wait() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    void WaitEntered() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return entered_; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

// What the jobs did, in order.
class Log {
  public:
    void Add(int n) {
        std::lock_guard lock(mutex_);
        entries_.push_back(n);
    }
    std::vector<int> Entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

  private:
    std::mutex mutex_;
    std::vector<int> entries_;
};

TEST(DeviceWorker, JobsRunInOrderAndALaterJobOfTheSameKeyTakesThePlaceOfAWaitingOne) {
    auto made = std::make_unique<DeviceWorker>();
    DeviceWorker& worker = *made;
    auto gate_made = std::make_unique<Gate>();
    auto log_made = std::make_unique<Log>();
    Gate& gate = *gate_made;
    Log& log = *log_made;
    const auto post = [&](int n, JobKey key = JobKey::kNone) {
        EXPECT_TRUE(worker.Post([&log, n] { log.Add(n); }, key));
    };
    ASSERT_TRUE(worker.Post([&gate] { gate.Wait(); }));
    gate.WaitEntered();
    EXPECT_FALSE(worker.Idle());
    post(1, JobKey::kLightRefresh);
    post(2);
    post(3, JobKey::kLightRefresh);  // supersedes 1, and comes after 2, which was asked before it
    post(4);
    post(5, JobKey::kLightRefresh);  // supersedes 3
    gate.Open();
    ASSERT_TRUE(worker.WaitIdle(5s));
    EXPECT_EQ(log.Entries(), (std::vector<int>{2, 4, 5}));
    // A job that already started is not superseded.
    post(6, JobKey::kLightRefresh);
    ASSERT_TRUE(worker.WaitIdle(5s));
    post(7, JobKey::kLightRefresh);
    ASSERT_TRUE(worker.WaitIdle(5s));
    EXPECT_EQ(log.Entries(), (std::vector<int>{2, 4, 5, 6, 7}));
}

TEST(DeviceWorker, EachPosterSeesItsJobsInOrderAndJobsMayPostMore) {
    auto made = std::make_unique<DeviceWorker>();
    DeviceWorker& worker = *made;
    std::atomic<bool> off_thread{true};
    std::vector<int> last(2, -1);  // only the worker touches it
    bool in_order = true;
    std::vector<std::thread> posters;
    for (int p = 0; p < 2; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < 500; ++i) {
                ASSERT_TRUE(worker.Post([&, p, i] {
                    in_order &= last[static_cast<size_t>(p)] == i - 1;
                    last[static_cast<size_t>(p)] = i;
                    off_thread = off_thread && worker.OnWorkerThread();
                }));
            }
        });
    }
    for (std::thread& t : posters)
        t.join();
    std::atomic<int> follow_up{0};
    ASSERT_TRUE(worker.Post([&] { EXPECT_TRUE(worker.Post([&] { follow_up = 1; })); }));
    ASSERT_TRUE(worker.WaitIdle(10s));
    EXPECT_TRUE(in_order);
    EXPECT_EQ(last, (std::vector<int>{499, 499}));
    EXPECT_TRUE(off_thread.load());
    EXPECT_FALSE(worker.OnWorkerThread());
    EXPECT_EQ(follow_up.load(), 1);
}

using DeviceWorkerSimTest = testing::SimTest;

TEST_F(DeviceWorkerSimTest, StopCancelsTheExchangeWithASilentDeviceAndDropsTheQueuedJobs) {
    auto transceiver = std::make_unique<DeviceTransceiver>();
    DeviceTransceiver& t = *transceiver;
    ASSERT_NO_FATAL_FAILURE(ConnectMouse(t, sim::Link::Receiver));
    Sim().InjectFault(sim::Model::Mouse, {.kind = sim::FaultKind::Silence, .count = -1});
    auto made = std::make_unique<DeviceWorker>([&t] { t.CloseLink(); });
    DeviceWorker& worker = *made;
    std::atomic<int> result{2};
    std::atomic<bool> second_ran{false};
    ASSERT_TRUE(worker.Post([&] { result = CmdQueryLink(t); }));
    ASSERT_TRUE(worker.Post([&] { second_ran = true; }));
    // The query is in flight: the device got it and will never answer (5 s, read twice).
    for (int i = 0; i < 500 && Sim().Requests(sim::Model::Mouse).empty(); ++i)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(Sim().Requests(sim::Model::Mouse).size(), 1u);

    trace::Capture capture;
    EXPECT_EQ(worker.Stop(kWorkerStopWait), StopOutcome::kEnded);
    EXPECT_EQ(result.load(), kResultReadFailed);
    EXPECT_FALSE(second_ran.load());
    EXPECT_FALSE(t.IsOpen());
    EXPECT_FALSE(capture.Contains("超时"));
    EXPECT_TRUE(capture.Contains("device worker ended"));
    // Nothing runs after the stop.
    EXPECT_FALSE(worker.Post([&] { second_ran = true; }));
    EXPECT_TRUE(worker.Idle());
}

TEST(DeviceWorker, AJobThatOutlastsTheStopIsReportedAndWaitedForNeverKilled) {
    auto gate_made = std::make_unique<Gate>();
    Gate& gate = *gate_made;
    std::atomic<bool> finished{false};
    std::atomic<int> cancels{0};
    {
        auto made = std::make_unique<DeviceWorker>([&cancels] { ++cancels; });
        DeviceWorker& worker = *made;
        ASSERT_TRUE(worker.Post([&] {
            gate.Wait();  // deaf to the cancel
            finished = true;
        }));
        gate.WaitEntered();
        trace::Capture capture;
        EXPECT_EQ(worker.Stop(20ms), StopOutcome::kTimedOut);
        EXPECT_TRUE(capture.Contains("线程退出：：对象处于非激发状态，超时"));
        EXPECT_EQ(cancels.load(), 1);
        EXPECT_FALSE(finished.load());
        EXPECT_FALSE(worker.Post([] {}));
        gate.Open();
        // The destructor waits for the job to end.
    }
    EXPECT_TRUE(finished.load());
}

TEST(DeviceWorker, AWorkerNeverAskedStartsNoThreadAndStopsAtOnce) {
    auto made = std::make_unique<DeviceWorker>();
    DeviceWorker& worker = *made;
    EXPECT_TRUE(worker.Idle());
    EXPECT_TRUE(worker.WaitIdle(0ms));
    EXPECT_EQ(worker.Stop(kWorkerStopWait), StopOutcome::kEnded);
    EXPECT_FALSE(worker.Post([] {}));
}

}  // namespace
}  // namespace zepho7::devices
