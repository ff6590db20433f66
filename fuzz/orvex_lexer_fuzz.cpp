// fuzz-links: platform SQLite::SQLite3 Threads::Threads dl
// fuzz-sources: modules/zelorvex/*.cpp
// Statement texts in the dialect the driver module translates. Whatever a
// text holds, the translation must end cleanly, and every engine statement
// it yields must be one statement whose literals are whole: it cuts into
// tokens again, and no separator outside a literal joins a second
// statement to it.
//
// Input: a flag byte (bit 0: a locking cursor was asked for; bit 1: the
// owner "ROOT" is stripped from names), then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "modules/zelorvex/orvex_lexer.h"

namespace {

constexpr std::size_t kMaxInput = 8192;

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    const bool lock_cursor = (data[0] & 1) != 0;
    std::vector<std::string> owners;
    if ((data[0] & 2) != 0) owners.push_back("ROOT");
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    orvex::Translation tr = orvex::Translate(text, owners, lock_cursor);
    if (!tr.error.empty()) return 0;
    for (const std::string& sql : tr.sql) {
        Check(!sql.empty() && sql.back() != ';');
        orvex::Translation again = orvex::Translate(sql, {}, false);
        Check(again.error.rfind("unterminated", 0) != 0);
        Check(again.error != "more than one statement in one text");
    }
    return 0;
}
