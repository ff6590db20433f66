// Request operations on the system parameters and the shared id counters
// (codes 83 to 86, 183).

#ifndef REQUEST_ZELCS_SYSTEM_H_
#define REQUEST_ZELCS_SYSTEM_H_

#include "wire/zelxport_ops.h"

// The first group id that a stored 0 stands for.
inline constexpr std::int32_t kKovDefaultMinGid = 80001;

// Reads the system parameters into a new record (*system, owned by the
// caller, freed with KovCS_SystemFree). On a local connection the row is
// read in a unit of work of its own; on a remote one request 84 is sent.
// After success a first group id of 0 reads as 80001. Result 0, 9 out of
// memory, or the failure of the read or the request.
KovCS KovCS_SystemGetInfo(KovServer* server, KovSystem** system);

// Frees a record of KovCS_SystemGetInfo; null is allowed. Hands back the
// pointer it was given.
KovSystem* KovCS_SystemFree(KovSystem* system);

// Updates the system parameters (every value but the first group id); the
// updater and update time are written back into `system`. Needs a system
// administrator (authority 0x4), else 13. After success the connection's
// cached parameters, when it has them, become a copy of `system`, so the
// next operation applies them at once; a failure leaves both the row and
// the cached copy as they were. Message 78 on a local success.
KovCS KovCS_SystemUpdate(KovServer* server, KovSystem* system);

// The next CD volume id (the system row's counter).
KovCS KovCS_GetCDid(KovServer* server, KovCDid* cdid);

// The next load id of `group` (its `agid` and `name` are used) into
// `load_id` (12 bytes and a terminator).
KovCS KovCS_GetLoadId(KovServer* server, KovApplGroup* group, char* load_id);

#endif  // REQUEST_ZELCS_SYSTEM_H_
