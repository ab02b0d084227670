/*
 * Each emulated device is exposed as listening seqpacket sockets in a folder, one per interface of
 * each plugged link, and one service thread polls the wake eventfd, the listeners and the accepted
 * connections. Control calls from other threads (Plug, Unplug, Press, Poke, InjectFault) take
 * mutex_, change interfaces_ or firmware memory, set dirty_ and wake the thread so it rebuilds its
 * poll set. A request on the config interface is logged, run through the model's fault list and
 * the Firmware model. Its reply goes to every connection of that interface, either at once or
 * later from pending_. Traffic and watch output are queued as lines under mutex_ and written to
 * their sinks only after mutex_ is released, under sink_mutex_.
 */
#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <time.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/le.h"
#include "base/simwire.h"
#include "base/trace.h"
#include "base/unix_socket.h"
#include "sim/descriptors.h"

namespace zepho7::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Index into DeviceState::last_due: cable is 0, receiver is 1.
constexpr size_t LinkIndex(Link l) {
    return l == Link::Receiver ? 1 : 0;
}

// Makes the value little-endian in memory: it is byte-swapped on big-endian hosts and returned
// unchanged otherwise, so 0x1234 is stored as bytes 34 12 either way.
uint16_t ToLe16(uint16_t v) {
    if constexpr (std::endian::native == std::endian::big) {
        return static_cast<uint16_t>((v >> 8) | (v << 8));
    }
    return v;
}

// Builds the first message each new connection receives: the simwire::Hello header (magic, vendor,
// product and release numbers, interface number) followed directly by the interface's report
// descriptor, whose length the header announces.
std::vector<uint8_t> MakeHello(const DeviceIdentity& id, const InterfaceSpec& layout) {
    simwire::Hello h{};
    std::memcpy(h.magic, simwire::kMagic, sizeof h.magic);
    h.vendor_id = ToLe16(id.vendor_id);
    h.product_id = ToLe16(id.product_id);
    h.release_number = ToLe16(id.release_number);
    h.interface_number = layout.number;
    h.descriptor_length = ToLe16(static_cast<uint16_t>(layout.descriptor.size()));
    // The header is sent as its raw in-memory bytes, which is why its multi-byte fields were put
    // into little-endian order first.
    const auto* header = reinterpret_cast<const uint8_t*>(&h);
    std::vector<uint8_t> out(header, header + sizeof h);
    out.insert(out.end(), layout.descriptor.begin(), layout.descriptor.end());
    return out;
}

// Setting fd to -1 after closing makes a second call on the same variable do nothing.
void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A listening seqpacket socket bound under a temporary name and renamed into place, so a
// client scanning the folder never finds a socket that is not yet listening.
int MakeListener(const std::string& path) {
    // The temporary name sits next to the final path, so the rename below stays in the same
    // folder.
    const std::string temp = path + ".tmp";
    sockaddr_un addr;
    if (!FillUnixAddress(temp, addr)) {
        Z7_TRACE("sim: socket path too long: %s", temp.c_str());
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    ::unlink(temp.c_str());
    // bind fails on an existing path, hence the unlink of any leftover temporary just before; if
    // bind, listen or rename fails, the temporary file is removed as well so no stray socket file
    // stays behind.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        Z7_TRACE("sim: cannot create %s: %s", path.c_str(), std::strerror(errno));
        ::unlink(temp.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// One socket endpoint of a plugged device: its listener, the connections accepted on it and the
// hello each of them gets. id grows with every plug, so a delayed reply can look its interface up
// again and finds nothing once it is unplugged.
struct Simulator::Interface {
    uint64_t id = 0;
    Model model = Model::Mouse;
    Link link = Link::Cable;
    // The interface number from the model's descriptor layout; it also appears in the socket name.
    int number = 0;
    bool config = false;  // carries the 64-byte requests
    int listen_fd = -1;
    std::string path;
    // Accepted client sockets; every reply and notification of this interface goes to all of them.
    std::vector<int> connections;
    std::vector<uint8_t> hello;
};

// Per-model state that outlives unplugging: the firmware memory, the injected faults, a bounded
// request log and, per link, the time the last queued reply is due.
struct Simulator::DeviceState {
    explicit DeviceState(Model m) : firmware(m) { log.reserve(kRequestLogSize); }
    Firmware firmware;
    std::vector<Fault> faults;
    std::vector<Request> log;  // ring once full; log_next is the oldest entry then
    // Slot to overwrite next once the log holds kRequestLogSize entries; it stays 0 until then, so
    // Requests can always rotate at log_next.
    size_t log_next = 0;
    // Counts every request received; ClearRequests does not reset it, and entries overwritten in
    // the log still count.
    uint64_t received = 0;
    std::array<Clock::time_point, 2> last_due{};  // per link: replies queue behind delays
};

// A watched range of one region; last holds the bytes last reported, so only a change produces a
// line. sink is shared so that lines already taken by DeliverLines keep it alive after Unwatch.
struct Simulator::WatchEntry {
    uint64_t id = 0;
    Model model = Model::Mouse;
    RegionId region = RegionId::Info;
    size_t address = 0;
    size_t length = 0;
    std::vector<uint8_t> last;
    std::shared_ptr<LineSink> sink;
};

// Formats a watch line: monotonic seconds and microseconds, the model and region names, the start
// address in four hex digits, then each byte, e.g. address 0x10 with bytes 1 and 255 ends in
// "0010: 01 ff".
std::string WatchLine(Model model, RegionId region, size_t address,
                      std::span<const uint8_t> bytes) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char head[96];
    std::snprintf(head, sizeof head, "%lld.%06ld %s %s %04zx:", static_cast<long long>(now.tv_sec),
                  now.tv_nsec / 1000, ModelName(model), RegionName(region), address);
    std::string line = head;
    line.reserve(line.size() + bytes.size() * 3);
    // Room for a space, two hex digits and the terminator.
    char hex[4];
    for (const uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, " %02x", b);
        line += hex;
    }
    return line;
}

// A reply held back by a delay. pending_ stays sorted by due, and the interface is named by id
// rather than by pointer, so an unplug before the due time just drops the reply.
struct Simulator::Pending {
    Clock::time_point due;
    uint64_t interface_id;
    Frame reply;
};

// Parallel to the pollfd at the same index in Run: listener selects Accept or Receive, and iface
// is null only for the wake descriptor at index 0.
struct Simulator::Target {
    Interface* iface;
    int fd;
    bool listener;
};

// A DeviceState for every model exists from construction, plugged or not. If the folder or the
// eventfd cannot be made, ready_ stays false, no thread starts and every Plug fails.
Simulator::Simulator(std::string dir) : dir_(std::move(dir)) {
    for (int m = 0; m < kModelCount; ++m) {
        devices_[static_cast<size_t>(m)] = std::make_unique<DeviceState>(static_cast<Model>(m));
    }
    headset_reports_.reserve(kHeadsetReportLogSize);
    std::error_code ec;
    const std::filesystem::path p(dir_);
    if (p.has_parent_path()) {
        // Errors here are ignored; the mkdir below decides whether the folder is usable.
        std::filesystem::create_directories(p.parent_path(), ec);
    }
    // Mode 0700 lets only the owning user reach the sockets; an existing folder is accepted as it
    // is.
    if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
        Z7_TRACE("sim: cannot create folder %s: %s", dir_.c_str(), std::strerror(errno));
        return;
    }
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        return;
    }
    ready_ = true;
    thread_ = std::thread([this] { Run(); });
}

// Interfaces are closed and stop_ set under the lock, then the thread is woken and joined; the
// eventfd is closed only after the join because Run polls it.
Simulator::~Simulator() {
    {
        std::lock_guard lock(mutex_);
        for (auto& iface : interfaces_) {
            CloseInterface(*iface);
        }
        interfaces_.clear();
        stop_ = true;
    }
    Wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    CloseFd(wake_fd_);
}

// Adds 1 to the eventfd counter, which makes the poll in Run return; the write's result is
// ignored.
void Simulator::Wake() const {
    if (wake_fd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    }
}

// For example the mouse by cable, interface 1, gives dir + "/mouse-cable-if1" followed by
// kSocketSuffix.
std::string Simulator::SocketPath(Model model, Link link, int interface_number) const {
    return dir_ + "/" + ModelName(model) + "-" + LinkName(link) + "-if" +
           std::to_string(interface_number) + simwire::kSocketSuffix;
}

bool Simulator::Plug(Model model, Link link) {
    std::lock_guard lock(mutex_);
    return PlugLocked(model, link);
}

// The checks of PlugLocked are repeated first so the information bytes are applied only when the
// plug can go ahead; watches report the changed bytes before the sockets appear. DeliverLines
// releases the lock.
bool Simulator::Plug(Model model, Link link, const DeviceInfo& info) {
    std::unique_lock lock(mutex_);
    if (!ready_ || !HasLink(model, link)) {
        return false;
    }
    for (const auto& iface : interfaces_) {
        if (iface->model == model && iface->link == link) {
            return false;
        }
    }
    State(model).firmware.SetInformation(info);
    CheckWatchesLocked(model);
    const bool plugged = PlugLocked(model, link);
    DeliverLines(lock);
    return plugged;
}

// Makes one listener per interface in the model's layout. If any listener fails, those already
// made are closed and nothing is added, so a device is either fully plugged or not at all.
// Clearing last_due keeps a new link's replies from waiting on a delay queued on an earlier plug.
bool Simulator::PlugLocked(Model model, Link link) {
    if (!ready_ || !HasLink(model, link)) {
        return false;
    }
    for (const auto& iface : interfaces_) {
        if (iface->model == model && iface->link == link) {
            return false;
        }
    }
    const DeviceIdentity identity = Identity(model, link);
    std::vector<std::unique_ptr<Interface>> made;
    for (const InterfaceSpec& layout : Interfaces(model)) {
        auto iface = std::make_unique<Interface>();
        iface->id = next_interface_id_++;
        iface->model = model;
        iface->link = link;
        iface->number = layout.number;
        // Only the config interface handles the 64-byte requests and carries notifications.
        iface->config = layout.number == ConfigInterface(model);
        iface->path = SocketPath(model, link, layout.number);
        iface->hello = MakeHello(identity, layout);
        iface->listen_fd = MakeListener(iface->path);
        if (iface->listen_fd < 0) {
            for (auto& m : made) {
                CloseInterface(*m);
            }
            return false;
        }
        made.push_back(std::move(iface));
    }
    for (auto& m : made) {
        interfaces_.push_back(std::move(m));
    }
    State(model).last_due[LinkIndex(link)] = {};
    // dirty_ makes Run rebuild its poll set; Wake interrupts a poll that may be blocked without a
    // timeout.
    dirty_ = true;
    Wake();
    Z7_TRACE("sim: plugged %s by %s", ModelName(model), LinkName(link));
    return true;
}

bool Simulator::Unplug(Model model, Link link) {
    std::lock_guard lock(mutex_);
    return UnplugLocked(model, link);
}

// Runs with mutex_ held; HandleRequest also calls it on the service thread for the unplug fault.
bool Simulator::UnplugLocked(Model model, Link link) {
    bool found = false;
    for (auto it = interfaces_.begin(); it != interfaces_.end();) {
        if ((*it)->model == model && (*it)->link == link) {
            CloseInterface(**it);
            retired_.push_back(std::move(*it));  // the poll loop may still point at it
            it = interfaces_.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    if (found) {
        dirty_ = true;
        Wake();
        Z7_TRACE("sim: unplugged %s by %s", ModelName(model), LinkName(link));
    }
    return found;
}

// A second call does nothing, since listen_fd is -1 by then, so it cannot unlink a path that a
// later plug of the same device has created again.
void Simulator::CloseInterface(Interface& iface) {
    if (iface.listen_fd >= 0) {
        ::unlink(iface.path.c_str());
    }
    CloseFd(iface.listen_fd);
    for (int& fd : iface.connections) {
        CloseFd(fd);
    }
    iface.connections.clear();
}

bool Simulator::IsPlugged(Model model, Link link) const {
    std::lock_guard lock(mutex_);
    return std::any_of(interfaces_.begin(), interfaces_.end(),
                       [&](const auto& i) { return i->model == model && i->link == link; });
}

void Simulator::SetReceiverLinked(bool linked) {
    std::lock_guard lock(mutex_);
    receiver_linked_ = linked;
}

bool Simulator::ReceiverLinked() const {
    std::lock_guard lock(mutex_);
    return receiver_linked_;
}

// Sends a 3-byte report: the notification report id, then the code's low and high byte, so 0x403
// becomes id, 03, 04. It goes to the first config interface of that model and link; unlike Press,
// it does not look at receiver_linked_.
bool Simulator::SendNotification(Model model, Link link, uint16_t code) {
    std::lock_guard lock(mutex_);
    if (model == Model::Headset) {
        return false;
    }
    for (auto& iface : interfaces_) {
        if (iface->model == model && iface->link == link && iface->config) {
            const uint8_t report[3] = {kNotificationReportId, static_cast<uint8_t>(code & 0xFF),
                                       static_cast<uint8_t>(code >> 8)};
            if (traffic_on_) {
                Traffic("<-", model, link, report, sizeof report);
                Wake();  // the service thread writes the traffic lines
            }
            Broadcast(*iface, report, sizeof report);
            return true;
        }
    }
    return false;
}

// The firmware's memory changes whether or not any link carries the notification, and sent_on
// stays empty when nothing was sent. A link given by the caller is used only if it can carry the
// report, with no fallback to the other link.
PressResult Simulator::Press(Model model, DeviceAction action, int value,
                             std::optional<Link> link) {
    std::unique_lock lock(mutex_);
    PressResult result;
    const PressOutcome outcome = State(model).firmware.Press(action, value);
    result.done = outcome.done;
    result.notification = outcome.notification;
    CheckWatchesLocked(model);
    if (outcome.notification) {
        const auto plugged = [&](Link l) {
            return std::any_of(interfaces_.begin(), interfaces_.end(), [&](const auto& i) {
                return i->model == model && i->link == l && i->config;
            });
        };
        // The device talks over the cable when it has one; through the receiver only while the
        // receiver reaches it.
        const auto can_carry = [&](Link l) {
            return plugged(l) && (l == Link::Cable || receiver_linked_);
        };
        std::optional<Link> via = link;
        if (!via) {
            if (can_carry(Link::Cable)) {
                via = Link::Cable;
            } else if (can_carry(Link::Receiver)) {
                via = Link::Receiver;
            }
        } else if (!can_carry(*via)) {
            via.reset();
        }
        if (via) {
            for (auto& iface : interfaces_) {
                if (iface->model == model && iface->link == *via && iface->config) {
                    const uint16_t code = *outcome.notification;
                    const uint8_t report[3] = {kNotificationReportId,
                                               static_cast<uint8_t>(code & 0xFF),
                                               static_cast<uint8_t>(code >> 8)};
                    if (traffic_on_) {
                        Traffic("<-", model, *via, report, sizeof report);
                        Wake();
                    }
                    Broadcast(*iface, report, sizeof report);
                    result.sent_on = via;
                    break;
                }
            }
        }
    }
    DeliverLines(lock);
    return result;
}

// Writes straight into firmware memory, bypassing the request log and faults; watches on the model
// report the change.
bool Simulator::Poke(Model model, RegionId region, size_t address, std::span<const uint8_t> bytes) {
    std::unique_lock lock(mutex_);
    const bool written = State(model).firmware.WriteRegion(region, address, bytes);
    CheckWatchesLocked(model);
    DeliverLines(lock);
    return written;
}

// Returns 0 for a range outside the region or an empty sink; since address must be below the size,
// an empty region such as Chip off the headset cannot be watched. Length 0 means to the end: size
// 256 and address 16 give length 240.
uint64_t Simulator::Watch(Model model, RegionId region, size_t address, size_t length,
                          LineSink sink) {
    std::lock_guard lock(mutex_);
    const size_t size = State(model).firmware.RegionSize(region);
    if (address >= size || length > size - address || !sink) {
        return 0;
    }
    WatchEntry w;
    w.id = next_watch_id_++;
    w.model = model;
    w.region = region;
    w.address = address;
    w.length = length == 0 ? size - address : length;
    // The starting snapshot, so the first line appears only after a change.
    w.last = State(model).firmware.ReadRegion(region, address, w.length);
    w.sink = std::make_shared<LineSink>(std::move(sink));
    const uint64_t id = w.id;
    watches_.push_back(std::move(w));
    return id;
}

bool Simulator::Unwatch(uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(watches_.begin(), watches_.end(),
                                 [id](const WatchEntry& w) { return w.id == id; });
    if (it == watches_.end()) {
        return false;
    }
    // The sink is copied before the erase so the lines queued for it can still be matched and
    // dropped.
    const std::shared_ptr<LineSink> sink = it->sink;
    watches_.erase(it);
    std::erase_if(watch_lines_, [&](const auto& line) { return line.first == sink; });
    // Lines handed out before are being written under sink_mutex_: wait for them.
    std::lock_guard sink_lock(sink_mutex_);
    return true;
}

void Simulator::CheckWatches(Model model) {
    std::unique_lock lock(mutex_);
    CheckWatchesLocked(model);
    DeliverLines(lock);
}

// Queues a line for every watch of the model whose bytes differ from the last ones reported;
// nothing is written here, as mutex_ is held.
void Simulator::CheckWatchesLocked(Model model) {
    for (WatchEntry& w : watches_) {
        if (w.model != model) {
            continue;
        }
        std::vector<uint8_t> now = State(model).firmware.ReadRegion(w.region, w.address, w.length);
        if (now != w.last) {
            watch_lines_.emplace_back(w.sink, WatchLine(model, w.region, w.address, now));
            w.last = std::move(now);
        }
    }
}

// Always returns with mutex_ unlocked. sink_mutex_ is taken before mutex_ is released, so batches
// reach the sinks in the order they were queued, and Unwatch and SetTraffic can wait for writes in
// progress; the sinks run without mutex_ held.
void Simulator::DeliverLines(std::unique_lock<std::mutex>& lock) {
    if (traffic_lines_.empty() && watch_lines_.empty()) {
        lock.unlock();
        return;
    }
    std::vector<std::string> traffic;
    traffic.swap(traffic_lines_);
    std::vector<std::pair<std::shared_ptr<LineSink>, std::string>> watched;
    watched.swap(watch_lines_);
    std::unique_lock sink_lock(sink_mutex_);
    lock.unlock();
    if (sink_) {
        for (const auto& line : traffic) {
            sink_(line);
        }
    }
    for (const auto& [sink, line] : watched) {
        (*sink)(line);
    }
}

// A fault with count 0 is dropped at once. A count below zero, if given, is never used up, so the
// fault stays until ClearFaults.
void Simulator::InjectFault(Model model, const Fault& fault) {
    std::lock_guard lock(mutex_);
    if (fault.count != 0) {
        State(model).faults.push_back(fault);
    }
}

void Simulator::ClearFaults(Model model) {
    std::lock_guard lock(mutex_);
    State(model).faults.clear();
}

size_t Simulator::ActiveFaults(Model model) const {
    std::lock_guard lock(mutex_);
    return State(model).faults.size();
}

// Returned without taking mutex_; Firmware guards its memory with its own lock.
Firmware& Simulator::Device(Model model) {
    return State(model).firmware;
}

// Puts the ring oldest first: with a full log and log_next 5, entries 5 to the end come first,
// then 0 to 4. Before the log fills, log_next is 0 and the order is the order of arrival.
std::vector<Request> Simulator::Requests(Model model) const {
    std::lock_guard lock(mutex_);
    const DeviceState& d = State(model);
    std::vector<Request> out;
    out.reserve(d.log.size());
    out.insert(out.end(), d.log.begin() + static_cast<std::ptrdiff_t>(d.log_next), d.log.end());
    out.insert(out.end(), d.log.begin(), d.log.begin() + static_cast<std::ptrdiff_t>(d.log_next));
    return out;
}

void Simulator::ClearRequests(Model model) {
    std::lock_guard lock(mutex_);
    State(model).log.clear();
    State(model).log_next = 0;
}

uint64_t Simulator::RequestCount(Model model) const {
    std::lock_guard lock(mutex_);
    return State(model).received;
}

// Takes no mutex_; the firmware's counters are read under its own lock.
uint64_t Simulator::BadChecksums(Model model) const {
    return State(model).firmware.Counters().bad_checksums;
}

// Same ring rotation as Requests, oldest report first.
std::vector<std::array<uint8_t, 17>> Simulator::HeadsetReports() const {
    std::lock_guard lock(mutex_);
    std::vector<std::array<uint8_t, 17>> out;
    out.reserve(headset_reports_.size());
    const auto mid = headset_reports_.begin() + static_cast<std::ptrdiff_t>(headset_next_);
    out.insert(out.end(), mid, headset_reports_.end());
    out.insert(out.end(), headset_reports_.begin(), mid);
    return out;
}

void Simulator::ClearHeadsetReports() {
    std::lock_guard lock(mutex_);
    headset_reports_.clear();
    headset_next_ = 0;
}

// Lines queued for the old sink are written to it before the new sink takes over, all under
// sink_mutex_ so no DeliverLines writes in between. An empty sink turns traffic recording off.
void Simulator::SetTraffic(std::function<void(std::string_view line)> sink) {
    std::vector<std::string> lines;
    std::unique_lock lock(mutex_);
    lines.swap(traffic_lines_);
    traffic_on_ = static_cast<bool>(sink);
    std::unique_lock sink_lock(sink_mutex_);
    lock.unlock();
    if (sink_) {
        for (const auto& line : lines) {
            sink_(line);
        }
    }
    sink_ = std::move(sink);
}

// ---- service thread ----

void Simulator::Run() {
    // fds and targets are parallel and rebuilt only when dirty_ is set; index 0 is always the wake
    // eventfd. The loop holds mutex_ except during poll.
    std::vector<pollfd> fds;
    std::vector<Target> targets;
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (dirty_) {
            fds.clear();
            targets.clear();
            fds.push_back({wake_fd_, POLLIN, 0});
            targets.push_back({nullptr, wake_fd_, false});
            for (auto& iface : interfaces_) {
                fds.push_back({iface->listen_fd, POLLIN, 0});
                targets.push_back({iface.get(), iface->listen_fd, true});
                for (int fd : iface->connections) {
                    fds.push_back({fd, POLLIN, 0});
                    targets.push_back({iface.get(), fd, false});
                }
            }
            // Retired interfaces can be freed only now, once targets no longer point into them.
            retired_.clear();
            dirty_ = false;
        }
        // The earliest pending reply sets the timeout; with none pending, -1 blocks until a
        // descriptor or Wake fires.
        const int timeout = NextTimeoutMs();
        lock.unlock();
        const int n = ::poll(fds.data(), fds.size(), timeout);
        lock.lock();
        // Reading the eventfd resets its counter so the next poll blocks again.
        if (n > 0 && (fds[0].revents & POLLIN) != 0) {
            uint64_t value = 0;
            [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &value, sizeof value);
        }
        // A changed set means descriptors may have been closed (and their numbers reused)
        // since poll looked at them: drop this round; poll is level-triggered.
        if (n > 0 && !dirty_) {
            // The loop stops as soon as a handler sets dirty_, e.g. after an accept, a closed
            // connection or an unplug fault; ready descriptors not yet handled show up again in
            // the next round.
            for (size_t i = 1; i < fds.size() && !dirty_ && !stop_; ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                const Target& t = targets[i];
                if (t.listener) {
                    Accept(*t.iface);
                } else {
                    Receive(*t.iface, t.fd);
                }
            }
        }
        // Runs every round, after a timeout (n == 0) as well, so delayed replies leave once due.
        FireTimers();
        if (!traffic_lines_.empty() || !watch_lines_.empty()) {
            // DeliverLines unlocks mutex_, so it is taken again for the loop.
            DeliverLines(lock);
            lock.lock();
        }
    }
}

// The new connection enters the poll set only through dirty_ and the rebuild in Run.
void Simulator::Accept(Interface& iface) {
    const int fd = ::accept4(iface.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;
    }
    // A fresh socket's send buffer is empty, so the hello always fits.
    if (::send(fd, iface.hello.data(), iface.hello.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        ::close(fd);
        return;
    }
    iface.connections.push_back(fd);
    dirty_ = true;
}

// Seqpacket keeps message boundaries, so each recv is one report, cut to kMaxReportSize.
void Simulator::Receive(Interface& iface, int fd) {
    uint8_t buf[simwire::kMaxReportSize];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    // A zero read means end of stream; any other error also drops the connection.
    if (n <= 0) {  // the client closed its end
        auto it = std::find(iface.connections.begin(), iface.connections.end(), fd);
        if (it != iface.connections.end()) {
            ::close(fd);
            iface.connections.erase(it);
        }
        dirty_ = true;
        return;
    }
    const auto size = static_cast<size_t>(n);
    if (!iface.config) {
        return;  // e.g. keyboard LED output reports on interface 0: nothing to emulate
    }
    // The first byte selects: kReportId is a 64-byte request; a headset LED report is logged,
    // padded or cut to kHeadsetLedReportSize; anything else is ignored.
    if (buf[0] == kReportId) {
        HandleRequest(iface, buf, size);
    } else if (iface.model == Model::Headset && buf[0] == kHeadsetLedReportId) {
        std::array<uint8_t, kHeadsetLedReportSize> report{};
        std::copy_n(buf, std::min(size, report.size()), report.begin());
        // Same ring scheme as the request log: append until full, then overwrite at headset_next_.
        if (headset_reports_.size() < kHeadsetReportLogSize) {
            headset_reports_.push_back(report);
        } else {
            headset_reports_[headset_next_] = report;
            headset_next_ = (headset_next_ + 1) % kHeadsetReportLogSize;
        }
        if (traffic_on_) {
            Traffic("->", iface.model, iface.link, buf, size);
        }
    }
}

// Logs the request and applies the matching faults. The reply is either a header-only frame made
// here or the firmware's answer, may then be altered, and is sent at once or queued.
void Simulator::HandleRequest(Interface& iface, const uint8_t* data, size_t size) {
    DeviceState& d = State(iface.model);
    Request req{iface.link, {}};
    // A short request is zero-padded to the frame size, a longer one cut.
    std::copy_n(data, std::min(size, req.frame.size()), req.frame.begin());
    ++d.received;
    if (d.log.size() < kRequestLogSize) {
        d.log.push_back(req);
    } else {
        d.log[d.log_next] = req;
        d.log_next = (d.log_next + 1) % kRequestLogSize;
    }
    if (traffic_on_) {
        Traffic("->", iface.model, iface.link, data, size);
    }

    bool silence = false, wrong_echo = false, rejected = false, failed = false;
    bool unreachable = false, unplug = false, bad_sum = false;
    int delay_ms = 0;
    // Every fault matching the link acts on this request, so several kinds can combine. skip lets
    // that many matching requests pass first, then count falls per use and the fault goes at zero:
    // skip 1 and count 2 affect the second and third requests.
    for (auto it = d.faults.begin(); it != d.faults.end();) {
        Fault& f = *it;
        if (f.link && *f.link != iface.link) {
            ++it;
            continue;
        }
        if (f.skip > 0) {
            --f.skip;
            ++it;
            continue;
        }
        switch (f.kind) {
            case FaultKind::Silence:
                silence = true;
                break;
            case FaultKind::WrongEcho:
                wrong_echo = true;
                break;
            case FaultKind::StatusRejected:
                rejected = true;
                break;
            case FaultKind::StatusFailed:
                failed = true;
                break;
            case FaultKind::ReceiverUnreachable:
                unreachable = true;
                break;
            case FaultKind::Delay:
                // Of several delay faults, the longest wins.
                delay_ms = std::max(delay_ms, f.delay_ms);
                break;
            case FaultKind::UnplugMidTransfer:
                unplug = true;
                break;
            case FaultKind::BadReplyChecksum:
                bad_sum = true;
                break;
        }
        if (f.count > 0) {
            --f.count;
        }
        it = f.count == 0 ? d.faults.erase(it) : it + 1;
    }
    // The unplug fault overrides all others and no reply is sent; the request is already logged.
    if (unplug) {
        UnplugLocked(iface.model, iface.link);  // `iface` is retired from here on
        return;
    }
    if (silence) {
        return;
    }

    Frame reply{};
    // A receiver link whose receiver is not linked answers as ReceiverUnreachable does.
    const bool receiver_down = iface.link == Link::Receiver && !receiver_linked_;
    if (unreachable || receiver_down || rejected || failed) {
        // Answered without reaching the firmware: nothing is applied.
        FrameHeader out = ReadFrameHeader(req.frame.data());
        out.report_id = kReportId;
        out.status = kStatusOk;
        if (unreachable || receiver_down) {
            out.command = kCmdQueryLink;  // payload byte 0 stays 0: not reachable
        } else {
            out.status = rejected ? kStatusRejected : kStatusFailed;
        }
        WriteFrameHeader(reply.data(), out);
        SetFrameChecksum(reply.data());
    } else {
        d.firmware.Handle(req.frame, iface.link, reply);
        if (!watches_.empty()) {
            CheckWatchesLocked(iface.model);
        }
    }
    if (wrong_echo) {
        FrameHeader out = ReadFrameHeader(reply.data());
        // Flipping bit 0x40 makes the echoed command differ, e.g. 0x05 becomes 0x45; if the result
        // equals kCmdQueryLink, 0xAB is used instead.
        const auto other = static_cast<uint8_t>(out.command ^ 0x40);
        out.command = other == kCmdQueryLink ? uint8_t{0xAB} : other;
        WriteFrameHeader(reply.data(), out);
        SetFrameChecksum(reply.data());
    }
    if (bad_sum) {
        FrameHeader out = ReadFrameHeader(reply.data());
        // The stored checksum is the right one plus 1, wrapping at 16 bits, so it never matches.
        out.SetChecksum(static_cast<uint16_t>(FrameChecksum(reply.data()) + 1));
        WriteFrameHeader(reply.data(), out);
    }

    // Replies leave in order: one that follows a delayed reply waits for it.
    Clock::time_point& last_due = d.last_due[LinkIndex(iface.link)];
    const Clock::time_point now = Clock::now();
    if (delay_ms > 0 || last_due > now) {
        // For example reply A delayed 100 ms sets last_due to now + 100 ms; reply B without delay
        // 10 ms later gets the same due time, and upper_bound places it after A, so it leaves
        // after A.
        const Clock::time_point due = std::max(now + std::chrono::milliseconds(delay_ms), last_due);
        last_due = due;
        auto pos =
            std::upper_bound(pending_.begin(), pending_.end(), due,
                             [](Clock::time_point t, const Pending& p) { return t < p.due; });
        pending_.insert(pos, Pending{due, iface.id, reply});
        return;
    }
    if (traffic_on_) {
        Traffic("<-", iface.model, iface.link, reply.data(), reply.size());
    }
    Broadcast(iface, reply.data(), reply.size());
}

void Simulator::Broadcast(Interface& iface, const uint8_t* data, size_t size) {
    // A client that does not read loses reports once its buffer is full, as with hidraw.
    for (int fd : iface.connections) {
        [[maybe_unused]] const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

// Rounds up so poll never wakes before the front reply is due: 2.3 ms left gives 3.
int Simulator::NextTimeoutMs() const {
    if (pending_.empty()) {
        return -1;
    }
    const auto left = pending_.front().due - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// pending_ is sorted by due, so the replies due form a prefix removed in one erase; a reply whose
// interface id is gone from interfaces_ is dropped unsent.
void Simulator::FireTimers() {
    const Clock::time_point now = Clock::now();
    size_t done = 0;
    while (done < pending_.size() && pending_[done].due <= now) {
        const Pending& p = pending_[done++];
        for (auto& iface : interfaces_) {
            if (iface->id == p.interface_id) {
                if (traffic_on_) {
                    Traffic("<-", iface->model, iface->link, p.reply.data(), p.reply.size());
                }
                Broadcast(*iface, p.reply.data(), p.reply.size());
                break;
            }
        }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
}

// Queues a line such as "mouse/cable -> 04 ..." for DeliverLines; it is only called with mutex_
// held.
void Simulator::Traffic(const char* direction, Model model, Link link, const uint8_t* data,
                        size_t size) {
    std::string line;
    line.reserve(40 + size * 3);
    line += ModelName(model);
    line += '/';
    line += LinkName(link);
    line += ' ';
    line += direction;
    char hex[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, " %02x", data[i]);
        line += hex;
    }
    traffic_lines_.push_back(std::move(line));
}

}  // namespace zepho7::sim
