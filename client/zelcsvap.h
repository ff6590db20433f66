// The records behind the application-group handles (csv_applgroup.h) and
// what the units that work on them share: the application-group list and
// its entries (zelcsvap.cpp), the applications of an entry
// (zelcsvap_appl.cpp), and the folder administration that attaches groups
// to folders (zelcsvfl_admin.cpp).
//
// An entry owns its group record (a deep copy of what the server
// delivered), a per-application table with one slot per application of the
// record, in the record's order, and the group's permission rows once
// asked for. Records handed out as handles carry their own address in
// their second word, as every handle of the library does.

#ifndef CLIENT_ZELCSVAP_H_
#define CLIENT_ZELCSVAP_H_

#include <cstdint>
#include <cstring>

#include "client/zelcsvlg.h"
#include "zelcsv/csv_applgroup.h"

// A per-user view row of an application, in delivery order.
struct CsvApplIdsEntry {
    void* reserved;
    CsvApplIdsEntry* self;
    KovId id;            // the row's user id
    KovIdAppl* row;      // as delivered (KovCS_ApplIdFree)
    CsvServer* session;  // the session the row was read through
    // The user of another session the row is exported for
    // (CsvApplIdsExport); nothing in the library sets it, so an export
    // finds the user of the row's id by name (CsUserEntryFor).
    CsvUserEntry* user;
    CsvApplIdsEntry* prev;
    CsvApplIdsEntry* next;
};

// What the entry keeps for one application.
struct CsApplSlot {
    std::int32_t pid;  // the caller's value (CsvSetApplPID)
    CsvApplIdsEntry* first;
    CsvApplIdsEntry* last;
    bool retrieved;
};

// A permission row of a group, in delivery order.
struct CsvApplGroupPermsEntry {
    void* reserved;
    CsvApplGroupPermsEntry* self;
    KovIdApplGroup* row;  // as delivered (KovCS_ApplGroupIdFree)
    CsvServer* session;   // the session the row was read through
    // The user and the group of another session the row is exported for
    // (CsvApplGroupPermsExport); nothing in the library sets them, so an
    // export finds the user or group of the row's id by name
    // (CsUserEntryFor, CsGroupEntryFor).
    CsvUserEntry* user;
    CsvGroupEntry* group;
    CsvApplGroupPermsEntry* prev;
    CsvApplGroupPermsEntry* next;
};

struct CsvApplGroupEntry {
    void* reserved;
    CsvApplGroupEntry* self;
    KovApplGroup* group;  // owned, unless `borrowed`
    CsApplSlot* slots;    // slot_count slots (one per application), or null
    std::int32_t slot_count;
    CsvApplGroupPermsEntry* perms_first;
    CsvApplGroupPermsEntry* perms_last;
    bool perms_retrieved;
    // The entry refers to a record it does not own (an open folder's
    // group) and is in no list.
    bool borrowed;
    CsvServer* session;
    CsvApplGroupEntry* prev;
    CsvApplGroupEntry* next;
};

// --- What the administration units share -------------------------------------------

// The status of a function called without a logged-on session: 9/4.
inline CsvStatus CsNoSession() {
    CsvStatus status = CsStatusStart(nullptr);
    return CsSetStatus(&status, CSV_RC_FAILURE, CSV_REASON_NO_CONNECTION);
}

// --- Application-group entries -------------------------------------------------------

// The record of an entry handle, or null for a null or foreign pointer.
inline CsvApplGroupEntry* CsApplGroupEntryOf(CsvApplGroupEntry* handle) {
    return handle != nullptr && handle->self == handle ? handle : nullptr;
}

// A new entry for `group`, not in any list: owning the record (which the
// entry frees) or borrowing it. Its per-application table is zero-filled
// with a slot per application. Null when memory runs out (the record is
// then not taken).
CsvApplGroupEntry* CsNewApplGroupEntry(CsvServer* session, KovApplGroup* group, bool borrowed);
// Frees an entry that is in no list, with what it owns.
void CsFreeApplGroupEntry(CsvApplGroupEntry* entry);
// Appends an entry to its session's list.
void CsAddApplGroup(CsvServer* session, CsvApplGroupEntry* entry);

// A deep copy of `group` in a new record whose field array has room for
// `field_count` fields (at least the record's own; the extra ones zero),
// null when memory runs out. CsApplGroupFree frees such a copy.
KovApplGroup* CsCopyApplGroup(const KovApplGroup* group, std::uint16_t field_count);
void CsApplGroupFree(KovApplGroup* group);

// The table of an entry replaced by a zero-filled one with a slot per
// application of its record: the view rows and caller values go. False
// when memory runs out (the old table stays).
bool CsResetApplSlots(CsvApplGroupEntry* entry);
// Frees the view rows of one slot.
void CsApplIdsFreeSlot(CsApplSlot* slot);

// The index of the application named `name` (without regard to case) in
// `group`, or -1.
int CsApplIndexByName(const KovApplGroup* group, const char* name);

// Whether the session's server carries the cache ages of groups as type
// bits (protocol level 7128).
bool CsServerHas7128(const CsvServer* session);

#endif  // CLIENT_ZELCSVAP_H_
