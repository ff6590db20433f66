// Notes on open documents: reading them from the server into the list the
// hit's documents share, adding, updating and deleting them, the note
// status of documents and hits, and sorting.
//
// The list is newest first. Reading inserts each note before the first
// older one, so that notes with equal time stamps keep their arrival
// order; a note this library adds goes to the head. A note's colour is the
// first of the record's reserved bytes, where the server's note search
// looks for it.

#include <cstdlib>
#include <cstring>
#include <new>

#include "client/zelcsv_ops.h"
#include "client/zelcsvdc.h"
#include "client/zelcsvht.h"
#include "platform/zeldate.h"
#include "request/zelcs_annotations.h"
#include "zelcsv/csv_perms.h"

namespace {

// Bits of a record's type. A new record gets one copy bit and one kind bit, so a copyable text
// note is 2 | 4 = 6 and a comment that is not copyable is 1 | 8 = 9. Reading back tests kCopy, and
// kTextNote for the kind.
constexpr std::uint32_t kNoCopy = 1;
constexpr std::uint32_t kCopy = 2;
constexpr std::uint32_t kTextNote = 4;
constexpr std::uint32_t kComment = 8;

// Colour letters by the record's colour code.
constexpr char kColours[] = "DWBRLGYMCO";

// The code is the letter's index in kColours, so 'R' gives 3. The zero letter is tested first
// because strchr would find the terminator and yield 10; that letter and unknown ones give 0,
// which reads back as 'D'.
unsigned char ColourCode(char letter) {
    const char* at = letter != '\0' ? std::strchr(kColours, letter) : nullptr;
    return at != nullptr ? static_cast<unsigned char>(at - kColours) : 0;
}

// sizeof counts the terminator, so the valid codes are 0 to 9; a higher byte from a record falls
// back to 'D' instead of indexing past the letters.
char ColourLetter(unsigned char code) {
    return code < sizeof kColours - 1 ? kColours[code] : 'D';
}

// Sets the annotation flag of the documents that share `list`, and of
// their hits.
void SetNoteStatus(CsvServer* s, const CsvNoteList* list, char status) {
    // Several open documents can share one list, so the walk goes on after a match. The hit's own
    // handle is set as well because CsvGetHitNoteStatus looks there before it looks at open
    // documents.
    for (CsvDoc* d = s->open_docs.first; d != nullptr; d = d->next) {
        if (d->notes != list) continue;
        d->handle.annot = status;
        if (d->hit != nullptr && d->hit->doc != nullptr && d->hit->doc->handle != nullptr)
            d->hit->doc->handle->annot = status;
    }
}

// The name of the user's group numbered `gid` on the document's server.
const char* OwnerGroupName(CsvServer* s, const CsvDoc* doc, std::int32_t gid) {
    // An id of 0 marks a public note, which has no owner group. Otherwise the result points into
    // the session's held group and is not a copy; an id that matches no held group, such as a
    // user's own number, gives null.
    if (gid == 0) return nullptr;
    for (KovGroupNode* n = CsHeldGroups(s, doc->group); n != nullptr; n = n->next) {
        if (n->group != nullptr && n->group->gid == gid) return n->group->name;
    }
    return nullptr;
}

// Puts the item in front of `before`, or at the tail when `before` is null. Both links of the item
// are overwritten, so CsvSortNotes can move an item straight from one chain to another. The count
// is left to the caller.
void Link(CsvNoteList* list, CsvNoteItem* item, CsvNoteItem* before) {
    item->next = before;
    item->prev = before != nullptr ? before->prev : list->last;
    (item->prev != nullptr ? item->prev->next : list->first) = item;
    (before != nullptr ? before->prev : list->last) = item;
}

// The note row call-back of retrievals and of this library's additions:
// the session's current note document takes the record. 0: kept.
int NotesQueryCallback(void* user, void* row) {
    // Returning 0 passes ownership of the record to the new item, and DestroyNotes frees it later.
    // On 1 nothing has been linked and the record still belongs to the caller, as AddNoteOrComment
    // relies on.
    auto* s = static_cast<CsvServer*>(user);
    auto* ann = static_cast<KovAnn*>(row);
    CsvDoc* doc = s->note_doc;
    if (doc == nullptr || ann == nullptr) return 1;
    if ((ann->type & kComment) != 0 && !CsGlobals().comments_supported) return 1;
    // A missing text becomes an allocated empty string, so item->text is not null when a note
    // enters the list. It has to come from the heap because it is released like other note texts.
    if (ann->text_buf == nullptr &&
        (ann->text_buf = static_cast<char*>(std::calloc(1, 1))) == nullptr)
        return 1;
    auto* item = static_cast<CsvNoteItem*>(std::calloc(1, sizeof(CsvNoteItem)));
    if (item == nullptr) return 1;
    CsvNoteList* list = doc->notes;
    CsvNoteItem* before = list->first;
    if (!s->note_adding) {
        // The >= steps past equal stamps: with 30, 20, 20 in the list, a new 20 goes to the end
        // and a 25 goes between 30 and the first 20.
        while (before != nullptr && before->record->time_stamp >= ann->time_stamp)
            before = before->next;
    }
    Link(list, item, before);
    ++list->count;

    item->kind = (ann->type & kTextNote) != 0 ? CSV_NOTE_TEXT : CSV_NOTE_COMMENT;
    // The same id field serves as the public mark (0) and as the owner's number.
    item->is_public = ann->id == 0;
    item->copy = (ann->type & kCopy) != 0;
    item->page = ann->page;
    item->x = ann->x_off;
    item->y = ann->y_off;
    item->colour = ColourLetter(ann->reserved[0]);
    item->owner_id = ann->id;
    CsCopyCut(item->userid, sizeof item->userid, ann->userid);
    item->owner_group_name = const_cast<char*>(OwnerGroupName(s, doc, ann->id));
    (void)KovDate_DateToString(item->date, ann->time_stamp, CsGlobals().notes_datetime_format, 'Z');
    // Text and data are shared with the record, not copied. They part when CsvUpdateComment gives
    // the record new buffers, and from then on the item's old ones are freed separately.
    item->text = ann->text_buf;
    item->data = ann->image_buf;
    item->data_length = static_cast<std::int32_t>(ann->image_len);
    // The item's own address is the mark by which Note() recognises a handle.
    item->self = item;
    item->record = ann;
    item->doc = doc;
    item->session = s;

    if (s->note_adding) {
        // The count already includes this note, so the new head gets the highest number and the
        // others keep theirs.
        item->ordinal = list->count;
    } else {
        // An insertion can land in the middle, so the whole list is renumbered from the head down:
        // three notes get 3, 2, 1 and the oldest is 1.
        std::int32_t ordinal = list->count;
        for (CsvNoteItem* n = list->first; n != nullptr; n = n->next) n->ordinal = ordinal--;
    }
    return 0;
}

// The note behind a handle whose document and session are alive, or null.
CsvNoteItem* Note(CsvNoteItem* handle) {
    // The self test also turns down a copy of an item, since the copy still holds the first one's
    // address.
    if (handle == nullptr || handle->self != handle || CsDoc(handle->doc) == nullptr)
        return nullptr;
    return handle;
}

// Copies `length` bytes of `data` (none when null or empty) into *to.
bool CopyData(const void* data, std::int32_t length, void** to, std::uint32_t* to_length) {
    *to = nullptr;
    *to_length = 0;
    // Having nothing to copy counts as success and leaves null and 0 in the outputs; false means
    // that memory ran out.
    if (data == nullptr || length <= 0) return true;
    if ((*to = std::malloc(static_cast<std::size_t>(length))) == nullptr) return false;
    std::memcpy(*to, data, static_cast<std::size_t>(length));
    *to_length = static_cast<std::uint32_t>(length);
    return true;
}

// Builds the record, sends it to the server and only then touches the shared list, so a refused or
// failed addition leaves the list and the note status unchanged. The record is owned here until
// NotesQueryCallback accepts it.
CsvStatus AddNoteOrComment(CsvDoc* handle, int is_public, int copy, std::uint32_t page,
                           std::int32_t x, std::int32_t y, char colour, const char* text,
                           const void* data, std::int32_t length) {
    CsvDoc* doc = CsDoc(handle);
    if (doc == nullptr) return CsStatusStart(nullptr);
    CsvServer* s = doc->session;
    CsvStatus st = CsStatusStart(s);
    auto* ann = static_cast<KovAnn*>(std::calloc(1, sizeof(KovAnn)));
    if (ann == nullptr) return CsNoMemory(s);
    CsCopyCut(ann->userid, sizeof ann->userid, s->user.userid);
    if (is_public != 0) {
        // The owner id is picked in falling order: 0 for a public note, the session's current
        // group, the user in the security id of the document's group, and last the user's own
        // number.
        ann->id = 0;
    } else if (s->current_group != nullptr && s->current_group->group != nullptr) {
        ann->id = s->current_group->group->gid;
    } else if (doc->group != nullptr && doc->group->owner != nullptr &&
               doc->group->owner->sec_id != nullptr) {
        ann->id = doc->group->owner->sec_id->user;
    } else {
        ann->id = s->user_number;
    }
    // The kind follows from the data length alone, so a comment added with length 0 is stored as a
    // text note.
    ann->type = (copy != 0 ? kCopy : kNoCopy) | (length <= 0 ? kTextNote : kComment);
    ann->page = page;
    ann->x_off = x;
    ann->y_off = y;
    ann->reserved[0] = ColourCode(colour);
    // The record was zeroed at allocation, so whichever copy fails, the buffers not yet made are
    // null when the record is freed.
    if ((text != nullptr && (ann->text_buf = strdup(text)) == nullptr) ||
        !CopyData(data, length, &ann->image_buf, &ann->image_len)) {
        (void)KovCS_AnnFree(ann);
        return CsNoMemory(s);
    }
    KovCS rc;
    {
        // The inner block ends the CsRequest object as soon as the call returns, before the result
        // is converted.
        CsRequest running(s);
        rc = CsOps().req.ann_add(&s->conn, doc->group, &doc->doc, ann);
    }
    CsConvertReturnCode(&st, s, rc, kCsKindNoteAdd);
    if (st.rc != CSV_RC_SUCCESS) {
        (void)KovCS_AnnFree(ann);
        return st;
    }
    // This must hold even when the note is not listed below: a status left at 'N' would make the
    // next CsvRetrieveNotes skip the server and miss the new note.
    SetNoteStatus(s, doc->notes, 'Y');
    // The note is listed at once if the list has been read, or if the user may not view notes and
    // so no retrieval would bring it. In the remaining case listing it now would make it appear
    // twice after the retrieval.
    if (doc->notes->retrieved || CsvPermToViewNotes(doc) == 0) {
        // The callback has no parameter for the document or the mode, so both travel in the
        // session. They are reset right after, or later rows would go to this document's list head
        // instead of their place by time.
        s->note_doc = doc;
        s->note_adding = true;
        const int handed_back = NotesQueryCallback(s, ann);
        s->note_adding = false;
        s->note_doc = nullptr;
        // A refusal by the callback leaves the record here to be freed. The returned status is
        // still success, because the server has stored the note.
        if (handed_back != 0) (void)KovCS_AnnFree(ann);
    } else {
        (void)KovCS_AnnFree(ann);  // the next retrieval brings it
    }
    return st;
}

// Runs one change request on a note's record.
CsvStatus ChangeNote(CsvNoteItem* note,
                     KovCS (*KovXportOps::*op)(KovServer*, KovApplGroup*, KovDoc*, KovAnn*),
                     int kind) {
    // Deleting and updating differ only in the table slot passed as `op`. The request carries the
    // note's record, so callers write their changes into it before calling.
    CsvServer* s = note->session;
    CsvStatus st = CsStatusStart(s);
    KovCS rc;
    {
        CsRequest running(s);
        rc = (CsOps().req.*op)(&s->conn, note->doc->group, &note->doc->doc, note->record);
    }
    return CsConvertReturnCode(&st, s, rc, kind);
}

// Whether `note` may be updated: not deleted, and the user may.
bool Updatable(const CsvNoteItem* note) {
    // CsvUpdateNote and CsvUpdateComment answer a note that fails this test with a fresh status
    // and send no request.
    return note->deleted == 0 && CsvPermToUpdateNotes(note->doc) != 0;
}

template <typename Call>
CsvStatus Guarded(CsvServer* s, Call call) noexcept {
    // The exported functions are noexcept, so an exception leaving them would end the process.
    // Whatever is thrown is reported as out of memory.
    try {
        return call();
    } catch (...) {
        return CsNoMemory(s);
    }
}

// The sort key comparison of `a` against `b`: below 0, 0 or above.
int CompareKey(const CsvNoteItem* a, const CsvNoteItem* b, char key) {
    // Time stamps are compared, not subtracted, since the difference of two 64-bit values need not
    // fit an int. A key other than date or page sorts by user id in byte order.
    switch (key) {
        case CSV_NOTE_SORT_DATE:
            return a->record->time_stamp < b->record->time_stamp   ? -1
                   : a->record->time_stamp > b->record->time_stamp ? 1
                                                                   : 0;
        case CSV_NOTE_SORT_PAGE:
            return a->page < b->page ? -1 : a->page > b->page ? 1 : 0;
        default:
            return std::strcmp(a->userid, b->userid);
    }
}

}  // namespace

void DestroyNotes(CsvNoteList* list) {
    if (list == nullptr) return;
    // The exit is loaded once, so the whole list is torn down with the same function even if it is
    // replaced meanwhile.
    const CsvNoteDestructExit exit = CsGlobals().note_exit.load();
    CsvNoteItem* n = list->first;
    while (n != nullptr) {
        CsvNoteItem* next = n->next;
        // The exit runs before anything of the item is freed, so it still sees the text, the data
        // and the record.
        if (exit != nullptr) exit(n);
        // A comment's update left the text and data it was read with to the
        // item; they go with it.
        if (n->text != n->record->text_buf) std::free(n->text);
        // As with the text, equal pointers mean that the record owns the buffer and frees it;
        // freeing it here too would be a double free.
        if (n->data != n->record->image_buf) std::free(n->data);
        (void)KovCS_AnnFree(n->record);
        std::free(n);
        n = next;
    }
    list->first = list->last = nullptr;
    list->count = 0;
}

CsvStatus CsvRetrieveNotes(CsvDoc* handle) noexcept {
    CsvDoc* doc = CsDoc(handle);
    if (doc == nullptr) return CsStatusStart(nullptr);
    CsvServer* s = doc->session;
    CsvStatus st = CsStatusStart(s);
    CsvNoteList* list = doc->notes;
    // Three cases need no request: the list was read before, the user may not view notes, or the
    // document is known to have none. The last is ignored when the caller asked for that through
    // CsvSetIgnoreStatusForNoteRetrieval.
    if (list->retrieved || CsvPermToViewNotes(doc) == 0 ||
        (!doc->ignore_note_status && doc->handle.annot == 'N')) {
        list->retrieved = true;
        return st;
    }
    // NotesQueryCallback finds its target list through this field and refuses rows while it is
    // null, so it must be set before the query and cleared after it.
    s->note_doc = doc;
    if (CsvServerDocSupport(s, doc, 4) != 0) (void)CsvGetNumGroupsForDoc(s, doc, nullptr);
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.ann_query(&s->conn, doc->group != nullptr ? doc->group->agid : 0,
                                   doc->group != nullptr ? doc->group->owner : nullptr,
                                   &doc->handle, NotesQueryCallback);
    }
    s->note_doc = nullptr;
    CsConvertReturnCode(&st, s, rc, kCsKindNoteQuery);
    // The status is corrected from what actually arrived; after a failed query the count proves
    // nothing, so the old letter stays.
    if (st.rc == CSV_RC_SUCCESS) SetNoteStatus(s, list, list->count > 0 ? 'Y' : 'N');
    // The mark is set on failure too, so later calls return without a second query and without
    // doubling rows already listed.
    list->retrieved = true;
    return st;
}

char CsvGetHitNoteStatus(CsvServer* session, CsvHit* hit) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || hit == nullptr) return 'U';
    const char own =
        hit->doc != nullptr && hit->doc->handle != nullptr ? hit->doc->handle->annot : 'U';
    // A definite letter on the hit wins. With 'U' the first open document of the hit is asked, and
    // without one the answer stays 'U'.
    if (own == 'Y' || own == 'N') return own;
    for (CsvDoc* d = s->open_docs.first; d != nullptr; d = d->next) {
        if (d->hit == hit) return CsvGetDocNoteStatus(d);
    }
    return 'U';
}

CsvStatus CsvGetHitNoteStatusNoUnknown(CsvServer* session, CsvHit* hit, char* status) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || hit == nullptr) return CsStatusStart(s);
    CsvStatus st = CsStatusStart(s);
    char letter = CsvGetHitNoteStatus(s, hit);
    // Only an unknown status costs a request, and only if the hit has a document handle to receive
    // the answer.
    if (letter == 'U' && hit->doc != nullptr && hit->doc->handle != nullptr) {
        KovCS rc;
        {
            CsRequest running(s);
            // No row callback is passed, so no notes are listed and note_doc is not needed. The
            // answer is picked up by reading the hit's status again, which can still be 'U', for
            // example after a failure.
            rc = CsOps().req.ann_query(&s->conn, hit->group != nullptr ? hit->group->agid : 0,
                                       hit->group != nullptr ? hit->group->owner : nullptr,
                                       hit->doc->handle, nullptr);
        }
        CsConvertReturnCode(&st, s, rc, kCsKindNoteQuery);
        letter = CsvGetHitNoteStatus(s, hit);
    }
    if (status != nullptr) *status = letter;
    return st;
}

char CsvGetDocNoteStatus(CsvDoc* handle) noexcept {
    CsvDoc* doc = CsDoc(handle);
    return doc != nullptr ? doc->handle.annot : 'U';
}

void CsvSetIgnoreStatusForNoteRetrieval(CsvDoc* handle, int ignore) noexcept {
    // This has no effect once the list is marked as retrieved, because CsvRetrieveNotes tests that
    // mark first.
    if (CsvDoc* doc = CsDoc(handle)) doc->ignore_note_status = ignore != 0;
}

CsvStatus CsvAddNote(CsvDoc* doc, int is_public, int copy, std::uint32_t page, std::int32_t x,
                     std::int32_t y, char colour, const char* text) noexcept {
    return Guarded(doc != nullptr ? doc->session : nullptr, [&] {
        return AddNoteOrComment(doc, is_public, copy, page, x, y, colour, text, nullptr, 0);
    });
}

CsvStatus CsvAddComment(CsvDoc* doc, int is_public, int copy, std::uint32_t page, std::int32_t x,
                        std::int32_t y, char, const char* text, const void* data,
                        std::int32_t length) noexcept {
    return Guarded(doc != nullptr ? doc->session : nullptr, [&] {
        // The caller's colour is ignored: a comment is always stored with 'B', code 2.
        return AddNoteOrComment(doc, is_public, copy, page, x, y, 'B', text, data, length);
    });
}

CsvStatus CsvDeleteNote(CsvNoteItem* handle) noexcept {
    CsvNoteItem* note = Note(handle);
    if (note == nullptr) return CsStatusStart(nullptr);
    if (note->deleted != 0) return CsStatusStart(note->session);
    CsvStatus st = ChangeNote(note, &KovXportOps::ann_delete, kCsKindNoteDelete);
    if (st.rc != CSV_RC_SUCCESS) return st;
    // The item stays linked and counted, so handles and walks over the list remain valid; callers
    // tell it apart by this mark. A second delete returns early without a request.
    note->deleted = 1;
    CsvNoteList* list = note->doc->notes;
    // When the last undeleted note goes, the documents sharing the list and their hits change to
    // 'N'.
    if (CsvGetNumNotesNotDeleted(note->doc) == 0) SetNoteStatus(note->session, list, 'N');
    return st;
}

CsvStatus CsvUpdateNote(CsvNoteItem* handle, std::int32_t x, std::int32_t y, char colour) noexcept {
    CsvNoteItem* note = Note(handle);
    if (note == nullptr) return CsStatusStart(nullptr);
    if (!Updatable(note)) return CsStatusStart(note->session);
    // Position and colour go into the record, which is what the request sends; the text is left as
    // it is.
    note->record->x_off = x;
    note->record->y_off = y;
    note->record->reserved[0] = ColourCode(colour);
    return ChangeNote(note, &KovXportOps::ann_update, kCsKindNoteUpdate);
}

CsvStatus CsvUpdateComment(CsvNoteItem* handle, std::int32_t x, std::int32_t y, const char* text,
                           const void* data, std::int32_t length) noexcept {
    CsvNoteItem* note = Note(handle);
    if (note == nullptr) return CsStatusStart(nullptr);
    if (!Updatable(note)) return CsStatusStart(note->session);
    // The new copies are made first, so that running out of memory leaves
    // the note as it was.
    char* new_text = nullptr;
    void* new_data = nullptr;
    std::uint32_t new_length = 0;
    if ((text != nullptr && (new_text = strdup(text)) == nullptr) ||
        !CopyData(data, length, &new_data, &new_length)) {
        // Here new_data is null, since either its copy failed or it was never tried, so the text
        // is all there is to release.
        std::free(new_text);
        return CsNoMemory(note->session);
    }
    KovAnn* r = note->record;
    r->x_off = x;
    r->y_off = y;
    // The item keeps pointing at the text it was read with, which stays
    // alive with the record's old text until the note goes.
    if (r->text_buf != note->text) std::free(r->text_buf);
    r->text_buf = new_text;
    // The first update finds the buffer shared with the item and keeps it; a second update finds
    // the first one's copy and frees it. Null data leaves the record without data.
    if (r->image_buf != note->data) std::free(r->image_buf);
    r->image_buf = new_data;
    r->image_len = new_length;
    return ChangeNote(note, &KovXportOps::ann_update, kCsKindNoteUpdate);
}

std::int32_t CsvGetNumNotes(CsvDoc* handle) noexcept {
    CsvDoc* doc = CsDoc(handle);
    // Deleted notes are included; CsvGetNumNotesNotDeleted leaves them out.
    return doc != nullptr ? doc->notes->count : 0;
}

std::int32_t CsvGetNumNotesNotDeleted(CsvDoc* handle) noexcept {
    CsvDoc* doc = CsDoc(handle);
    if (doc == nullptr) return 0;
    std::int32_t n = 0;
    for (CsvNoteItem* note = doc->notes->first; note != nullptr; note = note->next)
        n += note->deleted == 0;
    return n;
}

CsvNoteItem* CsvGetFirstNote(CsvDoc* handle) noexcept {
    CsvDoc* doc = CsDoc(handle);
    return doc != nullptr && doc->notes->count > 0 ? doc->notes->first : nullptr;
}

CsvNoteItem* CsvGetLastNote(CsvDoc* handle) noexcept {
    CsvDoc* doc = CsDoc(handle);
    return doc != nullptr && doc->notes->count > 0 ? doc->notes->last : nullptr;
}

CsvNoteItem* CsvGetNextNote(CsvNoteItem* note) noexcept {
    // Deleted notes are visited as well, and the order is the one left by the last CsvSortNotes.
    return Note(note) != nullptr ? note->next : nullptr;
}

CsvNoteItem* CsvGetPrevNote(CsvNoteItem* note) noexcept {
    return Note(note) != nullptr ? note->prev : nullptr;
}

std::int64_t CsvGetNoteId(CsvNoteItem* note) noexcept {
    // The time stamp doubles as the id, and 0 stands for a handle that is not valid.
    return Note(note) != nullptr ? note->record->time_stamp : 0;
}

CsvNoteItem* CsvGetNoteFromId(CsvDoc* handle, std::int64_t id) noexcept {
    CsvDoc* doc = CsDoc(handle);
    if (doc == nullptr) return nullptr;
    for (CsvNoteItem* n = doc->notes->first; n != nullptr; n = n->next) {
        // If two notes share a stamp, the first in the current order is returned, so sorting can
        // change which one that is.
        if (n->record->time_stamp == id) return n;
    }
    return nullptr;
}

// Insertion sort that relinks the existing items, so handles, ordinals and the count are
// unaffected.
void CsvSortNotes(CsvDoc* handle, char key, int ascending) noexcept {
    CsvDoc* doc = CsDoc(handle);
    if (doc == nullptr) return;
    CsvNoteList* list = doc->notes;
    CsvNoteList sorted;
    CsvNoteItem* n = list->first;
    while (n != nullptr) {
        // Link overwrites the item's next pointer, so the rest of the old chain has to be
        // remembered first.
        CsvNoteItem* next = n->next;
        CsvNoteItem* before = sorted.first;
        while (before != nullptr) {
            const int c = CompareKey(before, n, key);
            // Stopping on equality puts a later item before its equals, which reverses ties in
            // both directions: pages 2a, 1, 2b sorted ascending become 1, 2b, 2a.
            if (ascending != 0 ? c >= 0 : c <= 0) break;
            before = before->next;
        }
        Link(&sorted, n, before);
        n = next;
    }
    list->first = sorted.first;
    list->last = sorted.last;
}

int CsvNoteContainsOriginalServerText(CsvNoteItem* note, const char* text) noexcept {
    // Compares addresses, not characters: an equal string held elsewhere gives 0, while the item's
    // own text pointer still matches after CsvUpdateComment.
    return Note(note) != nullptr && text != nullptr && text == note->text;
}
