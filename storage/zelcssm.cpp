// PLACEHOLDER for storage management: no disk cache and no archive storage
// plug-in exist in this program yet, so every operation of zelcssm.h asks
// KovCSSMP_NotConfigured, which traces the operation and answers that
// storage is not configured (10). Each operation then does what the storage
// layer does with a part that is not configured: start-up skips it (0,
// no state kept), shut-down finds no state (0), the version stays empty
// (0), the message of the day is not read (0), and a file fetch fails with
// 10. Building storage management replaces this file.

#include "storage/zelcssm.h"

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
    return Skipped(KovCSSMP_NotConfigured("KovCSSM_Version"));
}
