// Code-page conversion between numeric code pages (819, 850, 37, 1208 for
// UTF-8, 1200 and 13488 for UCS-2, ...). The start-up record maps numbers to
// ICU converter names from the file "zelcpcs.cfg"; a conversion handle joins
// two numbers in one or two steps; steps between bidirectional pages go
// through the layout objects of zelbidi. Also here: code-page classes, UTF-16
// string helpers over ICU and text search in line-data records.
//
// The byte form of UCS-2 (1200, 13488) is 16-bit big-endian units; UTF-16
// text handed to the u_ helpers is in host byte order (ICU's UChar).
//
// Results: 0 success, 1 out of memory, 2 invalid code page, 3 UCS-2 input of
// uneven length, 4 output cut (see KovICU_Convert), 5 conversion or library
// failure. The start-up record is shared read-only by every thread; a
// converter belongs to one owner and is used by one thread at a time.
#pragma once

#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>

enum : int {
    KOVICU_RC_OK = 0,
    KOVICU_RC_NOMEM = 1,
    KOVICU_RC_BAD_CODEPAGE = 2,
    KOVICU_RC_UCS2_ODD = 3,
    KOVICU_RC_OUTPUT_CUT = 4,
    KOVICU_RC_FAILED = 5,
};

constexpr int KOVICU_NAME_MAX = 64;   // converter name, without the NUL
constexpr int KOVICU_DIR_MAX = 1024;  // data directory, without the NUL
constexpr const char* KOVICU_MAP_FILE = "zelcpcs.cfg";

struct KovIcuMapEntry {
    int32_t codepage;
    char name[KOVICU_NAME_MAX + 1];  // empty names are kept but never match
};

struct KovIcuStartup {
    char data_dir[KOVICU_DIR_MAX + 1];
    int32_t count;
    KovIcuMapEntry* entries;  // `count` entries in file order
};

struct KovIcuConverter;

// Start-up and shut-down of the layer. `data_dir` null: VTLOCPATH (first entry
// of a colon list), else the install's locale directory. Results 0, 1, or 5
// when the map file is missing, has a bad line, or ICU fails to start.
int KovICU_Startup(KovIcuStartup** startup, const char* data_dir);
void KovICU_Shutdown(KovIcuStartup* startup);

// Opens a converter from one code page to another. `parm` is the handling of
// shift-out and shift-in bytes of a stateful EBCDIC source: 'N' nothing,
// '1' a blank for each, '3' two blanks for the ending shift-in, 'A' U+001E and
// U+001F.
int KovICU_Init(KovIcuStartup* startup, int32_t from_cp, int32_t to_cp, KovIcuConverter** conv);
int KovICU_InitWithParms(KovIcuStartup* startup, int32_t from_cp, int32_t to_cp, char parm,
                         KovIcuConverter** conv);
int KovICU_Term(KovIcuConverter* conv);
int KovICU_InitCpAndUnicode(KovIcuStartup* startup, int32_t cp, KovIcuConverter** from_ucs2,
                            KovIcuConverter** to_ucs2);
int KovICU_TermCpAndUnicode(KovIcuConverter* first, KovIcuConverter* second);

// Converts into the caller's buffer; *out_len holds its size on entry and the
// bytes written on return. When the whole result does not fit, the buffer gets
// the result cut at a character boundary one character short of the longest
// piece that fits (room for one more character, e.g. a terminator), *out_len
// its length, and the result is KOVICU_RC_OUTPUT_CUT: never 0. Callers that
// accept a cut text take 4 with its length; all others treat it as failure.
int KovICU_Convert(KovIcuConverter* conv, const char* in, size_t in_len, char* out,
                   size_t* out_len);
// Converts into a new buffer of exactly the result's length (malloc; the
// caller frees it).
int KovICU_ConvertAndAlloc(KovIcuConverter* conv, const char* in, size_t in_len, char** out,
                           size_t* out_len);

// Bidirectional helpers: the searchable same-page form of a text, and
// same-page converters with the copy layout values.
int KovICU_BIDIFindString(KovIcuStartup* startup, int32_t cp, const char* text, size_t len,
                          char* out, size_t* out_len);
int KovICU_BIDICopyInit(KovIcuStartup* startup, int32_t cp, KovIcuConverter** conv);
int KovICU_BIDICopyTerm(void* ignored, KovIcuConverter* conv);
void KovICU_SetDoBidiReorder(bool reorder, bool admin_mode);
// Maps a run of characters between logical and visual positions of the
// NUL-terminated `text`; 0 also when there is nothing to do.
int KovICU_VisToLogPos(int32_t cp, const char* text, int32_t* start, int32_t* length,
                       bool to_visual);

// True when visual Arabic output gets its lam-alef cells back: reordering on
// and administrator mode off. Read by the layout objects.
bool KovICUP_BidiReorderActive();

// Names. `name` must hold KOVICU_NAME_MAX + 1 bytes.
int KovICU_CodePageToCodeSet(const KovIcuStartup* startup, int32_t cp, char* name);
int32_t KovICU_CodeSetToCodePage(const KovIcuStartup* startup, const char* name);

bool KovICU_IsUNICODE(int32_t cp);
bool KovICU_IsUTF8(int32_t cp);
bool KovICU_IsUTF32(int32_t cp);
bool KovICU_IsEBCDICStatefull(int32_t cp);
bool KovICU_IsEBCDIC(int32_t cp);
bool KovICU_IsASCII(int32_t cp);
bool KovICU_IsBIDI(int32_t cp);
bool KovICU_IsDBCS(int32_t cp);
bool KovICU_IsMBCS(int32_t cp);
bool KovICU_IsSBCS(int32_t cp);

// Code-page strings, through UTF-16. strupr/strlwr change the NUL-terminated
// text in its own buffer, never past its length; the text is returned
// unchanged on a conversion error.
char* KovICU_cp_strupr(KovIcuStartup* startup, int32_t cp, char* text);
char* KovICU_cp_strlwr(KovIcuStartup* startup, int32_t cp, char* text);
int32_t KovICU_cp_strlen(KovIcuStartup* startup, int32_t cp, const char* text);
char* KovICU_cp_strcat(KovIcuStartup* startup, int32_t cp, char* dest, size_t dest_size,
                       const char* src);
// Code-page text to a new NUL-terminated UTF-16 text (malloc), and back into
// `out` of `out_size` bytes (0: the current length of the text in `out`). The
// result in `out` is always terminated; a cut is reported as 4.
int KovICUP_u_strFromAnyCP(KovIcuStartup* startup, int32_t cp, const char* text, UChar** out);
int KovICUP_u_strToAnyCP(KovIcuStartup* startup, int32_t cp, const UChar* text, char* out,
                         size_t out_size);

// UTF-16 helpers.
int32_t KovICU_u_strlen(const UChar* s);
int32_t KovICU_u_strlen_inbyte(const UChar* s);
int32_t KovICU_u_strncmp(const UChar* a, const UChar* b, int32_t n);
int32_t KovICU_u_strncasecmp(const UChar* a, const UChar* b, int32_t n);
int32_t KovICU_u_memcasecmp(const UChar* a, const UChar* b, int32_t n);
int32_t KovICU_u_memcmp(const UChar* a, const UChar* b, int32_t n);
UChar* KovICU_u_strFindFirst(UChar* s, int32_t len, const UChar* sub, int32_t sub_len);
UChar* KovICU_u_strFindLast(UChar* s, int32_t len, const UChar* sub, int32_t sub_len);
UChar* KovICU_u_strtok_r(UChar* src, const UChar* delim, UChar** save);
// Upper-cases *text (malloc'd; reallocated when the result grows). Returns
// the new length, 0 on error.
int32_t KovICU_u_strToUpper(UChar** text, int32_t length, const char* locale);
UChar* KovICU_u_charrep(UChar* text, int32_t length, char from, char to);

// Search in line-data records for a UTF-16 pattern (upper case unless
// `case_sensitive`); 1 when found, else 0. `cc`: records carry carriage
// control; `trc`: records carry a table-reference character.
int KovICU_SrchFixedRecords_strFindFirst(const UChar* text, int32_t count, int32_t rec_len, bool cc,
                                         bool trc, const UChar* pattern, bool case_sensitive);
// Records are the pieces between `delim` units; NUL units count as blanks. A
// piece after the last delimiter is not searched; *partial gets its length.
int KovICU_SrchStreamRecords_strFindFirst(const UChar* text, int32_t length, UChar delim, bool cc,
                                          bool trc, const UChar* pattern, bool case_sensitive,
                                          int32_t* partial);
// `block` holds records each led by a 2-byte big-endian byte count of the
// UTF-16 data that follows. The search stops before a record that does not
// fit in the block; *partial gets the bytes left from its start.
int KovICU_SrchVariableRecords_strFindFirst(const unsigned char* block, int32_t block_len, bool cc,
                                            bool trc, const UChar* pattern, bool case_sensitive,
                                            int32_t* partial);
