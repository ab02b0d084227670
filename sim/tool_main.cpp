// zepho7-sim: runs the device simulator in a folder and takes commands from standard input
// and from the control socket "<dir>/control" (used by `zepho7-sim --send CMD`).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unix_socket.h"
#include "base/version.h"
#include "sim/console.h"
#include "sim/simulator.h"

namespace {

using zepho7::sim::Console;
using zepho7::sim::Simulator;

// Size of the buffer for one answer or watch line in SendCommand; a seqpacket message longer than
// this is cut, the rest of it discarded by recv.
constexpr size_t kMaxControlMessage = 256 * 1024;
// Self-pipe: OnSignal writes to end 1 and the main loop polls end 0 as fds[0], so SIGINT and
// SIGTERM end the loop between commands instead of inside one.
int g_signal_pipe[2] = {-1, -1};

// Only calls write, which may run in a signal handler; the pipe is non-blocking, so a full pipe
// drops the byte, and one unread byte is enough to stop the loop.
void OnSignal(int) {
    const char c = 's';
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &c, 1);
}

// What the command line asks for.
struct Arguments {
    // Empty after parsing means main fills it from DefaultDir.
    std::string dir;
    // Set: the tool only sends this command to a running simulator and exits.
    std::optional<std::string> send;
    bool traffic = false;
    // False puts -1 in the stdin slot of the poll set, which poll ignores.
    bool read_stdin = true;
    bool help = false;
    bool version = false;
    // Each entry becomes the command "plug " + entry, e.g. "mouse:receiver" or "keyboard INFO=3"
    // once ParseArguments appends the INFO=N words that follow a device.
    std::vector<std::string> devices;
};

// Which of the two ways to run the tool an option belongs to.
enum class Form { kBoth, kRun, kSend };

// Every option: its names, its value, the form it belongs to, its help and what it sets.
// Usage() is made from it.
struct Option {
    std::string_view name;
    // Empty: no alias; FindOption skips it so that an empty argument does not match it.
    std::string_view alias;
    std::string_view value;  // empty: a flag without a value
    Form form;
    std::string_view help;
    // Gets the argument after the option, or an empty string for a flag.
    void (*set)(Arguments&, std::string value);
};

// This order is the order of options in the synopsis and the option list of Usage.
constexpr Option kOptions[] = {
    {"--dir", "", "DIR", Form::kBoth, "the folder the simulator works in",
     [](Arguments& a, std::string v) { a.dir = std::move(v); }},
    {"--traffic", "", "", Form::kRun, "start with the traffic log on",
     [](Arguments& a, std::string) { a.traffic = true; }},
    {"--no-stdin", "", "", Form::kRun, "take commands from the control socket only",
     [](Arguments& a, std::string) { a.read_stdin = false; }},
    {"--send", "", "\"COMMAND\"", Form::kSend,
     "send COMMAND to the running simulator, print the answer",
     [](Arguments& a, std::string v) { a.send = std::move(v); }},
    {"--help", "-h", "", Form::kBoth, "this text",
     [](Arguments& a, std::string) { a.help = true; }},
    {"--version", "", "", Form::kBoth, "print the version and exit",
     [](Arguments& a, std::string) { a.version = true; }},
};

// Linear search by name or alias; nullptr for anything that is not an option, such as a device
// word.
const Option* FindOption(std::string_view arg) {
    for (const Option& o : kOptions) {
        if (arg == o.name || (!o.alias.empty() && arg == o.alias)) {
            return &o;
        }
    }
    return nullptr;
}

// " [--dir DIR] [--traffic] ...": the options of one form, `--help` and `--version` aside.
std::string Synopsis(Form form) {
    // For Form::kRun this gives " [--dir DIR] [--traffic] [--no-stdin]"; for Form::kSend " [--dir
    // DIR] --send \"COMMAND\"", the kSend option unbracketed as that form needs it.
    std::string out;
    for (const Option& o : kOptions) {
        if (o.name == "--help" || o.name == "--version" ||
            (o.form != form && o.form != Form::kBoth)) {
            continue;
        }
        std::string option(o.name);
        if (!o.value.empty()) {
            option += " " + std::string(o.value);
        }
        out += o.form == Form::kSend ? " " + option : " [" + option + "]";
    }
    return out;
}

void Usage(FILE* out) {
    std::string text = "usage: zepho7-sim" + Synopsis(Form::kRun) + "\n";
    text += "                  [DEVICE[:LINK] [INFO=N ...] ...]\n";
    text += "       zepho7-sim" + Synopsis(Form::kSend) + "\n";
    text +=
        "DEVICE is mouse, keyboard, mousepad or headset (default: mouse); LINK is\n"
        "cable (default) or receiver (mouse, keyboard); INFO=N words after a device set\n"
        "its information bytes (see 'plug'). Type 'help' for the commands.\n"
        "The folder defaults to $ZEPHO7_SIM_DIR, else $XDG_RUNTIME_DIR/zepho7-sim,\n"
        "else /tmp/zepho7-sim-$UID.\n"
        "options:\n";
    constexpr size_t kColumn = 22;
    for (const Option& o : kOptions) {
        std::string line = "  ";
        if (!o.alias.empty()) {
            line += std::string(o.alias) + ", ";
        }
        line += o.name;
        if (!o.value.empty()) {
            line += " " + std::string(o.value);
        }
        // Pads to column 22 so the help texts line up: "  --dir DIR" (11 characters) gets 11
        // spaces; a longer entry still gets one space.
        line.resize(std::max(kColumn, line.size() + 1), ' ');
        text += line + std::string(o.help) + "\n";
    }
    std::fputs(text.c_str(), out);
}

// The command line into `a`; an exit code when the program ends here (help, or a bad option).
std::optional<int> ParseArguments(int argc, char** argv, Arguments& a) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const Option* option = FindOption(arg);
        // An option that needs a value but is the last argument fails this test and is then
        // reported as an unknown option below.
        if (option != nullptr && (option->value.empty() || i + 1 < argc)) {
            // The ++i consumes the value so it is not taken as a device.
            option->set(a, option->value.empty() ? std::string() : std::string(argv[++i]));
            // Checked right after each option, so help or version ends parsing at once and later
            // arguments are not looked at, even bad ones.
            if (a.help) {
                Usage(stdout);
                return 0;
            }
            if (a.version) {
                std::printf("zepho7-sim %.*s\n", static_cast<int>(zepho7::kVersion.size()),
                            zepho7::kVersion.data());
                return 0;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "zepho7-sim: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        } else if (arg.find('=') != std::string::npos && !a.devices.empty()) {
            a.devices.back() += " " + arg;  // an information byte of the device before it
        } else {
            a.devices.push_back(arg);
        }
    }
    return std::nullopt;
}

std::string DefaultDir() {
    // Empty variables count as unset.
    if (const char* d = std::getenv("ZEPHO7_SIM_DIR"); d != nullptr && *d != '\0') {
        return d;
    }
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r != nullptr && *r != '\0') {
        return std::string(r) + "/zepho7-sim";
    }
    return "/tmp/zepho7-sim-" + std::to_string(::getuid());
}

int Connect(const std::string& path) {
    // Callers treat a negative result as failure and close the descriptor themselves.
    return zepho7::ConnectUnix(path, SOCK_SEQPACKET | SOCK_CLOEXEC).Release();
}

// One command per connection; exit 2 when nothing listens or no answer comes, 1 when the answer
// starts with "error:", else 0.
int SendCommand(const std::string& dir, const std::string& command) {
    const int fd = Connect(dir + "/control");
    if (fd < 0) {
        std::fprintf(stderr, "zepho7-sim: no simulator answers in %s\n", dir.c_str());
        return 2;
    }
    if (::send(fd, command.data(), command.size(), MSG_NOSIGNAL) < 0) {
        std::fprintf(stderr, "zepho7-sim: cannot send: %s\n", std::strerror(errno));
        ::close(fd);
        return 2;
    }
    pollfd p{fd, POLLIN, 0};
    std::vector<char> answer(kMaxControlMessage);
    ssize_t n = -1;
    // The 5000 ms limit covers only the first answer; the watch lines below are awaited with no
    // limit.
    if (::poll(&p, 1, 5000) > 0) {
        n = ::recv(fd, answer.data(), answer.size(), 0);
    }
    if (n <= 0) {
        ::close(fd);
        std::fprintf(stderr, "zepho7-sim: no answer from the simulator\n");
        return 2;
    }
    const std::string text(answer.data(), static_cast<size_t>(n));
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    // A watch keeps the connection: its lines follow, one per message, until the simulator
    // ends or this program is interrupted. Other commands close it after their answer.
    while ((n = ::recv(fd, answer.data(), answer.size(), 0)) > 0) {
        std::fwrite(answer.data(), 1, static_cast<size_t>(n), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    ::close(fd);
    return text.rfind("error:", 0) == 0 ? 1 : 0;
}

// Listening control socket, bound under a temporary name and renamed into place.
bool OtherSimulatorRuns(const std::string& control_path) {
    // A connect that succeeds means a process listens there; a socket file left by an ended
    // process refuses the connection, and MakeControl's rename then replaces it.
    const int probe = Connect(control_path);
    if (probe < 0) {
        return false;
    }
    ::close(probe);
    return true;
}

// Binding under "<path>.tmp" and renaming after listen makes the control path appear only once it
// accepts connections; -1 on any failure, with nothing left under the temporary name.
int MakeControl(const std::string& path) {
    const std::string temp = path + ".tmp";
    sockaddr_un addr;
    if (!zepho7::FillUnixAddress(temp, addr)) {
        std::fprintf(stderr, "zepho7-sim: folder path too long\n");
        return -1;
    }
    // Non-blocking so the accept4 in the main loop cannot block when a connection is gone before
    // it is accepted.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    ::unlink(temp.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "zepho7-sim: cannot create %s: %s\n", path.c_str(),
                     std::strerror(errno));
        ::unlink(temp.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments a;
    if (const std::optional<int> exit = ParseArguments(argc, argv, a)) {
        return *exit;
    }
    if (a.dir.empty()) {
        a.dir = DefaultDir();
    }
    // The client form returns before any simulator, signal handling or folder use.
    if (a.send) {
        return SendCommand(a.dir, *a.send);
    }
    if (a.devices.empty()) {
        a.devices.emplace_back("mouse");
    }
    const std::string& dir = a.dir;

    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return 1;
    }
    // No SA_RESTART: a signal makes poll fail with EINTR, the loop retries, and the readable pipe
    // then stops it.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    Simulator sim(dir);
    if (!sim.Ready()) {
        std::fprintf(stderr, "zepho7-sim: cannot use folder %s\n", dir.c_str());
        return 1;
    }
    const std::string control_path = dir + "/control";
    // Checked after Simulator made the folder, so the control path is looked for in a folder that
    // exists.
    if (OtherSimulatorRuns(control_path)) {
        std::fprintf(stderr, "zepho7-sim: another simulator already runs in %s\n", dir.c_str());
        return 1;
    }

    // print is called both from this loop and from the console's line callback; the mutex keeps
    // each text from mixing with another.
    std::mutex out_mutex;
    auto print = [&out_mutex](std::string_view text) {
        std::lock_guard lock(out_mutex);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    // Console lines come without a newline, so one is added; answer texts are printed as they are.
    Console console(sim, [&print](std::string_view line) {
        std::string l(line);
        l += '\n';
        print(l);
    });

    int status = 0;
    // Every device is tried even after an error, so each error gets printed; any "error:" answer
    // sets status 1.
    for (const auto& d : a.devices) {
        const auto answer = console.Execute("plug " + d);
        print(answer.text);
        if (answer.text.rfind("error:", 0) == 0) {
            status = 1;
        }
    }
    // The control socket appears last: once it exists, the devices are in place.
    const int control = status == 0 ? MakeControl(control_path) : -1;
    if (control < 0) {
        status = 1;
    }
    if (status == 0) {
        print("zepho7-sim: simulating in " + dir + "\nexport ZEPHO7_SIM_DIR=" + dir + "\n");
        if (a.traffic) {
            print(console.Execute("traffic on").text);
        }
    }

    std::vector<int> clients;
    // Control connections that asked for a watch: kept open for its lines until they close.
    std::vector<std::pair<int, uint64_t>> watchers;
    std::string pending_input;
    bool quit = status != 0;
    while (!quit) {
        // Rebuilt on each pass as clients and watchers change: 0 signal pipe, 1 control socket, 2
        // stdin, then clients from 3, then watchers from first_watcher.
        std::vector<pollfd> fds;
        fds.push_back({g_signal_pipe[0], POLLIN, 0});
        fds.push_back({control, POLLIN, 0});
        fds.push_back({a.read_stdin ? STDIN_FILENO : -1, POLLIN, 0});
        for (int c : clients) {
            fds.push_back({c, POLLIN, 0});
        }
        const size_t first_watcher = fds.size();
        for (const auto& [fd, id] : watchers) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Tested first, so a signal ends the loop even when commands are waiting.
        if (fds[0].revents != 0) {
            break;  // SIGINT or SIGTERM
        }
        // End of input or a read error ends the whole simulator; --no-stdin avoids this when it
        // runs with no terminal.
        if (fds[2].revents != 0) {
            char buf[4096];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                break;  // end of input
            }
            // Commands run only at a newline; a partial line waits here for the rest, and one left
            // without a newline at the end never runs.
            pending_input.append(buf, static_cast<size_t>(n));
            size_t nl;
            // Stops at quit; lines after it are dropped.
            while (!quit && (nl = pending_input.find('\n')) != std::string::npos) {
                const auto answer = console.Execute(pending_input.substr(0, nl));
                pending_input.erase(0, nl + 1);
                print(answer.text);
                quit = answer.quit;
            }
        }
        // A watcher that hung up (or sent anything more) ends its watch; once EndWatch returns
        // its sink is never called again, so the descriptor can go.
        std::vector<std::pair<int, uint64_t>> still_watching;
        for (size_t i = first_watcher; i < fds.size(); ++i) {
            // watchers has not changed since fds was built, so index i - first_watcher matches
            // slot i.
            const auto [fd, id] = watchers[i - first_watcher];
            if (fds[i].revents == 0) {
                still_watching.emplace_back(fd, id);
                continue;
            }
            console.EndWatch(id);
            ::close(fd);
        }
        watchers.swap(still_watching);
        std::vector<int> keep;
        for (size_t i = 3; i < first_watcher; ++i) {
            const int c = fds[i].fd;
            if (fds[i].revents == 0) {
                keep.push_back(c);
                continue;
            }
            std::vector<char> buf(4096);
            // A single non-blocking read per ready connection: a hangup (0) or error leaves watch
            // at 0 and the connection is closed; a command longer than 4096 bytes is cut.
            const ssize_t n = ::recv(c, buf.data(), buf.size(), MSG_DONTWAIT);
            uint64_t watch = 0;
            if (n > 0) {
                // Watch lines go to this connection, one per message, dropped while it is full.
                const auto answer = console.Execute(
                    std::string_view(buf.data(), static_cast<size_t>(n)),
                    [c](std::string_view line) {
                        [[maybe_unused]] const ssize_t s =
                            ::send(c, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    });
                [[maybe_unused]] const ssize_t s =
                    ::send(c, answer.text.data(), answer.text.size(), MSG_NOSIGNAL);
                quit = quit || answer.quit;
                // A nonzero watch id moves the connection to watchers, where any further input
                // ends the watch instead of running as a command.
                watch = answer.watch;
            }
            if (watch != 0) {
                watchers.emplace_back(c, watch);
            } else {
                ::close(c);  // one command per connection
            }
        }
        clients.swap(keep);
        // A connection accepted here enters the poll set on the next pass.
        if ((fds[1].revents & POLLIN) != 0) {
            const int c = ::accept4(control, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0) {
                clients.push_back(c);
            }
        }
    }
    for (int c : clients) {
        ::close(c);
    }
    // Each watch ends before its descriptor closes, so no sink writes to a closed or reused
    // descriptor.
    for (const auto& [fd, id] : watchers) {
        console.EndWatch(id);
        ::close(fd);
    }
    // Removing the control path leaves no stale socket file for the next start's check; the
    // Simulator is destroyed after this, when main returns.
    if (control >= 0) {
        ::unlink(control_path.c_str());
        ::close(control);
    }
    return status;
}
