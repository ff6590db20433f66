// Retrieving objects from the disk cache (see zelsmcac.h): reading a range
// of an object through its retrieve link, into a new buffer or into the
// caller's pieces, and asking whether an object is there.
//
// A range that may go on keeps its data file open in the working object,
// so that a retrieval in pieces reads one copy even if a store replaces the
// object meanwhile.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/zelmsgs.h"
#include "server/zelmsg.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmcac_int.h"

namespace {

constexpr int kMsgReadLink = 111;
constexpr int kMsgOpen = 114;
constexpr int kMsgStat = 116;
constexpr int kMsgRange = 117;
constexpr int kMsgRead = 118;
constexpr int kMsgClose = 122;
constexpr int kMsgNoMemory = 150;

// The body of both retrieves and of the range check: reads [offset, offset
// + asked) of the object. With `pieces` (their lengths summing to `asked`,
// which is then not 0) the bytes go into them in order, with one read;
// without, into a new buffer of `asked` bytes (0: the rest of the object)
// handed back through *made. *got becomes the count read and *complete 1
// when all of it was read. With `check_only` nothing is read: the range is
// checked against the object's size, *got becomes its length and the
// object is kept open for the reads that follow.
int ReadObject(KovServer* server, KovCache* cache, const char* group, const char* object,
               std::int64_t offset, std::uint64_t asked, const struct iovec* pieces, int count,
               char** made, std::uint64_t* got, int* complete, bool check_only = false) {
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    *complete = 0;
    KovCacheObjectNames names;
    int rc = KovCACHEP_CheckNames(server, group, object, &names);
    if (rc != kKovCacheOk) return rc;

    // The open follows the retrieve link; its target is read only when a
    // message must name the data file. Every retrieval comes here: the path
    // is made with one allocation.
    const std::size_t root = std::strlen(cache->primary);
    std::string retr;
    retr.reserve(root + 5 + names.relative.size());
    retr.append(cache->primary, root).append("/retr").append(names.relative);
    // The next piece of the object read last comes from the same open file:
    // a retrieval in pieces reads one copy even if a store replaces the
    // object meanwhile.
    const bool kept = cache->retrieve_fd >= 0 && cache->retrieve_link == retr;
    if (!kept && cache->retrieve_fd >= 0) {
        ::close(cache->retrieve_fd);
        cache->retrieve_fd = -1;
        cache->retrieve_link.clear();
    }
    const int fd =
        kept ? cache->retrieve_fd : ZelOS_open(retr.c_str(), nullptr, O_RDONLY | O_CLOEXEC, 0);
    std::string path;
    if (fd < 0) {
        const int open_error = errno;
        int err = KovCACHEP_ReadLink(retr, &path);
        if (err == ENOENT || err == ENOTDIR) return kKovCacheNotFound;
        if (err != 0) {
            KovCACHEP_Post(server, kMsgReadLink, retr.c_str(), err);
        } else {
            KovCACHEP_Post(server, kMsgOpen, path.c_str(), open_error);
        }
        return kKovCacheFailed;
    }
    auto data_path = [&] {
        if (path.empty() && KovCACHEP_ReadLink(retr, &path) != 0) path = retr;
        return path.c_str();
    };
    char* own = nullptr;
    auto fail = [&] {
        std::free(own);
        ::close(fd);
        if (kept) {
            cache->retrieve_fd = -1;
            cache->retrieve_link.clear();
        }
        return kKovCacheFailed;
    };

    // All of the range arithmetic is in 64 bits, and an offset past the
    // end is refused before a rest is worked out from it. The size is
    // looked at when the rest of the object is asked for or a buffer is
    // made for it; a range read into the caller's pieces learns that it
    // passed the end from a short read.
    const std::uint64_t start = static_cast<std::uint64_t>(offset);
    std::uint64_t want = asked;
    std::uint64_t file_size = 0;
    bool sized = false;
    auto measure = [&] {
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            KovCACHEP_Post(server, kMsgStat, data_path(), errno);
            return false;
        }
        file_size = static_cast<std::uint64_t>(st.st_size);
        sized = true;
        return true;
    };
    auto outside = [&] { return offset < 0 || start > file_size || want > file_size - start; };
    auto refuse_range = [&] {
        KovCACHEP_Post(server, kMsgRange, static_cast<long long>(offset),
                       static_cast<long long>(asked), data_path(),
                       static_cast<long long>(file_size));
        return fail();
    };
    if (offset < 0 || pieces == nullptr || check_only) {
        if (!measure()) return fail();
        if (asked == 0 && offset >= 0 && start <= file_size) want = file_size - start;
        if (outside()) return refuse_range();
    }
    if (check_only) {
        cache->retrieve_fd = fd;
        if (!kept) cache->retrieve_link = std::move(retr);
        *got = want;
        return kKovCacheOk;
    }
    struct iovec whole;
    if (pieces == nullptr) {
        own = want <= UINT32_MAX ? static_cast<char*>(std::malloc(want > 0 ? want : 1)) : nullptr;
        if (!own) {
            KovCACHEP_Post(server, kMsgNoMemory, __FILE__, __LINE__);
            return fail();
        }
        whole = {own, static_cast<std::size_t>(want)};
        pieces = &whole;
        count = 1;
    }
    ssize_t n;
    do {
        n = KovCACHEP_Ops().preadv(fd, pieces, count, offset);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        KovCACHEP_Post(server, kMsgRead, data_path(), errno);
        return fail();
    }
    if (static_cast<std::uint64_t>(n) < want && !sized) {
        if (!measure()) return fail();
        if (outside()) return refuse_range();
    }
    *complete = static_cast<std::uint64_t>(n) == want ? 1 : 0;
    // A range that may go on keeps the file open for the next piece, until
    // another object is read or the working object ends; a read that met
    // the end closes it.
    const bool more = asked != 0 && *complete && (!sized || start + want < file_size);
    if (more) {
        cache->retrieve_fd = fd;
        if (!kept) cache->retrieve_link = std::move(retr);
    } else {
        if (kept) {
            cache->retrieve_fd = -1;
            cache->retrieve_link.clear();
        }
        if (::close(fd) != 0) {
            KovCACHEP_Post(server, kMsgClose, data_path(), errno);
            std::free(own);
            return kKovCacheFailed;
        }
    }
    if (made != nullptr) *made = own;
    *got = static_cast<std::uint64_t>(n);
    return kKovCacheOk;
}

}  // namespace

int KovCACHE_Retrieve(KovServer* server, KovCache* cache, const char* group, const char* object,
                      const char*, char** buffer, std::uint32_t, std::int64_t offset,
                      std::uint32_t* length, int* complete) {
    if (!cache || !buffer || !length || !complete) return kKovCacheFailed;
    std::uint64_t got = 0;
    int rc;
    if (*length != 0 && *buffer != nullptr) {
        const struct iovec into = {*buffer, *length};
        rc = ReadObject(server, cache, group, object, offset, *length, &into, 1, nullptr, &got,
                        complete);
    } else {
        char* made = nullptr;
        rc = ReadObject(server, cache, group, object, offset, *length, nullptr, 0, &made, &got,
                        complete);
        if (rc == kKovCacheOk) *buffer = made;
    }
    if (rc == kKovCacheOk) *length = static_cast<std::uint32_t>(got);
    return rc;
}

int KovCACHE_RetrievePieces(KovServer* server, KovCache* cache, const char* group,
                            const char* object, std::int64_t offset, const struct iovec* pieces,
                            int count, std::uint64_t* length, int* complete) {
    if (!cache || !pieces || count <= 0 || count > kKovCacheMaxPieces || !length || !complete)
        return kKovCacheFailed;
    std::uint64_t asked = 0;
    for (int i = 0; i < count; ++i) {
        if (pieces[i].iov_base == nullptr || pieces[i].iov_len == 0) return kKovCacheFailed;
        asked += pieces[i].iov_len;
    }
    return ReadObject(server, cache, group, object, offset, asked, pieces, count, nullptr, length,
                      complete);
}

int KovCACHE_RetrieveCheck(KovServer* server, KovCache* cache, const char* group,
                           const char* object, std::int64_t offset, std::uint64_t length,
                           std::uint64_t* range) {
    if (!cache || !range) return kKovCacheFailed;
    int complete = 0;
    return ReadObject(server, cache, group, object, offset, length, nullptr, 0, nullptr, range,
                      &complete, true);
}

int KovCACHE_Query(KovServer* server, KovCache* cache, const char* group, const char* object,
                   const char*, std::int64_t, std::uint32_t, int* pending) {
    if (!cache) return kKovCacheFailed;
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    KovCacheObjectNames names;
    int rc = KovCACHEP_CheckNames(server, group, object, &names);
    if (rc != kKovCacheOk) return rc;
    const std::string retr = std::string(cache->primary) + "/retr" + names.relative;
    struct stat st;
    if (ZelOS_stat(retr.c_str(), nullptr, &st) != 0) return kKovCacheNotFound;
    if (pending) *pending = (st.st_mode & S_IWUSR) ? 1 : 0;
    return kKovCacheOk;
}
