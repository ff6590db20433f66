// Hands the printer and printer-option requests of the request layer the
// catalogue calls they need (request/zelcs_printers_cat.h).

#include "catalog/zelapp.h"
#include "catalog/zelid.h"
#include "catalog/zelprt.h"
#include "request/zelcs_printers_cat.h"

// Fills a table of function pointers with the printer, printer-user and option-set calls, plus two
// calls that remove a deleted printer from users and applications, and passes its address to the
// request layer. Requests then reach the catalogue through these pointers.
void KovDB_RegisterPrinterCatalog() {
    // Static because the request layer is given its address, which thus stays valid after this
    // function returns.
    static const KovCSPrintersCatalog catalog = {
        .next_pid = KovDB_GetNextPid,
        .printer_add = KovDB_PrinterAdd,
        .printer_update = KovDB_PrinterUpdate,
        .printer_delete = KovDB_PrinterDelete,
        .printer_query = KovDB_PrinterQuery,
        .printer_query_next = KovDB_PrinterQueryNext,
        .id_add = KovDB_PrinterIdAdd,
        .id_delete = KovDB_PrinterIdDelete,
        .id_query = KovDB_PrinterIdQuery,
        .id_query_next = KovDB_PrinterIdQueryNext,
        .options_add = KovDB_PrinterOptionsAdd,
        .options_update = KovDB_PrinterOptionsUpdate,
        .options_delete = KovDB_PrinterOptionsDelete,
        .options_query = KovDB_PrinterOptionsQuery,
        .options_query_next = KovDB_PrinterOptionsQueryNext,
        .user_delete_printer = KovDB_UserDeletePrinter,
        .appl_delete_printer = KovDB_ApplDeletePrinter,
    };
    KovCS_SetPrintersCatalog(&catalog);
}
