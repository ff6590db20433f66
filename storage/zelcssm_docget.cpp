// Retrieving a document or a resource group through the data pipeline
// (zelcssm_docget.h): the window of the document within its stored object,
// the stored and transfer compression types, and the choice of the
// conversion path for a document whose data type must change.

#include "storage/zelcssm_docget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "content/zelparms.h"
#include "platform/zelcfg.h"
#include "platform/zelvt.h"
#include "storage/zelcssm_convert.h"
#include "storage/zelcssm_data.h"
#include "storage/zelcssm_object.h"
#include "wire/zelcs_results.h"

namespace {

// Whether the preview exit library is installed.
bool PreviewExitInstalled() {
    char path[ZELVT_PATH_SIZE] = {};
    return ZelVT_GetCommandPath(ZELVT_CMD_ZELUPREP, path, sizeof path) != 0 &&
           access(path, F_OK) == 0;
}

}  // namespace

KovCS KovCSSM_DocGet(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageNode* node,
                     KovDoc* doc, char data_type, KovCompressType transfer,
                     KovResHandle* res_handle, int no_exit, std::uint32_t extra_offset,
                     std::uint32_t length_override, void* bridge_value, KovSMLocationFlags* flags,
                     KovCSDataCallback out) {
    if (server == nullptr || group == nullptr || appl == nullptr || doc == nullptr ||
        doc->handle == nullptr || out == nullptr)
        return kKovCSFailed;
    if (no_exit == 0 && ParmsGetUsePreviewExit(appl->fixed_view) && PreviewExitInstalled()) {
        // With the instance's preview-exit flag the exit is only told of
        // the retrieval (no files) and the document goes on as stored;
        // otherwise the exit works on the document's file.
        if (!(server->conn.flags2 & kKovCF2PreviewExit)) {
            return KovCSSMP_DocConvert(server, group, appl, node, doc, data_type, transfer,
                                       res_handle, 1, bridge_value, flags, out);
        }
        if (KovCS rc = KovCSSMP_PrepExit(server, group, appl, doc, nullptr); rc != 0) return rc;
    }
    if (appl->doc_type != data_type) {
        return KovCSSMP_DocConvert(server, group, appl, node, doc, data_type, transfer, res_handle,
                                   0, bridge_value, flags, out);
    }

    const KovDocHandle* h = doc->handle;
    // The handle's name need not be terminated within its field; the
    // object's name is cut to its size.
    char object[kKovSMObjectNameSize];
    const std::size_t named = strnlen(h->doc_name, std::min(sizeof h->doc_name, sizeof object - 1));
    std::memcpy(object, h->doc_name, named);
    object[named] = '\0';
    // A large object's handle names the whole object: read to its end.
    const bool large = std::memchr(h->doc_name, '$', sizeof h->doc_name) != nullptr;
    // The window asked for stays inside the document: the bytes after it
    // are the object's other documents. An offset at or past the
    // document's end, or one that would wrap around the object's offsets,
    // is refused; a length past its end stops there. A handle without a
    // length names the whole object.
    const std::uint64_t start = std::uint64_t{h->doc_off} + extra_offset;
    if (start > UINT32_MAX) return kKovCSFailed;
    std::uint32_t length = length_override != 0 ? length_override : large ? 0 : h->doc_len;
    if (!large && h->doc_len != 0) {
        if (extra_offset >= h->doc_len) return kKovCSFailed;
        const std::uint32_t rest = h->doc_len - extra_offset;
        length = length_override != 0 ? std::min(length_override, rest) : rest;
    }
    return KovCSSMP_DataGet(server, group, node, nullptr, doc, object, h->text,
                            static_cast<std::uint32_t>(start), length, h->comp_off, h->comp_len,
                            h->comp_type, transfer, bridge_value, flags, KovCSSMP_ObjectRetrieve,
                            out);
}

KovCS KovCSSM_ResGet(KovServer* server, KovApplGroup* group, KovStorageNode* node,
                     KovCompressType transfer, KovResHandle* handle, void* bridge_value,
                     KovSMLocationFlags* flags, KovCSDataCallback out) {
    if (server == nullptr || group == nullptr || handle == nullptr || out == nullptr)
        return kKovCSFailed;
    char object[kKovSMObjectNameSize];
    std::snprintf(object, sizeof object, "%d", handle->rid);
    return KovCSSMP_DataGet(server, group, node, nullptr, nullptr, object, nullptr, 0, 0, 0, 0,
                            handle->comp_type, transfer, bridge_value, flags,
                            KovCSSMP_ObjectRetrieve, out);
}
