// The logged-on user's group list and printer list kept in the connection
// record: the row callbacks that build them from a query, and the calls
// that free them (a logoff frees both).

#ifndef REQUEST_ZELCS_USERLISTS_H_
#define REQUEST_ZELCS_USERLISTS_H_

#include "wire/zelxport_ops.h"

// A list while it is built: `result` becomes 9 when a node could not be
// allocated; `first` and `last` are its ends.
struct KovGroupListHead {
    KovCS result;
    KovGroupNode* first;
    KovGroupNode* last;
};
struct KovPrinterListHead {
    KovCS result;
    KovPrinterNode* first;
    KovPrinterNode* last;
};

// Frees one delivered record; null is allowed.
void KovCS_GroupFree(KovGroup* group);
void KovCS_PrinterFree(KovPrinter* printer);

// Row callbacks: `head` is a list head, `row` a heap KovGroup or
// KovPrinter, appended at the end of the list. They answer 0 in every case,
// so the record belongs to the list from then on; a node that cannot be
// allocated sets the head's result to 9 (and the record is freed).
int KovCSP_GroupQuerySpecialFunc(void* head, void* row);
int KovCSP_PrinterQuerySpecialFunc(void* head, void* row);

// Free every node of a list, from its first node, and the record each holds.
void KovCSP_GroupListFree(KovGroupNode* first);
void KovCSP_PrinterListFree(KovPrinterNode* first);

// Free the connection's group list or printer list and leave it empty.
void KovCS_GroupListFree(KovServer* server);
void KovCS_PrinterListFree(KovServer* server);

#endif  // REQUEST_ZELCS_USERLISTS_H_
