// The open document: the record, the view description at its head that
// the line-data view engine reads, the notes list its hit's documents
// share, the user's view text of its application, the session's storage
// sets and the process's resource-group cache.
//
// A document is one zero-filled record, made for a hit (CsAllocateDoc) and
// put on the session's list of open documents. It holds private copies of
// the hit's KovDoc (values and handle), so that it outlives its hit and the
// annotation flag it shows is its own; the hit's flag is kept in step with
// it. Documents of one hit share one notes list: the first one makes it,
// the last one to close frees it (CsFreeDoc), handing its notes to a
// survivor before that. A large object's descriptor may be shared by
// documents of one hit too; the last one to close frees it.
//
// Units: zelcsvdc.cpp the record, its view description and the storage
// sets; zelcsvdc_get.cpp opening, segments and the small accessors;
// zelcsvdc_res.cpp resource groups; zelcsvdc_attr.cpp a large object's
// attributes and page identifiers, find lists and the retrieval message.

#ifndef CLIENT_ZELCSVDC_H_
#define CLIENT_ZELCSVDC_H_

#include <cstdint>

#include "client/zelcsvht.h"
#include "client/zelcsvlg.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"
#include "wire/zelxdrcs_users.h"
#include "zelcsv/clv.h"
#include "zelcsv/csv_doc.h"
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

// One fixed-view field of the view description (40 bytes): the record
// CsvGetLinedataFieldsForHit fills for applications.
using CsvViewField = CsvLinedataField;
static_assert(sizeof(CsvViewField) == 40, "the view engine reads 40-byte fields");

struct CsvDoc {
    // The view description, in the order the view engine reads it.
    std::uint8_t has_resources;  // a resource handle was obtained at open
    CsvResourceGroup* resgrp;    // the cached group, once found or retrieved
    char doc_type;               // API letter (CsDocTypeLetters)
    char type_class;
    std::int32_t segment_count;  // 1 for an ordinary document
    std::int32_t pages_per_segment;
    std::int32_t pages_in_last_segment;
    char orientation;  // "0", "9", "1", "2"
    char print_mode;   // "1", "2", "3", "N"
    char print_options[101];
    float paper_width;
    float paper_length;
    char record_format;  // "F", "V", "S"
    std::int32_t record_length;
    char record_delimiter[17];
    char carriage_control;  // "N", "A", "M"
    std::uint8_t table_reference;
    std::int32_t code_page;
    std::int32_t lines_per_page;
    std::int32_t convert_columns;  // the numbers after "-c" and "-l" of the conversion command
    std::int32_t convert_lines;
    char page_selection;  // "A", "C", "S"
    std::int32_t page_header_rows;
    std::int32_t field_header_rows;
    std::int32_t validation_row;
    std::int32_t validation_col;
    char validation_value[12];
    std::int32_t field_count;  // fixed-view fields of the application
    CsvViewField* fields;      // null when none
    std::uint8_t highlight;    // a field matches a criterion, or the folder has a text criterion
    std::uint8_t page_identifiers;
    CsvLogView view;        // the current logical view
    const char* appl_name;  // inside the application record
    char* edited_view;      // the view engine's copy of the parameter text, or null

    // The rest.
    CsvDoc* self;
    CsvFolderEntry* entry;
    CsvHit* hit;  // null once the hit is deleted
    std::uint16_t group_index;
    KovApplGroup* group;
    KovAppl* appl;
    KovDoc doc;               // own value array; its handle points at `handle`
    KovDocHandle handle;      // annot: "Y", "N" or "U"
    KovResHandle res_handle;  // rid negative: none held; all zero: none asked for
    KovLargeObject* large_object;
    // The attribute cursor.
    std::int64_t attr_entry;
    std::uint8_t attr_index;
    std::int32_t attr_value;
    char** held_texts;  // converted descriptor texts this document frees
    std::uint32_t held_count;
    bool line_data;  // opened to be delivered as line data
    bool texts_converted;
    bool ignore_in_hit_test;
    bool ignore_note_status;
    CsvNoteList* notes;
    CsvUserView* user_view;
    CsvServer* session;
    // A full load's hit list handed to the document, freed with it, and
    // the unlinked copy of the load's hit the document steps to
    // (CsvUnlinkNextHit): its document stays in the list.
    std::int64_t load_count;
    CsvHit* load_first;
    CsvHit* load_last;
    CsvHit load_hit;
    CsvDoc* prev;
    CsvDoc* next;
};

// A storage set read for the documents of application groups with its id
// and object-server link (null: none could be read, or id 0).
struct CsvStorageSetItem {
    KovStorageSet* set;
    KovSid sid;
    KovServer* owner;
    CsvStorageSetItem* prev;
    CsvStorageSetItem* next;
};

// A cached resource group; the handle the application holds is the
// record's address.
struct CsvResourceGroup {
    void* reserved;  // 0
    CsvResourceGroup* self;
    std::int64_t agid;
    std::int64_t rid;       // -1: its retrieval failed, no lookup matches it
    CsvServerName* server;  // the session's server name, or null
    KovResHandle handle;    // owner: the group's object-server link
    CsvResourceGroup* prev;
    CsvResourceGroup* next;
};

// The state of the document retrieval a session runs (CsvServer::doc_run).
struct CsDocRun {
    CsvFolderEntry* entry = nullptr;
    CsvDataCallback data = nullptr;
    bool large_object = false;  // the first bytes are the descriptor
    bool first_chunk = false;
    std::uint32_t expected = 0;  // the descriptor's length
    std::uint32_t received = 0;  // bytes of it received so far
    bool complete = false;
    KovLargeObject* descriptor = nullptr;
    KovCS descriptor_rc = 0;
};

// The library's data call-back of document and resource retrievals (the
// session is its first argument): hands the chunks of the session's
// running retrieval to the application, taking a large object's
// descriptor off the front; always 1.
int CsDocDataCallback(void* session, char* data, std::uint32_t length);

// Makes the record of a document of `hit` (of `group` and `appl`) and puts
// it on the session's list: it copies the document's values (texts
// duplicated) and handle, shares the notes list of another open document
// of the hit, taking over that document's annotation flag, or starts an
// empty one. Null when out of memory.
CsvDoc* CsAllocateDoc(CsvServer* session, CsvHit* hit, KovApplGroup* group, KovAppl* appl,
                      const KovDoc* doc);
// Takes the record off the session's list and frees it with what it
// holds; its notes go to another open document of the hit, or are
// destroyed with the list. The document destruct exit is called first.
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

// Completes a new record as an open makes it: type letters, view
// description, the user's view entry, segment fields, page-identifier
// byte, logical view. False when out of memory.
bool CsCompleteDoc(CsvDoc* doc, CsvFolderEntry* entry, bool line_data);

// The API letter and class of an application's data type letter.
void CsDocTypeLetters(char appl_type, char* api, char* type_class);

// The session's storage-set item of the group, made (and its set read)
// on first use; null when out of memory. The library keeps no node
// logons: a set read here has them blanked.
CsvStorageSetItem* CsGetStorageSet(CsvServer* session, KovApplGroup* group);
// Blanks the logon and password of every node of `set` (null: nothing).
void CsForgetNodeLogons(KovStorageSet* set);

// Frees the converted descriptor texts a closing document holds, or hands
// them to `heir`, which shares its descriptor.
void CsReleaseHeldTexts(CsvDoc* doc, CsvDoc* heir);

// The folder field of the first criterion, in the open folder's query
// order, that a fixed-view field named `name` matches for the folder's
// application group number `group_index`: the criterion's field maps a
// group field of that name; a view field named "1" matches instead the
// first criterion whose folder field's map type is not 1. -1 when none
// does (an empty name matches none).
int CsViewFieldCriterion(CsvFolderEntry* entry, const KovApplGroup* group, int group_index,
                         const char* name);

// The first cached resource group of (`group`, `rid`) on the session's
// server name, or null.
CsvResourceGroup* CsGetResGrp(CsvServer* session, const KovApplGroup* group, std::int64_t rid);

// Frees every note of a list (each given to the note destruct exit
// first); the count becomes 0.
void DestroyNotes(CsvNoteList* list);

#endif  // CLIENT_ZELCSVDC_H_
