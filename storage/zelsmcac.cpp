// The disk cache (see zelsmcac.h for the tree): the file systems it is
// configured on, the working object of a connection and the free space of
// each file system. The operations on objects are units of their own:
//
//   zelsmcac_names.cpp     group and object names, parsing cache paths
//   zelsmcac_tree.cpp      paths, links and directories of the tree
//   zelsmcac_files.cpp     the system calls tests replace, the data-file lock
//   zelsmcac_store.cpp     store
//   zelsmcac_append.cpp    append
//   zelsmcac_retrieve.cpp  retrieve and query
//   zelsmcac_delete.cpp    delete
//   zelsmcac_expire.cpp    expiry, migration and statistics
//   zelsmcac_validate.cpp  validation
//
// What they share and no caller sees is in zelsmcac_int.h.

#include "storage/zelsmcac.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/zelcfg.h"
#include "platform/zelmsgs.h"
#include "server/zelmsg.h"
#include "storage/zelsmcac_int.h"

namespace {

constexpr int kMsgStatFs = 123;
constexpr int kMsgNoMemory = 150;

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
            KovCACHEP_Post(server, kMsgStatFs, static_cast<const char*>(list[i]), errno);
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
        KovCACHEP_Post(server, kMsgNoMemory, __FILE__, __LINE__);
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
        KovCACHEP_Post(server, kMsgNoMemory, __FILE__, __LINE__);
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
        KovCACHEP_Post(server, kMsgNoMemory, __FILE__, __LINE__);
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
    KovCACHEP_StoreAbort(cache);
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
            KovCACHEP_Post(server, kMsgStatFs, fs.root, errno);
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
