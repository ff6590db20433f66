// fuzz-links: content
// Line-data documents and conditions come from outside: stored documents
// from whoever loaded them, view descriptions from administrators' and users'
// parameter texts, conditions from users. The first byte chooses the half.
//
// Even: the next bytes describe a view (record format and length, carriage
// control, table-reference bytes, code page, delimiter, lines per page,
// header rows, validation, fields, display order, locked fields, overstrike
// mode, converters or tables) in ranges that include hostile values; the
// rest is the document. It is opened, every page loaded and every line read
// whole, as windows and as words, then searched and listed.
//
// Odd: the rest is a condition (field references, numbers, texts and
// operators, well formed or not), evaluated over every line of a small
// structured document in both directions, and its texts searched for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "content/zelclv.h"
#include "wire/zelxdrcs_doc.h"

namespace {

struct Memory {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int MemoryCallback(ClvDocDesc* doc, char operation, int64_t number, int64_t* result, char* buffer) {
    auto* memory = static_cast<Memory*>(doc->source);
    switch (operation) {
        case 'S':
            if (number < 0 || static_cast<size_t>(number) > memory->size) return 0;
            memory->position = static_cast<size_t>(number);
            return 1;
        case 'G':
            *result = static_cast<int64_t>(memory->position);
            return 1;
        case 'R': {
            const size_t n = std::min(static_cast<size_t>(number), memory->size - memory->position);
            memcpy(buffer, memory->data + memory->position, n);
            memory->position += n;
            *result = static_cast<int64_t>(n);
            return 1;
        }
        default:
            return 1;
    }
}

int NoTables(int32_t, const ClvTableLine**, int32_t*) {
    return 0;
}

KovIcuStartup* Icu() {
    static KovIcuStartup* startup = [] {
        KovIcuStartup* s = nullptr;
        KovICU_Startup(&s, nullptr);  // the tree's locale directory, or VTLOCPATH
        return s;
    }();
    return startup;
}

// Takes bytes from the front of the input; zeros once it is used up.
struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    int32_t Signed(int32_t low, int32_t span) { return low + Byte() % span; }
};

void Check(bool condition) {
    if (!condition) abort();
}

// Reads every line of every page in several ways, and searches.
void Exercise(ClvDocView* view, const char* text) {
    for (int32_t page = 0; page < view->page_count; ++page) {
        if (!ClvSetPage(view, page)) continue;
        for (int32_t line = 0; line < view->line_count; ++line) {
            const char* whole = ClvGetLine(view, line, 0, 0, 0, 0, 0);
            Check(whole != nullptr);
            ClvGetLine(view, line, 3, 0, 0, 0, 0);
            ClvGetLine(view, line, 2, 1, 7, 1, 1);
            ClvGetLine(view, line, 0, 5, 40, 1, 0);
            ClvGetOverstruckLine(view, line, 1, 0);
        }
        int32_t found = -1;
        for (int32_t field = -1; field < 3; ++field) {
            if (ClvFindString(view, page + 1, -1, 1, field, text, 0, &found, 0)) {
                Check(found >= 0 && found < view->line_count);
            }
            ClvFindString(view, page + 1, -1, 0, field, text, 1, &found, 0);
        }
    }
}

void Document(Input in) {
    static const char kFormats[] = {'F', 'V', 'S'};
    static const char kControls[] = {'N', 'A', 'M'};
    static const int32_t kPages[] = {850, 37, 939, 1208, 819, 1200, 4711};
    static const char* const kDelimiters[] = {"", "0A", "0D0A", "25", "G1", "0A0B0C0D0E0F"};
    static const char kOverstrike[] = {'S', 'M', 'F'};

    ClvDocDesc desc{};
    desc.record_format = kFormats[in.Byte() % 3];
    desc.record_length = in.Signed(-2, 300) + (in.Byte() % 8 == 0 ? 33000 : 0);
    desc.carriage_control = kControls[in.Byte() % 3];
    desc.table_reference = in.Byte() % 2;
    desc.code_page = kPages[in.Byte() % 7];
    desc.print_mode = "123AN"[in.Byte() % 5];
    strcpy(desc.record_delimiter, kDelimiters[in.Byte() % 6]);
    desc.lines_per_page = in.Signed(-1, 12);
    desc.page_header_rows = in.Signed(-1, 4);
    desc.field_header_rows = in.Signed(-1, 4);
    desc.validation_row = in.Signed(-1, 4);
    desc.validation_col = in.Signed(-2, 8);
    desc.validation_value[0] = in.Byte() % 2 ? '\0' : 'A';
    ClvViewField fields[4] = {};
    desc.field_count = in.Byte() % 5;
    for (int32_t i = 0; i < desc.field_count; ++i) {
        fields[i].start = in.Signed(-3, 40);
        fields[i].end = in.Signed(-3, 40) + (in.Byte() % 16 == 0 ? 40000 : 0);
    }
    desc.fields = desc.field_count > 0 ? fields : nullptr;
    CsvLogView& view = desc.log_view;
    view.overstrike = kOverstrike[in.Byte() % 3];
    view.lock_header = in.Byte() % 2;
    view.locked_fields = in.Signed(-2, 8);
    view.display_count = in.Signed(-1, 7);
    for (int32_t i = 0; i < view.display_count; ++i) view.display_order[i] = in.Signed(-2, 8);
    const bool converters = in.Byte() % 2;
    const int32_t local = in.Byte() % 2 ? 1208 : 850;
    char text[3] = {static_cast<char>(in.Byte() % 64 + ' '), static_cast<char>(in.Byte()), 0};

    Memory memory{in.data, in.size, 0};
    desc.source = &memory;
    ClvContext* context = nullptr;
    if (!ClvInit(&context, MemoryCallback, NoTables, nullptr, nullptr, 0, 0, local,
                 converters ? 1 : 0, converters ? Icu() : nullptr)) {
        return;
    }
    if (ClvDocView* opened = ClvInitDoc(context, &desc, 0, nullptr, nullptr)) {
        Exercise(opened, text);
        ClvTermDoc(opened);
    }
    KovFoundLine* found = nullptr;
    uint32_t bytes = 0;
    Check(ClvCreateFindList(context, &desc, 7, -1, text, 0, &found, &bytes) == 1);
    Check(bytes % sizeof(KovFoundLine) == 0);
    ClvFreeFindList(found, bytes);
    memory.position = 0;
    ClvGetDocData(context, &desc, 3);
    free(desc.edited_view);
    ClvTerm(context);
}

// A page with a header row, a field-header row and data lines, structured
// by the fields Acct (columns 2-11) and Name (12-21) shown as Name, Acct.
constexpr char kStructured[] =
    "1REPORT01 monthly\n ACCOUNT   NAME\n 0123456789ABCDEFGHIJ\n 1,234.56  abc ?*\n0short\n";

void Condition(Input in) {
    std::deque<std::string> texts;
    std::vector<ClvFindItem> items;
    while (in.size > 0 && items.size() < 64) {
        ClvFindItem item{};
        switch (in.Byte() % 5) {
            case 0:
                item.kind = CLV_ITEM_FIELD;
                item.field = in.Signed(-2, 6);
                break;
            case 1: {
                static const double kNumbers[] = {0, 1, -1, 2.5, 1e300, -1e300, 1e-300, 1e12};
                item.kind = CLV_ITEM_NUMBER;
                item.number = kNumbers[in.Byte() % 8] * in.Signed(-3, 7);
                break;
            }
            case 2: {
                const size_t n = std::min<size_t>(in.Byte() % 12, in.size);
                texts.emplace_back(reinterpret_cast<const char*>(in.data), n);
                texts.back().resize(strlen(texts.back().c_str()));
                in.data += n;
                in.size -= n;
                item.kind = CLV_ITEM_TEXT;
                item.text = texts.back().data();
                break;
            }
            case 3:
                item.kind = CLV_ITEM_OPERATOR;
                item.op = in.Signed(-1, CLV_OP_COUNT + 2);
                item.operands = in.Signed(-1, 7);
                break;
            default:
                item.kind = in.Signed(-1, 8);
                break;
        }
        items.push_back(item);
    }
    if (items.empty()) return;
    for (size_t i = 0; i + 1 < items.size(); ++i) items[i].next = &items[i + 1];

    ClvDocDesc desc{};
    desc.record_format = 'S';
    strcpy(desc.record_delimiter, "0A");
    desc.carriage_control = 'A';
    desc.code_page = 850;
    desc.page_header_rows = 1;
    desc.field_header_rows = 1;
    desc.validation_row = 1;
    desc.validation_col = 2;
    strcpy(desc.validation_value, "REPORT01");
    ClvViewField fields[2] = {{0, 0, 2, 11, "Acct"}, {0, 0, 12, 21, "Name"}};
    desc.field_count = 2;
    desc.fields = fields;
    desc.log_view.overstrike = 'S';
    desc.log_view.display_count = 2;
    desc.log_view.display_order[0] = 2;
    desc.log_view.display_order[1] = 1;
    Memory memory{reinterpret_cast<const uint8_t*>(kStructured), sizeof kStructured - 1, 0};
    desc.source = &memory;
    ClvContext* context = nullptr;
    if (!ClvInit(&context, MemoryCallback, NoTables, nullptr, nullptr, 0, 0, 1208, 1, Icu())) {
        return;
    }
    if (ClvDocView* view = ClvInitDoc(context, &desc, 0, nullptr, nullptr)) {
        int32_t found = -1;
        for (const int32_t start : {-1, 0, 3, 9}) {
            for (const uint8_t forward : {0, 1}) {
                if (ClvFindString(view, 1, start, forward, -1, items.data(), 0, &found, 1)) {
                    Check(found >= view->first_data_line && found < view->line_count);
                }
            }
        }
        for (const std::string& text : texts) Exercise(view, text.c_str());
        ClvTermDoc(view);
    }
    ClvTerm(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 70000) return 0;
    Input in{data + 1, size - 1};
    if (data[0] % 2 == 0) {
        Document(in);
    } else {
        Condition(in);
    }
    return 0;
}
