// The system calls of the disk cache that tests replace, writing a whole
// buffer through them, and the one lock of the tree: an open-file-description
// lock on an object's data file (zelsmcac_store.cpp and zelsmcac_append.cpp
// say who holds it when). It belongs to the descriptor, not the process, so
// threads of one server exclude each other as separate processes do.

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "storage/zelsmcac.h"
#include "storage/zelsmcac_int.h"

namespace {

const KovCacheOps kSystemOps = {
    .statvfs = ZelOS_statvfs,
    .write = [](int fd, const void* data, std::size_t length) { return ::write(fd, data, length); },
    .preadv = ::preadv,
};
std::atomic<const KovCacheOps*> g_ops{&kSystemOps};

}  // namespace

const KovCacheOps& KovCACHEP_Ops() {
    return *g_ops.load(std::memory_order_acquire);
}

void KovCACHEP_SetOps(const KovCacheOps* ops) {
    g_ops.store(ops ? ops : &kSystemOps, std::memory_order_release);
}

int KovCACHEP_WriteAll(int fd, const void* data, std::uint64_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
        ssize_t n = KovCACHEP_Ops().write(fd, p, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        p += n;
        length -= static_cast<std::uint64_t>(n);
    }
    return 0;
}

int KovCACHEP_WaitLock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    int locked;
    do {
        locked = ::fcntl(fd, F_OFD_SETLKW, &lock);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? 0 : errno;
}
