// Request operations on applications and their per-holder rows (codes 38,
// 40 to 45, 160).

#ifndef REQUEST_ZELCS_APPLS_H_
#define REQUEST_ZELCS_APPLS_H_

#include "wire/zelxport_ops.h"

// Adds `appl` to group `agid`; the new id, updater and update time are
// written back.
KovCS KovCS_ApplAdd(KovServer* server, KovAgid agid, KovAppl* appl);
KovCS KovCS_ApplDelete(KovServer* server, KovApplGroup* group, KovAid aid);
KovCS KovCS_ApplUpdate(KovServer* server, KovAgid agid, KovAppl* appl);
// `owner` is the connection the group was read through, or null.
KovCS KovCS_ApplIdAdd(KovServer* server, KovAgid agid, KovServer* owner, KovAid aid, KovIdAppl* row,
                      KovId id);
KovCS KovCS_ApplIdDelete(KovServer* server, KovAgid agid, KovServer* owner, KovAid aid, KovId id);
KovCS KovCS_ApplIdUpdate(KovServer* server, KovAgid agid, KovServer* owner, KovAid aid,
                         KovIdAppl* row, KovId id);
KovCS KovCS_ApplIdQuery(KovServer* server, KovAgid agid, KovAid aid, KovCSRowCallback row);
KovCS KovCS_ApplIdGetInfo(KovServer* server, KovAgid agid, KovAid aid, KovId id, KovIdAppl** row);

// Release a record's parts and the record; null is accepted. Each hands
// back the pointer it was given.
KovAppl* KovCS_ApplFree(KovAppl* appl);
KovIdAppl* KovCS_ApplIdFree(KovIdAppl* row);

#endif  // REQUEST_ZELCS_APPLS_H_
