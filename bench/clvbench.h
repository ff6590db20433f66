// What the line-data benchmarks share: statements of 133-byte EBCDIC records
// with ANSI carriage control (a new page every 60 lines), the file of such
// records written once into the build tree, and the ICU start-up the engine
// converts with.
#pragma once

#include <sys/stat.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/zelicu.h"

namespace clvbench {

constexpr int32_t kRecord = 133;
constexpr int32_t kLinesPerPage = 60;

inline std::string Ebcdic(const std::string& ascii) {
    std::string out(ascii.size(), '\0');
    UErrorCode err = U_ZERO_ERROR;
    ucnv_convert("cp037", "ISO-8859-1", out.data(), static_cast<int32_t>(out.size()), ascii.data(),
                 static_cast<int32_t>(ascii.size()), &err);
    return out;
}

// `bytes` of records; record i ends in tail(i).
inline std::string Records(size_t bytes, const char* (*tail)(size_t)) {
    std::string out;
    const size_t records = bytes / kRecord;
    out.reserve(records * kRecord);
    for (size_t i = 0; i < records; ++i) {
        char ascii[256];
        snprintf(ascii, sizeof ascii, "%cLINE %08zu OF THE MONTHLY ACCOUNT STATEMENT %s",
                 i % kLinesPerPage == 0 ? '1' : ' ', i, tail(i));
        std::string record(ascii);
        record.resize(kRecord, ' ');  // blank to the record length, or cut
        out += Ebcdic(record);
    }
    return out;
}

inline size_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// The path of build-tree file `name` holding Records(bytes, tail), written
// unless a file of that size is there from an earlier run.
inline std::string WriteOnce(const char* name, size_t bytes, const char* (*tail)(size_t)) {
    const std::string dir = ZEL_BUILD_TREE "/testtmp";
    mkdir(dir.c_str(), 0700);
    std::string file = dir + "/" + name;
    if (FileSize(file) == bytes / kRecord * kRecord) return file;
    const std::string records = Records(bytes, tail);
    FILE* f = fopen(file.c_str(), "wb");
    if (f == nullptr || fwrite(records.data(), 1, records.size(), f) != records.size())
        std::abort();
    fclose(f);
    return file;
}

inline KovIcuStartup* Icu() {
    static KovIcuStartup* startup = [] {
        setenv("VTLOCPATH", ZEL_BUILD_TREE "/locale", 1);
        KovIcuStartup* s = nullptr;
        if (KovICU_Startup(&s, nullptr) != 0) std::abort();
        return s;
    }();
    return startup;
}

}  // namespace clvbench
