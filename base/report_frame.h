// The 64-byte configuration report of the request/reply protocol, the same in both directions:
// an 8-byte header, then the payload. The program's transport builds requests and reads replies
// with it, and the simulator's firmware reads requests and builds replies with it, so the two
// sides cannot disagree about where a field is. The header's 16-bit fields are kept as bytes
// and read through little-endian helpers: the wire order holds whatever the host's is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/le.h"

namespace zepho7 {

inline constexpr size_t kFrameSize = 64;
inline constexpr uint8_t kReportId = 4;  // the configuration collection's report id

// What byte 3 of a request asks for; a reply echoes it.
enum CommandCode : uint8_t {
    kCmdSessionBegin = 0x01,
    kCmdSessionEnd = 0x02,
    kCmdReadDeviceInfo = 0x03,
    kCmdReadLight = 0x05,
    kCmdWriteLight = 0x06,
    kCmdReadKeyTable = 0x07,
    kCmdWriteKeyTable = 0x09,
    kCmdWriteLightFrame = 0x0B,
    kCmdStreamLightFrame = 0x12,
    kCmdWriteMacroData = 0x15,
    kCmdWriteRecoilData = 0x17,
    kCmdReadPowerStatus = 0x1A,
    kCmdReadKeyAttributes = 0x1B,
    kCmdLightControlNotice = 0x1C,
    // The headset's audio chip property block (docs/headset.md): our own pair, read and write
    // like the light memory. A headset whose firmware does not know them answers 0xFF.
    kCmdReadChipBlock = 0x30,
    kCmdWriteChipBlock = 0x31,
    // Also the receiver's echo when the device behind it does not answer, whatever was asked.
    kCmdQueryLink = 0xAA,
};

// A reply's status byte; requests carry kStatusOk. Any value but the two failures is success.
enum FrameStatus : uint8_t {
    kStatusOk = 0x00,
    kStatusFailed = 0xFE,
    kStatusRejected = 0xFF,
};

// First payload byte of the receiver's answer to kCmdQueryLink when its device is there.
inline constexpr uint8_t kLinkDeviceAnswers = 0xFF;

struct [[gnu::packed]] FrameHeader {
    uint8_t report_id = 0;
    uint8_t checksum_le[2] = {};  // sum of bytes 3..63 modulo 65536; set last
    uint8_t command = 0;
    uint8_t length = 0;  // payload bytes in this report, or a command parameter
    uint8_t address_le[2] = {};
    uint8_t status = 0;

    [[nodiscard]] uint16_t Checksum() const noexcept { return ReadLe16(checksum_le); }
    void SetChecksum(uint16_t sum) noexcept { WriteLe16(checksum_le, sum); }
    [[nodiscard]] uint16_t Address() const noexcept { return ReadLe16(address_le); }
    void SetAddress(uint16_t address) noexcept { WriteLe16(address_le, address); }
};
static_assert(sizeof(FrameHeader) == 8);
static_assert(std::is_trivially_copyable_v<FrameHeader> && std::is_standard_layout_v<FrameHeader>);
static_assert(offsetof(FrameHeader, checksum_le) == 1 && offsetof(FrameHeader, command) == 3 &&
              offsetof(FrameHeader, length) == 4 && offsetof(FrameHeader, address_le) == 5 &&
              offsetof(FrameHeader, status) == 7);

inline constexpr size_t kFramePayloadOffset = sizeof(FrameHeader);
inline constexpr size_t kFramePayloadSize = kFrameSize - kFramePayloadOffset;  // 56
inline constexpr size_t kChecksumFrom = offsetof(FrameHeader, command);

// `frame` points at a whole 64-byte frame (a header alone has no checksum to compute).
[[nodiscard]] inline FrameHeader ReadFrameHeader(const uint8_t* frame) noexcept {
    FrameHeader header;
    std::memcpy(&header, frame, sizeof header);
    return header;
}

inline void WriteFrameHeader(uint8_t* frame, const FrameHeader& header) noexcept {
    std::memcpy(frame, &header, sizeof header);
}

[[nodiscard]] inline uint16_t FrameChecksum(const uint8_t* frame) noexcept {
    uint32_t sum = 0;
    for (size_t i = kChecksumFrom; i < kFrameSize; ++i)
        sum += frame[i];
    return static_cast<uint16_t>(sum & 0xFFFF);
}

inline void SetFrameChecksum(uint8_t* frame) noexcept {
    WriteLe16(frame + offsetof(FrameHeader, checksum_le), FrameChecksum(frame));
}

}  // namespace zepho7
