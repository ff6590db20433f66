// The identity token of a completed logon.
//
// Every request header carries the caller's identity block and logged-on
// user, and a client could write anything there. So when a logon completes
// the server issues a token that only it can make: an HMAC-SHA256 over the
// user number, the user id, the logon time, the logon's session
// (zelsrvr_session.h) and the kind of the logon (a user's, the server's own
// internal one, or the segment loader's), under a secret drawn at random once per server
// run (before any worker is forked, so every process of the run shares it). The token travels in
// the identity text of the identity block, which the logon response returns and every client sends
// back unchanged in its request headers; a request is run only when the token verifies for the user
// the header names.
//
// A token from another run (another secret), with a changed user, or older
// than its lifetime is refused; whether its session still lives is the
// caller's to ask of the session table. Comparison is in constant time. Tokens are
// never logged.

#ifndef SERVER_ZELSRVR_TOKEN_H_
#define SERVER_ZELSRVR_TOKEN_H_

#include <cstddef>
#include <cstdint>

#include "platform/zelcfg.h"

// Room for a token with its terminating zero: the identity text's size.
inline constexpr std::size_t kKovTokenSize = 61;

// Seconds a token stays valid after its logon.
inline constexpr std::int64_t kKovTokenLifetime = 24 * 60 * 60;

// Makes the secret of this run when there is none yet (again with `renew`).
// 0, or kKovCSFailed when no random bytes could be had.
int KovSERVP_TokenInit(int renew);

// Forgets the secret (every token issued so far stops verifying).
void KovSERVP_TokenTerm();

// How a logon was made. The kind is signed with the rest of the token, so a
// client can neither claim an internal logon nor shed the loader's limits.
enum KovLogonKind : int {
    kKovLogonUser = 0,      // a user with a password (or a directory or exit)
    kKovLogonInternal = 1,  // the server's own peers
    kKovLogonLoader = 2,    // the segment loader with its one-time credential
};

// The server record's mark of a request made under a loader logon: set by
// the logon that accepted the credential (and read when its token is
// issued), then by the request loop from each verified token. A header's
// bits never reach it (it is not among the bits a request takes).
inline constexpr KovConnectFlags1 kKovCF1LoaderSession = 0x8000;

// Writes the token of a logon of `kind` (KovLogonKind) with session number
// `session` into `out` (kKovTokenSize bytes). 0, or kKovCSFailed without a secret or
// for an unknown kind.
int KovSERVP_TokenIssue(std::int32_t user, const char* user_id, std::int64_t logon_time, int kind,
                        std::uint32_t session, char* out);

// What a verified token tells about its logon.
struct KovTokenFacts {
    int internal = 0;             // issued for an internal logon
    int loader = 0;               // issued for a loader logon
    std::int64_t logon_time = 0;  // as issued
    std::uint32_t session = 0;    // the session number it carries
};

// Checks `token` against the user number and user id of a request at time
// `now`. 0 when it verifies (*facts, when given, then filled), else kKovCSNotAuthorised.
int KovSERVP_TokenVerify(const char* token, std::int32_t user, const char* user_id,
                         std::int64_t now, KovTokenFacts* facts);

// HMAC-SHA256 of `data` under `key` into `out`.
void KovSERVP_TokenHmac(const unsigned char* key, std::size_t key_length, const void* data,
                        std::size_t length, unsigned char out[32]);

#endif  // SERVER_ZELSRVR_TOKEN_H_
