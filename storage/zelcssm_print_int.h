// What the two units of server print share (zelcssm_print.h): the print
// file names of a run, exclusive creation and appending, side files, the
// print command, control file lines and the writer's document bookkeeping.

#ifndef STORAGE_ZELCSSM_PRINT_INT_H_
#define STORAGE_ZELCSSM_PRINT_INT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "storage/zelcssm_print.h"

namespace zelcssm_print {

// The names of one run: the random part (drawn from the system, drawn again
// when a name is taken) and the number of print directories.
struct Names {
    char random[17];
    int dirs;
};

// Draws the random part and counts the print directories. 0 or kKovCSFailed.
KovCS InitNames(Names* names);

// Creates an empty private file in print directory `dir` named by the
// random part and `part`, never through a link and never over an existing
// file (0600); a name that is taken draws a new random part. 0, or kKovCSFailed with
// message 114.
KovCS CreateExclusive(KovServer* server, Names* names, int dir, const char* part, char* path,
                      std::size_t size);

// Creates `path` itself the same way (side files). 0 or kKovCSFailed with message 114.
KovCS CreateSide(KovServer* server, const char* path);

// Opens a file this run made for appending (no link followed). 0, or kKovCSFailed
// with message 114.
KovCS OpenAppend(KovServer* server, const char* path, int* fd);
// Writes all bytes. 0, or kKovCSFailed with message 119.
KovCS WriteAll(KovServer* server, const char* path, int fd, const char* data, std::size_t length);
// Closes. 0, or kKovCSFailed with message 122.
KovCS CloseFile(KovServer* server, const char* path, int fd);
// Creates `path` exclusively and writes `text` into it.
KovCS WriteWhole(KovServer* server, const char* path, const std::string& text);

// One document of a print file whose pages are extracted: its group and
// application, and the bytes it takes in the file (after the resources at
// the file's head, in the order of the list).
struct KovExtractDoc {
    const KovApplGroup* group;
    const KovAppl* appl;
    std::uint64_t bytes;
};

// Extracts the pages of the list from each document of the file `path` (of
// line data and AFP; other documents are kept whole) into "<path>.pages",
// which then replaces the file; the resources at its head stay. Each
// document is extracted on its own, so a failure for one leaves the pages
// of those before it: the file then holds them, *done counts them and the
// failure is returned. Nothing extracted: the file is left as it was.
// 0, or kKovCSFailed (messages 114, 118, 119) or the extraction's failure.
KovCS ExtractPages(KovServer* server, const KovCSSMPrintCalls* calls, const char* path,
                   const std::vector<KovExtractDoc>& docs, const char* pages, std::size_t* done);
// Writes ".opts" and ".notes" as the printer type asks.
KovCS WriteSideFiles(KovServer* server, KovPrintFile* file, const KovPrinter* printer);
// Removes the side files of a print file.
void RemoveSideFiles(const KovPrintFile* file);

// Starts "zelprt" with the seven arguments and does not wait. 0 with
// *pid; kKovCSFailed with message 139 when it cannot be started.
KovCS SubmitPrint(KovServer* server, const char* const args[7], pid_t* pid);

// Appends the control file line of one entry.
void AppendControlLine(std::string* text, const KovPrintItem& item, bool extra_info);

// Writes data of a document: to its file when it is the direct one, else
// held in memory.
void WriteDocument(KovPrintCtx* ctx, KovPrintItem* item, const char* data, std::uint32_t length);
// Marks header `h`'s document complete and writes what waited behind it.
void CompleteDocument(KovPrintCtx* ctx, std::uint32_t h);

}  // namespace zelcssm_print

#endif  // STORAGE_ZELCSSM_PRINT_INT_H_
