// Seeds of the targets that read texts, names and small files: each a
// mode byte (where the target has modes), the fields it reads and the
// text, written as the code under each target meets them.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"

namespace seeds {

namespace {

std::string Word(std::uint32_t v) {
    std::string s;
    for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
    return s;
}

void Add(std::vector<Seed>* seeds, const char* target, const char* name, const std::string& text) {
    seeds->push_back(Seed{target, name, Bytes(text)});
}

void NameSeeds(std::vector<Seed>* seeds) {
    const char* t = "zelcs_names_fuzz";
    const std::string nul(1, '\0');
    struct List {
        const char* name;
        std::uint32_t probe;
        char mode;
        const char* text;
    };
    const List lists[] = {
        {"list_user", 2, 0, "= 2"},
        {"list_groups", 80005, 0, "IN (2, 80005, 80007)"},
        {"list_blanks", 7, 1, "IN ( 7 ,8 )"},
        {"list_other_user", 9, 0, "= 9"},
        {"list_digits_inside", 5, 0, "IN (15, 51, 7)"},
        {"list_negative", static_cast<std::uint32_t>(-3), 2, "IN (-3)"},
        {"list_trailing", 5, 0, "= 5 OR 1=1"},
        {"list_plus", 5, 0, "= +5"},
    };
    for (const List& l : lists) {
        Add(seeds, t, l.name,
            std::string(1, '\0') + Word(l.probe) + std::string(1, l.mode) + l.text);
    }
    Add(seeds, t, "migr_entries",
        "\x01"
        "ARCH2, ARCH3 archive.example.com 2 1445 0 1 ,  , LOCAL1 x 1 /srv/archive");
    Add(seeds, t, "migr_unified",
        "\x01"
        "ARCH4 10.1.2.3 2 1446 1");
    Add(seeds, t, "loader_issued",
        "\x82" + Word(7) + Word(5) + nul + "loader" + nul + "loader" + nul);
    Add(seeds, t, "loader_changed",
        "\x82" + Word(7) + Word(5) + nul + "loader" + nul + "loader" + nul + "\x10x");
    Add(seeds, t, "loader_upper_case",
        "\x82" + Word(7) + Word(5) + nul + "loader" + nul + "loader" + nul + "\x06Z\x0aB");
    Add(seeds, t, "loader_other_user",
        "\x82" + Word(7) + Word(5) + nul + "loader" + nul + "admin" + nul);
    Add(seeds, t, "loader_expired",
        "\x82" + Word(7) + Word(400000) + nul + "loader" + nul + "loader" + nul);
    Add(seeds, t, "loader_remote",
        "\x82" + Word(7) + Word(5) + "\x01" + "loader" + nul + "loader" + nul);
    Add(seeds, t, "loader_text",
        "\x02" + Word(7) + Word(5) + nul + nul + "loader" + nul +
            "ZLT1:0123456789abcdef0123456789abcdef:0000000070000000"
            "0123456789abcdef0123456789abcdef");
    Add(seeds, t, "filter_ids",
        "\x03"
        "5000, 5001 ,5002");
    Add(seeds, t, "filter_pattern",
        "\x03"
        "'Sys%''s'");
    Add(seeds, t, "namecond_equal",
        "\x04"
        "\x3c"
        "= 'System Log'");
    Add(seeds, t, "namecond_like",
        "\x04"
        "\x3c"
        "like 'Sys%'");
    Add(seeds, t, "namecond_in",
        "\x04"
        "\x3c"
        "IN ('a', 'it''s', 'b')");
    Add(seeds, t, "namecond_bare",
        "\x04"
        "\x05"
        "'it's'");
    Add(seeds, t, "namecond_injection",
        "\x04"
        "\x3c"
        "= 'x' OR 1=1 --");
    Add(seeds, t, "ldap_plain",
        "\x05"
        "jsmith");
    Add(seeds, t, "ldap_specials",
        "\x05"
        "*)(uid=*))(|(uid=\\");
}

}  // namespace

void AddTextSeeds(std::vector<Seed>* seeds) {
    NameSeeds(seeds);
}

}  // namespace seeds
