// Reading AFP structured fields and their presentation text for the viewer
// stand-in (afp.h).
#include "modules/commands/afp.h"

#include <unicode/ucnv.h>

namespace afp {

namespace {

// Reads a document in two stages. Fields cuts the bytes into fields, each holding its offsets and
// a view of its data. Text and Pages then work from that list: Text gathers text bytes into lines
// and has AddLine convert each one, while Pages cuts the original bytes at End Page offsets. The
// views borrow the caller's bytes, so these must outlive the fields and pages.
constexpr unsigned char kIntroducer = 0x5A;
constexpr size_t kIntroducerSize = 8;  // length, type, flags, sequence number
constexpr unsigned char kExtensionFlag = 0x08;

// Presentation text control sequences (PTOCA), told by their even type; an
// odd type chains the next sequence without a new escape.
constexpr unsigned char kTransparentData = 0xDA;
constexpr unsigned char kBeginLine = 0xD8;
constexpr unsigned char kMoveBaseline = 0xD2;
constexpr unsigned char kRelativeBaseline = 0xD4;

unsigned Byte(std::string_view bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

// The EBCDIC text of one line in UTF-8, added to `out`.
bool AddLine(UConverter* ebcdic, const std::string& line, std::string* out) {
    if (line.empty()) return true;
    UErrorCode status = U_ZERO_ERROR;
    // One spare unit leaves room for the terminator ICU writes when it fits.
    std::u16string wide(line.size() * 2 + 1, u'\0');
    ucnv_reset(ebcdic);
    const int32_t units = ucnv_toUChars(ebcdic, wide.data(), static_cast<int32_t>(wide.size()),
                                        line.data(), static_cast<int32_t>(line.size()), &status);
    if (U_FAILURE(status)) return false;
    UConverter* utf8 = ucnv_open("UTF-8", &status);
    if (U_FAILURE(status)) return false;
    // A UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair takes four for its two
    // units.
    std::string bytes(static_cast<size_t>(units) * 3 + 1, '\0');
    const int32_t length = ucnv_fromUChars(utf8, bytes.data(), static_cast<int32_t>(bytes.size()),
                                           wide.data(), units, &status);
    ucnv_close(utf8);
    if (U_FAILURE(status)) return false;
    out->append(bytes.data(), static_cast<size_t>(length));
    return true;
}

}  // namespace

Walk Fields(std::string_view bytes, std::vector<Field>* fields, size_t* broken_at) {
    fields->clear();
    size_t at = 0;
    while (at < bytes.size()) {
        // Each field: 0x5A, its length (counting itself, not the 0x5A), and
        // a type whose first byte is always D3.
        const bool fits = bytes.size() - at >= 1 + kIntroducerSize;
        size_t length = fits ? (Byte(bytes, at + 1) << 8 | Byte(bytes, at + 2)) : 0;
        // The fits test comes first because the other tests read header bytes. A length of at
        // least 8 also makes every pass move forward.
        if (!fits || Byte(bytes, at) != kIntroducer || Byte(bytes, at + 3) != 0xD3 ||
            length < kIntroducerSize || length > bytes.size() - at - 1) {
            if (broken_at != nullptr) *broken_at = at;
            fields->clear();
            // A failure at offset 0 means the bytes are no such document; a later one means a
            // damaged document. The fields found so far are dropped either way.
            return at == 0 ? Walk::kNone : Walk::kBroken;
        }
        Field f;
        f.type = Byte(bytes, at + 3) << 16 | Byte(bytes, at + 4) << 8 | Byte(bytes, at + 5);
        f.begin = at;
        // With length bytes 00 10 the length is 16: the field ends 17 bytes after its start and
        // its data, from offset 9, is 8 bytes long.
        f.end = at + 1 + length;
        size_t data = at + 1 + kIntroducerSize;
        if ((Byte(bytes, at + 6) & kExtensionFlag) != 0 && data < f.end) {
            // The extension's first byte is its length, counting itself. The cap at the field's
            // end keeps the subtraction below from wrapping.
            data = std::min(f.end, data + Byte(bytes, data));
        }
        f.data = bytes.substr(data, f.end - data);
        fields->push_back(f);
        at = f.end;
    }
    return fields->empty() ? Walk::kNone : Walk::kFields;
}

bool Text(const std::vector<Field>& fields, std::string* out) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* ebcdic = ucnv_open("ibm-37", &status);
    if (U_FAILURE(status)) return false;
    bool ok = true;
    std::string line;  // EBCDIC bytes of the line being read
    bool page_ended = false;
    bool any_line = false;
    auto end_line = [&] {
        // Moves without text give no blank line, and a pending page end waits for the next text,
        // so several empty pages yield one form feed.
        if (line.empty()) return;
        if (page_ended && any_line) *out += '\f';
        page_ended = false;
        any_line = true;
        // AddLine stands first so that later lines are still converted after one fails.
        ok = AddLine(ebcdic, line, out) && ok;
        *out += '\n';
        line.clear();
    };
    for (const Field& f : fields) {
        if (f.type == kEndPage) {
            end_line();
            page_ended = true;
            continue;
        }
        if (f.type != kPresentationText) continue;
        const std::string_view d = f.data;
        size_t at = 0;
        bool chained = false;
        while (at < d.size()) {
            if (!chained) {
                // An unchained sequence starts with the escape 2B D3.
                if (d.size() - at < 2 || Byte(d, at) != 0x2B || Byte(d, at + 1) != 0xD3) break;
                at += 2;
            }
            if (d.size() - at < 2) break;
            const size_t length = Byte(d, at);
            const unsigned type = Byte(d, at + 1);
            // The length counts its own byte and the type byte; a 0 would keep the loop in place
            // forever. Leaving the loop skips the rest of this field only.
            if (length < 2 || length > d.size() - at) break;
            // Clearing the low bit lets chained and unchained forms share a case: 0xDB becomes
            // 0xDA.
            switch (type & 0xFE) {
                case kTransparentData:
                    line.append(d.substr(at + 2, length - 2));
                    break;
                case kBeginLine:
                case kMoveBaseline:
                case kRelativeBaseline:
                    end_line();
                    break;
                default:
                    break;
            }
            chained = (type & 1) != 0;
            at += length;
        }
        // Text never runs on from one presentation text field into the next.
        end_line();
    }
    ucnv_close(ebcdic);
    return ok;
}

std::vector<std::string_view> Pages(std::string_view bytes, const std::vector<Field>& fields) {
    std::vector<std::string_view> pages;
    size_t start = 0;
    for (const Field& f : fields) {
        if (f.type != kEndPage) continue;
        // End Page fields ending at 40 and 100 give pages of bytes 0 to 39 and 40 to 99.
        pages.push_back(bytes.substr(start, f.end - start));
        start = f.end;
    }
    return pages;
}

}  // namespace afp
