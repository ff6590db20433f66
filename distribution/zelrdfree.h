// Releasing the report-distribution records, and the list of resolved
// recipients.
//
// Every record, array and list node comes from malloc. Two families of free
// operations exist for the two ways a record is had:
//   - KovCS_ forms release a record handed to a caller (decoded from the
//     wire or filled by a query): what it owns goes through its XDR routine
//     in free mode (ZelXDR_Free), then the record;
//   - KovCSP_ forms release a record the distribution code allocated itself
//     and perhaps never filled: its arrays (or user and printer) are freed
//     as plain blocks, then the record.
// Every operation accepts a null record and then does nothing.

#ifndef DISTRIBUTION_ZELRDFREE_H_
#define DISTRIBUTION_ZELRDFREE_H_

#include "wire/zelxdrcs_rd.h"

// One node of a recipient-info list: the record it points to and the next
// node (null at the end).
struct KovRDRecipInfoNode {
    KovRDRecipInfo* info;
    KovRDRecipInfoNode* next;
};

// A recipient-info list: its first and last node (both null when empty).
struct KovRDRecipInfoList {
    KovRDRecipInfoNode* first;
    KovRDRecipInfoNode* last;
};

// Records handed to a caller.
void KovCS_KovRDBannerFree(KovRDBanner* banner);
void KovCS_KovRDReportFree(KovRDReport* report);
void KovCS_KovRDScheduleFree(KovRDSchedule* schedule);
void KovCS_KovRDRecipientFree(KovRDRecipient* recipient);
void KovCS_KovRDLoadInfoFree(KovRDLoadInfo* info);
void KovCS_KovRDSchedInfoFree(KovRDSchedInfo* info);
void KovCS_RDSystemFree(KovRDSystemOptions* options);
// The banner and report arrays, then the bundle.
void KovCS_KovRDBundleFree(KovRDBundle* bundle);
// The recipient array, then the distribution.
void KovCS_KovRDDistFree(KovRDDist* dist);
// The user and the printer, then the record.
void KovCS_KovRDRecipInfoFree(KovRDRecipInfo* info);

// Records the distribution code allocated itself.
void KovCSP_KovRDBannerFree(KovRDBanner* banner);
void KovCSP_KovRDReportFree(KovRDReport* report);
void KovCSP_KovRDScheduleFree(KovRDSchedule* schedule);
void KovCSP_KovRDRecipientFree(KovRDRecipient* recipient);
void KovCSP_KovRDLoadInfoFree(KovRDLoadInfo* info);
void KovCSP_KovRDSchedInfoFree(KovRDSchedInfo* info);
void KovCSP_KovRDBundleFree(KovRDBundle* bundle);
void KovCSP_KovRDDistFree(KovRDDist* dist);
void KovCSP_KovRDRecipInfoFree(KovRDRecipInfo* info);
// The node's record (as KovCSP_KovRDRecipInfoFree), then the node.
void KovCSP_KovRDRecipInfo_ListNodeFree(KovRDRecipInfoNode* node);
// Every node of the list, then the list head. The records the nodes point
// to are left alone: they belong to whoever received them.
void KovCSP_KovRDRecipInfo_ListFree(KovRDRecipInfoList* list);

#endif  // DISTRIBUTION_ZELRDFREE_H_
