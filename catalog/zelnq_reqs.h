// Hands the named-query requests of the request layer their catalogue
// calls (request/zelcs_namedqueries_cat.h).

#ifndef CATALOG_ZELNQ_REQS_H_
#define CATALOG_ZELNQ_REQS_H_

// Fills the request layer's named-query table; called once at start-up.
void KovDB_RegisterNamedQueriesCatalog();

#endif  // CATALOG_ZELNQ_REQS_H_
