// Applications of an application group (csv_applgroup.h): reading them
// from an entry of the session's group list, an information record to read
// and change one, adding, changing and deleting them on the server, and
// the per-user view rows of an application.
//
// The applications live in the entry's group record, in the order of its
// application array; the entry's table holds a slot per application in
// the same order (the caller's printer id for exports and the view rows).
// Adding or deleting an application rebuilds the array and gives the
// entry a new, empty table: a slot never belongs to another application.
//
// An application names its printer by the session's printer list. A
// printer id the list does not know reads as "**********", and that name
// given back on update keeps the application's printer.

#include <cstdlib>
#include <cstring>

#include "client/zelcsv_codes.h"
#include "client/zelcsv_ops.h"
#include "client/zelcsvap.h"
#include "content/zelparms.h"
#include "request/zelcs.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdr.h"

namespace {

// The flag is only set here, not cleared, so a caller runs several copies against one flag and
// tests it once at the end. A null text gives a null copy and does not count as a failure.
char* Duplicate(const char* text, bool* failed) {
    if (text == nullptr) return nullptr;
    char* copy = strdup(text);
    if (copy == nullptr) *failed = true;
    return copy;
}

// The record of an entry handle when it belongs to `s`.
CsvApplGroupEntry* EntryOf(CsvServer* s, CsvApplGroupEntry* handle) {
    CsvApplGroupEntry* e = CsApplGroupEntryOf(handle);
    // The group is part of the test, so a caller that gets an entry back reads e->group without a
    // test of its own. An entry of another session is treated like no entry.
    return e != nullptr && e->session == s && e->group != nullptr ? e : nullptr;
}

// Application `index` of an entry, or null for a bad index.
KovAppl* ApplAt(CsvApplGroupEntry* handle, std::int32_t index) {
    // Valid indexes run from 0 to appl_count - 1. The result points into the group's array, so it
    // must not be kept across CsvApplAdd, which replaces the array, or CsvApplDelete, which moves
    // the records in it.
    CsvApplGroupEntry* e = CsApplGroupEntryOf(handle);
    if (e == nullptr || e->group == nullptr || e->group->appls == nullptr || index < 0 ||
        index >= e->group->appl_count) {
        return nullptr;
    }
    return &e->group->appls[index];
}

// The slot of application `index`, or null.
CsApplSlot* SlotAt(CsvApplGroupEntry* handle, std::int32_t index) {
    CsvApplGroupEntry* e = CsApplGroupEntryOf(handle);
    // The slot count is tested as well as the application count, because the table can be the
    // shorter one: when CsvApplAdd gets no memory for a new table the old one stays, and the new
    // last application has no slot in it.
    if (ApplAt(handle, index) == nullptr || index >= e->slot_count) return nullptr;
    return &e->slots[index];
}

// The application named `name` of an entry, or null.
KovAppl* ApplNamed(CsvApplGroupEntry* handle, const char* name) {
    CsvApplGroupEntry* e = CsApplGroupEntryOf(handle);
    if (e == nullptr || e->group == nullptr || name == nullptr) return nullptr;
    const int i = CsApplIndexByName(e->group, name);
    return i >= 0 ? &e->group->appls[i] : nullptr;
}

// Takes what an add and an update take from an information record into
// `appl`: texts (a null text is none), letters, size, expiry, and the
// printer (`keep` is the id the printer marker keeps). A letter no row of
// its table holds passes unchanged, for the server to judge. False when
// memory runs out.
bool TakeInfo(CsvServer* s, const CsvApplInfo& info, KovPid keep, KovAppl* appl) {
    CsCopyCut(appl->name, sizeof appl->name, info.name);
    CsCopyCut(appl->description, sizeof appl->description, info.description);
    // The letter itself is handed over as the fallback too, which is how an unlisted letter gets
    // through unchanged.
    appl->doc_type = CsLetterToRecord(CsvToDocTypes, info.doc_type, info.doc_type);
    appl->doc_comp_type = CsLetterToRecord(CsvToCompTypes, info.doc_comp_type, info.doc_comp_type);
    appl->res_comp_type = CsLetterToRecord(CsvToCompTypes, info.res_comp_type, info.res_comp_type);
    appl->idx_type = CsLetterToRecord(CsvToIdxTypes, info.idx_type, info.idx_type);
    appl->comp_obj_size = static_cast<std::uint32_t>(info.comp_obj_size);
    appl->db_exp_date = static_cast<std::uint32_t>(info.db_exp_date);
    // Three cases: no name clears the printer, the marker takes `keep`, and another name is looked
    // up in the session's list. Say an application has printer id 7 and the list does not know it:
    // CsvGetApplInfo shows the marker, and an update with that record passes 7 as `keep`, so 7 is
    // sent again. CsvApplAdd passes 0, so there the marker means no printer.
    if (info.printer == nullptr) {
        appl->pid = 0;
    } else if (std::strcmp(info.printer, kCsUnknownPrinter) == 0) {
        appl->pid = keep;
    } else {
        appl->pid = CsPrinterIdForName(s, info.printer);
    }
    // On an update `appl` is a copy that already owns texts, so these go before the fields are
    // overwritten. On an add the fields are still null and the calls do nothing.
    std::free(appl->alias.str);
    std::free(appl->fixed_view);
    std::free(appl->indexer);
    std::free(appl->preprocessor);
    // The four copies run even when one of them fails. That way no field keeps a pointer freed
    // above, and the caller can hand the record to FreeAppl whether or not this succeeds.
    bool failed = false;
    appl->alias.str = Duplicate(info.alias, &failed);
    appl->fixed_view = Duplicate(info.fixed_view, &failed);
    appl->indexer = Duplicate(info.indexer, &failed);
    appl->preprocessor = Duplicate(info.preprocessor, &failed);
    // The parameter buffers as the session's code page writes them.
    const int code_page = CsGlobals().gui_codepage;
    // The fixing is done on the record's own copies, so the texts of the caller's information
    // record stay as they are.
    if (appl->fixed_view != nullptr) ParmsFixBuffer(appl->fixed_view, code_page);
    if (appl->preprocessor != nullptr) ParmsFixBuffer(appl->preprocessor, code_page);
    // The permission part is not the application's to send.
    std::free(appl->id_appl.user_view);
    // Resetting the whole part also drops the pointer to the view text just freed, which FreeAppl
    // would otherwise meet again.
    appl->id_appl = KovIdAppl{};
    return !failed;
}

// Releases what the record points to, not the record itself: callers pass records on the stack and
// elements in the middle of an application array.
void FreeAppl(KovAppl* appl) {
    (void)ZelXDR_Free(ZelXDR_KovAppl, appl);
}

// The view row of a delivered KovIdAppl, appended to the application the
// session names.
int ApplIdsCallback(void* data, void* row) {
    // Runs once for a delivered row while CsvApplIdsQuery waits for its request. It gets nothing
    // but the session and the row, so the application comes from s->target, which the query fills
    // beforehand. A return of 0 means the row now belongs to the slot's list; 1 means it was not
    // taken.
    auto* s = static_cast<CsvServer*>(data);
    CsApplSlot* slot = SlotAt(s->target.applgroup, s->target.appl_index);
    if (slot == nullptr) return 1;
    auto* ids = static_cast<CsvApplIdsEntry*>(std::calloc(1, sizeof(CsvApplIdsEntry)));
    if (ids == nullptr) {
        // Running out of memory is noted in the target as well as returned, which tells it apart
        // from a missing slot.
        s->target.failed = true;
        return 1;
    }
    // An entry that points to itself is a live one; IdsOf tests this, and CsApplIdsFreeSlot clears
    // it.
    ids->self = ids;
    // The entry takes over the row without copying it, and CsApplIdsFreeSlot frees the two
    // together.
    ids->row = static_cast<KovIdAppl*>(row);
    ids->id = ids->row->id;
    ids->session = s;
    // Rows are added at the end, so walking from the first entry gives them in the order the
    // server delivered them.
    ids->prev = slot->last;
    if (slot->last != nullptr) {
        slot->last->next = ids;
    } else {
        slot->first = ids;
    }
    slot->last = ids;
    return 0;
}

CsvApplIdsEntry* IdsOf(CsvApplIdsEntry* handle) {
    // The address has to match, so a byte copy of an entry at another place is refused just like
    // null.
    return handle != nullptr && handle->self == handle ? handle : nullptr;
}

// Adds or changes the view row of an information record.
CsvStatus ChangeViewRow(CsvServer* session, CsvApplGroupEntry* entry, std::int32_t index,
                        const CsvIdApplInfo* info, int kind) {
    // Serves both CsvIdApplAdd and CsvIdApplUpdate. `kind` picks the request and also labels the
    // refusal and the converted status, so a value other than kCsKindApplIdAdd is sent as an
    // update.
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = EntryOf(s, entry);
    const KovAppl* appl = ApplAt(e, index);
    if (appl == nullptr || info == nullptr) return CsRefused(s, kind);
    KovIdAppl row{};
    row.id = info->user_id;
    bool failed = false;
    row.user_view = Duplicate(info->view, &failed);
    if (failed) return CsNoMemory(s);
    CsvStatus status = CsStatusStart(s);
    const KovXportOps& req = CsOps().req;
    KovCS rc;
    {
        // The inner block ends the CsRequest object before the row is freed and the return code is
        // converted. The other requests here use the same shape.
        CsRequest running(s);
        rc = kind == kCsKindApplIdAdd
                 ? req.appl_id_add(&s->conn, e->group->agid, e->group->owner, appl->aid, &row,
                                   info->user_id)
                 : req.appl_id_update(&s->conn, e->group->agid, e->group->owner, appl->aid, &row,
                                      info->user_id);
    }
    // The row's view is a private copy, so it is freed whatever the request returned.
    std::free(row.user_view);
    // The slot's list is left alone. If the rows were already retrieved, the change shows up after
    // CsvApplIdsFree and a new CsvApplIdsQuery.
    return CsConvertReturnCode(&status, s, rc, kind);
}

}  // namespace

// --- Shared with the other units --------------------------------------------------------

int CsApplIndexByName(const KovApplGroup* group, const char* name) {
    // A missing array counts as empty. The count has 16 bits like the index, so the loop ends even
    // at 65535 applications. Of several matching names the first one wins.
    for (std::uint16_t i = 0; group->appls != nullptr && i < group->appl_count; ++i) {
        if (ZelOS_stricmp(group->appls[i].name, name) == 0) return i;
    }
    return -1;
}

void CsApplIdsFreeSlot(CsApplSlot* slot) {
    for (CsvApplIdsEntry* ids = slot->first; ids != nullptr;) {
        // The link is read before the entry that holds it is freed.
        CsvApplIdsEntry* next = ids->next;
        KovCS_ApplIdFree(ids->row);
        ids->self = nullptr;
        std::free(ids);
        ids = next;
    }
    slot->first = slot->last = nullptr;
    // Clearing the flag makes the next CsvApplIdsQuery ask the server again. The caller's printer
    // id in the slot is not touched.
    slot->retrieved = false;
}

// The new table is allocated before the old one is touched, so a false return leaves the entry
// with the table it had. On success the view rows and the printer ids set by CsvSetApplPID are
// gone for the whole entry, and handles to those rows must no longer be used.
bool CsResetApplSlots(CsvApplGroupEntry* e) {
    const std::int32_t count = e->group != nullptr ? e->group->appl_count : 0;
    CsApplSlot* slots = nullptr;
    // An empty group gets a null table without asking calloc, which may return null for a size of
    // zero and would then look like a lack of memory.
    if (count != 0) {
        slots = static_cast<CsApplSlot*>(std::calloc(count, sizeof(CsApplSlot)));
        if (slots == nullptr) return false;
    }
    for (std::int32_t i = 0; e->slots != nullptr && i < e->slot_count; ++i) {
        CsApplIdsFreeSlot(&e->slots[i]);
    }
    std::free(e->slots);
    e->slots = slots;
    e->slot_count = count;
    return true;
}

// --- Applications of an entry ------------------------------------------------------------

std::int32_t CsvGetNumAppls(CsvApplGroupEntry* entry) noexcept {
    // Zero stands both for a group without applications and for a handle that is no entry.
    CsvApplGroupEntry* e = CsApplGroupEntryOf(entry);
    return e != nullptr && e->group != nullptr ? e->group->appl_count : 0;
}

// Hands out the entry's own record, not a copy. It stays the entry's to free, and the pointer goes
// stale with the next successful add or delete.
KovAppl* CsvGetKovAppl(CsvApplGroupEntry* entry, const char* name) noexcept {
    return ApplNamed(entry, name);
}

// An unknown name gives 0.
std::int32_t CsvGetApplId(CsvApplGroupEntry* entry, const char* name) noexcept {
    const KovAppl* a = ApplNamed(entry, name);
    return a != nullptr ? a->aid : 0;
}

const char* CsvGetApplUpdateUserid(CsvApplGroupEntry* entry, const char* name) noexcept {
    const KovAppl* a = ApplNamed(entry, name);
    return a != nullptr ? a->upd_userid : nullptr;
}

// Returns the address of the date in the record, so that null can stand for an unknown name. It
// lives as long as the record stays where it is.
const std::int64_t* CsvGetApplUpdateDate(CsvApplGroupEntry* entry, const char* name) noexcept {
    const KovAppl* a = ApplNamed(entry, name);
    return a != nullptr ? &a->upd_date : nullptr;
}

// A member of application `index`, or `none` for a bad index.
#define CSV_APPL_ATTRIBUTE(Name, Type, none, expression)                           \
    Type CsvGetAppl##Name(CsvApplGroupEntry* entry, std::int32_t index) noexcept { \
        const KovAppl* a = ApplAt(entry, index);                                   \
        return a != nullptr ? (expression) : (none);                               \
    }

// The text getters return pointers into the entry's record, good until that application is updated
// or the array changes. A letter that its table does not list comes back as it is stored. For the
// printer id and the object size the 0 of a bad index looks the same as a stored 0. The printer id
// is the application's own, not the one CsvSetApplPID puts in the slot.
CSV_APPL_ATTRIBUTE(Name, const char*, nullptr, a->name)
CSV_APPL_ATTRIBUTE(Desc, const char*, nullptr, a->description)
CSV_APPL_ATTRIBUTE(Alias, const char*, nullptr, a->alias.str)
CSV_APPL_ATTRIBUTE(Indexer, const char*, nullptr, a->indexer)
CSV_APPL_ATTRIBUTE(FixedView, const char*, nullptr, a->fixed_view)
CSV_APPL_ATTRIBUTE(Preprocessor, const char*, nullptr, a->preprocessor)
CSV_APPL_ATTRIBUTE(DocType, char, 0, CsGetCsvDocType(a->doc_type))
CSV_APPL_ATTRIBUTE(DocCompType, char, 0,
                   CsLetterToApi(CsvToCompTypes, a->doc_comp_type, a->doc_comp_type))
CSV_APPL_ATTRIBUTE(ResCompType, char, 0,
                   CsLetterToApi(CsvToCompTypes, a->res_comp_type, a->res_comp_type))
CSV_APPL_ATTRIBUTE(IndexerType, char, 0, CsLetterToApi(CsvToIdxTypes, a->idx_type, a->idx_type))
CSV_APPL_ATTRIBUTE(PID, std::int32_t, 0, a->pid)
CSV_APPL_ATTRIBUTE(CompObjSize, std::int64_t, 0, a->comp_obj_size)
#undef CSV_APPL_ATTRIBUTE

void CsvSetApplPID(CsvApplGroupEntry* entry, std::int32_t index, std::int32_t value) noexcept {
    // Writes to the slot and leaves the application alone, so nothing is sent to the server and
    // CsvGetApplPID still gives the old id. The value is lost when an add or delete makes a new
    // table. A bad index is ignored.
    CsApplSlot* slot = SlotAt(entry, index);
    if (slot != nullptr) slot->pid = value;
}

// --- Information records and changes ---------------------------------------------------------

void CsvApplInfoFree(CsvApplInfo* info) noexcept {
    // Frees the four texts that CsvGetApplInfo duplicated. The printer name is not among them,
    // because the record only borrows that pointer. A partly filled record is fine, since its
    // unset texts are null.
    if (info == nullptr) return;
    std::free(info->alias);
    std::free(info->fixed_view);
    std::free(info->indexer);
    std::free(info->preprocessor);
    std::free(info);
}

// Reads the group anew from the server and takes only the group id from the entry, so the result
// can differ from the entry's own record. *out is cleared first and set at the very end, so it is
// null after a failure.
CsvStatus CsvGetApplInfo(CsvServer* session, CsvApplGroupEntry* entry, const char* name,
                         CsvApplInfo** out) noexcept {
    if (out != nullptr) *out = nullptr;
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = EntryOf(s, entry);
    if (e == nullptr || name == nullptr || out == nullptr)
        return CsRefused(s, kCsKindApplGroupQuery);
    CsvStatus status = CsStatusStart(s);
    KovApplGroup* group = nullptr;
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.applgroup_get_info(&s->conn, e->group->agid, "=0", &group);
    }
    // An answer without a group ends here too and returns its status as converted, so a caller has
    // to look at *out as well as the status.
    if (CsConvertReturnCode(&status, s, rc, kCsKindApplGroupQuery).rc != CSV_RC_SUCCESS ||
        group == nullptr) {
        KovCS_ApplGroupFree(group);
        return status;
    }
    // The index belongs to the group just read and says nothing about the position in the entry.
    const int i = CsApplIndexByName(group, name);
    if (i < 0) {
        KovCS_ApplGroupFree(group);
        return CsSetStatus(&status, CSV_RC_FAILURE, CSV_REASON_NOT_FOUND);
    }
    const KovAppl& a = group->appls[i];
    auto* info = static_cast<CsvApplInfo*>(std::calloc(1, sizeof(CsvApplInfo)));
    bool failed = info == nullptr;
    if (info != nullptr) {
        CsCopyCut(info->name, sizeof info->name, a.name);
        CsCopyCut(info->description, sizeof info->description, a.description);
        info->alias = Duplicate(a.alias.str, &failed);
        info->doc_type = CsGetCsvDocType(a.doc_type);
        info->doc_comp_type = CsLetterToApi(CsvToCompTypes, a.doc_comp_type, a.doc_comp_type);
        info->res_comp_type = CsLetterToApi(CsvToCompTypes, a.res_comp_type, a.res_comp_type);
        info->idx_type = CsLetterToApi(CsvToIdxTypes, a.idx_type, a.idx_type);
        info->comp_obj_size = a.comp_obj_size;
        info->db_exp_date = a.db_exp_date;
        // The name is kept as a pointer and not duplicated, which is why CsvApplInfoFree leaves it
        // alone. An id the list does not know gives the marker that TakeInfo recognizes on the way
        // back.
        info->printer = CsPrinterNameForId(s, a.pid);
        info->fixed_view = Duplicate(a.fixed_view, &failed);
        info->indexer = Duplicate(a.indexer, &failed);
        info->preprocessor = Duplicate(a.preprocessor, &failed);
    }
    // `a` refers into this group, so everything needed from it has to be copied before this point.
    KovCS_ApplGroupFree(group);
    if (failed) {
        CsvApplInfoFree(info);
        return CsNoMemory(s);
    }
    *out = info;
    return status;
}

// Both the record and the larger array are ready before the request goes out, so once the server
// has accepted the application nothing can keep it out of the entry's array. A borrowed entry is
// refused, since its group would be changed here.
CsvStatus CsvApplAdd(CsvServer* session, CsvApplGroupEntry* entry, CsvApplInfo* info) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = EntryOf(s, entry);
    if (e == nullptr || e->borrowed || info == nullptr) return CsRefused(s, kCsKindApplAdd);
    KovAppl appl{};
    if (!TakeInfo(s, *info, 0, &appl)) {
        FreeAppl(&appl);
        return CsNoMemory(s);
    }
    KovApplGroup& g = *e->group;
    // The count has 16 bits; at 65535 one more would wrap it to 0.
    if (g.appl_count == UINT16_MAX) {
        FreeAppl(&appl);
        return CsRefused(s, kCsKindApplAdd);
    }
    auto* appls = static_cast<KovAppl*>(std::calloc(g.appl_count + 1u, sizeof(KovAppl)));
    if (appls == nullptr) {
        FreeAppl(&appl);
        return CsNoMemory(s);
    }
    CsvStatus status = CsStatusStart(s);
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.appl_add(&s->conn, g.agid, &appl);
    }
    if (CsConvertReturnCode(&status, s, rc, kCsKindApplAdd).rc != CSV_RC_SUCCESS) {
        std::free(appls);
        FreeAppl(&appl);
        return status;
    }
    // The applications so far, then the new one (with the id the server
    // gave it); the old array goes, and so does the table of slots.
    if (g.appl_count != 0) std::memcpy(appls, g.appls, g.appl_count * sizeof(KovAppl));
    appls[g.appl_count] = appl;
    std::free(g.appls);
    g.appls = appls;
    ++g.appl_count;
    // A failure here concerns the table alone: the application is already on the server and in the
    // entry, even though the caller sees the memory status.
    if (!CsResetApplSlots(e)) return CsNoMemory(s);
    return status;
}

CsvStatus CsvApplUpdate(CsvServer* session, CsvApplGroupEntry* entry, CsvApplInfo* info,
                        std::int32_t index) noexcept {
    try {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsNoSession();
        CsvApplGroupEntry* e = EntryOf(s, entry);
        KovAppl* base = ApplAt(e, index);
        if (base == nullptr || info == nullptr) return CsRefused(s, kCsKindApplUpdate);
        KovAppl appl{};
        // The change is made on a deep copy, so the entry stays as it was until the server accepts
        // it. The copy also carries what TakeInfo does not set, such as the application's id.
        if (ZelXDR_Copy(ZelXDR_KovAppl, base, &appl) == 0) return CsNoMemory(s);
        if (!TakeInfo(s, *info, base->pid, &appl)) {
            FreeAppl(&appl);
            return CsNoMemory(s);
        }
        CsvStatus status = CsStatusStart(s);
        KovCS rc;
        {
            CsRequest running(s);
            rc = CsOps().req.appl_update(&s->conn, e->group->agid, &appl);
        }
        if (CsConvertReturnCode(&status, s, rc, kCsKindApplUpdate).rc != CSV_RC_SUCCESS) {
            FreeAppl(&appl);
            return status;
        }
        // The entry keeps what was sent.
        FreeAppl(base);
        *base = appl;
        // The record was replaced in place, so its index, its slot and pointers to the record
        // itself stay good. Text pointers taken from it earlier do not.
        return status;
    } catch (...) {
        // An exception must not leave a noexcept function, as that would end the program, so it
        // becomes the memory status. The session is looked up again because `s` belongs to the try
        // block.
        return CsNoMemory(CsSession(session));
    }
}

CsvStatus CsvApplDelete(CsvServer* session, CsvApplGroupEntry* entry, std::int32_t index) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = EntryOf(s, entry);
    KovAppl* appl = ApplAt(e, index);
    if (appl == nullptr || e->borrowed) return CsRefused(s, kCsKindApplDelete);
    CsvStatus status = CsStatusStart(s);
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.appl_delete(&s->conn, e->group, appl->aid);
    }
    // The entry is not touched before this point, so a refused delete leaves it complete.
    if (CsConvertReturnCode(&status, s, rc, kCsKindApplDelete).rc != CSV_RC_SUCCESS) return status;
    // The later applications move up over the deleted one; the table of
    // slots is made anew for the applications left.
    KovApplGroup& g = *e->group;
    // The texts go first, because the move below overwrites the pointers to them.
    FreeAppl(appl);
    // With 4 applications and index 1, 4 - 1 - 1 = 2 records move from places 2 and 3 to 1 and 2.
    // For the last index nothing moves. The ranges overlap, hence memmove. The leftover bits
    // behind the new end share their texts with the moved record and must not be freed.
    std::memmove(g.appls + index, g.appls + index + 1,
                 (g.appl_count - index - 1) * sizeof(KovAppl));
    --g.appl_count;
    // A group without applications has a null array, which ApplAt and CsApplIndexByName take as
    // empty.
    if (g.appl_count == 0) {
        std::free(g.appls);
        g.appls = nullptr;
    }
    if (!CsResetApplSlots(e)) return CsNoMemory(s);
    return status;
}

// --- View rows ---------------------------------------------------------------------------------

CsvStatus CsvApplIdsQuery(CsvServer* session, CsvApplGroupEntry* entry,
                          std::int32_t index) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = EntryOf(s, entry);
    CsApplSlot* slot = SlotAt(e, index);
    if (slot == nullptr) return CsRefused(s, kCsKindApplIdQuery);
    CsvStatus status = CsStatusStart(s);
    // The flag, not the list, tells whether the query was done, so an application without rows is
    // not asked for again either. CsvApplIdsFree clears the flag when fresh rows are wanted.
    if (slot->retrieved) return status;
    // The target has to be set before the request, since ApplIdsCallback finds the slot through
    // it.
    CsRowTarget& target = CsNewTarget(s);
    target.applgroup = e;
    target.appl_index = index;
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.appl_id_query(&s->conn, e->group->agid, e->group->appls[index].aid,
                                       ApplIdsCallback);
    }
    // A failed query keeps none of the rows it delivered.
    if (CsConvertReturnCode(&status, s, CsWithRows(s, rc), kCsKindApplIdQuery).rc ==
        CSV_RC_SUCCESS) {
        slot->retrieved = true;
    } else {
        CsApplIdsFreeSlot(slot);
    }
    return status;
}

// Null means no rows, no query yet or a bad index; the status of CsvApplIdsQuery tells these
// apart.
CsvApplIdsEntry* CsvGetFirstApplIds(CsvApplGroupEntry* entry, std::int32_t index) noexcept {
    CsApplSlot* slot = SlotAt(entry, index);
    return slot != nullptr ? slot->first : nullptr;
}

CsvApplIdsEntry* CsvGetNextApplIds(CsvApplIdsEntry* ids) noexcept {
    CsvApplIdsEntry* i = IdsOf(ids);
    return i != nullptr ? i->next : nullptr;
}

// The text belongs to the row and lives until its slot is freed.
const char* CsvGetApplIdView(CsvApplIdsEntry* ids) noexcept {
    CsvApplIdsEntry* i = IdsOf(ids);
    return i != nullptr ? i->row->user_view : nullptr;
}

void CsvApplIdsFree(CsvApplGroupEntry* entry, std::int32_t index) noexcept {
    CsApplSlot* slot = SlotAt(entry, index);
    if (slot != nullptr) CsApplIdsFreeSlot(slot);
}

// Asks the server for one user's row and neither reads nor fills the slot's list. The caller frees
// the result with CsvIdApplInfoFree.
CsvStatus CsvGetIdApplInfo(CsvServer* session, CsvApplGroupEntry* entry, std::int32_t index,
                           std::int32_t user_id, CsvIdApplInfo** out) noexcept {
    if (out != nullptr) *out = nullptr;
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = EntryOf(s, entry);
    const KovAppl* appl = ApplAt(e, index);
    if (appl == nullptr || out == nullptr) return CsRefused(s, kCsKindApplIdQuery);
    CsvStatus status = CsStatusStart(s);
    KovIdAppl* row = nullptr;
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.appl_id_get_info(&s->conn, e->group->agid, appl->aid, user_id, &row);
    }
    if (CsConvertReturnCode(&status, s, rc, kCsKindApplIdQuery).rc != CSV_RC_SUCCESS ||
        row == nullptr) {
        KovCS_ApplIdFree(row);
        return status;
    }
    auto* info = static_cast<CsvIdApplInfo*>(std::calloc(1, sizeof(CsvIdApplInfo)));
    bool failed = info == nullptr;
    if (info != nullptr) {
        // The id is the one asked for, not read from the delivered row.
        info->user_id = user_id;
        info->view = Duplicate(row->user_view, &failed);
    }
    KovCS_ApplIdFree(row);
    if (failed) {
        CsvIdApplInfoFree(info);
        return CsNoMemory(s);
    }
    *out = info;
    return status;
}

void CsvIdApplInfoFree(CsvIdApplInfo* info) noexcept {
    if (info == nullptr) return;
    std::free(info->view);
    std::free(info);
}

CsvStatus CsvIdApplAdd(CsvServer* session, CsvApplGroupEntry* entry, std::int32_t index,
                       CsvIdApplInfo* info) noexcept {
    return ChangeViewRow(session, entry, index, info, kCsKindApplIdAdd);
}

CsvStatus CsvIdApplUpdate(CsvServer* session, CsvApplGroupEntry* entry, std::int32_t index,
                          CsvIdApplInfo* info) noexcept {
    return ChangeViewRow(session, entry, index, info, kCsKindApplIdUpdate);
}

CsvStatus CsvIdApplDelete(CsvServer* session, CsvApplGroupEntry* entry, std::int32_t index,
                          std::int32_t user_id) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = EntryOf(s, entry);
    const KovAppl* appl = ApplAt(e, index);
    if (appl == nullptr) return CsRefused(s, kCsKindApplIdDelete);
    CsvStatus status = CsStatusStart(s);
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.appl_id_delete(&s->conn, e->group->agid, e->group->owner, appl->aid,
                                        user_id);
    }
    // A row of this user already in the slot's list stays there until the list is freed and
    // queried again.
    return CsConvertReturnCode(&status, s, rc, kCsKindApplIdDelete);
}

// Sends a row retrieved in one session to an application of another. The source session is found
// through the row entry, the target through the parameters, and the status goes to the target
// session.
CsvStatus CsvApplIdsExport(CsvServer* target, CsvApplGroupEntry* target_entry, std::int32_t index,
                           CsvApplIdsEntry* ids) noexcept {
    CsvServer* t = CsSession(target);
    if (t == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = EntryOf(t, target_entry);
    const KovAppl* appl = ApplAt(e, index);
    CsvApplIdsEntry* from = IdsOf(ids);
    if (appl == nullptr || from == nullptr) return CsRefused(t, kCsKindApplIdAdd);
    CsvStatus status = CsStatusStart(t);
    // The user on the target server the row is for: the one the entry
    // refers to, else the one of the same name as the row's user. Without
    // one the row has no holder there.
    CsvUserEntry* user =
        from->user != nullptr ? from->user : CsUserEntryFor(from->session, from->id, t);
    if (user == nullptr) return CsSetStatus(&status, CSV_RC_FAILURE, CSV_REASON_NO_FOLDER_FOUND);
    // This is the source list's own row, not a copy. The view text is fixed in place, and that
    // change stays after the export.
    KovIdAppl& row = *from->row;
    if (row.user_view != nullptr) ParmsFixBuffer(row.user_view, CsGlobals().gui_codepage);
    const KovId holder = CsUserEntryNumber(user);
    const KovId own = row.id;
    // The row borrows the target user's number for the request. If its user is 12 at the source
    // and the matching user is 40 on the target, it is sent with 40 and reads 12 again afterwards.
    row.id = holder;
    KovCS rc;
    {
        CsRequest running(t);
        rc = CsOps().req.appl_id_add(&t->conn, e->group->agid, e->group->owner, appl->aid, &row,
                                     holder);
    }
    // Put back before the result is looked at, so a failed request leaves the source row with its
    // own id too.
    row.id = own;
    return CsConvertReturnCode(&status, t, rc, kCsKindApplIdAdd);
}
