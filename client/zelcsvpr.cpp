// Printers: the session's printer list (every printer of the server, read
// once, or the printers the user may use on the server of a document), its
// navigation and teardown, and the lookups of a printer's name by its id
// and of its id by its name that the records naming a printer use (users,
// applications).
//
// A lookup reads the session's printer list as it stands; when the session
// has none yet it retrieves every printer first and keeps them. A list
// that holds the user's printers of a document is searched as it is: it is
// not replaced behind the application, which may hold its items.

#include "client/zelcsvpr.h"

#include <cstdlib>
#include <cstring>

#include "client/zelcsv_ops.h"
#include "client/zelcsvdc.h"
#include "client/zelcsvht.h"
#include "request/zelcs_userlists.h"
#include "wire/zelcs_results.h"

namespace {

// Printer type letters an item carries; any other is not copied.
bool KnownType(char type) {
    return type == 'P' || type == 'I' || type == 'F';
}

bool Listed(const CsvServer* s, KovPid pid) {
    for (const CsvPrinterItem* item = s->printers.first; item != nullptr; item = item->next) {
        if (item->printer->pid == pid) return true;
    }
    return false;
}

// Keeps a delivered printer as a new item of the session's list (`data` is
// the session, `row` a KovPrinter). 0: the item owns the record; non-zero
// when the list has the printer already (one this session added before
// reading the list) or the item cannot be made: the request layer frees
// the record.
int PrinterQueryCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    auto* record = static_cast<KovPrinter*>(row);
    if (Listed(s, record->pid)) return 1;
    if (CsAppendPrinter(s, record) != nullptr) return 0;
    s->target.failed = true;
    return 1;
}

// Retrieves every printer unless the list holds them already. A failed
// retrieval leaves the list as it was.
CsvStatus RetrievePrinters(CsvServer* s) {
    CsvStatus status = CsStatusStart(s);
    if (s->printers.retrieved) return status;
    if (s->printers_of_user) CsDestroyPrintersList(s);
    CsvPrinterItem* const before = s->printers.last;
    const CsOpTable& ops = CsOps();
    KovCS rc = kKovCSNotPossible;
    CsNewTarget(s);
    if (ops.req.printer_query != nullptr) {
        CsRequest running(s);
        rc = ops.req.printer_query(&s->conn, PrinterQueryCallback);
    }
    CsConvertReturnCode(&status, s, CsWithRows(s, rc), kCsKindPrinterQuery);
    if (status.rc == CSV_RC_SUCCESS) {
        s->printers.retrieved = true;
    } else {
        while (s->printers.last != before) CsDeletePrinter(s, s->printers.last);
    }
    return status;
}

// The session's printer list, retrieved first when the session has none.
void EnsurePrinters(CsvServer* s) {
    if (!s->printers.retrieved && !s->printers_of_user) (void)RetrievePrinters(s);
}

// Replaces the list by the user's printers on the server of `hit_or_doc`.
// The items share the connection's records; they are not freed with them.
CsvStatus RetrievePrintersForHitOrDoc(CsvServer* s, void* hit_or_doc, int is_hit) {
    CsvStatus status = CsRetrieveGroupsForUserSpecial(s);
    if (status.rc != CSV_RC_SUCCESS) return status;
    const KovApplGroup* group = nullptr;
    if (hit_or_doc != nullptr) {
        group = is_hit != 0 ? CsHitApplGroup(static_cast<CsvHit*>(hit_or_doc))
                            : CsDocApplGroup(CsDoc(static_cast<CsvDoc*>(hit_or_doc)));
    }
    CsDestroyPrintersList(s);
    s->printers_of_user = true;
    // The printer list the logon keeps with the connection that serves the
    // group (a chained connection's, else the session's own).
    for (KovPrinterNode* node = CsGroupServer(s, group)->printers; node != nullptr;
         node = node->next) {
        if (CsAppendPrinter(s, node->printer) == nullptr) {
            CsDestroyPrintersList(s);
            return CsNoMemory(s);
        }
    }
    return status;
}

}  // namespace

CsvPrinterItem* CsAppendPrinter(CsvServer* session, KovPrinter* record) {
    auto* item = static_cast<CsvPrinterItem*>(std::calloc(1, sizeof(CsvPrinterItem)));
    if (item == nullptr) return nullptr;
    item->name = record->name;
    item->type = KnownType(record->type) ? record->type : '\0';
    item->printer = record;
    item->session = session;
    CsLinkLast(&session->printers, item);
    return item;
}

void CsDeletePrinter(CsvServer* session, CsvPrinterItem* item) {
    if (CsvPrinterDestructExit exit = CsGlobals().printer_exit.load()) exit(item);
    CsUnlink(&session->printers, item);
    std::free(item->ids);
    if (!session->printers_of_user) KovCS_PrinterFree(item->printer);
    std::free(item);
}

void CsDestroyPrintersList(CsvServer* session) {
    while (session->printers.last != nullptr) CsDeletePrinter(session, session->printers.last);
    session->printers = CsList<CsvPrinterItem>{};
    session->printers_of_user = false;
}

CsvPrinterItem* CsPrinter(CsvPrinterItem* handle) {
    if (handle == nullptr || handle->self != handle || CsSession(handle->session) == nullptr)
        return nullptr;
    return handle;
}

KovPid CsGetPrinterPID(const CsvPrinterItem* item) {
    return item != nullptr ? item->printer->pid : 0;
}

const char* CsPrinterNameForId(CsvServer* session, KovPid pid) {
    if (pid == 0) return nullptr;
    EnsurePrinters(session);
    for (const CsvPrinterItem* item = session->printers.first; item != nullptr; item = item->next) {
        if (item->printer->pid == pid) return item->name;
    }
    return kCsUnknownPrinter;
}

KovPid CsPrinterIdForName(CsvServer* session, const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    EnsurePrinters(session);
    for (const CsvPrinterItem* item = session->printers.first; item != nullptr; item = item->next) {
        if (std::strcmp(item->name, name) == 0) return item->printer->pid;
    }
    return 0;
}

// --- Public functions ---------------------------------------------------------------

CsvStatus CsvRetrievePrinters(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    return RetrievePrinters(s);
}

void CsvDestroyPrintersList(CsvServer* session) noexcept {
    if (CsvServer* s = CsSession(session)) CsDestroyPrintersList(s);
}

CsvStatus CsvRetrievePrintersForHitOrDoc(CsvServer* session, void* hit_or_doc,
                                         int is_hit) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    return RetrievePrintersForHitOrDoc(s, hit_or_doc, is_hit);
}

std::int32_t CsvGetNumPrinters(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->printers.count : 0;
}

CsvPrinterItem* CsvGetFirstPrinter(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr && s->printers.count > 0 ? s->printers.first : nullptr;
}

CsvPrinterItem* CsvGetLastPrinter(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr && s->printers.count > 0 ? s->printers.last : nullptr;
}

CsvPrinterItem* CsvGetNextPrinter(CsvPrinterItem* printer) noexcept {
    CsvPrinterItem* item = CsPrinter(printer);
    return item != nullptr ? item->next : nullptr;
}

CsvPrinterItem* CsvGetPrevPrinter(CsvPrinterItem* printer) noexcept {
    CsvPrinterItem* item = CsPrinter(printer);
    return item != nullptr ? item->prev : nullptr;
}

const char* CsvGetPrinterDesc(CsvPrinterItem* printer) noexcept {
    CsvPrinterItem* item = CsPrinter(printer);
    return item != nullptr ? item->printer->description : nullptr;
}

std::int32_t CsvGetPrinterPID(CsvPrinterItem* printer) noexcept {
    return CsGetPrinterPID(CsPrinter(printer));
}

const char* CsvGetPrinterUpdateUserid(CsvPrinterItem* printer) noexcept {
    CsvPrinterItem* item = CsPrinter(printer);
    return item != nullptr ? item->printer->upd_userid : nullptr;
}

std::int64_t CsvGetPrinterUpdateDate(CsvPrinterItem* printer) noexcept {
    CsvPrinterItem* item = CsPrinter(printer);
    return item != nullptr ? item->printer->upd_date : 0;
}

void CsvRetrievePrinterInfo(CsvPrinterItem* printer, CsvPrinterInfo* info) noexcept {
    CsvPrinterItem* item = CsPrinter(printer);
    if (item == nullptr || info == nullptr) return;
    info->name = item->printer->name;
    info->description = item->printer->description;
    info->queue = item->printer->queue;
    info->type = KnownType(item->printer->type) ? item->printer->type : '\0';
}
