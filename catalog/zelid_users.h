// Hands the users, groups and administration-rights requests of the
// request layer the catalogue calls they need beyond the logon's (see
// request/zelcs_users_cat.h): the user, group, membership and right rows,
// and the removal of a holder from every permission table.

#ifndef CATALOG_ZELID_USERS_H_
#define CATALOG_ZELID_USERS_H_

// Installs the table. Call once before the server takes requests.
void KovDB_RegisterUsersCatalog();

#endif  // CATALOG_ZELID_USERS_H_
