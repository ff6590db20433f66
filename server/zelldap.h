// LDAP logon: checks a user's password against an LDAP directory and maps
// the directory entry to a server user id.
//
// KovLDAP_Authenticate binds as a service identity (or anonymously when the
// settings allow it), finds the user's entry by one attribute in a subtree
// search under a base DN, and proves the password by binding as that entry.
// The first value of another attribute of the entry, in upper case, becomes
// the server user id. Every directory handle speaks protocol version 3 and
// carries a network and an operation timeout, so a directory that never
// answers cannot hold a logon forever.
//
// The settings are read from the environment on every call:
//   ZEL_LDAP_SERVER            directory host (none: the library's default)
//   ZEL_LDAP_PORT              directory port, decimal (389)
//   ZEL_LDAP_BASE_DN           base DN of the search
//   ZEL_LDAP_BIND_DN           DN of the service identity
//   ZEL_LDAP_BIND_DN_PWD       its password (never traced or logged)
//   ZEL_LDAP_BIND_ATTRIBUTE    attribute searched for the user id (required)
//   ZEL_LDAP_MAPPED_ATTRIBUTE  attribute whose first value is the server
//                              user id (required)
//   ZEL_LDAP_ALLOW_ANONYMOUS   "TRUE", "1" or "ON" (any case) allows an
//                              anonymous search when no bind DN is set
//
// What the result means for a logon is the caller's business (the logon
// check of the request layer). The trace of this module is component 27.

#ifndef SERVER_ZELLDAP_H_
#define SERVER_ZELLDAP_H_

#include <string>

// Size of the out buffer of KovLDAP_Authenticate: a server user id of at
// most 128 characters and its terminator.
inline constexpr int kKovLDAPUserIdSize = 129;

// Seconds a directory may take to accept a connection and to answer one
// operation before the call gives up.
inline constexpr int kKovLDAPTimeoutSeconds = 10;

// Results of KovLDAP_Authenticate.
inline constexpr int kKovLDAPOk = 0;            // see the out buffer
inline constexpr int kKovLDAPBadPassword = 1;   // password check failed
inline constexpr int kKovLDAPUnreachable = 2;   // no directory, or service bind failed
inline constexpr int kKovLDAPAdmin = 4;         // "admin": the server checks it itself
inline constexpr int kKovLDAPNoBindAttr = 5;    // ZEL_LDAP_BIND_ATTRIBUTE missing
inline constexpr int kKovLDAPNoMappedAttr = 6;  // ZEL_LDAP_MAPPED_ATTRIBUTE missing
inline constexpr int kKovLDAPNoVersion3 = 7;    // protocol version 3 refused

// Checks `password` of `user_id` against the directory. `user_id_out` (at
// least kKovLDAPUserIdSize bytes) is emptied first. Result 0 with a non-empty
// `user_id_out`: the password is proven and `user_id_out` holds the mapped
// server user id in upper case. Result 0 with an empty `user_id_out`: the
// user is not in the directory (or the search failed, or the entry lacks the
// mapped attribute), and the caller falls back to its own check. Other
// results as the constants above. The user "admin" (any case) and a mapped
// id of "ADMIN" are never taken from the directory; an empty password never
// passes. Safe to call from several threads at once: every call opens and
// closes its own handles.
int KovLDAP_Authenticate(const char* user_id, const char* password, char* user_id_out);

// --- Module internals, open to the module's tests. ---

// `value` with '*', '(', ')' and '\' written as a backslash and two
// hexadecimal digits, so that a filter matches it literally.
std::string KovLDAPP_EscapeFilterValue(const char* value);

// Sets the connect and operation timeout of later calls (seconds; 0 or less
// restores kKovLDAPTimeoutSeconds).
void KovLDAPP_SetTimeout(int seconds);

#endif  // SERVER_ZELLDAP_H_
