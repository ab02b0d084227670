// The text commands of zepho7-sim, shared by its standard input and its control socket. One
// table holds every command with its usage, its help and its handler, so the help text and the
// commands accepted cannot drift apart.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/simulator.h"

namespace zepho7::sim {

struct ConsoleAnswer {
    std::string text;  // ends with a newline; error answers start with "error: "
    bool quit = false;
    uint64_t watch = 0;  // a watch this command made: its lines go to the requester's sink
};

class Console {
  public:
    // `traffic_sink` receives the traffic lines while "traffic on" is in force, and the watch
    // lines of commands given without a sink of their own.
    Console(Simulator& simulator, std::function<void(std::string_view)> traffic_sink);
    // Ends the watches made through this console.
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // One command line. The lines of a watch it makes go to `watch_sink` (when given).
    [[nodiscard]] ConsoleAnswer Execute(std::string_view line, LineSink watch_sink = {});
    // Ends one watch made through this console (the requester went away). Once it returns,
    // the watch's sink is never called again.
    void EndWatch(uint64_t id);
    [[nodiscard]] static std::string Help();

  private:
    Simulator& sim_;
    std::function<void(std::string_view)> traffic_sink_;
    std::vector<uint64_t> watches_;
};

}  // namespace zepho7::sim
