/* The printers of a server and printing on it.
 *
 * A session keeps a list of printers: every printer of its server once
 * CsvRetrievePrinters has run, until CsvDestroyPrintersList or the
 * session's end. A printer of the list is a handle (CsvPrinterItem) valid
 * until the list is destroyed. */
#ifndef ZELCSV_CSV_PRINT_H_
#define ZELCSV_CSV_PRINT_H_

#include "zelcsv/csv_base.h"

ZELCSV_BEGIN_DECLS

/* Fills the session's printer list with every printer of the server, once
 * (a list that held the printers of the user's document is replaced). */
ZELCSV_API CsvStatus CsvRetrievePrinters(CsvServer* session) ZELCSV_NOEXCEPT;
/* Empties the printer list, giving each printer to the printer destruct
 * exit before it goes. */
ZELCSV_API void CsvDestroyPrintersList(CsvServer* session) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_PRINT_H_ */
