// The firmware side of the 64-byte request/reply protocol: one memory model per emulated
// device, answering requests exactly as the device code of the program expects. The model
// knows nothing about sockets; the simulator feeds it frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/report_frame.h"

namespace zepho7::sim {

enum class Model { Mouse, Keyboard, MousePad, Headset };
enum class Link { Cable, Receiver };

inline constexpr int kModelCount = 4;
// A request or reply as it travels. Its layout (FrameHeader, the command codes, the status
// bytes, the checksum) is the one the program's transport uses, from base/report_frame.h.
using Frame = std::array<uint8_t, kFrameSize>;

// Memory areas of a device. Stream holds the last streamed light frame bytes; Chip the
// headset's audio chip property block (docs/headset.md; empty on the other devices).
enum class RegionId { Info, Keys, Light, LightFrame, Stream, Macro, Recoil, Power, Attrs, Chip };
inline constexpr int kRegionCount = 10;
inline constexpr size_t kChipBlockSize = 80;

[[nodiscard]] const char* ModelName(Model m) noexcept;  // "mouse", "keyboard", ...
[[nodiscard]] const char* LinkName(Link l) noexcept;    // "cable", "receiver"
[[nodiscard]] const char* RegionName(RegionId r) noexcept;

// Information bytes a device can be plugged with; what is left empty stays as it is.
struct DeviceInfo {
    std::optional<uint16_t> sensor;      // bytes 9..10
    std::optional<uint8_t> dpi_step;     // byte 11
    std::optional<uint16_t> max_slider;  // bytes 12..13, the highest DPI slider position
    std::optional<uint16_t> lowest_dpi;  // bytes 14..15
    std::optional<uint8_t> key_count;    // byte 5 (also sizes the key attributes)
    std::optional<uint8_t> macro_units;  // byte 18: macro memory in 128-byte units (also sizes it)
};

// What a user does on the device itself.
enum class DeviceAction {
    DpiUp,      // the next enabled DPI stage of the active block; none above the highest
    DpiDown,    // the previous enabled stage; none below the lowest
    DpiCycle,   // the next enabled stage, after the last the first
    Block,      // the onboard block (profile) `value`, 0..3
    BlockNext,  // the next block, after 3 block 0
    Key,        // device key `value`: what its key-table code does (the DPI actions above),
                // any other code a key press for the reactive lighting
};

// What the device did: whether it has the action at all, and the notification it sends for it
// (none when nothing changed).
struct PressOutcome {
    bool done = false;
    std::optional<uint16_t> notification;
};

struct FirmwareCounters {
    uint64_t requests = 0;       // frames handed to the firmware
    uint64_t bad_checksums = 0;  // of those, frames whose checksum did not match
    uint64_t rejected = 0;       // answered with status 0xFF
    uint64_t sessions_begun = 0;
    uint64_t sessions_ended = 0;
    uint64_t light_notices = 0;
    uint64_t link_queries = 0;
    uint64_t stream_reports = 0;  // 0x12 reports accepted
    uint64_t stream_frames = 0;   // 0x12 reports at address 0, i.e. started frames
};

class Firmware {
  public:
    explicit Firmware(Model model);
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    [[nodiscard]] Model model() const noexcept { return model_; }

    // Answers one request. `via` is the link it came in on (the power status reports the
    // wireless flag from it). Always produces a complete reply with its checksum set.
    void Handle(const Frame& request, Link via, Frame& reply);

    // Locked copies; out-of-range parts are clipped. ReadRegion with len 0 reads to the end.
    [[nodiscard]] std::vector<uint8_t> ReadRegion(RegionId id, size_t address = 0,
                                                  size_t len = 0) const;
    [[nodiscard]] bool WriteRegion(RegionId id, size_t address, std::span<const uint8_t> data);
    [[nodiscard]] size_t RegionSize(RegionId id) const;

    // Direct view of a region. Only safe while holding Lock(), since the simulator thread
    // changes memory as requests arrive.
    [[nodiscard]] std::span<uint8_t> Region(RegionId id);
    [[nodiscard]] std::unique_lock<std::mutex> Lock() const { return std::unique_lock(mutex_); }

    // The information bytes given; the macro memory and the key attributes follow their sizes
    // (kept contents as far as they fit).
    void SetInformation(const DeviceInfo& info);
    // A device action as the mouse's firmware carries it out: the memory changes (active block,
    // active DPI stage) and the notification it sends (0x10 block, 0x11 block and stage,
    // 0x403 key press). Only the mouse has actions.
    [[nodiscard]] PressOutcome Press(DeviceAction action, int value = 0);

    // Battery percentage and charging state (0 none, 1 charging, 2 full).
    void SetPowerStatus(uint8_t percent, uint8_t charging);
    void SetPhoneType(uint8_t phone_type);  // power status byte 5, used by the mousepad
    [[nodiscard]] FirmwareCounters Counters() const;
    void ResetCounters();
    // Back to the factory memory contents.
    void FactoryReset();

    [[nodiscard]] uint8_t KeyCount() const;

  private:
    void FactoryResetLocked();
    std::vector<uint8_t>& Mem(RegionId id) { return regions_[static_cast<size_t>(id)]; }
    const std::vector<uint8_t>& Mem(RegionId id) const { return regions_[static_cast<size_t>(id)]; }

    const Model model_;
    mutable std::mutex mutex_;
    std::array<std::vector<uint8_t>, kRegionCount> regions_;
    FirmwareCounters counters_;
};

}  // namespace zepho7::sim
