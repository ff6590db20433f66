// The session's printer list as the printers family keeps it, for the
// units that read it: the item of one printer and the calls that add and
// remove items.
//
// The list holds either every printer of the server (CsvRetrievePrinters:
// the items own their records) or the printers the user may use on the
// server of a document (the records belong to that connection's printer
// list; the session's printers_of_user flag says so).

#ifndef CLIENT_ZELCSVPR_H_
#define CLIENT_ZELCSVPR_H_

#include <cstdint>

#include "client/zelcsvlg.h"
#include "zelcsv/csv_print.h"

// One printer of the session's printer list; the printer handle is the
// item's address.
struct CsvPrinterItem {
    const char* name;  // into the record's name
    char type;         // 'P' printer, 'I', 'F' fax; 0 for any other letter
    CsvPrinterItem* self;
    KovPrinter* printer;
    KovId* ids;  // the ids permitted to use the printer, once asked for
    std::int32_t id_count;
    std::int32_t id_capacity;
    CsvServer* session;
    CsvPrinterItem* prev;
    CsvPrinterItem* next;
};

// Appends an item for `record` to the session's printer list; the item
// owns the record unless the list holds the user's printers. Null (the
// record untouched) when memory runs out.
CsvPrinterItem* CsAppendPrinter(CsvServer* session, KovPrinter* record);

// Removes `item` from the session's printer list: the printer destruct
// exit gets it first; its id array, its record (unless the list holds the
// user's printers) and the item are freed.
void CsDeletePrinter(CsvServer* session, CsvPrinterItem* item);

// The printer item behind a handle of a logged-on session, or null.
CsvPrinterItem* CsPrinter(CsvPrinterItem* handle);

// The printer id of an item; 0 for no item.
KovPid CsGetPrinterPID(const CsvPrinterItem* item);

#endif  // CLIENT_ZELCSVPR_H_
