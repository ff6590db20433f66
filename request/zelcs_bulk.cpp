// Bulk requests (zelcs_bulk.h): retrieval (codes 156, 92 and 97), server
// print (155, 93) and text search (104). The server entries hand the stream
// of documents to the storage layer (storage/zelcssm_bulk.h,
// storage/zelcssm_print.h); the routing entry picks the connection holding
// a hit's documents; and the request-layer calls the storage layer reaches
// through its table live here. Segment import is left to its own unit.

#include "request/zelcs_bulk.h"

#include <cstring>

#include "platform/zelmsgs.h"
#include "request/zelcs_annotations.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_appls.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_docs_int.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_largeobjects.h"
#include "request/zelcs_route.h"
#include "request/zelcs_storage.h"
#include "server/zelmsg.h"
#include "storage/zelcssm_bulk.h"
#include "storage/zelcssm_print.h"
#include "wire/zelxport_cb.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// The group's field whose value names a document's application.
constexpr std::uint16_t kApplField = 0x8;

KovCS SettleAnnotation(KovServer* server, KovAgid agid, KovServer* owner, KovDocHandle* handle) {
    return KovCS_AnnQuery(server, agid, owner, handle, nullptr);
}

KovAppl* FindAppl(const KovApplGroup* group, const KovDoc* doc) {
    if (group == nullptr || group->appl_count == 0) return nullptr;
    std::uint16_t field = group->field_count;
    for (std::uint16_t i = 0; i < group->field_count && group->fields != nullptr; ++i) {
        if (group->fields[i].mask & kApplField) {
            field = i;
            break;
        }
    }
    KovAppl* appl = KovCSP_FindAppl(group, field, doc);
    return appl != nullptr ? appl : &group->appls[0];
}

const KovCSSMBulkCalls kBulkCalls = {
    KovCS_StorageSetGetNodes, KovCS_DocIsLargeObject, SettleAnnotation, FindAppl,
    KovCS_ApplGroupFree,
};

// The supplier of the running request, when its groups come from a client
// and are bound to the catalogue as they arrive. A run belongs to one
// request thread.
struct BoundSupplier {
    KovServer* server;
    KovCSBulkDocFunc next_doc;
    KovCS failure;  // the binding's refusal, which stopped the supplier
};
thread_local BoundSupplier* t_supplier = nullptr;

int BindingSupplier(void* data, KovApplGroup** group, KovDoc** doc, std::uint32_t* index) {
    BoundSupplier* s = t_supplier;
    if (s == nullptr) return 1;
    const int rc = s->next_doc(data, group, doc, index);
    if (rc != 0 || group == nullptr || *group == nullptr) return rc;
    // A group a client sent is replaced by the catalogue's, read with the
    // caller's rights; the storage layer takes it over as it came.
    const KovCS bound = KovCSP_BindClientGroup(s->server, *group);
    if (bound != 0) {
        s->failure = bound;
        return 1;
    }
    return 0;
}

// The print or search supplier of the running request, when its groups and
// applications come from a client: each group is bound to the catalogue
// as it arrives, and each application is replaced by the bound group's
// application with the same id.
struct BoundPrintSupplier {
    KovServer* server;
    KovCSBulkPrintDocFunc print;
    KovCSBulkSearchDocFunc search;
    KovApplGroup* group;  // the last bound group
    KovCS failure;
};
thread_local BoundPrintSupplier* t_print_supplier = nullptr;

int BindPrintPiece(BoundPrintSupplier* s, KovApplGroup** group, KovAppl** appl) {
    if (*group != nullptr) {
        const KovCS bound = KovCSP_BindClientGroup(s->server, *group);
        if (bound != 0) {
            // The client's application goes with the refusal: only a
            // bound group's own application is handed on.
            s->failure = bound;
            KovCS_ApplFree(*appl);
            *appl = nullptr;
            return 1;
        }
        s->group = *group;
    }
    if (*appl == nullptr) return 0;
    KovAppl* sent = *appl;
    *appl = nullptr;
    KovAppl* stored = nullptr;
    for (std::uint16_t i = 0; s->group != nullptr && i < s->group->appl_count; ++i)
        if (s->group->appls[i].aid == sent->aid) stored = &s->group->appls[i];
    KovCS_ApplFree(sent);
    if (stored == nullptr) {
        s->failure = kKovCSFailed;
        return 1;
    }
    *appl = stored;
    return 0;
}

int BindingPrintSupplier(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc) {
    BoundPrintSupplier* s = t_print_supplier;
    if (s == nullptr) return 1;
    const int rc = s->print(data, group, appl, doc);
    if (rc != 0) return rc;
    return BindPrintPiece(s, group, appl);
}

int BindingSearchSupplier(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc,
                          std::uint32_t* index) {
    BoundPrintSupplier* s = t_print_supplier;
    if (s == nullptr) return 1;
    const int rc = s->search(data, group, appl, doc, index);
    if (rc != 0) return rc;
    return BindPrintPiece(s, group, appl);
}

// Bit 0x8 of KovConnectFlags1: the records the supplier delivers are the
// run's to free.
int ServerSide(const KovServer* server) {
    return (server->conn.flags1 & kKovCF1OwnRecord) != 0;
}

}  // namespace

KovCS KovCSP_DocBulkProcess(KovServer* server, std::int32_t option1, std::int32_t option2,
                            char security, KovCSBulkDocFunc next_doc, KovCSBulkHandleFunc handle,
                            KovCSBulkCompFunc comp, KovCSDataCallback data) {
    if (server == nullptr || next_doc == nullptr || handle == nullptr || data == nullptr)
        return kKovCSFailed;
    auto local = [&]() -> KovCS {
        KovCSSM_SetBulkCalls(&kBulkCalls);
        const char* sec_ids =
            security == 'Y' && server->sec_id != nullptr ? server->sec_id->list : nullptr;
        const int server_side = (server->conn.flags1 & kKovCF1OwnRecord) != 0;
        // Only the dispatcher's reader delivers records a client made.
        BoundSupplier bound{server, next_doc, 0};
        KovCSBulkDocFunc supplier = next_doc;
        BoundSupplier* outer = t_supplier;
        if (next_doc == KovXPORTP_DocFunc) {
            t_supplier = &bound;
            supplier = BindingSupplier;
        }
        KovCS rc = KovCSSM_DocBulkProcess(server, server_side, option1 != 0, option2 != 0, sec_ids,
                                          supplier, handle, comp, data);
        t_supplier = outer;
        if (rc == 1 && bound.failure != 0) rc = bound.failure;
        return rc;
    };
    auto fill = [&](KovXportClientArgs& args) {
        args.body.i1 = option1;
        args.body.i2 = option2;
        args.body.b1 = security;
        args.cb.bulk_doc = next_doc;
        args.cb.doc_start = handle;
        args.cb.data = data;
    };
    return KovCSP_LocalOrSend(server, XPORT_DOC_BULK_PROCESS2, local, fill);
}

KovCS KovCS_DocBulkProcess(KovServer* server, KovStorageSet* set, KovDoc* hit, std::int32_t option1,
                           std::int32_t option2, char security, KovCSBulkDocFunc next_doc,
                           KovCSBulkHandleFunc handle, KovCSDataCallback data) {
    if (server == nullptr) return kKovCSFailed;
    const KovDocHandle* h = hit != nullptr ? hit->handle : nullptr;
    KovStorageNode* primary = nullptr;
    KovStorageNode* secondary = nullptr;
    KovCS rc = KovCS_StorageSetGetNodes(server, set, h != nullptr ? h->pri_nid : 0,
                                        h != nullptr ? h->sec_nid : 0, 0, &primary, &secondary);
    if (rc == 0) {
        KovServer* on = server;
        if (primary == nullptr || !(primary->status & 0x80)) {
            KovSMLocationFlags tiers = 1;
            on = KovCSP_GetServer(server, primary, secondary, &tiers);
        }
        rc = KovCSP_DocBulkProcess(on, option1, option2, security, next_doc, handle, nullptr, data);
    }
    KovCS_CancelClear(server);
    return rc;
}

KovCS KovCS_DocBulkPrint(KovServer* server, KovPrinter* printer, const char* options,
                         const char* notes, std::int32_t option, KovCSBulkPrintDocFunc next_doc) {
    if (server == nullptr || next_doc == nullptr) return kKovCSFailed;
    auto local = [&]() -> KovCS {
        KovCSSM_SetBulkCalls(&kBulkCalls);
        BoundPrintSupplier bound{server, next_doc, nullptr, nullptr, 0};
        KovCSBulkPrintDocFunc supplier = next_doc;
        BoundPrintSupplier* outer = t_print_supplier;
        if (next_doc == KovXPORTP_DocPrtFunc) {
            t_print_supplier = &bound;
            supplier = BindingPrintSupplier;
        }
        KovCS rc = KovCSSM_DocBulkPrint(server, ServerSide(server), printer, options, notes,
                                        option != 0, supplier);
        t_print_supplier = outer;
        if (rc == 1 && bound.failure != 0) rc = bound.failure;
        return rc;
    };
    auto fill = [&](KovXportClientArgs& args) {
        args.body.printer = printer;
        args.body.s1 = const_cast<char*>(options);
        args.body.s2 = const_cast<char*>(notes);
        args.body.i1 = option;
        args.cb.bulk_print = next_doc;
    };
    const KovCS rc = KovCSP_LocalOrSend(server, XPORT_DOC_BULK_PRINT1, local, fill);
    // A cancel (1) is not reported.
    if (rc > 1) KovCS_Msg(server, KovMSGS_IndexOf(138), 'V');
    return rc;
}

KovCS KovCS_DocBulkSearch(KovServer* server, KovTextSearch* text_search,
                          KovCSBulkSearchDocFunc next_doc, KovCSBulkFoundFunc found) {
    if (server == nullptr || next_doc == nullptr || found == nullptr) return kKovCSFailed;
    auto local = [&]() -> KovCS {
        KovCSSM_SetBulkCalls(&kBulkCalls);
        BoundPrintSupplier bound{server, nullptr, next_doc, nullptr, 0};
        KovCSBulkSearchDocFunc supplier = next_doc;
        BoundPrintSupplier* outer = t_print_supplier;
        if (next_doc == KovXPORTP_DocSearchFunc) {
            t_print_supplier = &bound;
            supplier = BindingSearchSupplier;
        }
        // The document search keeps its own hits.
        const int server_side = next_doc != KovCSP_DocSearchFunc && ServerSide(server);
        KovCS rc = KovCSSM_DocBulkSearch(server, server_side, text_search, supplier, found);
        t_print_supplier = outer;
        if (rc == 1 && bound.failure != 0) rc = bound.failure;
        return rc;
    };
    auto fill = [&](KovXportClientArgs& args) {
        args.body.text_search = text_search;
        args.cb.bulk_search = next_doc;
        args.cb.found = found;
    };
    const KovCS rc = KovCSP_LocalOrSend(server, XPORT_DOC_BULK_SEARCH, local, fill);
    if (rc >= 2) KovCS_Msg(server, KovMSGS_IndexOf(176), 'V');
    return rc;
}
