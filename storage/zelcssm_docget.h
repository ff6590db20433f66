// Retrieving documents and resource groups: one data pipeline (zelcssm_data.h)
// over the stored-object retrieval (zelcssm_object.h), from the object that
// holds the document, cut to the document and recompressed to the transfer
// type.

#ifndef STORAGE_ZELCSSM_DOCGET_H_
#define STORAGE_ZELCSSM_DOCGET_H_

#include <cstdint>

#include "platform/zelcomp.h"
#include "wire/zelserver.h"
#include "wire/zelxport_ops.h"

// Streams document `doc` of application `appl` from `node` to `out` in the
// transfer compression type. The document's window: the handle's offset
// plus `extra_offset`, and `length_override` bytes (0: the handle's length,
// or the rest of a large object), never past the document's end (kKovCSFailed for an
// offset at or past it). *flags (may be null) tells where the data
// was found. A document whose data type differs from `data_type`, or that
// goes through the preview exit, takes the conversion path. 0 or a failure.
KovCS KovCSSM_DocGet(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageNode* node,
                     KovDoc* doc, char data_type, KovCompressType transfer,
                     KovResHandle* res_handle, int no_exit, std::uint32_t extra_offset,
                     std::uint32_t length_override, void* bridge_value, KovSMLocationFlags* flags,
                     KovCSDataCallback out);

// Streams resource group `handle` whole (object name: its resource id in
// decimal) from `node` to `out` in the transfer compression type.
KovCS KovCSSM_ResGet(KovServer* server, KovApplGroup* group, KovStorageNode* node,
                     KovCompressType transfer, KovResHandle* handle, void* bridge_value,
                     KovSMLocationFlags* flags, KovCSDataCallback out);

#endif  // STORAGE_ZELCSSM_DOCGET_H_
