// PLACEHOLDER for storage management: no disk cache and no archive storage
// plug-in exist in this program yet, so the operations of zelcssm.h that
// need them ask KovCSSMP_NotConfigured, which traces the operation and
// answers that storage is not configured (10). Each operation then does
// what the storage layer does with a part that is not configured: start-up
// skips it (0, no state kept), shut-down finds no state (0), the message of
// the day is not read (0), and a file fetch fails with 10. The version needs
// neither part: the archive storage bridge's version is a fixed text.
// Building storage management replaces the rest of this file.

#include "storage/zelcssm.h"

#include <cstdio>

#include "platform/zeltrace.h"

namespace {

// PLACEHOLDER: the one answer of storage management.
KovCS KovCSSMP_NotConfigured(const char* operation) {
    if (KovTRACE_On(kKovTraceCompCache, kKovTraceWarn)) {
        KovTRACE_Function = operation;
        KovTRACE_PWarning("storage is not configured");
    }
    return kKovCSSMNotConfigured;
}

// What a caller that skips parts that are not configured makes of an
// answer.
KovCS Skipped(KovCS rc) {
    return rc == kKovCSSMNotConfigured ? 0 : rc;
}

}  // namespace

KovCS KovCSSM_FileGet(KovServer*, const char*, KovCSDataCallback) {
    return KovCSSMP_NotConfigured("KovCSSM_FileGet");
}

KovCS KovCSSM_GetMessageOfTheDay(KovServer*) {
    return Skipped(KovCSSMP_NotConfigured("KovCSSM_GetMessageOfTheDay"));
}

KovCS KovCSSM_Shutdown(KovServer*) {
    return Skipped(KovCSSMP_NotConfigured("KovCSSM_Shutdown"));
}

KovCS KovCSSM_Startup(KovServer*) {
    return Skipped(KovCSSMP_NotConfigured("KovCSSM_Startup"));
}

KovCS KovCSSM_Version(KovServer*, char* version) {
    if (version == nullptr) return 6;
    version[0] = '\0';
    // The version of the archive storage bridge this server is built with,
    // the same whatever storage is configured (or none).
    std::snprintf(version, kKovCSSMVersionSize, "%d.%d.%d", 5, 4, 0);
    return 0;
}
