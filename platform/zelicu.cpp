// Code-page conversion: the start-up record and its map file, conversion
// handles and their steps, the buffer-filling conversions, code-page names
// and classes, and the bidirectional helpers. UTF-16 string helpers and the
// line-data record search are in zelicu_str.cpp; layout objects in zelbidi.
//
// A handle converts in one step (ICU pivots through UTF-16 inside it) or, when
// no direct step opens, in two steps through 13488 (or 1208 when one side is
// UCS-2). A step has two work buffers: a step between ICU converters
// streams through its UTF-16 buffer straight into the caller's buffer, at
// any length; UCS-2 sources, stateful text whose shifts become characters
// and layout steps use temporary memory when the text outgrows it.
//
// The work buffers are taken when a step first needs them and given back
// when it closes, to a small process-wide stock: a client opens and closes
// a stream's converters with every connection, and two fresh 64 KB buffers
// for each would cost more than the few short texts such a connection
// converts. The stock holds a fixed number, so what it keeps stays small
// however many threads convert. For the same reason the handles that
// KovICU_Init opens wait on a small shelf once closed, for the next opening
// of the same pages.
#include "platform/zelicu.h"

#include <pthread.h>
#include <unicode/putil.h>
#include <unicode/ubidi.h>
#include <unicode/uclean.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zelbidi.h"
#include "platform/zelvt.h"
#include "platform/zelsettings.h"

namespace {

constexpr size_t kWorkBytes = 65536;
constexpr size_t kWorkUnits = kWorkBytes / sizeof(UChar);
constexpr size_t kMaxMapLine = 4095;
constexpr int32_t kUcs2 = 13488;
constexpr int32_t kUtf8 = 1208;

std::atomic<bool> g_reorder{false};
std::atomic<bool> g_admin{false};

// A fixed number of closed things kept for the next to open, shared by
// the process's threads: what it keeps stays small however many threads
// convert. Each kind has one (TheStock), made once and never destroyed,
// since a thing may be given back while the process exits; its lock is held
// across a fork so that a child finds it free. Nothing is ended or given
// to another stock while a stock's lock is held.
template <typename T, size_t N>
struct Stock {
    std::mutex lock;
    T* kept[N] = {};
    size_t count = 0;

    // The last kept thing that `fits`, taken off; nullptr when none does.
    template <typename Fits>
    T* Take(Fits fits) {
        std::lock_guard<std::mutex> hold(lock);
        for (size_t i = count; i-- > 0;) {
            T* thing = kept[i];
            if (fits(thing)) {
                kept[i] = kept[--count];
                return thing;
            }
        }
        return nullptr;
    }
    // Keeps `thing`; false when the stock is full.
    bool Put(T* thing) {
        std::lock_guard<std::mutex> hold(lock);
        if (count == N) return false;
        kept[count++] = thing;
        return true;
    }
};

template <typename S>
S& TheStock() {
    static S* stock = [] {
        auto* made = new S;
        pthread_atfork([] { TheStock<S>().lock.lock(); }, [] { TheStock<S>().lock.unlock(); },
                       [] { TheStock<S>().lock.unlock(); });
        return made;
    }();
    return *stock;
}

// Work buffers of closed steps, kept for the next steps to open.
using WorkStock = Stock<void, 8>;

// A work buffer of kWorkBytes, from the stock or new; nullptr when there
// is no memory.
void* TakeWorkBuffer() {
    if (void* kept = TheStock<WorkStock>().Take([](void*) { return true; })) return kept;
    return std::malloc(kWorkBytes);
}

void GiveWorkBuffer(void* buffer) {
    if (buffer != nullptr && !TheStock<WorkStock>().Put(buffer)) std::free(buffer);
}

// The seven classes of one side of a step or handle.
struct SideClass {
    bool unicode, utf8, utf32, bidi, ascii, ebcdic, mbcs;
};

SideClass Classify(int32_t cp) {
    return SideClass{KovICU_IsUNICODE(cp), KovICU_IsUTF8(cp),  KovICU_IsUTF32(cp),
                     KovICU_IsBIDI(cp),    KovICU_IsASCII(cp), KovICU_IsEBCDIC(cp),
                     KovICU_IsMBCS(cp)};
}

bool IsUnicodeForm(int32_t cp) {
    return KovICU_IsUNICODE(cp) || KovICU_IsUTF8(cp) || KovICU_IsUTF32(cp);
}

enum class Form { kNormal, kSearch, kCopy };

}  // namespace

// One conversion step between two code pages.
struct KovIcuStep {
    char tag[4] = {'I', 'C', 'H', 'P'};
    int32_t from_cp = 0, to_cp = 0;
    char from_name[KOVICU_NAME_MAX + 1] = {0};
    char to_name[KOVICU_NAME_MAX + 1] = {0};
    char parm = 'N';
    KovIcuStartup* startup = nullptr;
    SideClass from_class{}, to_class{};
    int kind = 0;  // -1 pass-through, 0 convert
    bool layout = false;
    UChar* work16 = nullptr;  // UTF-16 pivot, kWorkUnits long once taken
    char* work8 = nullptr;    // results of ConvertAndAlloc, kWorkBytes once taken
    LayoutObject lo = nullptr;
    UConverter* src = nullptr;
    UConverter* dst = nullptr;
    bool stateful_source = false;
};

struct KovIcuConverter {
    char tag[4] = {'I', 'C', 'H', '2'};
    int32_t from_cp = 0, to_cp = 0;
    char from_name[KOVICU_NAME_MAX + 1] = {0};
    char to_name[KOVICU_NAME_MAX + 1] = {0};
    char parm = 'N';
    KovIcuStartup* startup = nullptr;
    SideClass from_class{}, to_class{};
    int direct = 1;  // 1 one step, 0 two steps
    KovIcuStep* steps[2] = {nullptr, nullptr};
    bool keepable = false;  // opened by KovICU_Init: may wait on the shelf once closed
};

namespace {

// ---------------------------------------------------------------------------
// Start-up: the map file.

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Parses one line of the map file. Returns false for a rejected line; an
// accepted line may add nothing (comments, skipped lines).
bool ParseMapLine(std::string line, std::vector<KovIcuMapEntry>& out) {
    if (line.size() > kMaxMapLine) line.resize(kMaxMapLine);
    if (line.empty() || line[0] == '#' || IsBlank(line[0])) return true;
    while (!line.empty() && IsBlank(line.back())) line.pop_back();
    size_t p = 0;
    int64_t cp = 0;
    while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p]))) {
        cp = cp * 10 + (line[p] - '0');
        if (cp > INT32_MAX) return false;
        ++p;
    }
    if (p == 0 || p >= line.size() || !IsBlank(line[p])) return false;
    while (p < line.size() && IsBlank(line[p])) ++p;
    if (p < line.size() && line[p] == '#') return true;
    size_t end = p;
    while (end < line.size() && !IsBlank(line[end]) && line[end] != '#') ++end;
    KovIcuMapEntry e{};
    e.codepage = static_cast<int32_t>(cp);
    size_t len = std::min<size_t>(end - p, KOVICU_NAME_MAX);
    std::memcpy(e.name, line.data() + p, len);
    e.name[len] = '\0';
    out.push_back(e);
    return true;
}

// ---------------------------------------------------------------------------
// Steps.

void CloseStep(KovIcuStep* s) {
    if (!s) return;
    if (s->src) ucnv_close(s->src);
    if (s->dst) ucnv_close(s->dst);
    if (s->src || s->dst) ucnv_flushCache();
    if (s->lo) m_destroy_layout(s->lo);
    GiveWorkBuffer(s->work16);
    GiveWorkBuffer(s->work8);
    delete s;
}

// The step's work buffers, taken when first needed; false when there is no
// memory for one.
bool HaveWork16(KovIcuStep* s) {
    if (s->work16 == nullptr) s->work16 = static_cast<UChar*>(TakeWorkBuffer());
    return s->work16 != nullptr;
}

bool HaveWork8(KovIcuStep* s) {
    if (s->work8 == nullptr) s->work8 = static_cast<char*>(TakeWorkBuffer());
    return s->work8 != nullptr;
}

UConverter* OpenByName(const char* name) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &err);
    return U_SUCCESS(err) ? c : nullptr;
}

// The layout values for the text attributes of one side of a page.
struct SideValues {
    uint32_t orient, type, shaping, numerals, swapping, only;
    bool set;
};

SideValues PageValues(int32_t cp, bool target) {
    const SideValues shaped_visual{1, kTextVisual, kShapeShaped, kNumNominal, kSwapNo, 0, true};
    const SideValues nominal_visual{1, kTextVisual, kShapeNominal, kNumNominal, kSwapNo, 0, true};
    const SideValues implicit{1,        kTextImplicit, kShapeNominal, kNumNominal,
                              kSwapYes, 0xA0000000u,   true};
    const SideValues unicode{5,        kTextImplicit, kShapeNominal, kNumNominal,
                             kSwapYes, 0xA0000000u,   true};
    switch (cp) {
        case 420:
            return shaped_visual;
        case 424:
        case 862:
            return target ? nominal_visual : shaped_visual;
        case 425:
        case 720:
        case 856:
        case 864:
        case 916:
        case 1046:
        case 1089:
        case 1255:
        case 1256:
        case 5351:
        case 5352:
            return implicit;
        case 1200:
        case 1208:
        case 13488:
            return unicode;
        default:
            return SideValues{1, kTextImplicit, kShapeNominal, kNumNominal, kSwapNo, 0, false};
    }
}

int SetLayoutValues(LayoutObject lo, int32_t s, int32_t t, Form form) {
    SideValues in = PageValues(s, false);
    SideValues out = PageValues(t, true);
    if (form == Form::kSearch) {
        in.orient = 1, in.type = kTextImplicit;
        out.orient = 1, out.type = kTextVisual, out.shaping = 0x6000000, out.swapping = kSwapNo;
    } else if (form == Form::kCopy) {
        in.orient = 1, in.type = kTextVisual;
        out.orient = 1, out.type = kTextImplicit, out.shaping = kShapeNominal,
        out.swapping = kSwapYes;
    }
    if (KovSET_Env(kKovSetIsLoad)) {
        out = SideValues{kOrientRtl, kTextImplicit, kShapeNominal, kNumNominal,
                         kSwapYes,   0xA0000000u,   true};
    }
    char target_text[24];
    std::snprintf(target_text, sizeof target_text, "%d", (t == 5351 || t == 5352) ? t - 4096 : t);
    LayoutTextDescriptorRec orient{in.orient, out.orient}, type{in.type, out.type},
        shaping{in.shaping, out.shaping}, numerals{in.numerals, out.numerals},
        swapping{in.swapping, out.swapping}, only{in.only, out.only};
    LayoutValueRec list[] = {{kLayoutShapeCharset, target_text}, {kLayoutOrientation, &orient},
                             {kLayoutTypeOfText, &type},         {kLayoutTextShaping, &shaping},
                             {kLayoutNumerals, &numerals},       {kLayoutSwapping, &swapping},
                             {kLayoutOutOnlyText, &only},        {0, nullptr}};
    int index = 0;
    return m_setvalues_layout(lo, list, &index) == 0 ? KOVICU_RC_OK : KOVICU_RC_FAILED;
}

int OpenStep(KovIcuStartup* startup, int32_t s, int32_t t, char parm, Form form, KovIcuStep** out) {
    *out = nullptr;
    std::unique_ptr<KovIcuStep> step(new (std::nothrow) KovIcuStep);
    if (!step) return KOVICU_RC_NOMEM;
    step->from_cp = s, step->to_cp = t, step->parm = parm, step->startup = startup;
    step->from_class = Classify(s), step->to_class = Classify(t);
    int rc = KovICU_CodePageToCodeSet(startup, s, step->from_name);
    if (rc == 0) rc = KovICU_CodePageToCodeSet(startup, t, step->to_name);
    if (rc) return rc;

    const bool ucs2_s = KovICU_IsUNICODE(s), ucs2_t = KovICU_IsUNICODE(t);
    if (form != Form::kSearch && (s == t || (ucs2_s && ucs2_t))) {
        step->kind = -1;
        *out = step.release();
        return KOVICU_RC_OK;
    }
    if ((KovICU_IsBIDI(t) && (KovICU_IsBIDI(s) || IsUnicodeForm(s))) ||
        (KovICU_IsBIDI(s) && IsUnicodeForm(t))) {
        char sl[32], tl[32];
        std::snprintf(sl, sizeof sl, "Arabic.%d", (s == 5351 || s == 5352) ? s - 4096 : s);
        std::snprintf(tl, sizeof tl, "Arabic.%d", (t == 5351 || t == 5352) ? t - 4096 : t);
        step->lo = m_create_layout(sl, tl);
        if (!step->lo) return errno == ENOMEM ? KOVICU_RC_NOMEM : KOVICU_RC_FAILED;
        step->layout = true;
        rc = SetLayoutValues(step->lo, s, t, form);
        if (rc) {
            CloseStep(step.release());
            return rc;
        }
        *out = step.release();
        return KOVICU_RC_OK;
    }
    if (!ucs2_s && !(step->src = OpenByName(step->from_name))) {
        CloseStep(step.release());
        return KOVICU_RC_FAILED;
    }
    if (!ucs2_t && !(step->dst = OpenByName(step->to_name))) {
        CloseStep(step.release());
        return KOVICU_RC_FAILED;
    }
    step->stateful_source = step->src && ucnv_getType(step->src) == UCNV_EBCDIC_STATEFUL;
    *out = step.release();
    return KOVICU_RC_OK;
}

// A UTF-16 buffer: the step's work buffer, or temporary memory when the
// text is larger.
class UnitBuffer {
  public:
    explicit UnitBuffer(KovIcuStep* s) : s_(s) {}
    // Room for `units`, before data() is used. Without the step's buffer
    // (no memory for it) every text takes temporary memory.
    bool Reserve(size_t units) {
        if (units <= cap_) return true;
        if (units <= kWorkUnits && tmp_ == nullptr && HaveWork16(s_)) {
            p_ = s_->work16, cap_ = kWorkUnits;
            return true;
        }
        tmp_.reset(new (std::nothrow) UChar[units]);
        if (!tmp_) return false;
        p_ = tmp_.get(), cap_ = units;
        return true;
    }
    UChar* data() { return p_; }
    size_t capacity() const { return cap_; }

  private:
    KovIcuStep* s_;
    UChar* p_ = nullptr;
    size_t cap_ = 0;
    std::unique_ptr<UChar[]> tmp_;
};

int32_t Clamp32(size_t n) {
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// Big-endian UCS-2 bytes to host UTF-16, dropping the direction marks.
size_t Ucs2ToUnits(const char* in, size_t n, UChar* out, bool drop_marks) {
    const auto* b = reinterpret_cast<const unsigned char*>(in);
    size_t k = 0;
    for (size_t i = 0; i + 1 < n; i += 2) {
        UChar c = static_cast<UChar>((b[i] << 8) | b[i + 1]);
        if (drop_marks && (c == 0x200E || c == 0x200F)) continue;
        out[k++] = c;
    }
    return k;
}

void UnitsToUcs2(const UChar* u, size_t n, char* out) {
    auto* b = reinterpret_cast<unsigned char*>(out);
    for (size_t i = 0; i < n; ++i) {
        b[2 * i] = static_cast<unsigned char>(u[i] >> 8);
        b[2 * i + 1] = static_cast<unsigned char>(u[i] & 0xFF);
    }
}

// A stateful EBCDIC source to UTF-16, with the shift-out and shift-in bytes
// turned into characters as the step's parameter letter says. The input goes
// to ICU in pieces cut at the shifts, their characters in between.
int StatefulToUnits(KovIcuStep* s, const char* in, size_t n, UnitBuffer& buf, size_t* units) {
    // 'O' shift-out, 'I' ending shift-in, 'P' shift-in directly before shift-out.
    auto text = [&](char kind) -> std::u16string_view {
        if (kind == 'P') return u"  ";
        switch (s->parm) {
            case '1':
                return u" ";
            case '3':
                return kind == 'I' ? u"  " : u"";
            case 'A':
                return kind == 'O' ? u"\u001E" : u"\u001F";
            default:
                return u"";
        }
    };
    // A byte gives at most one unit (a double-byte character at most two),
    // a shift byte at most two characters.
    if (!buf.Reserve(2 * n + 2)) return KOVICU_RC_NOMEM;
    UChar* const limit = buf.data() + buf.capacity();
    UChar* t = buf.data();
    const char* fed = in;
    ucnv_resetToUnicode(s->src);
    auto feed = [&](size_t to, bool flush) {
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(s->src, &t, limit, &fed, in + to, nullptr, flush, &err);
        return U_SUCCESS(err);
    };
    auto shift = [&](size_t pos, char kind) {
        std::u16string_view chars = text(kind);
        if (!feed(pos, false) || static_cast<size_t>(limit - t) < chars.size()) return false;
        for (char16_t c : chars) *t++ = c;
        return true;
    };
    bool dbcs = false;
    bool ok = true;
    for (size_t i = 0; i < n && ok;) {
        unsigned char b = static_cast<unsigned char>(in[i]);
        if (!dbcs) {
            if (b == 0x0E) ok = shift(i, 'O'), dbcs = true;
            ++i;
        } else if (b == 0x0F) {
            if (i + 1 < n && static_cast<unsigned char>(in[i + 1]) == 0x0E) {
                ok = shift(i, 'P');
                i += 2;
            } else {
                ok = shift(i, 'I');
                dbcs = false;
                ++i;
            }
        } else {
            i += (b == 0x0E) ? 1 : 2;
        }
    }
    if (!ok || !feed(n, true)) {
        ucnv_resetToUnicode(s->src);
        return KOVICU_RC_FAILED;
    }
    *units = static_cast<size_t>(t - buf.data());
    return KOVICU_RC_OK;
}

// True when shift-out and shift-in bytes of a stateful text become
// characters of the result: a shift-in directly before a shift-out always
// does, any shift does when the step's letter is not 'N'. Errs on the side
// of yes (the byte pair may also stand inside a double-byte run).
bool ShiftsMakeText(const KovIcuStep* s, const char* in, size_t n) {
    if (s->parm != 'N') return std::memchr(in, 0x0E, n) != nullptr;
    // Shift-in bytes are frequent in such text, so a search that stops at
    // each one is slow: eight positions are tested at once instead, each
    // byte of `at` against 0x0F and of `next` (one byte on) against 0x0E.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
    auto zero_bytes = [](uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
    size_t i = 0;
    for (; i + 9 <= n; i += 8) {
        uint64_t at, next;
        std::memcpy(&at, in + i, 8);
        std::memcpy(&next, in + i + 1, 8);
        if (zero_bytes(at ^ (0x0F * kOnes)) & zero_bytes(next ^ (0x0E * kOnes))) return true;
    }
    for (; i + 1 < n; ++i)
        if (in[i] == 0x0F && in[i + 1] == 0x0E) return true;
    return false;
}

// UTF-16 units to the step's target: big-endian UCS-2 bytes, or through the
// target converter.
int UnitsToTarget(KovIcuStep* s, const UChar* u, size_t units, char* out, size_t cap,
                  size_t* written) {
    if (s->to_class.unicode) {
        if (units * 2 > cap) return KOVICU_RC_OUTPUT_CUT;
        UnitsToUcs2(u, units, out);
        *written = units * 2;
        return KOVICU_RC_OK;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t got = ucnv_fromUChars(s->dst, out, Clamp32(cap), u, Clamp32(units), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) return KOVICU_RC_OUTPUT_CUT;
    if (U_FAILURE(err)) {
        ucnv_reset(s->dst);
        return KOVICU_RC_FAILED;
    }
    *written = static_cast<size_t>(got);
    return KOVICU_RC_OK;
}

// Converts what the step's source converter reads in one pass into `out`:
// ICU pivots through the step's UTF-16 work buffer, so no text-sized memory
// is taken, whatever the length.
int StreamConvert(KovIcuStep* s, const char* in, size_t n, char* out, size_t cap, size_t* written) {
    char none;
    if (cap == 0) out = &none;  // ICU wants a target even when it has no room
    if (!HaveWork16(s)) return KOVICU_RC_NOMEM;
    const char* src = in;
    UErrorCode err = U_ZERO_ERROR;
    if (!s->to_class.unicode) {
        char* t = out;
        UChar* pivot_source = s->work16;
        UChar* pivot_target = s->work16;
        ucnv_convertEx(s->dst, s->src, &t, out + cap, &src, in + n, s->work16, &pivot_source,
                       &pivot_target, s->work16 + kWorkUnits, true, true, &err);
        if (U_FAILURE(err)) {
            ucnv_reset(s->src);
            ucnv_reset(s->dst);
            return err == U_BUFFER_OVERFLOW_ERROR ? KOVICU_RC_OUTPUT_CUT : KOVICU_RC_FAILED;
        }
        *written = static_cast<size_t>(t - out);
        return KOVICU_RC_OK;
    }
    ucnv_resetToUnicode(s->src);
    size_t done = 0;
    for (;;) {
        UChar* t = s->work16;
        err = U_ZERO_ERROR;
        ucnv_toUnicode(s->src, &t, s->work16 + kWorkUnits, &src, in + n, nullptr, true, &err);
        const size_t units = static_cast<size_t>(t - s->work16);
        if (units * 2 > cap - done) {
            ucnv_resetToUnicode(s->src);
            return KOVICU_RC_OUTPUT_CUT;
        }
        UnitsToUcs2(s->work16, units, out + done);
        done += units * 2;
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
    }
    if (U_FAILURE(err)) {
        ucnv_resetToUnicode(s->src);
        return KOVICU_RC_FAILED;
    }
    *written = done;
    return KOVICU_RC_OK;
}

// Converts the whole input with one step. 4 means the output does not fit
// (the buffer's content is then undefined).
int StepConvert(KovIcuStep* s, const char* in, size_t n, char* out, size_t cap, size_t* written) {
    *written = 0;
    if (n == 0) return KOVICU_RC_OK;
    if (s->kind == -1) {
        if (n > cap) return KOVICU_RC_OUTPUT_CUT;
        std::memcpy(out, in, n);
        *written = n;
        return KOVICU_RC_OK;
    }
    const bool ucs2_src = s->from_class.unicode;
    if (ucs2_src && (n % 2)) return KOVICU_RC_UCS2_ODD;
    UnitBuffer buf(s);
    if (s->layout) {
        if (n > INT32_MAX) return KOVICU_RC_FAILED;
        size_t size = cap;
        int rc;
        if (ucs2_src) {
            if (!buf.Reserve(n / 2)) return KOVICU_RC_NOMEM;
            size_t units = Ucs2ToUnits(in, n, buf.data(), false);
            rc = m_wtransform_layout(s->lo, buf.data(), Clamp32(units), out, &size, nullptr);
        } else {
            rc = m_transform_layout(s->lo, in, static_cast<int32_t>(n), out, &size, nullptr);
        }
        if (rc != 0) {
            return errno == E2BIG    ? KOVICU_RC_OUTPUT_CUT
                   : errno == ENOMEM ? KOVICU_RC_NOMEM
                                     : KOVICU_RC_FAILED;
        }
        *written = size;
        return KOVICU_RC_OK;
    }

    size_t units = 0;
    if (ucs2_src) {
        // The marks are dropped in the step's own buffer: the caller's input
        // stays as it was.
        if (!buf.Reserve(n / 2)) return KOVICU_RC_NOMEM;
        units = Ucs2ToUnits(in, n, buf.data(), true);
    } else if (s->stateful_source && ShiftsMakeText(s, in, n)) {
        int rc = StatefulToUnits(s, in, n, buf, &units);
        if (rc) return rc;
    } else {
        return StreamConvert(s, in, n, out, cap, written);
    }
    return UnitsToTarget(s, buf.data(), units, out, cap, written);
}

// Offsets at which the characters of a step's input begin, and its end.
std::vector<size_t> CharStarts(KovIcuStep* s, const char* in, size_t n) {
    std::vector<size_t> starts;
    const auto* b = reinterpret_cast<const unsigned char*>(in);
    if (s->from_class.unicode) {
        for (size_t i = 0; i + 1 < n; i += 2) {
            bool low = (b[i] & 0xFC) == 0xDC;
            bool after_high = i >= 2 && (b[i - 2] & 0xFC) == 0xD8;
            if (!(low && after_high)) starts.push_back(i);
        }
    } else if (s->from_class.utf8) {
        for (size_t i = 0; i < n; ++i)
            if ((b[i] & 0xC0) != 0x80) starts.push_back(i);
    } else if (s->from_class.utf32) {
        for (size_t i = 0; i + 3 < n; i += 4) starts.push_back(i);
    } else {
        UConverter* c = s->src;
        UConverter* own = nullptr;
        if (!c) c = own = OpenByName(s->from_name);
        if (!c || ucnv_getMaxCharSize(c) == 1) {
            for (size_t i = 0; i < n; ++i) starts.push_back(i);
        } else {
            std::vector<UChar> units(n + 16);
            std::vector<int32_t> offsets(n + 16);
            ucnv_resetToUnicode(c);
            UErrorCode err = U_ZERO_ERROR;
            UChar* t = units.data();
            const char* src = in;
            ucnv_toUnicode(c, &t, units.data() + units.size(), &src, in + n, offsets.data(), true,
                           &err);
            ucnv_resetToUnicode(c);
            size_t count = static_cast<size_t>(t - units.data());
            for (size_t u = 0; u < count; ++u) {
                if (offsets[u] < 0) continue;
                size_t o = static_cast<size_t>(offsets[u]);
                if (starts.empty() || o > starts.back()) starts.push_back(o);
            }
            if (U_FAILURE(err) || starts.empty() || starts.front() != 0)
                starts.insert(starts.begin(), 0);
        }
        if (own) ucnv_close(own);
    }
    if (starts.empty() || starts.back() != n) starts.push_back(n);
    if (starts.front() != 0) starts.insert(starts.begin(), 0);
    return starts;
}

// The result does not fit: converts the longest run of whole input
// characters whose result fits, less one character.
int CutConvert(KovIcuStep* s, const char* in, size_t n, char* out, size_t cap, size_t* written) {
    std::vector<size_t> starts = CharStarts(s, in, n);
    size_t lo = 0, hi = starts.size() - 1;  // starts[lo] fits, starts[hi] does not
    while (hi - lo > 1) {
        size_t mid = lo + (hi - lo) / 2;
        size_t w = 0;
        int rc = StepConvert(s, in, starts[mid], out, cap, &w);
        if (rc == KOVICU_RC_OK) {
            lo = mid;
        } else if (rc == KOVICU_RC_OUTPUT_CUT) {
            hi = mid;
        } else {
            *written = 0;
            return rc;
        }
    }
    size_t keep = lo > 0 ? starts[lo - 1] : 0;
    int rc = StepConvert(s, in, keep, out, cap, written);
    return rc == KOVICU_RC_OK ? KOVICU_RC_OUTPUT_CUT : rc;
}

// Converts with one step into new memory of exactly the result's length.
int AllocConvert(KovIcuStep* s, const char* in, size_t n, char** out, size_t* out_len) {
    *out = nullptr;
    *out_len = 0;
    size_t estimate;
    if (s->to_class.unicode)
        estimate = 2 * n;
    else if (s->to_class.utf8)
        estimate = 3 * n;
    else if (s->to_class.utf32 || s->to_class.bidi || s->to_class.mbcs)
        estimate = 4 * n;
    else
        estimate = 2 * n;
    std::unique_ptr<char[]> tmp;
    char* buf = HaveWork8(s) ? s->work8 : nullptr;
    size_t cap = buf != nullptr ? kWorkBytes : 0;
    if (estimate > cap || buf == nullptr) {
        tmp.reset(new (std::nothrow) char[estimate]);
        if (!tmp) return KOVICU_RC_NOMEM;
        buf = tmp.get(), cap = estimate;
    }
    size_t written = 0;
    int rc;
    while ((rc = StepConvert(s, in, n, buf, cap, &written)) == KOVICU_RC_OUTPUT_CUT) {
        size_t grown = cap + std::max<size_t>(n, 16);
        tmp.reset(new (std::nothrow) char[grown]);
        if (!tmp) return KOVICU_RC_NOMEM;
        buf = tmp.get(), cap = grown;
    }
    if (rc) return rc;
    char* result = static_cast<char*>(std::malloc(written ? written : 1));
    if (!result) return KOVICU_RC_NOMEM;
    std::memcpy(result, buf, written);
    *out = result;
    *out_len = written;
    return KOVICU_RC_OK;
}

int OpenConverter(KovIcuStartup* startup, int32_t from, int32_t to, char parm, Form form,
                  KovIcuConverter** conv) {
    if (!conv) return KOVICU_RC_FAILED;
    *conv = nullptr;
    from &= 0x00FFFFFF;
    to &= 0x00FFFFFF;
    std::unique_ptr<KovIcuConverter> h(new (std::nothrow) KovIcuConverter);
    if (!h) return KOVICU_RC_NOMEM;
    h->from_cp = from, h->to_cp = to, h->parm = parm, h->startup = startup;
    h->from_class = Classify(from), h->to_class = Classify(to);
    int rc = KovICU_CodePageToCodeSet(startup, from, h->from_name);
    if (rc == 0) rc = KovICU_CodePageToCodeSet(startup, to, h->to_name);
    if (rc) return rc;

    int direct_rc = OpenStep(startup, from, to, parm, form, &h->steps[0]);
    if (direct_rc == KOVICU_RC_OK) {
        h->direct = 1;
        *conv = h.release();
        return KOVICU_RC_OK;
    }
    int32_t via = 0;
    bool ucs2 = KovICU_IsUNICODE(from) || KovICU_IsUNICODE(to);
    if (!ucs2)
        via = kUcs2;
    else if (!KovICU_IsUTF8(from) && !KovICU_IsUTF8(to))
        via = kUtf8;
    if (via && OpenStep(startup, from, via, parm, form, &h->steps[0]) == KOVICU_RC_OK) {
        if (OpenStep(startup, via, to, 'N', form, &h->steps[1]) == KOVICU_RC_OK) {
            h->direct = 0;
            *conv = h.release();
            return KOVICU_RC_OK;
        }
        CloseStep(h->steps[0]);
        h->steps[0] = nullptr;
    }
    return direct_rc;
}

// Handles closed with KovICU_Term, kept for the next KovICU_Init of the
// same pages: a client opens and closes a stream's two handles with every
// connection, and so does the server, where opening a handle (names looked
// up, ICU converters made) and closing it (ICU's cache of converter data
// swept) cost more than the few short texts the connection converts. Only
// plain handles are kept (those KovICU_Init opens, without a layout step):
// every conversion starts by resetting the ICU converters, so a kept handle
// converts exactly as a new one would.
using ConverterShelf = Stock<KovIcuConverter, 16>;

void CloseConverter(KovIcuConverter* conv) {
    for (KovIcuStep*& s : conv->steps) {
        CloseStep(s);
        s = nullptr;
    }
    delete conv;
}

// A kept handle of `startup` from `from` to `to` (pages as OpenConverter
// takes them), off the shelf; nullptr when none is kept.
KovIcuConverter* TakeKeptConverter(KovIcuStartup* startup, int32_t from, int32_t to) {
    from &= 0x00FFFFFF;
    to &= 0x00FFFFFF;
    return TheStock<ConverterShelf>().Take([&](const KovIcuConverter* c) {
        return c->startup == startup && c->from_cp == from && c->to_cp == to;
    });
}

// Puts a closed plain handle on the shelf, its work buffers given back;
// false when it is not plain or the shelf is full (the caller closes it).
bool KeepConverter(KovIcuConverter* conv) {
    if (!conv->keepable) return false;
    for (const KovIcuStep* s : conv->steps) {
        if (s != nullptr && s->layout) return false;
    }
    // The buffers go back to the stock, as a closed step's do; a step takes
    // them again when it first needs them.
    for (KovIcuStep* s : conv->steps) {
        if (s == nullptr) continue;
        GiveWorkBuffer(s->work16);
        GiveWorkBuffer(s->work8);
        s->work16 = nullptr;
        s->work8 = nullptr;
    }
    return TheStock<ConverterShelf>().Put(conv);
}

// Closes every kept handle (before ICU is cleaned up).
void CloseKeptConverters() {
    ConverterShelf& shelf = TheStock<ConverterShelf>();
    while (KovIcuConverter* kept = shelf.Take([](const KovIcuConverter*) { return true; })) {
        CloseConverter(kept);
    }
}

bool InList(int32_t cp, std::initializer_list<int32_t> list) {
    return std::find(list.begin(), list.end(), cp) != list.end();
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up and handles.

int KovICU_Startup(KovIcuStartup** startup, const char* data_dir) {
    if (!startup) return KOVICU_RC_FAILED;
    *startup = nullptr;
    std::string dir;
    if (data_dir) {
        dir = data_dir;
    } else if (const char* env = KovSET_Env(kKovSetLocalePath)) {
        dir = env;
    } else {
        // The install's locale directory. A path too long for the layout's
        // buffer comes back empty, which would name the current directory.
        char locale[ZELVT_PATH_SIZE];
        if (ZelVT_GetLocaleDir(locale, sizeof locale) == 0) return KOVICU_RC_FAILED;
        dir = locale;
    }
    if (size_t colon = dir.find(':'); colon != std::string::npos) dir.resize(colon);
    if (dir.size() > KOVICU_DIR_MAX) return KOVICU_RC_FAILED;

    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += KOVICU_MAP_FILE;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return KOVICU_RC_FAILED;
    std::vector<KovIcuMapEntry> entries;
    bool bad = false;
    char* line = nullptr;
    size_t line_cap = 0;
    ssize_t got;
    try {
        while ((got = getline(&line, &line_cap, f)) != -1)
            if (!ParseMapLine(std::string(line, static_cast<size_t>(got)), entries)) bad = true;
    } catch (const std::bad_alloc&) {
        std::free(line);
        std::fclose(f);
        return KOVICU_RC_NOMEM;
    }
    std::free(line);
    std::fclose(f);
    if (bad) return KOVICU_RC_FAILED;

    auto* rec = static_cast<KovIcuStartup*>(std::calloc(1, sizeof(KovIcuStartup)));
    if (!rec) return KOVICU_RC_NOMEM;
    if (!entries.empty()) {
        rec->entries =
            static_cast<KovIcuMapEntry*>(std::malloc(entries.size() * sizeof(KovIcuMapEntry)));
        if (!rec->entries) {
            std::free(rec);
            return KOVICU_RC_NOMEM;
        }
        std::memcpy(rec->entries, entries.data(), entries.size() * sizeof(KovIcuMapEntry));
    }
    rec->count = static_cast<int32_t>(entries.size());
    std::memcpy(rec->data_dir, dir.c_str(), dir.size() + 1);

    u_setDataDirectory(rec->data_dir);
    UErrorCode err = U_ZERO_ERROR;
    u_init(&err);
    if (U_FAILURE(err)) {
        std::free(rec->entries);
        std::free(rec);
        return KOVICU_RC_FAILED;
    }
    *startup = rec;
    return KOVICU_RC_OK;
}

void KovICU_Shutdown(KovIcuStartup* startup) {
    CloseKeptConverters();
    u_cleanup();
    if (!startup) return;
    std::free(startup->entries);
    std::free(startup);
}

int KovICU_Init(KovIcuStartup* startup, int32_t from_cp, int32_t to_cp, KovIcuConverter** conv) {
    if (conv == nullptr) return KOVICU_RC_FAILED;
    if (KovIcuConverter* kept = TakeKeptConverter(startup, from_cp, to_cp)) {
        *conv = kept;
        return KOVICU_RC_OK;
    }
    const int rc = OpenConverter(startup, from_cp, to_cp, 'N', Form::kNormal, conv);
    if (rc == KOVICU_RC_OK) (*conv)->keepable = true;
    return rc;
}

int KovICU_InitWithParms(KovIcuStartup* startup, int32_t from_cp, int32_t to_cp, char parm,
                         KovIcuConverter** conv) {
    return OpenConverter(startup, from_cp, to_cp, parm, Form::kNormal, conv);
}

int KovICU_Term(KovIcuConverter* conv) {
    if (!conv) return KOVICU_RC_OK;
    if (!KeepConverter(conv)) CloseConverter(conv);
    return KOVICU_RC_OK;
}

int KovICU_InitCpAndUnicode(KovIcuStartup* startup, int32_t cp, KovIcuConverter** from_ucs2,
                            KovIcuConverter** to_ucs2) {
    *from_ucs2 = *to_ucs2 = nullptr;
    int rc = KovICU_Init(startup, kUcs2, cp, from_ucs2);
    if (rc) return rc;
    rc = KovICU_Init(startup, cp, kUcs2, to_ucs2);
    if (rc) {
        KovICU_Term(*from_ucs2);
        *from_ucs2 = *to_ucs2 = nullptr;
    }
    return rc;
}

int KovICU_TermCpAndUnicode(KovIcuConverter* first, KovIcuConverter* second) {
    int rc1 = KovICU_Term(first);
    int rc2 = KovICU_Term(second);
    return rc1 ? rc1 : rc2;
}

int KovICU_Convert(KovIcuConverter* conv, const char* in, size_t in_len, char* out,
                   size_t* out_len) {
    if (!conv || !out_len || (!in && in_len) || (!out && *out_len)) return KOVICU_RC_FAILED;
    const size_t cap = *out_len;
    *out_len = 0;
    char* mid = nullptr;
    KovIcuStep* last = conv->steps[0];
    if (!conv->direct) {
        size_t mid_len = 0;
        int rc = AllocConvert(conv->steps[0], in, in_len, &mid, &mid_len);
        if (rc) return rc;
        in = mid, in_len = mid_len, last = conv->steps[1];
    }
    size_t written = 0;
    int rc = StepConvert(last, in, in_len, out, cap, &written);
    if (rc == KOVICU_RC_OUTPUT_CUT) rc = CutConvert(last, in, in_len, out, cap, &written);
    std::free(mid);
    *out_len = written;
    return rc;
}

int KovICU_ConvertAndAlloc(KovIcuConverter* conv, const char* in, size_t in_len, char** out,
                           size_t* out_len) {
    if (!conv || !out || !out_len || (!in && in_len)) return KOVICU_RC_FAILED;
    *out = nullptr;
    *out_len = 0;
    if (conv->direct) return AllocConvert(conv->steps[0], in, in_len, out, out_len);
    char* mid = nullptr;
    size_t mid_len = 0;
    int rc = AllocConvert(conv->steps[0], in, in_len, &mid, &mid_len);
    if (rc) return rc;
    rc = AllocConvert(conv->steps[1], mid, mid_len, out, out_len);
    std::free(mid);
    return rc;
}

// ---------------------------------------------------------------------------
// Bidirectional helpers.

int KovICU_BIDIFindString(KovIcuStartup* startup, int32_t cp, const char* text, size_t len,
                          char* out, size_t* out_len) {
    KovIcuConverter* conv = nullptr;
    int rc = OpenConverter(startup, cp, cp, 'N', Form::kSearch, &conv);
    if (rc) return rc;
    rc = KovICU_Convert(conv, text, len, out, out_len);
    KovICU_Term(conv);
    return rc;
}

int KovICU_BIDICopyInit(KovIcuStartup* startup, int32_t cp, KovIcuConverter** conv) {
    return OpenConverter(startup, cp, cp, 'N', Form::kCopy, conv);
}

int KovICU_BIDICopyTerm(void*, KovIcuConverter* conv) {
    return KovICU_Term(conv);
}

void KovICU_SetDoBidiReorder(bool reorder, bool admin_mode) {
    g_reorder = reorder;
    g_admin = admin_mode;
}

bool KovICUP_BidiReorderActive() {
    return g_reorder && !g_admin;
}

int KovICU_VisToLogPos(int32_t cp, const char* text, int32_t* start, int32_t* length,
                       bool to_visual) {
    if (!g_reorder || !KovICU_IsBIDI(cp) || InList(cp, {420, 424, 862})) return KOVICU_RC_OK;
    if (!text || !start || !length) return KOVICU_RC_BAD_CODEPAGE;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_openCCSID(cp, UCNV_IBM, &err);
    if (U_FAILURE(err)) return KOVICU_RC_BAD_CODEPAGE;
    size_t n = std::strlen(text);
    std::vector<UChar> u(n + 16);
    int32_t units = ucnv_toUChars(c, u.data(), Clamp32(u.size()), text, Clamp32(n), &err);
    ucnv_close(c);
    if (U_FAILURE(err)) return KOVICU_RC_BAD_CODEPAGE;
    // A run outside the text is left as it is.
    if (units == 0 || *length <= 0 || *start < 0 || *start + *length > units) return KOVICU_RC_OK;
    UBiDi* bidi = ubidi_open();
    if (!bidi) return KOVICU_RC_FAILED;
    ubidi_setPara(bidi, u.data(), units, 0, nullptr, &err);
    const UBiDiLevel* levels = U_SUCCESS(err) ? ubidi_getLevels(bidi, &err) : nullptr;
    if (U_FAILURE(err) || !levels) {
        ubidi_close(bidi);
        return KOVICU_RC_FAILED;
    }
    int32_t a = *start, b = *start + *length - 1;
    if (!to_visual) {
        a = ubidi_getLogicalIndex(bidi, a, &err);
        b = ubidi_getLogicalIndex(bidi, b, &err);
        if (a > b) std::swap(a, b);
    }
    UBiDiLevel e = levels[a];
    for (int32_t i = a; i <= b; ++i) e = std::min(e, levels[i]);
    while (a > 0 && levels[a - 1] > e) --a;
    while (b + 1 < units && levels[b + 1] > e) ++b;
    if (to_visual) {
        int32_t va = ubidi_getVisualIndex(bidi, a, &err);
        int32_t vb = ubidi_getVisualIndex(bidi, b, &err);
        *start = std::min(va, vb);
        *length = std::abs(vb - va) + 1;
    } else {
        *start = a;
        *length = b - a + 1;
    }
    ubidi_close(bidi);
    return U_FAILURE(err) ? KOVICU_RC_FAILED : KOVICU_RC_OK;
}

// ---------------------------------------------------------------------------
// Names and classes.

int KovICU_CodePageToCodeSet(const KovIcuStartup* startup, int32_t cp, char* name) {
    if (!startup) return KOVICU_RC_FAILED;
    if (cp == 0) return KOVICU_RC_BAD_CODEPAGE;
    for (int32_t i = 0; i < startup->count; ++i) {
        if (startup->entries[i].codepage == cp && startup->entries[i].name[0]) {
            std::snprintf(name, KOVICU_NAME_MAX + 1, "%s", startup->entries[i].name);
            return KOVICU_RC_OK;
        }
    }
    const char* fixed = nullptr;
    if (cp == 1200 || cp == 13488)
        fixed = "UCS-2";
    else if (cp == 1208)
        fixed = "UTF-8";
    else if (cp == 1233 || cp == 1234)
        fixed = "UTF-32BE";
    if (fixed)
        std::snprintf(name, KOVICU_NAME_MAX + 1, "%s", fixed);
    else
        std::snprintf(name, KOVICU_NAME_MAX + 1, "ibm-%03d", cp);
    return KOVICU_RC_OK;
}

int32_t KovICU_CodeSetToCodePage(const KovIcuStartup* startup, const char* name) {
    if (!name) return 0;
    if (startup) {
        for (int32_t i = 0; i < startup->count; ++i)
            if (strcasecmp(startup->entries[i].name, name) == 0)
                return startup->entries[i].codepage;
    }
    if (std::strcmp(name, "UCS-2") == 0) return 1200;
    if (std::strcmp(name, "UTF-8") == 0) return 1208;
    if (std::strcmp(name, "UTF-32BE") == 0) return 1234;
    return 0;
}

bool KovICU_IsUNICODE(int32_t cp) {
    return cp == 1200 || cp == 13488;
}
bool KovICU_IsUTF8(int32_t cp) {
    return cp == 1208;
}
bool KovICU_IsUTF32(int32_t cp) {
    return cp == 1232 || cp == 1233 || cp == 1234;
}

bool KovICU_IsEBCDICStatefull(int32_t cp) {
    return InList(cp, {930, 933, 935, 937, 939, 1388, 5026, 5035});
}

bool KovICU_IsEBCDIC(int32_t cp) {
    if ((cp >= 833 && cp <= 838) || (cp >= 1140 && cp <= 1149)) return true;
    return KovICU_IsEBCDICStatefull(cp) ||
           InList(cp, {37,  256, 273, 274,  275,  277,  278,  280,  282,  284,  285,
                       290, 297, 300, 420,  423,  424,  425,  500,  870,  871,  875,
                       880, 918, 924, 1025, 1026, 1027, 1047, 1097, 1112, 1122, 1123});
}

bool KovICU_IsASCII(int32_t cp) {
    return !KovICU_IsEBCDIC(cp) && !KovICU_IsUNICODE(cp) && !KovICU_IsUTF8(cp) &&
           !KovICU_IsUTF32(cp);
}

bool KovICU_IsBIDI(int32_t cp) {
    return InList(cp, {420, 421,  424,  425,  720,  803,  856,  862,  864,  868,  916,
                       918, 1008, 1046, 1089, 1097, 1098, 1127, 1255, 1256, 5351, 5352});
}

bool KovICU_IsDBCS(int32_t cp) {
    if (cp >= 834 && cp <= 837) return true;
    return KovICU_IsUNICODE(cp) || KovICU_IsUTF8(cp) || KovICU_IsUTF32(cp) ||
           InList(cp,
                  {300, 301, 927, 932, 934, 936,  938,  941,  942,  944,  946,  947,  948,  951,
                   952, 955, 960, 963, 971, 1351, 1380, 1382, 5037, 5048, 5049, 5067, 5478, 9145});
}

bool KovICU_IsMBCS(int32_t cp) {
    return KovICU_IsDBCS(cp) || InList(cp, {942, 943, 946, 948, 949, 950, 954, 961, 964, 970, 1350,
                                            1363, 1381, 1383, 1386, 1392, 5039});
}

bool KovICU_IsSBCS(int32_t cp) {
    return !KovICU_IsDBCS(cp) && !KovICU_IsMBCS(cp) && !KovICU_IsEBCDICStatefull(cp);
}
