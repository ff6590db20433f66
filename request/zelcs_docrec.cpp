// Document records and handles: comparing hits and handles, freeing a
// decoded handle, a document's print and fax options (request 61), and the
// two pieces of the document log messages: the logged field values and
// where the storage layer found the document. The hit blocks themselves
// are the wire layer's (KovCS_DocAllocate, KovCS_DocFree).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/zelcfg.h"
#include "request/zelcs.h"
#include "request/zelcs_docs_int.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_route.h"
#include "server/zelcsx.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Mask bits of a group field: logged with the document messages, and
// handed to the fax-options exit.
constexpr std::uint16_t kLoggedField = 0x20;
constexpr std::uint16_t kFaxField = 0x40;
// Status bit of a node served by the request's own server.
constexpr KovNodeStatus kNodeLocal = 0x1;

void Copy(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from != nullptr ? from : "");
}

}  // namespace

int KovCS_DocHandleCmp(const KovApplGroup* group1, const KovDocHandle* handle1,
                       const KovApplGroup* group2, const KovDocHandle* handle2) {
    // Documents of two servers are two documents, however alike their
    // groups and handles: the groups' owner links must be the same too.
    if (group1 == nullptr || group2 == nullptr || handle1 == nullptr || handle2 == nullptr ||
        group1->owner != group2->owner || group1->agid != group2->agid ||
        handle1->doc_off != handle2->doc_off || handle1->doc_len != handle2->doc_len ||
        handle1->comp_off != handle2->comp_off || handle1->comp_len != handle2->comp_len)
        return 1;
    return std::strncmp(handle1->doc_name, handle2->doc_name, sizeof handle1->doc_name);
}

int KovCS_DocCmp(const KovApplGroup* group1, const KovDoc* doc1, const KovApplGroup* group2,
                 const KovDoc* doc2) {
    if (int rc = KovCS_DocHandleCmp(group1, doc1->handle, group2, doc2->handle); rc != 0) return rc;
    if (group1->field_count != 0 && (doc1->values == nullptr || doc2->values == nullptr)) return 1;
    for (std::uint16_t i = 0; i < group1->field_count; ++i) {
        const KovField& a = doc1->values[i];
        const KovField& b = doc2->values[i];
        switch (group1->fields[i].type) {
            case 'B':
                if (a.i64 != b.i64) return 1;
                break;
            case 'D':
                if (a.dbl != b.dbl) return 1;
                break;
            case 'I':
                if (a.i32 != b.i32) return 1;
                break;
            case 'N':
                if (a.i16 != b.i16) return 1;
                break;
            case 'S':
                if (a.str != nullptr && b.str != nullptr) {
                    if (int rc = std::strcmp(a.str, b.str); rc != 0) return rc;
                } else {
                    // Absent counts as empty.
                    const char* present = a.str != nullptr ? a.str : b.str;
                    if (present != nullptr && *present != '\0') return 1;
                }
                break;
            default:
                return 1;
        }
    }
    return 0;
}

void KovCS_DocHandleFree(KovDocHandle* handle) {
    (void)KovCSP_FreeOwned(handle, ZelXDR_KovDocHandle);
}

bool KovCSP_AppendFieldText(char type, const KovField& value, KovCSP_DoubleText form,
                            std::string* out) {
    // A double prints up to 300 digits before its point.
    char number[400];
    switch (type) {
        case 'N':
            std::snprintf(number, sizeof number, "%hd", value.i16);
            break;
        case 'I':
            std::snprintf(number, sizeof number, "%d", value.i32);
            break;
        case 'B':
            std::snprintf(number, sizeof number, "%lld", static_cast<long long>(value.i64));
            break;
        case 'D':
            std::snprintf(number, sizeof number,
                          form == KovCSP_DoubleText::kExponent ? "%e" : "%.2f", value.dbl);
            break;
        case 'S':
            if (value.str != nullptr) *out += value.str;
            return true;
        default:
            return false;
    }
    *out += number;
    return true;
}

KovAppl* KovCSP_FindAppl(const KovApplGroup* group, std::uint16_t appl_field, const KovDoc* hit) {
    if (group->appl_count == 0 || group->appls == nullptr) return nullptr;
    if (appl_field >= group->field_count || group->appl_count == 1 || hit->values == nullptr)
        return &group->appls[0];
    // A value of another type matches an empty alias.
    std::string key;
    KovCSP_AppendFieldText(group->fields[appl_field].type, hit->values[appl_field],
                           KovCSP_DoubleText::kExponent, &key);
    for (std::uint16_t i = 0; i < group->appl_count; ++i) {
        const char* alias = group->appls[i].alias.str;
        if (alias != nullptr && key == alias) return &group->appls[i];
    }
    return nullptr;
}

char* KovCSP_LogFields(const KovApplGroup* group, const KovDoc* doc, char* buffer) {
    // The text stops after the value that takes it past this many
    // characters; a value can be long (a double prints up to 300 digits, a
    // text up to 255 characters), so the copy into the buffer is cut too.
    static constexpr std::size_t kStopAfter = 254;
    std::string text;
    for (std::uint16_t i = 0; i < group->field_count && text.size() <= kStopAfter; ++i) {
        const KovFieldFixedInfo& field = group->fields[i];
        if (!(field.mask & kLoggedField) || doc->values == nullptr) continue;
        const std::size_t before = text.size();
        if (!text.empty()) text += ',';
        const bool quoted = field.type == 'S';
        if (quoted) text += '\'';
        if (!KovCSP_AppendFieldText(field.type, doc->values[i], KovCSP_DoubleText::kTwoDecimals,
                                    &text)) {
            text.resize(before);  // a field of another type writes nothing
            continue;
        }
        if (quoted) text += '\'';
    }
    const std::size_t n = std::min(text.size(), kKovCSLogFieldsSize - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return buffer;
}

void node_log(const KovServer* server, std::uint8_t status, const KovStorageNode* primary,
              const KovStorageNode* secondary, KovNodeLog* log) {
    *log = KovNodeLog{};
    // A node's own server, or "-LOCAL-" for a node the request's server
    // serves itself.
    const auto node_server = [&](const KovStorageNode* node) {
        Copy(log->server, sizeof log->server,
             node == nullptr || (node->status & kNodeLocal) ? "-LOCAL-" : node->server);
    };
    if (status & (0x1 | 0x10)) {
        Copy(log->node, sizeof log->node, (status & 0x1) ? "-CACHE-" : "-EXTERNAL CACHE-");
        log->nid = primary != nullptr ? primary->nid : 0;
        if (primary != nullptr && !(primary->status & kNodeLocal)) {
            Copy(log->server, sizeof log->server, primary->server);
        } else if (server->conn.flags1 & kKovCF1ObjectServer) {
            Copy(log->server, sizeof log->server, server->server_name);
        } else {
            Copy(log->server, sizeof log->server, "-LOCAL-");
        }
        return;
    }
    const KovStorageNode* node = (status & 0x2) ? primary : (status & 0x4) ? secondary : nullptr;
    if (node != nullptr) {
        Copy(log->node, sizeof log->node, node->name);
        log->nid = node->nid;
        node_server(node);
        return;
    }
    Copy(log->node, sizeof log->node, "-UNKNOWN-");
    log->nid = primary != nullptr ? primary->nid : 0;
    node_server(primary);
}

KovCS KovCS_DocPrinterOptions(KovServer* server, KovApplGroup* group, KovDoc* doc, char** options) {
    *options = nullptr;
    // The exit asked is that of the server the group was read from.
    KovServer* on = KovCSP_GroupServer(server, group);
    // Not KovCSP_OperationOn: an entry that fails on `on` returns at once,
    // leaving the requesting connection's cancel state as it is.
    KovCS rc = KovCS_Startup(on);
    if (rc != 0) return rc;
    auto local = [&] {
        // The fields the exit is shown: those flagged for it, with the
        // document's values.
        KovExitDocInfo info;
        KovCS shown = KovCSX_InitDocInfo(group, doc, kFaxField, &info);
        if (shown == 0) {
            const KovExitApplGroupInfo exit_group{group->name, group->agid, group->agid_name};
            shown = KovCSX_DocPrinterOptions(on, &exit_group, &info, options);
            if (shown == 10) shown = 0;  // no exit: no options
            KovCSX_FreeDocInfo(&info);
        }
        return shown;
    };
    auto remote = [&] {
        return KovCSP_SendWithGroup(on, XPORT_DOC_PRINTER_OPTIONS, group,
                                    [&](KovXportClientArgs& args) {
                                        args.body.doc = doc;
                                        args.out.text = options;
                                    });
    };
    rc = KovCS_Shutdown(on, KovCSP_LocalOrRemote(on, local, remote));
    KovCS_CancelClear(server);
    return rc;
}
