/*
 * Opens one HID collection, named by a path of the form node#vid_…&pid_…[&mi_…][&col…], on either
 * a hidraw character device or a simulator socket, and reads and writes its reports with
 * time-outs. Enumerate lists paths from both backends, which NextPath hands out one at a time.
 * Open first stops any I/O in flight, through an eventfd that every wait polls beside the node,
 * and then picks the path's collection from the node's report descriptor. Read and Write run
 * between BeginIo and EndIo, so Close and Open wait for them to return. Every result is recorded
 * by Finish as the last error.
 */
#include "transport/hid_interface.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "transport/hid_backend.h"

namespace zepho7::hid {

using detail::Backend;
using detail::NodeIdentity;

namespace {

// ASCII only, independent of the locale, for the case-insensitive marker search.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// -1 for anything else, which is where ParseHex stops.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Everything before the first '#', or the whole path when it has none.
std::string_view NodeOf(std::string_view path) {
    return path.substr(0, path.find('#'));
}

// Steady clock, so deadlines do not move when the wall clock is set.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// hidraw2 before hidraw10.
bool NodeNameLess(const std::string& a, const std::string& b) {
    // Comparing lengths first orders the numeric suffixes by value, given the shared "hidraw"
    // prefix.
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

// One path per collection in the descriptor, numbered from 1 in hex. A descriptor that fails to
// parse, or lists no collections, gives a single path with no &col part. For example, interface 1
// with three collections gives paths ending "&mi_01&col01" through "&col03"; OpenNode maps &colNN
// back to index NN-1.
void AppendPaths(const NodeIdentity& id, std::vector<std::string>& out) {
    Descriptor descriptor;
    size_t collections = 1;
    if (ParseReportDescriptor(id.descriptor, descriptor) == ParseResult::kOk &&
        !descriptor.collections.empty()) {
        collections = descriptor.collections.size();
    }
    char suffix[64];
    int n = std::snprintf(suffix, sizeof suffix, "#vid_%04x&pid_%04x", id.attributes.vendor_id,
                          id.attributes.product_id);
    if (id.interface_number >= 0) {
        n += std::snprintf(suffix + n, sizeof suffix - static_cast<size_t>(n), "&mi_%02x",
                           id.interface_number);
    }
    if (collections == 1) {
        out.push_back(id.node + suffix);
        return;
    }
    for (size_t c = 1; c <= collections; ++c) {
        char col[16];
        std::snprintf(col, sizeof col, "&col%02zx", c);
        out.push_back(id.node + suffix + col);
    }
}

}  // namespace

// Stops at the first non-hex character, so empty text or a leading non-digit gives 0; values past
// 32 bits wrap.
uint32_t detail::ParseHex(std::string_view text) {
    uint32_t value = 0;
    for (char c : text) {
        const int d = HexDigit(c);
        if (d < 0)
            break;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return value;
}

// Every cause but kSystem returns fixed text; kSystem is formatted into `buffer` with the errno
// and its description.
const char* DescribeIoStatus(IoStatus status, char* buffer, size_t size) {
    switch (status.cause) {
        case IoError::kNone:
            return "ok";
        case IoError::kTimedOut:
            return "timed out";
        case IoError::kCancelled:
            return "cancelled";
        case IoError::kGone:
            return "device gone (unplugged)";
        case IoError::kNotOpen:
            return "not open";
        case IoError::kSystem:
            break;
    }
    if (buffer == nullptr || size == 0)
        return "system error";
    char text[128];
    // strerror_r (GNU) may return its own static text instead of filling `text`.
    const char* reason = ::strerror_r(status.error_number, text, sizeof text);
    std::snprintf(buffer, size, "error %d (%s)", status.error_number, reason);
    return buffer;
}

// Case-insensitive search for the first occurrence of `marker`, returning the hex number after it,
// or 0 when it is absent. A missing &mi_ therefore reads as interface 0.
uint32_t ParseHexAfter(std::string_view path, std::string_view marker) {
    if (marker.empty() || path.size() < marker.size())
        return 0;
    for (size_t i = 0; i + marker.size() <= path.size(); ++i) {
        bool equal = true;
        for (size_t k = 0; k < marker.size() && equal; ++k) {
            equal = LowerAscii(path[i + k]) == LowerAscii(marker[k]);
        }
        if (equal)
            return detail::ParseHex(path.substr(i + marker.size()));
    }
    return 0;
}

// The eventfd is the cancel signal that every wait polls. It is non-blocking so that Release's
// drain read returns at once when no cancel is pending.
HidInterface::HidInterface() : cancel_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// Close waits for any I/O in flight, so the eventfd is never closed under a poll that still
// watches it.
HidInterface::~HidInterface() {
    Close();
    if (cancel_fd_ >= 0)
        ::close(cancel_fd_);
}

// Rebuilds the path list from nothing. Each hidraw identity comes from sysfs, with no access to
// the node itself; each socket is connected only to read its hello, and is closed again at the end
// of its loop step. Nodes whose identity cannot be read are left out silently. True only when both
// listings succeeded.
bool HidInterface::Enumerate() {
    FreePathList();
    std::vector<std::string> names;
    const bool hidraw_listed = detail::ListHidrawNames(names);
    std::sort(names.begin(), names.end(), NodeNameLess);
    for (const std::string& name : names) {
        NodeIdentity id;
        if (detail::HidrawIdentityFromSysfs(name, id))
            AppendPaths(id, path_list_);
    }
    std::vector<std::string> sockets;
    const bool sockets_listed = detail::ListSimSockets(sockets);
    for (const std::string& socket : sockets) {
        NodeIdentity id;
        id.node = socket;
        UniqueFd fd;
        if (detail::OpenSimSocket(socket, id, fd).Ok())
            AppendPaths(id, path_list_);
    }
    return hidraw_listed && sockets_listed;
}

// Null once the list is used up. A returned pointer stays valid until the next Enumerate or
// FreePathList.
const char* HidInterface::NextPath() {
    if (path_cursor_ >= path_list_.size())
        return nullptr;
    return path_list_[path_cursor_++].c_str();
}

void HidInterface::FreePathList() {
    path_list_.clear();
    path_list_.shrink_to_fit();
    path_cursor_ = 0;
}

// Checks only that the node exists; the vid, pid and collection parts of the path are not checked.
bool HidInterface::PathPresent(std::string_view path) {
    const std::string node(NodeOf(path));
    struct stat st {};
    return !node.empty() && ::stat(node.c_str(), &st) == 0;
}

// The lock from StopIo is held through Release and OpenNode, and BeginIo takes the same mutex, so
// no read or write can start on a half-opened interface. device_path_ is set first because
// OpenNode parses the &mi_ and &col numbers from it. On failure the interface stays closed, with
// the cause as its last error.
bool HidInterface::Open(std::string_view path, OpenOptions options) {
    // Whatever is open goes first: outstanding I/O is cancelled and waited for.
    const std::unique_lock lock = StopIo();
    Release();
    device_path_.assign(path);
    return Finish(OpenNode(std::string(NodeOf(path)), options));
}

IoStatus HidInterface::OpenNode(const std::string& node, OpenOptions options) {
    interface_number_ = static_cast<int>(ParseHexAfter(device_path_, "&mi_"));
    collection_number_ = static_cast<int>(ParseHexAfter(device_path_, "&col"));

    struct stat st {};
    if (node.empty())
        return {IoError::kSystem, EINVAL};
    if (::stat(node.c_str(), &st) != 0)
        return {errno == ENOENT ? IoError::kGone : IoError::kSystem, errno};
    NodeIdentity id;
    UniqueFd fd;  // closed on every failure below
    Backend backend = Backend::kHidraw;
    // The file type picks the backend: a socket is the simulator and a character device is hidraw.
    if (S_ISSOCK(st.st_mode)) {
        backend = Backend::kSimSocket;
        if (const IoStatus status = detail::OpenSimSocket(node, id, fd); !status.Ok())
            return status;
    } else if (S_ISCHR(st.st_mode)) {
        // With neither read nor write requested, only the identity is read, from sysfs.
        if (options.read || options.write) {
            const IoStatus status = detail::OpenHidraw(node, options, id, fd);
            if (!status.Ok())
                return status;
        } else if (!detail::HidrawIdentityFromSysfs(node.substr(node.rfind('/') + 1), id)) {
            return {IoError::kGone, ENODEV};  // no sysfs entry: the node is on its way out
        }
    } else {
        return {IoError::kSystem, ENOTSUP};  // neither a hidraw node nor a simulator socket
    }

    Descriptor descriptor;
    // Collections are numbered from 1; a path without &col (0) means the first. For example,
    // "&col02" gives index 1.
    const size_t index = collection_number_ > 0 ? static_cast<size_t>(collection_number_ - 1) : 0;
    if (ParseReportDescriptor(id.descriptor, descriptor) != ParseResult::kOk)
        return {IoError::kSystem, EPROTO};
    if (index >= descriptor.collections.size())
        return {IoError::kSystem, EINVAL};  // the path names a collection the node lacks
    // An identity-only open still sets open_, but with fd_ at -1 BeginIo refuses any I/O.
    if (!options.read && !options.write)
        fd.Reset();  // identity only
    collection_ = std::move(descriptor.collections[index]);
    numbered_reports_ = descriptor.uses_report_ids;
    attributes_ = id.attributes;
    backend_ = backend;

    const ReportCaps& in = collection_.Caps(ReportType::kInput);
    const ReportCaps& out = collection_.Caps(ReportType::kOutput);
    const ReportCaps& feature = collection_.Caps(ReportType::kFeature);
    caps_ = Caps{collection_.usage,
                 collection_.usage_page,
                 in.byte_length,
                 out.byte_length,
                 feature.byte_length,
                 static_cast<uint16_t>(in.buttons.size()),
                 static_cast<uint16_t>(in.values.size()),
                 static_cast<uint16_t>(out.buttons.size()),
                 static_cast<uint16_t>(out.values.size()),
                 static_cast<uint16_t>(feature.buttons.size()),
                 static_cast<uint16_t>(feature.values.size())};
    input_report_.assign(in.byte_length, 0);
    output_report_.assign(out.byte_length, 0);
    feature_report_.assign(feature.byte_length, 0);
    BuildDataItems(collection_, ReportType::kInput, input_items_);
    BuildDataItems(collection_, ReportType::kOutput, output_items_);
    BuildDataItems(collection_, ReportType::kFeature, feature_items_);
    // The descriptor is handed over only here, so every earlier return closes it through UniqueFd.
    fd_ = fd.Release();
    open_ = true;
    return {};
}

// Returns with io_mutex_ held. If I/O is in flight, it signals the eventfd so that a blocked poll
// returns kCancelled, then waits until the last EndIo. The eventfd count stays set until Release
// drains it.
std::unique_lock<std::mutex> HidInterface::StopIo() {
    std::unique_lock lock(io_mutex_);
    if (active_io_ > 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(cancel_fd_, &one, sizeof one);
        io_idle_.wait(lock, [this] { return active_io_ == 0; });
    }
    return lock;
}

// Callers hold the lock from StopIo.
void HidInterface::Release() {
    open_ = false;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    uint64_t drained = 0;
    // Drains a pending cancel; left set, it would end the first wait after the next open at once
    // as cancelled.
    [[maybe_unused]] const ssize_t r = ::read(cancel_fd_, &drained, sizeof drained);
    collection_ = Collection{};
    caps_ = Caps{};
    attributes_ = Attributes{};
    input_report_.clear();
    output_report_.clear();
    feature_report_.clear();
    input_items_.clear();
    output_items_.clear();
    feature_items_.clear();
}

void HidInterface::Close() {
    const std::unique_lock lock = StopIo();
    Release();
}

// Copies the descriptor and counts the operation under io_mutex_, so a read or write that starts
// after Close fails with kNotOpen instead of using a closed descriptor.
bool HidInterface::BeginIo(int& fd) {
    std::lock_guard lock(io_mutex_);
    if (!open_ || fd_ < 0)
        return false;
    fd = fd_;
    ++active_io_;
    return true;
}

// The last operation to finish wakes a StopIo waiting for it.
void HidInterface::EndIo() {
    std::lock_guard lock(io_mutex_);
    if (--active_io_ == 0)
        io_idle_.notify_all();
}

// Records the status for LastError and reports whether it succeeded.
bool HidInterface::Finish(IoStatus status) {
    last_error_.store(status.cause, std::memory_order_relaxed);
    last_errno_.store(status.error_number, std::memory_order_relaxed);
    return status.Ok();
}

// Waits until `fd` is ready for `events`.
IoStatus HidInterface::WaitFor(int fd, short events, int timeout_ms, int64_t deadline_ns) {
    // The cancel eventfd is checked before the node, so a cancel wins when both are ready in the
    // same poll.
    pollfd set[2] = {{cancel_fd_, POLLIN, 0}, {fd, events, 0}};
    for (;;) {
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            const int64_t left = deadline_ns - NowNs();
            // Rounds up to whole milliseconds, e.g. 1.2 ms left waits 2 ms, so the poll does not
            // wake just before the deadline. A negative timeout_ms waits without limit.
            wait_ms = left <= 0 ? 0 : static_cast<int>((left + 999'999) / 1'000'000);
        }
        const int n = ::poll(set, 2, wait_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {IoError::kSystem, errno};
        if (n == 0)
            return {IoError::kTimedOut, 0};
        if (set[0].revents != 0)
            return {IoError::kCancelled, 0};
        if (set[1].revents & events)
            return {};
        // POLLHUP, POLLERR: hidraw and the simulator both hang up on an unplugged device.
        return {IoError::kGone, 0};
    }
}

bool HidInterface::Read(uint8_t* buffer, size_t length, size_t* bytes_read, int timeout_ms) {
    if (bytes_read != nullptr)
        *bytes_read = 0;
    // At least two bytes: room for the report id and one byte of data when a 0 id is put in front.
    if (buffer == nullptr || length < 2)
        return Finish({IoError::kSystem, EINVAL});
    int fd = -1;
    if (!BeginIo(fd))
        return Finish({IoError::kNotOpen, 0});
    reading_ = true;
    const int64_t deadline = NowNs() + int64_t{timeout_ms} * 1'000'000;
    IoStatus status;
    // Unnumbered reports get a 0 in front so byte 0 is always the report id.
    uint8_t* target = numbered_reports_ ? buffer : buffer + 1;
    const size_t capacity = numbered_reports_ ? length : length - 1;
    bool passed_over = false;  // another collection's report was read since the last wait
    for (;;) {
        // Try first: the device's thread often has the reply ready by the time we get here.
        const ssize_t n = detail::ReadOnce(backend_, fd, target, capacity);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // After another collection's report, the node is left alone for up to foreign_rest_ms_
            // rather than polled, since each further foreign report would wake a poll; the rest is
            // cut to the time left, e.g. 4 ms when the rest is 10 ms.
            if (passed_over && foreign_rest_ms_ > 0) {
                // Only the cancel is watched meanwhile; the reports wait in the node's queue.
                passed_over = false;
                int rest_ms = foreign_rest_ms_;
                if (timeout_ms >= 0) {
                    const int64_t left = deadline - NowNs();
                    rest_ms = std::clamp(static_cast<int>(left / 1'000'000), 0, rest_ms);
                }
                pollfd cancel = {cancel_fd_, POLLIN, 0};
                const int woken = ::poll(&cancel, 1, rest_ms);
                if (woken > 0) {
                    status = {IoError::kCancelled, 0};
                    break;
                }
                continue;
            }
            status = WaitFor(fd, POLLIN, timeout_ms, deadline);
            if (!status.Ok())
                break;
            continue;
        }
        if (n == 0) {
            status = {IoError::kGone, 0};  // the peer closed: the node is gone
            break;
        }
        if (n < 0) {
            const int error = errno;
            status = {detail::MeansGone(backend_, error, true) ? IoError::kGone : IoError::kSystem,
                      error};
            break;
        }
        if (!numbered_reports_)
            buffer[0] = 0;
        // A report whose id this collection lacks is dropped and reading goes on; the deadline is
        // checked only when the node is empty.
        if (numbered_reports_ && !collection_.HasReportId(buffer[0])) {
            passed_over = true;  // another collection's
            continue;
        }
        if (bytes_read != nullptr)
            *bytes_read = static_cast<size_t>(n) + (numbered_reports_ ? 0 : 1);
        break;
    }
    reading_ = false;
    EndIo();
    return Finish(status);
}

bool HidInterface::Write(const uint8_t* buffer, size_t length, size_t* bytes_written,
                         int timeout_ms) {
    if (bytes_written != nullptr)
        *bytes_written = 0;
    if (buffer == nullptr || length == 0)
        return Finish({IoError::kSystem, EINVAL});
    int fd = -1;
    if (!BeginIo(fd))
        return Finish({IoError::kNotOpen, 0});
    writing_ = true;
    const int64_t deadline = NowNs() + int64_t{timeout_ms} * 1'000'000;
    IoStatus status;
    for (;;) {
        // One call per report. A partial write is counted as a failure with EIO, though
        // bytes_written still gives the partial count.
        const ssize_t n = detail::WriteOnce(backend_, fd, buffer, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            status = WaitFor(fd, POLLOUT, timeout_ms, deadline);
            if (!status.Ok())
                break;
            continue;
        }
        if (n < 0) {
            const int error = errno;
            status = {detail::MeansGone(backend_, error, false) ? IoError::kGone : IoError::kSystem,
                      error};
            break;
        }
        if (bytes_written != nullptr)
            *bytes_written = static_cast<size_t>(n);
        if (static_cast<size_t>(n) != length)
            status = {IoError::kSystem, EIO};  // part of a report went out
        break;
    }
    writing_ = false;
    EndIo();
    return Finish(status);
}

// Uses the input items built when the collection was opened; they are empty while the interface is
// closed.
bool HidInterface::UnpackInputReport(const uint8_t* report, size_t length) {
    return UnpackReport(collection_, input_items_, report, length);
}

}  // namespace zepho7::hid
