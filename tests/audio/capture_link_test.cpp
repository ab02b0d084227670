// The main program's link to the capture program, against the real zepho7-audio reading a WAV
// file in real time.
#include "audio/capture_link.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/trace.h"
#include "tests/audio/wav_builder.h"

namespace zepho7::audio {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Writes a 30 s, 80 Hz tone as a 16-bit mono WAV before each test and removes it after; the
// process id in the name keeps test binaries running at the same time from sharing one file.
// OnRecord serves as the link's record callback and updates spectra_ and peaks_ under mutex_,
// which the test thread's polling also takes.
class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wav_ = fs::temp_directory_path() / ("zepho7-link-" + std::to_string(::getpid()) + ".wav");
        const std::vector<float> tone = test::Sine(80, 48000, 30.0, 0.2);
        // Sine yields floats while MakeWav takes doubles, hence the copy.
        const std::vector<uint8_t> bytes =
            test::MakeWav(std::vector<double>(tone.begin(), tone.end()), 1, 48000, 16, false);
        std::ofstream(wav_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override { fs::remove(wav_); }

    // The program defaults to the ZEPHO7_AUDIO_TOOL build path; the missing-program test passes a
    // path that does not exist.
    CaptureLink::Options Options(fs::path program = ZEPHO7_AUDIO_TOOL) {
        CaptureLink::Options o;
        o.program = std::move(program);
        o.arguments = {"--wav", wav_.string()};
        return o;
    }
    void OnRecord(const Record& r) {
        std::lock_guard lock(mutex_);
        if (r.type == kRecordSpectrum)
            ++spectra_;
        if (r.type == kRecordPeak)
            peaks_.push_back(PayloadValues(r.payload, 6));
    }
    int Spectra() {
        std::lock_guard lock(mutex_);
        return spectra_;
    }
    // Polls done every 5 ms and returns false once the limit has passed; done is checked before
    // the clock, so a condition already true returns at once.
    bool WaitFor(const std::function<bool()>& done, milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return true;
    }

    fs::path wav_;
    std::mutex mutex_;
    int spectra_ = 0;
    std::vector<std::vector<int32_t>> peaks_;
};

std::string Joined(const trace::Capture& traces) {
    std::string text;
    for (const std::string& line : traces.Lines())
        text += line + '\n';
    return text;
}

bool Gone(pid_t pid) {
    // Neither running nor a zombie of ours.
    return ::kill(pid, 0) != 0 && errno == ESRCH && ::waitpid(pid, nullptr, WNOHANG) < 0;
}

TEST_F(LinkTest, RecordsFlowAKilledCaptureComesBackAndStopLeavesNothing) {
    trace::Capture traces;
    CaptureLink link(
        Options(), [this](const Record& r) { OnRecord(r); }, nullptr);
    link.Start();
    // Five spectrum records show the child is running and its output reaches the callback.
    ASSERT_TRUE(WaitFor([&] { return Spectra() >= 5; }, milliseconds(5000)));
    const pid_t first = link.ChildPid();
    ASSERT_GT(first, 0);

    // Commands reach it: the peak colour and a reset (the tone's onset again: a beat).
    link.SendCommand(kCommandRed, 12);
    link.SendCommand(kCommandReset, 0);
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard lock(mutex_);
            // Only a six-value peak record whose first value is 12 shows the red command reached
            // the child and came back in its output.
            return !peaks_.empty() && peaks_.back().size() == 6 && peaks_.back()[0] == 12;
        },
        milliseconds(5000)));

    const auto killed = Clock::now();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // The link must notice the death and start a child with a different pid; the bounds below
    // expect that restart about one second after the kill.
    ASSERT_TRUE(WaitFor([&] { return link.ChildPid() != 0 && link.ChildPid() != first; },
                        milliseconds(5000)));
    const auto back = Clock::now() - killed;
    EXPECT_GE(back, milliseconds(900));
    EXPECT_LT(back, milliseconds(1500));
    // The killed child must have been reaped, not left as a zombie.
    EXPECT_TRUE(Gone(first));
    const int before = Spectra();
    // More than three new spectra show the replacement's records reach the same callback.
    ASSERT_TRUE(WaitFor([&] { return Spectra() > before + 3; }, milliseconds(5000)));

    const pid_t second = link.ChildPid();
    const auto stopping = Clock::now();
    link.Stop();
    EXPECT_LT(Clock::now() - stopping, milliseconds(1000));  // it quit on the commands
    EXPECT_TRUE(Gone(second));
    // Two starts: the first child and its replacement.
    EXPECT_EQ(link.Starts(), 2);
    const std::string text = Joined(traces);
    EXPECT_NE(text.find("2222222222"), std::string::npos);
    EXPECT_NE(text.find("AudioDaemonThreadPrc stop"), std::string::npos);
}

TEST_F(LinkTest, MissingProgramIsToldOnceAndRetriedWithBackOff) {
    trace::Capture traces;
    std::atomic<int> told{0};
    CaptureLink::Options o = Options("/nonexistent/zepho7-audio");
    // Short delays let the whole back-off sequence play out inside the one-second sleep below.
    o.restart_delay = milliseconds(50);
    o.longest_delay = milliseconds(200);
    CaptureLink link(
        o, [](const Record&) {}, [&](const std::string&) { ++told; });
    link.Start();
    std::this_thread::sleep_for(milliseconds(1000));
    link.Stop();
    // The error callback fires once for the first failure, not on every retry.
    EXPECT_EQ(told.load(), 1);
    // 0, 50, 150, 350, then every 200 ms: about 5 to 8 tries in a second, not hundreds.
    const std::string text = Joined(traces);
    size_t tries = 0;
    // at moves one past each match so the next find starts after it and each "start failed" trace
    // is counted once.
    for (size_t at = 0; (at = text.find("start failed", at)) != std::string::npos; ++at)
        ++tries;
    // Bounds of 4 to 10 leave slack around the expected 5 to 8 for a busy machine.
    EXPECT_GE(tries, 4u);
    EXPECT_LE(tries, 10u);
}

}  // namespace
}  // namespace zepho7::audio
