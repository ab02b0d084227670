// The two ways a collection's node is reached on Linux, behind HidInterface: a hidraw node
// (listed through udev or sysfs), and a simulator socket that behaves like one. Only the
// transport's own files include this.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "transport/hid_interface.h"

namespace zepho7::hid::detail {

enum class Backend : uint8_t { kHidraw, kSimSocket };

// What the program needs to know about one node before it opens a collection on it.
struct NodeIdentity {
    std::string node;
    Attributes attributes;
    int interface_number = -1;  // -1: not a USB interface
    std::vector<uint8_t> descriptor;
};

// Hexadecimal digits at the front of `text`.
uint32_t ParseHex(std::string_view text);

// ---- hidraw + udev (hid_hidraw.cpp)

// Names ("hidraw3") of the hidraw nodes. False when they could not be listed; a machine
// without the hidraw class (no module, no HID device yet) has none, which is not a failure.
[[nodiscard]] bool ListHidrawNames(std::vector<std::string>& names);
// Identity of /dev/<name> from sysfs, which needs no access to the node itself.
[[nodiscard]] bool HidrawIdentityFromSysfs(const std::string& name, NodeIdentity& id);
// Opens `node` for reading and/or writing and reads its identity through the node.
[[nodiscard]] IoStatus OpenHidraw(const std::string& node, OpenOptions options, NodeIdentity& id,
                                  UniqueFd& fd);

// ---- simulator sockets (hid_sim_socket.cpp)

// Every "*.sock" in $ZEPHO7_SIM_DIR, sorted. False when that folder exists but cannot be
// listed; a folder that does not exist (yet) holds no devices.
[[nodiscard]] bool ListSimSockets(std::vector<std::string>& sockets);
// Connects to a simulated interface and reads the identity its hello message carries.
[[nodiscard]] IoStatus OpenSimSocket(const std::string& node, NodeIdentity& id, UniqueFd& fd);

// ---- one report in or out, without waiting

inline ssize_t ReadOnce(Backend backend, int fd, uint8_t* buffer, size_t length) {
    return backend == Backend::kSimSocket ? ::recv(fd, buffer, length, MSG_DONTWAIT)
                                          : ::read(fd, buffer, length);
}

inline ssize_t WriteOnce(Backend backend, int fd, const uint8_t* buffer, size_t length) {
    return backend == Backend::kSimSocket ? ::send(fd, buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL)
                                          : ::write(fd, buffer, length);
}

// Whether a failed read's or write's errno says the node has gone. hidraw answers reads of
// an unplugged device with EIO and writes with ENODEV; a socket whose simulated device was
// unplugged with a reset or a broken pipe.
inline bool MeansGone(Backend backend, int error, bool reading) {
    switch (error) {
        case ENODEV:
        case ENXIO:
        case ESHUTDOWN:
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
            return true;
        case EIO:
            return backend == Backend::kHidraw && reading;
        default:
            return false;
    }
}

}  // namespace zepho7::hid::detail
