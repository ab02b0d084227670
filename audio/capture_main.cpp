// zepho7-audio: the capture program behind the music lighting. Started by zepho7 with pipes on
// its standard input (commands) and output (records); see docs/audio.md.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "audio/capture_session.h"
#include "audio/pulse_capture.h"
#include "audio/wav_reader.h"
#include "base/trace.h"
#include "base/unique_fd.h"

namespace {

using zepho7::UniqueFd;
using zepho7::audio::CaptureSession;

constexpr int kExitUsage = 2;
constexpr int kExitBusy = 3;

constexpr const char* kHelp =
    "Usage: zepho7-audio [--wav FILE [--fast]] [--dump]\n"
    "Analyses the sound the desktop plays (the default sink's monitor, through the sound\n"
    "server) for Zepho7's music lighting, and writes the analysis as records to standard\n"
    "output; standard input takes the commands. zepho7 starts it itself.\n"
    "  --wav FILE  analyse a PCM WAV file instead, in real time\n"
    "  --fast      with --wav: as fast as possible\n"
    "  --dump      write the bands as text lines instead of records\n"
    "  --help      this text\n"
    "Exit codes: 0 done, 1 error (for example a bad WAV file), 2 bad arguments,\n"
    "3 another capture program of this user is running.\n";

// Loops until every byte is out, because write may take only part, for example 1000 of a 2008-byte
// record and then the other 1008. EINTR is retried. A zero or negative result ends with false,
// which CaptureSession keeps as a failed write.
bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

// Commands are only watched on a pipe or socket: a terminal or /dev/null never "ends" the run.
int CommandInput() {
    // A failing fstat also counts as no command input, so the caller gets -1 and never polls.
    struct stat st;
    if (::fstat(STDIN_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return -1;
    return STDIN_FILENO;
}

// Reads pending commands; false when the input ended or a quit came.
bool PollCommands(CaptureSession& session, int fd, int timeout_ms) {
    // With no command input the pause still happens, so a WAV run keeps its real-time pace.
    if (fd < 0) {
        if (timeout_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return true;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    // A timeout or a poll error both mean keep going. An early wake from arriving commands only
    // shortens this hop, because the next deadline in RunWav is absolute.
    if (ready <= 0)
        return true;
    uint8_t buffer[4096];
    // There is one read per call, of at most 4096 bytes; anything beyond that waits for the next
    // hop. The read cannot block because poll reported input ready.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    // A read of zero bytes is the end of the input and ends the run, as does a quit command.
    return n > 0 && session.TakeInput({buffer, static_cast<size_t>(n)});
}

// Maps the whole file, checks it with ParseWav, then decodes one hop of mono samples per turn into
// the session. Between turns it waits in PollCommands until an absolute deadline.
int RunWav(const char* path, bool fast, CaptureSession::Output output) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        std::fprintf(stderr, "zepho7-audio: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    // An empty file is refused here, before mmap, because mmap rejects a length of zero.
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
        std::fprintf(stderr, "zepho7-audio: %s: not a WAV file (empty or not a file)\n", path);
        return 1;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
    if (map == MAP_FAILED) {
        std::fprintf(stderr, "zepho7-audio: cannot read %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    const std::span<const uint8_t> file(static_cast<const uint8_t*>(map), size);
    const zepho7::audio::WavParse wav = zepho7::audio::ParseWav(file);
    if (!wav.ok) {
        std::fprintf(stderr, "zepho7-audio: %s: %s\n", path, wav.error.c_str());
        ::munmap(map, size);
        return 1;
    }
    CaptureSession session(wav.info.sample_rate, output, [](std::span<const uint8_t> bytes) {
        return WriteAll(STDOUT_FILENO, bytes);
    });
    const int commands = CommandInput();
    const size_t hop = static_cast<size_t>(session.HopSize());
    std::vector<float> mono;
    auto next = std::chrono::steady_clock::now();
    // One hop in microseconds, using integer division. A 480-sample hop at 48000 Hz gives
    // 1'000'000 × 480 / 48000 = 10000.
    const auto hop_time =
        std::chrono::microseconds(1'000'000LL * static_cast<long long>(hop) / wav.info.sample_rate);
    bool running = true;
    // The loop stops at the last frame, on a quit or the end of command input, or after a write
    // fails.
    for (size_t first = 0; running && first < wav.info.frames && !session.WriteFailed();
         first += hop) {
        mono.clear();
        zepho7::audio::DecodeMono(file, wav.info, first, hop, mono);
        session.Feed(mono);
        int wait_ms = 0;
        if (!fast) {
            // The deadline grows from the start time rather than from the last wake, so
            // oversleeping does not add up. The wait is rounded up to whole milliseconds and
            // clamped to 0 when behind.
            next += hop_time;
            const auto left = next - std::chrono::steady_clock::now();
            wait_ms = static_cast<int>(
                std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        }
        running = PollCommands(session, commands, wait_ms);
    }
    ::munmap(map, size);
    return 0;
}

// One capture program per user: a lock file in the runtime folder, held while running.
UniqueFd TakeUserLock() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string path = runtime && *runtime
                                 ? std::string(runtime) + "/zepho7-audio.lock"
                                 : "/tmp/zepho7-audio-" + std::to_string(::getuid()) + ".lock";
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        std::fprintf(stderr, "zepho7-audio: cannot open the lock %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return fd;
    }
    // LOCK_NB fails at once instead of waiting. The lock lasts as long as the descriptor is open,
    // which in main is until it returns.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "zepho7-audio: another capture program is running (%s)\n",
                     path.c_str());
        return UniqueFd();
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const char* wav = nullptr;
    bool fast = false;
    bool dump = false;
    for (int i = 1; i < argc; ++i) {
        // "--wav" as the last argument has no file after it, so it falls through to the
        // unknown-argument branch.
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--wav" && i + 1 < argc) {
            wav = argv[++i];
        } else if (arg == "--fast") {
            fast = true;
        } else if (arg == "--dump") {
            dump = true;
        } else {
            std::fprintf(stderr, "zepho7-audio: unknown argument '%s'\n%s", argv[i], kHelp);
            return kExitUsage;
        }
    }
    if (fast && !wav) {
        std::fprintf(stderr, "zepho7-audio: --fast needs --wav\n");
        return kExitUsage;
    }
    // A vanished reader shows as a failed write, not as a signal.
    ::signal(SIGPIPE, SIG_IGN);
    const auto output = dump ? CaptureSession::Output::kText : CaptureSession::Output::kRecords;
    // A WAV run takes neither the user lock nor the parent-death signal.
    if (wav)
        return RunWav(wav, fast, output);

    // The main program may die without a word: the kernel tells us, and we end with it.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal will come. The changed parent id
    // shows this case, so the program stops now.
    if (::getppid() != parent)
        return 0;
    UniqueFd lock = TakeUserLock();
    if (!lock.Valid())
        return kExitBusy;
    CaptureSession session(zepho7::audio::kCaptureRate, output, [](std::span<const uint8_t> bytes) {
        return WriteAll(STDOUT_FILENO, bytes);
    });
    const int commands = CommandInput();
    // Non-blocking, so a read in the capture loop that finds nothing returns EAGAIN instead of
    // stalling the loop.
    if (commands >= 0)
        ::fcntl(commands, F_SETFL, ::fcntl(commands, F_GETFL) | O_NONBLOCK);
    return zepho7::audio::RunPulseCapture(session, commands);
}
