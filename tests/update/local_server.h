// The local update test server (update_server.py) as a separate process: started on free
// 127.0.0.1 ports, ended when the object goes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#ifndef ZEPHO7_SOURCE_DIR
#error "needs ZEPHO7_SOURCE_DIR"
#endif

extern char** environ;

namespace zepho7::testing {

class LocalUpdateServer {
  public:
    // `certs`: where the test CA and the server certificates are made (kept between servers of
    // one run); `replies`: the JSON file of the "svc" case.
    LocalUpdateServer(const std::filesystem::path& certs, const std::filesystem::path& replies) {
        int out[2];
        int in[2];
        if (pipe(out) != 0 || pipe(in) != 0)
            return;
        const std::string script = ZEPHO7_SOURCE_DIR "/tests/update/update_server.py";
        std::string certs_arg = certs.string();
        std::string replies_arg = replies.string();
        const char* argv[] = {"python3",   script.c_str(),      "--certs", certs_arg.c_str(),
                              "--replies", replies_arg.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ) !=
            0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        input_ = in[1];
        // Its first line names the ports.
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        std::istringstream words(line);
        std::string word;
        words >> word;  // "PORTS"
        while (words >> word) {
            const auto eq = word.find('=');
            if (eq != std::string::npos)
                ports_[word.substr(0, eq)] = std::atoi(word.c_str() + eq + 1);
        }
    }
    ~LocalUpdateServer() {
        if (input_ >= 0)
            close(input_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    LocalUpdateServer(const LocalUpdateServer&) = delete;
    LocalUpdateServer& operator=(const LocalUpdateServer&) = delete;

    bool Running() const { return pid_ > 0 && ports_.count("plain") && ports_.count("tls"); }
    int Port(const std::string& name) const {
        const auto it = ports_.find(name);
        return it == ports_.end() ? 0 : it->second;
    }
    // "http://127.0.0.1:PORT/" of a listener (https for the TLS ones).
    std::string Url(const std::string& name, const std::string& path) const {
        const std::string scheme = name == "plain" || name == "proxy" ? "http" : "https";
        return scheme + "://127.0.0.1:" + std::to_string(Port(name)) + "/" + path;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::map<std::string, int> ports_;
};

}  // namespace zepho7::testing
