// Document retrieval (requests 60, 101, 158 and 165): the routing every
// caller uses (KovCS_DocGet), which picks the storage nodes of the hit and
// the connection that serves them; the request operation proper
// (KovCSP_DocGet), which checks the right to view and the bytes asked
// for, asks the record exit, runs the storage layer's data pipeline, logs
// the retrieval and settles the hit's annotation flag; and the handle of
// one segment of a large-object document, taken from its descriptor.
//
// The bytes. A handle names an object and a place in it, and a client
// can send any handle it likes; the view right alone would let a caller
// whose view is restricted read any document of the group. So only bytes
// that an index row the caller may see points at are served: the handle
// must be that of a row that the caller's restriction lets through
// (KovCSP_DocHandleCheck, one indexed look-up), and a window of it must
// stay inside the row's document. A segment of a large-object document
// has no row of its own: it is served when the descriptor of a large
// object the caller may see lists it. The server's own internal
// connections are trusted, as they are when their records are bound.

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zelcfg.h"
#include "request/zelcs.h"
#include "request/zelcs_annotations.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_docs_int.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_largeobjects.h"
#include "request/zelcs_route.h"
#include "request/zelcs_storage.h"
#include "server/zelcs_info.h"
#include "server/zelcsx.h"
#include "storage/zelcssm_docget.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// The caller's document right to view.
constexpr std::uint16_t kDocView = 0x1;
// Type bit of a group whose records go through the record exit, and the
// exit's operation for a retrieval.
constexpr std::uint16_t kRecordExit = 0x100;
constexpr std::int32_t kFrmRetrieve = 8;
// A node whose documents' annotation flags are not refreshed here.
constexpr KovNodeStatus kNoAnnRefresh = 0x80;
// Where the storage layer read the data (its status byte) and the hit's
// stored-object status that follows from it.
constexpr KovSMLocationFlags kReadCache = 0x01;
constexpr KovSMLocationFlags kReadExternalCache = 0x10;
constexpr std::uint8_t kInCache = 1;
constexpr std::uint8_t kInArchive = 2;
constexpr std::uint8_t kInExternalCache = 4;
// The object-name positions a segment's suffix goes to after the first
// letter, and the longest name a handle holds.
constexpr std::size_t kSuffixAt = 3;
constexpr std::size_t kNameLongest = sizeof(KovDocHandle::doc_name) - 1;
// Only the first eight characters of a name are looked at for its letter.
constexpr std::size_t kLetterSpan = 8;

constexpr int kMsgRetrieve = KovMSGS_IndexOf(66);

// The large objects the caller may see that a segment's object name could
// belong to, looked at for the one whose descriptor lists the segment.
constexpr int kSegmentParents = 64;

KovCSDocReader g_reader = KovCSSM_DocGet;

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Where the suffix of a segment of a large object named `name` goes: 3
// places after the first letter among its first 8 characters; kNameLongest
// + 1 when there is no such letter (the name stays as it is).
std::size_t SuffixAt(const char* name) {
    std::size_t letter = 0;
    while (letter < kLetterSpan && name[letter] != '\0' && !IsLetter(name[letter])) ++letter;
    return letter < kLetterSpan && IsLetter(name[letter]) ? letter + kSuffixAt : kNameLongest + 1;
}

bool SameBytes(const KovDocHandle& a, const KovDocHandle& b) {
    return std::strncmp(a.doc_name, b.doc_name, sizeof a.doc_name) == 0 && a.doc_off == b.doc_off &&
           a.doc_len == b.doc_len && a.comp_off == b.comp_off && a.comp_len == b.comp_len;
}

bool IsLargeObject(const KovDocHandle& h) {
    return std::memchr(h.doc_name, '$', sizeof h.doc_name) != nullptr;
}

// A descriptor read through the storage layer into a record.
struct DescriptorRead {
    KovIcuStartup* icu = nullptr;
    KovLargeObject* object = nullptr;
    bool first = true;
    KovCS rc = 0;
};

int TakeDescriptor(void* data, char* bytes, std::uint32_t length) {
    auto* read = static_cast<DescriptorRead*>(data);
    if (bytes == nullptr || length == 0 || read->rc != 0) return 1;
    read->rc =
        KovCS_DocGetLargeObject(read->icu, bytes, length, read->first ? 1 : 0, &read->object);
    read->first = false;
    return 1;
}

// Whether the descriptor of the large object `parent` lists the segment
// `wanted`: 0 when it does, 11 when not, or the failure of its read.
KovCS DescriptorLists(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageNode* node,
                      const KovDocHandle& parent, const KovDocHandle& wanted) {
    // The descriptor is the document's own bytes at the head of its
    // object, as long as the document.
    if (appl == nullptr || parent.doc_len == 0) return kKovCSNotFound;
    KovDocHandle handle = parent;
    handle.text = nullptr;
    KovDoc doc{};
    doc.handle = &handle;
    DescriptorRead read;
    read.icu = static_cast<KovIcuStartup*>(server->cvt_cache);
    std::uint32_t option = 1;
    KovSMLocationFlags from = 0;
    void* const saved = server->row_user_data;
    server->row_user_data = &read;
    KovCS rc = g_reader(server, group, appl, node, &doc, appl->doc_type, 'N', nullptr, 1, 0,
                        parent.doc_len, &option, &from, TakeDescriptor);
    server->row_user_data = saved;
    if (rc == 0) rc = read.rc;
    if (rc == 0 && read.object == nullptr) rc = kKovCSNotFound;
    if (rc == 0) {
        rc = kKovCSNotFound;
        for (std::uint32_t n = 1; n < read.object->seg_count; ++n) {
            KovDocHandle segment{};
            if (KovCS_DocHandleSegmentInfo(read.object, n, &parent, &segment) == 0 &&
                SameBytes(segment, wanted)) {
                rc = 0;
                break;
            }
        }
    }
    KovCS_LargeObjectFree(read.object, 1);
    return rc;
}

// Whether `wanted`, a handle in the form of a segment of a large object
// (no document offset or length), is a segment of a large object the
// caller may see: 0, 13, or a failure.
KovCS SegmentVisible(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageNode* node,
                     const KovDocHandle& wanted) {
    if (wanted.doc_off != 0 || wanted.doc_len != 0) return kKovCSNotAuthorised;
    // The parents share the segment's name up to its suffix of one or two
    // characters (the whole name when it has no suffix).
    const std::size_t length = strnlen(wanted.doc_name, sizeof wanted.doc_name);
    const std::size_t at = SuffixAt(wanted.doc_name);
    std::string prefix(wanted.doc_name, length);
    if (at <= kNameLongest) {
        if (length <= at || length > at + 2) return kKovCSNotAuthorised;
        prefix.resize(at);
    }
    std::vector<KovDocHandle> parents;
    KovCS rc = KovCSP_ReadUnit(server, [&]() -> KovCS {
        KovSegList* segs = nullptr;
        KovCS looked = KovCS_SegListCreate(server, group->agid, 0, nullptr, &segs);
        if (looked != 0) return looked;
        looked = KovDB_DocHandleFamily(
            server, group, segs, prefix.c_str(), kSegmentParents,
            [](void* data, const KovDocHandle* row) {
                static_cast<std::vector<KovDocHandle>*>(data)->push_back(*row);
                return 0;
            },
            &parents);
        KovCS_SegListFree(segs);
        return looked == kKovCSNotFound ? 0 : looked;
    });
    if (rc != 0) return rc;
    KovCS failure = 0;
    for (const KovDocHandle& parent : parents) {
        const KovCS listed = DescriptorLists(server, group, appl, node, parent, wanted);
        if (listed == 0) return 0;
        if (listed != kKovCSNotFound && failure == 0) failure = listed;
    }
    return failure != 0 ? failure : kKovCSNotAuthorised;
}

// Whether the caller may have the bytes the hit's handle names, from
// `offset` for `length` (0: to the document's end): the handle is that of
// a row the caller may see and the window stays inside its document, or
// it is a segment of a large object the caller may see. 0, 13 or a
// failure.
KovCS BytesVisible(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageNode* node,
                   const KovDoc* doc, std::uint32_t offset, std::uint32_t length) {
    if ((server->conn.flags1 & kKovCF1InternalLogon) != 0) return 0;
    const KovDocHandle& h = *doc->handle;
    char table[sizeof doc->table_name] = {};
    std::memcpy(table, doc->table_name, sizeof table - 1);
    const KovCS rc = KovCSP_DocHandleCheck(server, group, table, &h);
    if (rc == kKovCSNotAuthorised) return SegmentVisible(server, group, appl, node, h);
    if (rc != 0) return rc;
    // A large object's handle reads its whole object, which is its own; a
    // row without a document length owns its whole stored piece.
    if (IsLargeObject(h) || h.doc_len == 0) return 0;
    const std::uint64_t end =
        static_cast<std::uint64_t>(offset) + (length != 0 ? length : h.doc_len);
    return end <= h.doc_len ? 0 : kKovCSNotAuthorised;
}

KovCSDocBytesCheck g_check = BytesVisible;

// Message 66 for a retrieval that took `seconds`, attached to the hit's
// handle; its own result is not looked at.
void PostRetrieved(KovServer* server, const KovApplGroup& group, const KovAppl* appl,
                   const KovStorageNode* node, KovDoc* doc, KovSMLocationFlags read_from,
                   double seconds) {
    KovNodeLog log;
    node_log(server, static_cast<std::uint8_t>(read_from), node, node, &log);
    char fields_text[kKovCSLogFieldsSize];
    KovCSP_LogFields(&group, doc, fields_text);
    KovMsgField fields[kKovMsgMaxFields] = {};
    int n = 0;
    KovMsgP_Put(fields, &n, static_cast<const char*>(group.name));
    KovMsgP_Put(fields, &n, static_cast<int>(group.agid));
    KovMsgP_Put(fields, &n, static_cast<const char*>(appl != nullptr ? appl->name : ""));
    KovMsgP_Put(fields, &n, static_cast<int>(appl != nullptr ? appl->aid : 0));
    KovMsgP_Put(fields, &n, static_cast<const char*>(log.node));
    KovMsgP_Put(fields, &n, static_cast<short>(log.nid));
    KovMsgP_Put(fields, &n, static_cast<const char*>(log.server));
    KovMsgP_Put(fields, &n, seconds);
    KovMsgP_Put(fields, &n, static_cast<const char*>(fields_text));
    (void)KovMsg(server, kMsgRetrieve, n, fields, doc->handle, 'D', nullptr);
}

// The retrieval on this server: view right, record exit, the storage
// layer's pipeline, the hit's stored-object status, the message and the
// annotation flag.
KovCS Retrieve(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageNode* node,
               KovDoc* doc, KovResHandle* res_handle, char data_type, char comp_type,
               char ann_wanted, std::int32_t preview, std::uint32_t offset, std::uint32_t length,
               std::uint32_t option, KovCSDataCallback data) {
    if (doc == nullptr || doc->handle == nullptr) return kKovCSFailed;
    if (!(group->id_applgroup.doc_perms & kDocView)) return kKovCSNotAuthorised;
    if (const KovCS rc = g_check(server, group, appl, node, doc, offset, length); rc != 0)
        return rc;
    if (group->type & kRecordExit) {
        std::int32_t keep = 1;
        const KovCS rc =
            KovCSX_FRM(server, kFrmRetrieve, group, nullptr, appl, nullptr, nullptr, 0, nullptr,
                       nullptr, nullptr, nullptr, 1, doc, nullptr, nullptr, &keep);
        if (rc != 0) return rc;
        if (keep == 0) return kKovCSNotAuthorised;
    }
    const bool timed = (KovCSP_GroupLogFlags(server, group) & kKovAGLogRetrieve) != 0;
    const auto start =
        timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    KovSMLocationFlags read_from = 0;
    const KovCS rc = g_reader(server, group, appl, node, doc, data_type, comp_type, res_handle,
                              preview, offset, length, &option, &read_from, data);
    if (rc != 0) return rc;
    doc->location = (read_from & kReadCache)           ? kInCache
                    : (read_from & kReadExternalCache) ? kInExternalCache
                                                       : kInArchive;
    if (timed) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        PostRetrieved(server, *group, appl, node, doc, read_from, seconds);
    }
    KovDocHandle* handle = doc->handle;
    if ((node == nullptr || !(node->status & kNoAnnRefresh)) && ann_wanted == 'Y' &&
        handle->annot != 'Y' && handle->annot != 'N')
        return KovCS_AnnQuery(KovCS_GetLibraryServer(server), group->agid, group->owner, handle,
                              nullptr);
    return 0;
}

}  // namespace

void KovCS_SetDocReader(KovCSDocReader reader) {
    g_reader = reader != nullptr ? reader : KovCSSM_DocGet;
}

void KovCSP_SetDocBytesCheck(KovCSDocBytesCheck check) {
    g_check = check != nullptr ? check : BytesVisible;
}

KovCS KovCSP_DocHandleCheck(KovServer* server, const KovApplGroup* group, const char* table_name,
                            const KovDocHandle* handle) {
    if (group == nullptr || handle == nullptr) return kKovCSFailed;
    return KovCSP_ReadUnit(server, [&]() -> KovCS {
        // A hit names the table its row lies in: one statement, mostly.
        // Whatever else it names (a table gone, or not the group's, or a
        // row that moved) sends the look-up to every table of the group.
        if (table_name != nullptr && KovCSP_CapitalsName(table_name, 18) &&
            KovDB_DocHandleFindIn(server, group, table_name, handle) == 0)
            return 0;
        KovSegList* segs = nullptr;
        KovCS rc = KovCS_SegListCreate(server, group->agid, 0, nullptr, &segs);
        if (rc != 0) return rc;
        rc = KovDB_DocHandleFind(server, group, segs, handle);
        KovCS_SegListFree(segs);
        return rc == kKovCSNotFound ? kKovCSNotAuthorised : rc;
    });
}

KovCS KovCSP_DocGet(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageNode* node,
                    KovDoc* doc, KovResHandle* res_handle, char data_type, char comp_type,
                    char ann_wanted, std::int32_t preview, std::uint32_t offset,
                    std::uint32_t length, std::uint32_t option, KovCSDataCallback data) {
    if (group == nullptr) return kKovCSFailed;
    return KovCSP_OperationOn(
        server, group->owner != nullptr ? group->owner : server,
        [&](KovServer* on) {
            return Retrieve(on, group, appl, node, doc, res_handle, data_type, comp_type,
                            ann_wanted, preview, offset, length, option, data);
        },
        [&](KovServer* on) {
            return KovCSP_SendWithGroup(on, XPORT_DOC_GET3, group, [&](KovXportClientArgs& args) {
                args.body.doc = doc;
                args.body.appl = appl;
                args.body.node = node;
                args.body.res_handle = res_handle;
                args.body.b1 = data_type;
                args.body.b2 = comp_type;
                args.body.b3 = ann_wanted;
                args.body.i1 = preview;
                args.body.u1 = offset;
                args.body.u2 = length;
                args.body.u3 = option;
                args.cb.data = data;
            });
        });
}

KovCS KovCS_DocGet(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageSet* set,
                   KovDoc* doc, KovResHandle* res_handle, char data_type, char comp_type,
                   char ann_wanted, std::int32_t preview, std::uint32_t option,
                   KovCSDataCallback data, KovLargeObject* large_object, std::uint32_t segment,
                   std::uint32_t offset, std::uint32_t length) {
    if (group == nullptr || doc == nullptr || doc->handle == nullptr) return kKovCSFailed;
    KovServer* conn = group->owner != nullptr ? group->owner : server;
    KovDocHandle* own = doc->handle;
    KovDocHandle segment_handle{};
    KovCS rc = 0;
    if (large_object != nullptr) {
        rc = KovCS_DocHandleSegmentInfo(large_object, segment, own, &segment_handle);
        if (rc == 0) doc->handle = &segment_handle;
    }
    KovStorageNode* primary = nullptr;
    KovStorageNode* secondary = nullptr;
    if (rc == 0)
        rc = KovCS_StorageSetGetNodes(conn, set, doc->handle->pri_nid, doc->handle->sec_nid, 0,
                                      &primary, &secondary);
    if (rc == 0) {
        KovSMLocationFlags tiers = kKovSMPrimarySide;
        KovServer* on = KovCSP_GetServer(conn, primary, secondary, &tiers);
        rc = KovCSP_DocGet(on, group, appl, primary, doc, res_handle, data_type, comp_type,
                           ann_wanted, preview, offset, length, option, data);
    }
    if (doc->handle == &segment_handle) {
        own->annot = segment_handle.annot;
        doc->handle = own;
    }
    KovCS_CancelClear(server);
    return rc;
}

KovCS KovCS_DocHandleSegmentInfo(const KovLargeObject* large_object, std::uint32_t segment,
                                 const KovDocHandle* handle, KovDocHandle* out) {
    // Entry n - 1 of the descriptor's table names segment n; the table and
    // its count came from a stored descriptor or a client, so both ends of
    // the range are checked.
    if (large_object == nullptr || handle == nullptr || out == nullptr) return kKovCSFailed;
    const KovLargeObjectSegment* entry =
        segment >= 1 ? KovCS_LargeObjectSegment(large_object, segment - 1) : nullptr;
    if (entry == nullptr) return kKovCSFailed;
    const std::size_t at = SuffixAt(handle->doc_name);
    const bool renamed = at <= kNameLongest;
    // The suffix and the terminator after it must stay inside the name.
    if (renamed && at + 2 > kNameLongest) return kKovCSFailed;
    *out = *handle;
    out->doc_off = 0;
    out->doc_len = 0;
    out->comp_off = entry->value1;
    out->comp_len = entry->value2;
    if (renamed) {
        out->doc_name[at] = entry->text[0];
        out->doc_name[at + 1] = entry->text[1];
        out->doc_name[at + 2] = '\0';
    }
    return 0;
}
