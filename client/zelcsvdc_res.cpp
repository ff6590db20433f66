// Resource groups: the process-wide cache of the groups delivered to the
// application, their retrieval through the library's data call-back, and
// the resource handles of documents (see zelcsvdc.h).
//
// A group is known by its resource id, application-group id, the group's
// object-server link and the session's server-name node, so that sessions
// to one server name share it and sessions to two never do. The cache is
// guarded by the resource-group mutex; retrievals and the destruct exit run
// outside it.

#include <cstdlib>
#include <new>

#include "client/zelcsv_ops.h"
#include "client/zelcsvdc.h"
#include "client/zelcsvht.h"
#include "request/zelcs_resources.h"

namespace {

class ResGrpLock {
  public:
    ResGrpLock() { ZelOS_WaitForMutex(CsGlobals().mutex_resgrp); }
    ~ResGrpLock() { ZelOS_ReleaseMutex(CsGlobals().mutex_resgrp); }
    ResGrpLock(const ResGrpLock&) = delete;
    ResGrpLock& operator=(const ResGrpLock&) = delete;
};

void Append(CsvResourceGroup* g) {
    ResGrpLock hold;
    CsState& st = CsGlobals();
    g->next = nullptr;
    g->prev = st.resgrp_last;
    if (st.resgrp_last != nullptr) {
        st.resgrp_last->next = g;
    } else {
        st.resgrp_first = g;
    }
    st.resgrp_last = g;
    ++st.resgrp_count;
}

// Unlinks and frees a record; under the lock.
void Remove(CsvResourceGroup* g) {
    CsState& st = CsGlobals();
    if (g->prev != nullptr) {
        g->prev->next = g->next;
    } else {
        st.resgrp_first = g->next;
    }
    if (g->next != nullptr) {
        g->next->prev = g->prev;
    } else {
        st.resgrp_last = g->prev;
    }
    --st.resgrp_count;
    std::free(g);
}

// Whether `g` is a record of the cache.
bool Cached(const CsvResourceGroup* g) {
    ResGrpLock hold;
    for (CsvResourceGroup* c = CsGlobals().resgrp_first; c != nullptr; c = c->next) {
        if (c == g) return true;
    }
    return false;
}

// Whether the document holds a copy of its resource handle: one read at
// open or by CsvGetResHandleInfo (application-group id 0 means none was
// asked for, a negative one that none came back).
bool HandleHeld(const CsvDoc* doc) {
    return doc->res_handle.agid > 0;
}

// Reads the handle of the document's resource id; 0 with *out filled, or
// the read's failure (10 when the server has no handle for it).
KovCS ReadHandle(CsvDoc* doc, KovResHandle* out) {
    CsvServer* s = doc->session;
    KovResHandle* read = nullptr;
    KovCS rc = 0;
    {
        CsRequest running(s);
        rc = CsOps().req.res_handle_get_info(&s->conn, doc->group->agid, doc->group->owner,
                                             doc->handle.resource, &read);
    }
    if (rc == 0 && read == nullptr) rc = kKovCSNotFound;
    if (rc == 0) *out = *read;
    KovCS_ResHandleFree(read);
    return rc;
}

// Makes the cached record of the document's group and attaches it
// (creating a record): 0, or the failure of the handle read, after which
// the record stays with resource id -1 and the document has no group.
KovCS AllocateResGrp(CsvDoc* doc, CsvResourceGroup** made) {
    *made = nullptr;
    auto* g = static_cast<CsvResourceGroup*>(std::calloc(1, sizeof(CsvResourceGroup)));
    if (g == nullptr) return kKovCSNoMemory;
    g->self = g;
    g->agid = doc->group->agid;
    g->server = doc->session->name;
    KovCS rc = 0;
    if (HandleHeld(doc)) {
        g->rid = doc->handle.resource;
        g->handle = doc->res_handle;
    } else if ((rc = ReadHandle(doc, &g->handle)) == 0) {
        g->rid = g->handle.rid;
    } else {
        g->rid = -1;
        g->handle = KovResHandle{};
    }
    g->handle.owner = doc->group->owner;
    Append(g);
    *made = g;
    if (rc == 0) doc->resgrp = g;
    return rc;
}

// Fetches a group's resources with `handle` to `data` (steps 2 to 4 of a
// retrieval); the request layer's result.
KovCS Fetch(CsvDoc* doc, KovResHandle* handle, CsvDataCallback data, CsvYieldFunction yield) {
    CsvServer* s = doc->session;
    CsDocRun run;
    run.entry = doc->entry;
    run.data = data;
    CsvStorageSetItem* item = CsGetStorageSet(s, doc->group);
    const char comp =
        (s->retrieval_options & CSV_RETRIEVE_STORED_COMPRESSION) != 0 ? handle->comp_type : 'N';
    s->doc_run = &run;
    KovCS rc = 0;
    {
        CsRequest running(s, yield);
        rc = CsOps().res_get(&s->conn, doc->group, item != nullptr ? item->set : nullptr, comp,
                             handle, 1, CsDocDataCallback);
    }
    s->doc_run = nullptr;
    return rc;
}

void SetRid(CsvResourceGroup* g, std::int64_t rid) {
    ResGrpLock hold;
    g->rid = rid;
}

}  // namespace

CsvResourceGroup* CsGetResGrp(CsvServer* session, const KovApplGroup* group, std::int64_t rid) {
    if (session == nullptr || group == nullptr) return nullptr;
    ResGrpLock hold;
    for (CsvResourceGroup* g = CsGlobals().resgrp_first; g != nullptr; g = g->next) {
        if (g->rid == rid && g->agid == group->agid && g->handle.owner == group->owner &&
            g->server == session->name) {
            return g;
        }
    }
    return nullptr;
}

void CsDestroyResGrpCache() {
    CsState& st = CsGlobals();
    const CsvResGrpDestructExit exit = st.resgrp_exit.load();
    while (CsvResourceGroup* g = st.resgrp_first) {
        if (exit != nullptr) exit(g);
        ResGrpLock hold;
        Remove(g);
    }
    st.resgrp_first = st.resgrp_last = nullptr;
    st.resgrp_count = 0;
}

void CsvAllocateResGrp(CsvDoc* doc) noexcept {
    CsvDoc* d = CsDoc(doc);
    if (d == nullptr || d->has_resources == 0 || d->resgrp != nullptr) return;
    CsvResourceGroup* made = nullptr;
    (void)AllocateResGrp(d, &made);
}

CsvStatus CsvGetResGrp(CsvDoc* doc, CsvDataCallback data, CsvYieldFunction yield) noexcept {
    CsvDoc* d = CsDoc(doc);
    if (d == nullptr) return CsRefused(nullptr, kCsKindResGrp);
    CsvServer* s = d->session;
    CsvStatus st = CsStatusStart(s);
    if (d->has_resources == 0 || d->resgrp != nullptr) return st;
    try {
        CsvResourceGroup* g = nullptr;
        KovCS rc = AllocateResGrp(d, &g);
        if (rc == 0) {
            d->resgrp = nullptr;  // until the bytes have arrived
            rc = Fetch(d, &g->handle, data, yield);
            if (rc == 0) {
                d->resgrp = g;
            } else {
                SetRid(g, -1);
            }
        }
        return CsConvertReturnCode(&st, s, rc, kCsKindResGrp);
    } catch (...) {
        return CsNoMemory(s);
    }
}

CsvStatus CsvGetResGrpNoCache(CsvDoc* doc, CsvDataCallback data, CsvYieldFunction yield) noexcept {
    CsvDoc* d = CsDoc(doc);
    if (d == nullptr) return CsRefused(nullptr, kCsKindResGrp);
    CsvServer* s = d->session;
    CsvStatus st = CsStatusStart(s);
    if (d->has_resources == 0) return st;
    try {
        KovResHandle handle{};
        KovCS rc = 0;
        if (HandleHeld(d)) {
            handle = d->res_handle;
        } else {
            rc = ReadHandle(d, &handle);
        }
        handle.owner = d->group->owner;
        if (rc == 0) rc = Fetch(d, &handle, data, yield);
        return CsConvertReturnCode(&st, s, rc, kCsKindResGrp);
    } catch (...) {
        return CsNoMemory(s);
    }
}

CsvStatus CsvRetrieveResGrp(CsvDoc* doc, CsvHit* hit, CsvDataCallback data,
                            CsvYieldFunction yield) noexcept {
    CsvDoc* d = CsDoc(doc);
    if (d == nullptr) return CsRefused(nullptr, kCsKindResGrp);
    CsvServer* s = d->session;
    CsvStatus st = CsStatusStart(s);
    if (d->has_resources == 0 || d->resgrp == nullptr || hit == nullptr || hit->self != hit ||
        hit->doc == nullptr || hit->doc->handle == nullptr) {
        return st;
    }
    try {
        CsvResourceGroup* g = CsGetResGrp(s, hit->group, hit->doc->handle->resource);
        if (g == nullptr) return st;
        const KovCS rc = Fetch(d, &g->handle, data, yield);
        if (rc != 0) SetRid(g, -1);
        return CsConvertReturnCode(&st, s, rc, kCsKindResGrp);
    } catch (...) {
        return CsNoMemory(s);
    }
}

void CsvFreeResGrp(CsvServer* session, CsvResourceGroup* group) noexcept {
    if (group == nullptr || group->self != group || !Cached(group)) return;
    if (const CsvResGrpDestructExit exit = CsGlobals().resgrp_exit.load()) exit(group);
    {
        ResGrpLock hold;
        Remove(group);
    }
    if (CsvServer* s = CsSession(session)) {
        for (CsvDoc* d = s->open_docs.first; d != nullptr; d = d->next) {
            if (d->resgrp == group) d->resgrp = nullptr;
        }
    }
}

CsvStatus CsvGetResHandleInfo(CsvServer* session, CsvHit* hit, CsvDoc* doc) noexcept {
    CsvServer* s = CsSession(session);
    CsvDoc* d = CsDoc(doc);
    if (s == nullptr || d == nullptr || hit == nullptr || hit->self != hit || hit->doc == nullptr ||
        hit->doc->handle == nullptr || hit->group == nullptr) {
        return CsRefused(s, kCsKindDocGet);
    }
    try {
        CsvStatus st = CsStatusStart(s);
        const std::int32_t rid = hit->doc->handle->resource;
        KovResHandle* read = nullptr;
        KovCS rc = 0;
        {
            CsRequest running(s);
            rc = CsOps().req.res_handle_get_info(&s->conn, hit->group->agid, hit->group->owner, rid,
                                                 &read);
        }
        if (rc == 0 && read != nullptr) {
            d->res_handle = *read;
            if (CsvResourceGroup* g = CsGetResGrp(s, hit->group, rid)) {
                ResGrpLock hold;
                KovServer* owner = g->handle.owner;
                g->handle = *read;
                g->handle.owner = owner;
            }
        } else if (rc == 0) {
            d->res_handle.agid = -1;
        }
        KovCS_ResHandleFree(read);
        return CsConvertReturnCode(&st, s, rc, kCsKindDocGet);
    } catch (...) {
        return CsNoMemory(s);
    }
}
