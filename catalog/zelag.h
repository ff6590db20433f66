// The application-group catalogue: one row per group in "ZELAG", one per
// field in "ZELAGFLD", one per alias pair of a field (an internal value
// stored in the segment tables and the external value shown to users) in
// "ZELAGFLDALIAS", and the permission rows of users and groups on a group
// in "ZELAGPERMS"; the counters of the group's row (resource, segment and
// load ids, zelag_ids.cpp), its index definitions in "ZELAGINDEX"
// (zelag_index.cpp) and the folders it is mapped into in "ZELAG2FOL"
// (zelag_fol.cpp).
//
// Every function takes the connection's KovServer first and returns a KovCS
// result code: 0 success, kKovCSExists the row exists, kKovCSFailed database failure (or a call
// without the keys it needs), kKovCSNotPossible a query restriction outside the condition
// language, kKovCSNoMemory out of memory, kKovCSNotFound no such row or no more rows. None opens or
// ends a unit of work: the caller wraps them in KovDB_Init ... KovDB_Term,
// which rolls back a group whose field or alias rows failed. Rights checks,
// ids, internal names, update stamps and system-log messages are the request
// layer's; the permission words are stored as given.
//
// A new group starts its counters (load number, resource ids, segment ids)
// at 1, 1 and 0 with the load-id suffix "FAA", whatever the record holds; an
// update never changes them, nor the internal name, the database-segment
// option or the expiry type.
//
// A permission row's query restriction is a condition that the document
// search adds to every search of its holder in the group. It is checked
// against the condition language of the document search when it is written
// (the names in it are not resolved: the group's fields may change later),
// so every stored restriction is one the search can parse. A restriction is
// delivered (malloc'd, the caller frees it) only when it holds more than
// white space.

#ifndef CATALOG_ZELAG_H_
#define CATALOG_ZELAG_H_

#include <cstdint>

#include "wire/zelserver.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_ident.h"

// Installs the catalogue calls of the request layer's application-group
// routines: binding client records, the group permission check and the
// segment delete; and the database layer's group reads of its segment work
// (KovDB_SetApplGroupReads), by id and without a permission row
// (zelag_reqs.cpp).
void KovDB_RegisterApplGroupCatalog();

// --- Groups, fields and aliases ------------------------------------------------

// The next group id, from the shared object-id counter.
int KovDB_GetNextAgid(KovServer* server, KovAgid* agid);
// Stores a new group with its fields and their aliases.
int KovDB_ApplGroupAdd(KovServer* server, const KovApplGroup* group);
// Rewrites the group's row and its fields; `old` (the group as read before
// the change, or null) tells how many field rows exist. Fields beyond the
// old count are inserted; rows beyond the new count stay. Names, types and
// string attributes of existing fields never change. The aliases of a group
// with fields are rewritten.
int KovDB_ApplGroupUpdate(KovServer* server, const KovApplGroup* group, const KovApplGroup* old);
// Deletes the group's row, its field rows and its alias rows (kKovCSNotFound when there
// is no such group). Its other rows have deletes of their own.
int KovDB_ApplGroupDelete(KovServer* server, KovAgid agid);

// The steps of the writes above.
int KovDBP_ApplGroupAddUpdate(KovServer* server, int add, const KovApplGroup* group,
                              const KovApplGroup* old);
// Inserts the alias pairs of every field (no statement when there are none).
int KovDBP_ApplGroupFieldAliasesAdd(KovServer* server, const KovApplGroup* group);
// Deletes every alias row of the group (0 also when it had none).
int KovDBP_ApplGroupFieldAliasesDelete(KovServer* server, KovAgid agid);

// --- Permissions ---------------------------------------------------------------

// Inserts / rewrites the row of holder `id` (0: the public) on group `agid`;
// the id and agid come from the arguments, not from `perms`. A missing
// restriction is stored as the empty text.
int KovDB_ApplGroupIdAdd(KovServer* server, KovAgid agid, KovId id, const KovIdApplGroup* perms);
int KovDB_ApplGroupIdUpdate(KovServer* server, KovAgid agid, KovId id, const KovIdApplGroup* perms);
// Deletes the rows of one group (id 0), of one holder on every group (agid
// 0) or one row (both). 6 without either; kKovCSNotFound when a holder's rows are not
// there (quietly), or the group had none (classified).
int KovDB_ApplGroupIdDelete(KovServer* server, KovAgid agid, KovId id);
// Every permission row of a group, one per call, with its restriction; kKovCSNotFound
// at the end.
int KovDB_ApplGroupIdQuery(KovServer* server, KovAgid agid, KovIdApplGroup* perms);
int KovDB_ApplGroupIdQueryNext(KovServer* server, KovIdApplGroup* perms);
// The row that applies on group `agid` among the rows of `id` and of the
// ids of `sec_ids` (a KovSecIdList, or null): the row of the smallest
// non-zero id, the public row only when no other matched; kKovCSNotFound when none.
// The restriction is delivered only when `with_text` is set. A permission
// check passes the caller's list and id 0; a read of one holder's row passes
// no list and that id. A query of the family left open is not disturbed.
int KovDB_ApplGroupIdGetInfo(KovServer* server, KovAgid agid, const char* sec_ids, KovId id,
                             int with_text, KovIdApplGroup* perms);

// The steps of the permission functions above.
int KovDBP_ApplGroupIdAddUpdate(KovServer* server, int add, KovAgid agid, KovId id,
                                const KovIdApplGroup* perms);
int KovDBP_ApplGroupIdQuery(KovServer* server, KovAgid agid, KovId id, const char* sec_ids,
                            int get_info, int with_text, KovIdApplGroup* perms);

// --- Queries ----------------------------------------------------------------------

// The groups on which the holders of `sec_ids` (a KovSecIdList, or null)
// or the public have a permission row, each with the row that applies
// (see KovDB_ApplGroupIdGetInfo) and its restriction: the groups of folder
// `fid` when it is not 0 (each once), else those whose name meets
// `name_cond` (see KovCAT_ParseNameCond; null or blank: every group),
// ordered by group id. The fields are read with `read_fields`, their
// aliases with `read_aliases` as well; the field and alias arrays and the
// restriction are malloc'd for the caller. 11 when there is none or no
// more; kKovCSNotPossible for a name condition outside the accepted forms.
int KovDB_ApplGroupQuery(KovServer* server, const char* name_cond, KovFid fid, const char* sec_ids,
                         int read_fields, int read_aliases, KovApplGroup* group);
int KovDB_ApplGroupQueryNext(KovServer* server, KovApplGroup* group);
// One group by id, with its fields and aliases. A query of the family left
// open is not disturbed.
int KovDB_ApplGroupGetInfo(KovServer* server, KovAgid agid, const char* sec_ids,
                           KovApplGroup* group);

// One group by id with its fields and aliases, whatever permission rows it
// has: the definition as the server's own work reads it (segment tables,
// loads), never a caller's view of it. Its permission row is left empty
// (id 0, no rights, no restriction). 11 when there is no such group.
int KovDB_ApplGroupDefinition(KovServer* server, KovAgid agid, KovApplGroup* group);

// The steps of the reads above. The field read puts each stored field at
// the position of its number (a negative number: kKovCSNotPossible); the alias read skips,
// with a warning, the rows of fields the group does not have.
int KovDBP_ApplGroupQuery(KovServer* server, const char* name_cond, KovAgid agid, KovFid fid,
                          const char* sec_ids, int single, int read_fields, int read_aliases,
                          KovApplGroup* group);
int KovDBP_ApplGroupFieldGetInfo(KovServer* server, KovApplGroup* group, int read_aliases);
int KovDBP_ApplGroupFieldAliasQuery(KovServer* server, KovApplGroup* group, int read_aliases);

// --- Counters (zelag_ids.cpp) -----------------------------------------------------

// Room for a load id text: at most 9 characters and the terminator.
inline constexpr int kKovLoadIdSize = 10;

// The group's next resource id / segment id: the stored value plus one,
// written back under the row lock of the caller's unit of work. 11 when
// there is no such group.
int KovDB_GetNextAgRid(KovServer* server, KovAgid agid, std::int32_t* id);
int KovDB_GetNextAgSegId(KovServer* server, KovAgid agid, std::int32_t* id);
// The group's next load id into `load_id` (kKovLoadIdSize bytes), under the
// group's load lock (`is_system_log` for the "System Log" group) and the row
// lock of the caller's unit of work. 11 when there is no such group; kKovCSFailed when
// the stored pair is corrupt or every load id has been handed out (the
// buffer is then empty and the row unchanged).
int KovDB_GetNextAgLoadId(KovServer* server, KovAgid agid, int is_system_log, char* load_id);
// The load id after `number` and `suffix` (three capital letters and a
// terminator), both stepped in place: 0, or kKovCSFailed for a corrupt pair or after
// 999999ZZZ (both then unchanged).
int KovDBP_NextLoadId(std::int32_t* number, char suffix[4]);

// --- Index definitions (zelag_index.cpp) ------------------------------------------

// Stores every index of the array, one row per member with its sort order
// from 1 (an index without members writes nothing). 5 when a row exists.
int KovDB_ApplGroupIndexAdd(KovServer* server, KovAgid agid, std::uint16_t count,
                            const KovApplGroupIndex* indexes);
// Deletes every index row of the group; kKovCSNotFound (quietly) when it had none.
int KovDB_ApplGroupIndexDelete(KovServer* server, KovAgid agid);
// The group's indexes in index-id order, each with its members in sort
// order, in a malloc'd array whose entries hold malloc'd member arrays (the
// caller frees both). A group without indexes gives count 0, no array and
// 0. Stored sort orders with a gap or a repeat give kKovCSNotPossible; any failure leaves
// count 0 and no array.
int KovDB_ApplGroupIndexGetInfo(KovServer* server, KovAgid agid, std::uint16_t* count,
                                KovApplGroupIndex** indexes);

// --- Folder mappings (zelag_fol.cpp) ----------------------------------------------

// With `aid` 0: one field-map row per entry of `mapping`, folder fields 0 to
// count-1 (none for a count of 0). Otherwise the one application-list row
// (fid, agid, aid, 0, 0, 0); the mapping is not read. 5 when a row exists.
int KovDB_FolderApplGroupAdd(KovServer* server, KovAgid agid, KovFid fid, KovAid aid,
                             const KovFolAgFld* mapping, std::uint16_t count);
// Deletes the rows that match every key given (0: not given). 6 without
// any key. 11 when nothing matched: quietly when exactly one of the group
// and the folder was given, else as a classified failure.
int KovDB_FolderApplGroupDelete(KovServer* server, KovAgid agid, KovFid fid, KovAid aid);
// Replaces the field map of one folder and group; its application-list
// rows stay. 11 when it had no field map (nothing is added then).
int KovDB_FolderApplGroupUpdate(KovServer* server, KovAgid agid, KovFid fid,
                                const KovFolAgFld* mapping, std::uint16_t count);
// The delete, limited to field-map rows with `map_only` (which needs the
// group or the folder: kKovCSFailed without both).
int KovDBP_FolderApplGroupDelete(KovServer* server, KovAgid agid, KovFid fid, KovAid aid,
                                 int map_only);

#endif  // CATALOG_ZELAG_H_
