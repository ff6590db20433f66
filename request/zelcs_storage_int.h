// What the storage-set units of the request layer share: the installed
// catalogue table and the rule that keeps node credentials inside.

#ifndef REQUEST_ZELCS_STORAGE_INT_H_
#define REQUEST_ZELCS_STORAGE_INT_H_

#include "request/zelcs_storage.h"

// The installed catalogue table, or null.
const KovCSStorageCatalog* KovCSP_StorageCatalog();

// Empties the logon and password of every node of `set` when the set is
// read to be sent to a peer (the server is answering request 52 or 53)
// that is not one of its own internal connections.
void KovCSP_HideNodeLogons(const KovServer* server, KovStorageSet* set);

#endif  // REQUEST_ZELCS_STORAGE_INT_H_
