// Storing and deleting documents as the library's other units and tests
// reach them: the session's store run that the store call-back reads the
// data file for, the storage sets read for completing storage nodes, and
// the small text readers of load ids.

#ifndef CLIENT_ZELCSVDC_STORE_H_
#define CLIENT_ZELCSVDC_STORE_H_

#include <cstdint>
#include <cstdio>

#include "client/zelcsvlg.h"
#include "zelcsv/csv_store.h"

// The data file of the store a session runs, read in pieces into the
// session's store buffer. `failed` records a read error of the file.
struct CsStoreRun {
    std::FILE* file = nullptr;
    char* buffer = nullptr;
    bool failed = false;
};

// A storage set of the server, read for completing storage nodes.
struct CsQueriedSet {
    KovStorageSet* set;  // as delivered (KovCS_StorageSetFree)
    CsQueriedSet* prev;
    CsQueriedSet* next;
};

// Size of a session's store buffer: the most the store call-back reads at
// once.
inline constexpr std::size_t kCsStoreBufferSize = 32000;

// The store call-back: hands the request layer the next piece of the
// session's data file in the store buffer (which stays the library's), or
// no piece at the end of the file, which is then rewound. 0; on a read
// error the run is marked failed and -2 returned.
int StoreDocCallback(void* session, char** data, std::uint32_t* length);

// The row call-back of the storage-set read: appends the set to the
// session's list (node credentials blanked: the library never uses them)
// and keeps it; 1 (the row is freed) when memory runs out.
int QueryStorageSetCallback(void* session, void* row);

// Frees the session's storage sets read for completing nodes.
void CsDestroyQueriedSets(CsvServer* session);

// Reads "primary-secondary" node ids at the start of `text`: the primary
// a decimal number without bit 0x8000, "-", the secondary not negative.
// With `end` a "-" must follow and *end gets its position; without, the
// text must end there. 1 or 0.
int CsParseSNodeId(const char* text, const char** end, std::int16_t* primary,
                   std::int16_t* secondary);

// The load name of an object name into `out` (at least 12 bytes): its
// leading decimal digits and the three characters after them, or, when it
// does not start with a digit, its first three characters.
void CsLoadName(const char* object_name, char* out);

#endif  // CLIENT_ZELCSVDC_STORE_H_
