// Message table and message catalogue: lookups, lazy catalogue texts, the
// positional formatter and the report-distribution string handle.
//
// The table itself is constant data generated from platform/msgs/zelmsgs.tsv
// (KovMSGSP_BuiltinTable). It is never written: the texts read from a
// catalogue live beside it, one heap copy per row, published through atomic
// pointers so that lookups need no lock once a text is there. Only reading a
// missing text, and opening or closing the catalogue, take the handle's one
// mutex; the check is repeated under the mutex so that two threads missing
// the same text read it once.
//
// Texts from the catalogue are outside data. They are never used as printf
// formats: our formatter knows "%n$s" and "%%" only and copies anything else
// as it stands, into bounded output.
//
// Posting a message (server identity, client return, system log) belongs to
// the message-posting and system-log modules; where the locale directory is
// belongs to the install layout (zelvt).
#include "platform/zelmsgs.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/zelvt.h"

extern const KovMsgsInfo KovMSGSP_BuiltinTable[kKovMsgsRows];

namespace {

constexpr char kNotFound[] = "***MESSAGE NOT FOUND***";
constexpr char kCatalogName[] = "zel.cat";
constexpr int kCatalogSet = 1;

KovMsgsHandle g_handle;

// A lookup opens the default catalogue when none is open. Where none is
// installed, every message posted would try again, and a server posts
// several per request; so after a failed try the next waits this long. A
// catalogue installed while a program runs is picked up within it (and at
// once by KovMSGS_Init or after KovMSGS_Term).
constexpr std::chrono::seconds kCatalogRetry{10};
std::atomic<std::int64_t> g_next_try{0};  // steady clock, nanoseconds
std::atomic<int> g_default_tries{0};

// Texts answered by the open catalogue (or its default text for an id it
// lacks), kept until KovMSGS_Term.
std::atomic<char*> g_loaded[kKovMsgsRows];

// Default texts made for rows without a built-in text while no catalogue was
// open. Kept apart from g_loaded so that a catalogue opened later still
// supplies the real text.
std::atomic<char*> g_fallback[kKovMsgsRows];

const KovMsgsInfo& Builtin(int index) {
    return KovMSGSP_BuiltinTable[index];
}

bool ValidIndex(int index) {
    return index >= 0 && index < kKovMsgsRows;
}

void FreeTexts(std::atomic<char*>* texts) {
    for (int i = 0; i < kKovMsgsRows; ++i) std::free(texts[i].exchange(nullptr));
}

// The text shown when the catalogue has none for `key`.
void DefaultText(unsigned key, char* out, std::size_t size) {
    std::snprintf(out, size, "Unable to find message number (%#8.8X)", key);
}

void CopyBounded(char* dst, std::size_t size, const char* src) {
    if (size == 0) return;
    std::size_t n = std::strlen(src);
    if (n >= size) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Reads the text of row `index` once: from the catalogue when one is open,
// else the default text. Called only when the lock-free check found nothing.
const char* LoadText(int index) {
    const KovMsgsInfo& row = Builtin(index);
    std::lock_guard<std::mutex> lock(g_handle.mutex);
    nl_catd catd = g_handle.catd.load(std::memory_order_acquire);
    std::atomic<char*>& slot = catd ? g_loaded[index] : g_fallback[index];
    if (char* text = slot.load(std::memory_order_acquire)) return text;
    char fallback[64];
    DefaultText(static_cast<unsigned>(row.cat_num), fallback, sizeof fallback);
    const char* answer = catd ? KovMSGSP_catgets(catd, row.cat_num, fallback) : fallback;
    char* copy = strdup(answer);
    if (copy) slot.store(copy, std::memory_order_release);
    return copy;
}

// The text of row `index` as lookups see it. With `load` a missing text is
// read; without it the built-in English text stands in.
const char* CurrentText(int index, bool load) {
    const KovMsgsInfo& row = Builtin(index);
    // Rows that hold no message have nothing to look up.
    if (row.msg_num == 0) return row.text;
    bool from_catalog = g_handle.from_catalog.load(std::memory_order_acquire);
    if (!from_catalog && row.text) return row.text;
    if (char* text = g_loaded[index].load(std::memory_order_acquire)) return text;
    if (!load) return row.text;
    if (!g_handle.catd.load(std::memory_order_acquire)) {
        if (char* text = g_fallback[index].load(std::memory_order_acquire)) return text;
    }
    return LoadText(index);
}

// A language read from a setting or a caller names a directory below the
// locale directory: it may not be empty or climb out of it.
bool SafeLanguage(const char* language) {
    if (language[0] == '\0' || std::strchr(language, '/')) return false;
    return std::strcmp(language, ".") != 0 && std::strcmp(language, "..") != 0;
}

bool SameLanguage(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

}  // namespace

// --- Catalogue access ------------------------------------------------------

nl_catd KovMSGSP_catopen(const char* path) {
    // Flag 0: the path is used as given; it always holds a '/', so no
    // NLSPATH search takes place.
    nl_catd catd = catopen(path, 0);
    return catd == reinterpret_cast<nl_catd>(-1) ? nullptr : catd;
}

int KovMSGSP_DefaultCatalogTries() {
    return g_default_tries.load(std::memory_order_relaxed);
}

int KovMSGSP_catclose(nl_catd catd) {
    return catd ? catclose(catd) : 0;
}

const char* KovMSGSP_catgets(nl_catd catd, int id, const char* fallback) {
    if (!catd) return fallback;
    const char* text = catgets(catd, kCatalogSet, id, fallback);
    return text ? text : fallback;
}

int KovMSGSP_GetLocaleDir(char* dir, std::size_t size) {
    // The layout reports a path that does not fit as the empty text.
    return ZelVT_GetLocaleDir(dir, size) > 0 ? 0 : 1;
}

int KovMSGSP_GetCatalogFileName(const char* directory, const char* language, char* path,
                                std::size_t size) {
    if (!language || !path || !SafeLanguage(language)) return 1;
    std::string full;
    if (directory) {
        full = directory;
        if (full.empty() || full.back() != '/') full += '/';
    } else {
        char dir[kKovMsgsPathMax + 1];
        if (KovMSGSP_GetLocaleDir(dir, sizeof dir) != 0) return 1;
        full = dir;
    }
    full += language;
    full += '/';
    full += kCatalogName;
    if (full.size() >= size || full.size() > kKovMsgsPathMax) return 1;
    CopyBounded(path, size, full.c_str());
    return 0;
}

// --- The message table -------------------------------------------------------

int KovMSGS_Init(const char* directory, const char* language) {
    std::lock_guard<std::mutex> lock(g_handle.mutex);
    if (g_handle.catd.load(std::memory_order_acquire)) return 0;

    char lang[4] = "enu";
    if (language && language[0] != '\0') {
        std::size_t i = 0;
        for (; i < 3 && language[i] != '\0'; ++i) {
            lang[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(language[i])));
        }
        lang[i] = '\0';
    }
    char path[kKovMsgsPathMax + 1];
    if (KovMSGSP_GetCatalogFileName(directory, lang, path, sizeof path) != 0) return 1;

    // Nothing changes until the catalogue is open: a language whose
    // catalogue is missing leaves the texts in use (English) as they are.
    nl_catd catd = KovMSGSP_catopen(path);
    if (!catd) return 1;

    bool foreign = std::strcmp(lang, "enu") != 0;
    if (foreign) FreeTexts(g_loaded);
    std::memcpy(g_handle.path, path, sizeof g_handle.path);
    std::memcpy(g_handle.language, lang, sizeof g_handle.language);
    g_handle.from_catalog.store(foreign, std::memory_order_release);
    g_handle.catd.store(catd, std::memory_order_release);
    return 0;
}

int KovMSGS_Term() {
    std::lock_guard<std::mutex> lock(g_handle.mutex);
    // The built-in English texts serve again after this, so a later lookup
    // (which reopens the catalogue in English) finds every text it had.
    g_handle.from_catalog.store(false, std::memory_order_release);
    FreeTexts(g_loaded);
    FreeTexts(g_fallback);
    nl_catd catd = g_handle.catd.exchange(nullptr, std::memory_order_acq_rel);
    g_next_try.store(0, std::memory_order_relaxed);
    g_handle.path[0] = '\0';
    g_handle.language[0] = '\0';
    return KovMSGSP_catclose(catd);
}

int KovMSGS_GetMessage(int index, KovMsgsInfo* row) {
    if (!ValidIndex(index) || !row) return 1;
    if (!g_handle.catd.load(std::memory_order_acquire)) {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        if (now >= g_next_try.load(std::memory_order_relaxed)) {
            g_default_tries.fetch_add(1, std::memory_order_relaxed);
            if (KovMSGS_Init(nullptr, nullptr) != 0) {
                g_next_try.store(
                    now + std::chrono::duration_cast<std::chrono::nanoseconds>(kCatalogRetry)
                              .count(),
                    std::memory_order_relaxed);
            }
        }
    }
    KovMsgsInfo copy = Builtin(index);
    copy.text = CurrentText(index, true);
    *row = copy;
    return 0;
}

const char* KovMSGS_GetMessageText(int index) {
    if (!ValidIndex(index)) return kNotFound;
    const char* text = CurrentText(index, false);
    return text ? text : "";
}

int KovMSGS_GetNumberOfFormatInserts(const char* text) {
    int count = 0;
    for (const char* p = text; p && *p; ++p) {
        if (p[0] == '%' && std::isdigit(static_cast<unsigned char>(p[1]))) ++count;
    }
    return count;
}

int KovMSGSP_FormatString(std::FILE* stream, char* buffer, std::size_t size, const char* text,
                          const char* const values[9]) {
    std::size_t length = 0;
    bool room = buffer && size > 0;
    auto emit = [&](const char* p, std::size_t n) {
        if (stream) {
            length += std::fwrite(p, 1, n, stream);
            return;
        }
        if (!room) return;
        std::size_t fit = size - 1 - length;
        if (n > fit) n = fit;
        std::memcpy(buffer + length, p, n);
        length += n;
    };
    for (const char* p = text ? text : ""; *p != '\0';) {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            std::size_t n = next ? static_cast<std::size_t>(next - p) : std::strlen(p);
            emit(p, n);
            p += n;
        } else if (p[1] == '%') {
            emit("%", 1);
            p += 2;
        } else if (p[1] >= '1' && p[1] <= '9' && p[2] == '$' && p[3] == 's') {
            const char* value = values ? values[p[1] - '1'] : nullptr;
            if (value) emit(value, std::strlen(value));
            p += 4;
        } else {
            // Not an insert of ours: shown as written, never interpreted.
            emit("%", 1);
            ++p;
        }
    }
    if (!stream && room) buffer[length] = '\0';
    return static_cast<int>(length);
}

int KovMSGS_FormatString(char* buffer, std::size_t size, const char* text,
                         const char* const values[9]) {
    return KovMSGSP_FormatString(nullptr, buffer, size, text, values);
}

int KovMSGS_VPrintString(std::FILE* stream, int index, std::va_list args) {
    const char* values[9] = {};
    for (int i = 0; i < 9; ++i) {
        values[i] = va_arg(args, const char*);
        if (!values[i]) break;
    }
    if (!stream) return 1;
    KovMsgsInfo row;
    if (KovMSGS_GetMessage(index, &row) != 0) {
        std::fprintf(stream, "%s (%d)", kNotFound, index);
        return 1;
    }
    KovMSGSP_FormatString(stream, nullptr, 0, row.text, values);
    return 0;
}

int KovMSGS_PrintString(std::FILE* stream, int index, ...) {
    std::va_list args;
    va_start(args, index);
    int rc = KovMSGS_VPrintString(stream, index, args);
    va_end(args);
    return rc;
}

int KovMSGS_GetCodePage() {
    char language[4];
    {
        std::lock_guard<std::mutex> lock(g_handle.mutex);
        std::memcpy(language, g_handle.language, sizeof language);
    }
    static const struct {
        const char* language;
        int code_page;
    } kCodePages[] = {
        {"ara", 1089}, {"chs", 1383}, {"cht", 964}, {"cze", 912}, {"hrv", 912},
        {"hun", 912},  {"plk", 912},  {"sky", 912}, {"slo", 912}, {"ell", 813},
        {"heb", 916},  {"jpn", 954},  {"kor", 970}, {"rus", 915},
    };
    for (const auto& entry : kCodePages) {
        if (SameLanguage(language, entry.language)) return entry.code_page;
    }
    return 819;
}

KovMsgsHandle* KovMSGS_GetHandle() {
    return &g_handle;
}

void KovMSGS_SetHandle(const KovMsgsHandle* handle) {
    if (!handle || handle == &g_handle) return;
    std::lock_guard<std::mutex> lock(g_handle.mutex);
    nl_catd theirs = handle->catd.load(std::memory_order_acquire);
    nl_catd ours = g_handle.catd.exchange(theirs, std::memory_order_acq_rel);
    if (ours && ours != theirs) KovMSGSP_catclose(ours);
    // Texts read through another descriptor may not match the new one.
    FreeTexts(g_loaded);
    std::memcpy(g_handle.path, handle->path, sizeof g_handle.path);
    g_handle.path[kKovMsgsPathMax] = '\0';
    std::memcpy(g_handle.language, handle->language, sizeof g_handle.language);
    g_handle.language[3] = '\0';
    g_handle.from_catalog.store(handle->from_catalog.load(std::memory_order_acquire),
                                std::memory_order_release);
}

// --- Report-distribution strings ----------------------------------------------

int KovMSGS_RDStringsInit(KovRDStringsHandle* handle, char* language) {
    if (!handle || !language) return 1;
    for (char* p = language; *p != '\0'; ++p) {
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    std::lock_guard<std::mutex> lock(handle->mutex);
    handle->catd = nullptr;
    if (std::strlen(language) >= sizeof handle->language) return 1;
    CopyBounded(handle->language, sizeof handle->language, language);
    char path[kKovMsgsPathMax + 1];
    if (KovMSGSP_GetCatalogFileName(nullptr, language, path, sizeof path) != 0) return 1;
    handle->catd = KovMSGSP_catopen(path);
    return handle->catd ? 0 : 1;
}

int KovMSGS_GetRDString(KovRDStringsHandle* handle, int index, char* text, std::size_t size) {
    if (!text || size == 0) return 1;
    text[0] = '\0';
    if (!handle || !ValidIndex(index)) return 1;
    std::string answer;
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        char fallback[64];
        DefaultText(static_cast<unsigned>(index), fallback, sizeof fallback);
        answer = KovMSGSP_catgets(handle->catd, Builtin(index).cat_num, fallback);
    }
    // The report-distribution program takes its inserts in order: "%1$s"
    // becomes "%s" (the first occurrence of each position only).
    for (char n = '1'; n <= '9'; ++n) {
        const char marker[] = {'%', n, '$', '\0'};
        std::size_t at = answer.find(marker);
        if (at != std::string::npos) answer.erase(at + 1, 2);
    }
    CopyBounded(text, size, answer.c_str());
    return 0;
}

int KovMSGS_RDStringsTerm(KovRDStringsHandle* handle) {
    if (!handle) return 0;
    std::lock_guard<std::mutex> lock(handle->mutex);
    nl_catd catd = handle->catd;
    handle->catd = nullptr;
    return KovMSGSP_catclose(catd);
}

int KovMSGS_RDStrings_GetCodePage(const char* language) {
    static const struct {
        const char* language;
        int code_page;
    } kCodePages[] = {
        {"ara", 1089}, {"chs", 1383}, {"cht", 964}, {"cze", 912}, {"jpn", 954}, {"kor", 970},
    };
    for (const auto& entry : kCodePages) {
        if (language && SameLanguage(language, entry.language)) return entry.code_page;
    }
    return 819;
}
