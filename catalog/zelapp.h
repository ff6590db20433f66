// The application catalogue: one row per application of an application
// group in "ZELAPP", and beside it one row per user or group in "ZELAPPUSR"
// holding that id's own logical views of the application; the row of id 0
// is the application's own, written with it.
//
// Every function takes the connection's KovServer first and returns a KovCS
// result code: 0 success, kKovCSExists the row exists, kKovCSFailed database failure (or a call
// without the keys it needs), 8 rows that do not pair as they must, kKovCSNoMemory out
// of memory, kKovCSNotFound no such row or no more rows. None opens or ends a unit of
// work. Texts handed out (alias, the three long texts, view texts) are
// malloc'd copies the caller frees; the view text of the id-0 row is never
// handed out.

#ifndef CATALOG_ZELAPP_H_
#define CATALOG_ZELAPP_H_

#include <cstdint>

#include "wire/zelserver.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_ident.h"

// Query cursors of the application families (indexes into
// KovDBContext::cursors).
inline constexpr int kKovCatCursorAppl = 19;
inline constexpr int kKovCatCursorApplId = 20;

// The next application id, from the shared object-id counter.
int KovDB_GetNextAid(KovServer* server, KovAid* aid);
// Stores a new application of group `agid`; a missing alias or long text is
// stored as "". 5 when it exists.
int KovDB_ApplAdd(KovServer* server, KovAgid agid, const KovAppl* appl);
// Rewrites every column but the keys and the document type, which never
// changes. 11 when there is no such application.
int KovDB_ApplUpdate(KovServer* server, KovAgid agid, const KovAppl* appl);
// Deletes the applications of a group (aid 0), one application of every
// group (agid 0) or one of one group. 6 without either key; kKovCSNotFound when nothing
// matched: quietly for a group's applications, else classified.
int KovDB_ApplDelete(KovServer* server, KovAgid agid, KovAid aid);
// Sets the printer of every application that names printer `pid` to none;
// kKovCSNotFound (quietly) when none does.
int KovDB_ApplDeletePrinter(KovServer* server, std::int32_t pid);

// Stores / rewrites the view row of holder `id` (0: the application's own);
// the id comes from the argument, not from `view`. A missing text is "".
int KovDB_ApplIdAdd(KovServer* server, KovAgid agid, KovAid aid, KovId id, const KovIdAppl* view);
int KovDB_ApplIdUpdate(KovServer* server, KovAgid agid, KovAid aid, KovId id,
                       const KovIdAppl* view);
// Deletes the view rows that match every key given (0: not given). 6
// without any key; kKovCSNotFound when nothing matched: quietly when by the group alone
// or the holder alone (the clean-ups of a group or a holder, which find
// nothing in the normal course), else classified.
int KovDB_ApplIdDelete(KovServer* server, KovAgid agid, KovAid aid, KovId id);
// Every view row of one application, one per call, with its id and (for a
// holder's row) its text; kKovCSNotFound at the end.
int KovDB_ApplIdQuery(KovServer* server, KovAgid agid, KovAid aid, KovIdAppl* view);
int KovDB_ApplIdQueryNext(KovServer* server, KovIdAppl* view);
// The view row that applies to holder `id`: its own, else the id-0 row
// (delivered as id 0 without text); kKovCSNotFound when neither exists.
int KovDB_ApplIdGetInfo(KovServer* server, KovAgid agid, KovAid aid, KovId id, KovIdAppl* view);

// The applications of group `agid`, one per call in no particular order,
// limited to `name` (or null) and to the `count` ids of `aids`
// (`*aid_filter` set to 1 when any is given). Without `full` only name,
// description, aid and the update stamp are read. With `full` and an `id`,
// each application comes with the view entry of that holder: its id and
// text when it has a row of its own, else id 0 without text; an own row
// not followed by its application's id-0 row gives kKovCSNotPossible. `unused` has no
// effect.
int KovDB_ApplQuery(KovServer* server, KovAgid agid, const char* name, KovId id, int full,
                    int unused, std::uint16_t count, const KovAid* aids, int* aid_filter,
                    KovAppl* appl);
int KovDB_ApplQueryNext(KovServer* server, KovAgid agid, const char* name, KovId id, int full,
                        int unused, KovAppl* appl);

// The steps of the functions above. ApplIdQuery serves the view query
// (`get_info` 0), the applying row of a holder (`get_info` 1, `exact` 0)
// and exactly one holder's row (`exact` 1).
int KovDBP_ApplAddUpdate(KovServer* server, int add, KovAgid agid, const KovAppl* appl);
int KovDBP_ApplIdAddUpdate(KovServer* server, int add, KovAgid agid, KovAid aid, KovId id,
                           const KovIdAppl* view);
int KovDBP_ApplIdQuery(KovServer* server, KovAgid agid, KovAid aid, KovId id, int get_info,
                       int exact, KovIdAppl* view);

// Hands the application requests these calls (request/zelcs_appls_cat.h).
// Call once before the server takes requests.
void KovDB_RegisterApplCatalog();

#endif  // CATALOG_ZELAPP_H_
