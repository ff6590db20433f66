// The free operations of the report-distribution records (see zelrdfree.h).

#include "distribution/zelrdfree.h"

#include <cstdlib>

#include "wire/zelxdr.h"

namespace {

// A record handed to a caller: what it owns through its XDR routine, then
// the record.
template <typename T>
void FreeDecoded(ZelXdrProc routine, T* record) {
    if (!record) return;
    // The routine must be the one for T, as it decides which pointers inside the record are
    // followed. It has to run first, because it reads those pointers from the record that the next
    // line frees.
    ZelXDR_Free(routine, record);
    std::free(record);
}

}  // namespace

void KovCS_KovRDBannerFree(KovRDBanner* banner) {
    // Each wrapper pairs a record type with its own XDR routine, so callers can't combine the
    // wrong two.
    FreeDecoded(ZelXDR_KovRDBanner, banner);
}
void KovCS_KovRDReportFree(KovRDReport* report) {
    FreeDecoded(ZelXDR_KovRDReport, report);
}
void KovCS_KovRDScheduleFree(KovRDSchedule* schedule) {
    FreeDecoded(ZelXDR_KovRDSchedule, schedule);
}
void KovCS_KovRDRecipientFree(KovRDRecipient* recipient) {
    FreeDecoded(ZelXDR_KovRDRecipient, recipient);
}
void KovCS_KovRDLoadInfoFree(KovRDLoadInfo* info) {
    FreeDecoded(ZelXDR_KovRDLoadInfo, info);
}
void KovCS_KovRDSchedInfoFree(KovRDSchedInfo* info) {
    FreeDecoded(ZelXDR_KovRDSchedInfo, info);
}
void KovCS_RDSystemFree(KovRDSystemOptions* options) {
    FreeDecoded(ZelXDR_KovRDSystemOptions, options);
}
void KovCS_KovRDBundleFree(KovRDBundle* bundle) {
    FreeDecoded(ZelXDR_KovRDBundle, bundle);
}
void KovCS_KovRDDistFree(KovRDDist* dist) {
    FreeDecoded(ZelXDR_KovRDDist, dist);
}
void KovCS_KovRDRecipInfoFree(KovRDRecipInfo* info) {
    FreeDecoded(ZelXDR_KovRDRecipInfo, info);
}

// Records without owned parts are single blocks.
void KovCSP_KovRDBannerFree(KovRDBanner* banner) {
    // No null test is needed in these one-line forms, since free accepts null.
    std::free(banner);
}
void KovCSP_KovRDReportFree(KovRDReport* report) {
    std::free(report);
}
void KovCSP_KovRDScheduleFree(KovRDSchedule* schedule) {
    std::free(schedule);
}
void KovCSP_KovRDRecipientFree(KovRDRecipient* recipient) {
    std::free(recipient);
}
void KovCSP_KovRDLoadInfoFree(KovRDLoadInfo* info) {
    std::free(info);
}
void KovCSP_KovRDSchedInfoFree(KovRDSchedInfo* info) {
    std::free(info);
}

void KovCSP_KovRDBundleFree(KovRDBundle* bundle) {
    if (!bundle) return;
    // Either array may still be null if the bundle was only partly built, and free ignores that.
    // Each array is one block, so its elements need no loop.
    std::free(bundle->banners);
    std::free(bundle->reports);
    std::free(bundle);
}

void KovCSP_KovRDDistFree(KovRDDist* dist) {
    if (!dist) return;
    // The array pointer is read from the record, so the record has to go last.
    std::free(dist->recipients);
    std::free(dist);
}

void KovCSP_KovRDRecipInfoFree(KovRDRecipInfo* info) {
    if (!info) return;
    // A user and a printer own nothing of their own.
    std::free(info->user);
    std::free(info->printer);
    std::free(info);
}

void KovCSP_KovRDRecipInfo_ListNodeFree(KovRDRecipInfoNode* node) {
    if (!node) return;
    // The node is not unlinked: a list that still points to it must be mended by the caller, who
    // must also not use the record afterwards.
    KovCSP_KovRDRecipInfoFree(node->info);
    std::free(node);
}

void KovCSP_KovRDRecipInfo_ListFree(KovRDRecipInfoList* list) {
    if (!list) return;
    for (KovRDRecipInfoNode* node = list->first; node;) {
        // The successor is saved first, because node->next can't be read once the node is freed.
        // An empty list skips the loop and only its head is released.
        KovRDRecipInfoNode* next = node->next;
        std::free(node);
        node = next;
    }
    std::free(list);
}
