// Hit lists as the families that fill and read them use them: the hit node
// each kept document carries, the per-session list of a folder entry
// (CsvHitInfo), the sorted insertion, and the removal and freeing of hits.
//
// Every document the library keeps as a hit is one block from
// KovCS_DocAllocate with kCsHitRoom extra bytes: the hit node lives in that
// room, right behind the KovDoc, and goes with it when the document is
// freed. The node is also the hit handle the application holds.
//
// A list keeps seven finger pointers with their positions, which divide it
// into eight stretches of about equal length, so that an insertion walks
// about an eighth of the list after at most four comparisons. The fingers
// are kept up to date by every insertion; a removal, or anything else that
// relinks the list on its own, marks them stale (CsInvalidateFingers) and
// the next insertion that needs them places them again with one walk.

#ifndef CLIENT_ZELCSVHT_H_
#define CLIENT_ZELCSVHT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/zelcsvlg.h"
#include "zelcsv/csv_folder.h"
#include "zelcsv/csv_hit.h"

// A hit: the list node inside its document. Fields in this order.
struct CsvHit {
    CsvFolder* folder;  // null when made; a rebuilt hit inherits its predecessor's
    CsvHit* self;       // the handle's second word points at the node
    void* reserved;
    std::uint16_t group_index;  // the group's position in the folder: its mapping row
    KovApplGroup* group;        // names the chained connection when it lives there
    KovAppl* appl;              // the hit's application within the group
    KovDoc* doc;
    CsvHit* prev;
    CsvHit* next;
};

// The room a document needs for its hit node.
inline constexpr std::uint32_t kCsHitRoom = 72;
static_assert(sizeof(CsvHit) == kCsHitRoom, "the node fills the room documents are asked for");

// Number of fingers of a list.
inline constexpr int kCsFingers = 7;

// The hits of one folder entry from one session. Fields in this order.
struct CsvHitInfo {
    CsvServer* session;  // the key of the record
    std::int64_t count;
    CsvHit* first;
    CsvHit* last;
    CsvHit* fingers[kCsFingers];  // fingers[0] null: stale, placed again when needed
    std::int64_t positions[kCsFingers];
    std::int64_t saved_count;  // a list put aside (saved hits)
    CsvHit* saved_first;
    CsvHit* saved_last;
    CsvHitInfo* prev;
    CsvHitInfo* next;
};

// The hits of one load, put aside in a folder entry until a document takes
// them (saved hits): a list record of its own, its saved fields empty.
struct CsvFullLoadHits {
    CsvHitInfo info;
};

// Which of the seven fingers moves one place on, for the eight insertions
// of a round: row i holds i + 1 ones, so that finger i stays near position
// count * (i + 1) / 8.
extern const std::uint8_t ShiftDivThisTime[kCsFingers][8];

// The node of a document allocated with kCsHitRoom extra bytes.
inline CsvHit* CsHitOfDoc(KovDoc* doc) {
    return reinterpret_cast<CsvHit*>(reinterpret_cast<char*>(doc) + sizeof(KovDoc));
}

// Makes the node of `doc` (a block with kCsHitRoom extra bytes) an unlinked
// hit of `group`, the folder's group number `group_index`, with the
// application `appl`, and returns it.
CsvHit* CsMakeHit(KovDoc* doc, KovApplGroup* group, int group_index, KovAppl* appl);

// --- The records -----------------------------------------------------------------

// The entry's CsvHitInfo of the session, or null.
CsvHitInfo* CsGetHitInfo(CsvServer* session, CsvFolderEntry* entry);
// The existing one, or a new empty one appended to the entry's list; null
// when memory runs out.
CsvHitInfo* CsAllocateHitInfo(CsvServer* session, CsvFolderEntry* entry);
// Unlinks and frees the record; its hits must have been freed before.
void CsDestroyHitInfo(CsvServer* session, CsvFolderEntry* entry);
// Count (0 without a record), first and last hit (null when empty).
std::int64_t CsGetNumHits(CsvServer* session, CsvFolderEntry* entry);
CsvHit* CsGetFirstHit(CsvServer* session, CsvFolderEntry* entry);
CsvHit* CsGetLastHit(CsvServer* session, CsvFolderEntry* entry);
// Marks the fingers of a list stale after it was relinked other than by
// CsAddToHitlist.
void CsInvalidateFingers(CsvHitInfo* info);

// --- Order --------------------------------------------------------------------------

// How two hits compare: negative when `a` goes before `b`, positive when
// after, 0 when equal.
struct CsHitOrder {
    int (*compare)(const CsHitOrder* order, CsvHit* a, CsvHit* b);
    // What the folder comparison reads.
    CsvServer* session = nullptr;
    CsvFolderEntry* entry = nullptr;
    int key_count = 0;
    const CsvSortField* keys = nullptr;
    void* context = nullptr;  // for other comparisons
};

// The folder comparison over `keys` (the open folder's sort fields, or any
// others): each key in turn compares the values of the two hits' mapped
// group fields by the folder field's type ("B" 64-bit, "D" double, "I" and
// "N" integers, "S" texts, an absent text empty; a choice criterion its
// display texts once hit values can be shown); a hit whose group does not
// map the key's field goes first in ascending order. 0 for a missing hit or
// no keys.
int CsCompareHitsForSorting(CsvServer* session, CsvFolderEntry* entry, CsvHit* a, CsvHit* b,
                            int key_count, const CsvSortField* keys);
// The order CsAddToHitlist uses.
CsHitOrder CsFolderOrder(CsvServer* session, CsvFolderEntry* entry, int key_count,
                         const CsvSortField* keys);

// --- Insertion ----------------------------------------------------------------------

// Inserts `hit` into the list given by its ends, fingers and positions of
// `count` hits, after every hit that does not go after it (so equal hits
// keep their arrival order), and returns its position. Without keys it is
// appended. With `head_walk` (or fewer than 33 hits) the walk starts at
// the head; otherwise the new hit is compared with the last hit and then
// with up to three fingers, and the walk starts at the nearest one before
// it. The caller raises its count afterwards.
std::int64_t CsInsertHit(CsvHit* hit, CsvHit** first, CsvHit** last, CsvHit** fingers,
                         std::int64_t* positions, std::int64_t count, bool head_walk,
                         const CsHitOrder& order);
// The same in the session's folder order over `keys` (`key_count` < 1: no
// keys), walking from the head when the session suppresses the
// optimisation.
std::int64_t CsAddToHitlist(CsvServer* session, CsvFolderEntry* entry, CsvHit* hit, CsvHit** first,
                            CsvHit** last, CsvHit** fingers, std::int64_t* positions,
                            std::int64_t count, int key_count, const CsvSortField* keys);
// Makes a hit of `doc` (a block with kCsHitRoom extra bytes) for the
// application group of the search in progress in the session, and inserts
// it into that search's list at `position` (appended at or past the end);
// the list's count and the search's running total go up. Null when the
// session runs no search.
CsvHit* InsertDocIntoHitlist(CsvServer* session, KovDoc* doc, std::int64_t position);

// The application of a document of `group`: the first whose identifying
// value equals the document's value of the group's application-id field
// (null as empty); the first application without such a field or a match;
// null when the group has none.
KovAppl* CsApplOfDoc(KovApplGroup* group, const KovDoc* doc);

// --- Removal --------------------------------------------------------------------------

// Frees a document with the group it was allocated for.
void CsFreeKovDoc(KovDoc* doc, KovApplGroup* group);
// Frees every hit of the entry's list (the hit destruct exit before each)
// and empties it; open documents of the entry lose their hits.
void CsDestroyHits(CsvServer* session, CsvFolderEntry* entry);
// Removes one hit from the entry's list and frees it.
void CsDeleteHit(CsvServer* session, CsvFolderEntry* entry, CsvHit* hit);

// --- Neighbours -----------------------------------------------------------------------
// Hit values (zelcsvht_values.cpp) and documents (zelcsvdc.cpp).

// The text of a hit's value of folder field `column` in the session's
// value buffer (line-data mode: `column` is a group field; the buffer
// holds kCsValueTextSize bytes and is overwritten by the next value of the
// session), or null for a missing argument or without memory.
const char* CsGetHitValue(CsvServer* session, CsvFolderEntry* entry, CsvHit* hit, int column,
                          bool line_data);
// The load name of a document's object name: the name up to three
// characters after its leading decimal number.
std::string CsLoadName(const char* object_name, std::size_t size);
// Fills `doc` (a block prepared for the hit's group) with the hit's
// document and the `count` (group field, value text) pairs read as a
// document update reads them: 0, or the reason of the first text that
// does not read, with its index in *failed and the session's inserts set.
int UpdateKovDoc(CsvServer* session, CsvFolderEntry* entry, CsvHit* hit, KovDoc* doc,
                 std::int32_t count, const std::int32_t* fields, const char* const* values,
                 std::int32_t* failed);

// --- Saved hits (zelcsvht_saved.cpp) ----------------------------------------------------

// Copies the characters at *cursor up to `separator`, a newline or the end
// into *out, and moves the cursor past the character that stopped it.
void get_value(const char** cursor, char separator, std::string* out);
// The data function of an index object's fetch: appends each piece to
// the session's full_load_data; 1 (the piece stays with the caller).
int FullLoadCallback(void* session, char* data, std::uint32_t length);
// CsvBuildHitListFromIndexFile for a logged-on session.
CsvStatus CsBuildHitListFromIndexFile(CsvServer* session, CsvFolder* folder, KovApplGroup* group,
                                      const char* object_name, KovNid primary, KovNid secondary,
                                      int* resgrp);

// Clears the hit of every open document of the session that shows `hit`,
// or with a null hit any hit of the entry.
void CsForgetHitsInOpenDocs(CsvServer* session, CsvFolderEntry* entry, CsvHit* hit);

#endif  // CLIENT_ZELCSVHT_H_
