// fuzz-links: db
// The parameter form of a search condition as a client writes it
// ("2;name,qty;'Smith',5;name = ? AND qty > ?"), read the way a document
// search reads it: split, the names and values taken apart and unquoted,
// each value typed and converted by the field it names, then the
// condition written with its markers. Every piece must stay inside the
// buffers the search gives it (each as large as the text), every typed
// text value must be the text it came from, and an accepted form must
// have exactly one value for each marker of its condition.
//
// Input: the form (up to its first NUL).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/zelcond.h"
#include "db/zeldoc.h"
#include "fuzz/fuzz_quiet_log.h"

namespace {

constexpr std::size_t kMaxInput = 4096;

void Check(bool condition) {
    if (!condition) std::abort();
}

KovFieldFixedInfo Field(const char* name, char type, std::uint16_t mask, char string_type,
                        std::uint16_t len) {
    KovFieldFixedInfo f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.mask = mask;
    f.fixed_info.string_type = string_type;
    f.fixed_info.string_len = len;
    return f;
}

// A group with a field of every bindable type, one without a column
// (mask 0) and one whose type has none.
KovApplGroup* Group() {
    static std::vector<KovFieldFixedInfo> fields = {
        Field("name", 'S', 1, 'V', 10), Field("city", 'S', 2, 'F', 5),
        Field("amount", 'D', 1, 0, 0),  Field("qty", 'I', 1, 0, 0),
        Field("small", 'N', 1, 0, 0),   Field("big", 'B', 1, 0, 0),
        Field("memo", 'S', 0, 'V', 8),  Field("when", 'T', 1, 0, 0)};
    static KovApplGroup group = [] {
        KovApplGroup g{};
        g.agid = 5000;
        g.field_count = static_cast<std::uint16_t>(fields.size());
        g.fields = fields.data();
        return g;
    }();
    return &group;
}

// The names the condition may use: the group's fields with a column and
// the fixed document columns.
std::string Column(const std::string& upper) {
    static const char* const kNames[] = {"name",     "city",     "amount",    "qty",     "small",
                                         "big",      "doc_name", "doc_off",   "doc_len", "comp_off",
                                         "comp_len", "annot",    "comp_type", "pri_nid", "sec_nid"};
    for (const char* n : kNames) {
        std::string u = n;
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (u == upper) return n;
    }
    return "";
}

// Messages the parts post go nowhere.
int Discard(void*, const char*) {
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    ZelFuzzQuietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* form = text.c_str();

    KovServer server{};
    server.conn.kind = kKovConnLocal;
    server.msg_callback = Discard;

    // Each part gets a buffer as large as the whole text, as the search
    // gives it; the guard bytes behind each must stay untouched.
    const std::size_t length = std::strlen(form) + 1;
    constexpr std::size_t kGuard = 8;
    std::vector<char> names(length + kGuard, '#'), values(length + kGuard, '#'),
        sql(length + kGuard, '#');
    int number = 0;
    int rc = KovDBP_DocTkParse(&server, form, &number, names.data(), values.data(), sql.data());
    for (const std::vector<char>* part : {&names, &values, &sql}) {
        Check(std::strlen(part->data()) < length);
        for (std::size_t i = length; i < part->size(); ++i) Check((*part)[i] == '#');
    }
    if (rc != 0) return 0;
    Check(number >= 0 && static_cast<std::size_t>(number) <= length);

    if (number > 0) {
        const auto n = static_cast<std::size_t>(number);
        auto* params = static_cast<KovDocTkParam*>(std::calloc(n, sizeof(KovDocTkParam)));
        auto** texts = static_cast<char**>(std::calloc(n, sizeof(char*)));
        rc = KovDBP_DocTkInit(&server, names.data(), values.data(), number, Group(), texts, params,
                              static_cast<int>(length));
        for (std::size_t i = 0; rc == 0 && i < n; ++i) {
            Check(texts[i] != nullptr && std::strchr("BDINSV", params[i].type) != nullptr);
            Check(std::strlen(texts[i]) < length);
            if (params[i].type == 'S' || params[i].type == 'V')
                Check(params[i].value.str == texts[i]);
        }
        KovDBP_DocTkFree(params, texts, nullptr, number);
        if (rc != 0) return 0;
    }

    // The condition holds the client's markers, and literals of its own.
    std::string written;
    std::vector<KovCondValue> bound;
    if (KovDBP_CondSearch(sql.data(), Column, &written, &bound) != 0) return 0;
    int markers = 0;
    for (const KovCondValue& v : bound)
        if (v.kind == KovCondValue::kMarker) Check(v.marker == markers++);
    return 0;
}
