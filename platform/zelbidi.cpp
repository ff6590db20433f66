// Bidirectional layout objects over ICU: attribute handling, direction
// detection, reordering between visual and implicit text, Arabic shaping and
// the conversion in and out of the two code pages. Which attribute values a
// conversion step sets is decided by the code-page layer (zelicu.cpp); the
// process-wide reorder switches live there too.
#include "platform/zelbidi.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ushape.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/zelicu.h"

namespace {

// The seven text attributes in the order of their name bits 0x1 .. 0x40.
constexpr int kTextAttrCount = 7;
// Attribute a owns the nibble at bits 4a to 4a+3 of a descriptor word, while its name bit is 1 <<
// a. Numerals, for example, have index 5, name bit 0x20 and mask 0xF00000.
constexpr uint32_t kFieldMask[kTextAttrCount] = {0xF,     0xF0,     0xF00,    0xF000,
                                                 0xF0000, 0xF00000, 0xF000000};
// Accepted field values, as the nibble of the field: [low, high].
constexpr uint32_t kFieldLow[kTextAttrCount] = {1, 1, 1, 1, 1, 1, 1};
// Since each low bound is 1, a nibble of 0 is refused, so a list entry cannot set a named
// attribute back to "no value".
constexpr uint32_t kFieldHigh[kTextAttrCount] = {5, 2, 3, 2, 2, 3, 6};
// These indexes must keep the order of the mask and bound tables above, because one index is used
// for all of them and for the name bit.
enum { kOrient, kContext, kType, kImplicit, kSwap, kNumerals, kShaping };

// The attribute values of an object; copied whole so that a refused value
// list can put them back.
struct LayoutValues {
    // Values stay at their nibble's position and are not shifted down, so they compare directly
    // with the header's constants. The implicit attribute's value 1 is held as 0x1000.
    uint32_t in[kTextAttrCount];
    uint32_t out[kTextAttrCount];
    uint64_t descr_mask = 0;
    uint32_t in_only[2] = {0, 0};   // 0x10000000
    uint32_t out_only[2] = {0, 0};  // 0x20000000
    uint32_t check[2] = {0, 0};     // 0x4000000
    uint32_t query[2] = {0, 0};     // 0x8000000
    // Room for 24 characters and the terminator; a longer page name is cut.
    char target_cp[25] = {0};
};

// Code pages whose text the layout treats as Arabic.
bool IsArabicPage(int cp) {
    static constexpr int kArabic[] = {420,   864,   1046,  1089,  1256,  8612,  12708, 13488, 61952,
                                      62218, 62224, 62225, 62226, 62227, 62228, 62233, 62234};
    for (int a : kArabic)
        if (a == cp) return true;
    return false;
}

// As a target, such a page is written by WriteTarget without a converter. As a source, it makes
// Reorder drop the bidi control characters when going from implicit to visual text.
bool IsUcs2Page(int cp) {
    return cp == 1200 || cp == 13488;
}

constexpr UChar kTab = 0x0009;
constexpr UChar kLam = 0x0644;
constexpr UChar kTatweel = 0x0640;
constexpr UChar kNbsp = 0x00A0;
constexpr UChar kOmega = 0x03A9;

// The four alefs that follow a lam in the pairs which TransformUnits gives, or strips of, a filler
// character.
bool IsAlef(UChar c) {
    return c == 0x0622 || c == 0x0623 || c == 0x0625 || c == 0x0627;
}

// First strong direction of the text: 1 left to right, 2 right to left, 0 none.
int StrongDirection(const std::u16string& t, bool from_end) {
    // Digits, blanks and punctuation have no strong direction and are passed over, so "12 "
    // followed by a Hebrew letter gives 2, and "12" alone gives 0.
    for (size_t k = 0; k < t.size(); ++k) {
        UChar c = t[from_end ? t.size() - 1 - k : k];
        UCharDirection d = u_charDirection(c);
        if (d == U_LEFT_TO_RIGHT) return 1;
        if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return 2;
    }
    return 0;
}

}  // namespace

struct LayoutObjectRec {
    // Working state that each RunBidi call overwrites, so two threads must not transform with the
    // same object at once.
    UBiDi* bidi = nullptr;
    char source_cp[25] = {0};
    LayoutValues v;
    // Both converters belong to the object and are closed by m_destroy_layout.
    UConverter* source_conv = nullptr;
    UConverter* target_conv = nullptr;
};

namespace {

// Reading stops at the first character that is no digit, and text that does not start with a
// number gives 0, which matches none of the page numbers tested here.
int PageOf(const char* text) {
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

// Opens the converter of a numbered page: by ICU's alias first, then by the
// bare number; fallback mappings on so that close characters still convert.
UConverter* OpenPageConverter(const char* cp) {
    // Callers pass names of at most 24 characters, so with the prefix and the terminator 29 bytes
    // are needed.
    char name[40];
    std::snprintf(name, sizeof name, "ibm_%s", cp);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &err);
    if (U_FAILURE(err)) {
        // ICU functions return at once when the error code they get already holds a failure, so it
        // must be cleared before the second attempt.
        err = U_ZERO_ERROR;
        c = ucnv_open(cp, &err);
        if (U_FAILURE(err)) return nullptr;
    }
    ucnv_setFallback(c, true);
    return c;
}

// Copies the part of a locale name after its dot (the code page), cut to fit.
void LocalePage(const char* locale, char* cp, size_t size) {
    // "ar_AA.1256" gives "1256". A name without a dot is taken whole as the page, and a null
    // locale gives an empty name.
    const char* dot = locale ? std::strchr(locale, '.') : nullptr;
    std::snprintf(cp, size, "%s", dot ? dot + 1 : (locale ? locale : ""));
}

// Applies one value-list entry; false when it is refused.
bool ApplyValue(LayoutValues& v, const LayoutValueRec& e) {
    const uint32_t name = e.name;
    // A name with one of the top four bits must stand alone; combined with any lower bit it is
    // refused.
    if (name & 0xF0000000u) {
        if (name & 0x0FFFFFFFu) return false;
    }
    // One entry may name several text attributes at once; they then share one descriptor, each in
    // its own nibble.
    if ((name & kLayoutTextAttrs) == name) {
        auto* d = static_cast<const LayoutTextDescriptorRec*>(e.value);
        if (!d) return false;
        // Bits outside the named fields are refused, not ignored. Name 0x21 (orientation and
        // numerals) allows 0xF0000F, so a descriptor that also fills the context nibble fails.
        uint32_t allowed = 0;
        for (int a = 0; a < kTextAttrCount; ++a)
            if (name & (1u << a)) allowed |= kFieldMask[a];
        if ((d->in & ~allowed) || (d->out & ~allowed)) return false;
        // Fields are stored as they pass, so a refusal at a later field leaves earlier ones
        // changed. The caller must restore its saved copy, as m_setvalues_layout does.
        for (int a = 0; a < kTextAttrCount; ++a) {
            if (!(name & (1u << a))) continue;
            int shift = 4 * a;
            uint32_t ni = (d->in & kFieldMask[a]) >> shift;
            uint32_t no = (d->out & kFieldMask[a]) >> shift;
            if (ni < kFieldLow[a] || ni > kFieldHigh[a]) return false;
            if (no < kFieldLow[a] || no > kFieldHigh[a]) return false;
            v.in[a] = d->in & kFieldMask[a];
            v.out[a] = d->out & kFieldMask[a];
        }
        return true;
    }
    // This is only a cast. The cases whose value is a string or a 64-bit mask must not read
    // through it.
    auto* d = static_cast<const LayoutTextDescriptorRec*>(e.value);
    switch (name) {
        case kLayoutShapeCharset: {
            auto* text = static_cast<const char*>(e.value);
            if (!text) return false;
            std::snprintf(v.target_cp, sizeof v.target_cp, "%s", text);
            return true;
        }
        case kLayoutInOutTextDescrMask:
            if (!e.value) return false;
            v.descr_mask = *static_cast<const uint64_t*>(e.value);
            return true;
        case kLayoutInOnlyText:
        case kLayoutOutOnlyText: {
            if (!d) return false;
            for (uint32_t w : {d->in, d->out}) {
                // Bits 31 and 29 must be both set or both clear, and bit 28 must be clear:
                // 0xA0000000 passes, 0x80000000 alone does not. Bit 30 is not looked at and is
                // masked off when stored.
                uint32_t m = w & 0xB0000000u;
                if (m != 0 && m != 0xA0000000u) return false;
            }
            uint32_t* dst = name == kLayoutInOnlyText ? v.in_only : v.out_only;
            dst[0] = d->in & 0xB0000000u;
            dst[1] = d->out & 0xB0000000u;
            return true;
        }
        case kLayoutCheckMode: {
            if (!d) return false;
            // Bits 28 and 29 exclude each other; either one alone, or neither, is accepted.
            for (uint32_t w : {d->in, d->out})
                if ((w & 0x30000000u) == 0x30000000u) return false;
            v.check[0] = d->in & 0x30000000u;
            v.check[1] = d->out & 0x30000000u;
            return true;
        }
        case kLayoutQueryValueSize:
            if (!d) return false;
            // Only bit 30 is kept; other bits are dropped without a refusal.
            v.query[0] = d->in & 0x40000000u;
            v.query[1] = d->out & 0x40000000u;
            return true;
        default:
            return false;  // 0x10000, 0x20000, 0x80000, 0x100000 and anything unknown
    }
}

// Shapes with ICU into a new buffer; false on failure.
bool Shape(std::u16string& t, uint32_t options) {
    if (t.empty()) return true;
    UErrorCode err = U_ZERO_ERROR;
    // The first call has no buffer and only measures. An overflow error is its normal outcome and
    // comes with the length needed, so only other failures count.
    int32_t need =
        u_shapeArabic(t.data(), static_cast<int32_t>(t.size()), nullptr, 0, options, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
    std::u16string out(static_cast<size_t>(need), u'\0');
    err = U_ZERO_ERROR;
    int32_t n =
        u_shapeArabic(t.data(), static_cast<int32_t>(t.size()), out.data(), need, options, &err);
    if (U_FAILURE(err)) return false;
    out.resize(static_cast<size_t>(n));
    // The text is replaced only after success; on failure the caller's string is unchanged.
    t.swap(out);
    return true;
}

void MirrorInPlace(std::u16string& t) {
    for (auto& c : t) {
        // A character without a mirror image comes back as itself, so only pairs such as "(" and
        // ")" change.
        UChar32 m = u_charMirror(c);
        if (m <= 0xFFFF) c = static_cast<UChar>(m);
    }
}

// Runs ICU's algorithm over `t` at the given paragraph level and writes the
// result with `options`; inverse mode takes visual text to logical order.
bool RunBidi(UBiDi* bidi, std::u16string& t, bool inverse, int level, uint16_t options) {
    if (t.empty()) return true;
    UErrorCode err = U_ZERO_ERROR;
    // The inverse flag persists in the shared object, so it has to be set on each run; a run in
    // the other direction may have come before.
    ubidi_setInverse(bidi, inverse);
    // ICU keeps a pointer to this text instead of a copy. The buffer is released when the function
    // returns, so the object must not be queried afterwards until another ubidi_setPara.
    ubidi_setPara(bidi, t.data(), static_cast<int32_t>(t.size()), static_cast<UBiDiLevel>(level),
                  nullptr, &err);
    if (U_FAILURE(err)) return false;
    // If this room did not suffice, ICU would report an overflow, which counts as a failure here
    // and leaves the text as it was.
    std::u16string out(t.size() * 2 + 8, u'\0');
    int32_t n =
        ubidi_writeReordered(bidi, out.data(), static_cast<int32_t>(out.size()), options, &err);
    if (U_FAILURE(err)) return false;
    out.resize(static_cast<size_t>(n));
    t.swap(out);
    return true;
}

// Turns the whole text around without running the bidi algorithm; enough where both sides are
// visual and differ only in the end they start from.
bool Reverse(std::u16string& t, uint16_t options) {
    if (t.empty()) return true;
    std::u16string out(t.size() + 8, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ubidi_writeReverse(t.data(), static_cast<int32_t>(t.size()), out.data(),
                                   static_cast<int32_t>(out.size()), options, &err);
    if (U_FAILURE(err)) return false;
    out.resize(static_cast<size_t>(n));
    t.swap(out);
    return true;
}

// One side of a conversion: visual means stored in display order, otherwise implicit (logical)
// order; rtl is the side's base direction.
struct Form {
    bool visual;
    bool rtl;
};

// Reorders `t` from one form to another. Explicit text is handled as
// implicit. Mirrored characters are swapped when `mirror` is set.
bool Reorder(UBiDi* bidi, std::u16string& t, Form in, Form out, bool mirror, bool drop_controls) {
    const uint16_t mir = mirror ? UBIDI_DO_MIRRORING : 0;
    if (in.visual && out.visual) {
        // Visual text of opposite directions holds the same line read from its other end, so a
        // plain reversal does it. With equal directions only the mirroring is left to do.
        if (in.rtl != out.rtl) return Reverse(t, mir);
        if (mirror) MirrorInPlace(t);
        return true;
    }
    if (in.visual && !out.visual) {
        // The paragraph level follows the common direction. Right-to-left text is also written in
        // reverse, since it is stored from the other end.
        if (in.rtl == out.rtl)
            return RunBidi(bidi, t, true, in.rtl ? 1 : 0,
                           mir | (in.rtl ? UBIDI_OUTPUT_REVERSE : 0));
        // After this reversal the text has the output's direction, so the next step is the
        // equal-direction case with level and reversal taken from the output. The reversal does
        // not mirror, because RunBidi does; twice would cancel out.
        if (!Reverse(t, 0)) return false;
        return RunBidi(bidi, t, true, in.rtl ? 0 : 1, mir | (in.rtl ? 0 : UBIDI_OUTPUT_REVERSE));
    }
    if (!in.visual && out.visual) {
        // The level comes from the input's direction, the final reversal from the output's. ICU
        // writes the line from left to right, so right-to-left visual output has to be turned
        // around.
        uint16_t opt = mir | (out.rtl ? UBIDI_OUTPUT_REVERSE : 0) |
                       (drop_controls ? UBIDI_REMOVE_BIDI_CONTROLS : 0);
        return RunBidi(bidi, t, false, in.rtl ? 1 : 0, opt);
    }
    if (in.rtl == out.rtl) {
        if (mirror) MirrorInPlace(t);
        return true;
    }
    // Implicit text of one orientation to the other goes through visual
    // left-to-right text.
    Form mid{true, false};
    // Mirroring is asked for in the first step only, since a second swap would undo it. The
    // recursion ends there: the middle form is visual, so each step takes one of the branches
    // above.
    return Reorder(bidi, t, in, mid, mirror, drop_controls) &&
           Reorder(bidi, t, mid, out, false, drop_controls);
}

bool Rtl(uint32_t orientation, uint32_t context, int strong) {
    // Only contextual orientation looks at the text: its strong direction wins, and the context
    // attribute decides when there is none. A text of digits alone with a right-to-left context is
    // thus right to left.
    if (orientation == kOrientLtr) return false;
    if (orientation != kOrientContextual) return true;
    if (strong) return strong == 2;
    return context == kContextRtl;
}

// Writes UTF-16 text into the target page; 0, or an errno value.
int WriteTarget(LayoutObject obj, const std::u16string& t, void* out, size_t* out_size) {
    // On entry *out_size is the capacity in bytes; on return it is the number written or, with
    // E2BIG, the number needed, so a caller can retry with a larger buffer.
    const size_t cap = *out_size;
    int target = PageOf(obj->v.target_cp);
    if (IsUcs2Page(target)) {
        size_t need = t.size() * 2;
        *out_size = need;
        if (need > cap) return E2BIG;
        auto* o = static_cast<unsigned char*>(out);
        for (size_t k = 0; k < t.size(); ++k) {
            // The high byte goes first whatever the machine's byte order: U+0644 becomes 06 44.
            o[2 * k] = static_cast<unsigned char>(t[k] >> 8);
            o[2 * k + 1] = static_cast<unsigned char>(t[k] & 0xFF);
        }
        return 0;
    }
    UErrorCode err = U_ZERO_ERROR;
    // ICU takes a signed 32-bit capacity; a larger one is cut, as it would otherwise turn negative
    // or wrap.
    int32_t cap32 = cap > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cap);
    int32_t n = ucnv_fromUChars(obj->target_conv, static_cast<char*>(out), cap32, t.data(),
                                static_cast<int32_t>(t.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        *out_size = static_cast<size_t>(n);
        return E2BIG;
    }
    if (U_FAILURE(err)) {
        *out_size = 0;
        return EILSEQ;
    }
    *out_size = static_cast<size_t>(n);
    return 0;
}

int Fail(int e) {
    errno = e;
    return -1;
}

}  // namespace

LayoutObject m_create_layout(const char* source_locale, const char* target_locale) {
    auto* obj = new (std::nothrow) LayoutObjectRec;
    if (!obj) {
        errno = ENOMEM;
        return nullptr;
    }
    LocalePage(source_locale, obj->source_cp, sizeof obj->source_cp);
    LocalePage(target_locale, obj->v.target_cp, sizeof obj->v.target_cp);
    // The context starts as 0, a value no list entry can set; m_setvalues_layout replaces it when
    // implicit input becomes contextual.
    const uint32_t defaults[kTextAttrCount] = {kOrientLtr, 0,           kTextImplicit, 0x1000,
                                               kSwapNo,    kNumNominal, kShapeNominal};
    for (int a = 0; a < kTextAttrCount; ++a) obj->v.in[a] = obj->v.out[a] = defaults[a];
    obj->bidi = ubidi_open();
    if (!obj->bidi) {
        delete obj;
        errno = ENOMEM;
        return nullptr;
    }
    // Both are opened before either is tested; m_destroy_layout then closes whichever did open.
    obj->source_conv = OpenPageConverter(obj->source_cp);
    obj->target_conv = OpenPageConverter(obj->v.target_cp);
    if (!obj->source_conv || !obj->target_conv) {
        // errno is set after the cleanup, so that nothing the closing calls do can overwrite it.
        m_destroy_layout(obj);
        errno = EBADF;
        return nullptr;
    }
    return obj;
}

int m_setvalues_layout(LayoutObject obj, const LayoutValueRec* values, int* index) {
    if (!obj) return Fail(EINVAL);
    // The list applies as a whole or not at all: a refused entry also takes back the entries
    // before it, and *index tells which one it was.
    LayoutValues saved = obj->v;
    // The list ends at an entry with name 0. A null list counts as empty, but the adjustments
    // below still run. Of two entries for one attribute the later wins.
    for (int k = 0; values && values[k].name != 0; ++k) {
        if (!ApplyValue(obj->v, values[k])) {
            obj->v = saved;
            if (index) *index = k;
            return Fail(EINVAL);
        }
    }
    LayoutValues& v = obj->v;
    if (v.in[kType] == kTextImplicit && v.in[kOrient] == kOrientContextual &&
        v.in[kContext] != kContextLtr && v.in[kContext] != kContextRtl)
        v.in[kContext] = kContextLtr;
    // The nominal values are stored over what was asked for. They keep TransformUnits from undoing
    // shapes or national digits in text whose page is not treated as Arabic.
    if (!IsArabicPage(PageOf(obj->source_cp))) {
        v.in[kShaping] = kShapeNominal;
        v.in[kNumerals] = kNumNominal;
    }
    // Read only now, because an entry of the list may have changed the target page. The forced
    // values stay in the object, so after a later change to an Arabic target shaping must be set
    // again.
    int target = PageOf(v.target_cp);
    if (!IsArabicPage(target) || target == 1256 || target == 5352) {
        v.out[kShaping] = kShapeNominal;
        v.out[kNumerals] = kNumNominal;
    }
    return 0;
}

namespace {

// The transformation proper over UTF-16 text, shared by both entry points.
int TransformUnits(LayoutObject obj, std::u16string t, void* out, size_t* out_size) {
    const LayoutValues& v = obj->v;
    const int source = PageOf(obj->source_cp);
    const int target = PageOf(v.target_cp);

    // Trailing zero units stay at the end whatever the reordering does.
    size_t zeros = 0;
    // The count goes back on just before writing. A text of zeros only becomes empty here, and the
    // shaping and reordering helpers pass empty text through.
    while (!t.empty() && t.back() == 0) {
        t.pop_back();
        ++zeros;
    }

    const bool in_visual = v.in[kType] == kTextVisual;
    const bool out_visual = v.out[kType] == kTextVisual;
    const bool in_rtl = Rtl(v.in[kOrient], v.in[kContext], StrongDirection(t, false));
    // For the output, text that starts left to right is judged by its last strong character
    // instead. A Latin word followed by a Hebrew one thus counts as left to right for contextual
    // input but right to left for contextual output. This must precede the tab replacement, whose
    // strong letters would sway the result.
    int strong = StrongDirection(t, false);
    if (strong == 1) strong = StrongDirection(t, true);
    const bool out_rtl = Rtl(v.out[kOrient], v.out[kContext], strong);

    // Tabs are held as a strong character so that reordering keeps each in
    // its cell; the placeholder is one the text does not already contain, so
    // no real character is turned into a blank afterwards.
    UChar hold = kOmega;
    if (t.find(hold) != std::u16string::npos) {
        // The private use area U+E000 to U+F8FF offers 6400 candidates. A text holding both an
        // omega and U+E000 gets U+E001; if all are taken, hold is 0 and the tabs stay as they are.
        std::vector<bool> used(0xF900 - 0xE000);
        for (UChar c : t)
            if (c >= 0xE000 && c < 0xF900) used[c - 0xE000] = true;
        auto free_slot = std::find(used.begin(), used.end(), false);
        hold =
            free_slot == used.end() ? 0 : static_cast<UChar>(0xE000 + (free_slot - used.begin()));
    }
    if (hold)
        for (auto& c : t)
            if (c == kTab) c = hold;

    uint32_t dir_in =
        (!in_rtl) ? U_SHAPE_TEXT_DIRECTION_VISUAL_LTR : U_SHAPE_TEXT_DIRECTION_LOGICAL;
    uint32_t undo = 0;
    // Shapes and digits are undone before reordering and applied after it, each time with the
    // direction the text has at that moment.
    if (v.in[kShaping] == kShapeShaped && v.out[kShaping] != kShapeShaped)
        undo |= U_SHAPE_LETTERS_UNSHAPE;
    if (v.in[kNumerals] != kNumNominal && v.out[kNumerals] == kNumNominal)
        undo |= U_SHAPE_DIGITS_AN2EN | U_SHAPE_DIGIT_TYPE_AN;
    // The length may change: a lam-alef ligature is one unit and becomes two letters when
    // unshaped.
    if (undo && !Shape(t, undo | dir_in | U_SHAPE_LENGTH_GROW_SHRINK)) return EILSEQ;

    // Takes out the filler that visual text in these pages carries after a lam-alef pair, the
    // counterpart of the insertion near the end. Lam, alef, no-break space becomes lam, alef; any
    // other no-break space or tatweel stays.
    if (in_visual && (source == 1256 || source == 5352)) {
        std::u16string k;
        k.reserve(t.size());
        for (size_t i = 0; i < t.size(); ++i) {
            k.push_back(t[i]);
            if (t[i] == kLam && i + 1 < t.size() && IsAlef(t[i + 1])) {
                k.push_back(t[i + 1]);
                i += 1;
                if (i + 1 < t.size() && (t[i + 1] == kNbsp || t[i + 1] == kTatweel)) ++i;
            }
        }
        t.swap(k);
    }

    // Mirroring is needed only when the two sides differ in symmetric swapping; equal settings
    // cancel out.
    const bool mirror = v.in[kSwap] != v.out[kSwap];
    if (!Reorder(obj->bidi, t, Form{in_visual, in_rtl}, Form{out_visual, out_rtl}, mirror,
                 IsUcs2Page(source)))
        return EILSEQ;

    uint32_t shape = 0;
    if (v.out[kShaping] == kShapeShaped && v.in[kShaping] != kShapeShaped)
        shape |= U_SHAPE_LETTERS_SHAPE;
    if (v.out[kNumerals] == kNumNational) shape |= U_SHAPE_DIGITS_EN2AN | U_SHAPE_DIGIT_TYPE_AN;
    // Digits turn Arabic only where the strong letter before them is Arabic. Those at the start of
    // the text, with no letter before them, stay European.
    if (v.out[kNumerals] == kNumContextual)
        shape |= U_SHAPE_DIGITS_ALEN2AN_INIT_LR | U_SHAPE_DIGIT_TYPE_AN;
    if (shape) {
        // In left-to-right visual text Arabic words are stored backwards, so ICU has to look for a
        // letter's neighbours on the opposite sides.
        uint32_t dir = (out_visual && !out_rtl) ? U_SHAPE_TEXT_DIRECTION_VISUAL_LTR
                                                : U_SHAPE_TEXT_DIRECTION_LOGICAL;
        if (!Shape(t, shape | dir | U_SHAPE_LENGTH_GROW_SHRINK)) return EILSEQ;
    }

    // Only the run of carriage returns at the very end turns into blanks; one inside the text
    // stays.
    if (out_visual)
        for (size_t i = t.size(); i > 0 && t[i - 1] == u'\r'; --i) t[i - 1] = u' ';
    // Held tabs leave as single blanks, not as tabs, so each still fills one cell.
    if (hold)
        for (auto& c : t)
            if (c == hold) c = u' ';

    if (out_visual && (target == 1256 || target == 5352) && KovICUP_BidiReorderActive()) {
        std::u16string k;
        // Enough for the worst case: text made only of lam-alef pairs grows from two units to
        // three per pair.
        k.reserve(t.size() + t.size() / 2);
        for (size_t i = 0; i < t.size(); ++i) {
            k.push_back(t[i]);
            if (t[i] == kLam && i + 1 < t.size() && IsAlef(t[i + 1])) {
                k.push_back(t[++i]);
                bool joins = false;
                // The index already stands on the alef, so this looks at the character after the
                // pair. One that can join gets a tatweel before it, which carries the connecting
                // stroke; any other, or the end of the text, gets a no-break space.
                if (i + 1 < t.size()) {
                    int jt = u_getIntPropertyValue(t[i + 1], UCHAR_JOINING_TYPE);
                    joins = jt == U_JT_DUAL_JOINING || jt == U_JT_RIGHT_JOINING ||
                            jt == U_JT_JOIN_CAUSING;
                }
                k.push_back(joins ? kTatweel : kNbsp);
            }
        }
        t.swap(k);
    }
    t.append(zeros, u'\0');
    return WriteTarget(obj, t, out, out_size);
}

}  // namespace

int m_transform_layout(LayoutObject obj, const char* text, int32_t length, void* out,
                       size_t* out_size, void*) {
    if (!obj || !out_size || (!text && length != 0)) return Fail(EINVAL);
    // A negative length means zero-terminated text. Null text cannot get here with one, since the
    // check above accepts null only with length 0.
    if (length < 0) length = static_cast<int32_t>(std::strlen(text));
    try {
        // The 50 spare units are a guess that mostly saves a second conversion; if they fall
        // short, ICU reports the exact length and the text is converted again.
        std::u16string t(static_cast<size_t>(length) + 50, u'\0');
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(obj->source_conv, t.data(), static_cast<int32_t>(t.size()), text,
                                  length, &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            t.assign(static_cast<size_t>(n), u'\0');
            err = U_ZERO_ERROR;
            n = ucnv_toUChars(obj->source_conv, t.data(), n, text, length, &err);
        }
        if (U_FAILURE(err)) return Fail(EILSEQ);
        // The unused units must go: they are zeros, and TransformUnits would take them for
        // trailing zeros of the text and write them out.
        t.resize(static_cast<size_t>(n));
        int rc = TransformUnits(obj, std::move(t), out, out_size);
        return rc ? Fail(rc) : 0;
    } catch (const std::bad_alloc&) {
        // The strings used on the way can throw; the exception is turned into an errno value so
        // that callers see only -1.
        return Fail(ENOMEM);
    }
}

int m_wtransform_layout(LayoutObject obj, const UChar* text, int32_t length, void* out,
                        size_t* out_size, void*) {
    if (!obj || !out_size || (!text && length != 0)) return Fail(EINVAL);
    // The length counts UTF-16 units, not bytes; a negative one means zero-terminated text.
    if (length < 0) length = u_strlen(text);
    try {
        // The marks are dropped from this copy, never from the caller's text.
        std::u16string t(text, text + length);
        int target = PageOf(obj->v.target_cp);
        // This entry point does not consult the layout's text attributes; the target page alone
        // decides. For these two pages letters are shaped first, while the text is still in
        // logical order as the option says, and then put into left-to-right visual order.
        if (target == 420 || target == 424) {
            if (!Shape(t, U_SHAPE_LETTERS_SHAPE | U_SHAPE_TEXT_DIRECTION_LOGICAL |
                              U_SHAPE_LENGTH_GROW_SHRINK))
                return Fail(EILSEQ);
            if (!RunBidi(obj->bidi, t, false, 0, UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS))
                return Fail(EILSEQ);
        } else {
            // Other pages get the text in its given order, without the two direction marks.
            std::erase_if(t, [](char16_t c) { return c == 0x200E || c == 0x200F; });
        }
        int rc = WriteTarget(obj, t, out, out_size);
        return rc ? Fail(rc) : 0;
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
}

// Accepts null and half-built objects; m_create_layout relies on this when a converter does not
// open.
int m_destroy_layout(LayoutObject obj) {
    if (!obj) return 0;
    if (obj->source_conv) ucnv_close(obj->source_conv);
    if (obj->target_conv) ucnv_close(obj->target_conv);
    if (obj->bidi) ubidi_close(obj->bidi);
    delete obj;
    return 0;
}
