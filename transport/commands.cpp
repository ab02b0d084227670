/*
 * Builds the device's request frames and turns replies into result codes. Transfer handles every
 * command that carries data: it checks the 16-bit address range, then sends one report per chunk,
 * each with a header, address, payload and checksum, under the lock chosen by a TransferPlan. Plan
 * gives the usual plan: the command lock, the transceiver's chunk size and no streaming.
 * Single-frame commands go through Simple. In every path an exchange failure is returned before
 * the reply's status is looked at.
 */
#include "transport/commands.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "base/trace.h"

namespace zepho7 {

namespace {

// The range test is done in 64 bits, so it cannot wrap. For example, 32 bytes at 0xFFF0 end at
// 0x1000F, which is past 0xFFFF, so kResultBadBank is returned and nothing is sent.
constexpr uint32_t kLastAddress = 0xFFFF;  // addresses travel as 16 bits

struct TransferPlan {
    uint8_t code = 0;
    OuterLock lock = OuterLock::kCommand;
    uint32_t chunk = kWiredChunk;
    bool stream = false;  // quiet, and dropped while another exchange runs
};

// Only the rejected and failed statuses map to errors; any other status value counts as success.
int StatusResult(const uint8_t* reply) {
    switch (ReadFrameHeader(reply).status) {
        case kStatusRejected:
            return kResultRejected;
        case kStatusFailed:
            return kResultFailed;
        default:
            return kResultOk;
    }
}

// A request with no payload yet; the checksum is set once the frame is complete.
FrameHeader RequestHeader(uint8_t code) {
    FrameHeader header;
    header.report_id = kReportId;
    header.command = code;
    return header;
}

// Sends `length` bytes from `address` on, in reports of at most plan.chunk payload bytes,
// writing from `source` or reading into `target` (or neither). Stops at the first failure;
// reports already applied stay applied. A stream's reports dropped while the transceiver was
// busy are counted in `dropped`.
int Transfer(DeviceTransceiver& t, const TransferPlan& plan, uint64_t address,
             const uint8_t* source, uint8_t* target, size_t length, size_t* dropped = nullptr) {
    // This must come before the range test: with length 0 and address 0, address + length - 1
    // would wrap to the largest value and be reported as a bad bank.
    if (length == 0)
        return kResultOk;
    if (address + length - 1 > kLastAddress) {
        Z7_TRACE("command 0x%02x: %zu bytes at 0x%llx are beyond the device's address range",
                 plan.code, length, static_cast<unsigned long long>(address));
        return kResultBadBank;
    }
    // The request buffer is zeroed once and reused. Each report rewrites the header and the first
    // `part` payload bytes, and the header's length says how many of them count.
    uint8_t request[kFrameSize] = {};
    uint8_t reply[kFrameSize];
    FrameHeader header = RequestHeader(plan.code);
    // Example: 130 bytes with a chunk of 56 go as reports of 56, 56 and 18 bytes at address,
    // address+56 and address+112.
    for (size_t offset = 0; offset < length; offset += plan.chunk) {
        const size_t part = std::min<size_t>(plan.chunk, length - offset);
        header.length = static_cast<uint8_t>(part);
        header.SetAddress(static_cast<uint16_t>(address + offset));
        WriteFrameHeader(request, header);
        if (source != nullptr)
            std::memcpy(request + kFramePayloadOffset, source + offset, part);
        SetFrameChecksum(request);
        // A dropped stream report still advances `offset`, so the rest of the frame goes on and
        // the call can still return kResultOk.
        if (plan.stream && t.IsBusy()) {
            Z7_TRACE("放弃灯光数据");
            if (dropped != nullptr)
                ++*dropped;
            continue;
        }
        size_t got = 0;
        const int result = t.ExchangeUnder(plan.lock, plan.stream, request, reply, &got);
        if (result != kResultOk)
            return result;
        if (const int status = StatusResult(reply); status != kResultOk)
            return status;
        // The reply must cover the header plus every byte asked for; otherwise the read stops here
        // and earlier chunks stay copied.
        if (target != nullptr) {
            if (got < kFramePayloadOffset + part)
                return kResultReadFailed;  // short reply
            std::memcpy(target + offset, reply + kFramePayloadOffset, part);
        }
    }
    return kResultOk;
}

// Sends a header-only request under the command lock. A transceiver error wins over the reply
// status.
int Simple(DeviceTransceiver& t, uint8_t code) {
    uint8_t request[kFrameSize] = {};
    uint8_t reply[kFrameSize];
    WriteFrameHeader(request, RequestHeader(code));
    SetFrameChecksum(request);
    size_t got = 0;
    const int result = t.ExchangeUnder(OuterLock::kCommand, false, request, reply, &got);
    return result != kResultOk ? result : StatusResult(reply);
}

TransferPlan Plan(const DeviceTransceiver& t, uint8_t code) {
    return TransferPlan{code, OuterLock::kCommand, t.ChunkSize(), false};
}

// A caller's buffer that is too small is a programming error, so it throws rather than returning a
// result code.
void RequireRoom(size_t have, size_t need, const char* what) {
    if (have < need)
        throw std::length_error(what);
}

}  // namespace

int CmdSessionBegin(DeviceTransceiver& t) {
    return Simple(t, kCmdSessionBegin);
}

int CmdSessionEnd(DeviceTransceiver& t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Simple(t, kCmdSessionEnd);
}

int CmdReadDeviceInfo(DeviceTransceiver& t, std::span<uint8_t, kDeviceInfoSize> out) {
    return Transfer(t, Plan(t, kCmdReadDeviceInfo), 0, nullptr, out.data(), out.size());
}

int CmdReadLight(DeviceTransceiver& t, std::span<uint8_t> out, uint32_t address) {
    return Transfer(t, Plan(t, kCmdReadLight), address, nullptr, out.data(), out.size());
}

int CmdWriteLight(DeviceTransceiver& t, std::span<const uint8_t> data, uint32_t address) {
    return Transfer(t, Plan(t, kCmdWriteLight), address, data.data(), nullptr, data.size());
}

// The length comes from the transceiver, not from `out`. A larger buffer is allowed, and its bytes
// past the data length are left untouched.
int CmdReadKeyTable(DeviceTransceiver& t, std::span<uint8_t> out) {
    const size_t length = t.DataLength();
    RequireRoom(out.size(), length, "key table buffer smaller than the data length");
    return Transfer(t, Plan(t, kCmdReadKeyTable), 0, nullptr, out.data(), length);
}

int CmdWriteKeyTable(DeviceTransceiver& t, std::span<const uint8_t> data, int bank) {
    if (bank != 0)
        return kResultBadBank;
    const size_t length = t.DataLength();
    RequireRoom(data.size(), length, "key table smaller than the data length");
    return Transfer(t, Plan(t, kCmdWriteKeyTable), 0, data.data(), nullptr, length);
}

// page * page_size is computed in 64 bits, so an out-of-range page fails the range test instead of
// wrapping. For example, page 2 with a page size of 0x8000 starts at 0x10000 and gives
// kResultBadBank.
int CmdWriteLightFrame(DeviceTransceiver& t, std::span<const uint8_t> data, uint32_t page,
                       uint32_t page_size) {
    TransferPlan plan = Plan(t, kCmdWriteLightFrame);
    plan.lock = OuterLock::kLight;
    return Transfer(t, plan, uint64_t{page} * page_size, data.data(), nullptr, data.size());
}

int CmdStreamLightFrame(DeviceTransceiver& t, std::span<const uint8_t> data, size_t* dropped) {
    TransferPlan plan = Plan(t, kCmdStreamLightFrame);
    plan.lock = OuterLock::kLight;
    plan.stream = true;
    return Transfer(t, plan, 0, data.data(), nullptr, data.size(), dropped);
}

int CmdWriteMacroData(DeviceTransceiver& t, std::span<const uint8_t> data) {
    return Transfer(t, Plan(t, kCmdWriteMacroData), 0, data.data(), nullptr, data.size());
}

// Bypasses Plan: a fixed 56-byte chunk whatever the transceiver's chunk size, with no outer lock.
int CmdWriteRecoilData(DeviceTransceiver& t, std::span<const uint8_t> data) {
    const TransferPlan plan{kCmdWriteRecoilData, OuterLock::kNone, kRecoilChunk, false};
    return Transfer(t, plan, 0, data.data(), nullptr, data.size());
}

// The size check happens before anything is sent. A chunk equal to the maximum then guarantees a
// single report.
int CmdReadPowerStatus(DeviceTransceiver& t, std::span<uint8_t> out, uint32_t address) {
    if (out.size() > kPowerStatusMax)
        return kResultBadBank;
    TransferPlan plan = Plan(t, kCmdReadPowerStatus);
    plan.chunk = kPowerStatusMax;  // always one report
    return Transfer(t, plan, address, nullptr, out.data(), out.size());
}

// Example: a data length of 300 reads 100 attribute bytes.
int CmdReadKeyAttributes(DeviceTransceiver& t, std::span<uint8_t> out) {
    const size_t length = t.DataLength() / 3;
    RequireRoom(out.size(), length, "key attribute buffer smaller than the key count");
    return Transfer(t, Plan(t, kCmdReadKeyAttributes), 0, nullptr, out.data(), length);
}

int CmdLightControlNotice(DeviceTransceiver& t) {
    return Simple(t, kCmdLightControlNotice);
}

int CmdReadChipBlock(DeviceTransceiver& t, std::span<uint8_t> out, uint32_t address) {
    return Transfer(t, Plan(t, kCmdReadChipBlock), address, nullptr, out.data(), out.size());
}

int CmdWriteChipBlock(DeviceTransceiver& t, std::span<const uint8_t> data, uint32_t address) {
    return Transfer(t, Plan(t, kCmdWriteChipBlock), address, data.data(), nullptr, data.size());
}

// Through the receiver, the first payload byte of the reply decides the result. A reply holding
// only a header, or a byte other than kLinkDeviceAnswers, gives kResultUnreachable.
int QueryLink(DeviceTransceiver& t) {
    if (!t.IsWireless())
        return kResultOk;
    uint8_t request[kFrameSize] = {};
    uint8_t reply[kFrameSize];
    WriteFrameHeader(request, RequestHeader(kCmdQueryLink));
    SetFrameChecksum(request);
    size_t got = 0;
    const int result = t.ExchangeUnder(OuterLock::kCommand, false, request, reply, &got);
    if (result != kResultOk)
        return result;
    if (const int status = StatusResult(reply); status != kResultOk)
        return status;
    return got > kFramePayloadOffset && reply[kFramePayloadOffset] == kLinkDeviceAnswers
               ? kResultOk
               : kResultUnreachable;
}

bool CmdQueryLink(DeviceTransceiver& t) {
    return QueryLink(t) == kResultOk;
}

}  // namespace zepho7
