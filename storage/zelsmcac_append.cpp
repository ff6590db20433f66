// Appending documents to a group's append object in the disk cache (see
// zelsmcac.h): the group's append marker names the data file (or its
// migration link) that documents are added to, one after another, each
// starting at the size the file had when the append opened it.
//
// An append holds a write lock on the open data file from its open to its
// commit; a store that replaces the object and a migration that reads it
// hold read locks on it (zelsmcac_store.cpp, zelsmcac_expire.cpp), so that
// nothing is appended to a copy that is being replaced or copied. A thread
// keeps the file it appended to last open for its next append to the same
// group.

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/zelmsgs.h"
#include "platform/zelsync.h"
#include "server/zelmsg.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmcac_int.h"
#include "wire/zelxdrcs_doc.h"

namespace {

constexpr int kMsgUnknownFile = 107;
constexpr int kMsgOpen = 114;
constexpr int kMsgStat = 116;
constexpr int kMsgWrite = 119;
constexpr int kMsgLock = 120;
constexpr int kMsgClose = 122;

// The append object a thread wrote to last, left open (and unlocked) for
// its next append to the same group: the data file the group's marker named
// directly (between migrations, the usual case) and the marker's directory.
// The next append then locks the file it holds and reads the marker in its
// directory, instead of walking the marker's and the data file's full paths
// to open the file again. Whatever the checks under the lock find changed
// (the marker names something else, the file was removed or replaced, the
// directory is gone) drops it, and the append takes the full way.
//
// The lock is the open file's, so a description shared with a forked child
// would let both write at once: a child drops the forking thread's copy
// (the other threads' copies are never used there). A kept file that was
// removed meanwhile keeps its space until the thread's next append or end.
struct KeptAppend {
    std::string marker;      // the marker's full path
    std::string target;      // the data file it named, which `fd` is
    std::string file;        // the data file's name in its directory
    KovCacheName data_name;  // the target, parsed
    dev_t dev = 0;           // the data file's identity
    ino_t ino = 0;
    int marker_dir = -1;  // the two directories (path-only descriptors)
    int data_dir = -1;
    int fd = -1;          // the data file, opened for appending
    bool in_use = false;  // a working object holds it between append and commit

    void Drop() {
        for (int* open : {&fd, &marker_dir, &data_dir}) {
            if (*open >= 0) ::close(*open);
            *open = -1;
        }
        in_use = false;
        marker.clear();
        target.clear();
    }
    ~KeptAppend() { Drop(); }
};
thread_local KeptAppend t_kept;

void DropKeptInChild() {
    t_kept.Drop();
}

// Lets go of the lock on the open append object `fd`. 0 or the error
// number.
int UnlockAppend(int fd) {
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &unlock) == 0 ? 0 : errno;
}

// The kept append object of `marker`, locked and checked as the full way
// checks a fresh one, through the kept directories: the marker still names
// it, and the name is still this very file (not removed, replaced or taken
// by a link). Fills *st; false (nothing held, the kept file dropped) when it
// cannot serve.
bool LockKept(const std::string& marker, struct stat* st) {
    KeptAppend& kept = t_kept;
    if (kept.fd < 0 || kept.in_use || kept.marker != marker) return false;
    if (KovCACHEP_WaitLock(kept.fd, F_WRLCK) != 0) {
        kept.Drop();
        return false;
    }
    char now[kKovCachePathMax];
    const ssize_t n = ::readlinkat(kept.marker_dir, "APPEND", now, sizeof now);
    if (n > 0 && static_cast<std::size_t>(n) == kept.target.size() &&
        kept.target.compare(0, kept.target.size(), now, static_cast<std::size_t>(n)) == 0 &&
        ::fstatat(kept.data_dir, kept.file.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st->st_mode) && st->st_dev == kept.dev && st->st_ino == kept.ino &&
        st->st_nlink != 0) {
        kept.in_use = true;
        return true;
    }
    kept.Drop();  // closing the file unlocks it
    return false;
}

// Keeps `fd`, the data file `marker` names directly, for the thread's next
// append; false when it cannot be kept (the caller then closes it as
// before).
bool Keep(const std::string& marker, const std::string& target, const KovCacheName& data_name,
          int fd, const struct stat& st) {
    KeptAppend& kept = t_kept;
    if (kept.in_use) return false;
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, DropKeptInChild); });
    const std::size_t marker_slash = marker.rfind('/');
    const std::size_t target_slash = target.rfind('/');
    if (marker_slash == std::string::npos || marker_slash == 0 ||
        target_slash == std::string::npos || target_slash == 0 || target_slash + 1 == target.size())
        return false;
    const int marker_dir =
        ::open(marker.substr(0, marker_slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (marker_dir < 0) return false;
    const int data_dir =
        ::open(target.substr(0, target_slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (data_dir < 0) {
        ::close(marker_dir);
        return false;
    }
    kept.Drop();
    kept.marker = marker;
    kept.target = target;
    kept.file = target.substr(target_slash + 1);
    kept.data_name = data_name;
    kept.dev = st.st_dev;
    kept.ino = st.st_ino;
    kept.marker_dir = marker_dir;
    kept.data_dir = data_dir;
    kept.fd = fd;
    kept.in_use = true;
    return true;
}

// Cuts the open append object back to its size at the open: a part of a
// document at the end would be read by no handle, but would shift every
// later one.
void CutBack(KovServer* server, KovCache* cache) {
    if (::ftruncate(cache->append_fd, static_cast<off_t>(cache->append_size)) != 0)
        KovCACHEP_Post(server, kMsgWrite, cache->append_path, errno);
    cache->append_written = 0;
}

// KovCACHEP_ReleaseAppend, for a kept file whose lock may have been let go
// already (`locked` false): then nothing is left to unlock.
int Release(KovCache* cache, bool locked) {
    if (cache->append_fd < 0) return 0;
    const int fd = cache->append_fd;
    const bool kept = cache->append_kept;
    cache->append_fd = -1;
    cache->append_kept = false;
    if (kept) {
        // Dropped meanwhile (only a forked child drops a held one): closed.
        if (!t_kept.in_use || t_kept.fd != fd) return 0;
        t_kept.in_use = false;
        const int err = locked ? UnlockAppend(fd) : 0;
        if (err != 0) t_kept.Drop();
        return err;
    }
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace

int KovCACHEP_ReleaseAppend(KovCache* cache) {
    return Release(cache, true);
}

int KovCACHE_StoreAppend(KovServer* server, KovCache* cache, const char* group,
                         KovDocHandle* handle, long long* date_dir, long long* migration_date,
                         short* primary_node, short* secondary_node, std::uint64_t* size) {
    if (!cache) return kKovCacheFailed;
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    if (!KovCACHEPri_ValidGroup(group)) {
        KovCACHEP_Post(server, kMsgUnknownFile, group ? group : "");
        return kKovCacheFailed;
    }
    KovCACHEP_ReleaseAppend(cache);

    const std::string marker = KovCACHEP_MarkerPath(cache, group);
    struct stat st;
    if (LockKept(marker, &st)) {
        const KeptAppend& kept = t_kept;
        if (handle)
            std::snprintf(handle->doc_name, sizeof handle->doc_name, "%s",
                          kept.data_name.object.c_str());
        if (date_dir) *date_dir = kept.data_name.date;
        if (migration_date) *migration_date = 0;
        if (primary_node) *primary_node = 0;
        if (secondary_node) *secondary_node = 0;
        if (size) *size = static_cast<std::uint64_t>(st.st_size);
        cache->append_fd = kept.fd;
        cache->append_kept = true;
        cache->append_size = static_cast<std::uint64_t>(st.st_size);
        cache->append_written = 0;
        std::snprintf(cache->append_path, sizeof cache->append_path, "%s", kept.target.c_str());
        return kKovCacheOk;
    }

    // The marker names the data file, or its migration link, whose name
    // carries the node ids and whose directory the migration date.
    std::string first;
    if (KovCACHEP_ReadLink(marker, &first) != 0) return kKovCacheNotFound;
    KovCacheName link_name;
    KovCacheName data_name;
    std::string path;
    // Between migrations the marker names the data file itself: a data file
    // name opened without following a link needs no look at the link. Any
    // other outcome (a migration link, a file that cannot be opened) takes
    // the full way below, with its messages.
    int fd = -1;
    if (first.size() < kKovCachePathMax &&
        KovCACHEPri_ParseCacheFileName(first.c_str(), 0, &data_name) == 0) {
        fd = ZelOS_open(first.c_str(), nullptr, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd >= 0) path = first;
    }
    bool opened_up = false;
    if (fd < 0) {
        int err = KovCACHEP_ReadLink(first, &path);
        if (err == 0) {
            if (KovCACHEPri_ParseCacheFileName(first.c_str(), 1, &link_name) != 0) {
                KovCACHEP_Post(server, kMsgUnknownFile, first.c_str());
                return kKovCacheNotFound;
            }
        } else if (err == EINVAL) {
            path = first;
        } else {
            return kKovCacheNotFound;
        }
        data_name = KovCacheName{};
        if (KovCACHEPri_ParseCacheFileName(path.c_str(), 0, &data_name) != 0 ||
            path.size() >= kKovCachePathMax) {
            KovCACHEP_Post(server, kMsgUnknownFile, path.c_str());
            return kKovCacheNotFound;
        }

        fd = ZelOS_open(path.c_str(), nullptr, O_WRONLY | O_APPEND | O_CLOEXEC, 0);
        if (fd < 0 && errno == EACCES && ZelOS_chmod(path.c_str(), nullptr, 0600) == 0) {
            opened_up = true;
            fd = ZelOS_open(path.c_str(), nullptr, O_WRONLY | O_APPEND | O_CLOEXEC, 0);
        }
    }
    // Every refusal closes the file unchanged (number 0: without a
    // message).
    auto refuse = [&](int number, int error) {
        if (number != 0) KovCACHEP_Post(server, number, path.c_str(), error);
        if (fd >= 0) ::close(fd);
        if (opened_up) ZelOS_chmod(path.c_str(), nullptr, 0400);
        return kKovCacheNotFound;
    };
    if (fd < 0) return refuse(kMsgOpen, errno);

    // The lock belongs to this open file, so that threads of one process
    // wait for each other too; it is held until the commit closes the file
    // (or unlocks the kept one).
    if (const int err = KovCACHEP_WaitLock(fd, F_WRLCK); err != 0) return refuse(kMsgLock, err);
    // A migration drops the marker before it reads the object under a read
    // lock; an append that found the marker earlier and got the lock only
    // now would write what the archive copy never gets.
    std::string now;
    if (KovCACHEP_ReadLink(marker, &now) != 0 || now != first) return refuse(0, 0);

    // The file is open for appending, so every write goes to its end; its
    // size now is where the document will start.
    if (::fstat(fd, &st) != 0) return refuse(kMsgStat, errno);
    // Removed while this call waited for the lock: nothing written here
    // could be read again.
    if (st.st_nlink == 0) return refuse(0, 0);
    // Already migrated: the archive copy would not have what is added.
    const bool pending = !opened_up && (st.st_mode & S_IWUSR);
    if (link_name.date != 0 && !pending) return refuse(0, 0);
    if (opened_up) ZelOS_chmod(path.c_str(), nullptr, 0400);

    if (handle)
        std::snprintf(handle->doc_name, sizeof handle->doc_name, "%s", data_name.object.c_str());
    if (date_dir) *date_dir = data_name.date;
    if (migration_date) *migration_date = link_name.date;
    if (primary_node) *primary_node = link_name.primary_node;
    if (secondary_node) *secondary_node = link_name.secondary_node;
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    cache->append_fd = fd;
    // A data file the marker names directly is kept for the next append.
    // So is one that had to be opened up (an object without migration is
    // read-only to its owner): the open file keeps its write access, so
    // the next append needs no change of mode.
    cache->append_kept =
        link_name.date == 0 && path == first && Keep(marker, first, data_name, fd, st);
    cache->append_size = static_cast<std::uint64_t>(st.st_size);
    cache->append_written = 0;
    std::snprintf(cache->append_path, sizeof cache->append_path, "%s", path.c_str());
    return kKovCacheOk;
}

int KovCACHE_StoreAppendWrite(KovServer* server, KovCache* cache, const void* data,
                              std::uint64_t length) {
    if (!cache || cache->append_fd < 0) return kKovCacheFailed;
    if (length == 0) return kKovCacheOk;
    const int err = data ? KovCACHEP_WriteAll(cache->append_fd, data, length) : EINVAL;
    if (err == 0) {
        cache->append_written += length;
        return kKovCacheOk;
    }
    KovCACHEP_Post(server, kMsgWrite, cache->append_path, err);
    CutBack(server, cache);
    // A file that failed a write is not kept.
    if (cache->append_kept && t_kept.fd == cache->append_fd) {
        cache->append_fd = -1;
        cache->append_kept = false;
        t_kept.Drop();
    } else {
        KovCACHEP_ReleaseAppend(cache);
    }
    return kKovCacheFailed;
}

int KovCACHE_StoreAppendUndo(KovServer* server, KovCache* cache) {
    if (!cache || cache->append_fd < 0) return kKovCacheFailed;
    if (cache->append_written > 0) CutBack(server, cache);
    const int err = KovCACHEP_ReleaseAppend(cache);
    if (err == 0) return kKovCacheOk;
    KovCACHEP_Post(server, kMsgClose, cache->append_path, err);
    return kKovCacheFailed;
}

int KovCACHE_StoreAppendCommit(KovServer* server, KovCache* cache, const void* data,
                               std::uint64_t length) {
    if (!cache || cache->append_fd < 0) return kKovCacheFailed;
    if (KovCACHE_StoreAppendWrite(server, cache, data, length) != kKovCacheOk)
        return kKovCacheFailed;
    const int fd = cache->append_fd;
    int rc = kKovCacheOk;
    bool locked = true;
    if (cache->append_written > 0 && ZelSync_Wanted()) {
        // The lock goes before the sync, so that the next append to the
        // object writes meanwhile and shares the sync after this one; the
        // release after it then leaves a kept file as it is.
        (void)UnlockAppend(fd);
        locked = false;
        if (const int err = ZelSync_DataGrouped(fd); err != 0) {
            KovCACHEP_Post(server, kMsgWrite, cache->append_path, err);
            rc = kKovCacheFailed;
        }
    }
    cache->append_written = 0;
    const int err = Release(cache, locked);
    if (err != 0 && rc == kKovCacheOk) {
        KovCACHEP_Post(server, kMsgClose, cache->append_path, err);
        rc = kKovCacheFailed;
    }
    return rc;
}
