// The logon security facade (see zelsec.h): each operation forwards to the
// platform layer in zelsecos.cpp. The facade adds only the switch for the
// alternate unified-logon mode, which is read from the environment.
#include "platform/zelsec.h"

#include <cstdlib>

#include "platform/zelsecos.h"
#include "platform/zelsettings.h"

int KovSECURITY_Init(KovSecurityContext** context) {
    return KovSECURITY_OSInit(context);
}

void KovSECURITY_Term(KovSecurityContext* context) {
    KovSECURITY_OSTerm(context);
}

int KovSECURITY_Client(KovSecurityContext* context, const unsigned char* peer_token,
                       size_t peer_length, const unsigned char** token, size_t* length,
                       int* complete) {
    return KovSECURITY_OSClient(context, peer_token, peer_length, token, length, complete);
}

int KovSECURITY_Server(KovSecurityContext* context, const unsigned char* peer_token,
                       size_t peer_length, const unsigned char** token, size_t* length,
                       int* complete) {
    return KovSECURITY_OSServer(context, peer_token, peer_length, token, length, complete);
}

bool KovSECURITYP_AlternateUnified() {
    const char* value = KovSET_Env(kKovSetAlternateUnified);
    if (value == nullptr) return false;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    return end != value && n != 0;
}
