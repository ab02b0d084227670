// The sound server side of the audio library: the desktop's sinks and sources through libpulse
// (PulseAudio, or PipeWire through pipewire-pulse), the headset's microphone volume and mute,
// and the monitor, a loopback from the headset's microphone to its output that the library
// loads and finds again by its name. Every operation is bounded by a deadline: a server that is
// gone or stops answering makes it fail, never wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct pa_mainloop;
struct pa_context;
struct pa_operation;

namespace zepho7::osconf {

using Clock = std::chrono::steady_clock;

struct PulseEndpoint {
    std::string name;
    uint32_t index = 0;
    uint8_t channels = 1;
    bool headset = false;
};

// A volume as the desktop's mixer shows it: linear, 1.0 at the server's normal volume.
struct StreamLevel {
    double scalar = 0;
    bool muted = false;
    bool exists = true;  // the monitor: false before its loopback is made
};

// Whether a device's properties name the headset: bus "usb", vendor 0c76, product 1630 (with
// or without "0x", any case).
bool IsHeadsetDevice(const char* bus, const char* vendor, const char* product);
// The level's decibels, two decimals, at most -120 at silence.
std::string DecibelText(double scalar);

class PulseSide {
  public:
    PulseSide();
    ~PulseSide();
    PulseSide(const PulseSide&) = delete;
    PulseSide& operator=(const PulseSide&) = delete;

    bool Ready() const { return loop_ != nullptr; }
    // Lists the sinks and the sources (monitors left out). False when the server did not
    // answer; the lists are then empty.
    bool Refresh(Clock::time_point deadline);
    const std::vector<PulseEndpoint>& Sinks() const { return sinks_; }
    const std::vector<PulseEndpoint>& Sources() const { return sources_; }
    const PulseEndpoint* HeadsetSink() const;

    std::optional<StreamLevel> SourceLevel(const PulseEndpoint& source, Clock::time_point deadline);
    bool SetSourceVolume(const PulseEndpoint& source, double scalar, Clock::time_point deadline);
    bool SetSourceMute(const PulseEndpoint& source, bool muted, Clock::time_point deadline);

    // The monitor of `source` to the headset's sink: its stream's level, or, while there is no
    // loopback, muted at the level given last (`exists` false). Nothing without a headset
    // sink.
    std::optional<StreamLevel> MonitorLevel(const PulseEndpoint& source,
                                            Clock::time_point deadline);
    bool SetMonitorVolume(const PulseEndpoint& source, double scalar, Clock::time_point deadline);
    // Unmuting loads the loopback when there is none yet.
    bool SetMonitorMute(const PulseEndpoint& source, bool muted, Clock::time_point deadline);

  private:
    bool Connect(Clock::time_point deadline);
    void Drop();
    // Runs the loop until `op` is done or the deadline; false (the operation cancelled) when
    // it was not done in time or the connection failed.
    bool Wait(pa_operation* op, Clock::time_point deadline);
    bool Iterate(Clock::time_point deadline);
    // The monitor loopback's sink input, found by its name; refreshes module and stream.
    std::optional<uint32_t> FindMonitorStream(Clock::time_point deadline);
    bool LoadMonitor(const PulseEndpoint& source, Clock::time_point deadline);

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::vector<PulseEndpoint> sinks_;
    std::vector<PulseEndpoint> sources_;
    uint8_t monitor_channels_ = 2;
    // While there is no loopback.
    double monitor_scalar_ = 0.5;
};

}  // namespace zepho7::osconf
