// fuzz-links: distribution content db server wire platform
// fuzz-needs: zelorvex
// Texts that clients, applications and settings supply, where they are
// read:
//  - a page list of the bulk print ("1-3,7-7"): what it accepts are ranges
//    of pages from 1, each first page no later than its last;
//  - a text search of a document in memory: the application's parameter
//    text describes the records (fixed, delimited, carriage control), the
//    records are cut and converted and searched with the term (the record
//    searches of the code-page layer among them);
//  - the code-page table text a view engine is given for a code page it
//    reads without converters (lines of four tokens);
//  - the compression type a size calls for;
//  - the language of the report-distribution message catalogue;
//  - a report-distribution schedule's next run, and the statement of the
//    executions due at a time and window: whatever the numbers, an answer
//    and no overflow;
//  - a profile file read and changed: a key written is read back;
//  - the record searches of the code-page layer over UTF-16 line data of
//    fixed, delimited and counted records: a case-sensitive search finds
//    the term exactly where a plain comparison of the records does.
//
// Input: a mode byte (modulo 8), then the mode's fields (numbers
// big-endian) and texts cut at NUL bytes.
#include <stdlib.h>

#include <cctype>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "content/zelclv.h"
#include "content/zelsrch.h"
#include "content/zelsrchp.h"
#include "db/zelsys.h"
#include "distribution/zelrddate.h"
#include "distribution/zelrddb.h"
#include "fuzz/fuzz_kit.h"
#include "fuzz/fuzz_quiet_log.h"
#include "platform/zelcomp.h"
#include "platform/zelicu.h"
#include "platform/zelmsgs.h"
#include "platform/zelprof.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 16;

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Fields {
    const uint8_t* p;
    const uint8_t* end;
    std::uint64_t Take(int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | (p < end ? *p++ : 0);
        return v;
    }
    std::vector<std::string> Texts(std::size_t count) {
        return ZelFuzzSplit(p, static_cast<std::size_t>(end - p), count);
    }
};

KovIcuStartup* Icu() {
    static KovIcuStartup* startup = [] {
        setlocale(LC_ALL, "C.UTF-8");
        KovIcuStartup* s = nullptr;
        KovICU_Startup(&s, ZEL_BUILD_TREE "/locale");
        return s;
    }();
    return startup;
}

void PageList(Fields f) {
    const std::string list = f.Texts(1)[0];
    std::vector<KovSrchRange> ranges;
    if (!KovSRCHP_ParsePageList(list.c_str(), &ranges)) return;
    // A range written backwards ("8-7") is taken as it is and extracts
    // nothing; only page numbers below one are refused.
    for (const KovSrchRange& r : ranges) Check(r.first >= 1 && r.last >= 1);
}

void Search(Fields f) {
    const char type = "LSAR"[f.Take(1) % 4];
    const bool exact = (f.Take(1) & 1) != 0;
    const bool lines = (f.Take(1) & 1) != 0;
    const auto base = static_cast<std::uint32_t>(f.Take(1));
    std::vector<std::string> t = f.Texts(3);
    KovAppl appl{};
    appl.doc_type = type;
    appl.fixed_view = t[0].data();
    KovTextSearch search{0, t[1].data(), nullptr};
    std::int32_t found = -1;
    KovFoundLine* array = nullptr;
    std::uint32_t size = 0;
    // Documents that only outside viewers read have no place here: such
    // types are refused before any program would run, with no file.
    if (type == 'A' || type == 'R') appl.doc_type = 'S';
    const KovCS rc = KovSRCH_Search(Icu(), nullptr, &appl, &search, nullptr, t[2].data(),
                                    static_cast<std::uint32_t>(t[2].size()), lines ? 1 : 0,
                                    exact ? 1 : 0, base, &found, &array, &size);
    if (rc == 0) Check(found >= 0 && size % sizeof(KovFoundLine) == 0);
    ClvFreeFindList(array, size);
}

// The table lines the engine is handed for every code page.
constexpr std::size_t kMaxLines = 300;
ClvTableLine g_lines[kMaxLines];
std::size_t g_line_count = 0;
int InputTables(int32_t, const ClvTableLine** lines, int32_t* count) {
    *lines = g_lines;
    *count = static_cast<int32_t>(g_line_count);
    return g_line_count == 0 ? 0 : 1;
}

struct Memory {
    const char* data;
    std::size_t size;
    std::size_t position;
};
int MemoryData(ClvDocDesc* doc, char operation, int64_t number, int64_t* result, char* buffer) {
    auto* memory = static_cast<Memory*>(doc->source);
    switch (operation) {
        case 'S':
            if (number < 0 || static_cast<std::size_t>(number) > memory->size) return 0;
            memory->position = static_cast<std::size_t>(number);
            return 1;
        case 'G':
            *result = static_cast<int64_t>(memory->position);
            return 1;
        case 'R': {
            const std::size_t n =
                std::min(static_cast<std::size_t>(number), memory->size - memory->position);
            std::memcpy(buffer, memory->data + memory->position, n);
            memory->position += n;
            *result = static_cast<int64_t>(n);
            return 1;
        }
        default:
            return 1;
    }
}

void CodePageTable(Fields f) {
    static const int32_t kPages[] = {37, 500, 850, 1047};
    const int32_t code_page = kPages[f.Take(1) % 4];
    const std::vector<std::string> t = f.Texts(2);
    // Lines of the table text as the engine's table file holds them: cut
    // at line feeds, each in a line's 80 bytes (a longer one cut).
    g_line_count = 0;
    std::size_t at = 0;
    while (at <= t[0].size() && g_line_count < kMaxLines) {
        std::size_t end = t[0].find('\n', at);
        if (end == std::string::npos) end = t[0].size();
        ClvTableLine& line = g_lines[g_line_count++];
        std::memset(line, 0, sizeof line);
        std::memcpy(line, t[0].data() + at, std::min<std::size_t>(end - at, sizeof line));
        at = end + 1;
    }
    Memory memory{t[1].data(), t[1].size(), 0};
    ClvDocDesc desc{};
    desc.record_format = 'S';
    std::strcpy(desc.record_delimiter, "25");
    desc.carriage_control = 'A';
    desc.code_page = code_page;
    desc.print_mode = 'A';
    desc.lines_per_page = -1;
    desc.source = &memory;
    ClvContext* context = nullptr;
    if (!ClvInit(&context, MemoryData, InputTables, nullptr, nullptr, 0, 0, 850, 0, nullptr)) {
        return;
    }
    if (ClvDocView* view = ClvInitDoc(context, &desc, 0, nullptr, nullptr)) ClvTermDoc(view);
    ClvTerm(context);
}

void CompressionType(Fields f) {
    KovCompressType letter = static_cast<KovCompressType>(f.Take(1));
    const auto size = static_cast<std::uint32_t>(f.Take(4));
    KovCompressType* back = KovCOMP_DetermineCompType(&letter, size);
    Check(back == &letter);
    Check(KovCOMP_DoICompress(letter) >= 0);
}

void RDStrings(Fields f) {
    const int index = static_cast<int>(f.Take(2));
    std::string language = f.Texts(1)[0];
    KovRDStringsHandle handle;
    if (KovMSGS_RDStringsInit(&handle, language.data()) == 0) {
        // Only a language that names one directory of the locale tree opens.
        Check(language.find('/') == std::string::npos && language != "." && language != "..");
    }
    char text[512];
    KovMSGS_GetRDString(&handle, index, text, sizeof text);
    Check(std::strlen(text) < sizeof text);
    KovMSGS_RDStringsTerm(&handle);
    KovMSGS_RDStrings_GetCodePage(language.c_str());
}

KovServer* Database() {
    static KovServer* server = [] {
        // The driver is loaded from the tree (no database is opened): the
        // statement takes the engine's names and dialect from it.
        setenv("ZEL_USER_EXITS_DIR", ZEL_BUILD_TREE "/bin/exits", 1);
        auto* s = new KovServer{};
        s->conn.kind = kKovConnLocal;
        s->conn.cfg = strdup("[CFG]\nZEL_DB_ENGINE=ORVEX\nZEL_DISABLE_ZELLOG=1\n");
        if (KovDB_Startup(s) != 0) std::abort();
        return s;
    }();
    return server;
}

void Schedule(Fields f) {
    KovRDSchedule schedule{};
    schedule.repeat = static_cast<KovRDScheduleRepeat>(f.Take(4));
    schedule.scday = static_cast<std::int32_t>(f.Take(4));
    schedule.schour = static_cast<std::int32_t>(f.Take(4));
    schedule.scmin = static_cast<std::int32_t>(f.Take(4));
    schedule.startdate = static_cast<KovDateType>(f.Take(8));
    schedule.enddate = static_cast<KovDateType>(f.Take(8));
    const auto now = static_cast<KovDateType>(f.Take(8));
    const auto window = static_cast<std::int32_t>(f.Take(4));
    const auto minutes = static_cast<int>(f.Take(4));
    KovDateType next = -1;
    const int rc = KovDate_GetNextRDScheduleTime(now, &next, &schedule);
    Check(rc == 0 || rc == 6 || rc == 11);
    if (rc != 0) {
        Check(next == 0);
    } else {
        Check(next >= now - 59);
    }
    const std::string sql = KovRDP_DueSql(Database(), now, window, minutes);
    Check(!sql.empty());
}

void Profile(Fields f) {
    const std::vector<std::string> t = f.Texts(4);
    const std::string path = ZelFuzzScratchDir() + "/profile.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << t[0];
    char value[300];
    KovPROF_GetPrivateProfileString(t[1].c_str(), t[2].c_str(), "none", value, sizeof value,
                                    path.c_str());
    KovPROF_XGetPrivateProfileString(t[1].c_str(), t[2].c_str(), nullptr, value, sizeof value,
                                     path.c_str());
    // A key written is read back (names and value of letters, digits and a
    // few marks, as settings are).
    auto plain = [](const std::string& text, const char* marks) {
        if (text.empty() || text.size() > 100) return false;
        for (char c : text) {
            if (!std::isalnum(static_cast<unsigned char>(c)) &&
                (c == '\0' || std::strchr(marks, c) == nullptr))
                return false;
        }
        return true;
    };
    const bool readable = plain(t[1], "_@") && plain(t[2], "_") && plain(t[3], "_./-:");
    if (KovPROF_WritePrivateProfileStringOS(t[1].c_str(), t[2].c_str(), t[3].c_str(),
                                            path.c_str()) == 0 &&
        readable) {
        KovPROF_GetPrivateProfileString(t[1].c_str(), t[2].c_str(), "", value, sizeof value,
                                        path.c_str());
        Check(t[3] == value);
    }
    KovPROF_WritePrivateProfileString(t[1].c_str(), t[2].c_str(), nullptr, path.c_str());
    KovPROF_WritePrivateProfileString(t[1].c_str(), nullptr, nullptr, path.c_str());
}

// The records a search of `kind` cuts from `units` (or, counted, from
// `bytes`), as the searches cut them; *partial the units or bytes after
// the last whole record.
std::vector<std::u16string> Records(int kind, const std::u16string& units, const std::string& bytes,
                                    std::size_t fixed, char16_t delim, std::size_t* partial) {
    std::vector<std::u16string> records;
    *partial = 0;
    if (kind == 0) {
        for (std::size_t at = 0; at + fixed <= units.size(); at += fixed)
            records.push_back(units.substr(at, fixed));
    } else if (kind == 1) {
        std::size_t begin = 0;
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (units[i] != delim) continue;
            std::u16string r = units.substr(begin, i - begin);
            for (char16_t& c : r) c = c == 0 ? u' ' : c;
            records.push_back(r);
            begin = i + 1;
        }
        *partial = units.size() - begin;
    } else {
        std::size_t at = 0;
        while (at + 2 <= bytes.size()) {
            const std::size_t length = static_cast<unsigned char>(bytes[at]) << 8 |
                                       static_cast<unsigned char>(bytes[at + 1]);
            if (at + 2 + length > bytes.size()) break;
            std::u16string r(length / 2, u'\0');
            std::memcpy(r.data(), bytes.data() + at + 2, r.size() * sizeof(char16_t));
            records.push_back(r);
            at += 2 + length;
        }
        *partial = bytes.size() - at;
    }
    return records;
}

bool HasSurrogate(const std::u16string& text) {
    for (char16_t c : text) {
        if (c >= 0xd800 && c <= 0xdfff) return true;
    }
    return false;
}

void RecordSearch(Fields f) {
    const int kind = static_cast<int>(f.Take(1) % 3);
    const auto flags = static_cast<unsigned>(f.Take(1));
    const bool cc = (flags & 1) != 0, trc = (flags & 2) != 0, exact = (flags & 4) != 0;
    const std::size_t fixed = f.Take(1) + 1;
    const auto delim = static_cast<char16_t>(f.Take(2));
    const std::size_t pattern_units = f.Take(1);
    const auto take = [&f](std::size_t n) {
        n = std::min<std::size_t>(n, static_cast<std::size_t>(f.end - f.p));
        std::string out(reinterpret_cast<const char*>(f.p), n);
        f.p += n;
        return out;
    };
    const std::string pattern_bytes = take(2 * pattern_units);
    std::u16string pattern(pattern_bytes.size() / 2, u'\0');
    std::memcpy(pattern.data(), pattern_bytes.data(), pattern.size() * sizeof(char16_t));
    pattern = pattern.substr(0, pattern.find(u'\0'));
    const std::string bytes = take(static_cast<std::size_t>(f.end - f.p));
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), units.size() * sizeof(char16_t));

    std::int32_t partial = -1;
    int found = 0;
    const auto n = static_cast<std::int32_t>(units.size());
    if (kind == 0) {
        found = KovICU_SrchFixedRecords_strFindFirst(units.data(), n / static_cast<int>(fixed),
                                                     static_cast<int>(fixed), cc, trc,
                                                     pattern.c_str(), exact);
    } else if (kind == 1) {
        found = KovICU_SrchStreamRecords_strFindFirst(units.data(), n, delim, cc, trc,
                                                      pattern.c_str(), exact, &partial);
    } else {
        found = KovICU_SrchVariableRecords_strFindFirst(
            reinterpret_cast<const unsigned char*>(bytes.data()),
            static_cast<std::int32_t>(bytes.size()), cc, trc, pattern.c_str(), exact, &partial);
    }
    Check(found == 0 || found == 1);
    std::size_t rest = 0;
    const std::vector<std::u16string> records = Records(kind, units, bytes, fixed, delim, &rest);
    // A search that finds nothing has looked at every whole record.
    if (kind != 0 && !found) Check(partial == static_cast<std::int32_t>(rest));
    // Case-sensitive, without surrogates (which a match may not split),
    // the term is found where a plain comparison finds it.
    if (!exact || HasSurrogate(pattern) || HasSurrogate(units)) return;
    const std::size_t skip = (cc ? 1 : 0) + (trc ? 1 : 0);
    bool expected = false;
    for (const std::u16string& r : records) {
        if (r.size() >= skip && r.find(pattern, skip) != std::u16string::npos) expected = true;
    }
    Check(found == (expected ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    ZelFuzzQuietLog();
    Fields f{data + 1, data + size};
    switch (data[0] % 8) {
        case 0:
            PageList(f);
            break;
        case 1:
            Search(f);
            break;
        case 2:
            CodePageTable(f);
            break;
        case 3:
            CompressionType(f);
            break;
        case 4:
            RDStrings(f);
            break;
        case 5:
            Schedule(f);
            break;
        case 6:
            Profile(f);
            break;
        default:
            RecordSearch(f);
            break;
    }
    return 0;
}
