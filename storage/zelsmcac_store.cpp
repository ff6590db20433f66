// Storing an object in the disk cache (see zelsmcac.h for the tree): the
// data file on the file system with the most room, its retrieve link, its
// migration link and, for an append object, the group's append marker.
//
// A store never leaves a half-made object: an earlier copy stays whole
// until the new one is complete, links that must change are replaced by
// renaming a fresh link over them (so that a reader always finds either the
// old or the new one), and a failure puts back every link it changed. An
// earlier copy is held under a read lock of its data file while it is
// replaced, so that a store and an append (zelsmcac_append.cpp) never
// overlap.
//
// A store may take its data in pieces as they come (KovCACHE_StoreBegin,
// KovCACHE_StoreWrite, KovCACHE_StoreEnd), so that a large object is never
// held whole in memory; KovCACHE_Store is the same with one piece.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/zelmsgs.h"
#include "platform/zelsync.h"
#include "server/zelmsg.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmcac_int.h"

namespace {

constexpr int kMsgCacheFull = 25;
constexpr int kMsgOpen = 114;
constexpr int kMsgWrite = 119;
constexpr int kMsgLock = 120;
constexpr int kMsgClose = 122;
constexpr int kMsgSymlink = 125;

// A name beside `path`, in its directory, that no object or other writer
// uses: "." and the last part of the path, then the process id and a count.
std::string TempName(const std::string& path) {
    static std::atomic<unsigned long> counter{0};
    std::size_t slash = path.rfind('/');
    std::string name = path.substr(0, slash + 1) + "." + path.substr(slash + 1);
    return name + "." + std::to_string(ZelOS_GetProcessID()) + "." +
           std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

// Puts a link at `link` to `target`: made new (creating missing
// directories), left alone when it already points there, else replaced by
// renaming a fresh link over it. `previous` gets the target it had before
// (empty when it was made new); `changed` whether anything was done. 0 or
// the error number.
int PlaceLink(const std::string& target, const std::string& link, std::string* previous,
              bool* changed) {
    previous->clear();
    *changed = false;
    if (ZelOS_symlink(target.c_str(), nullptr, link.c_str()) == 0) {
        *changed = true;
        return 0;
    }
    int err = errno;
    if (err == ENOENT && KovCACHEPri_MakeDirs(link.c_str(), err) == 0) {
        if (ZelOS_symlink(target.c_str(), nullptr, link.c_str()) == 0) {
            *changed = true;
            return 0;
        }
        err = errno;
    }
    if (err != EEXIST) return err;
    if (KovCACHEP_ReadLink(link, previous) == 0 && *previous == target) return 0;
    const std::string temp = TempName(link);
    if (ZelOS_symlink(target.c_str(), nullptr, temp.c_str()) != 0) return errno;
    if (ZelOS_rename(temp.c_str(), nullptr, link.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return err;
    }
    *changed = true;
    return 0;
}

// Creates `path` exclusively for writing (and reading back) with exactly `mode` (the mode
// tells whether the object still waits for migration, so no file-creation
// mask may change it), creating missing directories once. A descriptor, or
// -1 with errno set.
int CreateExclusive(const std::string& path, mode_t mode) {
    const int flags = O_RDWR | O_EXCL | O_CLOEXEC;
    int fd = ZelOS_CreateFile(path.c_str(), flags, mode);
    if (fd < 0 && errno == ENOENT && KovCACHEPri_MakeDirs(path.c_str(), ENOENT) == 0) {
        fd = ZelOS_CreateFile(path.c_str(), flags, mode);
    }
    return fd;
}

// Removes the file and the directories it leaves empty.
void RemoveFile(const std::string& path, int levels) {
    ::unlink(path.c_str());
    KovCACHEPri_RemoveDirs(path.c_str(), levels);
}

// What a store has changed so far, so that a failure can put it back.
struct StoreUndo {
    struct Link {
        std::string path;
        std::string previous;  // empty: the link was made new
        int levels;            // directories to remove with a new link
    };
    std::vector<Link> links;
    std::string data;  // a data file made new at its final name, or empty
    std::string temp;  // a written copy not yet renamed, or empty

    void Run() {
        for (auto it = links.rbegin(); it != links.rend(); ++it) {
            if (it->previous.empty()) {
                RemoveFile(it->path, it->levels);
            } else {
                std::string ignored;
                bool changed;
                PlaceLink(it->previous, it->path, &ignored, &changed);
            }
        }
        if (!temp.empty()) RemoveFile(temp, 3);
        if (!data.empty()) RemoveFile(data, 3);
    }
};

// Puts one link of a new copy in place, remembering how to undo it.
int StoreLink(KovServer* server, const std::string& target, const std::string& link, int levels,
              StoreUndo* undo) {
    std::string previous;
    bool changed = false;
    int err = PlaceLink(target, link, &previous, &changed);
    if (err != 0) {
        KovCACHEP_Post(server, kMsgSymlink, link.c_str(), target.c_str(), err);
        return kKovCacheFailed;
    }
    if (changed) undo->links.push_back({link, previous, levels});
    return kKovCacheOk;
}

// The earlier copy of an object that a store replaces, held under a read
// lock of its data file from before the new copy is written until the
// store ends. An append holds the write lock from its open to its commit:
// so the store waits for an append under way, and an append that comes
// meanwhile waits for the store and then finds the file replaced (no
// longer linked) and goes elsewhere; nothing is appended to a copy after
// the store has looked at it.
class EarlierCopy {
  public:
    EarlierCopy() = default;
    EarlierCopy(const EarlierCopy&) = delete;
    EarlierCopy& operator=(const EarlierCopy&) = delete;
    ~EarlierCopy() {
        if (fd_ >= 0) ::close(fd_);  // which releases the lock
    }

    // Opens and locks the data file `path`. A file that cannot be opened
    // (gone meanwhile) takes no appends either. 0 or the lock's error.
    int Lock(const std::string& path) {
        fd_ = ZelOS_open(path.c_str(), nullptr, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd_ < 0) return 0;
        const int err = KovCACHEP_WaitLock(fd_, F_RDLCK);
        if (err != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return err;
    }

    // The bytes appended to the earlier copy after the new data was taken
    // from it: when the copy is its group's append object (the marker
    // `marker` names it, directly or through its migration link) and holds
    // the new data (the `length` bytes written to `data_fd`) followed by
    // more, that rest; else none.
    std::uint64_t Appended(const std::string& marker, const std::string& path, int data_fd,
                           std::uint64_t length) const {
        struct stat st;
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= length)
            return 0;
        std::string first;
        std::string second;
        if (KovCACHEP_ReadLink(marker, &first) != 0 ||
            (first != path && (KovCACHEP_ReadLink(first, &second) != 0 || second != path)))
            return 0;
        char buffer[kKovCacheUnit];
        char written[kKovCacheUnit];
        for (std::uint64_t at = 0; at < length;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kKovCacheUnit, length - at));
            if (::pread(fd_, buffer, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n) ||
                ::pread(data_fd, written, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n) ||
                std::memcmp(buffer, written, n) != 0)
                return 0;
            at += n;
        }
        return static_cast<std::uint64_t>(st.st_size) - length;
    }

    // Writes bytes [from, from + count) of the earlier copy to `out`.
    // 0 or an error number.
    int CopyTo(int out, std::uint64_t from, std::uint64_t count) const {
        char buffer[kKovCacheUnit];
        while (count > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kKovCacheUnit, count));
            const ssize_t n = ::pread(fd_, buffer, want, static_cast<off_t>(from));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            if (const int err = KovCACHEP_WriteAll(out, buffer, static_cast<std::uint64_t>(n));
                err != 0)
                return err;
            from += static_cast<std::uint64_t>(n);
            count -= static_cast<std::uint64_t>(n);
        }
        return 0;
    }

  private:
    int fd_ = -1;
};

// Ends the writing of a new copy in `path`: `appended` bytes of the
// earlier copy from the data's `length` on go after the data, then the
// bytes are synced and the file closed. 0 or 2; on failure nothing of the
// file is left.
int FinishCopy(KovServer* server, const std::string& path, int fd, std::uint64_t length,
               const EarlierCopy& earlier, std::uint64_t appended) {
    int err = appended != 0 ? earlier.CopyTo(fd, length, appended) : 0;
    // The bytes are on stable storage before any link names them.
    if (err == 0 && ZelSync_Wanted()) err = ZelSync_Data(fd);
    if (err != 0) {
        KovCACHEP_Post(server, kMsgWrite, path.c_str(), err);
        ::close(fd);
        RemoveFile(path, 3);
        return kKovCacheFailed;
    }
    if (::close(fd) != 0) {
        KovCACHEP_Post(server, kMsgClose, path.c_str(), errno);
        RemoveFile(path, 3);
        return kKovCacheFailed;
    }
    return kKovCacheOk;
}

// Makes the names of a new copy durable: the data file's entry and the
// links that lead to it (retrieve link, migration link, append marker),
// each with the directories that may have been made for it, up to the
// file system's root. 0 or 2 (message 119).
int SyncNames(KovServer* server, const std::string& path, const std::string& retr,
              const std::string& migr, const std::string& marker) {
    if (!ZelSync_Wanted()) return kKovCacheOk;
    // <root>/<date>/<group>/DOC|RES/<object>, <primary>/retr/<group>/DOC|RES/<object>,
    // <primary>/migr/<date>/<link>, <primary>/retr/<group>/APPEND.
    // Each directory is synced once, innermost first.
    const std::pair<const std::string*, int> names[] = {
        {&path, 4}, {&retr, 4}, {&migr, 3}, {&marker, 3}};
    std::vector<std::string> dirs;
    for (const auto& [name, levels] : names) {
        std::string dir = *name;
        for (int i = 0; i < levels; ++i) {
            const std::size_t slash = dir.rfind('/');
            if (slash == std::string::npos || slash == 0) break;
            dir.resize(slash);
            if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
        }
    }
    for (const std::string& dir : dirs) {
        if (const int err = ZelSync_Dir(dir.c_str()); err != 0) {
            KovCACHEP_Post(server, kMsgWrite, dir.c_str(), err);
            return kKovCacheFailed;
        }
    }
    return kKovCacheOk;
}

}  // namespace

// A store under way (KovCACHE_StoreBegin .. KovCACHE_StoreEnd): where its
// copy goes and what it replaces, with the new copy's file open for the
// pieces still to come.
struct KovCacheStoreStream {
    KovCacheObjectNames names;
    std::string retr;     // the retrieve link
    std::string migr;     // the migration link, or empty
    std::string path;     // the data file's final name
    std::string written;  // where the copy is written: its final or a temporary name
    std::string earlier;  // the earlier copy's data file, when `restore`
    bool restore = false;
    bool append = false;
    EarlierCopy held;          // the earlier copy, locked until the store ends
    int fd = -1;               // the new copy, -1 once a write failed
    std::uint64_t length = 0;  // bytes written to it
};

void KovCACHEP_StoreAbort(KovCache* cache) {
    std::unique_ptr<KovCacheStoreStream> store(cache->store);
    cache->store = nullptr;
    if (store == nullptr || store->fd < 0) return;
    ::close(store->fd);
    RemoveFile(store->written, 3);
}

int KovCACHE_StoreBegin(KovServer* server, KovCache* cache, const char* group, const char* object,
                        std::uint64_t expected, long long date_dir, long long migration_date,
                        short primary_node, short secondary_node, int append) {
    if (!cache || cache->store != nullptr) return kKovCacheFailed;
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    auto store = std::make_unique<KovCacheStoreStream>();
    KovCacheObjectNames& names = store->names;
    int rc = KovCACHEP_CheckNames(server, group, object, &names);
    if (rc != kKovCacheOk) return rc;
    if (KovCACHEPri_CalculateSizes(server, cache) != 0) return kKovCacheFailed;
    KovCACHEPri_Sort(cache);

    store->retr = std::string(cache->primary) + "/retr" + names.relative;
    if (migration_date != 0)
        store->migr = KovCACHEP_MigrationLinkPath(cache, migration_date, names.group, names.object,
                                                  primary_node, secondary_node);

    // A store whose size is not known ahead needs one unit; a write that
    // then finds the file system full fails and leaves nothing.
    const std::uint64_t needed = expected > kKovCacheUnit ? expected / kKovCacheUnit : 1;
    const KovCacheFS* chosen = nullptr;
    for (const KovCacheFS& fs : cache->fs) {
        if ((fs.flags & kKovCacheFSRoom) && fs.free_units > needed) {
            chosen = &fs;
            break;
        }
    }
    if (!chosen) {
        KovCACHEP_Post(server, kMsgCacheFull);
        return kKovCacheFailed;
    }
    store->path = std::string(chosen->root) + "/" + std::to_string(date_dir) + names.relative;
    store->append = append != 0;

    // An earlier copy stays whole until the new one is complete: the data is
    // written under a temporary name beside its final one, and only a
    // complete copy replaces it. Without an earlier copy the data file is
    // made at its final name, which no link points at yet. Appends to the
    // earlier copy wait until it is replaced.
    store->restore = KovCACHEP_ReadLink(store->retr, &store->earlier) == 0;
    if (store->restore) {
        if (const int err = store->held.Lock(store->earlier); err != 0) {
            KovCACHEP_Post(server, kMsgLock, store->earlier.c_str(), err);
            return kKovCacheFailed;
        }
    }
    const mode_t mode = migration_date != 0 ? 0600 : 0400;
    store->written = store->restore ? TempName(store->path) : store->path;
    store->fd = CreateExclusive(store->written, mode);
    if (store->fd < 0 && errno == EEXIST && !store->restore) {
        // A data file that no link names, left by a store that did not end.
        store->written = TempName(store->path);
        store->fd = CreateExclusive(store->written, mode);
    }
    if (store->fd < 0) {
        KovCACHEP_Post(server, kMsgOpen, store->written.c_str(), errno);
        return kKovCacheFailed;
    }
    cache->store = store.release();
    return kKovCacheOk;
}

int KovCACHE_StoreWrite(KovServer* server, KovCache* cache, const void* data,
                        std::uint64_t length) {
    if (!cache || cache->store == nullptr || cache->store->fd < 0) return kKovCacheFailed;
    if (length == 0) return kKovCacheOk;
    if (!data) return kKovCacheFailed;
    KovCacheStoreStream& store = *cache->store;
    if (const int err = KovCACHEP_WriteAll(store.fd, data, length); err != 0) {
        KovCACHEP_Post(server, kMsgWrite, store.written.c_str(), err);
        ::close(store.fd);
        store.fd = -1;
        RemoveFile(store.written, 3);
        return kKovCacheFailed;
    }
    store.length += length;
    return kKovCacheOk;
}

int KovCACHE_StoreEnd(KovServer* server, KovCache* cache, int keep) {
    if (!cache || cache->store == nullptr) return kKovCacheFailed;
    if (!keep || cache->store->fd < 0) {
        const bool failed = cache->store->fd < 0;
        KovCACHEP_StoreAbort(cache);
        return keep && failed ? kKovCacheFailed : kKovCacheOk;
    }
    std::unique_ptr<KovCacheStoreStream> owned(cache->store);
    cache->store = nullptr;
    KovCacheStoreStream& store = *owned;
    const KovCacheObjectNames& names = store.names;
    const std::string& path = store.path;
    const std::string& retr = store.retr;
    const std::string& migr = store.migr;
    const std::string& earlier = store.earlier;
    const std::string& written = store.written;
    const bool restore = store.restore;
    const bool append = store.append;

    // What was appended to the earlier copy after the new data was read
    // from it goes into the new copy, so that no document that an append
    // stored is lost.
    const std::uint64_t appended =
        restore ? store.held.Appended(KovCACHEP_MarkerPath(cache, names.group), earlier, store.fd,
                                      store.length)
                : 0;
    if (FinishCopy(server, written, store.fd, store.length, store.held, appended) != kKovCacheOk)
        return kKovCacheFailed;
    StoreUndo undo;
    (written == path ? undo.data : undo.temp) = written;

    // The links that only name the new copy come first; a failure of any
    // of them puts everything back as it was.
    if (!migr.empty() && StoreLink(server, path, migr, 2, &undo) != kKovCacheOk) {
        undo.Run();
        return kKovCacheFailed;
    }
    if (append && StoreLink(server, migr.empty() ? path : migr,
                            KovCACHEP_MarkerPath(cache, names.group), 2, &undo) != kKovCacheOk) {
        undo.Run();
        return kKovCacheFailed;
    }

    // The new copy takes the object's place: by renaming it over the
    // earlier copy's data file when both have one name, else by making it
    // the target of the retrieve link.
    if (!undo.temp.empty()) {
        if (ZelOS_rename(written.c_str(), nullptr, path.c_str()) != 0) {
            KovCACHEP_Post(server, kMsgOpen, path.c_str(), errno);
            undo.Run();
            return kKovCacheFailed;
        }
        undo.temp.clear();
        if (!restore || earlier != path) undo.data = path;
    }
    if ((!restore || earlier != path) && StoreLink(server, path, retr, 3, &undo) != kKovCacheOk) {
        undo.Run();
        return kKovCacheFailed;
    }
    if (SyncNames(server, path, retr, migr,
                  append ? KovCACHEP_MarkerPath(cache, names.group) : "") != kKovCacheOk) {
        undo.Run();
        return kKovCacheFailed;
    }
    if (!restore) return kKovCacheOk;

    // What is left of the earlier copy goes: its data file when it lay
    // elsewhere, its migration links, and the append marker when it
    // designated the earlier copy and this store did not set it anew.
    if (!append) {
        std::string first;
        std::string second;
        const std::string marker = KovCACHEP_MarkerPath(cache, names.group);
        if (KovCACHEP_ReadLink(marker, &first) == 0 &&
            (first == earlier || (KovCACHEP_ReadLink(first, &second) == 0 && second == earlier))) {
            KovCACHEP_Unlink(server, marker);
        }
    }
    if (earlier != path) {
        KovCACHEP_Unlink(server, earlier);
        KovCACHEPri_RemoveDirs(earlier.c_str(), 3);
    }
    const std::string name = names.group + names.object;
    KovCACHEP_RemoveMigrationLinks(
        server, cache, false, [&](const std::string& entry, const std::string& link) {
            if (link == migr || !(entry == name || entry.starts_with(name + "."))) return false;
            std::string target;
            return KovCACHEP_ReadLink(link, &target) == 0 && target == earlier;
        });
    return kKovCacheOk;
}

int KovCACHE_Store(KovServer* server, KovCache* cache, const char* group, const char* object,
                   const void* data, std::uint64_t length, long long date_dir,
                   long long migration_date, short primary_node, short secondary_node, int append) {
    if (!cache) return kKovCacheFailed;
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    if (length > 0 && !data) return kKovCacheFailed;
    int rc = KovCACHE_StoreBegin(server, cache, group, object, length, date_dir, migration_date,
                                 primary_node, secondary_node, append);
    if (rc != kKovCacheOk) return rc;
    rc = KovCACHE_StoreWrite(server, cache, data, length);
    const int ended = KovCACHE_StoreEnd(server, cache, 1);
    return rc != kKovCacheOk ? rc : ended;
}
