// Opening the documents of hits: the fetch that streams a document's
// bytes to the application while a large object's descriptor is taken off
// the front, the segments of large objects, the session's list of open
// documents and the small accessors of documents and hits (see
// zelcsvdc.h).

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "client/zelcsv_ops.h"
#include "client/zelcsvdc.h"
#include "client/zelcsvfl.h"
#include "client/zelcsvht.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_largeobjects.h"
#include "request/zelcs_resources.h"

namespace {

// Longest display name put into a status as its insert.
constexpr int32_t kNameInsertLength = 200;

// Makes `run` the session's running retrieval for its lifetime.
class RunScope {
  public:
    // CsDocDataCallback is given just the session, so it finds its run through doc_run. The
    // destructor resets the pointer to null rather than to a former run, so scopes on one session
    // must not nest; it also clears it when the fetch throws, before the run on the stack goes
    // away.
    RunScope(CsvServer* s, CsDocRun* run) : s_(s) { s_->doc_run = run; }
    ~RunScope() { s_->doc_run = nullptr; }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

  private:
    CsvServer* s_;
};

// The compression letter a retrieval asks for: the stored one with option
// bit 1, else none.
char CompLetter(const CsvServer* s, char stored) {
    return (s->retrieval_options & CSV_RETRIEVE_STORED_COMPRESSION) != 0 ? stored : 'N';
}

// Whether the folder shows notes with its documents.
bool FolderWantsNotes(const CsvFolderEntry* entry) {
    // Both bits of 0x44 have to be set: a mask of 0x40 gives 0x40 after the AND, not 0x44, and
    // counts as no.
    return CsGlobals().annotations_supported && entry != nullptr && entry->full != nullptr &&
           (entry->full->ann_search & 0x44) == 0x44;
}

// The hit's application's data type letter.
char DataType(const KovAppl* appl) {
    return appl != nullptr ? appl->doc_type : 'A';
}

// The storage set of the group for a retrieval (null when none).
KovStorageSet* SetOf(CsvServer* s, KovApplGroup* group) {
    CsvStorageSetItem* item = CsGetStorageSet(s, group);
    return item != nullptr ? item->set : nullptr;
}

// Whether `hit` is a usable hit with its document and handle.
bool UsableHit(const CsvHit* hit) {
    // A record holds its own address in `self`, which tells a live hit from another pointer. The
    // pointer must still be readable, as the test itself reads through it.
    return hit != nullptr && hit->self == hit && hit->doc != nullptr && hit->doc->handle != nullptr;
}

// The resource handle of the hit's document (open, step 2): the cached
// group's, else the one the server reports. 0 with *have set when there
// is one, or the read's result.
KovCS ResHandleOf(CsvServer* s, CsvHit* hit, KovResHandle* out, bool* have) {
    *have = false;
    // Resource id 0 means the document names no resources, so the result is success with *have
    // false and no request is made.
    const std::int32_t rid = hit->doc->handle->resource;
    if (rid == 0) return 0;
    // A cached group answers without a trip to the server.
    if (CsvResourceGroup* g = CsGetResGrp(s, hit->group, rid)) {
        *out = g->handle;
        *have = true;
        return 0;
    }
    KovResHandle* read = nullptr;
    KovCS rc = 0;
    {
        // The request is held in its own block so that it has ended before the result is looked
        // at.
        CsRequest running(s);
        rc = CsOps().req.res_handle_get_info(&s->conn, hit->group->agid, hit->group->owner, rid,
                                             &read);
    }
    if (rc == 0 && read != nullptr) {
        *out = *read;
        *have = true;
    } else if (rc == 0) {
        // *have stays false, yet CsvOpenDoc hands this handle to MakeDoc anyway, which copies it
        // into the document. HandleHeld in zelcsvdc_res.cpp takes only an agid above 0 as a held
        // copy, so -1 makes a later group retrieval read the handle again.
        out->agid = -1;  // the server has none: the copy counts as absent
    }
    // Reached on success, on failure and with nothing read; *out already has its own copy by now.
    KovCS_ResHandleFree(read);
    return rc;
}

// Fetches the start of a hit's document with `run` as the session's
// running retrieval (open, steps 4 and 5); the converted status.
CsvStatus FetchStart(CsvServer* s, CsvFolderEntry* entry, CsvHit* hit, CsDocRun* run,
                     CsvDataCallback data, CsvYieldFunction yield, KovResHandle* res,
                     char data_type, char ann, std::uint32_t offset, std::uint32_t length) {
    run->entry = entry;
    run->data = data;
    run->large_object = KovCS_DocIsLargeObject(hit->doc->handle) != 0;
    run->first_chunk = true;
    // For a large object the handle's length is that of the descriptor, not of the segments behind
    // it. The call-back counts received bytes up to this number to find where the descriptor ends
    // and the application's data begins.
    run->expected = hit->doc->handle->doc_len;
    KovCS rc = 0;
    {
        // Declared before the request, hence destroyed after it: the run stays reachable for the
        // call-back until the request has ended.
        RunScope scope(s, run);
        CsRequest running(s, yield);
        rc = CsOps().doc_get(&s->conn, hit->group, hit->appl, SetOf(s, hit->group), hit->doc, res,
                             data_type, CompLetter(s, hit->doc->handle->comp_type), ann, 0, 1,
                             CsDocDataCallback, nullptr, 0, offset, length);
    }
    CsvStatus st = CsStatusStart(s);
    CsConvertReturnCode(&st, s, rc, kCsKindDocGet);
    // The call-back can stop a transfer only by cancelling it, so a descriptor that fails to parse
    // arrives here as CANCELLED. A nonzero descriptor_rc tells that case from a cancel by the
    // application, whose status is left as it is.
    if (run->large_object && st.rc == CSV_RC_CANCELLED && run->descriptor_rc != 0) {
        // The descriptor could not be read: its own result, not a cancel.
        CsConvertReturnCode(&st, s, run->descriptor_rc, kCsKindDocGet);
    }
    // A failed fetch leaves no descriptor with the caller: one that was partly or wholly built is
    // freed here, and the pointer is nulled so that it is not freed again. After success the run's
    // descriptor belongs to the caller.
    if (st.rc != CSV_RC_SUCCESS && run->descriptor != nullptr) {
        KovCS_LargeObjectFree(run->descriptor, 1);
        run->descriptor = nullptr;
    }
    return st;
}

// The status of a fetch whose data is not available: the hit's display
// name is its first insert.
void NameAsInsert(CsvServer* s, CsvFolder* folder, CsvHit* hit) {
    // Without a message buffer the status simply goes out without its insert. The name is built in
    // the session's own buffer, overwriting what was there.
    if (s->message_buffer == nullptr) return;
    CsvGetDocNameForHit(s, folder, hit, s->message_buffer, kNameInsertLength);
    CsSetInsertText(s, 0, s->message_buffer);
}

// Makes and completes the open document of `hit`; null when out of memory
// (nothing is left behind).
CsvDoc* MakeDoc(CsvServer* s, CsvFolderEntry* entry, CsvHit* hit, KovLargeObject* descriptor,
                const KovResHandle* res, bool has_res, bool line_data) {
    // The record is filled in before CsCompleteDoc runs, because that step works on the document
    // with its descriptor, folder entry and resource handle in place. `has_res` may be true only
    // with a non-null `res`, whose rid is read below.
    CsvDoc* doc = CsAllocateDoc(s, hit, hit->group, hit->appl, hit->doc);
    if (doc == nullptr) return nullptr;
    doc->large_object = descriptor;
    doc->entry = entry;
    if (res != nullptr) doc->res_handle = *res;
    if (has_res) {
        doc->has_resources = 1;
        // May well be null: the handle can have come from the server while the group itself is not
        // cached. The document then has resources but no group, which is the state in which
        // CsvGetResGrp fetches one.
        doc->resgrp = CsGetResGrp(s, hit->group, res->rid);
    }
    // On failure the descriptor is detached before CsFreeDoc, so that it outlives the document.
    // CsvOpenDoc then decides whether to free it, as it may have fetched it or merely taken it
    // from another open document.
    if (!CsCompleteDoc(doc, entry, line_data)) {
        doc->large_object = nullptr;  // the caller's still
        CsFreeDoc(doc);
        return nullptr;
    }
    return doc;
}

}  // namespace

// --- The data call-back ------------------------------------------------------------------

int CsDocDataCallback(void* session, char* data, std::uint32_t length) {
    // Returns 1 on each path, even for a failed descriptor or an application that wants to stop;
    // stopping goes through CsvCancelOperation instead. Bytes that come while the session has no
    // run are dropped.
    auto* s = static_cast<CsvServer*>(session);
    CsDocRun* run = s->doc_run;
    if (run == nullptr) return 1;
    auto deliver = [&](const char* bytes, std::uint32_t n) {
        // An empty rest is not passed on, so a chunk that ends exactly with the descriptor causes
        // no call to the application.
        if (n == 0 || run->data == nullptr) return;
        CsvFolder* folder = run->entry != nullptr ? run->entry->open : nullptr;
        // A return of 0 from the application's function asks for the transfer to stop. The folder
        // it receives is null when the run has no entry.
        if (run->data(folder, bytes, n) == 0) CsvCancelOperation(s);
    };
    if (!run->large_object || run->complete) {
        deliver(data, length);
    } else {
        // The descriptor comes first, exactly `expected` bytes long, in as
        // many chunks as the transport makes of it.
        if (run->first_chunk) run->received = 0;
        // With `expected` 300 and two chunks of 200, the first has rest 300 and take 200. The
        // second has rest 100 and take 100, which completes the descriptor, and its last 100 bytes
        // go to the application. As take is at most rest, received cannot pass expected and the
        // unsigned subtraction cannot wrap.
        const std::uint32_t rest = run->expected - run->received;
        const std::uint32_t take = std::min(rest, length);
        // The flag marks the first piece, so that the later ones continue the descriptor already
        // begun in run->descriptor.
        run->descriptor_rc = KovCS_DocGetLargeObject(CsGlobals().icu, data, take,
                                                     run->first_chunk ? 1 : 0, &run->descriptor);
        run->received += take;
        if (run->received == run->expected) run->complete = true;
        // Tested before `complete`, so that the bytes behind a descriptor that failed on its last
        // piece are not delivered from this chunk.
        if (run->descriptor_rc != 0) {
            CsvCancelOperation(s);
        } else if (run->complete) {
            deliver(data + take, length - take);
        }
    }
    run->first_chunk = false;
    return 1;
}

// --- Opening and closing -------------------------------------------------------------------

CsvStatus CsvOpenDoc(CsvServer* session, CsvFolder* folder, CsvHit* hit, CsvDoc** out, int no_data,
                     int as_line_data, CsvDataCallback data, CsvYieldFunction yield,
                     std::uint32_t offset, std::uint32_t length) noexcept {
    CsvServer* s = CsSession(session);
    // Cleared ahead of the checks, so that each failing return leaves the caller with null instead
    // of an old pointer.
    if (out != nullptr) *out = nullptr;
    if (s == nullptr || out == nullptr || !UsableHit(hit) || hit->group == nullptr) {
        return CsRefused(s, kCsKindDocGet);
    }
    try {
        CsvStatus st = CsStatusStart(s);
        CsvFolderEntry* entry = CsFolderEntryOf(folder);
        KovResHandle res{};
        bool has_res = false;
        // The resource handle is settled first because the document fetch takes it as an argument;
        // if reading it fails, the open ends before any document data is requested.
        if (KovCS rc = ResHandleOf(s, hit, &res, &has_res); rc != 0) {
            return CsConvertReturnCode(&st, s, rc, kCsKindDocGet);
        }
        KovLargeObject* descriptor = nullptr;
        if (no_data != 0) {
            // Without a fetch there is no descriptor of its own, so the one of an already open
            // document for the same hit is used, if there is such a document.
            CsvDoc* first = CsvGetDocForHit(s, hit);
            descriptor = first != nullptr ? first->large_object : nullptr;
        } else {
            CsDocRun run;
            const char type = as_line_data != 0 ? 'L' : DataType(hit->appl);
            const char ann = FolderWantsNotes(entry) ? 'Y' : 'N';
            // The resource handle goes along only if one was found; otherwise the fetch gets null
            // instead of the empty or absent copy in `res`.
            st = FetchStart(s, entry, hit, &run, data, yield, has_res ? &res : nullptr, type, ann,
                            offset, length);
            if (st.rc == CSV_RC_DATA_NOT_AVAILABLE) NameAsInsert(s, folder, hit);
            if (st.rc != CSV_RC_SUCCESS) return st;
            descriptor = run.descriptor;
        }
        CsvDoc* doc = MakeDoc(s, entry, hit, descriptor, &res, has_res, as_line_data != 0);
        if (doc == nullptr) {
            // Only a descriptor fetched by this call is freed; with no_data it came from another
            // open document that still points to it.
            if (no_data == 0 && descriptor != nullptr) KovCS_LargeObjectFree(descriptor, 1);
            return CsNoMemory(s);
        }
        if (FolderWantsNotes(entry) && doc->handle.annot == 'U') {
            (void)CsvRetrieveNotes(doc);  // the open stands whatever the notes do
        }
        *out = doc;
        return st;
    } catch (...) {
        return CsNoMemory(s);
    }
}

// Opens a document without fetching data and without asking for its resource handle. What is known
// from the cache is filled in, and the rest is left to a later CsvGetResHandleInfo or group
// retrieval.
CsvStatus CsvOpenDocForResInfo(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                               CsvDoc** out) noexcept {
    CsvServer* s = CsSession(session);
    if (out != nullptr) *out = nullptr;
    if (s == nullptr || out == nullptr || !UsableHit(hit) || hit->group == nullptr) {
        return CsRefused(s, kCsKindDocGet);
    }
    try {
        CsvStatus st = CsStatusStart(s);
        CsvFolderEntry* entry = CsFolderEntryOf(folder);
        CsvDoc* first = CsvGetDocForHit(s, hit);
        CsvDoc* doc = MakeDoc(s, entry, hit, first != nullptr ? first->large_object : nullptr,
                              nullptr, false, false);
        // Nothing else to release: the descriptor passed in came from another open document.
        if (doc == nullptr) return CsNoMemory(s);
        const std::int32_t rid = doc->handle.resource;
        // A hit without an application counts as 'A' here too, since that is DataType's answer for
        // it.
        if (DataType(hit->appl) == 'A' && rid > 0) {
            doc->has_resources = 1;
            if ((doc->resgrp = CsGetResGrp(s, hit->group, rid)) != nullptr) {
                doc->res_handle = doc->resgrp->handle;
            } else {
                // An agid of 0 is not a held handle to HandleHeld, so a group retrieval reads it
                // from the server first.
                doc->res_handle.agid = 0;  // to be read (CsvGetResHandleInfo)
            }
        }
        *out = doc;
        return st;
    } catch (...) {
        return CsNoMemory(s);
    }
}

void CsvCloseDoc(CsvDoc* handle) noexcept {
    if (handle == nullptr || handle->self != handle) return;
    CsvServer* s = CsSession(handle->session);
    if (s == nullptr) return;
    // The document is freed only if it is found in its session's list. The return follows at once
    // because `d` is gone after CsFreeDoc and its `next` could no longer be read.
    for (CsvDoc* d = s->open_docs.first; d != nullptr; d = d->next) {
        if (d == handle) {
            CsFreeDoc(d);
            return;
        }
    }
}

void CsvCloseAllFolderDocs(CsvServer* session, CsvFolder* folder) noexcept {
    CsCloseDocsOfFolder(CsSession(session), folder);
}

void CsvCloseAllDocs(CsvServer* session) noexcept {
    // The head is fetched afresh on each pass instead of following `next`, since the record just
    // freed cannot be read. The loop ends because CsFreeDoc takes the document off the list.
    CsvServer* s = CsSession(session);
    while (s != nullptr && s->open_docs.first != nullptr) CsFreeDoc(s->open_docs.first);
}

// --- The open documents ------------------------------------------------------------------

std::int32_t CsvGetNumDocs(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->open_docs.count : 0;
}

CsvDoc* CsvGetFirstDoc(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr && s->open_docs.count > 0 ? s->open_docs.first : nullptr;
}

CsvDoc* CsvGetLastDoc(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr && s->open_docs.count > 0 ? s->open_docs.last : nullptr;
}

// Null stands both for the end of the list and for a document that is not valid. When closing
// documents during a walk, take the next one before closing the current one.
CsvDoc* CsvGetNextDoc(CsvDoc* doc) noexcept {
    CsvDoc* d = CsDoc(doc);
    return d != nullptr ? d->next : nullptr;
}

CsvDoc* CsvGetPrevDoc(CsvDoc* doc) noexcept {
    CsvDoc* d = CsDoc(doc);
    return d != nullptr ? d->prev : nullptr;
}

// Matches by group and document handle, not by the address of the hit, so a document opened from
// another hit on the same document is found as well. With several matches the first in list order
// wins.
CsvDoc* CsvGetDocForHit(CsvServer* session, CsvHit* hit) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || !UsableHit(hit)) return nullptr;
    for (CsvDoc* d = s->open_docs.first; d != nullptr; d = d->next) {
        if (!d->ignore_in_hit_test &&
            KovCS_DocHandleCmp(d->group, &d->handle, hit->group, hit->doc->handle) == 0) {
            return d;
        }
    }
    return nullptr;
}

void CsvIgnoreDocDuringHitTest(CsvDoc* doc) noexcept {
    // Besides hiding the document from the hit test, this keeps its descriptor from being picked
    // up by opens without data, which search through CsvGetDocForHit.
    if (CsvDoc* d = CsDoc(doc)) d->ignore_in_hit_test = true;
}

CsvFolder* CsvGetFolderForDoc(CsvDoc* doc) noexcept {
    CsvDoc* d = CsDoc(doc);
    return d != nullptr && d->entry != nullptr ? d->entry->open : nullptr;
}

CsvHit* CsvGetHitForDoc(CsvDoc* doc) noexcept {
    CsvDoc* d = CsDoc(doc);
    return d != nullptr ? d->hit : nullptr;
}

// Judged by the attached descriptor, not by the document handle as in FetchStart.
int CsvDocIsLargeObject(CsvDoc* doc) noexcept {
    CsvDoc* d = CsDoc(doc);
    return d != nullptr && d->large_object != nullptr ? 1 : 0;
}

KovLargeObject* CsvGetLargeObjectPointer(CsvDoc* doc) noexcept {
    CsvDoc* d = CsDoc(doc);
    return d != nullptr ? d->large_object : nullptr;
}

// The descriptor is lent, not copied: it is the pointer the document itself holds. For a document
// that is not valid, `info` is left untouched.
void CsvGetLargeObjectInfoForDoc(CsvDoc* doc, CsvLargeObjectInfo* info) noexcept {
    CsvDoc* d = CsDoc(doc);
    if (d == nullptr || info == nullptr) return;
    info->descriptor = d->large_object;
    info->segment_count = d->segment_count;
    info->pages_per_segment = d->pages_per_segment;
    info->pages_in_last_segment = d->pages_in_last_segment;
}

// Meant for descriptors the application owns, such as those from CsvGetFirstDocSegmentForHit. One
// obtained from an open document is still referenced by that document.
void CsvFreeLargeObjectData(KovLargeObject* descriptor) noexcept {
    KovCS_LargeObjectFree(descriptor, 1);
}

// The texts are pointers into the application and view records, not copies. The result 1 says only
// that the document is valid; either text may still be null.
int CsvGetBuffers(CsvDoc* doc, const char** appl_text, const char** private_text) noexcept {
    CsvDoc* d = CsDoc(doc);
    if (d == nullptr) return 0;
    if (appl_text != nullptr) *appl_text = d->appl != nullptr ? d->appl->fixed_view : nullptr;
    if (private_text != nullptr)
        *private_text = d->user_view != nullptr ? d->user_view->text : nullptr;
    return 1;
}

void CsvGetCompressionTypes(CsvDoc* doc, char* res_comp, char* doc_comp) noexcept {
    CsvDoc* d = CsDoc(doc);
    if (d == nullptr) return;
    if (res_comp != nullptr) *res_comp = d->res_handle.comp_type;
    if (doc_comp != nullptr) *doc_comp = d->handle.comp_type;
}

// --- Hits --------------------------------------------------------------------------------

char CsvGetDocTypeForHit(CsvHit* hit) noexcept {
    // Both letters start as 'N', which is the answer for a hit that is not valid or has no
    // application. `cls` is there because CsDocTypeLetters fills two letters; it is not used
    // further.
    char api = 'N';
    char cls = 'N';
    if (hit != nullptr && hit->self == hit && hit->appl != nullptr) {
        CsDocTypeLetters(hit->appl->doc_type, &api, &cls);
    }
    return api;
}

void CsvGetDocNameForHit(CsvServer* session, CsvFolder* folder, CsvHit* hit, char* buffer,
                         std::int32_t length) noexcept {
    if (buffer == nullptr || length < 1) return;
    // From here on each early return leaves a valid empty string; the length test above guarantees
    // room for the terminator.
    buffer[0] = '\0';
    CsvServer* s = CsSession(session);
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    if (s == nullptr || entry == nullptr || entry->full == nullptr || !UsableHit(hit)) return;
    try {
        const KovFolder* record = entry->full;
        // The criteria marked as the name (user mask 0x08), else all.
        auto named = [&](int field) {
            // The range is tested before the index is used, as the display order supplies the
            // field numbers.
            return field >= 0 && field < record->field_count &&
                   (record->fields[field].id_info.usr_mask & 0x08) != 0;
        };
        // A first pass is needed because one marked field changes what happens to the others. With
        // display order 2, 0, 1 and only field 0 marked, the name is field 0's value; with none
        // marked it is all three in that order.
        bool any_named = false;
        for (int i = 0; i < folder->display_count; ++i)
            any_named |= named(folder->display_order[i]);
        std::string name;
        for (int i = 0; i < folder->display_count; ++i) {
            const int field = folder->display_order[i];
            if (any_named && !named(field)) continue;
            const char* value = CsGetHitValue(s, entry, hit, field, false);
            std::string text = value != nullptr ? value : "";
            // Cuts trailing blanks: "AB  " has its last other character at 1, so erasing starts at
            // 2. For an empty or all-blank text the search gives npos, and npos + 1 wraps to 0,
            // which erases everything.
            text.erase(text.find_last_not_of(' ') + 1);
            // The separator depends on the name so far, not on the new text: "A", "" and "B" give
            // "A", two blanks and "B", while empty values at the start add nothing.
            if (!name.empty()) name += ' ';
            name += text;
        }
        CsCopyCut(buffer, static_cast<std::size_t>(length), name.c_str());
    } catch (...) {
        buffer[0] = '\0';
    }
}

void CsvGetRidForHit(CsvHit* hit, std::int32_t* rid) noexcept {
    if (rid != nullptr && UsableHit(hit)) *rid = hit->doc->handle->resource;
}

// Needs only the hit and its group, so it also answers for a hit without a document handle. *sid
// is left as it was when there is no answer.
void CsvGetSidForHit(CsvHit* hit, std::int32_t* sid) noexcept {
    if (sid != nullptr && hit != nullptr && hit->self == hit && hit->group != nullptr) {
        *sid = hit->group->sid;
    }
}

void CsvGetCompressionTypesForHit(CsvServer* session, CsvHit* hit, char* res_comp,
                                  char* doc_comp) noexcept {
    CsvServer* s = CsSession(session);
    if (!UsableHit(hit)) return;
    // Answered before the session is looked at, so this letter is available even without a valid
    // session.
    if (doc_comp != nullptr) *doc_comp = hit->doc->handle->comp_type;
    if (res_comp == nullptr) return;
    *res_comp = static_cast<char>(0xFF);
    // The 0xFF set above remains as the answer when there is no session, resource id or group, or
    // when the server returns no handle.
    const std::int32_t rid = hit->doc->handle->resource;
    if (s == nullptr || rid == 0 || hit->group == nullptr) return;
    KovResHandle* read = nullptr;
    {
        CsRequest running(s);
        (void)CsOps().req.res_handle_get_info(&s->conn, hit->group->agid, hit->group->owner, rid,
                                              &read);
    }
    if (read != nullptr) *res_comp = read->comp_type;
    KovCS_ResHandleFree(read);
}

// --- Segments ----------------------------------------------------------------------------

CsvStatus CsvGetDocSegment(CsvDoc* doc, std::int32_t index, CsvDataCallback data,
                           CsvYieldFunction yield) noexcept {
    CsvDoc* d = CsDoc(doc);
    if (d == nullptr) return CsRefused(nullptr, kCsKindDocGet);
    CsvServer* s = d->session;
    CsvStatus st = CsStatusStart(s);
    // With a segment_count of 3 the valid indexes are 0 to 2; a document with a count of 0 has no
    // segment to fetch.
    if (index < 0 || index >= d->segment_count) {
        return CsSetStatus(&st, CSV_RC_FAILURE, CSV_REASON_BAD_SEGMENT);
    }
    try {
        // Only entry and data are filled in; the other fields keep their defaults, whereas
        // FetchStart also sets those for taking off a descriptor.
        CsDocRun run;
        run.entry = d->entry;
        run.data = data;
        const bool line =
            (s->retrieval_options & CSV_RETRIEVE_SEGMENTS_AS_LINE) != 0 || d->line_data;
        KovCS rc = 0;
        {
            RunScope scope(s, &run);
            CsRequest running(s, yield);
            // Segment 0 is what the document's own handle names; the others
            // are entries of the descriptor.
            rc = CsOps().doc_get(
                &s->conn, d->group, d->appl, SetOf(s, d->group), &d->doc,
                d->has_resources != 0 ? &d->res_handle : nullptr, line ? 'L' : DataType(d->appl),
                CompLetter(s, d->handle.comp_type), 'N', 0, 1, CsDocDataCallback,
                index > 0 ? d->large_object : nullptr, static_cast<std::uint32_t>(index), 0, 0);
        }
        return CsConvertReturnCode(&st, s, rc, kCsKindDocGet);
    } catch (...) {
        return CsNoMemory(s);
    }
}

// Fetches the start of a document without making an open document of it. On success the descriptor
// passes to the caller through `info`, to be released with CsvFreeLargeObjectData; without `info`
// it is freed here.
CsvStatus CsvGetFirstDocSegmentForHit(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                      CsvLargeObjectInfo* info, CsvDataCallback data) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || !UsableHit(hit) || hit->group == nullptr) {
        return CsRefused(s, kCsKindDocGet);
    }
    try {
        CsDocRun run;
        CsvStatus st = FetchStart(s, CsFolderEntryOf(folder), hit, &run, data, nullptr, nullptr,
                                  DataType(hit->appl), 'N', 0, 0);
        if (st.rc == CSV_RC_DATA_NOT_AVAILABLE) NameAsInsert(s, folder, hit);
        if (st.rc != CSV_RC_SUCCESS) return st;
        const KovLargeObject* lo = run.descriptor;
        if (info != nullptr) {
            *info = CsvLargeObjectInfo{run.descriptor, 1, 0, 0};
            if (lo != nullptr) {
                info->segment_count = static_cast<std::int32_t>(lo->seg_count);
                info->pages_per_segment = static_cast<std::int32_t>(lo->value2);
                // The last segment holds what the full ones leave over: with value1 10, value2 4
                // and 3 segments it is 10 - 4 * 2 = 2. With a single segment nothing is subtracted
                // and the result is value1.
                info->pages_in_last_segment =
                    static_cast<std::int32_t>(lo->value1 - lo->value2 * (lo->seg_count - 1));
            }
        } else if (run.descriptor != nullptr) {
            // Nobody to hand it to.
            KovCS_LargeObjectFree(run.descriptor, 1);
        }
        return st;
    } catch (...) {
        return CsNoMemory(s);
    }
}

// Counterpart of CsvGetDocSegment for a hit that is not open: the caller supplies the descriptor
// and keeps it. Only a negative index is refused here, as there is no segment count to compare
// with.
CsvStatus CsvGetDocSegmentForHit(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                 KovLargeObject* descriptor, std::int32_t index,
                                 CsvDataCallback data) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || !UsableHit(hit) || hit->group == nullptr || index < 0) {
        return CsRefused(s, kCsKindDocGet);
    }
    try {
        CsvStatus st = CsStatusStart(s);
        CsDocRun run;
        run.entry = CsFolderEntryOf(folder);
        run.data = data;
        // Only the session option counts, as there is no open document whose line_data could ask
        // for it.
        const bool line = (s->retrieval_options & CSV_RETRIEVE_SEGMENTS_AS_LINE) != 0;
        KovCS rc = 0;
        {
            RunScope scope(s, &run);
            CsRequest running(s);
            // Segment 0 is fetched by the document's own handle, so `descriptor` is passed on, and
            // needed, only from index 1.
            rc = CsOps().doc_get(&s->conn, hit->group, hit->appl, SetOf(s, hit->group), hit->doc,
                                 nullptr, line ? 'L' : DataType(hit->appl),
                                 CompLetter(s, hit->doc->handle->comp_type), 'N', 0, 1,
                                 CsDocDataCallback, index > 0 ? descriptor : nullptr,
                                 static_cast<std::uint32_t>(index), 0, 0);
        }
        return CsConvertReturnCode(&st, s, rc, kCsKindDocGet);
    } catch (...) {
        return CsNoMemory(s);
    }
}

void CsvSetDataRetrievalOptions(CsvServer* session, std::uint32_t bits, int on) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return;
    // Set even when bits are being switched off, so that a session whose options were touched
    // differs from one left at its defaults. Bits not named in `bits` keep their state, and
    // retrievals started afterwards read the new value.
    s->retrieval_options |= CSV_RETRIEVE_OPTIONS_SET;
    if (on != 0) {
        s->retrieval_options |= bits;
    } else {
        s->retrieval_options &= ~bits;
    }
}
