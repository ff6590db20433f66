// fuzz-links: services distribution request catalog content storage db server wire platform
// fuzz-needs: zelinit zelorvex
// A folder's field settings for one holder, as a client sends them with a
// folder add or update (order, sort, masks, operators, the two defaults
// of each field, integer and decimal limits, decimal places, wildcard and
// date settings), written to the catalogue of an instance that zelinit
// made (fuzz_instance.h) by KovDB_FolderIdFldsAdd, or over rows written
// before by KovDB_FolderIdFldsUpdate, and read back into the folder's
// entries by KovDBP_FolderIdFieldsGet, as opening the folder reads them;
// every write is rolled back. Whatever the settings, the write ends with a
// result, a default that cannot be printed into its column is refused (8),
// and what was written reads back as the client gave it: the same numbers
// at the width of the field's type, texts cut to their columns, decimal
// defaults as printed with their places.
//
// Input: a byte with the number of fields (its low three bits + 1) and
// whether the settings rewrite rows of the same fields with every setting
// empty (0x8) rather than being added; then per field its type (one of
// "SBINDTA" and one no type has, by the byte's value), its date qualifier
// (one of "CDTZ" or none), the orders, sort type, masks and operators, the
// limits and decimal places, the wildcard, the date default and its
// argument, the date formats (a length byte and the text) and the two
// defaults (texts: a length byte and the text; numbers: eight bytes).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelfol.h"
#include "db/zelsys.h"
#include "fuzz/fuzz_instance.h"

namespace {

constexpr std::size_t kMaxInput = 8192;
// A folder and holder of their own: the rows need neither to exist.
constexpr KovFid kFolder = 900001;
constexpr KovId kHolder = 2;
constexpr int kDefaultColumn = 254;
constexpr int kDateColumn = 60;
constexpr int kMaxPlaces = 31;

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::uint16_t Half() { return static_cast<std::uint16_t>(Byte() << 8 | Byte()); }
    std::uint64_t Long() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | Byte();
        return v;
    }
    double Real() {
        const std::uint64_t bits = Long();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // A text of up to 255 bytes, without NULs (a decoded text ends at its first).
    std::string Text() {
        const std::size_t n = Byte();
        std::string t;
        for (std::size_t i = 0; i < n && at < size; ++i) {
            const char c = static_cast<char>(Byte());
            t += c == '\0' ? ' ' : c;
        }
        return t;
    }
};

bool IsText(char type) {
    return type == 'S' || type == 'T' || type == 'A';
}

bool HasDate(const KovFieldInfo& f) {
    return (f.type == 'B' || f.type == 'I' || f.type == 'N') &&
           (f.qual == 'C' || f.qual == 'D' || f.qual == 'T' || f.qual == 'Z');
}

std::string Cut(const std::string& text, std::size_t most) {
    return text.substr(0, most);
}

// What a decimal default reads back as: printed with its places, read.
double Printed(const KovFieldInfo& f, double value, bool* fits) {
    int places = f.id_info.type_info.decimal_pt_pos;
    if (places > kMaxPlaces) places = kMaxPlaces;
    char text[kDefaultColumn + 1];
    const int n = std::snprintf(text, sizeof text, "%.*f", places, value);
    *fits = n >= 0 && n < kDefaultColumn + 1;
    return std::strtod(text, nullptr);
}

bool SameReal(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// The field as the client sent it; `texts` keeps its default texts.
KovFieldInfo ReadField(Reader* in, std::vector<std::string>* texts) {
    KovFieldInfo f{};
    static constexpr char kTypes[] = "SBINDTAX";
    static constexpr char kQuals[] = "CDTZ ";
    f.type = kTypes[in->Byte() % 8];
    f.qual = kQuals[in->Byte() % 5];
    std::snprintf(f.name, sizeof f.name, "field%c", f.type);
    KovFieldIdInfo& s = f.id_info;
    KovFieldTypeInfo& t = s.type_info;
    s.query_order = in->Half();
    s.dspl_order = in->Half();
    s.sort_order = in->Half();
    s.sort_type = static_cast<char>(in->Byte());
    s.usr_mask = in->Half();
    s.ops = in->Half();
    s.def_op = in->Half();
    t.min_int = static_cast<std::int64_t>(in->Long());
    t.max_int = static_cast<std::int64_t>(in->Long());
    t.min_float = in->Real();
    t.max_float = in->Real();
    t.decimal_pt_pos = in->Half();
    t.string_wild = static_cast<char>(in->Byte());
    t.datedef_type = static_cast<char>(in->Byte());
    t.datedef_arg = static_cast<std::int32_t>(in->Long());
    std::snprintf(t.date_fmt, sizeof t.date_fmt, "%s", in->Text().c_str());
    std::snprintf(t.dspl_date_fmt, sizeof t.dspl_date_fmt, "%s", in->Text().c_str());
    for (KovField* value : {&s.def_value1, &s.def_value2}) {
        if (IsText(f.type)) {
            texts->push_back(in->Text());
            value->str = nullptr;  // pointed at below, once `texts` stops growing
        } else if (f.type == 'D') {
            value->dbl = in->Real();
        } else if (f.type == 'I') {
            value->i32 = static_cast<std::int32_t>(in->Long());
        } else if (f.type == 'N') {
            value->i16 = static_cast<std::int16_t>(in->Long());
        } else {
            value->i64 = static_cast<std::int64_t>(in->Long());
        }
    }
    return f;
}

// Whether every default of the fields can be printed into its column.
bool AllFit(const std::vector<KovFieldInfo>& fields) {
    for (const KovFieldInfo& f : fields) {
        bool fits1 = true, fits2 = true;
        if (f.type == 'D') {
            (void)Printed(f, f.id_info.def_value1.dbl, &fits1);
            (void)Printed(f, f.id_info.def_value2.dbl, &fits2);
        }
        if (!fits1 || !fits2) return false;
    }
    return true;
}

void CheckReadBack(const KovFieldInfo& sent, const KovFieldInfo& read) {
    const KovFieldIdInfo& s = sent.id_info;
    const KovFieldIdInfo& r = read.id_info;
    const KovFieldTypeInfo& st = s.type_info;
    const KovFieldTypeInfo& rt = r.type_info;
    Check(r.query_order == s.query_order && r.dspl_order == s.dspl_order &&
          r.sort_order == s.sort_order && r.sort_type == s.sort_type && r.usr_mask == s.usr_mask &&
          r.ops == s.ops && r.def_op == s.def_op);
    if (IsText(sent.type)) {
        for (const auto& [sv, rv] :
             {std::pair{s.def_value1, r.def_value1}, std::pair{s.def_value2, r.def_value2}}) {
            const std::string expected = Cut(sv.str != nullptr ? sv.str : "", kDefaultColumn);
            Check(expected.empty() ? rv.str == nullptr : rv.str != nullptr && expected == rv.str);
        }
        Check(rt.string_wild == (sent.type == 'S' ? st.string_wild : 0));
        return;
    }
    switch (sent.type) {
        case 'B':
            Check(r.def_value1.i64 == s.def_value1.i64 && r.def_value2.i64 == s.def_value2.i64);
            Check(rt.min_int == st.min_int && rt.max_int == st.max_int);
            break;
        case 'I':
            Check(r.def_value1.i32 == s.def_value1.i32 && r.def_value2.i32 == s.def_value2.i32);
            Check(rt.min_int == static_cast<std::int32_t>(st.min_int) &&
                  rt.max_int == static_cast<std::int32_t>(st.max_int));
            break;
        case 'N':
            // The limits are kept at 32 bits and read at the field's 16.
            Check(r.def_value1.i16 == s.def_value1.i16 && r.def_value2.i16 == s.def_value2.i16);
            Check(rt.min_int == static_cast<std::int16_t>(static_cast<std::int32_t>(st.min_int)) &&
                  rt.max_int == static_cast<std::int16_t>(static_cast<std::int32_t>(st.max_int)));
            break;
        case 'D': {
            bool fits = true;
            Check(SameReal(r.def_value1.dbl, Printed(sent, s.def_value1.dbl, &fits)));
            Check(SameReal(r.def_value2.dbl, Printed(sent, s.def_value2.dbl, &fits)));
            if (std::isfinite(st.min_float)) Check(rt.min_float == st.min_float);
            if (std::isfinite(st.max_float)) Check(rt.max_float == st.max_float);
            Check(rt.decimal_pt_pos == st.decimal_pt_pos);
            break;
        }
        default:
            break;
    }
    if (HasDate(sent)) {
        Check(Cut(st.date_fmt, kDateColumn) == rt.date_fmt &&
              Cut(st.dspl_date_fmt, kDateColumn) == rt.dspl_date_fmt);
        Check(rt.datedef_type == st.datedef_type && rt.datedef_arg == st.datedef_arg);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    ZelFuzzInstance& instance = ZelFuzzInstance::Get();
    Reader in{data, size};
    const std::uint8_t first = in.Byte();
    const std::size_t count = (first & 0x7) + 1;
    const bool update = (first & 0x8) != 0;
    std::vector<std::string> texts;
    texts.reserve(2 * count);
    std::vector<KovFieldInfo> fields;
    for (std::size_t i = 0; i < count; ++i) fields.push_back(ReadField(&in, &texts));
    std::size_t next_text = 0;
    for (KovFieldInfo& f : fields) {
        if (!IsText(f.type)) continue;
        f.id_info.def_value1.str = texts[next_text++].data();
        f.id_info.def_value2.str = texts[next_text++].data();
    }
    KovFolder sent{};
    sent.fid = kFolder;
    sent.field_count = static_cast<std::uint16_t>(fields.size());
    sent.fields = fields.data();
    // The entries a reading fills: names and types as the folder's rows give them.
    std::vector<KovFieldInfo> entries(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::memcpy(entries[i].name, fields[i].name, sizeof entries[i].name);
        entries[i].type = fields[i].type;
        entries[i].qual = fields[i].qual;
    }
    KovFolder read{};
    read.fid = kFolder;
    read.field_count = sent.field_count;
    read.fields = entries.data();

    instance.WithDatabase([&](KovServer* server) {
        if (KovDB_Init(server) != 0) return 6;
        int rc = 0;
        if (update) {
            // Rows of the same fields with every setting empty, rewritten.
            std::vector<KovFieldInfo> empty(entries);
            KovFolder before = sent;
            before.fields = empty.data();
            Check(KovDB_FolderIdFldsAdd(server, &before, kHolder) == 0);
            rc = KovDB_FolderIdFldsUpdate(server, &sent, kHolder);
        } else {
            rc = KovDB_FolderIdFldsAdd(server, &sent, kHolder);
        }
        const bool fit = AllFit(fields);
        Check(fit ? rc == 0 : rc == 8);
        if (rc == 0) {
            Check(KovDBP_FolderIdFieldsGet(server, &read, kHolder) == 0);
            for (std::size_t i = 0; i < fields.size(); ++i) CheckReadBack(fields[i], entries[i]);
        }
        // Nothing stays: the next input finds the table as it was.
        (void)KovDB_Term(server, 6);
        return 0;
    });
    for (KovFieldInfo& f : entries) {
        if (!IsText(f.type)) continue;
        std::free(f.id_info.def_value1.str);
        std::free(f.id_info.def_value2.str);
    }
    return 0;
}
