/*
 * Runs on its own thread, finding configuration collections, matching them against the slot table
 * and reporting arrivals and removals to the listener. Run calls RunCycle whenever its due time
 * passes, then sleeps in Watch::Wait on a stop eventfd, a udev hidraw monitor and inotify watches.
 * A cycle that reported a retry is repeated sooner: after first_retry, doubling up to the safety
 * interval. A relevant change makes the next cycle due at once, and the cycle after it due within
 * the settle time. Stopping sets the token, whose stop_callback writes the eventfd so the poll
 * wakes.
 */
#include "devices/device_scan.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/trace.h"
#include "transport/hid_interface.h"

namespace zepho7::devices {

using Clock = std::chrono::steady_clock;

// The change sources the scan sleeps on. Every source is optional: without any, only the
// safety cycle runs.
class DeviceScanner::Watch {
  public:
    // Each source that cannot be set up stays at -1 or null, and Wait leaves it out of the poll.
    Watch() {
        stop_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if ((udev_ = udev_new()) != nullptr) {
            monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
            // A monitor whose filter or enabling failed is dropped, so Wait never polls a socket
            // that would not report hidraw changes.
            if (monitor_ != nullptr && (udev_monitor_filter_add_match_subsystem_devtype(
                                            monitor_, "hidraw", nullptr) != 0 ||
                                        udev_monitor_enable_receiving(monitor_) != 0)) {
                udev_monitor_unref(monitor_);
                monitor_ = nullptr;
            }
        }
        inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_fd_ >= 0) {
            // Nodes appear and go in /dev even without a udev daemon; an ACL change that makes
            // a node usable shows as IN_ATTRIB.
            dev_watch_ =
                ::inotify_add_watch(inotify_fd_, "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB);
            // The folder can only be watched through inotify, so it is read only once inotify is
            // available.
            const char* sim = std::getenv("ZEPHO7_SIM_DIR");
            if (sim != nullptr && sim[0] != '\0')
                sim_dir_ = sim;
            WatchSimDir();
        }
    }
    ~Watch() {
        if (monitor_ != nullptr)
            udev_monitor_unref(monitor_);
        if (udev_ != nullptr)
            udev_unref(udev_);
        if (inotify_fd_ >= 0)
            ::close(inotify_fd_);
        if (stop_fd_ >= 0)
            ::close(stop_fd_);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // A folder made after start-up is watched from the next safety cycle on.
    void WatchSimDir() {
        // Every cycle calls this, so the guard on sim_watch_ keeps a second watch from being
        // added. Once the folder itself goes, DrainInotify sets sim_watch_ to -1, and a recreated
        // folder is watched again.
        if (inotify_fd_ < 0 || sim_dir_.empty() || sim_watch_ >= 0)
            return;
        sim_watch_ = ::inotify_add_watch(
            inotify_fd_, sim_dir_.c_str(),
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
    }

    void WakeForStop() {
        // This raises the eventfd's counter, and nothing reads it back. Later polls therefore
        // return at once, and Run's loop ends on the stop token.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(stop_fd_, &one, sizeof one);
    }

    // Sleeps until `deadline`, a stop or a relevant change; true on a change.
    bool Wait(Clock::time_point deadline) {
        pollfd fds[3];
        nfds_t n = 0;
        fds[n++] = {stop_fd_, POLLIN, 0};
        const int udev_fd = monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1;
        if (udev_fd >= 0)
            fds[n++] = {udev_fd, POLLIN, 0};
        if (inotify_fd_ >= 0)
            fds[n++] = {inotify_fd_, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Example: a deadline 1500.6 ms away gives 1500 after truncation, plus 1 makes 1501. Poll
        // then wakes after the deadline rather than just before it, which would spin through a
        // zero-length wait. A past deadline gives 0, and waits are capped at 60 s.
        const int timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
        // A timeout or a poll error counts as no change.
        if (::poll(fds, n, timeout) <= 0)
            return false;
        bool changed = false;
        // Entry 0 is always the stop fd, which only wakes the poll and never counts as a change.
        for (nfds_t i = 1; i < n; ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            // The drain is called before `||`, so every ready source is emptied even when a change
            // was already found.
            if (fds[i].fd == udev_fd)
                changed = DrainUdev() || changed;
            else
                changed = DrainInotify() || changed;
        }
        return changed;
    }

  private:
    bool DrainUdev() {
        bool any = false;
        // What changed does not matter: any hidraw event is enough to trigger a full cycle.
        while (udev_device* d = udev_monitor_receive_device(monitor_)) {
            any = true;
            udev_device_unref(d);
        }
        return any;
    }

    bool DrainInotify() {
        alignas(inotify_event) char buffer[4096];
        bool relevant = false;
        for (;;) {
            const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                inotify_event event;
                // The header is copied out, so the variable-length records are read without
                // relying on their alignment inside the buffer.
                std::memcpy(&event, buffer + at, sizeof event);
                const char* name = buffer + at + sizeof(inotify_event);
                // Any event in the simulation folder counts. IN_IGNORED, or the folder being
                // deleted or moved, drops the watch.
                if (event.wd == sim_watch_) {
                    relevant = true;
                    if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0)
                        sim_watch_ = -1;
                } else if (event.wd == dev_watch_ && event.len > 0 &&
                           std::strncmp(name, "hidraw", 6) == 0) {
                    relevant = true;
                }
                // Each record is its header followed by `len` bytes of padded name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            }
        }
        return relevant;
    }

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int inotify_fd_ = -1;
    int dev_watch_ = -1;
    int sim_watch_ = -1;
    int stop_fd_ = -1;
    std::string sim_dir_;
};

DeviceScanner::DeviceScanner(LiveSlotTable& slots, ScanListener& listener, ScanOptions options)
    : slots_(slots), listener_(listener), options_(options) {}

DeviceScanner::~DeviceScanner() {
    // The stop outcome is discarded, because a destructor has no one to report it to.
    static_cast<void>(Stop());
}

void DeviceScanner::Start() {
    thread_.Start([this](std::stop_token token) { Run(token); }, "z7 scan");
}

StopOutcome DeviceScanner::Stop(std::chrono::milliseconds wait) {
    return thread_.Stop(wait);
}

// Returns true when something is worth trying again soon: a failed listing, a candidate that could
// not be opened, or one no slot accepted.
bool DeviceScanner::RunCycle() {
    cycles_.fetch_add(1, std::memory_order_relaxed);
    bool retry = false;
    // With every slot taken nothing more can arrive, so listing is skipped and only the removal
    // check runs.
    if (!slots_.AllSlotsTaken()) {
        hid::HidInterface lister;
        if (!lister.Enumerate()) {
            // A failed listing is tried again soon rather than ending the scan; what could be
            // listed is matched meanwhile.
            Z7_TRACE("device scan: the HID collections could not be listed\n");
            retry = true;
        }
        enumerations_.fetch_add(1, std::memory_order_relaxed);
        hid::HidInterface probe;
        while (const char* path = lister.NextPath()) {
            const std::string_view p = path;
            MatchCandidate c;
            c.vendor_id = VendorIdFromPath(p);
            c.product_id = ProductIdFromPath(p);
            c.interface_number = InterfaceFromPath(p);
            c.collection_number = CollectionFromPath(p);
            // The ids parsed from the path are a cheap filter that avoids opening unrelated
            // collections.
            if (!slots_.PreMatch(c.vendor_id, c.product_id, c.interface_number,
                                 c.collection_number)) {
                continue;
            }
            // The probe opens without write access. A node that is not yet accessible, for example
            // before its ACL is set, is retried.
            if (!probe.Open(p, {.write = false})) {
                if (trace::Enabled()) {
                    char text[160];
                    Z7_TRACE("device scan: %s cannot be opened: %s\n", path,
                             hid::DescribeIoStatus(probe.LastError(), text, sizeof text));
                }
                retry = true;
                continue;
            }
            // The ids the device reports replace those parsed from the path for the full match.
            c.vendor_id = probe.GetAttributes().vendor_id;
            c.product_id = probe.GetAttributes().product_id;
            c.usage_page = probe.GetCaps().usage_page;
            c.usage = probe.GetCaps().usage;
            probe.Close();
            const int slot = slots_.FullMatch(c, p);
            if (slot < 0) {
                retry = true;
                continue;
            }
            listener_.OnDeviceArrived(slot);
        }
    }
    hid::HidInterface check;
    for (const auto& [index, path] : slots_.ConnectedSlots()) {
        // A node name is reused: an unplug and a plug between two cycles can put another
        // device on the same node, so the node must still be the slot's product.
        if (check.Open(path, {.read = false, .write = false})) {
            const SlotDescriptor& info = slots_.Get(index).info;
            const hid::Attributes found = check.GetAttributes();
            check.Close();
            if (found.vendor_id == info.vendor_id && found.product_id == info.product_id)
                continue;
            Z7_TRACE("device scan: %s is now %04x:%04x\n", path.c_str(), found.vendor_id,
                     found.product_id);
        } else if (trace::Enabled()) {
            char text[160];
            Z7_TRACE("device scan: %s removed: %s\n", path.c_str(),
                     hid::DescribeIoStatus(check.LastError(), text, sizeof text));
        }
        // The owner may have freed or re-filled the slot meanwhile: only a slot still holding
        // this path is released.
        const InterfaceSlot now = slots_.Get(index);
        if (now.connected && now.path == path) {
            slots_.Release(index);
            listener_.OnDeviceRemoved(index);
        }
    }
    return retry;
}

void DeviceScanner::Run(std::stop_token token) {
    Watch watch;
    std::stop_callback on_stop(token, [&watch] { watch.WakeForStop(); });
    bool first = true;
    // Example with first_retry r: failing cycles are spaced r, 2r, 4r and so on, up to
    // safety_interval. A clean cycle or a change resets the spacing to r.
    auto retry_delay = options_.first_retry;
    auto due = Clock::now();
    bool settle_pending = false;
    while (!token.stop_requested()) {
        if (Clock::now() >= due) {
            const bool retry = RunCycle();
            if (first) {
                first = false;
                // The listener hears of the first pass only after that cycle's arrivals and
                // removals were reported.
                listener_.OnFirstPass();
            }
            auto next = options_.safety_interval;
            if (retry) {
                next = std::min(next, retry_delay);
                retry_delay = std::min(retry_delay * 2, options_.safety_interval);
            } else {
                retry_delay = options_.first_retry;
            }
            if (settle_pending) {
                next = std::min(next, options_.settle);
                settle_pending = false;
            }
            due = Clock::now() + next;
            // A simulation folder made since the last cycle is picked up here.
            watch.WatchSimDir();
        }
        // A change runs a cycle at once. Because settle_pending is set, the cycle after that comes
        // within the settle time, catching nodes that were still being set up.
        if (watch.Wait(due)) {
            due = Clock::now();
            settle_pending = true;
            retry_delay = options_.first_retry;
        }
    }
    Z7_TRACE("抓取设备线程设定退出\n");
}

}  // namespace zepho7::devices
