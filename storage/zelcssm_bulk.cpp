// Bulk document retrieval (zelcssm_bulk.h): collecting a batch from the
// supplier, choosing nodes, locating the objects in the cache, with the
// storage exit or in archive storage, sorting, fetching spans of one stored object in one read
// (with one archive session per node under single login), merging adjacent documents into one
// transfer, and the bulk log with its message 90.
//
// The in-memory object and the orders are zelcssm_bulk_mem.cpp's; the
// bulk log is zelcssm_bulklog.h's. Server print (zelcssm_print.h) runs the
// same engine with its own writer and without this log.

#include "storage/zelcssm_bulk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/zelcfg.h"
#include "platform/zelcomp.h"
#include "platform/zelmsgs.h"
#include "platform/zelsettings.h"
#include "server/zelcs_core.h"
#include "server/zelcs_info.h"
#include "server/zelcsx.h"
#include "server/zelmsg.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_bulklog.h"
#include "storage/zelcssm_data.h"
#include "storage/zelcssm_docget.h"
#include "storage/zelcssm_object.h"
#include "storage/zelcssm_object_int.h"
#include "storage/zelcssm_print.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmsms_bridge.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdrcs_doc.h"

namespace {

using namespace zelcssm;

constexpr int kMsgBulkProcess = KovMSGS_IndexOf(90);  // "BulkProcess: Time(%1$s) NumDocs(%2$s)"

std::atomic<const KovCSSMBulkCalls*> g_calls{nullptr};

// Bits the run reads.
constexpr KovConnectFlags1 kInServer = 0x8;  // KovConnectFlags1: a connection inside a server
constexpr std::uint16_t kDocView = 0x1;      // document permissions: view
constexpr std::uint16_t kTypeRecordExit = 0x100;
constexpr std::int32_t kFrmRetrieve = 8;
constexpr KovNodeStatus kNodeLocal = 0x1;            // the node is this server's
constexpr KovNodeStatus kNodeWhole = 0x100 | 0x200;  // reads whole objects only

// An object name as two words held in registers, compared at once:
// compared as an array, the name kept for comparison was read back from
// memory for every entry.
struct NameWords {
    std::uint64_t lo;
    std::uint32_t hi;
    static NameWords Of(const char* name) {
        static_assert(sizeof(KovDocHandle::doc_name) == 12);
        NameWords w;
        std::memcpy(&w.lo, name, 8);
        std::memcpy(&w.hi, name + 8, 4);
        return w;
    }
    bool operator==(const NameWords& o) const { return ((lo ^ o.lo) | (hi ^ o.hi)) == 0; }
};

// The entry array of a batch. Collect writes every field of each entry it
// adds, so the room ahead is left as it was allocated rather than cleared
// first; the entries hold plain values only and move with the array's
// memory when it grows (in steps of kKovBulkGrow).
struct BulkItems {
    KovBulkItem* items = nullptr;  // malloc'd
    std::size_t count = 0;
    std::size_t room = 0;

    BulkItems() = default;
    BulkItems(const BulkItems&) = delete;
    BulkItems& operator=(const BulkItems&) = delete;
    ~BulkItems() { std::free(items); }

    KovBulkItem* data() { return items; }
    const KovBulkItem* data() const { return items; }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    KovBulkItem& operator[](std::size_t i) { return items[i]; }
    const KovBulkItem& operator[](std::size_t i) const { return items[i]; }
    KovBulkItem* begin() { return items; }
    KovBulkItem* end() { return items + count; }
    void clear() { count = 0; }
    // Makes room for `most` entries. False when the memory is not there;
    // the entries held stay as they were.
    bool Reserve(std::size_t most) {
        if (most <= room) return true;
        void* moved = std::realloc(items, most * sizeof(KovBulkItem));
        if (moved == nullptr) return false;
        items = static_cast<KovBulkItem*>(moved);
        room = most;
        return true;
    }
    // Gives back the room past the entries held (kept when that fails).
    void ShrinkToFit() {
        if (room == count) return;
        if (count == 0) {
            Release();
            return;
        }
        if (void* fitted = std::realloc(items, count * sizeof(KovBulkItem))) {
            items = static_cast<KovBulkItem*>(fitted);
            room = count;
        }
    }
    void Release() {
        std::free(items);
        items = nullptr;
        count = room = 0;
    }
};
static_assert(std::is_trivially_copyable_v<KovBulkItem>);

// The state of one run.
struct Run {
    KovServer* server;
    int server_side;
    int compress;
    int keep_order;
    const char* sec_ids;
    KovCSBulkDocFunc supplier;
    KovCSBulkHandleFunc header;
    KovCSBulkCompFunc comp_type;
    KovCSDataCallback data;
    void* bridge;
    const KovCSSMBulkCalls* calls;
    // ZEL_SM_SINGLE_LOGIN, read when a span first could use it: most runs
    // read from the cache and never ask.
    bool single_login_read = false;
    long single_login = 1;
    // The data function is server print's writer: no log of this run, and
    // the writer hears where a document of unknown length ends.
    bool printing = false;

    // The report is made when the first document that is reported comes:
    // a run that reports none (most runs) makes no file and no converter.
    // Until then the lines of groups with logging disabled wait here.
    // `log` is left as it is until then: opening clears it whole, and
    // nothing reads it before (`log_open` guards every use), so a run that
    // reports nothing does not clear its 4 KiB read buffer for nothing.
    KovBulkLog log;
    bool log_open = false;
    // Some group of the run reports retrieved documents: without one, the
    // documents of a transfer are not looked at for the report.
    bool reporting = false;
    std::vector<const KovApplGroup*> waiting;

    BulkItems items;
    KovBulkGroup* groups = nullptr;
    KovApplGroup* current = nullptr;        // the group of the previous document
    KovBulkGroup* current_entry = nullptr;  // its entry in the list
    bool current_viewable = false;          // Viewable(current)
    std::vector<KovApplGroup*> copies;      // delivered duplicates, freed at the end
    KovCSSMSetList* sets = nullptr;
    bool input_ended = false;

    // The single-login session and the node it serves.
    KovStorageSession single{};
    const KovStorageNode* single_node = nullptr;

    double elapsed = 0;
    std::uint32_t last_count = 0;
};

bool InCache(const KovBulkItem& e) {
    for (std::uint32_t v : e.qorder)
        if (v != kKovBulkInCache) return false;
    return true;
}
bool AtExit(const KovBulkItem& e) {
    for (std::uint32_t v : e.qorder)
        if (v != kKovBulkAtExit) return false;
    return true;
}
bool Located(const KovBulkItem& e) {
    for (std::uint32_t v : e.qorder)
        if (v != 0) return true;
    return false;
}
bool WholeNode(const KovStorageNode* node) {
    return node != nullptr && (node->status & kNodeWhole);
}
const KovDocHandle& Handle(const KovBulkItem& e) {
    return *e.doc->handle;
}
KovApplGroup* GroupOf(const KovBulkItem& e) {
    return e.group->group;
}
// Where the storage-object retrieve looks for an entry's object: the cache
// and the primary node, and the storage exit unless the entry was found in
// archive storage (then the exit was asked already, and has none).
KovSMLocationFlags Places(const KovBulkItem& e) {
    const KovSMLocationFlags places = kKovSMCache | kKovSMPrimary;
    return Located(e) && !AtExit(e) ? places : places | kKovSMExit;
}
bool SameObject(const KovBulkItem& a, const KovBulkItem& b) {
    // The list holds one entry per group id.
    if (a.group != b.group) return false;
    // Names written alike are the same; the comparator decides the rest
    // (a large object's "$", whatever follows the end of a name).
    const char* x = Handle(a).doc_name;
    const char* y = Handle(b).doc_name;
    return std::memcmp(x, y, sizeof Handle(a).doc_name) == 0 ||
           KovCSSMP_ObjNameCmp(&Handle(a), &Handle(b)) == 0;
}

// Whether the node is served by this server: status bit 0x1, and for an
// object server's connection the node's server is the connection's.
bool LocalNode(const KovServer* server, const KovStorageNode* node) {
    if (!(node->status & kNodeLocal)) return false;
    if (server->conn.flags1 & kKovCF1ObjectServer) {
        return strncmp(node->server, server->server_name, sizeof node->server) == 0;
    }
    return true;
}

// --- Collecting --------------------------------------------------------------------

// Notes a delivered group record that is not in the list, to be freed when
// the run ends (once, however often it came).
void KeepCopy(Run* r, KovApplGroup* group) {
    for (KovBulkGroup* g = r->groups; g != nullptr; g = g->next)
        if (g->group == group) return;
    if (std::find(r->copies.begin(), r->copies.end(), group) == r->copies.end())
        r->copies.push_back(group);
}

// Takes a delivered group into the list; the entry the document belongs to.
KovBulkGroup* TakeGroup(Run* r, KovApplGroup* delivered, KovCS* rc) {
    for (KovBulkGroup* g = r->groups; g != nullptr; g = g->next) {
        if (g->group->agid != delivered->agid) continue;
        // The supplier may still read later documents against the copy it
        // delivered, so a duplicate is freed only when the run ends.
        if (g->group != delivered && r->server_side) KeepCopy(r, delivered);
        return g;
    }
    auto* g = static_cast<KovBulkGroup*>(std::calloc(1, sizeof(KovBulkGroup)));
    if (g == nullptr) {
        *rc = 9;
        if (r->server_side) KeepCopy(r, delivered);
        return nullptr;
    }
    g->group = delivered;
    g->next = r->groups;
    r->groups = g;
    return g;
}

// Whether every document of the group passes KovCSSMP_CheckDocument.
bool Viewable(const KovApplGroup* group) {
    return (group->id_applgroup.doc_perms & kDocView) && !(group->type & kTypeRecordExit);
}

// Frees a document the run refused, when the run owns it.
void Refuse(const Run* r, KovBulkGroup* entry, KovDoc* doc) {
    if (r->server_side) KovCS_DocFree(entry != nullptr ? entry->group : nullptr, doc);
}

// What the supplier handed over for one document.
struct Supplied {
    bool asked;  // the supplier was asked: the rest holds its answer
    int stopped;
    std::uint32_t index;
    KovApplGroup* group;
    KovDoc* doc;
};

// The large-object answer last asked for: the handle whose name it was
// asked for (null: none yet) and the answer as a mask of the document
// length, 0 for a large object.
struct LargeAnswer {
    const KovDocHandle* asked;
    std::uint32_t length_mask;
    std::int32_t (*is_large_object)(const KovDocHandle* handle);
};

// Asks the supplier for the next document.
Supplied Supply(KovServer* server, KovCSBulkDocFunc supplier) {
    Supplied got{};
    got.asked = true;
    got.stopped = supplier(server->row_user_data, &got.group, &got.doc, &got.index);
    return got;
}

// Writes the entry of a document at `out`: every field, none read back.
void PutEntry(KovBulkItem* out, KovDoc* doc, const KovDocHandle* handle, KovBulkGroup* entry,
              std::uint32_t index, LargeAnswer* large) {
    if (large->asked == nullptr ||
        !(NameWords::Of(handle->doc_name) == NameWords::Of(large->asked->doc_name))) {
        large->length_mask = large->is_large_object(handle) != 0 ? 0 : ~std::uint32_t{0};
        large->asked = handle;
    }
    out->index = index;
    std::memset(out->qorder, 0, sizeof out->qorder);
    out->length = handle->doc_len & large->length_mask;
    out->doc = doc;
    out->group = entry;
    out->node = nullptr;
}

// Takes the documents of the common form into entries from `out` on, up
// to `stop`: each one without a group of its own (so of `entry`, whose
// documents pass without a check) and with a handle. The first other
// answer of the supplier (a stop, a group, the end, a document without a
// handle) is left in *got, for Collect; the next entry's place is
// returned. Kept apart from Collect's other cases, the loop carries only
// what these documents need, which stays in registers across the
// supplier's call.
[[gnu::noinline]] KovBulkItem* CollectCommon(KovServer* server, KovCSBulkDocFunc supplier,
                                             KovBulkItem* out, KovBulkItem* stop,
                                             KovBulkGroup* entry, LargeAnswer* large,
                                             Supplied* got) {
    LargeAnswer answer = *large;
    while (out != stop) {
        const Supplied next = Supply(server, supplier);
        if (next.stopped != 0 || next.group != nullptr || next.doc == nullptr ||
            next.doc->handle == nullptr) {
            *got = next;
            break;
        }
        PutEntry(out, next.doc, next.doc->handle, entry, next.index, &answer);
        ++out;
    }
    *large = answer;
    return out;
}

// Collects one batch. 0 (input_ended tells whether more follows) or the
// first failure.
//
// The loop calls the supplier once per document, and the run is reachable
// from it, so anything the loop reads through `r` would be read again after
// every call. What it uses per document is therefore kept in locals, and
// one bound stands for both the end of the entry array's room and the end
// of the batch. The documents of the common form go through
// CollectCommon. Documents mostly come in runs of one object, so whether
// the object is a large one is asked once per run of a name, not per
// document.
KovCS Collect(Run* r) {
    KovServer* const server = r->server;
    const KovCSBulkDocFunc supplier = r->supplier;
    const std::size_t most =
        (server->conn.flags1 & kInServer) != 0 ? SIZE_MAX : std::size_t{kKovBulkBatch};
    // The next entry goes at `out`; at `stop` the array is full or the batch
    // is.
    const auto bound = [r, most] { return r->items.items + std::min(r->items.room, most); };
    KovBulkItem* out = r->items.items + r->items.count;
    KovBulkItem* stop = bound();
    // The group of the previous document, and whether its documents pass
    // without a check (then it is not null).
    KovBulkGroup* entry = r->current_entry;
    bool viewable = r->current_viewable;
    LargeAnswer large{nullptr, 0, r->calls->is_large_object};
    KovCS result = 0;
    for (;;) {
        if (out == stop && static_cast<std::size_t>(out - r->items.items) >= most) break;
        Supplied got{};
        if (viewable && out != stop) {
            out = CollectCommon(server, supplier, out, stop, entry, &large, &got);
            // At the bound: the batch ends, or the array grows for the
            // next document.
            if (!got.asked) continue;
        } else {
            got = Supply(server, supplier);
        }
        KovApplGroup* const delivered = got.group;
        KovDoc* const doc = got.doc;
        if (got.stopped != 0) {
            // A supplier that stops may still have handed records over.
            if (r->server_side) {
                if (delivered != nullptr) KeepCopy(r, delivered);
                if (doc != nullptr) {
                    KovApplGroup* shape = delivered != nullptr ? delivered : r->current;
                    KovCS_DocFree(shape, doc);
                }
            }
            result = 1;
            break;
        }
        // Entries stay in the list for the whole run: a document without a
        // group goes with the previous one's.
        if (delivered != nullptr) {
            KovCS rc = 0;
            KovBulkGroup* taken = TakeGroup(r, delivered, &rc);
            if (taken == nullptr) {
                if (doc == nullptr)
                    r->input_ended = true;
                else
                    Refuse(r, nullptr, doc);
                result = rc;
                break;
            }
            r->current = taken->group;
            r->current_entry = taken;
            r->current_viewable = viewable = Viewable(taken->group);
            entry = taken;
        }
        if (doc == nullptr) {
            r->input_ended = true;
            break;
        }
        const KovDocHandle* handle = doc->handle;
        if (!viewable || handle == nullptr) {
            // A group that lets its documents be viewed and has no exit to
            // ask passes every document: the call is made only when it may
            // refuse.
            const KovCS rc = entry == nullptr || handle == nullptr
                                 ? 8
                                 : KovCSSMP_CheckDocument(server, entry->group, doc);
            if (rc != 0) {
                Refuse(r, entry, doc);
                result = rc;
                break;
            }
        }
        if (out == stop) {
            // Grown in steps of 1,000 and shrunk to the count at the end of
            // the input.
            const std::size_t count = static_cast<std::size_t>(out - r->items.items);
            if (r->items.room > UINT32_MAX - kKovBulkGrow ||
                !r->items.Reserve(r->items.room + kKovBulkGrow)) {
                Refuse(r, entry, doc);
                result = 9;
                break;
            }
            out = r->items.items + count;
            stop = bound();
        }
        PutEntry(out, doc, handle, entry, got.index, &large);
        ++out;
    }
    r->items.count = static_cast<std::size_t>(out - r->items.items);
    return result;
}

// --- The report ------------------------------------------------------------------------

// Initialises and opens the report, and writes the lines that waited for
// it. 0 or the log's failure.
KovCS OpenLog(Run* r) {
    if (r->log_open) return r->log.status;
    r->log_open = true;
    r->log.server = r->server;
    KovCS rc = KovCSSMP_BulkLogProcess(&r->log, kKovBulkLogInit);
    if (rc == 0) rc = KovCSSMP_BulkLogProcess(&r->log, kKovBulkLogOpen);
    for (const KovApplGroup* group : r->waiting)
        if (rc == 0) KovCSSMP_BulkLogPrint(&r->log, group, nullptr, 0);
    r->waiting.clear();
    return rc;
}

// --- Preparing and locating -----------------------------------------------------------

KovCS Prepare(Run* r) {
    bool any_set = false;
    for (KovBulkGroup* g = r->groups; g != nullptr; g = g->next) {
        if (!r->printing && (g->group->log & kKovAGLogBulkRetrieve)) r->reporting = true;
        if (!r->printing && !(g->group->log & kKovAGLogBulkRetrieve)) {
            if (r->log_open)
                KovCSSMP_BulkLogPrint(&r->log, g->group, nullptr, 0);
            else
                r->waiting.push_back(g->group);
        }
        if (g->set == nullptr) {
            const KovCS rc = KovCSSMP_StorageSetGet(r->server, g->group->sid, g->group->owner,
                                                    &r->sets, &g->set);
            if (rc != 0) return rc;
        }
        if (g->set != nullptr) any_set = true;
    }
    // Entries are collected without a node; without a storage set none is
    // chosen (a cache-only instance), and the entries are not looked at.
    if (!any_set) return 0;
    // The choice depends on the set and the handle's two node ids only:
    // documents in a row that share them (most often, the documents of one
    // object) share the answer.
    const KovBulkItem* chosen = nullptr;
    for (KovBulkItem& e : r->items) {
        if (e.group->set == nullptr) continue;
        if (chosen != nullptr && chosen->group->set == e.group->set &&
            Handle(*chosen).pri_nid == Handle(e).pri_nid &&
            Handle(*chosen).sec_nid == Handle(e).sec_nid) {
            e.node = chosen->node;
            continue;
        }
        KovStorageNode* secondary = nullptr;
        const KovCS rc = r->calls->set_get_nodes(r->server, e.group->set, Handle(e).pri_nid,
                                                 Handle(e).sec_nid, 0, &e.node, &secondary);
        if (rc != 0) return rc;
        chosen = &e;
    }
    return 0;
}

// Finds where each object lies. Entries of one object share the answer.
KovCS Locate(Run* r) {
    KovServer* server = r->server;
    KovCache* cache = nullptr;
    if (CacheStarted(server)) {
        const KovCS rc =
            KovCSSMP_ProcessSMRC(KovCACHE_Init(server, server->conn.sm->cache, &cache));
        if (rc != 0) return rc;
    }
    KovStorageSession session{};
    const KovStorageNode* session_node = nullptr;
    const auto close_session = [&] {
        const int closed = KovSMS_Term(server, &session);
        session = KovStorageSession{};
        session_node = nullptr;
        return KovCSSMP_ProcessSMRC(closed);
    };

    KovCS rc = 0;
    const KovBulkItem* previous = nullptr;
    for (KovBulkItem& e : r->items) {
        KovStorageNode* node = e.node;
        if (node != nullptr && !LocalNode(server, node)) continue;
        if (previous != nullptr && SameObject(*previous, e)) {
            std::memcpy(e.qorder, previous->qorder, sizeof e.qorder);
            continue;
        }
        previous = &e;
        KovApplGroup* group = GroupOf(e);
        char name[kKovSMObjectNameSize];
        KovCSSMP_ProcessObjName(Handle(e).doc_name, name);
        if (group->sm_cache_doc == 0) group->type |= kTypeCacheOff;
        if (cache != nullptr && !(group->type & kTypeCacheOff)) {
            const int found =
                KovCACHE_Query(server, cache, GroupDir(group, node).c_str(), name, Handle(e).text,
                               Handle(e).comp_off, Handle(e).comp_len, nullptr);
            if (found == 0) {
                std::fill(std::begin(e.qorder), std::end(e.qorder), kKovBulkInCache);
                continue;
            }
            rc = KovCSSMP_ProcessSMRC(found);
            if (rc != 11) break;
            rc = 0;
        }
        // Then the storage exit, as the look-up of one document asks it.
        if (ExitHolds(server, group, e.doc, name)) {
            std::fill(std::begin(e.qorder), std::end(e.qorder), kKovBulkAtExit);
            continue;
        }
        if (CacheOnlyNode(node) || !ArchiveStarted(server)) continue;
        // One archive session serves a run of entries on one node.
        if (session_node != node) {
            if (session_node != nullptr && (rc = close_session()) != 0) break;
            rc = OpenArchive(server, node, &session);
            if (rc != 0) break;
            session_node = node;
        }
        std::uint8_t where = 0;
        const int asked = KovSMS_Query(server, &session, GroupName(group).c_str(),
                                       GroupDir(group, node).c_str(), name, Handle(e).text,
                                       Handle(e).comp_off, Handle(e).comp_len, 1, e.qorder, &where);
        if (asked == kKovSMSNotFound) {
            std::fill(std::begin(e.qorder), std::end(e.qorder), 0u);
            continue;
        }
        rc = KovCSSMP_ProcessSMRC(asked);
        if (rc != 0) break;
    }
    const KovCS closed = session_node != nullptr ? close_session() : 0;
    if (cache != nullptr) KovCACHE_Term(server, cache);
    return rc != 0 ? rc : closed;
}

// --- Single login ------------------------------------------------------------------------

KovCS CloseSingle(Run* r) {
    if (r->single_node == nullptr) return 0;
    const int closed = KovSMS_Term(r->server, &r->single);
    r->single = KovStorageSession{};
    r->single_node = nullptr;
    return KovCSSMP_ProcessSMRC(closed);
}

// Opens the single-login session for the entry's node when everything
// allows it.
KovCS MaybeOpenSingle(Run* r, const KovBulkItem& e) {
    KovServer* server = r->server;
    const KovStorageNode* node = e.node;
    if (r->single_node != nullptr || node == nullptr || !LocalNode(server, node) ||
        CacheOnlyNode(node) || !Located(e) || !(server->conn.flags2 & kKovCF2SingleArchiveLogin) ||
        !ArchiveStarted(server)) {
        return 0;
    }
    if (!r->single_login_read) {
        r->single_login_read = true;
        r->single_login = KovSET_CfgLong(kKovSetSmSingleLogin, server->conn.cfg);
    }
    if (r->single_login == 0) return 0;
    const int kind = KovCSSMP_GetSMType(node);
    if (KovSMS_Support(server, server->conn.sm, 0, kind) != 0) return 0;
    const KovCS rc = OpenArchive(server, node, &r->single);
    if (rc == 0) r->single_node = node;
    return rc;
}

// Reads [offset, offset + length) of the entry's object through the
// single-login session into `sink`'s object.
KovCS ReadWithSession(Run* r, const KovBulkItem& e, std::uint32_t offset, std::uint32_t length,
                      KovInMemoryObject* object) {
    KovServer* server = r->server;
    KovApplGroup* group = GroupOf(e);
    char name[kKovSMObjectNameSize];
    KovCSSMP_ProcessObjName(Handle(e).doc_name, name);
    const bool parts = !(e.node->status & kNodeWholeObjects);
    const std::uint32_t asked = length;
    for (;;) {
        char* piece = nullptr;
        std::uint32_t got = length;
        int complete = 0;
        const KovCS rc = KovCSSMP_ProcessSMRC(KovSMS_Retrieve(
            server, &r->single, GroupName(group).c_str(), GroupDir(group, e.node).c_str(), name,
            Handle(e).text, &piece, 0, offset, r->bridge, &got, &complete));
        if (rc != 0) {
            std::free(piece);
            return rc;
        }
        if (got == 0) {
            std::free(piece);
            return asked != 0 && object->length == 0 ? kKovCSFailed : 0;
        }
        if (KovCSSMP_InMemoryGetFunc(object, piece, got) != 0) std::free(piece);
        if (object->status != 0) return object->status;
        offset += got;
        if (!parts || complete) return 0;
        if (asked != 0) {
            if (got >= length) return 0;
            length -= got;
        }
    }
}

// --- Delivering -------------------------------------------------------------------------

// The type the data goes in and the type the compression function is told.
void TransferType(const Run* r, KovCompressType stored, std::uint32_t length,
                  KovCompressType* output, KovCompressType* told) {
    // Only a caller that hears the type may get another than the plain one.
    const bool choose = r->comp_type != nullptr && !(r->server->conn.flags1 & kKovCF1NoRecompress);
    if (r->compress) {
        *output = stored;
        *told = 'D';
        if (stored == 'N' && choose) {
            KovCompressType requested = 'N';
            KovCompressType transfer = 'D';
            KovCOMP_CompType('N', &requested, &transfer, length);
            *output = requested;
            *told = transfer;
        }
        return;
    }
    *output = 'N';
    *told = 'D';
    if (choose) {
        KovCompressType requested = 'N';
        KovCompressType transfer = 'D';
        KovCOMP_CompType(stored, &requested, &transfer, length);
        *output = requested;
        *told = transfer;
    }
}

// Runs one pipeline from `reader` (with its value) to the data function;
// `taken`, when given, gets the bytes the reader handed in.
KovCS Pipe(Run* r, const KovBulkItem& e, std::uint32_t doc_offset, std::uint32_t doc_length,
           std::uint32_t comp_offset, std::uint32_t comp_length, KovCompressType stored,
           KovCompressType output, KovCSSMReader reader, void* value, KovSMLocationFlags flags,
           int input_mark, std::uint64_t* taken = nullptr) {
    KovServer* server = r->server;
    KovDataProcessCtx* c = nullptr;
    KovCS rc = KovCSSMP_DataProcessInit(server, stored, output, doc_offset, doc_length, GroupOf(e),
                                        r->data, &c);
    if (rc != 0) return rc;
    c->input_mark = input_mark;
    void* saved = server->row_user_data;
    server->row_user_data = c;
    rc = reader(server, GroupOf(e), e.node, nullptr, &flags, e.doc, Handle(e).doc_name,
                Handle(e).text, comp_offset, comp_length, value, KovCSSMP_DataProcess);
    server->row_user_data = saved;
    if (rc == 0) rc = c->status;
    if (taken != nullptr) *taken = c->taken;
    const KovCS term = KovCSSMP_DataProcessTerm(c);
    return rc != 0 ? rc : term;
}

// The reader over document retrieval: the whole document uncompressed.
KovCS DocReader(KovServer* server, KovApplGroup* group, KovStorageNode* node, KovStorageNode*,
                KovSMLocationFlags*, KovDoc* doc, const char*, const char*, std::uint32_t,
                std::uint32_t, void* value, KovCSDataCallback sink) {
    const auto* r = static_cast<const Run*>(value);
    KovAppl* appl = r->calls->find_appl(group, doc);
    if (appl == nullptr) return kKovCSFailed;
    KovSMLocationFlags from = 0;
    const KovCS rc = KovCSSM_DocGet(server, group, appl, node, doc, appl->doc_type, 'N', nullptr, 1,
                                    0, 0, r->bridge, &from, sink);
    if (rc == 0 && !static_cast<KovDataProcessCtx*>(server->row_user_data)->ended)
        sink(server->row_user_data, nullptr, 0);
    return rc;
}

// One transfer: entries [k, end) of the batch merged into it, each one's
// offset in it, its length from the head's document offset, and the
// stored bytes it spans.
struct Transfer {
    std::size_t end;
    // Offsets, written before they are read: left uninitialised, as
    // clearing them would cost a pass over the batch.
    std::unique_ptr<std::uint32_t[]> at;
    std::size_t room = 0;
    std::uint32_t doc_end;
    std::uint32_t comp_length;
};

// Where a merge stands, handed between MergeFrom and its loop: the entry
// it reached and what it carries from the last entry it took.
struct MergeState {
    std::size_t m;              // the next entry to look at
    std::uint32_t comp_off;     // the last entry taken: its block's offset
    std::uint32_t comp_len;     // and length,
    std::uint32_t doc_off;      // its offset in the block,
    std::uint32_t length;       // its length
    std::uint32_t at;           // and its offset in the transfer
    std::uint32_t comp_length;  // the stored bytes the transfer spans
};

// The merge loop of MergeFrom over entries [s->m, end) of the span headed
// by entry k, each one's offset going to place[i - k]. The loop runs once
// per document of a span, so what decides a branch for the whole span is
// a template argument: `kSameObject` (the entries may hold other objects
// too: the merge also ends at the first one that does not hold the
// head's) and `kBlocks` (the stored type is plain or blocks of plain
// data, which may follow one another). Kept out of line so that what the
// loop carries stays in registers, with no share in the registers of the
// large function it would be inlined into.
template <bool kSameObject, bool kBlocks>
[[gnu::noinline]] void MergeLoop(const KovBulkItem* items, std::size_t k, std::size_t end,
                                 std::uint32_t* __restrict place, MergeState* s) {
    const KovBulkItem& head = items[k];
    const KovDocHandle& h0 = Handle(head);
    const KovCompressType stored = h0.comp_type;
    const KovBulkGroup* group = head.group;
    const NameWords name = NameWords::Of(h0.doc_name);
    // Carried in locals: stores through `place` could otherwise alias the
    // handles and force reloads.
    std::uint32_t comp_length = s->comp_length;
    std::uint32_t prev_comp_off = s->comp_off;
    std::uint32_t prev_comp_len = s->comp_len;
    std::uint32_t prev_doc_off = s->doc_off;
    std::uint32_t prev_length = s->length;
    std::uint32_t prev_at = s->at;
    // Where the current block starts in the transfer (modulo 2^32: the
    // head's own block starts before the transfer, at minus its document
    // offset).
    std::uint32_t block_at = prev_at - prev_doc_off;
    std::size_t m = s->m;
    for (; m < end; ++m) {
        const KovBulkItem& next = items[m];
        const KovDocHandle& hn = Handle(next);
        const std::uint32_t length = next.length;
        if (length == 0 || hn.comp_type != stored) break;
        // Names written alike are the same; the comparator decides the
        // rest, as in SameObject.
        if (kSameObject && (next.group != group ||
                            (!(NameWords::Of(hn.doc_name) == name) && KovCSSMP_ObjNameCmp(&h0, &hn) != 0)))
            break;
        const std::uint32_t comp_off = hn.comp_off;
        const std::uint32_t comp_len = hn.comp_len;
        const std::uint32_t doc_off = hn.doc_off;
        if (comp_off == prev_comp_off && comp_len == prev_comp_len &&
            doc_off == prev_doc_off + prev_length) {
            // Later in the same block.
            prev_at += prev_length;
        } else if (kBlocks && doc_off == 0 && comp_off == prev_comp_off + prev_comp_len &&
                   length == comp_len && comp_length <= UINT32_MAX - comp_len) {
            // Uncompressed blocks follow one another in the data.
            block_at += prev_comp_len;
            comp_length += comp_len;
            prev_at = block_at;
        } else {
            break;
        }
        place[m - k] = prev_at;
        prev_comp_off = comp_off;
        prev_comp_len = comp_len;
        prev_doc_off = doc_off;
        prev_length = length;
    }
    s->m = m;
    s->at = prev_at;
    s->length = prev_length;
    s->comp_length = comp_length;
}

// The merge of documents that are each a whole block of plain data, one
// after another (the most common span), from entry s->m on while they
// last, after a last entry taken (in *s) that is such a block too;
// MergeLoop decides the rest. Only the second form of MergeLoop can take
// such a document (a whole block never lies later in the block before
// it), so that is the only test, and its own function carries little
// enough to keep all of it in registers: no call, and no name comparator
// (an entry whose name is written otherwise than the head's is left to
// MergeLoop).
template <bool kSameObject>
[[gnu::noinline]] void MergeWholeBlocks(const KovBulkItem* items, std::size_t k, std::size_t end,
                                        std::uint32_t* __restrict place, MergeState* s) {
    const KovBulkItem& head = items[k];
    const KovDocHandle& h0 = Handle(head);
    const KovCompressType stored = h0.comp_type;
    const KovBulkGroup* group = head.group;
    const NameWords name = NameWords::Of(h0.doc_name);
    // Each block starts where the one before ends, in the object as in the
    // transfer, so the loop carries only where the next block must start:
    // a block's offset in the transfer is its offset in the object plus a
    // fixed amount (modulo 2^32), and the stored bytes the transfer spans
    // grow with the end it reaches, which may go at most to `reach_most`.
    std::uint64_t next_off = std::uint64_t{s->comp_off} + s->comp_len;
    const std::uint32_t shift = s->at - s->comp_off;
    const std::uint64_t reach_most = next_off + (UINT32_MAX - s->comp_length);
    const std::uint64_t start_off = next_off;
    std::size_t m = s->m;
    for (; m < end; ++m) {
        const KovBulkItem& next = items[m];
        const KovDocHandle& hn = Handle(next);
        const std::uint32_t length = next.length;
        const std::uint32_t comp_off = hn.comp_off;
        const std::uint64_t reach = std::uint64_t{comp_off} + length;
        // A branch for each test: joined into one condition, every test was
        // worked out before the first branch.
        if (comp_off != next_off) break;
        if (hn.comp_len != length) break;
        if (length == 0) break;
        if (hn.doc_off != 0) break;
        if (hn.comp_type != stored) break;
        if (reach > reach_most) break;
        if (kSameObject && next.group != group) break;
        if (kSameObject && !(NameWords::Of(hn.doc_name) == name)) break;
        place[m - k] = comp_off + shift;
        next_off = reach;
    }
    if (m != s->m) {
        // The last entry taken.
        const KovDocHandle& last = Handle(items[m - 1]);
        s->comp_off = last.comp_off;
        s->comp_len = s->length = last.comp_len;
        s->at = last.comp_off + shift;
        s->comp_length += static_cast<std::uint32_t>(next_off - start_off);
        s->m = m;
    }
}

// Merges the documents from entry k on that follow one another in one
// object (at most to `end`; only the head when `merge` is false). With
// `kSameObject` the entries up to `end` may hold other objects too: the
// merge also ends at the first one that does not hold the head's.
//
// Documents that follow one another start at different places of the
// object (a later offset in the same block, or the next block), so the
// same document twice never passes these tests and is never merged.
template <bool kSameObject>
void MergeFrom(const Run* r, std::size_t k, std::size_t end, bool merge, Transfer* t) {
    const KovBulkItem* items = r->items.data();
    const KovBulkItem& head = items[k];
    const KovDocHandle& h0 = Handle(head);
    const KovCompressType stored = h0.comp_type;
    t->comp_length = h0.comp_len;
    t->doc_end = head.length;
    // Room for every entry that may join; only the first m - k are read.
    // The array only grows: a run's transfers reuse it.
    const std::size_t room = merge ? end - k : 1;
    if (t->room < room) {
        t->at = std::make_unique_for_overwrite<std::uint32_t[]>(room);
        t->room = room;
    }
    std::uint32_t* at = t->at.get();
    at[0] = 0;
    t->end = k + 1;
    if (!merge || head.length == 0 || k + 1 >= end) return;
    MergeState s{k + 1, h0.comp_off, h0.comp_len, h0.doc_off, head.length, 0, h0.comp_len};
    if (stored == 'D' || stored == 'N') {
        if (h0.doc_off == 0 && head.length == h0.comp_len)
            MergeWholeBlocks<kSameObject>(items, k, end, at, &s);
        MergeLoop<kSameObject, true>(items, k, end, at, &s);
    } else {
        MergeLoop<kSameObject, false>(items, k, end, at, &s);
    }
    t->end = s.m;
    t->comp_length = s.comp_length;
    t->doc_end = s.at + s.length;
}

// Whether the transfer's plain bytes pass through as they are stored.
bool PassesAsStored(const KovDocHandle& h0, const Transfer& t, KovCompressType output) {
    const KovCompressType stored = h0.comp_type;
    return stored == output && (stored == 'N' || stored == 'D') && t.doc_end != 0 &&
           h0.doc_off <= UINT32_MAX - h0.comp_off;
}

// Finds the span of entry `first`: it and the entries that follow it of
// the same object, [first, *end). Returns whether they go as one transfer
// of plain bytes as stored (merged into *t): then they are read from
// storage straight into the pieces that go out, with no span in memory to
// copy them from. `direct`: the run could read them so. The merge finds
// the span's end as it goes, so that each entry is looked at once.
bool SpanOf(const Run* r, std::size_t first, bool direct, Transfer* t, std::size_t* end) {
    const std::size_t count = r->items.size();
    const KovBulkItem& e = r->items[first];
    // Storage that reads whole objects only keeps the span in memory.
    const KovStorageNode* node = e.node;
    if (r->printing || (node != nullptr && (node->status & kNodeWholeObjects))) direct = false;
    std::size_t k = first + 1;
    if (direct) {
        MergeFrom<true>(r, first, count, true, t);
        k = t->end;
    }
    while (k < count && SameObject(e, r->items[k])) ++k;
    *end = k;
    if (!direct || t->end != k) return false;
    KovCompressType output = 'N';
    KovCompressType told = 'D';
    TransferType(r, Handle(r->items[first]).comp_type, t->doc_end, &output, &told);
    return PassesAsStored(Handle(r->items[first]), *t, output);
}

// Delivers entries [first, end) of one object (one entry when no span was
// fetched), merging adjacent documents into one transfer. `direct`: the
// entries are a span that goes as one transfer of stored plain bytes
// (OneStoredTransfer, which merged them into *direct), read from storage as
// it goes.
KovCS Deliver(Run* r, std::size_t first, std::size_t end, KovInMemoryObject* span,
              Transfer* direct = nullptr) {
    KovServer* server = r->server;
    KovServer* library = KovCS_GetLibraryServer(server);
    std::size_t k = first;
    Transfer merged;
    Transfer& t = direct != nullptr ? *direct : merged;
    while (k < end) {
        if (KovCS_IsCancelled(server)) return kKovCSCancelled;
        const KovBulkItem& head = r->items[k];
        const KovDocHandle& h0 = Handle(head);
        const KovCompressType stored = h0.comp_type;
        // A direct transfer was merged when it was chosen.
        if (direct == nullptr) MergeFrom<false>(r, k, end, span != nullptr, &t);
        const std::uint32_t comp_length = t.comp_length;
        const std::uint32_t doc_end = t.doc_end;
        const std::size_t m = t.end;

        // The report is there before the data of a document it reports
        // goes out.
        for (std::size_t i = k; i < m && r->reporting && !r->log_open; ++i) {
            if (!(GroupOf(r->items[i])->log & kKovAGLogBulkRetrieve)) continue;
            if (const KovCS rc = OpenLog(r); rc != 0) return rc;
        }
        const KovBulkItem* items = r->items.data();
        const std::uint32_t* place = t.at.get();
        if (r->sec_ids == nullptr) {
            // Without the caller's ids the flag stays as the handle has it.
            for (std::size_t i = k; i < m; ++i) {
                const KovBulkItem& e = items[i];
                r->header(server->row_user_data, place[i - k], e.length, Handle(e).annot, e.index);
            }
        }
        for (std::size_t i = k; i < m && r->sec_ids != nullptr; ++i) {
            const KovBulkItem& e = items[i];
            char flag = 'N';
            const KovCS rc = CheckDocAnnotation(library, r->sec_ids, GroupOf(e)->agid,
                                                GroupOf(e)->owner, e.doc->handle, &flag);
            if (rc != 0) return rc;
            r->header(server->row_user_data, place[i - k], e.length, flag, e.index);
        }

        KovCompressType output = 'N';
        KovCompressType told = 'D';
        TransferType(r, stored, doc_end, &output, &told);
        // The type goes ahead of the data it describes.
        if (r->comp_type != nullptr) r->comp_type(server->row_user_data, told);
        KovCS rc = 0;
        if (r->printing) KovCSSMP_PrintSetWhole(server->row_user_data, WholeNode(head.node));
        if (direct != nullptr && PassesAsStored(h0, t, output)) {
            // Plain data is its own window: the stored bytes pass through
            // in the pieces they are read in. Storage that ends early fails
            // the transfer, as a span that is short would.
            std::uint64_t taken = 0;
            rc = Pipe(r, head, 0, 0, h0.comp_off + h0.doc_off, doc_end, 'D', 'D',
                      KovCSSMP_ObjectRetrieve, r->bridge, Places(head), 1, &taken);
            if (rc == 0 && taken != doc_end) rc = 6;
        } else if (span != nullptr && PassesAsStored(h0, t, output)) {
            // Plain data is its own window: the bytes pass through as held.
            rc = Pipe(r, head, 0, 0, h0.comp_off + h0.doc_off, doc_end, 'D', 'D',
                      KovCSSMP_InMemorySaveFunc, span, 0, 1);
        } else if (span != nullptr) {
            rc = Pipe(r, head, h0.doc_off, doc_end, h0.comp_off, comp_length, stored, output,
                      KovCSSMP_InMemorySaveFunc, span, 0, 1);
        } else if ((!InCache(head) && !WholeNode(head.node)) ||
                   r->calls->find_appl(GroupOf(head), head.doc) == nullptr) {
            // In archive storage or with the storage exit, or not located
            // (one entry, the caller's order, another server's node), or a
            // group without an application for document retrieval: the
            // storage-object retrieve looks in the cache, with the exit
            // and on the primary node.
            rc = Pipe(r, head, h0.doc_off, head.length, h0.comp_off, h0.comp_len, stored, output,
                      KovCSSMP_ObjectRetrieve, r->bridge, Places(head), 1);
        } else {
            // Document retrieval hands over uncompressed data it keeps.
            rc = Pipe(r, head, 0, 0, 0, 0, 'N', output, DocReader, r, 0, 0);
        }
        if (rc != 0) return rc;
        for (std::size_t i = k; i < m && (r->printing || r->reporting); ++i) {
            const KovBulkItem& e = r->items[i];
            if (r->printing) {
                if (WholeNode(e.node) || e.length == 0) r->data(server->row_user_data, nullptr, 0);
                continue;
            }
            if (GroupOf(e)->log & kKovAGLogBulkRetrieve)
                KovCSSMP_BulkLogPrint(&r->log, GroupOf(e), e.doc, 1);
        }
        k = m;
    }
    return 0;
}

// --- Retrieving -------------------------------------------------------------------------

KovCS Retrieve(Run* r) {
    KovServer* server = r->server;
    const auto start = std::chrono::steady_clock::now();
    KovCS rc = 0;
    std::size_t i = 0;
    Transfer whole;
    while (rc == 0 && i < r->items.size()) {
        const KovBulkItem& e = r->items[i];
        if (r->single_node != nullptr && r->single_node != e.node) rc = CloseSingle(r);
        if (rc != 0) break;
        const bool alone =
            InCache(e) || AtExit(e) || WholeNode(e.node) || !(server->conn.flags1 & kInServer);
        if (alone) {
            if ((rc = CloseSingle(r)) != 0) break;
            rc = Deliver(r, i, i + 1, nullptr);
            ++i;
            continue;
        }
        // A span over the following entries of the same object.
        if ((rc = MaybeOpenSingle(r, e)) != 0) break;
        std::size_t end = i + 1;
        if (SpanOf(r, i, r->single_node == nullptr, &whole, &end)) {
            rc = Deliver(r, i, end, nullptr, &whole);
            i = end;
            continue;
        }
        // Fetched into memory: the span reaches from the lowest start to
        // the farthest end (0: to the end of the object).
        std::uint32_t offset = Handle(e).comp_off;
        std::uint32_t length = Handle(e).comp_len;
        for (std::size_t k = i + 1; k < end; ++k) {
            const KovDocHandle& h = Handle(r->items[k]);
            if (h.comp_off < offset) {
                const std::uint32_t grow = offset - h.comp_off;
                length = (length == 0 || h.comp_len == 0) ? 0 : length + grow;
                offset = h.comp_off;
            }
            if (length != 0) {
                const std::uint64_t reach = std::uint64_t{h.comp_off} + h.comp_len;
                if (h.comp_len == 0)
                    length = 0;
                else if (reach > std::uint64_t{offset} + length)
                    length = static_cast<std::uint32_t>(reach - offset);
            }
        }
        KovInMemoryObject span{};
        span.offset = offset;
        if (r->single_node != nullptr) {
            rc = ReadWithSession(r, e, offset, length, &span);
        } else {
            KovSMLocationFlags flags = Places(e);
            void* saved = server->row_user_data;
            server->row_user_data = &span;
            span.saved_user_data = saved;
            rc = KovCSSMP_ObjectRetrieve(server, GroupOf(e), e.node, nullptr, &flags, e.doc,
                                         Handle(e).doc_name, Handle(e).text, offset, length,
                                         r->bridge, KovCSSMP_InMemoryGetFunc);
            server->row_user_data = saved;
        }
        if (rc == 0) rc = span.status;
        if (rc == 0) rc = Deliver(r, i, end, &span);
        KovCSSMP_InMemoryFree(&span);
        i = end;
    }
    const KovCS closed = CloseSingle(r);
    if (rc == 0) rc = closed;
    r->elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r->last_count = static_cast<std::uint32_t>(r->items.size());
    return rc;
}

// Frees the documents of the batch (each distinct one once) when they are
// the run's, and empties the array.
void EndBatch(Run* r) {
    if (r->server_side) {
        std::vector<KovBulkItem*> order;
        order.reserve(r->items.size());
        for (KovBulkItem& e : r->items) order.push_back(&e);
        std::sort(order.begin(), order.end(),
                  [](const KovBulkItem* a, const KovBulkItem* b) { return a->doc < b->doc; });
        const KovDoc* last = nullptr;
        for (KovBulkItem* e : order) {
            if (e->doc == last) continue;
            last = e->doc;
            KovCS_DocFree(GroupOf(*e), e->doc);
        }
    }
    r->items.clear();
}

KovCS Batch(Run* r) {
    KovCS rc = Prepare(r);
    if (rc == 0 && r->items.size() >= 2 && !r->keep_order) {
        KovCSSMP_BulkSort(r->items.data(), static_cast<std::uint32_t>(r->items.size()),
                          KovCSSMP_DocsNodeCompare);
        rc = Locate(r);
        if (rc == 0)
            KovCSSMP_BulkSort(r->items.data(), static_cast<std::uint32_t>(r->items.size()),
                              KovCSSMP_DocsCompare);
    }
    if (rc == 0) rc = Retrieve(r);
    return rc;
}

void FreeAll(Run* r) {
    for (KovBulkGroup* g = r->groups; g != nullptr;) {
        KovBulkGroup* next = g->next;
        if (r->server_side && r->calls->group_free != nullptr) r->calls->group_free(g->group);
        std::free(g);
        g = next;
    }
    r->groups = nullptr;
    if (r->server_side && r->calls->group_free != nullptr)
        for (KovApplGroup* copy : r->copies) r->calls->group_free(copy);
    r->copies.clear();
    KovCSSMP_StorageSetFree(&r->sets);
    r->items.Release();
}

}  // namespace

void KovCSSM_SetBulkCalls(const KovCSSMBulkCalls* calls) {
    g_calls.store(calls);
}

const KovCSSMBulkCalls* KovCSSMP_BulkCalls() {
    return g_calls.load();
}

KovCS KovCSSMP_CheckDocument(KovServer* server, KovApplGroup* group, KovDoc* doc) {
    if (!(group->id_applgroup.doc_perms & kDocView)) return kKovCSNotAuthorised;
    if (group->type & kTypeRecordExit) {
        std::int32_t keep = 1;
        const KovCS rc =
            KovCSX_FRM(server, kFrmRetrieve, group, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                       nullptr, nullptr, nullptr, 1, doc, nullptr, nullptr, &keep);
        if (rc != 0) return rc;
        if (keep == 0) return kKovCSNotAuthorised;
    }
    return 0;
}

KovCS CheckDocAnnotation(KovServer* library, const char* sec_ids, KovAgid agid, KovServer* owner,
                         KovDocHandle* handle, char* flag) {
    if (handle == nullptr) return kKovCSFailed;
    if (sec_ids != nullptr && handle->annot != 'Y' && handle->annot != 'N') {
        const KovCSSMBulkCalls* calls = g_calls.load();
        if (calls == nullptr || calls->ann_settle == nullptr) return kKovCSFailed;
        const KovCS rc = calls->ann_settle(library, agid, owner, handle);
        if (rc != 0) return rc;
    }
    if (flag != nullptr) *flag = handle->annot;
    return 0;
}

KovCS KovCSSM_DocBulkProcess(KovServer* server, int server_side, int compress, int keep_order,
                             const char* sec_ids, KovCSBulkDocFunc supplier,
                             KovCSBulkHandleFunc header, KovCSBulkCompFunc comp_type,
                             KovCSDataCallback data) {
    return KovCSSMP_DocBulkProcess(server, server_side, compress, keep_order, sec_ids, supplier,
                                   header, comp_type, data, reinterpret_cast<void*>(1));
}

KovCS KovCSSMP_DocBulkProcess(KovServer* server, int server_side, int compress, int keep_order,
                              const char* sec_ids, KovCSBulkDocFunc supplier,
                              KovCSBulkHandleFunc header, KovCSBulkCompFunc comp_type,
                              KovCSDataCallback data, void* bridge_value) {
    const KovCSSMBulkCalls* calls = g_calls.load();
    if (server == nullptr || supplier == nullptr || header == nullptr || data == nullptr ||
        calls == nullptr)
        return kKovCSFailed;
    Run r;
    r.server = server;
    r.server_side = server_side;
    r.compress = compress;
    r.keep_order = keep_order;
    r.sec_ids = sec_ids;
    r.supplier = supplier;
    r.header = header;
    r.comp_type = comp_type;
    r.data = data;
    r.bridge = bridge_value;
    r.calls = calls;

    // A print run writes its own report: this one is never opened for it.
    r.printing = data == KovCSSMP_PrintDocDataFunc;
    KovCS rc = 0;

    while (rc == 0 && !r.input_ended) {
        rc = Collect(&r);
        if (r.input_ended) r.items.ShrinkToFit();
        if (rc == 0 && !r.items.empty()) rc = Batch(&r);
        EndBatch(&r);
    }

    // The report goes with message 90 when it holds a document line; a run
    // that reported no document (or printed) has none.
    if (!r.log_open) {
        FreeAll(&r);
        return rc;
    }
    const KovCS rewound = KovCSSMP_BulkLogProcess(&r.log, kKovBulkLogRewind);
    if (rc == 0 && rewound == 0 && r.log.lines > r.log.disabled_lines) {
        char seconds[32];
        char count[16];
        std::snprintf(seconds, sizeof seconds, "%.3f", r.elapsed);
        std::snprintf(count, sizeof count, "%u", r.last_count);
        void* saved = server->row_user_data;
        server->row_user_data = &r.log;
        (void)KovCS_HandleMsg(server, kMsgBulkProcess, nullptr, 'D', KovCSSMP_BulkLogFunc, 'S',
                              seconds, 'S', count, 'V');
        server->row_user_data = saved;
    }
    const KovCS closed = KovCSSMP_BulkLogProcess(&r.log, kKovBulkLogClose);
    const KovCS ended = KovCSSMP_BulkLogProcess(&r.log, kKovBulkLogEnd);
    if (rc == 0) rc = closed != 0 ? closed : ended;
    FreeAll(&r);
    return rc;
}
