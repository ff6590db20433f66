// fuzz-links: platform SQLite::SQLite3 Threads::Threads dl
// fuzz-sources: modules/zelorvex/*.cpp
// Table files in the driver module's exchange format, read back by the
// table import: a file is outside input (it may be damaged or made by
// hand), so any content must end in a clean refusal or a table filled
// from it, never a crash, an overrun or an allocation its bytes do not
// justify.
//
// Input: the table file. It is written beside a scratch database (in
// /dev/shm where there is one, so that commits cost no disk writes) as the
// file of table "SEG1" (an integer, a text, a binary and a decimal column)
// and imported there.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_kit.h"

extern "C" int KovDBMS_DatabaseTableImport(void* context, const char* database, const char* table);

namespace {

constexpr std::size_t kMaxInput = 1 << 16;

struct Scratch {
    std::string database;
    std::string table_file;
};

const Scratch& Setup() {
    static const Scratch* scratch = [] {
        const std::string& dir = ZelFuzzScratchDir();
        auto* s = new Scratch{dir + "/archive.db", dir + "/SEG1.vorl"};
        sqlite3* db = nullptr;
        if (sqlite3_open(s->database.c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db, "CREATE TABLE SEG1 (k INTEGER, t VARCHAR(10), b BLOB, d DOUBLE)",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        sqlite3_close(db);
        return s;
    }();
    return *scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const Scratch& s = Setup();
    std::FILE* f = std::fopen(s.table_file.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
    KovDBMS_DatabaseTableImport(nullptr, s.database.c_str(), "SEG1");
    return 0;
}
