// A private PulseAudio daemon for a test, in the test's own runtime folder: no configuration
// file, the native protocol on a socket there, and the headset's endpoints as null devices
// carrying its USB ids (a null sink; a null source behind a remap source, since Debian 12's
// null source takes no properties), beside an ordinary sink and microphone. PULSE_SERVER
// points this process (and pactl) at it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zepho7::testing {

class PulseServer {
  public:
    // `ids`: the headset's vendor and product as its properties spell them.
    explicit PulseServer(const std::filesystem::path& folder, std::string vendor = "0c76",
                         std::string product = "1630")
        : folder_(folder) {
        std::filesystem::create_directories(folder_);
        ::setenv("PULSE_RUNTIME_PATH", folder_.c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + (folder_ / "native").string()).c_str(), 1);
        const std::string ids =
            "device.bus=usb device.vendor.id=" + vendor + " device.product.id=" + product;
        args_ = {"pulseaudio",
                 "-n",
                 "--daemonize=no",
                 "--exit-idle-time=-1",
                 "--disallow-exit",
                 "--use-pid-file=no",
                 "--log-target=file:" + (folder_ / "pa.log").string(),
                 "-L",
                 "module-native-protocol-unix socket=" + (folder_ / "native").string() +
                     " auth-anonymous=1",
                 "-L",
                 "module-null-sink sink_name=speakers",
                 "-L",
                 "module-null-sink sink_name=headset_out sink_properties='" + ids + "'",
                 "-L",
                 "module-null-source source_name=desk_mic",
                 "-L",
                 "module-null-source source_name=headset_raw",
                 "-L",
                 "module-remap-source source_name=headset_mic master=headset_raw "
                 "source_properties='" +
                     ids + "'"};
    }
    ~PulseServer() { Stop(); }

    // Starts the daemon and waits until it answers (false after 5 s).
    bool Start() {
        std::vector<char*> argv;
        for (std::string& a : args_)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return false;
        }
        for (int i = 0; i < 100; ++i) {
            if (Run("pactl info >/dev/null 2>&1") == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    static int Run(const std::string& command) { return std::system(command.c_str()); }
    // What a command printed.
    static std::string Output(const std::string& command) {
        std::string out;
        if (FILE* f = ::popen(command.c_str(), "r")) {
            std::array<char, 512> buffer;
            size_t n = 0;
            while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0)
                out.append(buffer.data(), n);
            ::pclose(f);
        }
        return out;
    }
    // The first percentage pactl prints for `what` (e.g. "get-source-volume headset_mic"), -1
    // when none.
    static int Percent(const std::string& what) {
        const std::string out = Output("pactl " + what + " 2>/dev/null");
        const size_t pc = out.find('%');
        if (pc == std::string::npos)
            return -1;
        size_t start = pc;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(out[start - 1])) != 0)
            --start;
        return std::stoi(out.substr(start, pc - start));
    }
    static bool SourceMuted(const std::string& source) {
        return Output("pactl get-source-mute " + source).find("yes") != std::string::npos;
    }
    // The monitor loopback's sink input: "index volume% muted", or "" when there is none.
    static std::string MonitorStream() {
        const std::string out = Output("pactl list sink-inputs 2>/dev/null");
        const size_t role = out.find("zepho7.role = \"monitor\"");
        if (role == std::string::npos)
            return {};
        const size_t start = out.rfind("Sink Input #", role);
        const std::string block = out.substr(start, role - start);
        const size_t pc = block.find('%');
        size_t from = pc;
        while (from > 0 && std::isdigit(static_cast<unsigned char>(block[from - 1])) != 0)
            --from;
        const bool muted = block.find("Mute: yes") != std::string::npos;
        return block.substr(from, pc - from) + (muted ? " muted" : " on");
    }

  private:
    std::filesystem::path folder_;
    std::vector<std::string> args_;
    pid_t pid_ = -1;
};

}  // namespace zepho7::testing
