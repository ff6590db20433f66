// Server-side text search and page extraction in stored documents, without
// sending them to a client: the request layer's search in a large object
// (segments held in memory) and the storage layer's bulk print with search
// (documents in files) call KovSRCH_Search; the bulk print calls
// KovSRCH_Extract to append selected pages of a document to an output file.
//
// The application's data type decides how: line data ("L") and stream data
// ("S") are searched here, record by record through the code-page layer, and
// line data is cut into pages by the line-data view engine; AFP ("A") and PDF
// ("R") documents go to the installation's viewer program `zelview` and PDF
// dump program `zelpdump`, which report success by removing a marker file.
// The markers live in a private directory that this process makes for each
// run, so no other local user can remove or replace one.
//
// The search lives in content/zelsrch.cpp (the entry points and the outside
// programs), content/zelsrch_line.cpp (searching line data) and
// content/zelsrch_extract.cpp (cutting pages of line data); what they share
// is in content/zelsrchp.h.
#pragma once

#include <cstdint>

#include "platform/zelicu.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"

// Result codes besides kKovCSOk, kKovCSConvertFailed (a text or the document
// cannot be converted), kKovCSFailed (an unsupported data type or page list,
// an outside program that failed) and kKovCSNoMemory.
// The file cannot be opened or read, or the view engine cannot start.
inline constexpr KovCS kKovSRCHNoFile = 1;
// KovSRCH_Extract: the marker file cannot be made.
inline constexpr KovCS kKovSRCHNoMarker = -1;

// Searches one document for the first term of `search` (a text in the
// server's local code page), held in the file `path` or, without one, in
// `buffer` (`length` bytes). *found is 1 when the text occurs. With
// `lines_wanted`, a hit and a buffer, every line holding the text is
// appended to *lines (*bytes bytes, 24 per line; see ClvCreateFindList) with
// page numbers from `page_base` + 1; a search of a file gives only *found.
// Without `exact_case` case is ignored. An empty search text finds nothing.
KovCS KovSRCH_Search(KovIcuStartup* icu, const KovApplGroup* group, const KovAppl* appl,
                     const KovTextSearch* search, const char* path, const char* buffer,
                     uint32_t length, int32_t lines_wanted, int32_t exact_case, uint32_t page_base,
                     int32_t* found, KovFoundLine** lines, uint32_t* bytes);

// Appends the pages of `pages` (ranges "first-last" joined by ",", pages
// from 1, e.g. "1-3,7-7") of the document in file `in` to file `out`, range
// by range in the order given. Pages beyond the document add nothing. A
// list with a range that lacks "-" or names a page below 1 gives
// kKovCSFailed before anything is written.
KovCS KovSRCH_Extract(KovIcuStartup* icu, const KovApplGroup* group, const KovAppl* appl,
                      const char* pages, const char* in, const char* out);
