// Text helpers of the code-page layer: case changes, lengths and
// concatenation of code-page strings (each through UTF-16 with a converter
// opened per call), thin UTF-16 wrappers over ICU, and the search for a
// pattern in line-data records used by the line-data viewer. Conversion
// handles themselves are in zelicu.cpp.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/zelicu.h"

namespace {

// Code-page text is widened to host-order UTF-16, worked on there and narrowed again.
// KovICUP_u_strFromAnyCP is the way in and ToCodePage the way out; both pass through big-endian
// 13488 bytes, so each rebuilds the units by shifts. ChangeCase and KovICU_cp_strcat narrow into a
// scratch buffer and copy it over the caller's text only when the result is usable. The three
// record searches cut their input by different framing rules and hand each piece to SearchRecord,
// which reuses their work vectors.
constexpr int32_t kUcs2 = 13488;
constexpr int32_t kMaxCaseUnits = 65535;
constexpr int32_t kMaxCatUnits = 1023;
// Starting capacity in UTF-16 units, not a limit: a longer record makes the vector grow.
constexpr size_t kRecordWork = 2048;

// Converts into `out` of `cap` bytes and terminates it; a cut is reported.
int ToCodePage(KovIcuStartup* startup, int32_t cp, const UChar* text, int32_t units, char* out,
               size_t cap) {
    // The room includes the terminator; with 0 the cap - 1 below would wrap to a huge size.
    if (cap == 0) return KOVICU_RC_OUTPUT_CUT;
    std::vector<char> be(static_cast<size_t>(units) * 2);
    for (int32_t i = 0; i < units; ++i) {
        // Shifts put the high byte first on every host: U+0041 becomes 00 41.
        be[2 * i] = static_cast<char>(text[i] >> 8);
        be[2 * i + 1] = static_cast<char>(text[i] & 0xFF);
    }
    KovIcuConverter* conv = nullptr;
    int rc = KovICU_Init(startup, kUcs2, cp, &conv);
    if (rc) return rc;
    // One byte is held back for the NUL, so out[len] stays inside the buffer.
    size_t len = cap - 1;
    rc = KovICU_Convert(conv, be.data(), be.size(), out, &len);
    KovICU_Term(conv);
    if (rc == KOVICU_RC_OK || rc == KOVICU_RC_OUTPUT_CUT) out[len] = '\0';
    return rc;
}

// Changes the case of a code-page text in its own buffer.
char* ChangeCase(KovIcuStartup* startup, int32_t cp, char* text, bool upper) {
    if (!text) return text;
    UChar* u = nullptr;
    if (KovICUP_u_strFromAnyCP(startup, cp, text, &u) != KOVICU_RC_OK) return text;
    try {
        int32_t len = std::min(u_strlen(u), kMaxCaseUnits);
        UErrorCode err = U_ZERO_ERROR;
        auto change = upper ? u_strToUpper : u_strToLower;
        // The call without a buffer only measures and normally sets an overflow error, so err is
        // cleared before the real call. The length can change: U+00DF upper-cases to the two units
        // SS.
        int32_t need = change(nullptr, 0, u, len, "", &err);
        std::vector<UChar> changed(static_cast<size_t>(need) + 1);
        err = U_ZERO_ERROR;
        need = change(changed.data(), need + 1, u, len, "", &err);
        std::free(u);
        if (U_FAILURE(err)) return text;
        // The current length is the only room known here, so a result that needs more bytes is cut
        // to fit.
        const size_t size = std::strlen(text) + 1;
        std::vector<char> out(size);
        int rc = ToCodePage(startup, cp, changed.data(), need, out.data(), size);
        // The scratch buffer has exactly the old size with its NUL, so this copy cannot run past
        // the old terminator.
        if (rc == KOVICU_RC_OK || rc == KOVICU_RC_OUTPUT_CUT) std::memcpy(text, out.data(), size);
    } catch (const std::bad_alloc&) {
        std::free(u);
    }
    return text;
}

// Searches one record for the pattern after the leading control units.
bool SearchRecord(const UChar* rec, size_t len, bool cc, bool trc, const UChar* pattern,
                  bool case_sensitive, bool nul_as_blank, std::vector<UChar>& work,
                  std::vector<UChar>& upper) {
    work.assign(rec, rec + len);
    if (nul_as_blank)
        for (auto& c : work)
            if (c == 0) c = u' ';
    std::vector<UChar>* text = &work;
    // Only the record is upper-cased, which is why the pattern has to arrive in upper case.
    if (!case_sensitive && !work.empty()) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = static_cast<int32_t>(work.size());
        int32_t need = u_strToUpper(nullptr, 0, work.data(), n, "", &err);
        upper.resize(static_cast<size_t>(need) + 1);
        err = U_ZERO_ERROR;
        need = u_strToUpper(upper.data(), need + 1, work.data(), n, "", &err);
        if (U_FAILURE(err)) return false;
        // Drops the unit reserved for the terminator, so that size() is the text length again for
        // the skip test and the search.
        upper.resize(static_cast<size_t>(need));
        text = &upper;
    }
    // Each control takes one leading unit: with both flags set, 10TOTAL is searched from TOTAL on.
    size_t skip = cc ? (trc ? 2 : 1) : (trc ? 1 : 0);
    // A record shorter than its control units would make the subtraction below wrap.
    if (text->size() < skip) return false;
    // The record goes by its length and needs no NUL, while -1 says the pattern is NUL-terminated.
    // ICU matches at code point boundaries, so half of a surrogate pair is not found.
    return u_strFindFirst(text->data() + skip, static_cast<int32_t>(text->size() - skip), pattern,
                          -1) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Code-page strings.

int KovICUP_u_strFromAnyCP(KovIcuStartup* startup, int32_t cp, const char* text, UChar** out) {
    // Past this check *out stays null until the last step, so a failed call leaves the caller
    // nothing to free.
    if (!out || !text) return KOVICU_RC_FAILED;
    *out = nullptr;
    KovIcuConverter* conv = nullptr;
    int rc = KovICU_Init(startup, cp, kUcs2, &conv);
    if (rc) return rc;
    char* be = nullptr;
    size_t len = 0;
    rc = KovICU_ConvertAndAlloc(conv, text, std::strlen(text), &be, &len);
    KovICU_Term(conv);
    if (rc) return rc;
    // The length is in bytes: 6 bytes make 3 units, and the buffer gets a fourth for the
    // terminator.
    auto* u = static_cast<UChar*>(std::malloc((len / 2 + 1) * sizeof(UChar)));
    if (!u) {
        std::free(be);
        return KOVICU_RC_NOMEM;
    }
    // Read as unsigned, since a signed low byte of 0x80 or more would spread ones over the high
    // byte.
    const auto* b = reinterpret_cast<const unsigned char*>(be);
    for (size_t i = 0; i < len / 2; ++i) u[i] = static_cast<UChar>((b[2 * i] << 8) | b[2 * i + 1]);
    u[len / 2] = 0;
    std::free(be);
    *out = u;
    return KOVICU_RC_OK;
}

int KovICUP_u_strToAnyCP(KovIcuStartup* startup, int32_t cp, const UChar* text, char* out,
                         size_t out_size) {
    if (!text || !out) return KOVICU_RC_FAILED;
    // With size 0 the buffer must already hold a terminated text: ABC gives room for 4 bytes, the
    // NUL included.
    size_t cap = out_size ? out_size : std::strlen(out) + 1;
    try {
        return ToCodePage(startup, cp, text, u_strlen(text), out, cap);
    } catch (const std::bad_alloc&) {
        return KOVICU_RC_NOMEM;
    }
}

char* KovICU_cp_strupr(KovIcuStartup* startup, int32_t cp, char* text) {
    return ChangeCase(startup, cp, text, true);
}

char* KovICU_cp_strlwr(KovIcuStartup* startup, int32_t cp, char* text) {
    return ChangeCase(startup, cp, text, false);
}

int32_t KovICU_cp_strlen(KovIcuStartup* startup, int32_t cp, const char* text) {
    UChar* u = nullptr;
    if (KovICUP_u_strFromAnyCP(startup, cp, text, &u) != KOVICU_RC_OK) return 0;
    // Counts UTF-16 units, so a character above U+FFFF counts as 2. A result of 0 can mean an
    // empty text or a failed conversion.
    int32_t n = u_strlen(u);
    std::free(u);
    return n;
}

char* KovICU_cp_strcat(KovIcuStartup* startup, int32_t cp, char* dest, size_t dest_size,
                       const char* src) {
    if (!dest || !src || dest_size == 0) return dest;
    UChar* a = nullptr;
    UChar* b = nullptr;
    // The second text is converted only if the first succeeded; a pointer left null is harmless to
    // free below.
    if (KovICUP_u_strFromAnyCP(startup, cp, dest, &a) == KOVICU_RC_OK &&
        KovICUP_u_strFromAnyCP(startup, cp, src, &b) == KOVICU_RC_OK) {
        try {
            std::vector<UChar> joined(a, a + std::min(u_strlen(a), kMaxCatUnits));
            joined.insert(joined.end(), b, b + std::min(u_strlen(b), kMaxCatUnits));
            // Built apart from dest, which keeps its old text if a step fails. On success all
            // dest_size bytes are written, not just the text, so dest must really have that many.
            std::vector<char> out(dest_size);
            int rc = ToCodePage(startup, cp, joined.data(), static_cast<int32_t>(joined.size()),
                                out.data(), dest_size);
            if (rc == KOVICU_RC_OK || rc == KOVICU_RC_OUTPUT_CUT)
                std::memcpy(dest, out.data(), dest_size);
        } catch (const std::bad_alloc&) {
        }
    }
    std::free(a);
    std::free(b);
    return dest;
}

// ---------------------------------------------------------------------------
// UTF-16 helpers.

int32_t KovICU_u_strlen(const UChar* s) {
    return s ? u_strlen(s) : 0;
}
int32_t KovICU_u_strlen_inbyte(const UChar* s) {
    return KovICU_u_strlen(s) * 2;
}
int32_t KovICU_u_strncmp(const UChar* a, const UChar* b, int32_t n) {
    return u_strncmp(a, b, n);
}

int32_t KovICU_u_strncasecmp(const UChar* a, const UChar* b, int32_t n) {
    return u_strncasecmp(a, b, n, U_FOLD_CASE_DEFAULT);
}

int32_t KovICU_u_memcasecmp(const UChar* a, const UChar* b, int32_t n) {
    // The mem forms compare past a NUL unit, where the strn forms stop.
    return u_memcasecmp(a, b, n, U_FOLD_CASE_DEFAULT);
}

int32_t KovICU_u_memcmp(const UChar* a, const UChar* b, int32_t n) {
    return u_memcmp(a, b, n);
}

UChar* KovICU_u_strFindFirst(UChar* s, int32_t len, const UChar* sub, int32_t sub_len) {
    return u_strFindFirst(s, len, sub, sub_len);
}

UChar* KovICU_u_strFindLast(UChar* s, int32_t len, const UChar* sub, int32_t sub_len) {
    return u_strFindLast(s, len, sub, sub_len);
}

UChar* KovICU_u_strtok_r(UChar* src, const UChar* delim, UChar** save) {
    // ICU writes NULs into src, so it must be writable; later calls pass null with the same save.
    return u_strtok_r(src, delim, save);
}

int32_t KovICU_u_strToUpper(UChar** text, int32_t length, const char* locale) {
    if (!text || !*text) return 0;
    const bool terminated = length < 0;
    const int32_t len = terminated ? u_strlen(*text) : length;
    UErrorCode err = U_ZERO_ERROR;
    int32_t need = u_strToUpper(nullptr, 0, *text, len, locale, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return 0;
    auto* tmp = static_cast<UChar*>(std::malloc((static_cast<size_t>(need) + 1) * sizeof(UChar)));
    if (!tmp) return 0;
    err = U_ZERO_ERROR;
    need = u_strToUpper(tmp, need + 1, *text, len, locale, &err);
    if (U_FAILURE(err)) {
        std::free(tmp);
        return 0;
    }
    // A result that fits goes back into the old buffer. One that grew replaces *text, so other
    // pointers to the old buffer become stale.
    if (need <= len) {
        std::memcpy(*text, tmp, static_cast<size_t>(need) * sizeof(UChar));
        // A counted text of unchanged length may have no room for a NUL, so none is written then.
        if (terminated || need < len) (*text)[need] = 0;
        std::free(tmp);
    } else {
        // The text grew: the caller's buffer is replaced by the new one.
        std::free(*text);
        *text = tmp;
    }
    return need;
}

UChar* KovICU_u_charrep(UChar* text, int32_t length, char from, char to) {
    if (!text) return text;
    // Through unsigned char, 0xE9 stays U+00E9; a signed char would widen to U+FFE9 and match
    // nothing intended.
    const UChar f = static_cast<unsigned char>(from), t = static_cast<unsigned char>(to);
    for (int32_t i = 0; length < 0 ? text[i] != 0 : i < length; ++i)
        if (text[i] == f) text[i] = t;
    return text;
}

// ---------------------------------------------------------------------------
// Search in line-data records.

int KovICU_SrchFixedRecords_strFindFirst(const UChar* text, int32_t count, int32_t rec_len, bool cc,
                                         bool trc, const UChar* pattern, bool case_sensitive) {
    if (!text || !pattern || count <= 0 || rec_len <= 0) return 0;
    try {
        std::vector<UChar> work, upper;
        work.reserve(kRecordWork);
        for (int32_t r = 0; r < count; ++r) {
            // Offsets are in units and multiplied as size_t to avoid 32-bit overflow. With rec_len
            // 133, record 3 starts at unit 399.
            const UChar* rec = text + static_cast<size_t>(r) * static_cast<size_t>(rec_len);
            if (SearchRecord(rec, static_cast<size_t>(rec_len), cc, trc, pattern, case_sensitive,
                             false, work, upper))
                return 1;
        }
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

int KovICU_SrchStreamRecords_strFindFirst(const UChar* text, int32_t length, UChar delim, bool cc,
                                          bool trc, const UChar* pattern, bool case_sensitive,
                                          int32_t* partial) {
    // Set first, so it is defined on every return; it stays 0 on a match or when memory runs out.
    if (partial) *partial = 0;
    if (!text || !pattern || length <= 0) return 0;
    try {
        std::vector<UChar> work, upper;
        work.reserve(kRecordWork);
        int32_t begin = 0;
        for (int32_t i = 0; i < length; ++i) {
            if (text[i] != delim) continue;
            if (SearchRecord(text + begin, static_cast<size_t>(i - begin), cc, trc, pattern,
                             case_sensitive, true, work, upper))
                return 1;
            begin = i + 1;
        }
        // For AB;CD;EF the delimiters at 2 and 5 leave begin at 6, so 8 - 6 = 2 units are
        // reported.
        if (partial) *partial = length - begin;
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

int KovICU_SrchVariableRecords_strFindFirst(const unsigned char* block, int32_t block_len, bool cc,
                                            bool trc, const UChar* pattern, bool case_sensitive,
                                            int32_t* partial) {
    if (partial) *partial = 0;
    if (!block || !pattern || block_len <= 0) return 0;
    try {
        std::vector<UChar> rec, work, upper;
        work.reserve(kRecordWork);
        int32_t pos = 0;
        while (pos + 2 <= block_len) {
            int32_t len = (block[pos] << 8) | block[pos + 1];
            // With counts 4 and 6 in a 10-byte block, the first record ends at 6; the second would
            // end at 14, so the loop stops and 4 bytes are reported.
            if (pos + 2 + len > block_len) break;
            // Copied into aligned units, because an odd count can put later records at odd
            // addresses. The last byte of an odd count is not searched, but pos still steps over
            // it.
            rec.resize(static_cast<size_t>(len) / 2);
            if (!rec.empty()) std::memcpy(rec.data(), block + pos + 2, rec.size() * sizeof(UChar));
            pos += 2 + len;
            if (SearchRecord(rec.data(), rec.size(), cc, trc, pattern, case_sensitive, false, work,
                             upper))
                return 1;
        }
        if (partial) *partial = block_len - pos;
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
