// The conversion path of a document retrieval: a document whose data type
// must change (AFP to line data) is read uncompressed into a private
// temporary file, the installation's converter program turns the file into
// the wanted type, and the program's output is recompressed to the transfer
// type through an output pipeline (zelcssm_data.h). The installation's
// preview exit may take its turn on the temporary file first, and may hand
// back another file to send instead.
//
// The converter runs by its path with an argument vector (its parameters
// from the application, split into words at blanks, then the temporary
// file): no shell sees the parameters, which application-group
// administrators set remotely. Its output comes through a pipe, and the
// retrieval fails unless it exits with status 0: a missing or crashing
// converter would otherwise deliver an empty or cut document as success.

#ifndef STORAGE_ZELCSSM_CONVERT_H_
#define STORAGE_ZELCSSM_CONVERT_H_

#include <cstdint>
#include <cstdio>

#include "platform/zelcomp.h"
#include "storage/zelcssm_data.h"
#include "wire/zelserver.h"
#include "wire/zelxport_ops.h"

// Size of the pieces read from the temporary file or the converter.
inline constexpr std::uint32_t kKovConvertReadSize = 5120;

// One document conversion, zero-filled at creation.
struct KovDocConvertCtx {
    KovCS status;        // the first failure
    char program[1025];  // the converter's path
    char* parms;         // the application's converter parameters (heap), may be null
    KovServer* server;
    KovDataProcessCtx* output;  // recompresses to the transfer type
    std::uint32_t early;        // leading bytes still to pass on unconverted
    const char* piece;          // waiting to be written to the temporary file
    std::uint32_t piece_length;
    char* tmp_path;  // heap
    std::FILE* tmp_file;
    char read_buffer[kKovConvertReadSize];
};

// Steps of KovCSSMP_DocConvertProcess.
enum KovDocConvertStep : int {
    kKovConvertName = 0,   // choose the private temporary file name
    kKovConvertOpen = 1,   // create and open it
    kKovConvertWrite = 2,  // write the current piece completely
    kKovConvertClose = 3,  // close it
    kKovConvertRun = 4,    // run the converter over it into the output pipeline
    kKovConvertRemove = 5  // remove it and forget its name
};

// Converts document `doc` of application `appl` (data type
// appl->doc_type) to `data_type` and streams it to `out` in the transfer
// type. `use_exit`: the document goes through the preview exit first, whose
// file (when it names another one) replaces the temporary file. 0, kKovCSFailed for a
// conversion that cannot be made, kKovCSNoMemory, or the first failure of a step or of
// the exit.
KovCS KovCSSMP_DocConvert(KovServer* server, KovApplGroup* group, KovAppl* appl,
                          KovStorageNode* node, KovDoc* doc, char data_type,
                          KovCompressType transfer, KovResHandle* res_handle, int use_exit,
                          void* bridge_value, KovSMLocationFlags* flags, KovCSDataCallback out);

// Calls the preview exit for document `doc` of application `appl` in
// `group`: with the file `path` (a buffer of kKovExitPrepPathSize bytes that
// receives the file the exit names), or without files when `path` is null.
// 0, or the exit's failure (server/zelcsx.h: kKovCSFailed, kKovCSNoMemory; kKovCSFailed too for an
// exit that is not loaded).
KovCS KovCSSMP_PrepExit(KovServer* server, const KovApplGroup* group, const KovAppl* appl,
                        const KovDoc* doc, char* path);

// One step. A failing step sets the conversion's status to 6 (unless one is
// set), posts its message and returns kKovCSFailed; otherwise 0 (kKovCSNoMemory out of memory).
KovCS KovCSSMP_DocConvertProcess(KovDocConvertCtx* conversion, int step);

// The output function of the document read: passes the early bytes on to
// the output pipeline and writes the rest to the temporary file. Always 1
// (the chunk stays the caller's).
int KovCSSMP_DocConvertProcessFunc(void* conversion, char* chunk, std::uint32_t length);

// Streams the temporary file into the output pipeline and flushes it.
KovCS KovCSSMP_ProcessData(KovDocConvertCtx* conversion);

#endif  // STORAGE_ZELCSSM_CONVERT_H_
