// Request operations on printers, their permissions and printer options
// (codes 75 to 82, 113 to 115).

#ifndef REQUEST_ZELCS_PRINTERS_H_
#define REQUEST_ZELCS_PRINTERS_H_

#include "wire/zelxport_ops.h"

KovCS KovCS_PrinterAdd(KovServer* server, KovPrinter* printer);
KovCS KovCS_PrinterDelete(KovServer* server, KovPrinter* printer);
KovCS KovCS_PrinterUpdate(KovServer* server, KovPrinter* printer);
KovCS KovCS_PrinterQuery(KovServer* server, KovCSRowCallback row);
// The holder is `user` or `group` (the other null).
KovCS KovCS_PrinterIdAdd(KovServer* server, KovPrinter* printer, KovUser* user, KovGroup* group);
KovCS KovCS_PrinterIdDelete(KovServer* server, KovPrinter* printer, KovUser* user, KovGroup* group);
// Delivers each holder number permitted for `printer` to `id`.
KovCS KovCS_PrinterIdQuery(KovServer* server, KovPrinter* printer, KovCSIdCallback id);
KovCS KovCS_PrinterOptionsAdd(KovServer* server, KovPrinterOptions* options);
KovCS KovCS_PrinterOptionsDelete(KovServer* server, KovPrinterOptions* options);
KovCS KovCS_PrinterOptionsUpdate(KovServer* server, KovPrinterOptions* options);
KovCS KovCS_PrinterOptionsQuery(KovServer* server, KovCSRowCallback row);
// Frees a delivered option set and its text; null is allowed. Hands back
// the pointer it was given.
KovPrinterOptions* KovCS_PrinterOptionsFree(KovPrinterOptions* options);

#endif  // REQUEST_ZELCS_PRINTERS_H_
