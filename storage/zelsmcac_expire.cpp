// Disk-cache maintenance over the tree (see zelsmcac.h): date lists, the
// fill of a file system, statistics, and the expiry and migration iterators
// with their commits and clean-ups.
//
// The iterators keep their open directories in the working object between
// calls, so that a maintenance run walks each directory once however many
// objects it hands out. Other processes store, append and delete meanwhile:
// expiry never hands out an object still to be migrated, a directory that
// was filled again simply stays, and the append marker is dropped before an
// object is migrated or expired.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/zelmsgs.h"
#include "platform/zeltrace.h"
#include "server/zelmsg.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmcac_int.h"

namespace {

constexpr int kMsgUnlink = 106;
constexpr int kMsgUnknownFile = 107;
constexpr int kMsgReadLink = 111;
constexpr int kMsgChmod = 112;
constexpr int kMsgOpen = 114;
constexpr int kMsgStat = 116;
constexpr int kMsgRead = 118;
constexpr int kMsgLock = 120;
constexpr int kMsgStatFs = 123;
constexpr int kMsgFsStats = 124;
constexpr int kMsgFsFull = 129;
constexpr int kMsgNoMemory = 150;
constexpr int kMsgOpenDir = 194;
constexpr int kMsgCloseDir = 195;

// Date lists grow by this many entries at a time.
constexpr std::size_t kDateStep = 100;

// Trace lines of the cache's component.
template <typename... Values>
void TraceInfo(const char* function, const char* format, Values... values) {
    if (KovTRACE_On(kKovTraceCompCache, kKovTraceInfo)) {
        KovTRACE_Function = function;
        KovTRACE_PInfo(format, values...);
    }
}
template <typename... Values>
void TraceError(const char* function, const char* format, Values... values) {
    if (KovTRACE_On(kKovTraceCompCache, kKovTraceError)) {
        KovTRACE_Function = function;
        KovTRACE_PError(format, values...);
    }
}

// A whole decimal number of digits only.
bool DateName(const char* name, long long* value) {
    if (!*name) return false;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    errno = 0;
    *value = std::strtoll(name, nullptr, 10);
    return errno == 0;
}

// The next entry of an open directory: 1 with its name, 0 at the end.
// Names too long for any cache entry are passed over.
int NextEntry(ZelOSDirHandle* dir, char* name, std::uint32_t size) {
    int rc;
    while ((rc = ZelOS_DirReadN(dir, name, size)) == 1) {
    }
    return rc == 0 ? 1 : 0;
}

// Closes an open directory; the errors that only say that someone else
// removed or changed it count as success. 0, or the error number.
int CloseDir(ZelOSDirHandle** dir) {
    if (!*dir) return 0;
    int rc = ZelOS_DirClose(*dir);
    *dir = nullptr;
    if (rc == 0) return 0;
    const int err = errno;
    return err == 0 || err == ENOENT || err == EEXIST || err == EINVAL || err == ESTALE ? 0 : err;
}

}  // namespace

// --- Iterators ----------------------------------------------------------------------

struct KovCacheExpireIter {
    std::size_t fs_index = 0;
    bool fresh = true;  // the current file system has not begun expiring
    KovCacheDateList* dates = nullptr;
    std::size_t date_index = 0;
    ZelOSDirHandle* date_dir = nullptr;
    ZelOSDirHandle* group_dir = nullptr;
    ZelOSDirHandle* doc_dir = nullptr;
    std::string date_path;
    std::string group_path;
    std::string doc_path;
    long long date = 0;
    char group[9] = {};
    char object[12] = {};
    std::string file;  // the data file last handed out, empty when none
    int used = -1;     // the fill last measured, -1: to be measured
    int low_pct = 0;
    int high_pct = 0;
};

struct KovCacheMigrateIter {
    std::string migr;
    KovCacheDateList* dates = nullptr;
    std::size_t index = 0;
    ZelOSDirHandle* dir = nullptr;
    std::string dir_path;
};

// --- Date lists ---------------------------------------------------------------------

int KovCACHEP_DateCompare(const KovCacheDate* a, const KovCacheDate* b) {
    return a->value < b->value ? -1 : a->value > b->value ? 1 : 0;
}

void KovCACHEP_DateFileDestroy(KovCacheDateList* list) {
    delete list;
}

int KovCACHEP_DateFileCreate(KovServer* server, long long, const char* directory,
                             KovCacheDateList** list, int quiet) {
    if (!directory || !list) return kKovCacheFailed;
    *list = nullptr;
    auto* made = new (std::nothrow) KovCacheDateList;
    if (!made) {
        KovCACHEP_Post(server, kMsgNoMemory, __FILE__, __LINE__);
        return kKovCacheFailed;
    }
    ZelOSDirHandle* dir = ZelOS_DirOpen(directory, nullptr);
    if (!dir) {
        if (quiet) {
            *list = made;
            return kKovCacheOk;
        }
        KovCACHEP_Post(server, kMsgOpenDir, directory, errno);
        delete made;
        return kKovCacheFailed;
    }
    char name[kZelOSNameMax];
    int rc = kKovCacheOk;
    try {
        while (NextEntry(dir, name, sizeof name)) {
            long long value = 0;
            if (DateName(name, &value)) {
                // Resources live in date directory 0 and never expire.
                if (value == 0) continue;
                if (made->size() == made->capacity()) made->reserve(made->size() + kDateStep);
                made->push_back({value, name});
                continue;
            }
            if (std::strcmp(name, "migr") == 0 || std::strcmp(name, "retr") == 0 ||
                std::strcmp(name, "lost+found") == 0) {
                continue;
            }
            KovCACHEP_Post(server, kMsgUnknownFile, (std::string(directory) + "/" + name).c_str());
            rc = kKovCacheFailed;
            break;
        }
    } catch (const std::bad_alloc&) {
        KovCACHEP_Post(server, kMsgNoMemory, __FILE__, __LINE__);
        rc = kKovCacheFailed;
    }
    if (ZelOS_DirClose(dir) != 0 && rc == kKovCacheOk) {
        KovCACHEP_Post(server, kMsgCloseDir, directory, errno);
        rc = kKovCacheFailed;
    }
    if (rc != kKovCacheOk) {
        delete made;
        return rc;
    }
    std::sort(made->begin(), made->end(), [](const KovCacheDate& a, const KovCacheDate& b) {
        return KovCACHEP_DateCompare(&a, &b) < 0;
    });
    *list = made;
    return kKovCacheOk;
}

// --- Fill and statistics ------------------------------------------------------------

namespace {

// 100 - free / total x 100, truncated, in integers: 100 less the rounded-up
// share that is free. Nothing reported (a file system without inode counts)
// is 0 % used rather than a division by zero.
int UsedPercent(std::uint64_t free, std::uint64_t total) {
    if (total == 0) return 0;
    if (free >= total) return 0;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(free) * 100;
    const unsigned __int128 share = (scaled + total - 1) / total;
    return 100 - static_cast<int>(share);
}

}  // namespace

int KovCACHEP_GetPctFull(KovServer* server, const char* path, int* data_pct, int* inode_pct) {
    if (!path) return kKovCacheFailed;
    ZelOSStatvfs sizes{};
    if (KovCACHEP_Ops().statvfs(path, nullptr, &sizes) != 0) {
        KovCACHEP_Post(server, kMsgStatFs, path, errno);
        return kKovCacheFailed;
    }
    if (data_pct) *data_pct = UsedPercent(sizes.free_blocks, sizes.total_blocks);
    if (inode_pct) *inode_pct = UsedPercent(sizes.free_files, sizes.total_files);
    return kKovCacheOk;
}

int KovCACHE_Statistics(KovServer* server, KovCache* cache, int report, int threshold_pct) {
    if (!cache || !cache->root) return kKovCacheFailed;
    for (const std::string& root : cache->root->roots) {
        int data = 0;
        int inodes = 0;
        if (KovCACHEP_GetPctFull(server, root.c_str(), &data, &inodes) != kKovCacheOk) {
            return kKovCacheFailed;
        }
        if (report) KovCACHEP_Post(server, kMsgFsStats, root.c_str(), data, inodes);
        if (data >= threshold_pct || inodes >= threshold_pct) {
            KovCACHEP_Post(server, kMsgFsFull, root.c_str(), data, inodes);
        }
    }
    return kKovCacheOk;
}

// --- Expiry -------------------------------------------------------------------------

namespace {

// Closes one level of the expiry walk and removes its directory when it
// was left empty. 0, or 2 after message 195 and the trace line.
int CloseLevel(KovServer* server, ZelOSDirHandle** dir, const std::string& path,
               const char* trace) {
    if (!*dir) return kKovCacheOk;
    const int err = CloseDir(dir);
    if (err != 0) {
        KovCACHEP_Post(server, kMsgCloseDir, path.c_str(), err);
        TraceError("KovCACHE_Expire", trace, path.c_str(), err);
        return kKovCacheFailed;
    }
    ZelOS_rmdir(path.c_str());
    return kKovCacheOk;
}

// Ends the walk of the current file system: its directories closed and
// removed when emptied, its date list forgotten.
int CloseExpireWalk(KovServer* server, KovCacheExpireIter* it) {
    int rc = CloseLevel(server, &it->doc_dir, it->doc_path,
                        "Unable to close document directory: %s Errno (%d)");
    int next = CloseLevel(server, &it->group_dir, it->group_path,
                          "Unable to close application group directory: %s Errno (%d)");
    if (rc == kKovCacheOk) rc = next;
    next = CloseLevel(server, &it->date_dir, it->date_path,
                      "Unable to close date directory: %s Errno (%d)");
    if (rc == kKovCacheOk) rc = next;
    KovCACHEP_DateFileDestroy(it->dates);
    it->dates = nullptr;
    it->date_index = 0;
    it->file.clear();
    return rc;
}

// Opens a directory of the walk. 0; 4 when it is gone since it was listed
// (a delete or a commit emptied and removed it: nothing to expire there);
// 2 after message 194.
int OpenLevel(KovServer* server, ZelOSDirHandle** dir, const std::string& path) {
    *dir = ZelOS_DirOpen(path.c_str(), nullptr);
    if (*dir) return kKovCacheOk;
    if (errno == ENOENT) return kKovCacheNotFound;
    KovCACHEP_Post(server, kMsgOpenDir, path.c_str(), errno);
    return kKovCacheFailed;
}

// The next object of the current file system that may expire: 0 with it in
// the iterator, 4 when the date list is used up, 2.
int NextExpiring(KovServer* server, const std::string& fs_root, KovCacheExpireIter* it) {
    char name[kZelOSNameMax];
    for (;;) {
        if (!it->date_dir) {
            if (it->date_index >= it->dates->size()) return kKovCacheNotFound;
            const KovCacheDate& date = (*it->dates)[it->date_index];
            it->date_path = fs_root + "/" + date.name;
            it->date = date.value;
            const int rc = OpenLevel(server, &it->date_dir, it->date_path);
            if (rc == kKovCacheNotFound) {
                ++it->date_index;
                continue;
            }
            if (rc != kKovCacheOk) return kKovCacheFailed;
        }
        if (!it->group_dir) {
            if (!NextEntry(it->date_dir, name, sizeof name)) {
                if (CloseLevel(server, &it->date_dir, it->date_path,
                               "Unable to close date directory: %s Errno (%d)") != 0) {
                    return kKovCacheFailed;
                }
                ++it->date_index;
                continue;
            }
            it->group_path = it->date_path + "/" + name;
            if (!KovCACHEPri_ValidGroup(name)) {
                KovCACHEP_Post(server, kMsgUnknownFile, it->group_path.c_str());
                continue;
            }
            std::memcpy(it->group, name, std::strlen(name) + 1);  // 1 to 8 characters
            const int rc = OpenLevel(server, &it->group_dir, it->group_path);
            if (rc == kKovCacheNotFound) continue;
            if (rc != kKovCacheOk) return kKovCacheFailed;
        }
        if (!it->doc_dir) {
            if (!NextEntry(it->group_dir, name, sizeof name)) {
                if (CloseLevel(server, &it->group_dir, it->group_path,
                               "Unable to close application group directory: %s Errno (%d)") != 0) {
                    return kKovCacheFailed;
                }
                continue;
            }
            it->doc_path = it->group_path + "/" + name;
            if (std::strcmp(name, "DOC") != 0 && std::strcmp(name, "RES") != 0) {
                KovCACHEP_Post(server, kMsgUnknownFile, it->doc_path.c_str());
                continue;
            }
            const int rc = OpenLevel(server, &it->doc_dir, it->doc_path);
            if (rc == kKovCacheNotFound) continue;
            if (rc != kKovCacheOk) return kKovCacheFailed;
        }
        if (!NextEntry(it->doc_dir, name, sizeof name)) {
            if (CloseLevel(server, &it->doc_dir, it->doc_path,
                           "Unable to close document directory: %s Errno (%d)") != 0) {
                return kKovCacheFailed;
            }
            continue;
        }
        const std::string file = it->doc_path + "/" + name;
        // Only an object's own name is handed out: a store's copy in the
        // making (a name beginning with ".") is no object yet, and a name
        // that would not fit the caller's buffer would be cut into another.
        if (!KovCACHEPri_ValidObject(name) || name[std::strlen(name) - 1] == '$') {
            if (name[0] != '.') KovCACHEP_Post(server, kMsgUnknownFile, file.c_str());
            continue;
        }
        struct stat st;
        if (::lstat(file.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // removed since it was listed
            KovCACHEP_Post(server, kMsgStat, file.c_str(), errno);
            return kKovCacheFailed;
        }
        // Still to be migrated: the cache holds the only copy.
        if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR)) continue;
        std::memcpy(it->object, name, std::strlen(name) + 1);  // 1 to 11 characters
        it->file = file;
        return kKovCacheOk;
    }
}

}  // namespace

int KovCACHEP_ExpireCleanUp(KovServer* server, KovCache* cache) {
    if (!cache || !cache->expire) return kKovCacheOk;
    const int rc = CloseExpireWalk(server, cache->expire);
    delete cache->expire;
    cache->expire = nullptr;
    return rc;
}

int KovCACHE_Expire(KovServer* server, KovCache* cache, long long, int low_pct, int high_pct,
                    char* group, char* object, long long* date_dir) {
    if (!cache || !group || !object || !date_dir) return kKovCacheFailed;
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    if (!cache->expire) {
        cache->expire = new (std::nothrow) KovCacheExpireIter;
        if (!cache->expire) {
            KovCACHEP_Post(server, kMsgNoMemory, __FILE__, __LINE__);
            return kKovCacheFailed;
        }
        cache->expire->low_pct = low_pct;
        cache->expire->high_pct = high_pct;
    }
    KovCacheExpireIter* it = cache->expire;
    auto fail = [&] {
        KovCACHEP_ExpireCleanUp(server, cache);
        return kKovCacheFailed;
    };
    // The file systems in the order of the configuration: the working
    // object's own list is sorted by free space by every store.
    const std::vector<std::string>& roots = cache->root->roots;
    while (it->fs_index < roots.size()) {
        const std::string& fs_root = roots[it->fs_index];
        // The fill is measured when a file system starts and again after
        // each commit; an object the caller passed over changed nothing.
        if (it->used < 0 &&
            KovCACHEP_GetPctFull(server, fs_root.c_str(), &it->used, nullptr) != 0) {
            return fail();
        }
        const int used = it->used;
        const int mark = it->fresh ? it->high_pct : it->low_pct;
        int rc = kKovCacheNotFound;
        if (used > mark) {
            it->fresh = false;
            if (!it->dates &&
                KovCACHEP_DateFileCreate(server, 0, fs_root.c_str(), &it->dates, 0) != 0) {
                return fail();
            }
            rc = NextExpiring(server, fs_root, it);
            if (rc == kKovCacheFailed) return fail();
        }
        if (rc == kKovCacheOk) {
            std::snprintf(group, 9, "%s", it->group);
            std::snprintf(object, 12, "%s", it->object);
            *date_dir = it->date;
            return kKovCacheOk;
        }
        // Below its mark, or nothing left on it: the next file system
        // starts fresh.
        if (CloseExpireWalk(server, it) != 0) return fail();
        ++it->fs_index;
        it->fresh = true;
        it->used = -1;
    }
    KovCACHEP_ExpireCleanUp(server, cache);
    return kKovCacheNotFound;
}

int KovCACHE_ExpireCommit(KovServer* server, KovCache* cache) {
    if (!cache || !cache->expire || cache->expire->file.empty()) return kKovCacheFailed;
    KovCacheExpireIter* it = cache->expire;
    const std::string file = it->file;
    it->file.clear();
    it->used = -1;
    const std::string group = it->group;
    const std::string object = it->object;
    int rc = kKovCacheOk;
    constexpr const char* kFunction = "KovCACHE_ExpireCommit";

    // The marker goes first, so that no append starts on what disappears.
    const std::string marker = KovCACHEP_MarkerPath(cache, group);
    std::string first;
    std::string second;
    if (KovCACHEP_ReadLink(marker, &first) == 0 &&
        (first == file || (KovCACHEP_ReadLink(first, &second) == 0 && second == file))) {
        if (ZelOS_unlink(marker.c_str(), nullptr) != 0 && errno != ENOENT) {
            KovCACHEP_Post(server, kMsgUnlink, marker.c_str(), errno);
            TraceError(kFunction, "Unable to remove append file: %s Errno (%d)", marker.c_str(),
                       errno);
            rc = kKovCacheFailed;
        } else {
            TraceInfo(kFunction, "Removed append file: %s", marker.c_str());
            KovCACHEPri_RemoveDirs(marker.c_str(), 2);
        }
    }

    // The retrieve link goes only while it names this data file: a store
    // since the walk may have put a newer copy of the object elsewhere.
    const char* kind = KovCACHEPri_IsResource(object.c_str()) ? "RES" : "DOC";
    const std::string retr =
        std::string(cache->primary) + "/retr/" + group + "/" + kind + "/" + object;
    std::string target;
    if (KovCACHEP_ReadLink(retr, &target) == 0 && target == file) {
        if (ZelOS_unlink(retr.c_str(), nullptr) != 0 && errno != ENOENT) {
            KovCACHEP_Post(server, kMsgUnlink, retr.c_str(), errno);
            TraceError(kFunction, "Unable to remove retrieve link: %s Errno (%d)", retr.c_str(),
                       errno);
            rc = kKovCacheFailed;
        } else {
            TraceInfo(kFunction, "Removed retrieve link: %s", retr.c_str());
            KovCACHEPri_RemoveDirs(retr.c_str(), 3);
        }
    }

    if (ZelOS_unlink(file.c_str(), nullptr) != 0 && errno != ENOENT) {
        const int err = errno;
        KovCACHEP_Post(server, kMsgUnlink, file.c_str(), err);
        TraceError(kFunction, "Unable to remove file: %s Errno (%d)", file.c_str(), err);
        return kKovCacheFailed;
    }
    TraceInfo(kFunction, "Removed file: %s", file.c_str());
    KovCACHEPri_RemoveDirs(file.c_str(), 3);
    return rc;
}

// --- Migration ----------------------------------------------------------------------

int KovCACHEP_MigrateCleanUp(KovServer* server, KovCache* cache) {
    if (!cache || !cache->migrate) return kKovCacheOk;
    KovCacheMigrateIter* it = cache->migrate;
    int rc = kKovCacheOk;
    if (it->dir) {
        const int err = CloseDir(&it->dir);
        if (err != 0) {
            KovCACHEP_Post(server, kMsgCloseDir, it->dir_path.c_str(), err);
            rc = kKovCacheFailed;
        }
        ZelOS_rmdir(it->dir_path.c_str());
    }
    if (!it->migr.empty()) ZelOS_rmdir(it->migr.c_str());
    KovCACHEP_DateFileDestroy(it->dates);
    delete it;
    cache->migrate = nullptr;
    return rc;
}

int KovCACHE_Migrate(KovServer* server, KovCache* cache, long long, char* group, char* object,
                     short* primary_node, short* secondary_node, long long* migration_date) {
    if (!cache || !group || !object) return kKovCacheFailed;
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    auto fail = [&] {
        KovCACHEP_MigrateCleanUp(server, cache);
        return kKovCacheFailed;
    };
    if (!cache->migrate) {
        cache->migrate = new (std::nothrow) KovCacheMigrateIter;
        if (!cache->migrate) {
            KovCACHEP_Post(server, kMsgNoMemory, __FILE__, __LINE__);
            return kKovCacheFailed;
        }
        cache->migrate->migr = std::string(cache->primary) + "/migr";
        // No "migr" directory: nothing waits.
        if (KovCACHEP_DateFileCreate(server, 0, cache->migrate->migr.c_str(),
                                     &cache->migrate->dates, 1) != 0) {
            return fail();
        }
    }
    KovCacheMigrateIter* it = cache->migrate;
    char name[kZelOSNameMax];
    for (;;) {
        if (!it->dir) {
            if (it->index >= it->dates->size()) break;
            it->dir_path = it->migr + "/" + (*it->dates)[it->index].name;
            it->dir = ZelOS_DirOpen(it->dir_path.c_str(), nullptr);
            if (!it->dir && errno == ENOENT) {
                ++it->index;  // its last link went since it was listed
                continue;
            }
            if (!it->dir) {
                KovCACHEP_Post(server, kMsgOpenDir, it->dir_path.c_str(), errno);
                return fail();
            }
        }
        if (!NextEntry(it->dir, name, sizeof name)) {
            const int err = CloseDir(&it->dir);
            if (err != 0) {
                KovCACHEP_Post(server, kMsgCloseDir, it->dir_path.c_str(), err);
                return fail();
            }
            ZelOS_rmdir(it->dir_path.c_str());
            ++it->index;
            continue;
        }
        const std::string link = it->dir_path + "/" + name;
        KovCacheName link_name;
        if (KovCACHEPri_ParseCacheFileName(link.c_str(), 1, &link_name) != 0) {
            KovCACHEP_Post(server, kMsgUnknownFile, link.c_str());
            continue;
        }
        std::string target;
        int err = KovCACHEP_ReadLink(link, &target);
        struct stat st;
        if (err == 0 && ZelOS_stat(target.c_str(), nullptr, &st) != 0) err = errno;
        if (err != 0) {
            KovCACHEP_Post(server, kMsgReadLink, link.c_str(), err);
            continue;
        }
        KovCacheName data_name;
        // The link's name is group and object written together; one that
        // does not name its own target would have its commit act on
        // another object's link.
        char own[64] = {};
        if (KovCACHEPri_ParseCacheFileName(target.c_str(), 0, &data_name) == 0) {
            std::snprintf(own, sizeof own, "%s%s.%hd.%hd", data_name.group.c_str(),
                          data_name.object.c_str(), link_name.primary_node,
                          link_name.secondary_node);
        }
        if (std::strcmp(own, name) != 0) {
            KovCACHEP_Post(server, kMsgUnknownFile, target.c_str());
            continue;
        }
        std::snprintf(group, 9, "%s", data_name.group.c_str());
        std::snprintf(object, 12, "%s", data_name.object.c_str());
        if (primary_node) *primary_node = link_name.primary_node;
        if (secondary_node) *secondary_node = link_name.secondary_node;
        if (migration_date) *migration_date = (*it->dates)[it->index].value;
        return kKovCacheOk;
    }
    KovCACHEP_MigrateCleanUp(server, cache);
    return kKovCacheNotFound;
}

int KovCACHE_MigrateCommit(KovServer* server, KovCache* cache, const char* group,
                           const char* object, short primary_node, short secondary_node,
                           long long migration_date, int done) {
    if (!cache) return kKovCacheFailed;
    std::string relative;
    if (KovCACHEPri_AssembleName(server, group, object, &relative) != kKovCacheOk) {
        return kKovCacheFailed;
    }
    const std::string name = relative.substr(relative.rfind('/') + 1);
    const std::string link = KovCACHEP_MigrationLinkPath(cache, migration_date, group, name,
                                                         primary_node, secondary_node);
    // No append may go on while the object is copied.
    const std::string marker = KovCACHEP_MarkerPath(cache, group);
    std::string first;
    if (KovCACHEP_ReadLink(marker, &first) == 0 && first == link) {
        if (ZelOS_unlink(marker.c_str(), nullptr) != 0 && errno != ENOENT) {
            KovCACHEP_Post(server, kMsgUnlink, marker.c_str(), errno);
            return kKovCacheFailed;
        }
        KovCACHEPri_RemoveDirs(marker.c_str(), 2);
    }
    if (!done) return kKovCacheOk;

    std::string target;
    if (KovCACHEP_ReadLink(link, &target) != 0) return kKovCacheOk;
    // A mode that cannot be set leaves the link for the next run.
    if (ZelOS_chmod(target.c_str(), nullptr, 0400) != 0) {
        KovCACHEP_Post(server, kMsgChmod, target.c_str(), errno);
        return kKovCacheOk;
    }
    if (ZelOS_unlink(link.c_str(), nullptr) != 0 && errno != ENOENT) {
        KovCACHEP_Post(server, kMsgUnlink, link.c_str(), errno);
        return kKovCacheFailed;
    }
    KovCACHEPri_RemoveDirs(link.c_str(), 2);
    return kKovCacheOk;
}

int KovCACHE_MigrateRead(KovServer* server, KovCache* cache, const char* group, const char* object,
                         char** data, std::uint64_t* length) {
    if (!cache || !data || !length) return kKovCacheFailed;
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    *data = nullptr;
    *length = 0;
    std::string relative;
    int rc = KovCACHEPri_AssembleName(server, group, object, &relative);
    if (rc != kKovCacheOk) return rc;
    const std::string retr = std::string(cache->primary) + "/retr" + relative;
    std::string path;
    int err = KovCACHEP_ReadLink(retr, &path);
    if (err == ENOENT || err == ENOTDIR) return kKovCacheNotFound;
    if (err != 0) {
        KovCACHEP_Post(server, kMsgReadLink, retr.c_str(), err);
        return kKovCacheFailed;
    }
    const int fd = ZelOS_open(path.c_str(), nullptr, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        if (errno == ENOENT) return kKovCacheNotFound;
        KovCACHEP_Post(server, kMsgOpen, path.c_str(), errno);
        return kKovCacheFailed;
    }
    auto fail = [&](int number, int error) {
        KovCACHEP_Post(server, number, path.c_str(), error);
        std::free(*data);
        *data = nullptr;
        ::close(fd);
        return kKovCacheFailed;
    };
    // The read lock waits for an append that holds the write lock, and
    // keeps later ones out until the copy is read.
    if (const int err = KovCACHEP_WaitLock(fd, F_RDLCK); err != 0) return fail(kMsgLock, err);
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(kMsgStat, errno);
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    *data = static_cast<char*>(std::malloc(size > 0 ? size : 1));
    if (!*data) {
        KovCACHEP_Post(server, kMsgNoMemory, __FILE__, __LINE__);
        ::close(fd);
        return kKovCacheFailed;
    }
    std::uint64_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, *data + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(kMsgRead, errno);
        if (n == 0) break;
        got += static_cast<std::uint64_t>(n);
    }
    ::close(fd);  // releases the lock
    *length = got;
    return kKovCacheOk;
}
