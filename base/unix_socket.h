// Unix-domain socket addresses. A path longer than sun_path is refused, never cut short: a
// truncated name would reach (or bind) another socket.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

#include "base/unique_fd.h"

namespace zepho7 {

// Fills `address` for `path`. False, with errno ENAMETOOLONG, when the path (and its
// terminator) does not fit, or EINVAL when it is empty or holds a NUL.
[[nodiscard]] bool FillUnixAddress(std::string_view path, sockaddr_un& address);

// A socket of `type` (SOCK_SEQPACKET, SOCK_STREAM, ... with SOCK_NONBLOCK/SOCK_CLOEXEC as
// wanted) connected to `path`; an empty holder, with errno set, when that fails.
UniqueFd ConnectUnix(std::string_view path, int type);

}  // namespace zepho7
