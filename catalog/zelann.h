// Annotations ("ZELANN"): notes attached to one stored document, with a
// text, optionally a picture of up to 1 MiB, a page and a position, owned by
// everybody (id 0) or by one user or group. They are found by the
// document's location (application group, object name, offsets and
// lengths); an annotation is named by its author's user id and time stamp.
// The table has no unique key: two notes of one author on one document in
// the same second are then updated and deleted together.
//
// Every function takes the connection's KovServer first and returns a KovCS
// result code: 0 success, kKovCSCancelled cancelled, kKovCSFailed database failure or a call
// without the keys it needs, kKovCSNotPossible a picture longer than 1 MiB (given or stored),
// kKovCSNoMemory out of memory, kKovCSNotFound no such annotation or no more of them. None opens or
// ends a unit of work: the caller wraps them in KovDB_Init ... KovDB_Term. Time stamps, table
// names, expiry values, rights and the document's annotation flag are the request layer's.
//
// The annotation query and the existence check follow the cancel protocol
// of the database context (KovDB_Cancel from another thread ends them with
// 1 before or after a driver call).

#ifndef CATALOG_ZELANN_H_
#define CATALOG_ZELANN_H_

#include <cstdint>

#include "wire/zelserver.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"
#include "wire/zelxdrcs_ident.h"

// The longest picture an annotation holds.
inline constexpr std::uint32_t kKovAnnImageMax = 1048576;
// The annotation flag of a graphic annotation (its text and picture are
// rewritten by an update).
inline constexpr std::uint32_t kKovAnnGraphic = 8;

// Inserts the annotation of the document (`doc->handle` locates it) in
// `group`. A missing text is stored as the empty text.
int KovDB_AnnAdd(KovServer* server, const KovApplGroup* group, const KovDoc* doc,
                 const KovAnn* ann);
// Opens the query of the document's annotations (all of them without
// `sec_ids`, else the public ones and those of the ids of the
// KovSecIdList) and delivers the first / the next; kKovCSNotFound at the end. Text and
// picture are malloc'd for the caller (null when there is none).
int KovDB_AnnQuery(KovServer* server, KovAgid agid, const KovDocHandle* handle, const char* sec_ids,
                   KovAnn* ann);
int KovDB_AnnQueryNext(KovServer* server, KovAnn* ann);
// Whether the document has an annotation the ids may see: 0 and *count 1,
// or kKovCSNotFound (or the failure) and *count 0. A query left open is not disturbed.
int KovDB_AnnCount(KovServer* server, KovAgid agid, const KovDocHandle* handle, const char* sec_ids,
                   std::int32_t* count);
// Rewrites the position and reserved bytes of the annotation, and for a
// graphic annotation its text and picture; kKovCSNotFound when there is none.
int KovDB_AnnUpdate(KovServer* server, const KovApplGroup* group, const KovDoc* doc,
                    const KovAnn* ann);
// Deletes annotations: with more than one load by their load names (see
// KovDBP_AnnDeleteLoads), otherwise by the conditions given (see
// KovDBP_AnnDelete). 11 when none matched.
int KovDB_AnnDelete(KovServer* server, const KovApplGroup* group, std::uint16_t num_loads,
                    const KovLoad* loads, const KovDoc* doc, const KovAnn* ann,
                    const char* table_name, KovId id, KovDateType exp_limit);

// The query (`full` 1) and the existence check (0).
int KovDBP_AnnQuery(KovServer* server, const KovDocHandle* handle, KovAgid agid,
                    const char* sec_ids, int full, KovAnn* ann);
// The annotations of the group's documents of the loads, by the loads'
// object-name prefix, a batch of loads per statement (see
// KovCAT_BatchRuns); 0 when any batch deleted one.
int KovDBP_AnnDeleteLoads(KovServer* server, const KovApplGroup* group, std::uint16_t num_loads,
                          const KovLoad* loads);
// The annotations that meet every condition given: the owner `id` (also 0
// when `ann` is given), the group, the load's object-name prefix, the
// segment table, an expiry value up to `exp_limit` (not 0), the document,
// the annotation's author and time stamp. The owner or the group must be
// given (kKovCSFailed otherwise: load ids restart in every group), and a document
// with an annotation.
int KovDBP_AnnDelete(KovServer* server, const KovApplGroup* group, const KovLoad* load,
                     const KovDoc* doc, const KovAnn* ann, const char* table_name, KovId id,
                     KovDateType exp_limit);

#endif  // CATALOG_ZELANN_H_
