// Hands the logon of the request layer the catalogue reads it needs: the
// user by exact user id (with its stored hash, which never leaves the
// server) and the groups of a user; and the request layer's load-id
// operation the group's load-id counter. The request layer sits below the
// catalogue and reaches it only through this table.

#ifndef CATALOG_ZELID_LOGON_H_
#define CATALOG_ZELID_LOGON_H_

// Installs the catalogue's reads for logons and for the per-request user
// check. Call once before the server takes requests.
void KovDB_RegisterLogonReads();

#endif  // CATALOG_ZELID_LOGON_H_
