// Server files and the message of the day: two small services that read
// plain files of the server machine. A file get streams a file unchanged
// through the data pipeline to the caller's data function; the message of
// the day is read into the connection's message text, which the logon
// response carries to the client.
//
// The server-file request confines the path before it comes here; the
// reader then takes only what it can read without waiting: it never
// follows a link at the last step, never blocks on a FIFO or a device,
// takes regular files only, up to a size cap, and streams them in pieces
// instead of holding a whole file in memory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/zelmsgs.h"
#include "platform/zelsettings.h"
#include "server/zelmsg.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_data.h"
#include "wire/zelcs_results.h"

namespace {

constexpr int kMsgOpen = 114;
constexpr int kMsgStat = 116;
constexpr int kMsgRead = 118;
constexpr int kMsgClose = 122;

// Largest message of the day: the message text less its terminator.
constexpr std::size_t kMotdMax = sizeof(KovServer::msg_text) - 1;

// Posts a file message with the path and the error number; 6.
KovCS Fail(KovServer* server, int number, const char* path, int err) {
    KovCS_Post(server, KovMSGS_IndexOf(number), path, err);
    return kKovCSFailed;
}

// read() that restarts when a signal interrupts it.
ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// Streams the rest of `fd` (`size` bytes as fstat gave them) to `sink` in
// pieces that the pipeline owns, then the end of data. 0, 6 (message 118)
// when the file ends early or a read fails, 9.
KovCS Stream(KovServer* server, const char* path, int fd, std::uint64_t size,
             KovCSDataCallback sink) {
    void* context = server->row_user_data;
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kKovFileGetPiece));
        // Each piece becomes the pipeline's, which frees it or hands it on.
        char* piece = static_cast<char*>(std::malloc(want));
        if (piece == nullptr) return kKovCSNoMemory;
        std::size_t got = 0;
        int err = 0;
        while (got < want) {
            const ssize_t n = ReadSome(fd, piece + got, want - got);
            if (n <= 0) {
                err = n < 0 ? errno : 0;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (got == 0) {
            std::free(piece);
            // The file shrank after fstat, or the read failed.
            return Fail(server, kMsgRead, path, err);
        }
        sink(context, piece, static_cast<std::uint32_t>(got));
        done += got;
        if (got < want) return Fail(server, kMsgRead, path, err);
    }
    sink(context, nullptr, 0);
    return 0;
}

}  // namespace

KovCS KovCSSMP_GetFileFunc(KovServer* server, KovApplGroup*, KovStorageNode*, KovStorageNode*,
                           KovSMLocationFlags*, KovDoc*, const char* path, const char*,
                           std::uint32_t, std::uint32_t, void*, KovCSDataCallback sink) {
    if (server == nullptr || path == nullptr || sink == nullptr) return kKovCSFailed;
    // O_NONBLOCK: opening a FIFO or a device must not wait for a peer.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(server, kMsgOpen, path, errno);
    struct stat st {};
    KovCS rc = 0;
    if (fstat(fd, &st) != 0) {
        rc = Fail(server, kMsgStat, path, errno);
    } else if (!S_ISREG(st.st_mode)) {
        // A FIFO, device, socket or directory is no server file.
        rc = Fail(server, kMsgOpen, path, EINVAL);
    } else if (static_cast<std::uint64_t>(st.st_size) > kKovFileGetMax) {
        rc = Fail(server, kMsgOpen, path, EFBIG);
    } else {
        rc = Stream(server, path, fd, static_cast<std::uint64_t>(st.st_size), sink);
    }
    if (close(fd) != 0 && rc == 0) rc = Fail(server, kMsgClose, path, errno);
    return rc;
}

KovCS KovCSSM_FileGet(KovServer* server, const char* file_name, KovCSDataCallback data) {
    if (server == nullptr || file_name == nullptr || data == nullptr) return kKovCSFailed;
    return KovCSSMP_DataGet(server, nullptr, nullptr, nullptr, nullptr, file_name, nullptr, 0, 0, 0,
                            0, 'D', 'D', nullptr, nullptr, KovCSSMP_GetFileFunc, data);
}

KovCS KovCSSM_GetMessageOfTheDay(KovServer* server) {
    if (server == nullptr) return kKovCSFailed;
    char path[kMotdMax + 1] = {};
    std::snprintf(path, sizeof path, "%s",
                  KovSET_CfgString(kKovSetMessageOfTheDay, server->conn.cfg).c_str());
    if (path[0] == '\0') return 0;
    // Never wait at logon: a FIFO without a writer reads as empty.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(server, kMsgOpen, path, errno);
    std::memset(server->msg_text, 0, sizeof server->msg_text);
    KovCS rc = 0;
    std::size_t got = 0;
    while (got < kMotdMax) {
        const ssize_t n = ReadSome(fd, server->msg_text + got, kMotdMax - got);
        if (n < 0 && errno == EAGAIN) break;
        if (n < 0) {
            rc = Fail(server, kMsgRead, path, errno);
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The text read stays, whatever the close says.
    if (close(fd) != 0 && rc == 0) rc = Fail(server, kMsgClose, path, errno);
    return rc;
}
