// Cabinets: open handles on the entries of the session's cabinet list
// (zelcsvlg_lists.cpp fills it), their names, information and folders, the
// folder id of a folder name, the cabinet's permission rows, and adding,
// changing and deleting cabinets, their permission rows and their folder
// links on the server.
//
// An entry has at most one open handle, which refers back to it; opening
// an open cabinet hands out the same handle. Changing the server's cabinets
// leaves the cached list as it is: the application destroys and retrieves
// the list to see a change, except that an added cabinet is appended.

#include <cstdlib>
#include <cstring>

#include "client/zelcsvus.h"
#include "request/zelcs_cabinets.h"

// An open cabinet; the handle is the record's address and its second word
// points at the record itself.
struct CsvCabinet {
    void* reserved;
    CsvCabinet* self;
    CsvCabinetEntry* entry;
    CsvServer* session;
};

namespace {

// The kinds of the status conversion: the cabinet's permission rows and
// folder links share the folders' kinds, the cabinets themselves the
// groups'.
constexpr int kKindPermsQuery = kCsKindFolderPermsQuery;
constexpr int kKindIdAdd = kCsKindFolderAdd;
constexpr int kKindIdUpdate = kCsKindFolderUpdate;
constexpr int kKindIdDelete = kCsKindFolderDelete;
constexpr int kKindAdd = kCsKindGroupAdd;
constexpr int kKindUpdate = kCsKindGroupUpdate;
constexpr int kKindDelete = kCsKindGroupDelete;

// The record of an open handle of the session, or null.
CsvCabinetEntry* Opened(const CsvServer* s, CsvCabinet* handle) {
    if (handle == nullptr || handle->self != handle || handle->session != s) return nullptr;
    CsvCabinetEntry* entry = handle->entry;
    return entry->open_handle == handle ? entry : nullptr;
}

// The handle of an entry, when it is open.
CsvCabinet* HandleOf(const CsvCabinetEntry* entry) {
    return entry != nullptr ? entry->open_handle : nullptr;
}

void FreePerms(CsvCabinetEntry* entry) {
    while (CsvCabinetPermsEntry* node = entry->perms_last) {
        entry->perms_last = node->prev;
        KovCS_CabinetIdFree(node->row);
        std::free(node);
    }
    entry->perms_first = nullptr;
    entry->perms_retrieved = false;
}

// Frees the permission rows appended after `before`.
void TrimPerms(CsvCabinetEntry* entry, CsvCabinetPermsEntry* before) {
    while (entry->perms_last != nullptr && entry->perms_last != before) {
        CsvCabinetPermsEntry* node = entry->perms_last;
        entry->perms_last = node->prev;
        if (entry->perms_last != nullptr) {
            entry->perms_last->next = nullptr;
        } else {
            entry->perms_first = nullptr;
        }
        KovCS_CabinetIdFree(node->row);
        std::free(node);
    }
}

// Appends a delivered permission row to the cabinet of the session's row
// target and keeps the row.
int CabinetPermsCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    CsvCabinetEntry* entry = s->target.cabinet;
    auto* node = static_cast<CsvCabinetPermsEntry*>(std::calloc(1, sizeof(CsvCabinetPermsEntry)));
    if (node == nullptr) {
        s->target.failed = true;
        return 1;
    }
    node->row = static_cast<KovIdCabinet*>(row);
    node->id = node->row->id;
    node->self = node;
    node->prev = entry->perms_last;
    if (entry->perms_last != nullptr) {
        entry->perms_last->next = node;
    } else {
        entry->perms_first = node;
    }
    entry->perms_last = node;
    return 0;
}

CsvStatus PermsQuery(CsvServer* s, CsvCabinetEntry* entry) {
    CsvStatus status = CsStatusStart(s);
    if (entry->perms_retrieved) return status;
    CsvCabinetPermsEntry* const before = entry->perms_last;
    CsNewTarget(s).cabinet = entry;
    const KovCS rc =
        CsCall(s, CsOps().req.cabinet_id_query, entry->cabinet->cid, CabinetPermsCallback);
    CsConvertReturnCode(&status, s, CsWithRows(s, rc), kKindPermsQuery);
    if (status.rc == CSV_RC_SUCCESS) {
        entry->perms_retrieved = true;
    } else {
        TrimPerms(entry, before);
    }
    return status;
}

// The permission row of holder `id`, once the rows are retrieved; null
// when there is none.
const CsvCabinetPermsEntry* PermsOf(const CsvCabinetEntry* entry, KovId id) {
    for (const CsvCabinetPermsEntry* node = entry->perms_first; node != nullptr;
         node = node->next) {
        if (node->id == id) return node;
    }
    return nullptr;
}

CsvStatus NotFound(CsvServer* s) {
    CsvStatus status = CsStatusStart(s);
    return CsSetStatus(&status, CSV_RC_FAILURE, CSV_REASON_NO_FOLDER_FOUND);
}

// The folder record of a folder-list entry: the full one once the folder
// was opened, else the delivered one (every entry has one).
KovFid FolderId(const CsvFolderEntry* e) {
    return e->full != nullptr ? e->full->fid : e->delivered->fid;
}

const char* FolderName(const CsvFolderEntry* e) {
    return e->display_name[0] != '\0' ? e->display_name : e->delivered->name;
}

CsvStatus FolderNameToFid(CsvServer* s, const char* name, KovFid* fid) {
    *fid = 0;
    if (name != nullptr) {
        for (const CsvFolderEntry* e = s->folders.first; e != nullptr; e = e->next) {
            if (ZelOS_stricmp(FolderName(e), name) != 0) continue;
            *fid = FolderId(e);
            return CsStatusStart(s);
        }
    }
    return NotFound(s);
}

// A cabinet record as an add or update sends it: name and description.
KovCabinet BuildCabinet(const CsvCabinetInfo& info) {
    KovCabinet cabinet{};
    CsCopyCut(cabinet.name, sizeof cabinet.name, info.name);
    CsCopyCut(cabinet.description, sizeof cabinet.description, info.description);
    return cabinet;
}

// A permission-row change: a copy of the cached record carries holder
// `id` and `perms` (the cached record keeps the row that applies to the
// session's user).
enum class IdChange { kAdd, kUpdate, kDelete };

CsvStatus ChangeId(CsvServer* session, CsvCabinet* handle, KovId id, KovCabinetIdPerms perms,
                   IdChange change) {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    const int kind = change == IdChange::kAdd      ? kKindIdAdd
                     : change == IdChange::kUpdate ? kKindIdUpdate
                                                   : kKindIdDelete;
    CsvCabinetEntry* entry = Opened(s, handle);
    if (entry == nullptr) return CsRefused(s, kind);
    KovCabinet record = *entry->cabinet;
    record.id_perms = KovIdCabinet{id, perms};
    const KovXportOps& ops = CsOps().req;
    const KovCS rc = change == IdChange::kAdd      ? CsCall(s, ops.cabinet_id_add, &record, id)
                     : change == IdChange::kUpdate ? CsCall(s, ops.cabinet_id_update, &record, id)
                                                   : CsCall(s, ops.cabinet_id_delete, &record, id);
    CsvStatus status = CsStatusStart(s);
    return CsConvertReturnCode(&status, s, rc, kind);
}

CsvStatus ChangeFolder(CsvServer* session, CsvCabinet* handle, const char* folder_name, bool add) {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    const int kind = add ? kKindIdAdd : kKindIdDelete;
    CsvCabinetEntry* entry = Opened(s, handle);
    if (entry == nullptr) return CsRefused(s, kind);
    KovFid fid = 0;
    CsvStatus status = FolderNameToFid(s, folder_name, &fid);
    if (status.rc != CSV_RC_SUCCESS) return status;
    KovCabinet record = *entry->cabinet;
    const KovXportOps& ops = CsOps().req;
    const KovCS rc = add ? CsCall(s, ops.cabinet_folder_add, &record, fid)
                         : CsCall(s, ops.cabinet_folder_delete, &record, fid);
    return CsConvertReturnCode(&status, s, rc, kind);
}

}  // namespace

void CsReleaseCabinetEntry(CsvCabinetEntry* entry) {
    std::free(entry->open_handle);
    entry->open_handle = nullptr;
    std::free(entry->info);
    entry->info = nullptr;
    FreePerms(entry);
}

// --- The cabinet list ------------------------------------------------------------------------

std::int32_t CsvGetNumCabinets(CsvServer* session) noexcept {
    (void)CsvRetrieveCabinets(session);
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->cabinets.count : 0;
}

CsvStatus CsvGetAllCabinetNames(CsvServer* session, CsvNamePair* names) noexcept {
    CsvStatus status = CsvRetrieveCabinets(session);
    CsvServer* s = CsSession(session);
    if (s == nullptr || names == nullptr) return status;
    std::int32_t i = 0;
    for (const CsvCabinetEntry* e = s->cabinets.first; e != nullptr; e = e->next, ++i) {
        names[i].name = e->cabinet->name;
        names[i].description = e->cabinet->description;
    }
    return status;
}

CsvStatus CsvOpenCabinet(CsvServer* session, const char* name, CsvCabinet** cabinet) noexcept {
    if (cabinet != nullptr) *cabinet = nullptr;
    CsvStatus status = CsvRetrieveCabinets(session);
    CsvServer* s = CsSession(session);
    if (s == nullptr || status.rc != CSV_RC_SUCCESS) return status;
    CsvCabinetEntry* entry = s->cabinets.first;
    while (entry != nullptr && (name == nullptr || std::strcmp(entry->cabinet->name, name) != 0)) {
        entry = entry->next;
    }
    if (entry == nullptr) return NotFound(s);
    if (entry->open_handle == nullptr) {
        auto* handle = static_cast<CsvCabinet*>(std::calloc(1, sizeof(CsvCabinet)));
        if (handle == nullptr) return CsNoMemory(s);
        handle->self = handle;
        handle->entry = entry;
        handle->session = s;
        FreePerms(entry);
        entry->open_handle = handle;
    }
    if (cabinet != nullptr) *cabinet = entry->open_handle;
    return status;
}

void CsvCloseCabinet(CsvServer* session, CsvCabinet* cabinet) noexcept {
    CsvServer* s = CsSession(session);
    if (CsvCabinetEntry* entry = Opened(s, cabinet)) {
        entry->open_handle = nullptr;
        std::free(cabinet);
    }
}

void CsvDestroyCabinetsList(CsvServer* session) noexcept {
    if (CsvServer* s = CsSession(session)) CsDestroyCabinetList(s);
}

CsvCabinet* CsvGetFirstCabinet(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? HandleOf(s->cabinets.first) : nullptr;
}

CsvCabinet* CsvGetLastCabinet(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? HandleOf(s->cabinets.last) : nullptr;
}

CsvCabinet* CsvGetNextCabinet(CsvCabinet* cabinet) noexcept {
    return cabinet != nullptr ? HandleOf(cabinet->self->entry->next) : nullptr;
}

const char* CsvGetCabinetName(CsvCabinet* cabinet) noexcept {
    return cabinet != nullptr ? cabinet->self->entry->cabinet->name : nullptr;
}

const char* CsvGetCabinetDesc(CsvCabinet* cabinet) noexcept {
    return cabinet != nullptr ? cabinet->self->entry->cabinet->description : nullptr;
}

void CsvRetrieveCabinetInfo(CsvCabinet* cabinet, CsvCabinetInfo** info) noexcept {
    if (info == nullptr) return;
    *info = nullptr;
    if (cabinet == nullptr) return;
    CsvCabinetEntry* entry = cabinet->self->entry;
    if (entry->info == nullptr) {
        entry->info = static_cast<CsvCabinetInfo*>(std::calloc(1, sizeof(CsvCabinetInfo)));
        if (entry->info == nullptr) return;
    }
    entry->info->cid = entry->cabinet->cid;
    entry->info->name = entry->cabinet->name;
    entry->info->description = entry->cabinet->description;
    *info = entry->info;
}

// --- Folders of a cabinet ----------------------------------------------------------------------

std::int32_t CsvGetNumFoldersInCabinet(CsvCabinet* cabinet) noexcept {
    return cabinet != nullptr ? cabinet->self->entry->cabinet->num_folders : 0;
}

std::int32_t CsvGetFolderNamesInCabinet(CsvServer* session, CsvCabinet* cabinet,
                                        std::int32_t* count, CsvNamePair* names) noexcept {
    if (count != nullptr) *count = 0;
    (void)CsvFolderQuery(session);
    CsvServer* s = CsSession(session);
    const CsvCabinetEntry* entry = Opened(s, cabinet);
    if (entry == nullptr) return 0;
    const KovCabinet& record = *entry->cabinet;
    // The caller's array has room for one pair per folder id; an own and a
    // chained folder may share an id, so the walk stops when it is full.
    const std::int32_t room = names != nullptr ? record.num_folders : 0;
    std::int32_t written = 0;
    for (std::uint16_t i = 0; i < record.num_folders && written < room; ++i) {
        for (const CsvFolderEntry* e = s->folders.first; e != nullptr && written < room;
             e = e->next) {
            if (FolderId(e) != record.folders[i]) continue;
            names[written].name = FolderName(e);
            names[written].description = e->delivered->description;
            ++written;
        }
    }
    if (count != nullptr) *count = written;
    return record.num_folders;
}

CsvStatus CsvFolderNameToFid(CsvServer* session, const char* name, std::int32_t* fid) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    KovFid found = 0;
    CsvStatus status = FolderNameToFid(s, name, &found);
    if (fid != nullptr) *fid = found;
    return status;
}

// --- Permissions ---------------------------------------------------------------------------------

CsvStatus CsvCabinetPermsQuery(CsvServer* session, CsvCabinet* cabinet) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    CsvCabinetEntry* entry = Opened(s, cabinet);
    return entry != nullptr ? PermsQuery(s, entry) : CsRefused(s, kKindPermsQuery);
}

CsvCabinetPermsEntry* CsvGetFirstCabinetPerms(CsvCabinet* cabinet) noexcept {
    return cabinet != nullptr ? cabinet->self->entry->perms_first : nullptr;
}

CsvCabinetPermsEntry* CsvGetNextCabinetPerms(CsvCabinetPermsEntry* entry) noexcept {
    return entry != nullptr ? entry->next : nullptr;
}

void CsvCabinetPermsFree(CsvCabinet* cabinet) noexcept {
    if (cabinet != nullptr) FreePerms(cabinet->self->entry);
}

CsvStatus CsvCabinetIdRetrieve(CsvServer* session, CsvCabinet* cabinet, std::int32_t id,
                               std::uint32_t* perms) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    CsvCabinetEntry* entry = Opened(s, cabinet);
    if (entry == nullptr) return CsRefused(s, kKindPermsQuery);
    if (PermsQuery(s, entry).rc != CSV_RC_SUCCESS) return NotFound(s);
    const CsvCabinetPermsEntry* row = PermsOf(entry, id);
    if (row == nullptr) return NotFound(s);
    if (perms != nullptr) *perms = row->row->perms;
    return CsStatusStart(s);
}

CsvStatus CsvCabinetIdAdd(CsvServer* session, CsvCabinet* cabinet, std::int32_t id,
                          std::uint32_t perms) noexcept {
    return ChangeId(session, cabinet, id, perms, IdChange::kAdd);
}

CsvStatus CsvCabinetIdUpdate(CsvServer* session, CsvCabinet* cabinet, std::int32_t id,
                             std::uint32_t perms) noexcept {
    return ChangeId(session, cabinet, id, perms, IdChange::kUpdate);
}

CsvStatus CsvCabinetIdDelete(CsvServer* session, CsvCabinet* cabinet, std::int32_t id,
                             std::uint32_t perms) noexcept {
    return ChangeId(session, cabinet, id, perms, IdChange::kDelete);
}

CsvStatus CsvCabinetFolderAdd(CsvServer* session, CsvCabinet* cabinet,
                              const char* folder_name) noexcept {
    return ChangeFolder(session, cabinet, folder_name, true);
}

CsvStatus CsvCabinetFolderDelete(CsvServer* session, CsvCabinet* cabinet,
                                 const char* folder_name) noexcept {
    return ChangeFolder(session, cabinet, folder_name, false);
}

// --- Adding, changing and deleting cabinets ---------------------------------------------------

CsvStatus CsvCabinetAdd(CsvServer* session, const CsvCabinetInfo* info) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    if (info == nullptr) return CsRefused(s, kKindAdd);
    KovCabinet record = BuildCabinet(*info);
    const KovCS rc = CsCall(s, CsOps().req.cabinet_add, &record);
    CsvStatus status = CsStatusStart(s);
    CsConvertReturnCode(&status, s, rc, kKindAdd);
    if (status.rc != CSV_RC_SUCCESS) return status;
    auto* kept = static_cast<KovCabinet*>(std::malloc(sizeof(KovCabinet)));
    auto* entry = static_cast<CsvCabinetEntry*>(std::calloc(1, sizeof(CsvCabinetEntry)));
    if (kept == nullptr || entry == nullptr) {
        std::free(kept);
        std::free(entry);
        return CsNoMemory(s);
    }
    *kept = record;
    kept->num_folders = 0;
    kept->folders = nullptr;
    entry->cabinet = kept;
    CsLinkLast(&s->cabinets, entry);
    return status;
}

// The update carries the bits of the cabinet's row for everybody as the
// server has them now, for the server writes that row back with it: a
// record with none would close the cabinet to everybody but the holders of
// rows of their own. They are read apart from the cabinet's cached rows,
// which may be older and which the application may be walking.
CsvStatus CsvCabinetUpdate(CsvServer* session, CsvCabinet* cabinet,
                           const CsvCabinetInfo* info) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    CsvCabinetEntry* entry = Opened(s, cabinet);
    if (entry == nullptr || info == nullptr) return CsRefused(s, kKindUpdate);
    CsvCabinetEntry current{};
    current.cabinet = entry->cabinet;
    CsvStatus status = PermsQuery(s, &current);
    KovCabinet record = BuildCabinet(*info);
    record.cid = entry->cabinet->cid;
    if (const CsvCabinetPermsEntry* everybody = PermsOf(&current, 0)) {
        record.id_perms = *everybody->row;
    }
    FreePerms(&current);
    if (status.rc != CSV_RC_SUCCESS) return status;
    const KovCS rc = CsCall(s, CsOps().req.cabinet_update, &record);
    return CsConvertReturnCode(&status, s, rc, kKindUpdate);
}

CsvStatus CsvCabinetDelete(CsvServer* session, CsvCabinet* cabinet) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    CsvCabinetEntry* entry = Opened(s, cabinet);
    if (entry == nullptr) return CsRefused(s, kKindDelete);
    KovCabinet record = *entry->cabinet;
    const KovCS rc = CsCall(s, CsOps().req.cabinet_delete, &record);
    CsvStatus status = CsStatusStart(s);
    return CsConvertReturnCode(&status, s, rc, kKindDelete);
}
