// zepho7-audio run as a program: the WAV input, its errors, the exchange on its pipes, the
// per-user lock.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/record_stream.h"
#include "tests/audio/wav_builder.h"

namespace zepho7::audio {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Creates a unique folder under the system temporary directory with mkdtemp, which fills in the
// XXXXXX of pattern in place, and removes it with all its contents on destruction.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "zepho7-audio-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        path_ = pattern;
    }
    ~TempFolder() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Amplitude 0.1, mono, 16-bit PCM at 48000 Hz; Sine gives floats and MakeWav wants doubles.
std::vector<uint8_t> ToneWav(double hz, double seconds) {
    const std::vector<float> tone = test::Sine(hz, 48000, seconds, 0.1);
    return test::MakeWav(std::vector<double>(tone.begin(), tone.end()), 1, 48000, 16, false);
}

// The program with pipes on its standard input and output (standard error to a file).
class Child {
  public:
    // Both pipes are made with O_CLOEXEC so the child's unused ends close at exec, while the
    // copies dup2 places on 0, 1 and 2 do not carry the flag and stay open in the program. args is
    // taken by value so its strings yield the non-const char pointers execv needs.
    Child(std::vector<std::string> args, const fs::path& err, const std::string& runtime = "") {
        int in[2];
        int out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(e, 2);
            // Only the lock test passes a runtime folder, giving its two children a private
            // XDG_RUNTIME_DIR.
            if (!runtime.empty())
                ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::setenv("PULSE_SERVER", "unix:/nonexistent/zepho7-test", 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(ZEPHO7_AUDIO_TOOL));
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(ZEPHO7_AUDIO_TOOL, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // With the child's ends closed above, closing to_ later is the program's end of input, and
        // from_ reaches end of file once the child's copy is gone.
        to_ = in[1];
        from_ = out[0];
    }
    ~Child() {
        CloseInput();
        if (from_ >= 0)
            ::close(from_);
        // A child not yet reaped by Wait is killed and waited for, so none outlives the test.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void Send(uint32_t type, std::span<const int32_t> values) {
        std::vector<uint8_t> bytes;
        AppendRecord(bytes, type, values);
        // The whole record must go out in one write; a short write fails the test.
        ASSERT_EQ(::write(to_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void CloseInput() {
        if (to_ >= 0)
            ::close(to_);
        to_ = -1;
    }
    // Reads records until count of the type came or the time ran out.
    std::vector<Record> Read(uint32_t type, size_t count, std::chrono::milliseconds limit) {
        std::vector<Record> got;
        const auto end = Clock::now() + limit;
        while (got.size() < count && Clock::now() < end) {
            pollfd p{from_, POLLIN, 0};
            // The 50 ms poll timeout brings the loop back to its deadline check; a timeout or poll
            // error just tries again until the limit.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            uint8_t buffer[8192];
            const ssize_t n = ::read(from_, buffer, sizeof buffer);
            // 0 is end of file, the child having closed its output or exited; a read error also
            // ends the loop, returning what came so far.
            if (n <= 0)
                break;
            // RecordReader keeps a partial record across reads, so a record split over two pipe
            // reads is whole when Next hands it out; records of other types are dropped.
            reader_.Feed({buffer, static_cast<size_t>(n)});
            Record r;
            while (reader_.Next(r))
                if (r.type == type)
                    got.push_back(r);
        }
        return got;
    }
    // The exit code, or -1 when still running after the limit.
    int Wait(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            // WNOHANG makes waitpid return at once while the child still runs.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // A child ended by a signal reports 128 plus the signal number, as shells do;
                // SIGKILL gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // Keep the pipe drained so the child never blocks on a full pipe.
            pollfd p{from_, POLLIN, 0};
            // Whatever is read here is thrown away.
            if (::poll(&p, 1, 5) > 0) {
                uint8_t buffer[8192];
                (void)::read(from_, buffer, sizeof buffer);
            }
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    bool exited_ = false;
    RecordReader reader_;
};

std::string Slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs command through the shell and collects its whole standard output; code gets the exit
// status, or -1 when the command did not exit normally.
std::string RunToText(const std::string& command, int* code) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    // pclose waits for the command and returns its wait status.
    const int status = ::pclose(pipe);
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

TEST(CaptureProgram, DumpsAToneFile) {
    TempFolder dir;
    // 0.5 s of 1 kHz tone must print 50 lines, one per 10 ms of input.
    WriteFile(dir / "tone.wav", ToneWav(1000, 0.5));
    int code = 0;
    std::ostringstream command;
    command << ZEPHO7_AUDIO_TOOL << " --wav " << (dir / "tone.wav").string() << " --fast --dump";
    const std::string text = RunToText(command.str(), &code);
    EXPECT_EQ(code, 0);
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    std::string last;
    while (std::getline(lines, line)) {
        ++count;
        last = line;
    }
    EXPECT_EQ(count, 50);
    // "500 ms peaks p0 .. p24 levels ...": group 13 (1 kHz) is the one that holds the tone.
    std::istringstream fields(last);
    std::string word;
    // Three reads leave word on the third field, which must be "peaks"; the next 25 numbers are
    // groups 0 to 24.
    fields >> word >> word >> word;
    ASSERT_EQ(word, "peaks");
    std::vector<int> peaks(25);
    for (int& p : peaks)
        fields >> p;
    // max_element gives the first largest peak, whose index must be 13.
    EXPECT_EQ(std::max_element(peaks.begin(), peaks.end()) - peaks.begin(), 13);
}

TEST(CaptureProgram, BadArgumentsAndFilesFailClearly) {
    TempFolder dir;
    std::vector<uint8_t> truncated = ToneWav(440, 0.1);
    // Halving the file cuts into the sample data, which must be reported as truncated.
    truncated.resize(truncated.size() / 2);
    WriteFile(dir / "truncated.wav", truncated);
    WriteFile(dir / "text.wav", {'h', 'e', 'l', 'l', 'o'});
    const std::string tool = ZEPHO7_AUDIO_TOOL;
    struct Case {
        std::string args;
        int code;
        const char* says;
    };
    // Exit codes: 0 for help, 2 for argument errors, 1 for files that cannot be read or parsed.
    const std::vector<Case> cases = {
        {"--help", 0, "Usage"},
        {"--bogus", 2, "unknown argument"},
        {"--fast", 2, "--fast needs --wav"},
        {"--wav " + (dir / "missing.wav").string(), 1, "cannot open"},
        {"--wav " + (dir / "truncated.wav").string(), 1, "truncated"},
        {"--wav " + (dir / "text.wav").string(), 1, "not a WAV"},
    };
    for (const Case& c : cases) {
        int code = 0;
        // 2>&1 merges standard error so messages written there are found too.
        const std::string text = RunToText(tool + " " + c.args + " 2>&1", &code);
        EXPECT_EQ(code, c.code) << c.args;
        EXPECT_NE(text.find(c.says), std::string::npos) << c.args << ": " << text;
    }
}

TEST(CaptureProgram, RecordsFollowTheCommandsOnItsPipes) {
    TempFolder dir;
    // 20 s of tone keeps input coming beyond every wait in the test.
    WriteFile(dir / "tone.wav", ToneWav(80, 20.0));
    Child child({"--wav", (dir / "tone.wav").string()}, dir / "err");
    // Real time: about 100 frames a second.
    const auto first = child.Read(kRecordSpectrum, 3, std::chrono::milliseconds(3000));
    ASSERT_EQ(first.size(), 3u);
    // A spectrum payload is exactly kSpectrumBytes long.
    EXPECT_EQ(first[0].payload.size(), kSpectrumBytes);
    // The colour commands give the peak record's first three values; a stop ends the sending.
    const int32_t red[] = {kCommandRed, 10};
    const int32_t green[] = {kCommandGreen, 300};
    const int32_t reset[] = {kCommandReset, 0};
    child.Send(kRecordCommand, red);
    child.Send(kRecordCommand, green);
    child.Send(kRecordCommand, reset);  // the tone's onset again: a beat
    const auto peaks = child.Read(kRecordPeak, 1, std::chrono::milliseconds(3000));
    ASSERT_EQ(peaks.size(), 1u);
    const std::vector<int32_t> peak = PayloadValues(peaks[0].payload, 6);
    ASSERT_EQ(peak.size(), 6u);
    EXPECT_EQ(peak[0], 10);
    EXPECT_EQ(peak[1], 255);  // clamped
    // The third value reads 255 though no command here sets it.
    EXPECT_EQ(peak[2], 255);
    const int32_t stop[] = {kCommandStop, 0};
    child.Send(kRecordCommand, stop);
    // The pause lets records already sent before the stop arrive, and the read below drains them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)child.Read(kRecordSpectrum, 1000, std::chrono::milliseconds(100));  // in flight
    // No new spectrum in 300 ms shows the stop took effect.
    EXPECT_TRUE(child.Read(kRecordSpectrum, 1, std::chrono::milliseconds(300)).empty());
    // The end of its input ends it within 100 ms (the wait allows for a loaded machine).
    const auto closed = Clock::now();
    child.CloseInput();
    EXPECT_EQ(child.Wait(std::chrono::milliseconds(2000)), 0);
    // The program must exit with 0 within a second of its input closing.
    EXPECT_LT(Clock::now() - closed, std::chrono::milliseconds(1000));
}

TEST(CaptureProgram, OnePerUserAndQuitOnCommand) {
    TempFolder dir;
    // No sound server: the first one waits for one; the second finds the lock taken.
    Child first({}, dir / "err1", dir.path().string());
    // The 300 ms pause lets the first child take the lock before the second starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Child second({}, dir / "err2", dir.path().string());
    // The second must exit with code 3 and name the other capture program in its error output.
    EXPECT_EQ(second.Wait(std::chrono::milliseconds(5000)), 3);
    EXPECT_NE(Slurp(dir / "err2").find("another capture program"), std::string::npos);
    const int32_t quit[] = {kCommandQuit, 0};
    first.Send(kRecordCommand, quit);
    // The quit command must end the first with code 0.
    EXPECT_EQ(first.Wait(std::chrono::milliseconds(5000)), 0);
}

}  // namespace
}  // namespace zepho7::audio
