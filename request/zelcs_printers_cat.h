// The catalogue calls of the printer and printer-option requests
// (zelcs_printers.h).
//
// The catalogue sits above this layer and fills the table at start-up
// (KovDB_RegisterPrinterCatalog in catalog/zelprt.h); until then every
// local operation of the family answers 6. Each call has the meaning of the
// catalogue function of catalog/zelprt.h it stands for; the two clean-ups
// of a deleted printer are those of catalog/zelid.h and catalog/zelapp.h.

#ifndef REQUEST_ZELCS_PRINTERS_CAT_H_
#define REQUEST_ZELCS_PRINTERS_CAT_H_

#include "wire/zelserver.h"
#include "wire/zelxdrcs_users.h"

struct KovCSPrintersCatalog {
    int (*next_pid)(KovServer* server, KovPid* pid);
    int (*printer_add)(KovServer* server, const KovPrinter* printer);
    int (*printer_update)(KovServer* server, const KovPrinter* printer);
    int (*printer_delete)(KovServer* server, KovPid pid);
    int (*printer_query)(KovServer* server, KovPrinter* printer);
    int (*printer_query_next)(KovServer* server, KovPrinter* printer);
    // Holder rows: `id` negative with a printer removes all of its rows.
    int (*id_add)(KovServer* server, const KovPrinter* printer, KovId id);
    int (*id_delete)(KovServer* server, const KovPrinter* printer, KovId id);
    int (*id_query)(KovServer* server, const KovPrinter* printer, const char* sec_ids, KovId* id);
    int (*id_query_next)(KovServer* server, KovId* id);
    int (*options_add)(KovServer* server, const KovPrinterOptions* options);
    int (*options_update)(KovServer* server, const KovPrinterOptions* options);
    int (*options_delete)(KovServer* server, KovId id, const KovPrinterOptions* options);
    int (*options_query)(KovServer* server, const char* sec_ids, KovPrinterOptions* options);
    int (*options_query_next)(KovServer* server, KovPrinterOptions* options);
    // The printer as users' default printer, and in applications.
    int (*user_delete_printer)(KovServer* server, std::int32_t pid);
    int (*appl_delete_printer)(KovServer* server, std::int32_t pid);
};

// Installs the table (kept by pointer; null removes it).
void KovCS_SetPrintersCatalog(const KovCSPrintersCatalog* catalog);
// The installed table, or null.
const KovCSPrintersCatalog* KovCSP_PrintersCatalog();

#endif  // REQUEST_ZELCS_PRINTERS_CAT_H_
