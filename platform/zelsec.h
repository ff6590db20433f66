// The logon security context: the facade through which a unified logon
// (one that the operating system has already authenticated) exchanges
// tokens between client and server. The facade only forwards to the platform
// layer in zelsecos. On this platform no security context can be created:
// KovSECURITY_Init reports the facility as unavailable, and the logon code
// then refuses unified logons. Every operation refuses a missing context.
#ifndef ZEL_PLATFORM_ZELSEC_H
#define ZEL_PLATFORM_ZELSEC_H

#include <cstddef>
#include <cstdint>

constexpr size_t KOVSECURITY_TOKEN_SIZE = 256;
// Within a token: the byte that must be a line feed, and where the user name
// (NUL-terminated) begins.
constexpr size_t KOVSECURITY_LF_POS = 44;
constexpr size_t KOVSECURITY_USER_POS = 121;

// A security context; allocated with malloc/calloc by whoever creates it and
// freed by KovSECURITY_Term.
struct KovSecurityContext {
    char tag[4];  // "SOHP" while the context is alive
    int32_t done;
    unsigned char token[KOVSECURITY_TOKEN_SIZE];
};

// Starts the security layer. Sets *context and returns 0 when a context was
// made; on this platform sets it to null and returns 1 (not available).
int KovSECURITY_Init(KovSecurityContext** context);

// Ends a context: nothing for null; a context whose tag is not "SOHP" is a
// programming error that ends the process.
void KovSECURITY_Term(KovSecurityContext* context);

// Client step of the exchange. The first call hands out the context's token
// and marks the context done; the next reports completion (*complete 1, no
// token). Returns 0, or 1 when there is no valid context (then *complete is
// 1 and no token is handed out).
int KovSECURITY_Client(KovSecurityContext* context, const unsigned char* peer_token,
                       size_t peer_length, const unsigned char** token, size_t* length,
                       int* complete);

// Server step: checks the client's token against the context's. Returns 0
// when accepted (the context is then done), 1 when refused. Sets *complete
// and never hands back a token.
int KovSECURITY_Server(KovSecurityContext* context, const unsigned char* peer_token,
                       size_t peer_length, const unsigned char** token, size_t* length,
                       int* complete);

// True when ZELHOLM_ALTERNATE_UNIFIED_LOGIN holds a non-zero number.
bool KovSECURITYP_AlternateUnified();

#endif  // ZEL_PLATFORM_ZELSEC_H
