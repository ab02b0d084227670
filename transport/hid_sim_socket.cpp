// Simulator sockets: a seqpacket connection per open, introduced by a hello message that
// carries the interface's identity and report descriptor.
#include <dirent.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/le.h"
#include "base/simwire.h"
#include "base/unix_socket.h"
#include "transport/hid_backend.h"

namespace zepho7::hid::detail {

namespace {

// How long, in milliseconds, a freshly connected simulator has to send its hello; silence for this
// long gives kTimedOut.
constexpr int kHelloTimeoutMs = 1000;

// Waits for the first packet on the socket and accepts it only as a hello. It must be at least the
// fixed header, start with the magic, and declare a descriptor length that fits in the bytes
// received. id is written only after every check passes, so on any error it is left as it was.
IoStatus ReadSimHello(int fd, NodeIdentity& id) {
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    do {
        // A signal interrupting poll retries it with the full timeout again.
        ready = ::poll(&p, 1, kHelloTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return {IoError::kSystem, errno};
    if (ready == 0)
        return {IoError::kTimedOut, 0};
    uint8_t message[simwire::kMaxHelloSize];
    // poll has reported the socket readable, so a non-blocking recv takes the one waiting
    // seqpacket message; a longer message is cut to kMaxHelloSize bytes.
    const ssize_t n = ::recv(fd, message, sizeof message, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && MeansGone(Backend::kSimSocket, errno, true)))
        return {IoError::kGone, n < 0 ? errno : 0};
    if (n < 0)
        return {IoError::kSystem, errno};
    if (n < static_cast<ssize_t>(sizeof(simwire::Hello)) ||
        std::memcmp(message, simwire::kMagic, sizeof simwire::kMagic) != 0) {
        return {IoError::kSystem, EPROTO};
    }
    const uint8_t* h = message;
    const size_t length = ReadLe16(h + offsetof(simwire::Hello, descriptor_length));
    // n is at least the header size here, so the subtraction cannot wrap. For example, 10 bytes
    // after the header with a declared length of 12 is rejected.
    if (length > static_cast<size_t>(n) - sizeof(simwire::Hello))
        return {IoError::kSystem, EPROTO};
    id.attributes.vendor_id = ReadLe16(h + offsetof(simwire::Hello, vendor_id));
    id.attributes.product_id = ReadLe16(h + offsetof(simwire::Hello, product_id));
    id.attributes.version_number = ReadLe16(h + offsetof(simwire::Hello, release_number));
    id.interface_number = h[offsetof(simwire::Hello, interface_number)];
    id.descriptor.assign(h + sizeof(simwire::Hello), h + sizeof(simwire::Hello) + length);
    return {};
}

}  // namespace

// Connects non-blocking and reads the hello; on any failure fd is reset, so a valid fd always
// comes with a filled identity.
IoStatus OpenSimSocket(const std::string& node, NodeIdentity& id, UniqueFd& fd) {
    fd = ConnectUnix(node, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (!fd.Valid()) {
        // No socket file, or nobody listening behind it: the simulated device was unplugged.
        const int error = errno;
        return error == ENOENT || error == ECONNREFUSED ? IoStatus{IoError::kGone, error}
                                                        : IoStatus{IoError::kSystem, error};
    }
    IoStatus status = ReadSimHello(fd.Get(), id);
    if (!status.Ok())
        fd.Reset();
    return status;
}

// An unset or empty ZEPHO7_SIM_DIR, or a directory that does not exist, counts as success with
// nothing added; any other opendir failure returns false.
bool ListSimSockets(std::vector<std::string>& sockets) {
    const char* dir_name = std::getenv("ZEPHO7_SIM_DIR");
    if (dir_name == nullptr || dir_name[0] == '\0')
        return true;
    DIR* dir = ::opendir(dir_name);
    if (dir == nullptr)
        return errno == ENOENT;
    const std::string_view suffix = simwire::kSocketSuffix;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // A name must be strictly longer than the suffix, so an entry named only the suffix is
        // skipped.
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
            sockets.push_back(std::string(dir_name) + "/" + std::string(name));
        }
    }
    ::closedir(dir);
    // Sorts the whole vector, including any paths it held before the call.
    std::sort(sockets.begin(), sockets.end());
    return true;
}

}  // namespace zepho7::hid::detail
