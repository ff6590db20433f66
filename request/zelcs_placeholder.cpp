// The one answer of the request-operation families that are not built yet
// (see zelcs_placeholder.h): 8, with a trace line naming the family. No
// argument of the request is looked at or written anywhere.

#include "request/zelcs_placeholder.h"

#include "platform/zeltrace.h"

const char* KovCSP_FamilyName(KovCSFamily family) {
    switch (family) {
        case KovCSFamily::kSession:
            return "session";
        case KovCSFamily::kUsers:
            return "users";
        case KovCSFamily::kGroups:
            return "groups";
        case KovCSFamily::kRights:
            return "administration rights";
        case KovCSFamily::kCabinets:
            return "cabinets";
        case KovCSFamily::kFolders:
            return "folders";
        case KovCSFamily::kApplGroups:
            return "application groups";
        case KovCSFamily::kAppls:
            return "applications";
        case KovCSFamily::kStorage:
            return "storage sets";
        case KovCSFamily::kDocs:
            return "documents";
        case KovCSFamily::kResources:
            return "resources";
        case KovCSFamily::kAnnotations:
            return "annotations";
        case KovCSFamily::kNamedQueries:
            return "named queries";
        case KovCSFamily::kPrinters:
            return "printers";
        case KovCSFamily::kSystem:
            return "system parameters";
        case KovCSFamily::kObjects:
            return "stored objects";
        case KovCSFamily::kBulk:
            return "bulk requests";
        case KovCSFamily::kLargeObjects:
            return "large objects";
        case KovCSFamily::kDistribution:
            return "report distribution";
    }
    return "unknown";
}

// PLACEHOLDER for every family not built yet.
KovCS KovCSP_NotBuilt(KovCSFamily family) {
    if (KovTRACE_On(kKovTraceCompRequest, kKovTraceWarn)) {
        KovTRACE_Function = "KovCSP_NotBuilt";
        KovTRACE_PWarning("request family %s is not built: answered %d", KovCSP_FamilyName(family),
                          kKovCSNotBuilt);
    }
    return kKovCSNotBuilt;
}
