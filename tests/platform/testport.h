// A TCP port for a server started by a test or a benchmark.
//
// Asking the kernel for a free port (bind to port 0) is not enough when
// test programs run side by side: the port is free again the moment the
// probe closes, another process may be handed the same one before the
// server binds it, and a server that then shares a port with another
// test's server answers nobody's clients correctly. The ports given here
// lie below the kernel's ephemeral range, so that no outgoing connection
// takes one for its own end, and each is claimed by a lock file that the
// process holds until it ends, so that no two processes ever share one.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

namespace zeltest {

// Whether a listener could bind `port` on every address of `family`; a
// family the machine does not have counts as free.
inline bool PortBindable(int family, std::uint16_t port) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    const int on = 1;
    // As the server does: connections of an earlier server in TIME_WAIT
    // do not keep a new one from listening.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int rc;
    if (family == AF_INET6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    close(fd);
    return rc == 0;
}

// A port that no other process of the machine's tests holds and that
// nobody listens on; 0 when none is found.
inline std::uint16_t FreePort() {
    constexpr unsigned kFirst = 20000;  // the ephemeral range starts at 32768
    constexpr unsigned kCount = 12000;
    static std::mutex lock;
    static unsigned next = static_cast<unsigned>(getpid()) * 7919u;
    std::lock_guard<std::mutex> hold(lock);

    // One directory of claims for every user that runs tests on the
    // machine (root's and an unprivileged user's runs take turns), where
    // each may add files; a claim file of another user's is a port taken.
    // A directory this user may not write to leaves a directory of its own.
    std::string dir = "/tmp/zel-test-ports";
    if (mkdir(dir.c_str(), 0700) == 0) chmod(dir.c_str(), 01777);
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        dir += "." + std::to_string(geteuid());
        mkdir(dir.c_str(), 0700);
    }
    for (unsigned tries = 0; tries < kCount; ++tries) {
        const auto port = static_cast<std::uint16_t>(kFirst + next++ % kCount);
        const std::string path = dir + "/" + std::to_string(port);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EACCES) continue;
        if (fd < 0) return 0;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        if (!PortBindable(AF_INET, port) || !PortBindable(AF_INET6, port)) {
            close(fd);
            continue;
        }
        // The descriptor stays open, and the claim with it, for the life
        // of the process.
        return port;
    }
    return 0;
}

}  // namespace zeltest
