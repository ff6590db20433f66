// Printer administration: adding, changing and deleting the server's
// printers, reading one afresh, the users and groups permitted to use a
// printer, and the default printer of a document.
//
// A printer's record is changed in place: the items of a list that holds
// the user's printers share their records with the connection's printer
// list, so a record is never replaced or freed behind it. For the same
// reason a printer added while the list holds the user's printers is not
// put into it: whether the user may use it is for its permission rows to
// say, and the next retrieval shows it.

#include <cstdlib>
#include <new>

#include "client/zelcsv_ops.h"
#include "client/zelcsvdc.h"
#include "client/zelcsvht.h"
#include "client/zelcsvpr.h"
#include "client/zelcsvus.h"
#include "request/zelcs_userlists.h"

namespace {

// Permitted ids are kept in an array grown this many at a time.
constexpr std::int32_t kIdStep = 100;

char KnownType(char type) {
    return type == 'P' || type == 'I' || type == 'F' ? type : '\0';
}

// A printer record with the caller's contents (zero-filled otherwise).
KovPrinter RecordOf(const CsvPrinterInfo& info) {
    KovPrinter r{};
    CsCopyCut(r.name, sizeof r.name, info.name);
    if (info.description != nullptr)
        CsCopyCut(r.description, sizeof r.description, info.description);
    if (info.queue != nullptr) CsCopyCut(r.queue, sizeof r.queue, info.queue);
    r.type = KnownType(info.type);
    return r;
}

// Gives `item` the contents of `record`, in its own record.
void Refresh(CsvPrinterItem* item, const KovPrinter& record) {
    *item->printer = record;
    item->type = KnownType(record.type);
}

// The printer item of `session`, or null (none, or another session's).
CsvPrinterItem* OwnPrinter(CsvServer* s, CsvPrinterItem* handle) {
    CsvPrinterItem* item = CsPrinter(handle);
    return item != nullptr && item->session == s ? item : nullptr;
}

// A delivered printer row while one printer is read afresh: the row of the
// target printer's id gives the item its contents. Every row is handed
// back to be freed.
int LatestPrinterCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    const auto* record = static_cast<const KovPrinter*>(row);
    CsvPrinterItem* item = s->target.printer;
    if (item != nullptr && record->pid == item->printer->pid) Refresh(item, *record);
    return 1;
}

// A permitted id of the target printer, appended to its array.
int PrinterIdCallback(void* data, std::int32_t id) {
    auto* s = static_cast<CsvServer*>(data);
    CsvPrinterItem* item = s->target.printer;
    if (item == nullptr) return 0;
    if (item->id_count == item->id_capacity) {
        const std::int32_t capacity = item->id_capacity + kIdStep;
        void* grown = std::realloc(item->ids, sizeof(KovId) * static_cast<std::size_t>(capacity));
        if (grown == nullptr) {
            s->target.failed = true;
            return 0;
        }
        item->ids = static_cast<KovId*>(grown);
        item->id_capacity = capacity;
    }
    item->ids[item->id_count++] = id;
    return 0;
}

CsvStatus AddPrinter(CsvServer* s, const CsvPrinterInfo* info) {
    if (info == nullptr) return CsRefused(s, kCsKindPrinterAdd);
    KovPrinter record = RecordOf(*info);
    CsvStatus status = CsStatusStart(s);
    CsConvertReturnCode(&status, s, CsCall(s, CsOps().req.printer_add, &record), kCsKindPrinterAdd);
    if (status.rc != CSV_RC_SUCCESS || s->printers_of_user) return status;
    auto* copy = static_cast<KovPrinter*>(std::malloc(sizeof(KovPrinter)));
    if (copy != nullptr) *copy = record;
    if (copy == nullptr || CsAppendPrinter(s, copy) == nullptr) {
        std::free(copy);
        return CsNoMemory(s);
    }
    return status;
}

CsvStatus UpdatePrinter(CsvServer* s, CsvPrinterItem* item, const CsvPrinterInfo* info) {
    if (item == nullptr || info == nullptr) return CsRefused(s, kCsKindPrinterUpdate);
    KovPrinter record = RecordOf(*info);
    record.pid = item->printer->pid;
    CsvStatus status = CsStatusStart(s);
    CsConvertReturnCode(&status, s, CsCall(s, CsOps().req.printer_update, &record),
                        kCsKindPrinterUpdate);
    if (status.rc == CSV_RC_SUCCESS) Refresh(item, record);
    return status;
}

// Asks for every printer and keeps the row of the item's printer.
CsvStatus LatestPrinterInfo(CsvServer* s, CsvPrinterItem* item) {
    if (item == nullptr) return CsRefused(s, kCsKindPrinterQuery);
    CsNewTarget(s).printer = item;
    CsvStatus status = CsStatusStart(s);
    return CsConvertReturnCode(&status, s,
                               CsCall(s, CsOps().req.printer_query, LatestPrinterCallback),
                               kCsKindPrinterQuery);
}

CsvStatus RetrieveIds(CsvServer* s, CsvPrinterItem* item) {
    if (item == nullptr) return CsRefused(s, kCsKindPrinterQuery);
    CsNewTarget(s).printer = item;
    CsvStatus status = CsStatusStart(s);
    const KovCS rc = CsCall(s, CsOps().req.printer_id_query, item->printer, PrinterIdCallback);
    return CsConvertReturnCode(&status, s, CsWithRows(s, rc), kCsKindPrinterQuery);
}

// Permits the printer to a user, a group or everybody, or takes the
// permission away (`add` false).
CsvStatus ChangeId(CsvServer* s, CsvPrinterItem* item, CsvUserEntry* user, CsvGroupEntry* group,
                   bool add) {
    const int kind = add ? kCsKindPrinterAdd : kCsKindPrinterDelete;
    if (item == nullptr || (user != nullptr && CsOwnEntry(s, user) == nullptr) ||
        (group != nullptr && CsOwnEntry(s, group) == nullptr)) {
        return CsRefused(s, kind);
    }
    // A group holds the permission when one is given; else the user, or
    // everybody through an empty user record.
    KovUser everybody{};
    KovUser* by_user = group != nullptr ? nullptr : user != nullptr ? user->user : &everybody;
    KovGroup* by_group = group != nullptr ? group->group : nullptr;
    const KovXportOps& ops = CsOps().req;
    const KovCS rc = CsCall(s, add ? ops.printer_id_add : ops.printer_id_delete, item->printer,
                            by_user, by_group);
    CsvStatus status = CsStatusStart(s);
    return CsConvertReturnCode(&status, s, rc, kind);
}

// The printer of the session's list that `appl` names, else the user's.
CsvPrinterItem* DefaultPrinter(CsvServer* s, const KovAppl* appl) {
    for (const KovPid pid : {appl != nullptr ? appl->pid : 0, s->user.pid}) {
        if (pid == 0) continue;
        for (CsvPrinterItem* item = s->printers.first; item != nullptr; item = item->next) {
            if (item->printer->pid == pid) return item;
        }
    }
    return nullptr;
}

}  // namespace

CsvStatus CsvPrinterAdd(CsvServer* session, const CsvPrinterInfo* info) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    return AddPrinter(s, info);
}

CsvStatus CsvPrinterUpdate(CsvServer* session, CsvPrinterItem* printer,
                           const CsvPrinterInfo* info) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    return UpdatePrinter(s, OwnPrinter(s, printer), info);
}

CsvStatus CsvPrinterDelete(CsvServer* session, CsvPrinterItem* printer) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    CsvPrinterItem* item = OwnPrinter(s, printer);
    if (item == nullptr) return CsRefused(s, kCsKindPrinterDelete);
    CsvStatus status = CsStatusStart(s);
    CsConvertReturnCode(&status, s, CsCall(s, CsOps().req.printer_delete, item->printer),
                        kCsKindPrinterDelete);
    if (status.rc == CSV_RC_SUCCESS) CsDeletePrinter(s, item);
    return status;
}

CsvStatus CsvGetLatestPrinterInfo(CsvServer* session, CsvPrinterItem* printer) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    return LatestPrinterInfo(s, OwnPrinter(s, printer));
}

CsvPrinterItem* CsvGetDefaultPrinterForDoc(CsvDoc* doc_handle) noexcept {
    CsvDoc* doc = CsDoc(doc_handle);
    return doc != nullptr ? DefaultPrinter(doc->session, doc->appl) : nullptr;
}

CsvPrinterItem* CsvGetDefaultPrinterForHit(CsvServer* session, CsvHit* hit) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || hit == nullptr) return nullptr;
    return DefaultPrinter(s, hit->self->appl);
}

CsvStatus CsvRetrieveIdsPrinter(CsvServer* session, CsvPrinterItem* printer) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    return RetrieveIds(s, OwnPrinter(s, printer));
}

std::int32_t CsvGetNumIdsPrinter(CsvPrinterItem* printer) noexcept {
    CsvPrinterItem* item = CsPrinter(printer);
    return item != nullptr ? item->id_count : 0;
}

std::int32_t CsvGetIdPrinter(CsvPrinterItem* printer, std::int32_t index) noexcept {
    CsvPrinterItem* item = CsPrinter(printer);
    if (item == nullptr || index < 0 || index >= item->id_count) return 0;
    return item->ids[index];
}

void CsvIdsPrinterFree(CsvPrinterItem* printer) noexcept {
    CsvPrinterItem* item = CsPrinter(printer);
    if (item == nullptr) return;
    std::free(item->ids);
    item->ids = nullptr;
    item->id_count = item->id_capacity = 0;
}

CsvStatus CsvIdPrinterAdd(CsvServer* session, CsvPrinterItem* printer, CsvUserEntry* user,
                          CsvGroupEntry* group) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    return ChangeId(s, OwnPrinter(s, printer), user, group, true);
}

CsvStatus CsvIdPrinterDelete(CsvServer* session, CsvPrinterItem* printer, CsvUserEntry* user,
                             CsvGroupEntry* group) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    return ChangeId(s, OwnPrinter(s, printer), user, group, false);
}
