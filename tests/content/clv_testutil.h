// Helpers of the view-engine tests: a document held in memory behind the
// engine's data callback, its view description built from the parameter
// text beside the fixture (tests/data/linedata, written by its
// make_fixtures.py), the code-page layer, and reading a loaded page back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "content/zelclv.h"
#include "content/zelparms.h"

namespace clvtest {

inline std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(ZEL_SOURCE_DIR "/tests/data/linedata/") + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The bytes of a document and what text output wrote.
struct Memory {
    std::string bytes;
    size_t position = 0;
    std::vector<std::string> written;
};

inline int MemoryCallback(ClvDocDesc* doc, char operation, int64_t number, int64_t* result,
                          char* buffer) {
    auto* memory = static_cast<Memory*>(doc->source);
    switch (operation) {
        case 'S':
            if (number < 0 || static_cast<size_t>(number) > memory->bytes.size()) return 0;
            memory->position = static_cast<size_t>(number);
            return 1;
        case 'G':
            *result = static_cast<int64_t>(memory->position);
            return 1;
        case 'R': {
            const size_t n =
                std::min(static_cast<size_t>(number), memory->bytes.size() - memory->position);
            memcpy(buffer, memory->bytes.data() + memory->position, n);
            memory->position += n;
            *result = static_cast<int64_t>(n);
            return 1;
        }
        case 'W':
            memory->written.emplace_back(buffer, static_cast<size_t>(number));
            return 1;
        default:
            return 0;
    }
}

inline int NoTables(int32_t, const ClvTableLine**, int32_t*) {
    return 0;
}

// The view description of a parameter text, as the client builds it: data
// format, fixed-view fields, and the named view (the default view when none
// is named) with its overstrike mode, locked fields and display order.
inline void Describe(const std::string& parms, ClvDocDesc* desc, std::vector<ClvViewField>* fields,
                     const char* view = nullptr) {
    const char* text = parms.c_str();
    *desc = ClvDocDesc{};
    const int mode = ParmsGetPrMode(text);
    desc->print_mode = mode >= 1 && mode <= 3 ? static_cast<char>('0' + mode) : 'N';
    desc->carriage_control = "NAM"[std::clamp(ParmsGetCCType(text), 0, 2)];
    desc->table_reference = static_cast<uint8_t>(ParmsGetTrcPresent(text));
    desc->record_format = "FVS"[std::clamp(ParmsGetRecFm(text), 0, 2)];
    desc->record_length = ParmsGetLrecl(text);
    char* delimiter = ParmsGetRecordDelimiter(text);
    strncpy(desc->record_delimiter, delimiter, sizeof desc->record_delimiter - 1);
    free(delimiter);
    desc->code_page = ParmsGetCodepage(text);
    desc->lines_per_page = ParmsGetLinecount(text);
    desc->page_header_rows = ParmsGetNumPageHeaderRows(text);
    desc->field_header_rows = ParmsGetNumFieldHeaderRows(text);
    desc->validation_row = ParmsGetHeaderValidationRow(text);
    desc->validation_col = ParmsGetHeaderValidationCol(text);
    char* value = ParmsGetHeaderValidationValue(text);
    strncpy(desc->validation_value, value, sizeof desc->validation_value - 1);
    free(value);

    fields->clear();
    const int count = ParmsGetNumFields(text);
    if (ParmsField* parsed = count > 0 ? ParmsGetFields(text) : nullptr) {
        for (int i = 0; i < count; ++i) {
            ClvViewField field{};
            field.start = parsed[i].start;
            field.end = parsed[i].end;
            strncpy(field.name, parsed[i].name2, 20);
            fields->push_back(field);
        }
        free(parsed);
    }
    desc->field_count = static_cast<int32_t>(fields->size());
    desc->fields = fields->empty() ? nullptr : fields->data();

    CsvLogView& log = desc->log_view;
    log.overstrike = 'S';
    log.display_count = -1;
    char* fallback = ParmsGetDefaultViewName(text);
    const std::string name = view != nullptr ? view : fallback != nullptr ? fallback : "";
    free(fallback);
    if (name.empty()) return;
    strncpy(log.name, name.c_str(), sizeof log.name - 1);
    const int overstrike = ParmsGetViewOverstrike(text, name.c_str());
    log.overstrike = overstrike == 1 ? 'M' : overstrike == 2 ? 'F' : 'S';
    log.lock_header = static_cast<uint8_t>(ParmsGetViewLockHeaderRows(text, name.c_str()));
    if (fields->empty()) {
        log.display_count = 0;
        return;
    }
    log.locked_fields = ParmsGetViewNumLockedFields(text, name.c_str());
    int* order = ParmsGetViewFieldDisplayOrder(text, name.c_str());
    int n = 0;
    while (order != nullptr && n < CLV_MAX_DISPLAY_ORDER && order[n] >= 0) {
        log.display_order[n] = order[n];
        ++n;
    }
    free(order);
    log.display_count = n > 0 ? n : -1;
}

// One document: its bytes, its parameter text and view description.
struct Document {
    Memory memory;
    std::string parms;
    std::vector<ClvViewField> fields;
    ClvDocDesc desc{};

    Document(const std::string& data, const std::string& parms_name, const char* view = nullptr)
        : parms(Fixture(parms_name)) {
        memory.bytes = Fixture(data);
        Describe(parms, &desc, &fields, view);
        desc.source = &memory;
        desc.appl_parms = parms.c_str();
    }
    ~Document() { free(desc.edited_view); }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
};

// The code-page layer over the build tree's code-page map.
inline KovIcuStartup* Icu() {
    static KovIcuStartup* startup = [] {
        setenv("VTLOCPATH", ZEL_BUILD_TREE "/locale", 1);
        KovIcuStartup* s = nullptr;
        EXPECT_EQ(KovICU_Startup(&s, nullptr), 0);
        return s;
    }();
    return startup;
}

// A context over memory documents; converters when `converters` is set.
struct Context {
    ClvContext* context = nullptr;
    explicit Context(int32_t local = 850, bool converters = false,
                     ClvCodepageTableCallback tables = NoTables,
                     ClvProblemCallback problem = nullptr) {
        EXPECT_EQ(ClvInit(&context, MemoryCallback, tables, problem, nullptr, 0, 0, local,
                          converters ? 1 : 0, converters ? Icu() : nullptr),
                  1);
    }
    ~Context() { ClvTerm(context); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

// A document opened in a context of its own (850, tables). Built with
// `open` clear, the description and the context can be changed first.
struct Opened {
    Context ctx;
    Document doc;
    ClvDocView* view = nullptr;
    Opened(const std::string& data, const std::string& parms, bool open = true) : doc(data, parms) {
        if (open) Open();
    }
    ClvDocView* Open(int32_t page_limit = 0) {
        view = ClvInitDoc(ctx.context, &doc.desc, page_limit, nullptr, nullptr);
        EXPECT_NE(view, nullptr);
        return view;
    }
    ~Opened() {
        if (view) ClvTermDoc(view);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

// The whole lines of a page, loaded first.
inline std::vector<std::string> PageLines(ClvDocView* view, int32_t page) {
    std::vector<std::string> lines;
    if (!ClvSetPage(view, page)) return lines;
    for (int32_t i = 0; i < view->line_count; ++i)
        lines.emplace_back(ClvGetLine(view, i, 0, 0, 0, 0, 0));
    return lines;
}

// Every line of every page.
inline std::vector<std::string> AllLines(ClvDocView* view) {
    std::vector<std::string> lines;
    for (int32_t p = 0; p < view->page_count; ++p) {
        for (std::string& line : PageLines(view, p)) lines.push_back(std::move(line));
    }
    return lines;
}

using Lines = std::vector<std::string>;

}  // namespace clvtest
