// The platform layer of the logon security context (see zelsecos.h).
//
// This platform offers no operating-system service that could vouch for a
// user, so KovSECURITY_OSInit never makes a context and unified logons are
// refused by the logon code. The client and server steps still do what a
// context would let them do, and refuse outright when they are handed no
// context or a context that is not alive: a missing context must never let
// a logon through.
#include "platform/zelsecos.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kTag[4] = {'S', 'O', 'H', 'P'};

bool IsAlive(const KovSecurityContext* context) {
    return context != nullptr && std::memcmp(context->tag, kTag, sizeof kTag) == 0;
}

void SetOutputs(const unsigned char** token, const unsigned char* value, size_t* length,
                size_t value_length, int* complete, int done) {
    if (token != nullptr) *token = value;
    if (length != nullptr) *length = value_length;
    if (complete != nullptr) *complete = done;
}

// The user name in a token: NUL-terminated within the token and not empty,
// or null.
const char* UserName(const unsigned char* token) {
    const char* name = reinterpret_cast<const char*>(token + KOVSECURITY_USER_POS);
    const size_t room = KOVSECURITY_TOKEN_SIZE - KOVSECURITY_USER_POS;
    const size_t n = strnlen(name, room);
    return n == 0 || n == room ? nullptr : name;
}

}  // namespace

int KovSECURITY_OSInit(KovSecurityContext** context) {
    if (context != nullptr) *context = nullptr;
    return 1;
}

void KovSECURITY_OSTerm(KovSecurityContext* context) {
    if (context == nullptr) return;
    // A context with a wrong tag is freed twice or was never one: going on
    // would corrupt the heap.
    if (!IsAlive(context)) std::abort();
    context->tag[0] = 'X';
    std::free(context);
}

int KovSECURITY_OSClient(KovSecurityContext* context, const unsigned char* /*peer_token*/,
                         size_t /*peer_length*/, const unsigned char** token, size_t* length,
                         int* complete) {
    if (!IsAlive(context)) {
        SetOutputs(token, nullptr, length, 0, complete, 1);
        return 1;
    }
    if (context->done) {
        SetOutputs(token, nullptr, length, 0, complete, 1);
        return 0;
    }
    context->done = 1;
    SetOutputs(token, context->token, length, KOVSECURITY_TOKEN_SIZE, complete, 0);
    return 0;
}

int KovSECURITY_OSServer(KovSecurityContext* context, const unsigned char* peer_token,
                         size_t peer_length, const unsigned char** token, size_t* length,
                         int* complete) {
    SetOutputs(token, nullptr, length, 0, complete, 1);
    if (!IsAlive(context) || peer_token == nullptr || peer_length != KOVSECURITY_TOKEN_SIZE)
        return 1;
    if (peer_token[KOVSECURITY_LF_POS] != '\n' || context->token[KOVSECURITY_LF_POS] != '\n')
        return 1;
    const char* peer_user = UserName(peer_token);
    const char* own_user = UserName(context->token);
    if (peer_user == nullptr || own_user == nullptr || std::strcmp(peer_user, own_user) != 0)
        return 1;
    context->done = 1;
    return 0;
}
