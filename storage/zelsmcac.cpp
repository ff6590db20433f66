// The disk cache (see zelsmcac.h for the tree): names and paths, start-up
// and the working object, free space, store, append, retrieve, query and
// delete.
//
// The tree is shared by every process and thread of the server without a
// lock. Creating a directory or link that already exists counts as done,
// removing a directory that someone filled again simply fails, and links
// that must change are replaced by renaming a fresh link over them, so that
// a reader always finds either the old or the new one. The one lock is an
// open-file-description lock on an object's data file: an append holds it
// for writing, and a store that replaces an object holds it for reading on
// the earlier copy, so that the two never overlap. It belongs to the
// descriptor, not the process, so threads of one server exclude each other
// as separate processes do.

#include "storage/zelsmcac.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/zelcfg.h"
#include "platform/zelmsgs.h"
#include "platform/zelsync.h"
#include "server/zelmsg.h"
#include "storage/zelsmcac_int.h"
#include "wire/zelxdrcs_doc.h"

namespace {

// The messages of the cache, by number.
constexpr int kMsgCacheFull = 25;
constexpr int kMsgUnlink = 106;
constexpr int kMsgUnknownFile = 107;
constexpr int kMsgReadLink = 111;
constexpr int kMsgOpen = 114;
constexpr int kMsgStat = 116;
constexpr int kMsgRange = 117;
constexpr int kMsgRead = 118;
constexpr int kMsgWrite = 119;
constexpr int kMsgLock = 120;
constexpr int kMsgClose = 122;
constexpr int kMsgStatFs = 123;
constexpr int kMsgSymlink = 125;
constexpr int kMsgNoMemory = 150;
constexpr int kMsgOpenDir = 194;
constexpr int kMsgCloseDir = 195;

constexpr std::uint64_t kUnit = 4096;
constexpr std::size_t kGroupMax = 8;
constexpr std::size_t kObjectMax = 11;

template <typename... Values>
void Post(KovServer* server, int number, Values... values) {
    KovCS_Post(server, KovMSGS_IndexOf(number), values...);
}

// The data file that the group's append marker designates (through a
// migration link when it names one); empty when there is none.
std::string AppendTarget(const KovCache* cache, const std::string& group) {
    std::string first;
    if (KovCACHEP_ReadLink(KovCACHEP_MarkerPath(cache, group), &first) != 0) return "";
    std::string second;
    return KovCACHEP_ReadLink(first, &second) == 0 ? second : first;
}

// Whether the migration link at `link` designates a data file of `group`
// whose object is `object` (or starts with it, with `prefix`). The link's
// name alone cannot tell: group and object are written together, so group
// "AAA" with object "1FAA1" and group "AAA1" with object "FAA1" give the
// same name.
bool LinkDesignates(const std::string& link, const std::string& group, const std::string& object,
                    bool prefix) {
    std::string target;
    KovCacheName name;
    if (KovCACHEP_ReadLink(link, &target) != 0) return false;
    if (KovCACHEPri_ParseCacheFileName(target.c_str(), 0, &name) != 0) return false;
    if (name.group != group) return false;
    return prefix ? name.object.starts_with(object) : name.object == object;
}

}  // namespace

// --- Life of the cache --------------------------------------------------------

int KovCACHE_Startup(KovServer* server, KovCacheRoot** root) {
    if (!root) return kKovCacheFailed;
    *root = nullptr;
    int count = 0;
    char** list = nullptr;
    if (KovCFG_ParseCfgBufferArgs(server ? server->conn.cfg : nullptr, "CACHE", "SMFS_NUM",
                                  "SMFS%d", &count, &list) != 0) {
        return kKovCacheFailed;
    }
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        ZelOSStatvfs sizes{};
        if (KovCACHEP_Ops().statvfs(list[i], nullptr, &sizes) != 0) {
            Post(server, kMsgStatFs, static_cast<const char*>(list[i]), errno);
            failed = true;
        }
    }
    if (failed || count == 0) {
        KovCFG_FreeCfgArgs(count, list);
        return failed ? kKovCacheFailed : kKovCacheNotUsable;
    }

    // The instance the roots are named after: the connection block's, else
    // the record's; none leaves the configured directories as they are.
    std::string instance;
    if (server && server->conn.instance) instance = server->conn.instance;
    if (server && instance.empty()) {
        instance.assign(server->instance, strnlen(server->instance, sizeof server->instance));
    }
    auto* made = new (std::nothrow) KovCacheRoot;
    if (!made) {
        Post(server, kMsgNoMemory, __FILE__, __LINE__);
        KovCFG_FreeCfgArgs(count, list);
        return kKovCacheFailed;
    }
    try {
        for (int i = 0; i < count; ++i) {
            std::string path = list[i];
            while (path.size() > 1 && path.back() == '/') path.pop_back();
            if (!instance.empty()) {
                path += "/" + instance;
                KovCACHEPri_MakeDirs((path + "/").c_str(), ENOENT);
            }
            made->roots.push_back(path);
        }
    } catch (const std::bad_alloc&) {
        Post(server, kMsgNoMemory, __FILE__, __LINE__);
        delete made;
        KovCFG_FreeCfgArgs(count, list);
        return kKovCacheFailed;
    }
    KovCFG_FreeCfgArgs(count, list);
    *root = made;
    return kKovCacheOk;
}

int KovCACHE_Shutdown(KovServer*, KovCacheRoot* root) {
    delete root;
    return kKovCacheOk;
}

int KovCACHE_Init(KovServer* server, const KovCacheRoot* root, KovCache** cache) {
    if (!root || !cache) return kKovCacheFailed;
    *cache = nullptr;
    auto* made = new (std::nothrow) KovCache;
    if (!made) {
        Post(server, kMsgNoMemory, __FILE__, __LINE__);
        return kKovCacheFailed;
    }
    made->root = root;
    made->fs.reserve(root->roots.size());
    for (std::size_t i = 0; i < root->roots.size(); ++i) {
        made->fs.push_back(
            KovCacheFS{0, root->roots[i].c_str(), i == 0 ? kKovCacheFSPrimary : std::uint16_t{0}});
    }
    if (!made->fs.empty()) {
        made->primary = root->roots[0].c_str();
        made->usable = kKovCacheUsable;
    }
    *cache = made;
    return kKovCacheOk;
}

int KovCACHE_Term(KovServer* server, KovCache* cache) {
    if (!cache) return kKovCacheOk;
    KovCACHEP_ReleaseAppend(cache);
    if (cache->retrieve_fd >= 0) ::close(cache->retrieve_fd);
    int rc = KovCACHEP_ExpireCleanUp(server, cache);
    int next = KovCACHEP_MigrateCleanUp(server, cache);
    if (rc == kKovCacheOk) rc = next;
    next = KovCACHEP_ValidateCleanUp(server, cache);
    if (rc == kKovCacheOk) rc = next;
    delete cache;
    return rc;
}

// --- Free space ----------------------------------------------------------------

int KovCACHEPri_CalculateSizes(KovServer* server, KovCache* cache) {
    const std::size_t count = cache->fs.size();
    for (KovCacheFS& fs : cache->fs) {
        fs.flags = static_cast<std::uint16_t>((fs.flags & kKovCacheFSPrimary) | kKovCacheFSRoom);
        fs.free_units = 0;
        ZelOSStatvfs sizes{};
        if (KovCACHEP_Ops().statvfs(fs.root, nullptr, &sizes) != 0) {
            Post(server, kMsgStatFs, fs.root, errno);
            if (fs.flags & kKovCacheFSPrimary) {
                cache->usable = 0;
                return kKovCacheFailed;
            }
            fs.flags = kKovCacheFSStatFailed;
            continue;
        }
        // Block counts are in units of the fragment size that the layer
        // reports; the product is taken in 128 bits so that no size of
        // file system wraps it.
        const unsigned __int128 bytes =
            static_cast<unsigned __int128>(sizes.block_size) * sizes.free_blocks;
        const unsigned __int128 units = bytes / kKovCacheUnit;
        fs.free_units = units > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(units);
        // With others to go to, the primary keeps its share of blocks free
        // for the links that only it holds.
        const bool keeps_free = (fs.flags & kKovCacheFSPrimary) && count > 1 &&
                                static_cast<unsigned __int128>(sizes.free_blocks) * 100 <
                                    static_cast<unsigned __int128>(sizes.total_blocks) *
                                        static_cast<unsigned>(cache->root->threshold);
        if (keeps_free) fs.free_units = 0;
        if (fs.free_units == 0) {
            fs.flags = static_cast<std::uint16_t>((fs.flags | kKovCacheFSFull) & ~kKovCacheFSRoom);
        }
    }
    cache->usable = kKovCacheUsable;
    return kKovCacheOk;
}

void KovCACHEPri_Sort(KovCache* cache) {
    std::stable_sort(
        cache->fs.begin(), cache->fs.end(),
        [](const KovCacheFS& a, const KovCacheFS& b) { return a.free_units > b.free_units; });
}

// --- Retrieve and query ------------------------------------------------------------

namespace {

// The body of both retrieves: reads [offset, offset + asked) of the object.
// With `pieces` (their lengths summing to `asked`, which is then not 0) the
// bytes go into them in order, with one read; without, into a new buffer
// of `asked` bytes (0: the rest of the object) handed back through *made.
// *got becomes the count read and *complete 1 when all of it was read.
int ReadObject(KovServer* server, KovCache* cache, const char* group, const char* object,
               std::int64_t offset, std::uint64_t asked, const struct iovec* pieces, int count,
               char** made, std::uint64_t* got, int* complete) {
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
            Post(server, kMsgReadLink, retr.c_str(), err);
        } else {
            Post(server, kMsgOpen, path.c_str(), open_error);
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
            Post(server, kMsgStat, data_path(), errno);
            return false;
        }
        file_size = static_cast<std::uint64_t>(st.st_size);
        sized = true;
        return true;
    };
    auto outside = [&] { return offset < 0 || start > file_size || want > file_size - start; };
    auto refuse_range = [&] {
        Post(server, kMsgRange, static_cast<long long>(offset), static_cast<long long>(asked),
             data_path(), static_cast<long long>(file_size));
        return fail();
    };
    if (offset < 0 || pieces == nullptr) {
        if (!measure()) return fail();
        if (asked == 0 && offset >= 0 && start <= file_size) want = file_size - start;
        if (outside()) return refuse_range();
    }
    struct iovec whole;
    if (pieces == nullptr) {
        own = want <= UINT32_MAX ? static_cast<char*>(std::malloc(want > 0 ? want : 1)) : nullptr;
        if (!own) {
            Post(server, kMsgNoMemory, __FILE__, __LINE__);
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
        Post(server, kMsgRead, data_path(), errno);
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
            Post(server, kMsgClose, data_path(), errno);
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

// --- Delete ------------------------------------------------------------------------

int KovCACHE_Delete(KovServer* server, KovCache* cache, const char* group, const char* pattern,
                    std::int32_t* count) {
    if (count) *count = 0;
    if (!cache) return kKovCacheFailed;
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    if (!KovCACHEPri_ValidGroup(group) || !KovCACHEPri_ValidPattern(pattern)) {
        const char* shown = !KovCACHEPri_ValidGroup(group) ? group : pattern;
        Post(server, kMsgUnknownFile, shown ? shown : "");
        return kKovCacheFailed;
    }
    const std::string group_name = group;
    const std::string text = pattern;
    const bool all = text == "*";
    const bool prefix = !all && text.back() == '*';
    const std::string marker = KovCACHEP_MarkerPath(cache, group_name);
    const std::string append_target = AppendTarget(cache, group_name);
    const std::string group_dir = std::string(cache->primary) + "/retr/" + group_name;
    if (all) KovCACHEP_Unlink(server, marker);

    if (!all && !prefix) {
        KovCacheObjectNames names;
        if (KovCACHEP_CheckNames(server, group, pattern, &names) != kKovCacheOk)
            return kKovCacheFailed;
        const std::string retr = std::string(cache->primary) + "/retr" + names.relative;
        std::string path;
        if (KovCACHEP_ReadLink(retr, &path) != 0) return kKovCacheOk;
        KovCACHEP_Unlink(server, retr);
        if (path == append_target) KovCACHEP_Unlink(server, marker);
        KovCACHEP_Unlink(server, path);
        KovCACHEPri_RemoveDirs(path.c_str(), 3);
        KovCACHEPri_RemoveDirs(retr.c_str(), 3);
        const std::string name = group_name + names.object;
        KovCACHEP_RemoveMigrationLinks(
            server, cache, true, [&](const std::string& entry, const std::string& link) {
                return (entry == name || entry.starts_with(name + ".")) &&
                       LinkDesignates(link, group_name, names.object, false);
            });
        return kKovCacheOk;
    }

    const std::string head = prefix ? text.substr(0, text.size() - 1) : std::string();
    std::vector<std::string> kinds;
    if (all) {
        kinds = {"DOC", "RES"};
    } else {
        kinds = {KovCACHEPri_IsResource(text.c_str()) ? "RES" : "DOC"};
    }
    bool removed = false;
    std::vector<std::string> entries;
    for (const std::string& kind : kinds) {
        const std::string dir = group_dir + "/" + kind;
        if (!KovCACHEP_ListDir(server, dir, &entries)) continue;
        for (const std::string& entry : entries) {
            if (!entry.starts_with(head)) continue;
            const std::string link = dir + "/" + entry;
            std::string target;
            int err = KovCACHEP_ReadLink(link, &target);
            if (err != 0) {
                Post(server, kMsgReadLink, link.c_str(), err);
                target.clear();
            }
            KovCACHEP_Unlink(server, link);
            if (target.empty()) continue;
            if (!all && target == append_target) KovCACHEP_Unlink(server, marker);
            if (ZelOS_unlink(target.c_str(), nullptr) == 0) {
                removed = true;
                if (count) ++*count;
            } else if (errno != ENOENT) {
                Post(server, kMsgUnlink, target.c_str(), errno);
            }
            KovCACHEPri_RemoveDirs(target.c_str(), 3);
        }
        ZelOS_rmdir(dir.c_str());
    }
    ZelOS_rmdir(group_dir.c_str());
    ZelOS_rmdir((std::string(cache->primary) + "/retr").c_str());
    if (!removed) return kKovCacheOk;

    // Every migration link of the group ("*" gives an empty prefix) whose
    // target is one of its data files: the name alone would also take
    // those of groups whose names start with this one's.
    KovCACHEP_RemoveMigrationLinks(server, cache, false,
                                   [&](const std::string& entry, const std::string& link) {
                                       return entry.starts_with(group_name + head) &&
                                              LinkDesignates(link, group_name, head, true);
                                   });
    return kKovCacheOk;
}
