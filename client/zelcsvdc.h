// The open document as notes and logical views use it: the record, the
// notes list its hit's documents share, and the user's view text of its
// application.
//
// A document is one zero-filled record, made for a hit (CsAllocateDoc) and
// put on the session's list of open documents. It holds private copies of
// the hit's KovDoc and handle, so that the annotation flag it shows is its
// own; the hit's flag is kept in step with it. Documents of one hit share
// one notes list: the first one makes it, the last one to close frees it
// (CsFreeDoc), handing its notes to a survivor before that.

#ifndef CLIENT_ZELCSVDC_H_
#define CLIENT_ZELCSVDC_H_

#include <cstdint>

#include "client/zelcsvlg.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"
#include "zelcsv/clv.h"
#include "zelcsv/csv_note.h"

// The notes of one hit's open documents, newest first.
struct CsvNoteList {
    bool retrieved = false;
    std::int32_t count = 0;
    CsvNoteItem* first = nullptr;
    CsvNoteItem* last = nullptr;
};

// The user's private view text of one application, read with the
// application record and kept for the session.
struct CsvUserView {
    KovAppl* appl;
    std::int64_t agid;
    std::int64_t aid;
    bool created_empty;  // nothing stored yet: the next save adds
    char* text;          // the text inside appl->id_appl
    CsvUserView* prev;
    CsvUserView* next;
};

struct CsvDoc {
    std::int32_t field_count;  // fixed-view fields of the application
    CsvLogView view;           // the current logical view
    CsvDoc* self;
    CsvFolderEntry* entry;
    CsvHit* hit;  // null once the hit is deleted
    std::uint16_t group_index;
    KovApplGroup* group;
    KovAppl* appl;
    KovDoc doc;           // its handle points at `handle`
    KovDocHandle handle;  // annot: "Y", "N" or "U"
    bool ignore_note_status;
    CsvNoteList* notes;
    CsvUserView* user_view;
    CsvServer* session;
    CsvDoc* prev;
    CsvDoc* next;
};

// Makes the record of a document of `hit` (of `group` and `appl`) and puts
// it on the session's list: it shares the notes list of another open
// document of the hit, taking over that document's annotation flag, or
// starts an empty one. Null when out of memory.
CsvDoc* CsAllocateDoc(CsvServer* session, CsvHit* hit, KovApplGroup* group, KovAppl* appl,
                      const KovDoc* doc);
// Takes the record off the session's list and frees it; its notes go to
// another open document of the hit, or are destroyed with the list.
void CsFreeDoc(CsvDoc* doc);

// The open document behind a handle, or null.
CsvDoc* CsDoc(CsvDoc* handle);

// The connection that serves the document's application group.
KovServer* CsDocConnection(CsvDoc* doc);

// The user's permission words on the document's application group: the
// administration word (0x08 private logical views) and the annotation
// word (0x01 view, 0x02 add, 0x04 delete, 0x08 update, 0x40 copy).
std::uint16_t CsDocAdminPerms(const CsvDoc* doc);
std::uint16_t CsDocNotePerms(const CsvDoc* doc);

// The session's view entry of `appl` in `group`, made when missing (an
// empty text is put into the application's record when it has none, and
// the entry is marked created-empty). Null when out of memory.
CsvUserView* CsUserViewFor(CsvServer* session, const KovApplGroup* group, KovAppl* appl);

// Frees every note of a list (each given to the note destruct exit
// first); the count becomes 0.
void DestroyNotes(CsvNoteList* list);

#endif  // CLIENT_ZELCSVDC_H_
