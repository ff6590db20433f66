// Bulk requests (retrieval, server print, text search) and segment import
// (codes 92, 93, 97, 104, 106, 155, 156). The documents come from the
// next-document callbacks; the storage layer does the work.

#ifndef REQUEST_ZELCS_BULK_H_
#define REQUEST_ZELCS_BULK_H_

#include "wire/zelxport_ops.h"

// Bulk retrieval: each document from `next_doc` is announced through
// `handle`, its compression type through `comp` (may be null) and its data
// through `data`. `security` 'Y' checks annotations with the caller's ids.
// `option1` non-zero sends the data in its stored compression; `option2`
// non-zero keeps the caller's order (no sorting, no location lookup).
KovCS KovCSP_DocBulkProcess(KovServer* server, std::int32_t option1, std::int32_t option2,
                            char security, KovCSBulkDocFunc next_doc, KovCSBulkHandleFunc handle,
                            KovCSBulkCompFunc comp, KovCSDataCallback data);
// Routes a bulk retrieval: the nodes of `set` that the hit's handle names
// (none without a hit) choose the connection, the caller's own when the
// primary is another instance's (status 0x80), and KovCSP_DocBulkProcess
// runs there with no compression-type function. The caller's cancel state
// is cleared before it returns.
KovCS KovCS_DocBulkProcess(KovServer* server, KovStorageSet* set, KovDoc* hit, std::int32_t option1,
                           std::int32_t option2, char security, KovCSBulkDocFunc next_doc,
                           KovCSBulkHandleFunc handle, KovCSDataCallback data);
// Prints the documents from `next_doc` on `printer` with the print
// `options` text and `notes` (or null).
KovCS KovCS_DocBulkPrint(KovServer* server, KovPrinter* printer, const char* options,
                         const char* notes, std::int32_t option, KovCSBulkPrintDocFunc next_doc);
// Searches the documents from `next_doc` for `text_search`, reporting each
// one found to `found`.
KovCS KovCS_DocBulkSearch(KovServer* server, KovTextSearch* text_search,
                          KovCSBulkSearchDocFunc next_doc, KovCSBulkFoundFunc found);
// Brings the exported segment table `table_name` of `group` back.
KovCS KovCS_SegmentImport(KovServer* server, KovApplGroup* group, const char* table_name);

#endif  // REQUEST_ZELCS_BULK_H_
