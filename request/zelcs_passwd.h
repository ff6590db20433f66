// The password rules that the logon and the user requests share: the one
// check of a typed password against a stored hash, case folding, wiping a
// buffer that held a password, and the client's address for the security
// exit and the logon messages. Defined in zelcs_logon.cpp.

#ifndef REQUEST_ZELCS_PASSWD_H_
#define REQUEST_ZELCS_PASSWD_H_

#include <cstddef>
#include <string>

#include "wire/zelcs_results.h"
#include "wire/zelserver.h"

// Checks `typed` (in the peer's code page) against `stored_hash`: an empty
// stored hash takes only the empty password; otherwise the typed password,
// converted to code page 819, must hash to the whole stored hash (compared
// in constant time). 0 when it does, 13 when not, or the failure of the
// conversion.
KovCS KovCSP_CheckPasswd(KovServer* server, const char* user_id, const char* typed,
                         const char* stored_hash);

// The check of a password typed to open a session or to confirm a change:
// KovCSP_CheckPasswd, except that an empty stored hash opens only where
// `system` asks for no minimum length. Elsewhere no password set through
// the requests is empty, and a row without one must open to nobody.
KovCS KovCSP_VerifyPasswd(KovServer* server, const KovSystem& system, const char* user_id,
                          const char* typed, const char* stored_hash);

// Overwrites a buffer that held a password; the compiler may not drop it.
void KovCSP_Wipe(void* p, std::size_t n);

// Folds a text to upper case in place.
void KovCSP_Upper(char* text);

// The client's address: known only on a server's own record, else empty.
std::string KovCSP_ClientAddress(KovServer* server);

#endif  // REQUEST_ZELCS_PASSWD_H_
