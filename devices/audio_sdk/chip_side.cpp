/*
 * Reads and writes single 32-bit slots of the headset audio chip's property block over the
 * headset's HID configuration interface. ChipSlotOf turns a property name into a slot through a
 * fixed table. Read and Write encode the value little-endian at byte offset slot × 4 and hand the
 * transport command to Exchange. Exchange checks the slot, opens the link when needed by searching
 * HID paths for the headset, and retries once after the node has vanished.
 */
#include "devices/audio_sdk/chip_side.h"

#include <array>
#include <string>

#include "base/le.h"
#include "transport/commands.h"
#include "transport/hid_interface.h"

namespace zepho7::osconf {

namespace {

// Compared with the hex fields that follow "vid_", "pid_" and "&mi_" in a HID path.
constexpr uint16_t kHeadsetVendor = 0x0C76;
constexpr uint16_t kHeadsetProduct = 0x1630;
constexpr uint32_t kHeadsetInterface = 3;

struct Named {
    std::wstring_view name;
    int slot;
};

// The ten band sliders take slots 1 to 10 in a row, matching kSlotEqBand1 + 9 as the last band.
constexpr Named kSlots[] = {
    {L"Enable_EQ_GFX", kSlotEqEnable},
    {L"EQ_Slider1", kSlotEqBand1},
    {L"EQ_Slider2", kSlotEqBand1 + 1},
    {L"EQ_Slider3", kSlotEqBand1 + 2},
    {L"EQ_Slider4", kSlotEqBand1 + 3},
    {L"EQ_Slider5", kSlotEqBand1 + 4},
    {L"EQ_Slider6", kSlotEqBand1 + 5},
    {L"EQ_Slider7", kSlotEqBand1 + 6},
    {L"EQ_Slider8", kSlotEqBand1 + 7},
    {L"EQ_Slider9", kSlotEqBand1 + 8},
    {L"EQ_Slider10", kSlotEqBand1 + 9},
    {L"Enable_MAGICVOICE", kSlotMagicEnable},
    {L"MagicVoice_Selection", kSlotMagicSelection},
    {L"Enable_MICECHO", kSlotMicEcho},
    {L"Enable_ENC_LFX", kSlotNoiseCancel},
    {L"Enable_RFX_GFX", kSlotRoomEnable},
    {L"RFX_ENVIRONMENT", kSlotRoomEnvironment},
    {L"RFX_ROOMSIZE", kSlotRoomSize},
    {L"VirtualSurroundEffectControl", kSlotSurround},
};

// The headset's configuration collection (interface 3), or "".
std::string FindHeadset() {
    hid::HidInterface lister;
    // The result is ignored: the loop ends on the first null path, so a failed enumeration yields
    // "".
    static_cast<void>(lister.Enumerate());
    while (const char* path = lister.NextPath()) {
        const std::string p = path;
        // All three fields must match, and the first path that does is returned.
        if (hid::ParseHexAfter(p, "vid_") == kHeadsetVendor &&
            hid::ParseHexAfter(p, "pid_") == kHeadsetProduct &&
            hid::ParseHexAfter(p, "&mi_") == kHeadsetInterface) {
            return p;
        }
    }
    return {};
}

}  // namespace

// Exact, case-sensitive comparison; names outside the table give nullopt, which Control treats as
// not the chip's.
std::optional<int> ChipSlotOf(std::wstring_view name) {
    for (const Named& n : kSlots) {
        if (n.name == name)
            return n.slot;
    }
    return std::nullopt;
}

ChipSide::ChipSide() {
    link_.SetLabel("headset audio chip");
    link_.SetTimeouts(kReplyWaitMs, kReplyWaitMs);
}

bool ChipSide::Open() {
    // Already open means no new search, so a path is looked up only after CloseLink.
    if (link_.IsOpen())
        return true;
    const std::string path = FindHeadset();
    return !path.empty() && link_.OpenLink(LinkMode::kCable, path);
}

bool ChipSide::Read(int slot, int32_t& value) {
    std::array<uint8_t, 4> bytes{};
    if (!Exchange(slot, [&] {
            // Slot 17 (room size) reads the four bytes at offset 68.
            return CmdReadChipBlock(link_, bytes, static_cast<uint32_t>(slot) * 4);
        })) {
        return false;
    }
    // The bytes FF FF FF FF come back as -1 through the signed cast; `value` is left untouched on
    // failure.
    value = static_cast<int32_t>(ReadLe32(bytes.data()));
    return true;
}

bool ChipSide::Write(int slot, int32_t value) {
    std::array<uint8_t, 4> bytes{};
    WriteLe32(bytes.data(), static_cast<uint32_t>(value));
    return Exchange(
        slot, [&] { return CmdWriteChipBlock(link_, bytes, static_cast<uint32_t>(slot) * 4); });
}

bool ChipSide::Exchange(int slot, const std::function<int()>& command) {
    if (slot < 0 || slot >= kChipSlots)
        return false;
    // A node that went away (the headset unplugged and plugged in again) is looked for once
    // more; any other failure is the answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!Open())
            return false;
        if (command() == kResultOk)
            return true;
        if (link_.LastLinkFailure().cause != hid::IoError::kGone)
            return false;
        // Closing forces the next Open to search for the headset's new path; a second kGone ends
        // the loop with false.
        link_.CloseLink();
    }
    return false;
}

}  // namespace zepho7::osconf
