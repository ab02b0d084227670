// The chip side of the audio library: the headset's audio chip property block, read and
// written over the headset's HID interface 3 (configuration report id 4) with the command pair
// of docs/headset.md, through the program's transport (simulated headsets included).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "transport/device_transceiver.h"

namespace zepho7::osconf {

// The block's 32-bit slots, in order; kChipSlots × 4 bytes.
enum ChipSlot : int {
    kSlotEqEnable = 0,
    kSlotEqBand1 = 1,  // to kSlotEqBand1 + 9
    kSlotMagicEnable = 11,
    kSlotMagicSelection = 12,
    kSlotMicEcho = 13,
    kSlotNoiseCancel = 14,
    kSlotRoomEnable = 15,
    kSlotRoomEnvironment = 16,
    kSlotRoomSize = 17,
    kSlotSurround = 18,
    kChipSlots = 20,
};

// The slot of a property name, or nothing for a name that is not the chip's.
std::optional<int> ChipSlotOf(std::wstring_view name);

class ChipSide {
  public:
    // Each exchange waits at most this long for its reply (a call stays within its bound).
    static constexpr int kReplyWaitMs = 150;

    ChipSide();
    // False when the headset's interface is not there or does not answer.
    [[nodiscard]] bool Read(int slot, int32_t& value);
    [[nodiscard]] bool Write(int slot, int32_t value);

  private:
    bool Open();
    // Runs `command` on the open link; true when it succeeded.
    bool Exchange(int slot, const std::function<int()>& command);

    DeviceTransceiver link_;
};

}  // namespace zepho7::osconf
