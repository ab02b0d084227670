/*
 * Builds sockaddr_un values for filesystem socket paths and connects sockets to them. Failures are
 * reported through errno and an empty UniqueFd rather than through exceptions.
 */
#include "base/unix_socket.h"

#include <cerrno>
#include <cstring>

namespace zepho7 {

bool FillUnixAddress(std::string_view path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return false;
    }
    // Using >= leaves room for the terminator that the memset already wrote. With Linux's 108-byte
    // sun_path, the longest accepted path is 107 bytes.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

UniqueFd ConnectUnix(std::string_view path, int type) {
    sockaddr_un address;
    if (!FillUnixAddress(path, address))
        return {};
    UniqueFd fd(::socket(AF_UNIX, type, 0));
    if (!fd.Valid())
        return {};
    // When connect fails, the socket is closed and an empty holder is returned, with connect's
    // errno kept.
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;  // close() below may change it
        fd.Reset();
        errno = error;
    }
    return fd;
}

}  // namespace zepho7
