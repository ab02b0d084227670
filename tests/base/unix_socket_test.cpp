/*
 * Checks that FillUnixAddress copies a path into a sockaddr_un only when it fits together with its
 * terminating zero, failing with ENAMETOOLONG when it is too long and EINVAL when it is empty or
 * holds a zero byte. ConnectUnix must refuse a longer name rather than reach a listener bound to
 * that name's prefix.
 */
#include "base/unix_socket.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace zepho7 {
namespace {

TEST(UnixSocket, AddressesThatDoNotFitAreRefusedNotCut) {
    const size_t room = sizeof(sockaddr_un{}.sun_path);
    const struct {
        std::string path;
        bool fits;
        int error;
    } cases[] = {
        {"/tmp/a.sock", true, 0},
        {"/" + std::string(room - 2, 'a'), true, 0},  // the terminator just fits
        {"/" + std::string(room - 1, 'a'), false, ENAMETOOLONG},
        {"/" + std::string(300, 'a'), false, ENAMETOOLONG},
        {"", false, EINVAL},
        {std::string("/tmp/a\0b", 8), false, EINVAL},
    };
    for (const auto& c : cases) {
        sockaddr_un address;
        // errno is reset before each call so a value left by an earlier case cannot pass the
        // check.
        errno = 0;
        EXPECT_EQ(FillUnixAddress(c.path, address), c.fits) << c.path.size();
        if (c.fits) {
            EXPECT_EQ(address.sun_family, AF_UNIX);
            // std::string(sun_path) stops at the terminator, so this also shows the zero was
            // written.
            EXPECT_EQ(std::string(address.sun_path), c.path);
        } else {
            EXPECT_EQ(errno, c.error) << c.path.size();
        }
    }
}

// A long name whose first 107 characters name a listening socket must not reach it.
TEST(UnixSocket, ConnectDoesNotReachATruncatedName) {
    char pattern[] = "/tmp/zepho7-sock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const size_t room = sizeof(sockaddr_un{}.sun_path);
    // Pads the name to room - 2 characters, the longest that fits; real + "-longer" then starts
    // with the whole bound name, which a cut copy would reach.
    const std::string real = dir + "/" + std::string(room - 2 - dir.size() - 1, 's');
    ASSERT_EQ(real.size(), room - 2);
    UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address;
    ASSERT_TRUE(FillUnixAddress(real, address));
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    ASSERT_EQ(::listen(listener.Get(), 4), 0);

    EXPECT_TRUE(ConnectUnix(real, SOCK_SEQPACKET | SOCK_CLOEXEC).Valid());
    errno = 0;
    EXPECT_FALSE(ConnectUnix(real + "-longer", SOCK_SEQPACKET | SOCK_CLOEXEC).Valid());
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    EXPECT_FALSE(ConnectUnix(dir + "/missing", SOCK_SEQPACKET | SOCK_CLOEXEC).Valid());
    EXPECT_EQ(errno, ENOENT);

    // The listening socket is closed before its folder is removed; errors from the removal are
    // ignored.
    listener.Reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace zepho7
