// Request operations on large-object documents (code 153).

#ifndef REQUEST_ZELCS_LARGEOBJECTS_H_
#define REQUEST_ZELCS_LARGEOBJECTS_H_

#include "wire/zelxport_ops.h"

// Searches the segments of a large-object document (from `start_segment`,
// all of them when `all_segments` is set) for `text_search`; the found
// lines (owned by the caller) and their size in bytes come back in `lines`
// and `size`.
KovCS KovCS_LargeObjectSearch(KovServer* server, KovApplGroup* group, KovAppl* appl,
                              std::int32_t all_segments, std::uint32_t start_segment,
                              KovStorageSet* set, KovDoc* doc, KovResHandle* res_handle,
                              char data_type, char comp_type, KovTextSearch* text_search,
                              std::int32_t exact_case, KovLargeObject* large_object,
                              KovFoundLine** lines, std::uint32_t* size);

#endif  // REQUEST_ZELCS_LARGEOBJECTS_H_
