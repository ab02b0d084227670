/*
 * Keeps one capture program running as a child on a thread of its own, writing commands to one
 * non-blocking pipe and reading records from another. Calls from other threads only queue encoded
 * records under mutex_ and write a byte to a self-pipe, which wakes the thread's poll. The thread
 * then takes the queue, starts the child when none runs and its start time has come, greets it,
 * and writes what was queued. End of file, a read error or too much unparsable output ends the
 * child through Reap and schedules the next start with a doubling delay. Stop sets stopping_,
 * wakes the thread and joins it, and the thread reaps the child on its way out.
 */
#include "audio/capture_link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/trace.h"

extern char** environ;

namespace zepho7::audio {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// So much garbage on the pipe means the capture program is not speaking our framing: restart it.
constexpr size_t kGarbageLimit = 64 * 1024;
// A child that lived this long counts as healthy: the next restart is quick again.
constexpr auto kHealthyRun = std::chrono::seconds(10);

// Rounded up, so a poll that waits this long does not wake just short of the deadline; clamped so
// a past deadline polls without waiting and the count fits an int.
int PollMs(Clock::time_point until) {
    const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
}

// True once waitpid has reaped the child or it is no longer this process's child (ECHILD); false
// when `limit` passes first.
bool Exited(pid_t pid, milliseconds limit) {
    const auto end = Clock::now() + limit;
    // A pidfd tells the moment the child ends; without one (an old kernel) it is asked every 5 ms.
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    while (true) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= end)
            return false;
        if (pidfd.Valid()) {
            // The pidfd turns readable when the child ends; the poll's result is ignored because
            // the loop asks waitpid again.
            pollfd p{pidfd.Get(), POLLIN, 0};
            static_cast<void>(::poll(&p, 1, PollMs(end)));
        } else {
            ::usleep(5000);
        }
    }
}

}  // namespace

CaptureLink::CaptureLink(Options options, RecordHandler on_record,
                         StartFailedHandler on_start_failed)
    : options_(std::move(options)),
      on_record_(std::move(on_record)),
      on_start_failed_(std::move(on_start_failed)) {
    // Both ends of the wake pipe are non-blocking, so Wake never waits and Run's drain loop stops
    // once the pipe is empty.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_read_.Reset(fds[0]);
        wake_write_.Reset(fds[1]);
    }
}

CaptureLink::~CaptureLink() {
    Stop();
}

void CaptureLink::Start() {
    if (!thread_.joinable())
        thread_ = std::thread([this] { Run(); });
}

void CaptureLink::Wake() {
    const uint8_t byte = 1;
    (void)!::write(wake_write_.Get(), &byte, 1);
}

void CaptureLink::SetStyle(const std::array<int32_t, 3>& levels) {
    std::vector<uint8_t> bytes;
    std::array<int32_t, kStyleBytes / 4> block{};  // the rest of the 40 bytes stays 0
    std::copy(levels.begin(), levels.end(), block.begin());
    AppendRecord(bytes, kRecordStyle, std::span<const int32_t>(block));
    {
        std::lock_guard lock(mutex_);
        // Kept so Greet can send the style again to a restarted child; the queued bytes reach only
        // the child running when Run next takes the queue.
        style_ = levels;
        outgoing_.push_back(std::move(bytes));
    }
    Wake();
}

void CaptureLink::SendCommand(int32_t command, int32_t value) {
    std::vector<uint8_t> bytes;
    const int32_t payload[2] = {command, value};
    AppendRecord(bytes, kRecordCommand, std::span<const int32_t>(payload));
    {
        std::lock_guard lock(mutex_);
        if (command >= kCommandRed && command <= kCommandBlue)
            colour_[static_cast<size_t>(command - kCommandRed)] = value;
        outgoing_.push_back(std::move(bytes));
    }
    Wake();
}

void CaptureLink::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    Wake();
    if (thread_.joinable())
        thread_.join();
}

bool CaptureLink::WriteBounded(const std::vector<uint8_t>& bytes) {
    if (!to_child_.Valid())
        return false;
    // One deadline for the whole buffer: a child that reads part and then stalls still ends the
    // attempt after write_limit.
    const auto end = Clock::now() + options_.write_limit;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(to_child_.Get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // EAGAIN means the pipe is full, so wait for room; any other error gives up.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{to_child_.Get(), POLLOUT, 0};
        if (::poll(&p, 1, PollMs(end)) <= 0) {
            Z7_TRACE("CaptureLink: the capture program takes no input for %lld ms",
                     static_cast<long long>(options_.write_limit.count()));
            return false;
        }
    }
    return true;
}

bool CaptureLink::Launch() {
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's ends out of the child; the dup2 actions give the child
    // fresh copies as stdin and stdout, which stay open across exec.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    // The child's ends close when Launch returns, so the parent keeps only to_child_ and
    // from_child_ (made non-blocking below) and reads end of file once the child exits.
    UniqueFd child_in(in[0]);
    UniqueFd child_out(out[1]);
    to_child_.Reset(in[1]);
    from_child_.Reset(out[0]);
    ::fcntl(to_child_.Get(), F_SETFL, O_NONBLOCK);
    ::fcntl(from_child_.Get(), F_SETFL, O_NONBLOCK);

    std::string program = options_.program.string();
    std::vector<std::string> args = options_.arguments;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_out.Get(), STDOUT_FILENO);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        to_child_.Reset();
        from_child_.Reset();
        const std::string why = program + ": " + std::strerror(error);
        Z7_TRACE("CaptureLink: start failed: %s", why.c_str());
        if (!failure_told_ && on_start_failed_) {
            failure_told_ = true;
            on_start_failed_(why);
        }
        return false;
    }
    pid_ = pid;
    child_pid_ = pid;
    ++starts_;
    // A fresh reader, so a partial record left by the previous child is not joined to the new
    // child's output.
    reader_ = RecordReader{};
    return true;
}

// Find-and-start: hello, reset, start, then the current style (and the beat colour the user
// chose, which a new capture program would not know).
void CaptureLink::Greet() {
    std::vector<uint8_t> bytes;
    const auto command = [&bytes](int32_t code, int32_t value) {
        const int32_t payload[2] = {code, value};
        AppendRecord(bytes, kRecordCommand, std::span<const int32_t>(payload));
    };
    command(kCommandHello, ::getpid());
    command(kCommandReset, 0);
    command(kCommandStart, 0);
    std::array<int32_t, kStyleBytes / 4> block{};
    std::array<int32_t, 3> colour{};
    {
        std::lock_guard lock(mutex_);
        std::copy(style_.begin(), style_.end(), block.begin());
        colour = colour_;
    }
    AppendRecord(bytes, kRecordStyle, std::span<const int32_t>(block));
    // A part still -1 was never set and is not sent.
    for (int32_t i = 0; i < 3; ++i) {
        if (colour[static_cast<size_t>(i)] >= 0)
            command(kCommandRed + i, colour[static_cast<size_t>(i)]);
    }
    if (WriteBounded(bytes))
        Z7_TRACE("2222222222");
}

void CaptureLink::Reap(bool ask_to_quit) {
    if (pid_ == 0)
        return;
    if (ask_to_quit) {
        std::vector<uint8_t> bytes;
        for (int32_t command : {kCommandStop, kCommandRelease, kCommandQuit}) {
            const int32_t payload[2] = {command, 0};
            AppendRecord(bytes, kRecordCommand, std::span<const int32_t>(payload));
        }
        (void)WriteBounded(bytes);
    }
    to_child_.Reset();
    // Each stage waits quit_grace: with the default 500 ms, the child gets 500 ms after its input
    // closes, then SIGTERM and 500 ms more, then SIGKILL and a wait for its end.
    if (!Exited(pid_, options_.quit_grace)) {
        ::kill(pid_, SIGTERM);
        if (!Exited(pid_, options_.quit_grace)) {
            ::kill(pid_, SIGKILL);
            (void)Exited(pid_, std::chrono::hours(1));
        }
    }
    from_child_.Reset();
    pid_ = 0;
    child_pid_ = 0;
}

void CaptureLink::Run() {
    auto delay = options_.restart_delay;
    auto next_start = Clock::now();
    auto started = Clock::now();
    std::vector<uint8_t> buffer(8192);
    while (true) {
        // The queue is swapped out under the lock and written without it, so SetStyle and
        // SendCommand never wait on a slow pipe.
        std::deque<std::vector<uint8_t>> outgoing;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
            outgoing.swap(outgoing_);
        }
        if (pid_ == 0 && Clock::now() >= next_start) {
            if (Launch()) {
                started = Clock::now();
                Greet();
                outgoing.clear();  // the greeting carried the style
            } else {
                next_start = Clock::now() + delay;
                // With the defaults, failed starts wait 1 s, 2 s, 4 s, 8 s, 16 s, then 30 s each.
                delay = std::min(delay * 2, options_.longest_delay);
            }
        }
        for (const auto& bytes : outgoing)
            (void)WriteBounded(bytes);

        pollfd fds[2] = {{wake_read_.Get(), POLLIN, 0}, {from_child_.Get(), POLLIN, 0}};
        // With a child the poll waits only for its output or a wake; with none it also times out
        // at next_start so the next launch comes on time.
        const int timeout = pid_ != 0 ? -1 : PollMs(next_start);
        if (::poll(fds, pid_ != 0 ? 2 : 1, timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            while (::read(wake_read_.Get(), buffer.data(), buffer.size()) > 0) {
            }
        }
        // POLLHUP or POLLERR with no data still goes on to read, which then fails or returns 0 and
        // so restarts the child.
        if (pid_ == 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(from_child_.Get(), buffer.data(), buffer.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        bool restart = n <= 0;  // the child has gone (or closed its output)
        if (n > 0) {
            reader_.Feed({buffer.data(), static_cast<size_t>(n)});
            Record record;
            while (reader_.Next(record))
                on_record_(record);
            if (reader_.SkippedBytes() > kGarbageLimit) {
                Z7_TRACE("CaptureLink: the capture program's output is garbage; restarting it");
                restart = true;
            }
        }
        if (!restart)
            continue;
        // Only a child that still sends data (the garbage case) is asked to quit; after end of
        // file or a read error Reap just closes its input and waits.
        Reap(n > 0);
        // Quick again after a healthy run; slower each time it keeps dying.
        if (Clock::now() - started >= kHealthyRun)
            delay = options_.restart_delay;
        Z7_TRACE("CaptureLink: the capture program ended; restart in %lld ms",
                 static_cast<long long>(delay.count()));
        next_start = Clock::now() + delay;
        delay = std::min(delay * 2, options_.longest_delay);
    }
    Reap(true);
    Z7_TRACE("AudioDaemonThreadPrc stop");
}

}  // namespace zepho7::audio
