// Request operations on annotations (codes 67 to 69, 99).

#ifndef REQUEST_ZELCS_ANNOTATIONS_H_
#define REQUEST_ZELCS_ANNOTATIONS_H_

#include "wire/zelxport_ops.h"

KovCS KovCS_AnnAdd(KovServer* server, KovApplGroup* group, KovDoc* doc, KovAnn* ann);
KovCS KovCS_AnnDelete(KovServer* server, KovApplGroup* group, KovDoc* doc, KovAnn* ann);
KovCS KovCS_AnnUpdate(KovServer* server, KovApplGroup* group, KovDoc* doc, KovAnn* ann);
// Delivers the annotations of the document of `handle` that the caller may
// see; with `row` null only settles the handle's annotation flag. `owner` is
// the connection to run on, or null.
KovCS KovCS_AnnQuery(KovServer* server, KovAgid agid, KovServer* owner, KovDocHandle* handle,
                     KovCSRowCallback row);

#endif  // REQUEST_ZELCS_ANNOTATIONS_H_
