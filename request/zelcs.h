// Request operations: the KovCS_ operations that the lower layers call or
// hand to the dispatcher. Each is at once the client stub that sends its
// request over TCP/IP and the server handler that carries it out on a local
// connection; the families are defined by the request layer's own source
// parts as they are built.
//
// Only operations whose arguments are complete here are declared; those
// that take the members of a request body or the shared catalogue and
// document records are declared together with those records.

#ifndef REQUEST_ZELCS_H_
#define REQUEST_ZELCS_H_

#include "wire/zelserver.h"

// The 32-bit result code of every request operation.
typedef std::int32_t KovCS;

// --- System parameters (request codes 84 and 83) ---------------------------

// Reads the system parameters into a new record (*system, owned by the
// caller, freed with KovCS_SystemFree). On a local connection the row is
// read in a unit of work of its own; on a remote one request 84 is sent.
// After success a first group id of 0 reads as 80001. Result 0, 9 out of
// memory, or the failure of the read or the request.
KovCS KovCS_SystemGetInfo(KovServer* server, KovSystem** system);

// Frees a record of KovCS_SystemGetInfo; null is allowed.
void KovCS_SystemFree(KovSystem* system);

#endif  // REQUEST_ZELCS_H_
