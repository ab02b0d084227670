// One opened HID top-level collection. On Linux a collection is reached through the hidraw
// node of its USB interface (one node carries every collection of the interface) or through a
// simulator socket that behaves like such a node. Paths name the node and the collection:
//   /dev/hidraw3#vid_320f&pid_223c&mi_01&col04
// An interface with a single top-level collection has no "&col" part.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/hid_descriptor.h"
#include "transport/hid_report.h"

namespace zepho7::hid {

// Hexadecimal number after `marker` (case-insensitive) in `path`; 0 when the marker is absent.
uint32_t ParseHexAfter(std::string_view path, std::string_view marker);

struct Attributes {
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t version_number = 0;  // USB release number (bcdDevice)
};

struct Caps {
    uint16_t usage = 0;
    uint16_t usage_page = 0;
    uint16_t input_report_byte_length = 0;
    uint16_t output_report_byte_length = 0;
    uint16_t feature_report_byte_length = 0;
    uint16_t number_input_button_caps = 0;
    uint16_t number_input_value_caps = 0;
    uint16_t number_output_button_caps = 0;
    uint16_t number_output_value_caps = 0;
    uint16_t number_feature_button_caps = 0;
    uint16_t number_feature_value_caps = 0;
};

namespace detail {
enum class Backend : uint8_t;  // hid_backend.h
}

// Why the last Open, Read or Write of an interface did not succeed.
enum class IoError : uint8_t {
    kNone,       // it succeeded
    kTimedOut,   // nothing within the time-out
    kCancelled,  // Close or Open from another thread ended it
    kGone,       // the node went away: the device was unplugged (ENODEV, hang-up, peer closed)
    kNotOpen,    // nothing is open to read or write
    kSystem,     // any other failure, with its errno
};

struct IoStatus {
    IoError cause = IoError::kNone;
    int error_number = 0;  // errno where the system gave one (kSystem always has one)
    bool Ok() const { return cause == IoError::kNone; }
};

// How Open reaches a collection. With neither read nor write only its identity and
// capabilities are read (from sysfs for a hidraw node, which needs no access to the node).
struct OpenOptions {
    bool read = true;
    bool write = true;
};

// A short phrase for messages and the trace: "timed out", "device gone (ENODEV)", ...
// Static storage for every cause but kSystem, which is written into `buffer`.
const char* DescribeIoStatus(IoStatus status, char* buffer, size_t size);

class HidInterface {
  public:
    HidInterface();
    ~HidInterface();
    HidInterface(const HidInterface&) = delete;
    HidInterface& operator=(const HidInterface&) = delete;

    // Lists every collection of every hidraw node, then of every simulator socket in
    // $ZEPHO7_SIM_DIR. False when the hidraw nodes or that folder could not be listed; the list
    // then holds what could be.
    [[nodiscard]] bool Enumerate();
    // The next path of the last enumeration, or nullptr at the end. Owned by the list.
    const char* NextPath();
    void FreePathList();

    // Opens the collection named by `path`, closing what was open. Every read and write can
    // time out and be cancelled, and hidraw nodes have no share modes, so nothing else is asked.
    [[nodiscard]] bool Open(std::string_view path, OpenOptions options = {});
    // Aborts a Read or Write blocked in another thread, then releases the node.
    void Close();

    // Whole reports with a time-out in ms (-1: until data or cancel). A read returns only
    // input reports of this collection's report ids; byte 0 is the report id (0 when the
    // interface does not number its reports).
    [[nodiscard]] bool Read(uint8_t* buffer, size_t length, size_t* bytes_read, int timeout_ms);
    // A reader that shares its node with a busier collection (the notification collection
    // beside the configuration one gets every reply of the configuration exchanges too): after
    // passing over another collection's reports it lets the next ones gather for `ms` (still
    // cancellable at once) instead of waking for each. 0: off.
    void SetForeignReportRest(int ms) { foreign_rest_ms_ = ms; }
    [[nodiscard]] bool Write(const uint8_t* buffer, size_t length, size_t* bytes_written,
                             int timeout_ms);

    // The outcome of the last Open, Read or Write, as hidapi keeps its last error: ask from the
    // thread that made the call (one object's reads and writes are serialised by its users).
    IoStatus LastError() const {
        return {last_error_.load(std::memory_order_relaxed),
                last_errno_.load(std::memory_order_relaxed)};
    }

    // Fills the input data items from one input report (byte 0 = report id).
    [[nodiscard]] bool UnpackInputReport(const uint8_t* report, size_t length);

    // True when the node of `path` still exists (the scan's removal check).
    static bool PathPresent(std::string_view path);

    bool IsOpen() const { return open_; }
    const Attributes& GetAttributes() const { return attributes_; }
    const Caps& GetCaps() const { return caps_; }
    int InterfaceNumber() const { return interface_number_; }
    int CollectionNumber() const { return collection_number_; }
    const std::string& DevicePath() const { return device_path_; }
    std::span<uint8_t> InputReportBuffer() { return input_report_; }
    std::span<HidDataItem> InputDataItems() { return input_items_; }
    std::span<const HidDataItem> OutputDataItems() const { return output_items_; }
    std::span<const HidDataItem> FeatureDataItems() const { return feature_items_; }
    const Collection& GetCollection() const { return collection_; }
    bool IsReading() const { return reading_; }
    bool IsWriting() const { return writing_; }

  private:
    IoStatus OpenNode(const std::string& node, OpenOptions options);
    // Cancels outstanding reads and writes and waits until none is left; the returned lock
    // keeps new ones from starting on the node that is about to go.
    std::unique_lock<std::mutex> StopIo();
    void Release();  // caller holds io_mutex_ and no I/O is outstanding
    bool BeginIo(int& fd);
    void EndIo();
    IoStatus WaitFor(int fd, short events, int timeout_ms, int64_t deadline_ns);
    bool Finish(IoStatus status);  // records the outcome; true when it is a success

    std::vector<std::string> path_list_;
    size_t path_cursor_ = 0;

    int fd_ = -1;
    int cancel_fd_ = -1;  // eventfd: readable while a Close/Open is cancelling I/O
    std::atomic<bool> open_{false};
    detail::Backend backend_{};
    bool numbered_reports_ = false;
    std::string device_path_;
    Attributes attributes_;
    Caps caps_;
    Collection collection_;
    std::vector<uint8_t> input_report_;
    std::vector<HidDataItem> input_items_;
    std::vector<uint8_t> output_report_;
    std::vector<HidDataItem> output_items_;
    std::vector<uint8_t> feature_report_;
    std::vector<HidDataItem> feature_items_;
    int interface_number_ = 0;
    int collection_number_ = 0;

    // Read/Write run outside the lock; Close waits until none is outstanding before the
    // file descriptor goes away, so a descriptor number is never reused under a reader.
    std::mutex io_mutex_;
    std::condition_variable io_idle_;
    int active_io_ = 0;
    int foreign_rest_ms_ = 0;
    std::atomic<bool> reading_{false};
    std::atomic<bool> writing_{false};
    std::atomic<IoError> last_error_{IoError::kNone};
    std::atomic<int> last_errno_{0};
};

}  // namespace zepho7::hid
