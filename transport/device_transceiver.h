// The carrier of a device's 64-byte request/reply exchanges, over the device's own
// configuration collection (cable) or the receiver's (wireless).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/report_frame.h"
#include "transport/hid_interface.h"

namespace zepho7 {

// Result codes of exchanges and commands.
enum : int {
    kResultOk = 1,
    kResultReadFailed = 0,      // not open, or the read failed or timed out
    kResultWriteFailed = -1,    // the write failed or timed out
    kResultUnreachable = -101,  // the receiver answered 0xAA: the device behind it is away
    kResultRejected = -102,     // reply status 0xFF
    kResultFailed = -103,       // reply status 0xFE
    kResultBadBank = -201,      // refused before any traffic: bank or address out of range
};

inline constexpr uint16_t kMaxDataLength = 512;
// How long a notification reader lets the configuration collection's replies gather before it
// takes them (HidInterface::SetForeignReportRest); well inside the node's 64-report queue.
inline constexpr int kNotificationRestMs = 10;
inline constexpr uint32_t kWiredChunk = 56;
inline constexpr uint32_t kWirelessChunk = 24;
inline constexpr int kWiredTimeoutMs = 1000;
inline constexpr int kWirelessTimeoutMs = 5000;

// Which interface carries a device's exchanges: the device's own, by cable, or its receiver's.
enum class LinkMode : uint8_t { kCable, kReceiver };

// What exchanges go to instead of a HID interface when a link is opened on one: the fuzzers
// answer requests from memory, and a reply that never comes is reported at once, as
// the time-out it stands for, instead of being waited out.
class ExchangeLink {
  public:
    virtual ~ExchangeLink() = default;
    [[nodiscard]] virtual bool Write(const uint8_t* frame, size_t length) = 0;
    // False: no reply within the time-out.
    [[nodiscard]] virtual bool Read(uint8_t* buffer, size_t length, size_t* bytes_read) = 0;
};

// Which lock a request/reply runs under besides the exchange lock.
enum class OuterLock { kCommand, kLight, kNone };

// Lock order: command or light lock, then exchange lock; all private, so no caller can invert it.
class DeviceTransceiver {
  public:
    DeviceTransceiver();
    DeviceTransceiver(const DeviceTransceiver&) = delete;
    DeviceTransceiver& operator=(const DeviceTransceiver&) = delete;

    // The link the exchanges go over. Each of these first cancels an exchange in flight on another
    // thread (closing its interface ends a blocked read at once), then changes the link under
    // the exchange lock: any thread may call them without waiting for a device, and an exchange
    // waiting for the lock finds the new link (or none), never the one just closed.
    //
    // Opens the collection at `path` on `mode`'s interface, after closing both; switching
    // between cable and receiver is opening the other. Chunks of 56 bytes by cable, 24 through
    // the receiver. False, and the link closed, when it cannot be opened.
    [[nodiscard]] bool OpenLink(LinkMode mode, std::string_view path);
    // The same with `exchange` (not owned, outliving the link) answering instead of a device.
    void OpenLink(LinkMode mode, ExchangeLink& exchange);
    void CloseLink();

    // A device's notification collections, one per link, on its second transceiver. Each is
    // opened and closed apart from the other and read by a thread of its own; the cable's also
    // marks the transceiver open. Opening one closes what that link had open first, and gives a
    // copy of the collection (for unpacking what ReadNotification brings), or nothing when it
    // cannot be opened.
    [[nodiscard]] std::optional<hid::Collection> OpenNotifications(LinkMode mode,
                                                                   std::string_view path);
    void CloseNotifications(LinkMode mode);
    // Waits without a time-out for the next input report of `mode`'s notification collection;
    // a failure (a cancel, an unplug) comes with its cause.
    [[nodiscard]] hid::IoStatus ReadNotification(LinkMode mode, std::span<uint8_t> report,
                                                 size_t& length);
    // Ends a ReadNotification blocked on another thread and closes that collection, taking no
    // lock of the transceiver (for a notification thread's stop).
    void CancelNotifications(LinkMode mode);

    // False, and no change, above 512.
    [[nodiscard]] bool SetDataLength(uint16_t length);

    // One request/reply, traced ("命令"/"返回" and the frames) when tracing is on.
    [[nodiscard]] int Exchange(const uint8_t* request, size_t request_length, uint8_t* reply,
                               size_t reply_length, size_t* bytes_read);
    // The same without the trace, for frames sent at frame rate.
    [[nodiscard]] int ExchangeQuiet(const uint8_t* request, size_t request_length, uint8_t* reply,
                                    size_t reply_length, size_t* bytes_read);
    // Takes `outer` (unless kNone), then exchanges; what the command functions use.
    [[nodiscard]] int ExchangeUnder(OuterLock outer, bool quiet, const uint8_t* request,
                                    uint8_t* reply, size_t* bytes_read);

    // One output report as it is (report id first) on the open link, under the exchange lock
    // (so it never comes between a request and its reply). kResultOk or kResultWriteFailed.
    [[nodiscard]] int WriteOutputReport(std::span<const uint8_t> report);

    bool IsOpen() const { return open_.load(std::memory_order_acquire); }
    bool IsWireless() const { return wireless_.load(std::memory_order_acquire); }
    bool IsBusy() const { return busy_.load(std::memory_order_acquire) > 0; }
    bool IsStreaming() const { return streaming_.load(std::memory_order_acquire); }
    void SetStreaming(bool streaming) { streaming_.store(streaming, std::memory_order_release); }
    uint32_t ChunkSize() const { return chunk_size_.load(std::memory_order_acquire); }
    // Counts the traced exchanges and the link's opens and closes: whatever may have changed
    // what the device shows since a quiet frame was streamed.
    uint64_t CommandsRun() const { return commands_run_.load(std::memory_order_acquire); }
    uint16_t DataLength() const { return data_length_.load(std::memory_order_acquire); }

    // Why the most recent exchange that got no usable reply failed: its write or read failed
    // (timed out, the device gone, ...), or the reply was too short. Later exchanges that get
    // a reply leave it, so an operation that goes on after a failure still names it; kNone
    // until an exchange fails. The result codes stay as they are; this tells an unplug from a
    // silence for messages and the trace.
    hid::IoStatus LastLinkFailure() const {
        return {last_failure_.load(std::memory_order_relaxed),
                last_failure_errno_.load(std::memory_order_relaxed)};
    }

    // Names the device in trace lines about failed exchanges.
    void SetLabel(std::string label) { label_ = std::move(label); }
    const std::string& Label() const { return label_; }
    // Shorter waits for tests of silent devices; the defaults are the devices' real limits.
    void SetTimeouts(int wired_ms, int wireless_ms) {
        wired_timeout_ms_ = wired_ms;
        wireless_timeout_ms_ = wireless_ms;
    }

  private:
    void SetOpen(bool open) { open_.store(open, std::memory_order_release); }
    void SetLinkMode(LinkMode mode);
    hid::HidInterface& Interface(LinkMode mode) {
        return mode == LinkMode::kReceiver ? wireless_interface_ : wired_;
    }
    // Takes the exchange lock with the link closed. The open flag goes down and both interfaces
    // close before the lock is taken, so an exchange blocked in a read returns at once and lets
    // the lock go, instead of after its time-outs (up to twice 5 s through the receiver).
    [[nodiscard]] std::unique_lock<std::mutex> StopExchanges();
    // The lock a notification collection opens and closes under.
    [[nodiscard]] std::unique_lock<std::mutex> LockNotifications(LinkMode mode);

    int Run(const uint8_t* request, size_t request_length, uint8_t* reply, size_t reply_length,
            size_t* bytes_read, bool traced);

    std::atomic<uint16_t> data_length_{kMaxDataLength};
    std::atomic<int> busy_{0};  // exchanges in progress (commands and light frames can overlap)
    std::atomic<bool> open_{false};
    std::atomic<bool> streaming_{false};
    std::atomic<uint64_t> commands_run_{0};
    hid::HidInterface wired_;
    hid::HidInterface wireless_interface_;
    std::mutex exchange_lock_;
    std::mutex notification_lock_;
    std::mutex command_lock_;
    std::mutex light_lock_;
    std::atomic<bool> wireless_{false};
    std::atomic<uint32_t> chunk_size_{kWirelessChunk};
    std::string label_;
    int wired_timeout_ms_ = kWiredTimeoutMs;
    int wireless_timeout_ms_ = kWirelessTimeoutMs;
    ExchangeLink* exchange_link_ = nullptr;  // under the exchange lock
    std::atomic<hid::IoError> last_failure_{hid::IoError::kNone};
    std::atomic<int> last_failure_errno_{0};
};

}  // namespace zepho7
