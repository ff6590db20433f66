// Server print and bulk text search: one routine that gathers documents
// from a caller's supplier, writes each into a print file in the server's
// print directories (one per document, or per group of like documents
// with their resources at the head) through the bulk retrieval engine
// (zelcssm_bulk.h), and then either searches the files for a text or hands
// them to the print command "zelprt", with side files for fax and other
// printer types and an optional control file. A report goes to the system
// log with message 91 (print) or 212 (search).
//
// The outside programs run by argument vector, never through a shell: the
// print command is started and left running (a small thread collects it),
// the PDF converter "zelpprnt" is waited for with its standard output and
// error in a private messages file. Every file this module makes is
// created exclusively (never through a link, mode 0600) under a name with
// a random part drawn from the system.
//
// The search and page extraction are the content layer's, the resource
// handle lookup the request layer's: the storage layer reaches them
// through a table the program installs (KovCSSM_SetPrintCalls).

#ifndef STORAGE_ZELCSSM_PRINT_H_
#define STORAGE_ZELCSSM_PRINT_H_

#include <sys/types.h>

#include <cstdint>

#include "platform/zelicu.h"
#include "wire/zelserver.h"
#include "wire/zelxport_ops.h"

struct KovCSSMPrintCalls;

// --- Records of a run --------------------------------------------------------------

inline constexpr std::size_t kKovPrintPathSize = 1025;

// One output file.
struct KovPrintFile {
    KovApplGroup* group;
    KovAppl* appl;
    KovRid rid;
    char* server_options;  // the application's server print options (owned), or null
    pid_t pid;             // 0 not submitted, 1 submitted without a process, -1 failed
    KovPrintFile* next;
    char path[kKovPrintPathSize];
    char copies[16];
    const char* options;  // the run's options text
    std::uint32_t options_length;
    const char* notes;  // the caller's notes
    std::uint32_t notes_length;
    int large;  // holds a large object
    std::uint32_t search_index;
    std::uint32_t expected;  // documents
    std::uint32_t written;   // documents complete
    int write_error;
    int ready;
    int searched;  // searched without error
};

// One document, in supplier order.
struct KovPrintItem {
    int direct;    // written straight to the file
    char* buffer;  // data held until the earlier documents of the file are done
    std::uint32_t used;
    std::uint32_t capacity;
    KovDoc* doc;
    void* large_object;  // its descriptor, or null
    KovPrintFile* file;
    int done;
    int large;    // a large-object document: its data opens with the descriptor
    int segment;  // a copy standing for a further segment of a large object
    int lo_read;  // its whole descriptor was read
    std::uint64_t bytes;  // of its data written to its file
    int unprinted;        // left out of its file: its pages could not be extracted
};

// A document header the engine announced.
struct KovPrintHeader {
    std::uint32_t item;       // entry index
    std::uint32_t remaining;  // bytes still expected
    std::uint32_t lo_taken;   // bytes of a large-object descriptor taken so far
    int done;
};

// The engine's callback data during a run.
struct KovPrintCtx {
    KovCS status;  // 12 out of memory, else an errno
    KovPrintItem* items;
    std::uint32_t count;
    std::uint32_t next;  // the next entry to supply
    KovPrintHeader* headers;
    std::uint32_t header_count;
    std::uint32_t header_capacity;
    std::uint32_t current;  // the first header not done
    KovServer* server;
    int whole;                       // set by the engine for nodes that serve whole stored data
    const KovCSSMPrintCalls* calls;  // the descriptor reader, when installed
};

// --- Calls of the layers above --------------------------------------------------------

struct KovCSSMPrintCalls {
    // The content layer's text search of one file (content/zelsrch.h).
    KovCS (*search)(KovIcuStartup* icu, const KovApplGroup* group, const KovAppl* appl,
                    const KovTextSearch* search, const char* path, const char* buffer,
                    std::uint32_t length, std::int32_t lines_wanted, std::int32_t exact_case,
                    std::uint32_t page_base, std::int32_t* found, KovFoundLine** lines,
                    std::uint32_t* bytes);
    // Appends the pages of a list to a file (content/zelsrch.h).
    KovCS (*extract)(KovIcuStartup* icu, const KovApplGroup* group, const KovAppl* appl,
                     const char* pages, const char* in, const char* out);
    // Reads the handle of resource `rid` of group `agid`
    // (request/zelcs_resources.h).
    KovCS (*res_handle_get_info)(KovServer* server, KovAgid agid, KovServer* owner, KovRid rid,
                                 KovResHandle** handle);
    KovResHandle* (*res_handle_free)(KovResHandle* handle);
    // Reads a large object's descriptor fed in pieces, `first` on the
    // first (request/zelcs_largeobjects.h, KovCS_DocGetLargeObject).
    KovCS (*lo_read)(KovIcuStartup* icu, const char* data, std::uint32_t length, std::int32_t first,
                     KovLargeObject** object);
    // Frees a descriptor the reader made (KovCS_LargeObjectFree).
    void (*lo_free)(KovLargeObject* object, std::int32_t whole);
    // The handle of a further segment (request/zelcs_docs.h,
    // KovCS_DocHandleSegmentInfo).
    KovCS (*segment_info)(const KovLargeObject* object, std::uint32_t segment,
                          const KovDocHandle* handle, KovDocHandle* out);
};

// Installs the table (kept by pointer; null removes it). Without one a
// search answers kKovCSFailed, and resources and page lists cannot be had (kKovCSFailed);
// without the three large-object calls a large object is refused (kKovCSFailed).
void KovCSSM_SetPrintCalls(const KovCSSMPrintCalls* calls);

// --- Entry points ----------------------------------------------------------------------

// Prints the supplier's documents on `printer` with the print-options
// buffer `options` and `notes` (either may be null). `single_file` puts
// every document into one file printed once. Runs the routine with bridge
// value 2. 0; kKovCSCancelled supplier stop or cancel; kKovCSFailed missing group or application,
// file or conversion failure; kKovCSNoMemory no memory; kKovCSNotAuthorised missing permission or
// refused by the record exit; else the failing layer's code.
KovCS KovCSSM_DocBulkPrint(KovServer* server, int server_side, KovPrinter* printer,
                           const char* options, const char* notes, int single_file,
                           KovCSBulkPrintDocFunc supplier);

// Searches the supplier's documents for `text_search`; `found` hears the
// supplier's index and the hit count of each document holding the text.
// Runs the routine with bridge value 1. Results as for print.
KovCS KovCSSM_DocBulkSearch(KovServer* server, int server_side, KovTextSearch* text_search,
                            KovCSBulkSearchDocFunc supplier, KovCSBulkFoundFunc found);

// The routine behind both: print without `text_search`, search with it.
KovCS KovCSSMP_DocBulkPrintSearch(KovServer* server, int server_side, KovPrinter* printer,
                                  const char* options, const char* notes, int single_file,
                                  KovTextSearch* text_search, KovCSBulkPrintDocFunc print_supplier,
                                  KovCSBulkSearchDocFunc search_supplier, KovCSBulkFoundFunc found,
                                  void* bridge_value);

// --- Engine callbacks (callback data: the KovPrintCtx) ------------------------------

// Supplies the entries in order, the group only when the print file changes.
int KovCSSMP_PrintDocFunc(void* ctx, KovApplGroup** group, KovDoc** doc, std::uint32_t* index);
// Records a document header (its index and length).
int KovCSSMP_PrintHandleFunc(void* ctx, std::uint32_t offset, std::uint32_t length, char annot,
                             std::uint32_t index);
// Writes data to the documents' files; a null piece ends the current
// document (whole stored data, or a document of unknown length). Keeps no
// piece (1).
int KovCSSMP_PrintDocDataFunc(void* ctx, char* data, std::uint32_t length);
// The engine tells whether the next transfer comes from a node that serves
// whole stored data.
void KovCSSMP_PrintSetWhole(void* ctx, int whole);

// --- Pieces --------------------------------------------------------------------------

// An open file that resource data is written to.
struct KovPrintFileCtx {
    int fd;
    int error;  // errno of the first failed write
};

// Writes resource data to the open file; stops with the error number on a
// failed write. Keeps no piece.
int KovCSSMP_ResGetFunc(void* file_ctx, char* data, std::uint32_t length);

// Appends the whole file `source` to the open file in 4,096-byte reads.
// 0, or kKovCSFailed with message 114 (open) or 118 (read) or 119 (write).
KovCS KovCSSMP_ResCopy(KovServer* server, const char* source, KovPrintFileCtx* file_ctx);

// The options text of `printer`'s type from the print-options buffer: fax
// ("F") sender and recipient lines, "I" FROM_0..5 and TO_0..5, else empty.
// Each value on a line of its own; empty when no value is set. Returns the
// text (heap) and its length.
char* KovCSSMP_InitPrintOptions(std::uint32_t* length, const char* options,
                                const KovPrinter* printer);
// The page list "b-e,b-e" of the numbered page ranges (heap, maybe empty).
char* KovCSSMP_InitPrintPages(std::uint32_t* length, const char* options);

// Converts the PDF print file to PostScript with "zelpprnt"; on success
// the ".ps" file takes its place. 0, or kKovCSFailed with message 178.
KovCS KovCSSMP_ConvertPDFtoPS(KovServer* server, KovPrintFile* file);

// State of the messages-file reader.
struct KovPrintMsgsState {
    const char* path;
    int fd;  // -1 until opened
    int ended;
    char buffer[4096];
};
// Supplies the conversion's messages file in 4,096-byte pieces (opened on
// first use, closed at its end). Always -1.
int KovCSSMP_ConvertPDFtoPSMsgFunc(void* state, char** data, std::uint32_t* length);

#endif  // STORAGE_ZELCSSM_PRINT_H_
