#include "transport/device_transceiver.h"

#include <cerrno>
#include <cstring>

#include "base/trace.h"

namespace zepho7 {

namespace {

// Marker line, then the frame as two lines of 32 bytes in groups of four.
void TraceFrame(const char* marker, const uint8_t* f) {
    Z7_TRACE("%s", marker);
    for (int half = 0; half < 2; ++half) {
        const uint8_t* b = f + half * 32;
        Z7_TRACE(
            "%02x %02x %02x %02x   %02x %02x %02x %02x   %02x %02x %02x %02x   %02x %02x %02x "
            "%02x  %02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x "
            "%02x",
            b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
            b[14], b[15], b[16], b[17], b[18], b[19], b[20], b[21], b[22], b[23], b[24], b[25],
            b[26], b[27], b[28], b[29], b[30], b[31]);
    }
}

// The smallest reply that carries a command echo and a status byte.
constexpr size_t kMinReply = sizeof(FrameHeader);

}  // namespace

DeviceTransceiver::DeviceTransceiver() = default;

void DeviceTransceiver::SetLinkMode(LinkMode mode) {
    const bool wireless = mode == LinkMode::kReceiver;
    wireless_.store(wireless, std::memory_order_release);
    chunk_size_.store(wireless ? kWirelessChunk : kWiredChunk, std::memory_order_release);
}

std::unique_lock<std::mutex> DeviceTransceiver::StopExchanges() {
    commands_run_.fetch_add(1, std::memory_order_acq_rel);
    SetOpen(false);
    wired_.Close();
    wireless_interface_.Close();
    std::unique_lock lock(exchange_lock_);
    // Another thread's open may have come in between.
    SetOpen(false);
    wired_.Close();
    wireless_interface_.Close();
    exchange_link_ = nullptr;
    return lock;
}

bool DeviceTransceiver::OpenLink(LinkMode mode, std::string_view path) {
    const std::unique_lock lock = StopExchanges();
    if (!Interface(mode).Open(path))
        return false;
    SetLinkMode(mode);
    SetOpen(true);
    return true;
}

void DeviceTransceiver::OpenLink(LinkMode mode, ExchangeLink& exchange) {
    const std::unique_lock lock = StopExchanges();
    exchange_link_ = &exchange;
    SetLinkMode(mode);
    SetOpen(true);
}

void DeviceTransceiver::CloseLink() {
    const std::unique_lock lock = StopExchanges();
}

std::unique_lock<std::mutex> DeviceTransceiver::LockNotifications(LinkMode mode) {
    return std::unique_lock(mode == LinkMode::kReceiver ? notification_lock_ : exchange_lock_);
}

std::optional<hid::Collection> DeviceTransceiver::OpenNotifications(LinkMode mode,
                                                                    std::string_view path) {
    const std::unique_lock lock = LockNotifications(mode);
    hid::HidInterface& iface = Interface(mode);
    const bool opened = iface.Open(path);
    // The configuration collection's replies arrive here too, some 1,400 a second while a
    // keyboard frame is streamed every 5 ms: the thread takes them in batches rather than
    // waking for each, and a notification comes at most that much later.
    iface.SetForeignReportRest(kNotificationRestMs);
    if (mode == LinkMode::kCable)
        SetOpen(opened);
    if (!opened)
        return std::nullopt;
    return iface.GetCollection();
}

void DeviceTransceiver::CloseNotifications(LinkMode mode) {
    const std::unique_lock lock = LockNotifications(mode);
    if (mode == LinkMode::kCable)
        SetOpen(false);
    Interface(mode).Close();
}

hid::IoStatus DeviceTransceiver::ReadNotification(LinkMode mode, std::span<uint8_t> report,
                                                  size_t& length) {
    hid::HidInterface& iface = Interface(mode);
    return iface.Read(report.data(), report.size(), &length, -1) ? hid::IoStatus{}
                                                                 : iface.LastError();
}

void DeviceTransceiver::CancelNotifications(LinkMode mode) {
    Interface(mode).Close();
}

bool DeviceTransceiver::SetDataLength(uint16_t length) {
    if (length > kMaxDataLength)
        return false;
    data_length_.store(length, std::memory_order_release);
    return true;
}

int DeviceTransceiver::Exchange(const uint8_t* request, size_t request_length, uint8_t* reply,
                                size_t reply_length, size_t* bytes_read) {
    return Run(request, request_length, reply, reply_length, bytes_read, true);
}

int DeviceTransceiver::ExchangeQuiet(const uint8_t* request, size_t request_length, uint8_t* reply,
                                     size_t reply_length, size_t* bytes_read) {
    return Run(request, request_length, reply, reply_length, bytes_read, false);
}

int DeviceTransceiver::ExchangeUnder(OuterLock outer, bool quiet, const uint8_t* request,
                                     uint8_t* reply, size_t* bytes_read) {
    std::unique_lock<std::mutex> lock;
    if (outer == OuterLock::kCommand) {
        lock = std::unique_lock(command_lock_);
    } else if (outer == OuterLock::kLight) {
        lock = std::unique_lock(light_lock_);
    }
    return Run(request, kFrameSize, reply, kFrameSize, bytes_read, !quiet);
}

int DeviceTransceiver::WriteOutputReport(std::span<const uint8_t> report) {
    if (report.empty() || !IsOpen())
        return kResultWriteFailed;
    busy_.fetch_add(1, std::memory_order_acq_rel);
    bool written = false;
    hid::IoStatus failure{hid::IoError::kNotOpen, 0};
    {
        std::lock_guard lock(exchange_lock_);
        if (IsOpen()) {
            const bool wireless = IsWireless();
            hid::HidInterface& link = wireless ? wireless_interface_ : wired_;
            const int timeout = wireless ? wireless_timeout_ms_ : wired_timeout_ms_;
            size_t sent = 0;
            written = exchange_link_ != nullptr
                          ? exchange_link_->Write(report.data(), report.size())
                          : link.Write(report.data(), report.size(), &sent, timeout);
            if (!written) {
                failure = exchange_link_ != nullptr ? hid::IoStatus{hid::IoError::kSystem, EIO}
                                                    : link.LastError();
            }
        }
    }
    if (!written) {
        last_failure_.store(failure.cause, std::memory_order_relaxed);
        last_failure_errno_.store(failure.error_number, std::memory_order_relaxed);
    }
    busy_.fetch_sub(1, std::memory_order_acq_rel);
    return written ? kResultOk : kResultWriteFailed;
}

namespace {

// At most a node's queue of reports (hidraw keeps 64).
constexpr int kMaxStaleReplies = 64;

void DiscardStaleReplies(hid::HidInterface& link, uint8_t* buffer, size_t length) {
    size_t got = 0;
    for (int i = 0; i < kMaxStaleReplies && link.Read(buffer, length, &got, 0); ++i) {
    }
}

}  // namespace

int DeviceTransceiver::Run(const uint8_t* request, size_t request_length, uint8_t* reply,
                           size_t reply_length, size_t* bytes_read, bool traced) {
    busy_.fetch_add(1, std::memory_order_acq_rel);
    if (traced)
        commands_run_.fetch_add(1, std::memory_order_acq_rel);
    size_t ignored = 0;
    size_t& got = bytes_read != nullptr ? *bytes_read : ignored;
    got = 0;
    int result = kResultReadFailed;
    hid::IoStatus failure{hid::IoError::kNotOpen, 0};
    if (IsOpen() && request != nullptr && reply != nullptr && reply_length > 0) {
        uint8_t frame[kFrameSize] = {};
        std::memcpy(frame, request, request_length < kFrameSize ? request_length : kFrameSize);
        const uint8_t command = ReadFrameHeader(frame).command;
        if (traced)
            TraceFrame("命令", frame);

        // One lock over the write and the read: with the lock released in between, a light
        // frame's exchange could read this request's reply (and this one the frame's), leaving
        // one of them to wait out two read time-outs for a reply already taken.
        std::lock_guard lock(exchange_lock_);
        // OpenLink switches between cable and receiver under this lock, so the open and
        // wireless flags are read (again) here: read before it, they may name an interface that
        // has just been closed, and its time-out.
        bool written = false;
        if (IsOpen()) {
            const bool wireless = IsWireless();
            hid::HidInterface& link = wireless ? wireless_interface_ : wired_;
            const int timeout = wireless ? wireless_timeout_ms_ : wired_timeout_ms_;
            size_t sent = 0;
            // Every reader of a node gets every reply (hidraw hands each report to each open
            // file): replies to another reader of this collection (the headset's audio
            // library) or to a request whose reader gave up wait here and go first.
            if (exchange_link_ == nullptr)
                DiscardStaleReplies(link, reply, reply_length);
            written = exchange_link_ != nullptr ? exchange_link_->Write(frame, kFrameSize)
                                                : link.Write(frame, kFrameSize, &sent, timeout);
            if (!written) {
                result = kResultWriteFailed;
                failure = exchange_link_ != nullptr ? hid::IoStatus{hid::IoError::kSystem, EIO}
                                                    : link.LastError();
            } else {
                // A stray reply (to a request whose reader gave up) is skipped once; a second
                // mismatch is handed to the caller, who judges its status byte.
                for (int reads = 0; reads < 2; ++reads) {
                    std::memset(reply, 0, reply_length);
                    // A failed read, or one too short to carry an echo and a status, counts as
                    // a mismatch: the second read may still bring the reply.
                    const bool read = exchange_link_ != nullptr
                                          ? exchange_link_->Read(reply, reply_length, &got)
                                          : link.Read(reply, reply_length, &got, timeout);
                    const bool ok = read && got >= kMinReply;
                    result = ok ? kResultOk : kResultReadFailed;
                    if (!read) {
                        failure = exchange_link_ != nullptr
                                      ? hid::IoStatus{hid::IoError::kTimedOut, 0}
                                      : link.LastError();
                    } else if (!ok) {
                        failure = {hid::IoError::kSystem, EPROTO};  // too short for a status
                    } else {
                        failure = {};
                    }
                    const uint8_t echo = ok ? ReadFrameHeader(reply).command : 0;
                    if (ok && echo == command)
                        break;
                    // The receiver answers the link query's code when its device is away.
                    if (ok && wireless && echo == kCmdQueryLink) {
                        result = kResultUnreachable;
                        break;
                    }
                }
            }
        }
        if (traced && written) {
            uint8_t shown[kFrameSize] = {};
            std::memcpy(shown, reply, reply_length < kFrameSize ? reply_length : kFrameSize);
            TraceFrame("返回", shown);
        }
        if (traced && result != kResultOk) {
            char text[160];
            Z7_TRACE("exchange 0x%02x with %s failed: %d (%s)", command,
                     label_.empty() ? "device" : label_.c_str(), result,
                     failure.Ok() ? "answered" : hid::DescribeIoStatus(failure, text, sizeof text));
        }
    }
    if (!failure.Ok()) {
        last_failure_.store(failure.cause, std::memory_order_relaxed);
        last_failure_errno_.store(failure.error_number, std::memory_order_relaxed);
    }
    busy_.fetch_sub(1, std::memory_order_acq_rel);
    return result;
}

}  // namespace zepho7
