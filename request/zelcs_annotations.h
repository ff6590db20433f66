// Request operations on annotations (codes 67 to 69, 99): notes on a page
// of a stored document, each belonging to everybody (holder 0), a user or
// a group. The rows are the catalogue's; the caller's annotation rights
// are the group record's (bound to the catalogue at the server entry):
// 0x02 add, 0x04 delete, 0x08 update. When the group keeps an annotation
// flag in its document index (`ann_type` 'Y'), add and delete set the
// document's flag in the same unit of work. The system parameters' second
// mask forbids annotations for everybody (0x01), users (0x02) or groups
// (0x04). An added annotation is stamped with the caller's user id, and
// the time when the client gave none. Add, update and delete run on the
// group's owner link when it has one (the connection the group was read
// through), the query on its owner argument.

#ifndef REQUEST_ZELCS_ANNOTATIONS_H_
#define REQUEST_ZELCS_ANNOTATIONS_H_

#include "wire/zelxport_ops.h"

// 0, 13 (a right missing or the holder's kind forbidden), 11 or 10 (the
// document's segment table is not one of the group's writable segments),
// or the catalogue's failure.
KovCS KovCS_AnnAdd(KovServer* server, KovApplGroup* group, KovDoc* doc, KovAnn* ann);
KovCS KovCS_AnnDelete(KovServer* server, KovApplGroup* group, KovDoc* doc, KovAnn* ann);
KovCS KovCS_AnnUpdate(KovServer* server, KovApplGroup* group, KovDoc* doc, KovAnn* ann);
// Delivers the annotations of the document of `handle` that the caller may
// see; with `row` null only settles the handle's annotation flag. `owner` is
// the connection to run on, or null.
KovCS KovCS_AnnQuery(KovServer* server, KovAgid agid, KovServer* owner, KovDocHandle* handle,
                     KovCSRowCallback row);

// Frees an annotation delivered by KovCS_AnnQuery; null is accepted.
// Hands back the pointer it was given.
KovAnn* KovCS_AnnFree(KovAnn* ann);

#endif  // REQUEST_ZELCS_ANNOTATIONS_H_
