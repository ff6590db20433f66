// Searching documents of line and stream data on the server: the view
// description of an application's documents, the data callbacks through
// which the view engine reads a file or a buffer, and the record search.
//
// The search cuts the document's raw bytes into records first (fixed length,
// a 2-byte length prefix, or the delimiter bytes), exactly as the view
// engine does, and converts and searches each record by itself. So a record
// is never searched in two halves, a length prefix never passes through a
// converter, reading moves forward by at least one record every time, and a
// document found to hold the text shows that text in the engine's lines.
//
// On a single-byte code page the converter is asked once for what each byte
// becomes, and records are compared through that table without converting
// them; a record with a character whose upper case is longer than one unit
// is converted and upper-cased whole, as on every other code page.
#include <fcntl.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "content/zelparms.h"
#include "content/zelsrchp.h"

namespace {

// The bytes of the text as UTF-16 units in host order.
std::u16string Units(const std::string& ucs2) {
    // Two bytes make one unit; an odd last byte is dropped by the division.
    std::u16string units(ucs2.size() / 2, u'\0');
    const auto* b = reinterpret_cast<const unsigned char*>(ucs2.data());
    for (size_t i = 0; i < units.size(); ++i) {
        // The high byte comes first: bytes 00 41 give 0x0041. Reading through unsigned char keeps
        // a byte of 0x80 or more from being sign-extended into the other half.
        units[i] = static_cast<char16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    }
    return units;
}

// Decides whether one record holds the search text: the record converted to
// UCS-2, NUL units as blanks (as the view engine shows them), upper-cased
// unless the case must match.
class RecordMatcher {
  public:
    RecordMatcher() = default;
    // The matcher owns its converter, so a copy would end the same converter twice.
    RecordMatcher(const RecordMatcher&) = delete;
    RecordMatcher& operator=(const RecordMatcher&) = delete;
    ~RecordMatcher() {
        if (converter_) KovICU_Term(converter_);
    }

    // False when the document's code page has no converter to UCS-2.
    bool Init(KovIcuStartup* icu, int32_t code_page, std::u16string pattern, bool exact) {
        if (KovICU_Init(icu, code_page, KOVSRCH_UCS2, &converter_) != KOVICU_RC_OK) {
            converter_ = nullptr;
            return false;
        }
        // The pattern must be in place before BuildTable, which compares against pattern_[0]. It
        // must not be empty, and with case ignored it must already be upper-cased;
        // search_linedata_doc sees to both.
        pattern_ = std::move(pattern);
        exact_ = exact;
        // If the table cannot be built, Init still succeeds: table_ stays false and Search
        // converts each record instead.
        if (KovICU_IsSBCS(code_page) && !KovICU_IsBIDI(code_page)) BuildTable();
        return true;
    }

    // 1 when the record holds the text, 0 when not, -1 when it cannot be
    // converted.
    int Search(const char* record, int32_t length) {
        // Without a table the whole decision is left to Convert. With one, the loop below compares
        // bytes through unit_ and falls back to Convert when the table alone cannot rule out a
        // hit.
        if (!table_) return Convert(record, length);
        const auto* in = reinterpret_cast<const unsigned char*>(record);
        const auto m = static_cast<int32_t>(pattern_.size());
        bool longer = false;
        for (int32_t i = 0; i < length; ++i) {
            const uint8_t kind = kind_[in[i]];
            if (kind == 0) continue;
            longer = longer || (kind & kLonger) != 0;
            // A text of 5 units cannot start at index 4 of an 8-byte record (4 + 5 > 8). The loop
            // goes on instead of stopping, so that a kLonger byte near the end is still noticed.
            if ((kind & kFirst) == 0 || i + m > length) continue;
            // kFirst has already proved unit 0, so comparing starts at 1.
            int32_t k = 1;
            while (k < m && unit_[in[i + k]] == pattern_[k]) ++k;
            if (k == m) return 1;
        }
        // The table cannot match across a character that grows: with case ignored, "STRASSE"
        // occurs in "Straße" once ß has become SS, but no single byte stands for both letters.
        // Such a record is converted before it counts as a miss.
        return longer ? Convert(record, length) : 0;
    }

  private:
    static constexpr uint8_t kFirst = 1;   // the byte is the text's first unit
    static constexpr uint8_t kLonger = 2;  // its upper case is longer than one unit
    // U+FFFF is a Unicode noncharacter, so a byte marked with it is not expected to equal a unit
    // of the text, and the comparison stops there.
    static constexpr char16_t kNoUnit = 0xFFFF;

    // Converts all 256 byte values in one call. The result is used only if it is exactly 512
    // bytes, one unit for each byte, since unit b is then taken as the meaning of byte b. On an
    // early return table_ stays false.
    void BuildTable() {
        char bytes[256];
        for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
        char out[1024];
        size_t length = sizeof out;
        if (KovICU_Convert(converter_, bytes, sizeof bytes, out, &length) != KOVICU_RC_OK ||
            length != 2 * sizeof bytes) {
            return;
        }
        const std::u16string units = Units(std::string(out, length));
        for (int b = 0; b < 256; ++b) {
            // Byte 0 becomes a blank here because Convert does the same to NUL units; both ways
            // must give the same answer for a record.
            char16_t unit = b == 0 ? u' ' : units[b];
            kind_[b] = 0;
            if (!exact_) {
                UChar upper[4];
                UErrorCode error = U_ZERO_ERROR;
                const int32_t n = u_strToUpper(upper, 4, &unit, 1, "", &error);
                // ß gives n = 2, for example. The byte then gets kLonger without kFirst, so it
                // never starts a table match but does send a record without a hit to Convert.
                if (U_FAILURE(error) || n != 1) {
                    unit_[b] = kNoUnit;
                    kind_[b] = kLonger;
                    continue;
                }
                unit = upper[0];
            }
            unit_[b] = unit;
            if (unit == pattern_[0]) kind_[b] = kFirst;
        }
        // Set last, so a half-filled table is never used.
        table_ = true;
    }

    int Convert(const char* record, int32_t length) {
        // Four output bytes for each input byte and 16 spare; the spare ones also keep the buffer
        // from being empty for a record of length 0.
        bytes_.resize(4 * static_cast<size_t>(length) + 16);
        size_t size = bytes_.size();
        if (KovICU_Convert(converter_, record, length, bytes_.data(), &size) != KOVICU_RC_OK) {
            return -1;
        }
        units_ = Units(std::string(bytes_.data(), size));
        std::replace(units_.begin(), units_.end(), u'\0', u' ');
        const UChar* text = units_.data();
        auto count = static_cast<int32_t>(units_.size());
        if (!exact_ && count > 0) {
            UErrorCode error = U_ZERO_ERROR;
            // The first call only measures. It normally leaves a buffer-overflow error behind, and
            // ICU functions do nothing when entered with a failed code, so the error is reset
            // before the second call. An error that is not about the size shows up again there and
            // gives -1.
            int32_t need = u_strToUpper(nullptr, 0, text, count, "", &error);
            upper_.resize(need + 1);
            error = U_ZERO_ERROR;
            count = u_strToUpper(upper_.data(), need + 1, text, count, "", &error);
            if (U_FAILURE(error)) return -1;
            text = upper_.data();
        }
        return u_strFindFirst(text, count, pattern_.data(),
                              static_cast<int32_t>(pattern_.size())) != nullptr
                   ? 1
                   : 0;
    }

    // Owned; null until Init succeeds, which is what the destructor tests.
    KovIcuConverter* converter_ = nullptr;
    std::u16string pattern_;
    bool exact_ = false;
    bool table_ = false;
    // What each byte becomes, upper-cased unless the case must match. Valid only while table_ is
    // true, as is kind_.
    char16_t unit_[256] = {};
    uint8_t kind_[256] = {};
    // Working storage of Convert, kept as members so that its memory is reused from record to
    // record.
    std::vector<char> bytes_;
    std::u16string units_;
    std::vector<UChar> upper_;
};

// Read and conversion failures are kept apart because search_linedata_doc turns them into
// different result codes.
enum class Scan { kFound, kNotFound, kReadFailed, kConvertFailed };

// Runs the records through the matcher until the first hit, after the
// records' carriage-control and table-reference bytes.
Scan quicksearch_linedata(KovSrchRecords& records, RecordMatcher& matcher, int32_t skip) {
    const char* data = nullptr;
    int32_t length = 0;
    int rc;
    while ((rc = records.Next(&data, &length)) == 1) {
        // A record shorter than the skipped bytes is searched as empty: with skip 2 and length 1,
        // from is 1 and 0 bytes remain.
        const int32_t from = std::min(skip, length);
        const int hit = matcher.Search(data + from, length - from);
        if (hit > 0) return Scan::kFound;
        if (hit < 0) return Scan::kConvertFailed;
    }
    return rc == 0 ? Scan::kNotFound : Scan::kReadFailed;
}

// Returns the bytes read, 0 at the end of the file or -1 on an error. A signal only repeats the
// read; a count below n is possible, and KovSrchRecords::Fill copes with that by asking again.
int64_t ReadFd(int fd, char* buffer, size_t n) {
    ssize_t got;
    do {
        got = read(fd, buffer, n);
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

// ---- View description and data callbacks -----------------------------------------

void KovCSXITP_CsvDocInit(const char* parms, ClvDocDesc* desc, std::vector<ClvViewField>* fields) {
    const char* text = parms != nullptr ? parms : "";
    *desc = ClvDocDesc{};
    // Takes over a string allocated with malloc and frees it; null leaves the field empty. At most
    // size - 1 bytes are copied, so the zero from the cleared description still ends a text that
    // is cut short.
    auto copy = [](char* to, size_t size, char* owned) {
        if (owned != nullptr) strncpy(to, owned, size - 1);
        free(owned);
    };
    desc->paper_width = ParmsGetPaperWidth(text);
    desc->paper_length = ParmsGetPaperLength(text);
    // The clamp keeps the index inside the letters whatever number the parameters hold: 7 is
    // treated as 2 and gives 'S'. The other letter tables here work the same way.
    desc->page_selection = "ACS"[std::clamp(ParmsGetPages(text), 0, 2)];
    desc->orientation = "0912"[std::clamp(ParmsGetOrient(text), 0, 3)];
    const int mode = ParmsGetPrMode(text);
    // Modes 1 to 3 become the digits '1' to '3'; other values become 'N'.
    desc->print_mode = mode >= 1 && mode <= 3 ? static_cast<char>('0' + mode) : 'N';
    copy(desc->print_options, sizeof desc->print_options, ParmsGetPrintOptions(text));
    desc->carriage_control = "NAM"[std::clamp(ParmsGetCCType(text), 0, 2)];
    desc->table_reference = static_cast<uint8_t>(ParmsGetTrcPresent(text) != 0);
    desc->record_format = "FVS"[std::clamp(ParmsGetRecFm(text), 0, 2)];
    desc->record_length = ParmsGetLrecl(text);
    // The client pages a document without the key at line feeds; so does the
    // server. Only an explicitly empty delimiter means carriage return and
    // line feed.
    copy(desc->record_delimiter, sizeof desc->record_delimiter, ParmsGetRecordDelimiter(text));
    desc->code_page = ParmsGetCodepage(text);
    desc->page_header_rows = ParmsGetNumPageHeaderRows(text);
    desc->field_header_rows = ParmsGetNumFieldHeaderRows(text);
    desc->validation_row = ParmsGetHeaderValidationRow(text);
    desc->validation_col = ParmsGetHeaderValidationCol(text);
    copy(desc->validation_value, sizeof desc->validation_value,
         ParmsGetHeaderValidationValue(text));

    fields->clear();
    const int count = ParmsGetNumFields(text);
    if (ParmsField* parsed = count > 0 ? ParmsGetFields(text) : nullptr) {
        for (int i = 0; i < std::min(count, PARMS_MAX_FIELDS); ++i) {
            ClvViewField field{};
            field.start = parsed[i].start;
            field.end = parsed[i].end;
            strncpy(field.name, parsed[i].name2, sizeof field.name - 1);
            fields->push_back(field);
        }
        free(parsed);
    }
    desc->field_count = static_cast<int32_t>(fields->size());
    // Points into the caller's vector, so *fields must outlive the description and must not grow
    // or shrink while the description is in use.
    desc->fields = fields->empty() ? nullptr : fields->data();

    CsvLogView& view = desc->log_view;
    view.overstrike = 'S';
    view.display_count = -1;
    copy(view.name, sizeof view.name, ParmsGetDefaultViewName(text));
    // The remaining settings are looked up by view name. Without a name there is nothing to look
    // up, and display_count keeps its -1.
    if (view.name[0] == '\0') return;
    view.lock_header = static_cast<uint8_t>(ParmsGetViewLockHeaderRows(text, view.name) != 0);
    view.locked_fields = ParmsGetViewNumLockedFields(text, view.name);
    int* order = ParmsGetViewFieldDisplayOrder(text, view.name);
    int n = 0;
    // The order list ends at its first negative entry: {2, 0, -1} gives two columns, while a list
    // starting with -1 leaves display_count at -1.
    while (order != nullptr && n < CLV_MAX_DISPLAY_ORDER && order[n] >= 0) {
        view.display_order[n] = order[n];
        ++n;
    }
    free(order);
    view.display_count = n > 0 ? n : -1;
}

// Answers the engine's requests on an open file: 'S' sets the position, 'G' reports it, 'R' reads
// up to `number` bytes. The return value is 1 for success and 0 for failure. The position is that
// of the descriptor itself, so nothing else may move it between requests. doc->source must point
// to a KovSrchFile.
int KovCSPSearch_FileRequestCallback(ClvDocDesc* doc, char operation, int64_t number,
                                     int64_t* result, char* buffer) {
    const int fd = static_cast<KovSrchFile*>(doc->source)->fd;
    switch (operation) {
        case 'S':
            return lseek(fd, number, SEEK_SET) >= 0 ? 1 : 0;
        case 'G':
            *result = lseek(fd, 0, SEEK_CUR);
            return *result != -1 ? 1 : 0;
        // The end of the file is a success with *result 0; only a failed read returns 0.
        case 'R':
            *result = ReadFd(fd, buffer, static_cast<size_t>(number));
            return *result >= 0 ? 1 : 0;
        default:
            return 1;
    }
}

int KovCSPSearch_BufferRequestCallback(ClvDocDesc* doc, char operation, int64_t number,
                                       int64_t* result, char* buffer) {
    auto* source = static_cast<KovSrchBuffer*>(doc->source);
    switch (operation) {
        case 'S':
            // A position equal to the length is allowed and means the end. Refusing more than that
            // keeps `length - position` in 'R' from wrapping below zero.
            if (number < 0 || number > source->length) return 0;
            source->position = static_cast<uint32_t>(number);
            return 1;
        case 'G':
            *result = source->position;
            return 1;
        case 'R': {
            const uint32_t left = source->length - source->position;
            if (left == 0 || number <= 0) return 0;
            // A request is cut to what is left: at position 90 of 100, asking for 32 gives 10
            // bytes and moves to 100.
            const auto n = static_cast<uint32_t>(std::min<int64_t>(number, left));
            memcpy(buffer, source->data + source->position, n);
            source->position += n;
            *result = n;
            return 1;
        }
        default:
            return 1;
    }
}

// Always answers 0 and leaves both outputs untouched: the search supplies no code-page table of
// its own.
int KovCSPSearch_GetCodepageCallback(int32_t, const ClvTableLine**, int32_t*) {
    return 0;
}

// Conversion errors reported by the engine are dropped here.
void KovCSPSearch_IcuErrorCallback(ClvDocDesc*, int) {}

// Returns null when the engine does not start. Otherwise the caller owns the context and must end
// it with ClvTerm.
ClvContext* KovSRCHP_StartEngine(KovIcuStartup* icu, ClvDataCallback data, int32_t local) {
    constexpr int32_t kDbcsKind = 22;
    ClvContext* context = nullptr;
    if (!ClvInit(&context, data, KovCSPSearch_GetCodepageCallback, KovCSPSearch_IcuErrorCallback,
                 nullptr, 0, kDbcsKind, local, 1, icu)) {
        return nullptr;
    }
    return context;
}

KovCS KovCSXP_ConvertString(KovIcuStartup* icu, int32_t from, int32_t to, const char* text,
                            size_t length, std::string* out) {
    KovIcuConverter* converter = nullptr;
    if (KovICU_Init(icu, from, to, &converter) != KOVICU_RC_OK) return kKovCSConvertFailed;
    char* converted = nullptr;
    size_t size = 0;
    const int rc = KovICU_ConvertAndAlloc(converter, text, length, &converted, &size);
    // Ended before the result is tested, so the converter is released on failure too.
    KovICU_Term(converter);
    if (rc != KOVICU_RC_OK) return kKovCSConvertFailed;
    // The size is passed along because UCS-2 text contains zero bytes ('A' is 00 41) and would be
    // cut short if taken as a C string.
    out->assign(converted != nullptr ? converted : "", size);
    free(converted);
    return kKovCSOk;
}

// Uses the engine's own parser, so that the search and the engine cut at the same delimiter.
// Returns the number of bytes placed in `bytes`.
int32_t formatingRecordDelimiter(ClvDocDesc* desc, unsigned char bytes[16]) {
    return ClvParseRecordDelimiter(desc, bytes);
}

// ---- Records -------------------------------------------------------------------------

KovSrchRecords::KovSrchRecords(const ClvDocDesc& desc, const unsigned char* delimiter,
                               int32_t delimiter_length, Read read)
    : format_(desc.record_format),
      record_length_(desc.record_length),
      delimiter_(reinterpret_cast<const char*>(delimiter), delimiter_length),
      read_(std::move(read)) {
    block_ = BlockSize(desc);
    // Room for the longest record that may have to be held whole, and a block.
    size_t longest = CLV_STREAM_BLOCK + delimiter_.size();
    if (format_ == 'F') longest = std::max(record_length_, 1);
    if (format_ == 'V') longest = 2 + CLV_RECORD_MAX;
    // With a block of room beyond the longest record, Fill always has space to read into as long
    // as it is asked for no more than that record.
    buffer_.resize(longest + block_);
    data_ = buffer_.data();
}

// Reads straight from the caller's memory, which must outlive this object. Because eof_ is set
// from the start, Fill never reads, and neither buffer_ nor read_ is needed.
KovSrchRecords::KovSrchRecords(const ClvDocDesc& desc, const unsigned char* delimiter,
                               int32_t delimiter_length, const char* data, size_t size)
    : format_(desc.record_format),
      record_length_(desc.record_length),
      delimiter_(reinterpret_cast<const char*>(delimiter), delimiter_length),
      data_(data),
      end_(data != nullptr ? size : 0),
      eof_(true) {}

// For fixed-length records a block is a whole number of records: if KOVSRCH_BLOCK were 1000,
// length 300 would give 900. A record longer than the block gets a block of its own length.
int32_t KovSrchRecords::BlockSize(const ClvDocDesc& desc) {
    const int32_t length = desc.record_length;
    if (desc.record_format != 'F' || length < 1) return KOVSRCH_BLOCK;
    return length > KOVSRCH_BLOCK ? length : KOVSRCH_BLOCK / length * length;
}

// Reads until `want` bytes are held from begin_ on, the data ends or a read fails. The cutting
// methods ignore the return value and look at failed_ and at what is held, since a shorter rest
// may still be a record.
bool KovSrchRecords::Fill(size_t want) {
    while (end_ - begin_ < want && !eof_ && !failed_) {
        if (begin_ > 0) {
            // Moving the unread bytes to the front overwrites records already handed out, so a
            // pointer from Next holds only until the next call.
            memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        const size_t ask = std::min(block_, buffer_.size() - end_);
        const int64_t got = ask > 0 ? read_(buffer_.data() + end_, ask) : -1;
        if (got < 0) {
            failed_ = true;
        } else if (got == 0) {
            eof_ = true;
        } else {
            end_ += static_cast<size_t>(got);
        }
    }
    return end_ - begin_ >= want;
}

// Hands out n bytes after `lead` and moves past all three parts: a 5-byte record with a length
// prefix is Take(2, 5, 0) and moves on by 7. consumed_ is counted separately because Fill sets
// begin_ back to 0, and Next needs a count that only grows.
int KovSrchRecords::Take(size_t lead, size_t n, size_t trail, const char** data, int32_t* length) {
    *data = data_ + begin_ + lead;
    *length = static_cast<int32_t>(n);
    begin_ += lead + n + trail;
    consumed_ += lead + n + trail;
    return 1;
}

int KovSrchRecords::quicksearch_linedata_fixed(const char** data, int32_t* length) {
    if (record_length_ < 1 || record_length_ > CLV_RECORD_MAX) return 0;
    Fill(record_length_);
    if (failed_) return -1;
    const size_t held = end_ - begin_;
    if (held == 0) return 0;
    // A short rest is still a record: 200 bytes at length 80 give 80, 80 and 40.
    return Take(0, std::min<size_t>(held, record_length_), 0, data, length);
}

int KovSrchRecords::quicksearch_linedata_varrec(const char** data, int32_t* length) {
    Fill(2);
    if (failed_) return -1;
    // A single byte left over cannot be a prefix, so the data ends there.
    if (end_ - begin_ < 2) return 0;
    const auto* prefix = reinterpret_cast<const unsigned char*>(data_ + begin_);
    // High byte first, not counting the prefix itself: 00 05 announces five bytes. A size of 0 is
    // an empty record, and reading still moves on by the two prefix bytes.
    const size_t size = prefix[0] << 8 | prefix[1];
    if (size > CLV_RECORD_MAX) return 0;  // as the view engine: the data ends here
    Fill(2 + size);
    if (failed_) return -1;
    // If the data ends inside the record, what is there is returned as a shorter one.
    return Take(2, std::min(end_ - begin_ - 2, size), 0, data, length);
}

int KovSrchRecords::quicksearch_linedata_stream(const char** data, int32_t* length) {
    const size_t dlen = delimiter_.size();
    // The window includes a delimiter after the longest record, so a record of exactly
    // CLV_STREAM_BLOCK bytes is ended by its own delimiter and is not followed by a false empty
    // one.
    const size_t window = CLV_STREAM_BLOCK + dlen;
    for (;;) {
        const size_t held = end_ - begin_;
        const char* start = data_ + begin_;
        // An empty delimiter would match at once and take nothing, which Next turns into a
        // failure.
        if (const auto* at = static_cast<const char*>(
                memmem(start, std::min(held, window), delimiter_.data(), dlen))) {
            return Take(0, at - start, dlen, data, length);
        }
        // No delimiter in a full window: the record is cut at the block size and the rest begins
        // the next one.
        if (held >= window) return Take(0, CLV_STREAM_BLOCK, 0, data, length);
        // Tested before eof_ and after the delimiter search, so bytes held when a read fails are
        // not passed off as the document's last record.
        if (failed_) return -1;
        if (eof_) return held == 0 ? 0 : Take(0, held, 0, data, length);
        // One byte more than held is enough to force a read. The loop then works out `start`
        // again, because Fill may have moved the bytes.
        Fill(held + 1);
    }
}

// Gives 1 with a record, 0 at the end of the data and -1 on a failure. A failure is final: failed_
// makes later calls return -1 as well.
int KovSrchRecords::Next(const char** data, int32_t* length) {
    if (failed_) return -1;
    const uint64_t before = consumed_;
    int rc;
    switch (format_) {
        case 'F':
            rc = quicksearch_linedata_fixed(data, length);
            break;
        case 'V':
            rc = quicksearch_linedata_varrec(data, length);
            break;
        default:
            rc = quicksearch_linedata_stream(data, length);
            break;
    }
    // Every record moves reading on by at least one byte. Anything else is a
    // fault of the cutting, which ends the reading rather than going round
    // for ever.
    if (rc == 1 && consumed_ <= before) {
        failed_ = true;
        return -1;
    }
    return rc;
}

// ---- The search --------------------------------------------------------------------

KovCS search_linedata_doc(KovIcuStartup* icu, const char* parms, const char* text, const char* path,
                          const char* buffer, uint32_t length, int32_t lines_wanted,
                          int32_t exact_case, uint32_t page_base, int32_t* found,
                          KovFoundLine** lines, uint32_t* bytes) {
    ClvDocDesc desc;
    std::vector<ClvViewField> fields;
    KovCSXITP_CsvDocInit(parms, &desc, &fields);
    const int32_t local = ZelOS_GetCodePage();

    std::string ucs2;
    if (KovCSXP_ConvertString(icu, local, KOVSRCH_UCS2, text, strlen(text), &ucs2) != kKovCSOk) {
        return kKovCSConvertFailed;
    }
    std::u16string pattern = Units(ucs2);
    // Must come before the matcher is set up, which reads the first unit of the pattern. *found is
    // not written on this path and keeps the value the caller gave it.
    if (pattern.empty()) return kKovCSOk;
    if (!exact_case) {
        // Allocated with malloc because the function gets the address of the pointer; the block is
        // freed through that same pointer afterwards.
        UChar* units = static_cast<UChar*>(malloc((pattern.size() + 1) * sizeof(UChar)));
        if (units == nullptr) return kKovCSNoMemory;
        memcpy(units, pattern.data(), pattern.size() * sizeof(UChar));
        const int32_t upper = KovICU_u_strToUpper(&units, static_cast<int32_t>(pattern.size()), "");
        // A text that changes length in upper case, such as one with ß, ends the search with
        // kKovCSConvertFailed. The pattern is copied back before the block is freed.
        const bool same = upper == static_cast<int32_t>(pattern.size());
        if (same) pattern.assign(units, upper);
        free(units);
        if (!same) return kKovCSConvertFailed;
    }
    RecordMatcher matcher;
    if (!matcher.Init(icu, desc.code_page, std::move(pattern), exact_case != 0)) {
        return kKovCSConvertFailed;
    }
    // Checked here because the record cutter treats such a length as the end of the data, which
    // would look like a text not found.
    if (desc.record_format == 'F' &&
        (desc.record_length < 1 || desc.record_length > CLV_RECORD_MAX)) {
        return kKovCSFailed;  // no record of such a length can be read
    }
    unsigned char delimiter[16];
    // For 'F' and 'V' the length is 0, so the unset delimiter bytes are never read.
    const int32_t delimiter_length =
        desc.record_format == 'S' ? formatingRecordDelimiter(&desc, delimiter) : 0;
    // At most two bytes: carriage control 'A' together with table references gives 2.
    const int32_t skip = (desc.carriage_control != 'N' ? 1 : 0) + (desc.table_reference ? 1 : 0);

    Scan scan;
    if (path != nullptr) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return kKovSRCHNoFile;
        KovSrchRecords records(desc, delimiter, delimiter_length,
                               [fd](char* to, size_t n) { return ReadFd(fd, to, n); });
        scan = quicksearch_linedata(records, matcher, skip);
        // `records` reads through this descriptor, so it is closed only after the scan.
        close(fd);
    } else {
        KovSrchRecords records(desc, delimiter, delimiter_length, buffer, length);
        scan = quicksearch_linedata(records, matcher, skip);
    }
    if (scan == Scan::kReadFailed) return kKovSRCHNoFile;
    if (scan == Scan::kConvertFailed) return kKovCSConvertFailed;
    *found = scan == Scan::kFound ? 1 : 0;
    if (!*found || !lines_wanted || path != nullptr || lines == nullptr || bytes == nullptr) {
        return kKovCSOk;
    }

    // The engine reads through desc.source, so this local must stay in place until ClvTerm.
    KovSrchBuffer source{buffer, length, 0};
    desc.source = &source;
    ClvContext* context = KovSRCHP_StartEngine(icu, KovCSPSearch_BufferRequestCallback, local);
    if (context == nullptr) return kKovSRCHNoFile;
    // The engine gets the text as the caller passed it, in the local code page and not
    // upper-cased, with the case rule as a flag.
    const int listed = ClvCreateFindList(context, &desc, page_base, -1, text,
                                         static_cast<uint8_t>(exact_case != 0), lines, bytes);
    ClvTerm(context);
    // When the listing fails, *found is already 1; the result code alone tells that the lines are
    // missing.
    return listed ? kKovCSOk : kKovCSNoMemory;
}
