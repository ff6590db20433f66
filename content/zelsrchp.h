// Private to the server-side search and extraction (content/zelsrch*.cpp):
// the view description built from an application's parameter text, the data
// callbacks the view engine reads documents through, the record reader and
// matcher of the line-data search, the page writer, and the page list.
#pragma once

#include <unicode/utypes.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "content/zelclv.h"
#include "content/zelsrch.h"

// UCS-2, the form texts are compared in.
constexpr int32_t KOVSRCH_UCS2 = 13488;
// Bytes read from a file at a time; fixed records are read in the largest
// multiple of their length that fits (one record when a record is longer).
constexpr int32_t KOVSRCH_BLOCK = 16384;

// ---- View description and data callbacks (zelsrch_line.cpp) ------------------------

// The view description of an application's documents from its parameter
// text, as the server builds it: no lines per page (pages break only at
// carriage control and form feeds), the record delimiter as the parameter
// getter gives it ("0A" when the key is absent), the fixed view's fields in
// `fields` (which the description points at) and the default logical view's
// lock-header flag, locked fields and display order.
void KovCSXITP_CsvDocInit(const char* parms, ClvDocDesc* desc, std::vector<ClvViewField>* fields);

// What the data callbacks read. The description's source points at one.
struct KovSrchFile {
    int fd;
};
struct KovSrchBuffer {
    const char* data;
    uint32_t length;
    uint32_t position;
};
int KovCSPSearch_FileRequestCallback(ClvDocDesc* doc, char operation, int64_t number,
                                     int64_t* result, char* buffer);
int KovCSPSearch_BufferRequestCallback(ClvDocDesc* doc, char operation, int64_t number,
                                       int64_t* result, char* buffer);
// Supplies no table: documents are translated by converters.
int KovCSPSearch_GetCodepageCallback(int32_t code_page, const ClvTableLine** lines, int32_t* count);
// Conversion problems of the view engine are not reported further.
void KovCSPSearch_IcuErrorCallback(ClvDocDesc* doc, int code);

// A view engine context for the server: converters to the local code page,
// no table and no DBCS table. Null when it cannot start.
ClvContext* KovSRCHP_StartEngine(KovIcuStartup* icu, ClvDataCallback data, int32_t local);

// A text converted between code pages into a new buffer: kKovCSOk, or
// kKovCSConvertFailed.
KovCS KovCSXP_ConvertString(KovIcuStartup* icu, int32_t from, int32_t to, const char* text,
                            size_t length, std::string* out);
// The delimiter bytes of delimited records; an empty delimiter is "0D0A".
int32_t formatingRecordDelimiter(ClvDocDesc* desc, unsigned char bytes[16]);

// ---- Searching line data (zelsrch_line.cpp) ----------------------------------------

// Reads the records of a document from its raw bytes: fixed length, led by
// a 2-byte length, or ended by the delimiter, as the view engine cuts them
// (a delimited record is cut after CLV_STREAM_BLOCK bytes without a
// delimiter; a length prefix above CLV_RECORD_MAX ends the data). A record
// that a read block leaves unfinished is carried into the next read, so
// every record comes whole and reading always moves forward.
class KovSrchRecords {
  public:
    // Reads up to n bytes into the buffer: the count, 0 at the end, -1 on error.
    using Read = std::function<int64_t(char* buffer, size_t n)>;

    // Over a file read through `read`, in blocks of BlockSize().
    KovSrchRecords(const ClvDocDesc& desc, const unsigned char* delimiter, int32_t delimiter_length,
                   Read read);
    // Over bytes in memory.
    KovSrchRecords(const ClvDocDesc& desc, const unsigned char* delimiter, int32_t delimiter_length,
                   const char* data, size_t size);

    // Bytes asked for at a time: KOVSRCH_BLOCK, or for fixed records the
    // largest multiple of the record length within it.
    static int32_t BlockSize(const ClvDocDesc& desc);

    // The next record: 1 with its bytes (valid until the next call), 0 at the
    // end of the data, -1 when a read fails.
    int Next(const char** data, int32_t* length);

  private:
    bool Fill(size_t want);
    // Takes a record of n bytes after `lead` bytes, and `trail` bytes after it.
    int Take(size_t lead, size_t n, size_t trail, const char** data, int32_t* length);
    int quicksearch_linedata_fixed(const char** data, int32_t* length);
    int quicksearch_linedata_varrec(const char** data, int32_t* length);
    int quicksearch_linedata_stream(const char** data, int32_t* length);

    char format_;
    int32_t record_length_;
    std::string delimiter_;
    Read read_;
    size_t block_ = 0;
    std::vector<char> buffer_;
    const char* data_ = nullptr;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    uint64_t consumed_ = 0;  // bytes of the document taken so far
};

// Searches one document of line or stream data for a text of the local code
// page (steps and results as KovSRCH_Search).
KovCS search_linedata_doc(KovIcuStartup* icu, const char* parms, const char* text, const char* path,
                          const char* buffer, uint32_t length, int32_t lines_wanted,
                          int32_t exact_case, uint32_t page_base, int32_t* found,
                          KovFoundLine** lines, uint32_t* bytes);

// ---- Extracting line data (zelsrch_extract.cpp) ------------------------------------

struct KovSrchRange {
    int32_t first;
    int32_t last;
};
// The ranges of a page list "first-last,..." (pages from 1); false for an
// empty list, a range without "-", a page below 1 or any other character.
bool KovSRCHP_ParsePageList(const char* list, std::vector<KovSrchRange>* ranges);

// How WritePageDataToFile writes a page.
enum class KovSrchPageMode {
    kBytes,  // the page's bytes as they are in the document
    kText,   // each line's text followed by a newline
};
// Appends a page (from 0) of the view to the output descriptor; in byte mode
// its bytes are read from `in`. False when a write fails.
bool WritePageDataToFile(ClvDocView* view, int32_t page, int in, int out, KovSrchPageMode mode);
// Appends the bytes of pages first to last (from 0) of the view, read from
// `in`, to the output descriptor: what WritePageDataToFile in byte mode
// appends for each of them in turn. False when a write fails.
bool WritePagesToFile(ClvDocView* view, int32_t first, int32_t last, int in, int out);

// Appends the ranges' pages of the line-data document in `in` to `out`.
KovCS extract_linedata_doc(KovIcuStartup* icu, const char* parms,
                           const std::vector<KovSrchRange>& ranges, const char* in,
                           const char* out);
