// PLACEHOLDER for the server files and the message of the day: they are not
// built yet, so a file fetch answers that storage is not configured (10) and
// no message of the day is read (0). Building them replaces this file.

#include <cstdio>

#include "platform/zeltrace.h"
#include "storage/zelcssm.h"

namespace {

// PLACEHOLDER: the one answer of the server files.
KovCS NotConfigured(const char* operation) {
    if (KovTRACE_On(kKovTraceCompCache, kKovTraceWarn)) {
        KovTRACE_Function = operation;
        KovTRACE_PWarning("server files are not built");
    }
    return kKovCSSMNotConfigured;
}

}  // namespace

KovCS KovCSSM_FileGet(KovServer*, const char*, KovCSDataCallback) {
    return NotConfigured("KovCSSM_FileGet");
}

KovCS KovCSSM_GetMessageOfTheDay(KovServer*) {
    NotConfigured("KovCSSM_GetMessageOfTheDay");
    return 0;
}
