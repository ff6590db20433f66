/* Notes on documents: text notes placed on a page, and comments that carry
 * binary data.
 *
 * The notes of an open document are kept in a list shared by every open
 * document of the same hit: CsvRetrieveNotes reads them from the server
 * once, newest first; adding puts a note at the head, deleting marks it
 * deleted and leaves it in the list. A note (CsvNoteItem) is valid until
 * the last open document of its hit closes or the session ends; its
 * fields may be read, never written.
 *
 * The note status of a document or hit is a letter: "Y" it has notes, "N"
 * it has none, "U" not known yet. */
#ifndef ZELCSV_CSV_NOTE_H_
#define ZELCSV_CSV_NOTE_H_

#include "zelcsv/csv_base.h"

ZELCSV_BEGIN_DECLS

/* Kinds of a note. */
#define CSV_NOTE_TEXT 'T'
#define CSV_NOTE_COMMENT 'C'

/* Sort keys of CsvSortNotes ("U", or any other letter, sorts by author). */
#define CSV_NOTE_SORT_DATE 'D'
#define CSV_NOTE_SORT_PAGE 'P'
#define CSV_NOTE_SORT_USER 'U'

/* One note. Colours are letters: D default, W white, B blue, R red, L lime,
 * G green, Y yellow, M magenta, C cyan, O orange. */
struct CsvNoteItem {
    char kind;               /* CSV_NOTE_TEXT or CSV_NOTE_COMMENT */
    unsigned char is_public; /* 1: belongs to everybody (owner 0) */
    unsigned char copy;      /* 1: may be copied */
    unsigned char deleted;   /* 1: deleted through this library */
    uint32_t page;
    int32_t x;
    int32_t y;
    char colour;
    int32_t ordinal;        /* the newest note has the highest, the oldest 1 */
    int32_t owner_id;       /* 0 public, else the owning user's or group's number */
    char userid[129];       /* the author */
    char date[128];         /* the note's time stamp in the notes date format */
    char* owner_group_name; /* the user's group that owns it, or null */
    char* text;
    void* data;
    int32_t data_length;
    CsvNoteItem* self;
    struct KovAnn* record; /* the server's record of the note */
    CsvDoc* doc;           /* the open document it was read or added for */
    CsvServer* session;
    CsvNoteItem* prev;
    CsvNoteItem* next;
};

/* Reads the notes of the document's hit from the server, once per list:
 * only when the user may view notes and the document's status is not "N"
 * (or its ignore flag is set). The list counts as read afterwards, also
 * after a failure. */
ZELCSV_API CsvStatus CsvRetrieveNotes(CsvDoc* doc) ZELCSV_NOEXCEPT;
/* The note status of a hit: its own letter when known, else that of an
 * open document of the hit, else "U". */
ZELCSV_API char CsvGetHitNoteStatus(CsvServer* session, CsvHit* hit) ZELCSV_NOEXCEPT;
/* As CsvGetHitNoteStatus, asking the server when the status is "U". */
ZELCSV_API CsvStatus CsvGetHitNoteStatusNoUnknown(CsvServer* session, CsvHit* hit,
                                                  char* status) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetDocNoteStatus(CsvDoc* doc) ZELCSV_NOEXCEPT;
/* With `ignore` non-zero, CsvRetrieveNotes reads a document whose status
 * is "N" too. */
ZELCSV_API void CsvSetIgnoreStatusForNoteRetrieval(CsvDoc* doc, int ignore) ZELCSV_NOEXCEPT;

/* Adds a text note; `text` is copied. */
ZELCSV_API CsvStatus CsvAddNote(CsvDoc* doc, int is_public, int copy, uint32_t page, int32_t x,
                                int32_t y, char colour, const char* text) ZELCSV_NOEXCEPT;
/* Adds a comment of `length` bytes of `data` (copied) and a text; `unused`
 * is not read. */
ZELCSV_API CsvStatus CsvAddComment(CsvDoc* doc, int is_public, int copy, uint32_t page, int32_t x,
                                   int32_t y, char unused, const char* text, const void* data,
                                   int32_t length) ZELCSV_NOEXCEPT;
/* Deletes a note on the server and marks it deleted; it stays in the
 * list. A note already deleted is left alone. */
ZELCSV_API CsvStatus CsvDeleteNote(CsvNoteItem* note) ZELCSV_NOEXCEPT;
/* Moves a note and changes its colour on the server; the item keeps the
 * values it was read with. A deleted note, or one the user may not update,
 * is left alone and the status is success. */
ZELCSV_API CsvStatus CsvUpdateNote(CsvNoteItem* note, int32_t x, int32_t y,
                                   char colour) ZELCSV_NOEXCEPT;
/* As CsvUpdateNote for a comment's place, text and data (copied). */
ZELCSV_API CsvStatus CsvUpdateComment(CsvNoteItem* note, int32_t x, int32_t y, const char* text,
                                      const void* data, int32_t length) ZELCSV_NOEXCEPT;

ZELCSV_API int32_t CsvGetNumNotes(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetNumNotesNotDeleted(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API CsvNoteItem* CsvGetFirstNote(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API CsvNoteItem* CsvGetLastNote(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API CsvNoteItem* CsvGetNextNote(CsvNoteItem* note) ZELCSV_NOEXCEPT;
ZELCSV_API CsvNoteItem* CsvGetPrevNote(CsvNoteItem* note) ZELCSV_NOEXCEPT;
/* A note's id: its time stamp. */
ZELCSV_API int64_t CsvGetNoteId(CsvNoteItem* note) ZELCSV_NOEXCEPT;
/* The first note of the document with that id, or null. */
ZELCSV_API CsvNoteItem* CsvGetNoteFromId(CsvDoc* doc, int64_t id) ZELCSV_NOEXCEPT;
/* Sorts the notes by CSV_NOTE_SORT_DATE, _PAGE or the author. Notes with
 * equal keys come out in the reverse of their order before. */
ZELCSV_API void CsvSortNotes(CsvDoc* doc, char key, int ascending) ZELCSV_NOEXCEPT;
/* 1 when `text` is the note's own text (the same pointer). */
ZELCSV_API int CsvNoteContainsOriginalServerText(CsvNoteItem* note,
                                                 const char* text) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_NOTE_H_ */
