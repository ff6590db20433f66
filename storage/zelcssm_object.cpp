// Stored-object operations (zelcssm_object.h): where a store goes, the
// store with its rollback, gathering a store through the pipeline, the
// retrieval loop and its single steps, locating and deleting.

#include "storage/zelcssm_object.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/zelcfg.h"
#include "platform/zelmsgs.h"
#include "server/zelcsx.h"
#include "server/zelmsg.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_data.h"
#include "storage/zelcssm_object_int.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmsms_bridge.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdrcs_doc.h"

namespace {

using namespace zelcssm;

constexpr int kMsgNoCache = KovMSGS_IndexOf(21);        // "Unable to store data to cache ..."
constexpr int kMsgNoStorePlace = KovMSGS_IndexOf(130);  // "No logical place to store object ..."

// Marks the group's type from its cache period (the bits stay while the
// record lives).
void MarkGroup(KovApplGroup* group) {
    if (group->sm_cache_doc == -1) group->type |= kTypeNoCacheDocs;
    if (group->sm_cache_doc == 0) group->type |= kTypeCacheOff;
}

// Stores one archive copy on `node`.
KovCS StoreArchive(KovServer* server, KovApplGroup* group, const KovStorageNode* node,
                   const char* object, const char* data, std::uint32_t length) {
    KovStorageSession session{};
    KovCS rc = OpenArchive(server, node, &session);
    if (rc != 0) return rc;
    rc = KovCSSMP_ProcessSMRC(KovSMS_Store(server, &session, GroupName(group).c_str(),
                                           GroupDir(group, node).c_str(), object, data, length));
    KovSMS_Term(server, &session);
    return rc;
}

// Stores the cache copy; *stored tells whether it was made (a failure
// closing the cache comes after the copy).
KovCS StoreCache(KovServer* server, KovApplGroup* group, const KovStorageNode* primary,
                 const KovStorageNode* secondary, const char* object, const char* data,
                 std::uint32_t length, const KovSMStorePlan& plan, bool* stored) {
    *stored = false;
    KovCache* cache = nullptr;
    KovCS rc = KovCSSMP_ProcessSMRC(KovCACHE_Init(server, server->conn.sm->cache, &cache));
    if (rc != 0) return rc;
    rc = KovCSSMP_ProcessSMRC(
        KovCACHE_Store(server, cache, GroupDir(group, primary).c_str(), object, data, length,
                       plan.date_dir, plan.migration_date, primary ? primary->nid : 0,
                       secondary ? secondary->nid : 0, (plan.flags & kKovSMAppend) ? 1 : 0));
    *stored = rc == 0;
    const KovCS closed = KovCSSMP_ProcessSMRC(KovCACHE_Term(server, cache));
    return rc != 0 ? rc : closed;
}

}  // namespace

void KovCSSMP_ProcessObjName(const char* object, char* name) {
    // Every retrieval comes here: a plain copy, cut to the size.
    const std::size_t n = object != nullptr ? strnlen(object, kKovSMObjectNameSize - 1) : 0;
    if (n > 0) std::memcpy(name, object, n);
    name[n] = '\0';
    if (n > 0 && name[n - 1] == '$') name[n - 1] = '\0';
}

// --- Storing ------------------------------------------------------------------------------

KovCS KovCSSMP_StorePlan(KovApplGroup* group, const KovStorageNode* primary,
                         const KovStorageNode* secondary, const char* object, long long date,
                         int replace, KovSMLocationFlags flags, KovSMStorePlan* plan) {
    *plan = KovSMStorePlan{};
    KovSMLocationFlags f = flags;
    Clear(&f, kKovSMExit);
    if (CacheOnlyNode(primary)) Clear(&f, kKovSMPrimary);
    if (secondary == nullptr) Clear(&f, kKovSMSecondary);
    // A store to the secondary node alone makes no cache copy.
    if ((f & kKovSMSecondary) && !(f & kKovSMPrimary)) Clear(&f, kKovSMCache | kKovSMAppend);

    if (f & kKovSMCache) {
        MarkGroup(group);
        const bool cache_off = group->type & (kTypeNoCacheDocs | kTypeCacheOff);
        if (KovCACHEPri_IsResource(object)) {
            Clear(&f, kKovSMAppend);
            if (cache_off) Clear(&f, kKovSMCache);
        } else if (cache_off) {
            Clear(&f, kKovSMCache | kKovSMAppend);
        } else {
            plan->date_dir = date + group->sm_cache_doc - group->sm_cache_delta;
        }
        // Cache migration makes the archive copies later; an object stored
        // straight into archive storage is never appended to.
        if (group->mgrt_cache_date >= 0) {
            Clear(&f, kKovSMPrimary | kKovSMSecondary);
            plan->migration_date = replace ? date : date + group->mgrt_cache_date;
        } else {
            if (f & kKovSMPrimary) Clear(&f, kKovSMAppend);
            if (replace) Clear(&f, kKovSMCache);
        }
    }
    plan->flags = f;
    if (f == 0) return replace ? kKovCSNotFound : kKovCSFailed;
    return 0;
}

KovCS KovCSSMP_Store(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                     KovStorageNode* secondary, KovSMLocationFlags* flags, const char* object,
                     const char* data, std::uint32_t length, long long date) {
    if (server == nullptr || group == nullptr || flags == nullptr || object == nullptr)
        return kKovCSFailed;
    const bool replace = server->conn.flags2 & kKovCF2StoreReplace;
    KovSMStorePlan plan;
    KovCS rc = KovCSSMP_StorePlan(group, primary, secondary, object, date, replace, *flags, &plan);
    *flags = plan.flags;
    if (rc == 6) KovCS_Post(server, kMsgNoStorePlace, object, kSourceName, __LINE__);
    if (rc != 0) return rc;

    bool cache_copy = plan.flags & kKovSMCache;
    if (replace && (plan.flags & (kKovSMCache | kKovSMPrimary))) {
        // Replacing: an object still waiting for migration stays as it is;
        // one already migrated is rewritten in the cache; one the cache
        // does not hold gets no cache copy.
        if (!CacheStarted(server)) {
            KovCS_Post(server, kMsgNoCache, kSourceName, __LINE__);
            return kKovCSFailed;
        }
        KovCache* cache = nullptr;
        int pending = 0;
        int found = kKovCacheNotFound;
        if (KovCACHE_Init(server, server->conn.sm->cache, &cache) == 0) {
            found = KovCACHE_Query(server, cache, GroupDir(group, primary).c_str(), object, nullptr,
                                   0, 0, &pending);
            KovCACHE_Term(server, cache);
        }
        if (found == kKovCacheOk && pending) return kKovCSNotFound;
        cache_copy = cache_copy && found == kKovCacheOk;
    }

    bool stored_cache = false, stored_primary = false, stored_secondary = false;
    if (cache_copy) {
        if (!CacheStarted(server)) {
            KovCS_Post(server, kMsgNoCache, kSourceName, __LINE__);
            return kKovCSFailed;
        }
        rc = StoreCache(server, group, primary, secondary, object, data, length, plan,
                        &stored_cache);
    }
    if (rc == 0 && (plan.flags & kKovSMPrimary)) {
        rc = StoreArchive(server, group, primary, object, data, length);
        stored_primary = rc == 0;
    }
    if (rc == 0 && (plan.flags & kKovSMSecondary)) {
        rc = StoreArchive(server, group, secondary, object, data, length);
        stored_secondary = rc == 0;
    }
    if (rc == 0 || replace) return rc;

    // Roll back what this store made. Archive copies of a resource that got
    // no cache copy stay: the resource is then kept in archive storage only.
    if (stored_cache) KovCSSM_Delete(server, group, nullptr, object, nullptr);
    if (stored_cache || !KovCACHEPri_IsResource(object)) {
        if (stored_primary) KovCSSM_Delete(server, group, primary, object, nullptr);
        if (stored_secondary) KovCSSM_Delete(server, group, secondary, object, nullptr);
    }
    return rc;
}

namespace {

// Runs the data of `data_function` through a pipeline from type `in` to
// `out` into `sink`, whose output data is `buffer` or a stream that begins
// with one. 0 or the first failure of the reading or the sink.
KovCS Pipe(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
           KovStorageNode* secondary, const char* object, KovCompressType in, KovCompressType out,
           KovCSGetDataFunc data_function, KovDataBuffer* buffer, KovCSDataCallback sink) {
    KovCSSMP_GetDataFuncInit(server, data_function, buffer);
    void* saved = server->row_user_data;
    server->row_user_data = buffer;
    const KovCS rc =
        KovCSSMP_DataGet(server, group, primary, secondary, nullptr, object, nullptr, 0, 0, 0, 0,
                         in, out, nullptr, nullptr, KovCSSMP_GetDataFuncProcess, sink);
    server->row_user_data = saved;
    return rc != 0 ? rc : buffer->status;
}

// Data streamed into the cache: in the place of the gathering buffer as
// the pipeline's output data (the store's reader pulls the caller's data
// through `base`), each output chunk is written to the cache as it comes,
// by `write` (a store's or an append's), so that no document or object is
// ever held whole in memory.
struct CacheStream {
    KovDataBuffer base;  // first: the reader takes the stream for it
    KovServer* server;
    KovCache* cache;
    std::uint64_t room;  // bytes the cache may still take
    KovCS too_large;     // the result when the data would not fit
    int (*write)(KovServer* server, KovCache* cache, const void* data, std::uint64_t length);
};

int StreamToCache(void* data, char* chunk, std::uint32_t length) {
    auto* stream = static_cast<CacheStream*>(data);
    KovDataBuffer& base = stream->base;
    if (base.status != 0 || chunk == nullptr || length == 0) return 1;
    // Offsets and lengths of stored data are 32-bit: data that would not
    // fit is refused (it is read to the end all the same).
    if (base.total + length > stream->room) {
        base.status = stream->too_large;
        return 1;
    }
    base.total += length;
    base.status = KovCSSMP_ProcessSMRC(stream->write(stream->server, stream->cache, chunk, length));
    return 1;  // the pipeline keeps the chunk
}

// Whether a store of `object` as *flags asks goes to the cache alone, so
// that it can be written as it arrives (a copy in archive storage takes
// the object in one piece, and a replacing store first looks at the copy
// it replaces); fills `plan`.
bool StoresToCacheAlone(KovServer* server, KovApplGroup* group, const KovStorageNode* primary,
                        const KovStorageNode* secondary, KovSMLocationFlags flags,
                        const char* object, long long date, KovSMStorePlan* plan) {
    if (group == nullptr || object == nullptr || !CacheStarted(server) ||
        (server->conn.flags2 & kKovCF2StoreReplace))
        return false;
    return KovCSSMP_StorePlan(group, primary, secondary, object, date, 0, flags, plan) == 0 &&
           (plan->flags & kKovSMCache) && !(plan->flags & (kKovSMPrimary | kKovSMSecondary));
}

// Stores the data of `data_function` in the cache alone, as `plan` says,
// writing each piece as it comes out of the pipeline; *stored_length
// receives its length. On any failure nothing of it is left.
KovCS StreamStore(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                  KovStorageNode* secondary, const char* object, KovCompressType in,
                  KovCompressType out, const KovSMStorePlan& plan, std::uint32_t* stored_length,
                  KovCSGetDataFunc data_function) {
    KovCache* cache = nullptr;
    KovCS rc = KovCSSMP_ProcessSMRC(KovCACHE_Init(server, server->conn.sm->cache, &cache));
    if (rc != 0) return rc;
    rc = KovCSSMP_ProcessSMRC(
        KovCACHE_StoreBegin(server, cache, GroupDir(group, primary).c_str(), object, 0,
                            plan.date_dir, plan.migration_date, primary ? primary->nid : 0,
                            secondary ? secondary->nid : 0, (plan.flags & kKovSMAppend) ? 1 : 0));
    if (rc == 0) {
        CacheStream stream{};
        stream.server = server;
        stream.cache = cache;
        stream.room = 0xFFFFFFFFull;
        stream.too_large = kKovCSNoMemory;  // as when the data is gathered
        stream.write = KovCACHE_StoreWrite;
        rc = Pipe(server, group, primary, secondary, object, in, out, data_function, &stream.base,
                  StreamToCache);
        const KovCS ended = KovCSSMP_ProcessSMRC(KovCACHE_StoreEnd(server, cache, rc == 0));
        if (rc == 0) rc = ended;
        if (rc == 0 && stored_length != nullptr)
            *stored_length = static_cast<std::uint32_t>(stream.base.total);
    }
    const KovCS closed = KovCSSMP_ProcessSMRC(KovCACHE_Term(server, cache));
    return rc != 0 ? rc : closed;
}

}  // namespace

KovCS KovCSSM_ObjectStore(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                          KovStorageNode* secondary, KovSMLocationFlags* flags, const char* object,
                          KovCompressType in, KovCompressType out, long long date,
                          std::uint32_t* stored_length, KovCSGetDataFunc data_function) {
    if (server == nullptr || data_function == nullptr) return kKovCSFailed;
    KovSMStorePlan plan;
    if (flags != nullptr &&
        StoresToCacheAlone(server, group, primary, secondary, *flags, object, date, &plan)) {
        *flags = plan.flags;
        return StreamStore(server, group, primary, secondary, object, in, out, plan, stored_length,
                           data_function);
    }
    // Archive storage takes an object in one piece: it is gathered first.
    KovDataBuffer buffer;
    KovCS rc = Pipe(server, group, primary, secondary, object, in, out, data_function, &buffer,
                    KovCSSMP_GetDataBufferFunc);
    if (rc == 0) {
        rc = KovCSSMP_Store(server, group, primary, secondary, flags, object, buffer.data,
                            buffer.length, date);
    }
    if (rc == 0 && stored_length != nullptr) *stored_length = buffer.length;
    KovCSSMP_GetDataFuncTerm(&buffer);
    return rc;
}

// --- Appending ----------------------------------------------------------------------------

namespace {

// Whether the open append object may take a document of `group` stored on
// day `date` through `primary` and `secondary`; fills the handle's node
// ids. 0 or 11.
KovCS CheckAppend(KovApplGroup* group, const KovStorageNode* primary,
                  const KovStorageNode* secondary, long long date, long long date_dir,
                  long long migration, short primary_nid, short secondary_nid, std::uint64_t size,
                  KovDocHandle* handle) {
    const short want_primary = primary != nullptr ? primary->nid : 0;
    const short want_secondary = secondary != nullptr ? secondary->nid : 0;
    if (migration != 0) {
        handle->pri_nid = primary_nid;
        handle->sec_nid = secondary_nid;
        if (primary_nid != want_primary || secondary_nid != want_secondary) return kKovCSNotFound;
    } else {
        handle->pri_nid = want_primary;
        if (primary != nullptr && !(primary->status & kNodeCacheOnly)) return kKovCSNotFound;
    }
    if (group->sm_cache_doc == -1) group->type |= kTypeNoCacheDocs;
    if (size >= group->obj_size) return kKovCSNotFound;
    const long long want_dir =
        (group->type & kTypeNoCacheDocs) ? 0 : date + group->sm_cache_doc - group->sm_cache_delta;
    const long long want_migration = group->mgrt_cache_date < 0 ? 0 : date + group->mgrt_cache_date;
    if (date_dir != want_dir || migration != want_migration) return kKovCSNotFound;
    return 0;
}

}  // namespace

KovCS KovCSSM_ObjectAppend(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                           KovStorageNode* secondary, KovDocHandle* handle, long long date,
                           KovCompressType in, KovCompressType out,
                           KovCSGetDataFunc data_function) {
    if (server == nullptr || group == nullptr || handle == nullptr || data_function == nullptr)
        return kKovCSFailed;
    if (!CacheStarted(server)) return kKovCSNotFound;
    KovCache* cache = nullptr;
    KovCS rc = KovCSSMP_ProcessSMRC(KovCACHE_Init(server, server->conn.sm->cache, &cache));
    if (rc != 0) return rc;
    long long date_dir = 0, migration = 0;
    short primary_nid = 0, secondary_nid = 0;
    std::uint64_t size = 0;
    rc = KovCSSMP_ProcessSMRC(KovCACHE_StoreAppend(server, cache, GroupDir(group, primary).c_str(),
                                                   handle, &date_dir, &migration, &primary_nid,
                                                   &secondary_nid, &size));
    if (rc != 0) {
        KovCACHE_Term(server, cache);
        return rc;
    }
    rc = CheckAppend(group, primary, secondary, date, date_dir, migration, primary_nid,
                     secondary_nid, size, handle);
    if (rc != 0) {
        // Every refusal leaves the append object as it was.
        KovCACHE_StoreAppendCommit(server, cache, nullptr, 0);
        KovCACHE_Term(server, cache);
        return rc;
    }
    CacheStream stream{};
    stream.server = server;
    stream.cache = cache;
    stream.room = size < 0xFFFFFFFFull ? 0xFFFFFFFFull - size : 0;
    stream.too_large = kKovCSNotPossible;
    stream.write = KovCACHE_StoreAppendWrite;
    rc = Pipe(server, group, primary, secondary, handle->doc_name, in, out, data_function,
              &stream.base, StreamToCache);
    if (rc == 0) {
        rc = KovCSSMP_ProcessSMRC(KovCACHE_StoreAppendCommit(server, cache, nullptr, 0));
        if (rc == 0) {
            handle->doc_off = 0;
            handle->doc_len = 0;
            handle->comp_off = static_cast<std::uint32_t>(size);
            handle->comp_len = static_cast<std::uint32_t>(stream.base.total);
            handle->comp_type = out;
        }
    } else {
        // A failed add leaves the append object as it was.
        KovCACHE_StoreAppendUndo(server, cache);
    }
    const KovCS closed = KovCSSMP_ProcessSMRC(KovCACHE_Term(server, cache));
    return rc != 0 ? rc : closed;
}

// --- Deleting -----------------------------------------------------------------------------

KovCS KovCSSM_Delete(KovServer* server, KovApplGroup* group, KovStorageNode* node,
                     const char* pattern, std::int32_t* count) {
    if (count != nullptr) *count = 0;
    if (server == nullptr || group == nullptr || pattern == nullptr) return kKovCSFailed;
    if (node != nullptr) {
        KovStorageSession session{};
        KovCS rc = OpenArchive(server, node, &session);
        if (rc != 0) return rc;
        std::uint32_t removed = 0;
        rc = KovCSSMP_ProcessSMRC(KovSMS_Delete(server, &session, GroupName(group).c_str(),
                                                GroupDir(group, node).c_str(), pattern, &removed));
        const KovCS closed = KovCSSMP_ProcessSMRC(KovSMS_Term(server, &session));
        if (count != nullptr) *count = static_cast<std::int32_t>(removed);
        return rc != 0 ? rc : closed;
    }
    if (!CacheStarted(server)) return 0;
    KovCache* cache = nullptr;
    KovCS rc = KovCSSMP_ProcessSMRC(KovCACHE_Init(server, server->conn.sm->cache, &cache));
    if (rc != 0) return rc;
    std::int32_t removed = 0;
    rc = KovCSSMP_ProcessSMRC(
        KovCACHE_Delete(server, cache, GroupDir(group, nullptr).c_str(), pattern, &removed));
    const KovCS closed = KovCSSMP_ProcessSMRC(KovCACHE_Term(server, cache));
    if (count != nullptr) *count = removed;
    return rc != 0 ? rc : closed;
}
