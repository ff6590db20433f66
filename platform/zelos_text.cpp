// The operating-system layer, text side: case folding through the locale's
// wide characters, case-insensitive comparison and search, option parsing
// with caller-held state, the variant-character table, and the code page and
// message language of the process locale. The system calls are in the
// other platform/zelos_*.cpp units.

#include <ctype.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <wctype.h>

#include "platform/zelos.h"
#include "platform/zelsettings.h"

// ---------------------------------------------------------------------------
// Case folding

namespace {

// Maps the text through the locale's wide characters; false when memory is
// short or the text is not valid in the locale (the text is then unchanged).
bool MapWide(char* text, wint_t (*map)(wint_t)) {
    size_t length = strlen(text);
    auto* wide = static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
    auto* narrow = static_cast<char*>(malloc(length + 1));
    bool ok = wide != nullptr && narrow != nullptr;
    if (ok) {
        size_t n = mbstowcs(wide, text, length + 1);
        ok = n != static_cast<size_t>(-1);
        if (ok) {
            wide[n < length ? n : length] = L'\0';
            for (size_t i = 0; wide[i] != L'\0'; i++) {
                wint_t c = map(static_cast<wint_t>(wide[i]));
                wide[i] = static_cast<wchar_t>(c);
                if (c == 0) break;
            }
            // Back to bytes, never longer than the text was.
            size_t m = wcstombs(narrow, wide, length);
            ok = m != static_cast<size_t>(-1);
            if (ok) {
                narrow[m < length ? m : length] = '\0';
                memcpy(text, narrow, strlen(narrow) + 1);
            }
        }
    }
    free(wide);
    free(narrow);
    return ok;
}

}  // namespace

char* ZelOS_strupr(char* text) {
    if (text == nullptr) return text;
    if (!MapWide(text, towupper)) {
        for (char* p = text; *p != '\0'; p++)
            *p = static_cast<char>(ZelOS_toupper(static_cast<unsigned char>(*p)));
    }
    return text;
}

char* ZelOS_strlwr(char* text) {
    if (text == nullptr) return text;
    if (!MapWide(text, towlower)) {
        for (char* p = text; *p != '\0'; p++)
            *p = static_cast<char>(ZelOS_tolower(static_cast<unsigned char>(*p)));
    }
    return text;
}

// ---------------------------------------------------------------------------
// Searches and comparison

namespace {

// Finds the lower-cased pattern in the lower-cased first length bytes of text.
char* FoldedSearch(const char* text, size_t length, const char* pattern) {
    char* t = strndup(text, length);
    char* p = strdup(pattern);
    char* result = nullptr;
    if (t != nullptr && p != nullptr) {
        ZelOS_strlwr(t);
        ZelOS_strlwr(p);
        if (const char* match = strstr(t, p); match != nullptr) {
            result = const_cast<char*>(text) + (match - t);
        }
    }
    free(t);
    free(p);
    return result;
}

}  // namespace

char* ZelOS_stristr(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    return FoldedSearch(text, strlen(text), pattern);
}

char* ZelOS_strnistr(const char* text, const char* pattern, uint32_t n) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    return FoldedSearch(text, n == 0 ? strlen(text) : strnlen(text, n), pattern);
}

char* ZelOS_strnstr(const char* text, const char* pattern, uint32_t n) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    size_t length = n == 0 ? strlen(text) : strnlen(text, n);
    size_t plength = strlen(pattern);
    if (plength == 0) return const_cast<char*>(text);
    return static_cast<char*>(memmem(text, length, pattern, plength));
}

int ZelOS_memicmp(const void* a, const void* b, uint32_t n) {
    // Byte by byte, as strcasecmp compares: a zero byte in both ends the
    // comparison. Nothing is copied, so nothing can fail.
    auto* pa = static_cast<const unsigned char*>(a);
    auto* pb = static_cast<const unsigned char*>(b);
    for (uint32_t i = 0; i < n; i++) {
        int ca = tolower(pa[i]);
        int cb = tolower(pb[i]);
        if (ca != cb) return ca - cb;
        if (ca == 0) break;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Option parsing

int ZelOS_getopt(int argc, char* const argv[], const char* options, ZelOSGetoptState* st) {
    if (st->index == 0) st->index = 1;

    if (st->position == nullptr || *st->position == '\0') {
        st->position = nullptr;
        if (st->index >= argc || argv[st->index] == nullptr || argv[st->index][0] != '-') {
            return -1;
        }
        const char* arg = argv[st->index];
        if (arg[1] == '-') {
            // "--" ends the options and is itself skipped.
            st->index++;
            return -1;
        }
        if (arg[1] == '\0') return -1;  // a lone "-" is an operand
        st->position = argv[st->index] + 1;
    }

    char c = *st->position++;
    st->option = c;
    bool last = *st->position == '\0';
    const char* spec = c == ':' ? nullptr : strchr(options, c);

    if (spec == nullptr) {
        st->argument = nullptr;
        if (last) {
            st->index++;
            st->position = nullptr;
        }
        return '?';
    }

    if (spec[1] == ':') {
        if (!last) {
            st->argument = st->position;  // "-ab": the rest of this argument
            st->index++;
        } else if (st->index + 1 < argc) {
            st->argument = argv[st->index + 1];  // "-a b": the next argument
            st->index += 2;
        } else {
            // Nothing left to take: step past the option so that the next
            // call ends the options instead of finding it again.
            st->argument = nullptr;
            st->position = nullptr;
            st->index++;
            return ':';
        }
        st->position = nullptr;
        return c;
    }

    st->argument = nullptr;
    if (last) {
        st->index++;
        st->position = nullptr;
    }
    return c;
}

// ---------------------------------------------------------------------------
// Variant characters

namespace {

constexpr const char* kVariants[15] = {"\\", "]", "[", "}", "{", "^", "~", "!",
                                       "#",  "|", "$", "@", "`", ">", "<"};

}  // namespace

char ZelOS_VariantGetChar(int index) {
    return index >= 0 && index < 15 ? kVariants[index][0] : '\0';
}

const char* ZelOS_VariantGetStr(int index) {
    return index >= 0 && index < 15 ? kVariants[index] : "";
}

// ---------------------------------------------------------------------------
// Code page and language

namespace {

struct CodeSetRow {
    const char* name;
    int code_page;
};

// Exact code-set names, compared with case.
constexpr CodeSetRow kCodeSets[] = {
    {"ISO8859-1", 923}, {"iso88591", 923},   {"ISO8859-2", 912},  {"iso88592", 912},
    {"ISO8859-5", 915}, {"iso88595", 915},   {"ISO8859-6", 1089}, {"iso88596", 1089},
    {"ISO8859-7", 813}, {"iso88597", 813},   {"ISO8859-8", 916},  {"iso88598", 916},
    {"iso88599", 920},  {"ISO8859-15", 923}, {"iso885915", 923},  {"QMV-eucJP", 954},
    {"QMV-eucKR", 970}, {"QMV-eucTW", 964},  {"eucTW", 964},      {"QMV-eucCN", 1383},
    {"QMV-850", 858},   {"QMV-856", 856},    {"QMV-932", 932},    {"QMV-1046", 1046},
    {"QMV-1047", 1047}, {"UTF-8", 1208},     {"utf8", 1208},      {"roman8", 1051},
    {"tis620", 874},    {"TIS-620", 874},    {"TIS620", 874},     {"hp15CN", 1383},
    {"QMV-273", 273},   {"QMV-277", 277},    {"QMV-278", 278},    {"QMV-280", 280},
    {"QMV-284", 284},   {"QMV-297", 297},    {"QMV-420", 420},    {"QMV-500", 500},
    {"QMV-870", 870},   {"QMV-930", 930},    {"QMV-933", 933},    {"QMV-935", 935},
    {"QMV-937", 937},   {"QMV-1140", 1140},  {"QMV-1141", 1141},  {"QMV-1142", 1142},
    {"QMV-1143", 1143}, {"QMV-1144", 1144},  {"QMV-1145", 1145},  {"QMV-1146", 1146},
    {"QMV-1147", 1147}, {"QMV-1148", 1148},  {"QMV-1149", 1149},  {"QMV-875", 875},
};

constexpr int kDefaultCodePage = 923;

struct LanguageRow {
    const char* prefix;
    const char* language;
};

// Two-letter locale prefixes, compared without case, in order.
constexpr LanguageRow kLanguages[] = {
    {"ar", "ARA"}, {"hr", "HRV"}, {"cz", "CZE"}, {"da", "DAN"}, {"nl", "NLD"}, {"fi", "FIN"},
    {"fr", "FRA"}, {"de", "DEU"}, {"gr", "ELL"}, {"hu", "HUN"}, {"it", "ITA"}, {"ja", "JPN"},
    {"ko", "KOR"}, {"no", "NOR"}, {"pl", "PLK"}, {"pt", "PTB"}, {"ru", "RUS"}, {"sk", "SKY"},
    {"si", "SLO"}, {"es", "ESP"}, {"sv", "SVE"},
};

}  // namespace

int ZelOS_CodePageOfCodeSet(const char* codeset) {
    if (codeset == nullptr || *codeset == '\0') return 0;
    if (strncmp(codeset, "646", 3) == 0) return kDefaultCodePage;

    // A name that is a plain decimal number names its code page.
    const char* p = codeset;
    long number = 0;
    while (*p >= '0' && *p <= '9' && number <= 1000000) number = number * 10 + (*p++ - '0');
    if (*p == '\0' && number != 0 && number <= 1000000) return static_cast<int>(number);

    for (const CodeSetRow& row : kCodeSets) {
        if (strcmp(row.name, codeset) == 0) return row.code_page;
    }
    return 0;
}

int ZelOS_GetCodePage() {
    int code_page = ZelOS_CodePageOfCodeSet(nl_langinfo(CODESET));
    return code_page != 0 ? code_page : kDefaultCodePage;
}

const char* ZelOS_LanguageOfLocale(const char* locale) {
    if (locale == nullptr || strlen(locale) < 2) return "ENU";
    if (strncasecmp(locale, "zh", 2) == 0) {
        for (const char* p = locale; *p != '\0'; p++) {
            if (strncasecmp(p, "TW", 2) == 0) return "CHT";
        }
        return "CHS";
    }
    for (const LanguageRow& row : kLanguages) {
        if (strncasecmp(locale, row.prefix, 2) == 0) return row.language;
    }
    return "ENU";
}

const char* ZelOS_GetLanguage() {
    // The catalogue of the locale's language is used only on request.
    const char* use = KovSET_Env(kKovSetUseMsgCatalog);
    if (use == nullptr || strtol(use, nullptr, 10) == 0) return "ENU";

    if (const char* forced = KovSET_Env(kKovSetMsgsLanguage); forced != nullptr && *forced != '\0') {
        return forced;
    }
    return ZelOS_LanguageOfLocale(setlocale(LC_MESSAGES, nullptr));
}
