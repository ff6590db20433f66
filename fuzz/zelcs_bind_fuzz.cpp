// fuzz-links: request
// The one client text the binding of echoed records keeps: a folder's
// narrowing at the end of the restriction a client sends with a group. The
// kept text is ANDed into a statement's search condition, so whatever
// arrives it must be empty or exactly the group's application field, " IN
// (", literals separated by ", " (quoted texts, a quote inside written
// twice, for a text field, else numbers) and ")", the end of what the
// client sent.
//
// Input: one byte whose low bit makes the application field a text field,
// then the restriction text (cut at its first NUL).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "request/zelcs_bind.h"

namespace {

// Whether `kept` is a narrowing of the field `name` of the given kind.
bool WellFormed(std::string_view kept, const char* name, bool text) {
    const std::string head = std::string(name) + " IN (";
    if (kept.substr(0, head.size()) != head || kept.back() != ')') return false;
    std::size_t p = head.size();
    for (;;) {
        if (p >= kept.size()) return false;
        if (text) {
            if (kept[p] != '\'') return false;
            // Inside the quotes every quote is one of a pair.
            for (++p;; p += 2) {
                p = kept.find('\'', p);
                if (p == std::string_view::npos) return false;
                if (p + 1 >= kept.size() || kept[p + 1] != '\'') break;
            }
            ++p;
        } else {
            const std::size_t start = p;
            while (p < kept.size() && std::strchr("-.0123456789", kept[p]) != nullptr) ++p;
            if (p == start) return false;
        }
        if (p + 1 == kept.size()) return kept[p] == ')';
        if (kept.substr(p, 2) != ", ") return false;
        p += 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool text = (data[0] & 1) != 0;
    const std::string client(reinterpret_cast<const char*>(data + 1), size - 1);

    KovFieldFixedInfo fields[2]{};
    std::strcpy(fields[0].name, "NUM");
    fields[0].type = 'I';
    std::strcpy(fields[1].name, "APP");
    fields[1].type = text ? 'S' : 'I';
    fields[1].mask = 0x8;
    KovApplGroup group{};
    group.field_count = 2;
    group.fields = fields;

    const std::string_view kept = KovCSP_FolderNarrowing(client.c_str(), group);
    if (kept.empty()) return 0;
    const std::string_view sent(client.c_str());
    if (sent.substr(sent.size() - kept.size()) != kept || !WellFormed(kept, "APP", text))
        std::abort();
    return 0;
}
