// Printers ("ZELPRT"), the users and groups allowed to use each printer
// ("ZELPRTUSR"; id 0 is the public id, which every user's list includes)
// and named sets of print options saved by a user or group, or publicly
// ("ZELPRTOPTS").
//
// Every function takes the connection's KovServer first and returns a KovCS
// result code: 0 success, kKovCSExists a printer or printer-user row exists, kKovCSFailed
// database failure (also a duplicate option set, reported as a database
// error, and a delete without any key), kKovCSNoMemory out of memory, kKovCSNotFound no such row or
// no more rows. None opens or ends a unit of work: the caller wraps them in
// KovDB_Init ... KovDB_Term and removes a deleted printer's user rows and
// references itself. Ids, update stamps, rights checks and system-log
// messages are the request layer's.
//
// The printer query and the printer-user query have cursors of their own,
// so a complete printer-user query may run for each printer that an open
// printer query delivers.

#ifndef CATALOG_ZELPRT_H_
#define CATALOG_ZELPRT_H_

#include "wire/zelserver.h"
#include "wire/zelxdrcs_ident.h"
#include "wire/zelxdrcs_users.h"

// --- Printers ------------------------------------------------------------------

// The next printer id, from the shared object-id counter.
int KovDB_GetNextPid(KovServer* server, KovPid* pid);
// Inserts the printer's row / rewrites every column but pid of the row of
// printer->pid (11 when there is none).
int KovDB_PrinterAdd(KovServer* server, const KovPrinter* printer);
int KovDB_PrinterUpdate(KovServer* server, const KovPrinter* printer);
// Deletes the printer's row only; kKovCSNotFound (classified) when there is none.
int KovDB_PrinterDelete(KovServer* server, KovPid pid);
// Every printer, in the database's order, one per call; kKovCSNotFound at the end.
int KovDB_PrinterQuery(KovServer* server, KovPrinter* printer);
int KovDB_PrinterQueryNext(KovServer* server, KovPrinter* printer);

// --- Printer users --------------------------------------------------------------

// Allows user or group `id` on the printer.
int KovDB_PrinterIdAdd(KovServer* server, const KovPrinter* printer, KovId id);
// Deletes the rows of the printer (`printer` given, `id` negative), of the
// number (no printer, `id` 0 or more) or the one row (both); kKovCSNotFound quietly
// when none matched; kKovCSFailed with neither.
int KovDB_PrinterIdDelete(KovServer* server, const KovPrinter* printer, KovId id);
// The numbers allowed on the printer: all of them without `sec_ids`, else
// the public id 0 and the ids of the KovSecIdList that have a row. The
// continuation ignores its printer.
int KovDB_PrinterIdQuery(KovServer* server, const KovPrinter* printer, const char* sec_ids,
                         KovId* id);
int KovDB_PrinterIdQueryNext(KovServer* server, KovId* id);

// --- Option sets ----------------------------------------------------------------

// Inserts the set (a duplicate is kKovCSFailed with the database-error message).
int KovDB_PrinterOptionsAdd(KovServer* server, const KovPrinterOptions* options);
// Replaces the option text of the set of the record's id and name; its type
// letter stays. 11 (classified) when there is none.
int KovDB_PrinterOptionsUpdate(KovServer* server, const KovPrinterOptions* options);
// With `id` not 0 deletes every set of that owner (11 quietly when it had
// none); with `id` 0 the set of the record's id and name (11 classified).
// kKovCSFailed with `id` 0 and no record.
int KovDB_PrinterOptionsDelete(KovServer* server, KovId id, const KovPrinterOptions* options);
// The option sets, all of them without `sec_ids`, else the public ones and
// those of the listed ids, one per call; a delivered text is malloc'd for
// the caller, an empty or NULL one delivered as null.
int KovDB_PrinterOptionsQuery(KovServer* server, const char* sec_ids, KovPrinterOptions* options);
int KovDB_PrinterOptionsQueryNext(KovServer* server, KovPrinterOptions* options);

// The steps behind the adds (`add` 1) and updates (0).
int KovDBP_PrinterAddUpdate(KovServer* server, int add, const KovPrinter* printer);
int KovDBP_PrinterOptionsAddUpdate(KovServer* server, int add, const KovPrinterOptions* options);

// Hands the printer and printer-option requests these calls
// (request/zelcs_printers_cat.h). Call once before the server takes requests.
void KovDB_RegisterPrinterCatalog();

#endif  // CATALOG_ZELPRT_H_
