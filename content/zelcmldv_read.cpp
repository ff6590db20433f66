// Reading the records of a line-data document through the data callback and
// translating each into a line of the local code page; what the page rules
// need to know about a record; the code-page table cache and its text form.
//
// Records come in three formats: fixed length ('F'), led by a 2-byte
// big-endian length ('V'), or ended by delimiter bytes ('S'). Delimited
// records are read in blocks of CLV_STREAM_BLOCK bytes held in the record
// buffer. A record is translated by a converter of the code-page layer when
// the view has one, else byte by byte through a 256-byte table (double-byte
// codes through the context's DBCS table).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "content/zelcmldvp.h"

namespace clvp {
namespace {

constexpr unsigned char kShiftOut = 0x0E;
constexpr unsigned char kShiftIn = 0x0F;
constexpr unsigned char kFormFeed = 0x0C;

// Reads up to n bytes, going on after short reads until the data ends or a
// read fails; the bytes read.
int32_t ReadFull(ClvDocView* view, char* buffer, int32_t n) {
    ClvContext* context = view->context;
    int32_t total = 0;
    while (total < n) {
        int64_t got = 0;
        if (!context->data_callback(view->doc, 'R', n - total, &got, buffer + total) || got <= 0) {
            break;
        }
        total += static_cast<int32_t>(std::min<int64_t>(got, n - total));
    }
    return total;
}

bool ReadFixed(ClvDocView* view, char** data, int32_t* length) {
    const int32_t size = view->doc->record_length;
    if (view->end_of_data || size < 1 || size > CLV_RECORD_MAX) return false;
    const int32_t got = ReadFull(view, view->record, size);
    if (got < size) view->end_of_data = 1;
    if (got == 0) return false;
    *data = view->record;
    *length = got;
    view->next_offset += got;
    return true;
}

// A clean end of the data, or a length prefix cut short by it, gives no
// record: an empty last record would show as a line that is not in the
// document.
bool ReadVariable(ClvDocView* view, char** data, int32_t* length) {
    if (view->end_of_data) return false;
    unsigned char prefix[2];
    if (ReadFull(view, reinterpret_cast<char*>(prefix), 2) < 2) {
        view->end_of_data = 1;
        return false;
    }
    const int32_t size = prefix[0] << 8 | prefix[1];
    if (size > CLV_RECORD_MAX) {
        view->end_of_data = 1;
        return false;
    }
    const int32_t got = ReadFull(view, view->record, size);
    if (got < size) view->end_of_data = 1;
    *data = view->record;
    *length = got;
    view->next_offset += 2 + got;
    return true;
}

// The text up to the next delimiter. A block without any delimiter holds part
// of a line longer than the block: its bytes go out as a record of their own
// (less the few that may begin a delimiter) and reading goes on, so that a
// long line never ends the document.
bool ReadStream(ClvDocView* view, char** data, int32_t* length) {
    const auto* delimiter = reinterpret_cast<const char*>(view->delimiter);
    const int32_t dlen = view->delimiter_length;
    for (;;) {
        char* start = view->record + view->position;
        const int32_t held = view->data_end - view->position;
        const char* found = static_cast<const char*>(memmem(start, held, delimiter, dlen));
        if (found != nullptr) {
            *data = start;
            *length = static_cast<int32_t>(found - start);
            view->position += *length + dlen;
            view->next_offset += *length + dlen;
            return true;
        }
        if (!view->end_of_data) {
            if (view->position > 0) {
                memmove(view->record, start, held);
                view->data_end = held;
                view->position = 0;
            }
            if (view->data_end < CLV_STREAM_BLOCK) {
                const int32_t want = CLV_STREAM_BLOCK - view->data_end;
                const int32_t got = ReadFull(view, view->record + view->data_end, want);
                if (got < want) view->end_of_data = 1;
                view->data_end += got;
                continue;
            }
            *data = view->record;
            *length = CLV_STREAM_BLOCK - (dlen - 1);
            view->position = *length;
            view->next_offset += *length;
            return true;
        }
        if (held == 0) return false;
        *data = start;
        *length = held;
        view->position = view->data_end;
        view->next_offset += held;
        return true;
    }
}

// Appends to the line buffer, never past its capacity; notes a cut.
class Output {
  public:
    Output(char* buffer, int32_t capacity) : p_(buffer), capacity_(capacity) {}
    void Put(unsigned char c) {
        if (n_ < capacity_) {
            p_[n_++] = static_cast<char>(c);
        } else {
            cut_ = true;
        }
    }
    void Put2(uint16_t code) {
        Put(static_cast<unsigned char>(code >> 8));
        Put(static_cast<unsigned char>(code & 0xFF));
    }
    int32_t length() const { return n_; }
    bool cut() const { return cut_; }

  private:
    char* p_;
    int32_t capacity_;
    int32_t n_ = 0;
    bool cut_ = false;
};

void TranslateByTable(ClvDocView* view, const unsigned char* in, int32_t n, Output& out) {
    const unsigned char* table = view->table;
    const bool machine = view->cc_table == MachineCarriageControls;
    const bool keep_form_feed = view->cc_table == NoCarriageControls;
    const char mode = view->doc->print_mode;
    const unsigned char blank = view->blank;
    // Control and table-reference bytes are single bytes whatever the page;
    // a machine control byte is a code of its own and stays as it is.
    const int32_t prefix = std::min(view->data_start, n);
    int32_t i = 0;
    for (; i < prefix; ++i) out.Put(i == 0 && machine ? in[0] : table[in[i]]);
    auto single = [&](unsigned char b) {
        out.Put(b == kFormFeed && keep_form_feed ? kFormFeed : table[b]);
    };
    switch (view->table_kind) {
        case 'D':
            for (; i + 1 < n; i += 2)
                out.Put2(ConvertDbcsChar(view->context, in[i] << 8 | in[i + 1]));
            if (i < n) out.Put(blank);
            break;
        case 'C': {
            bool dbcs = false;
            while (i < n) {
                const unsigned char b = in[i];
                if (!dbcs) {
                    if (b == kShiftOut) {
                        dbcs = true;
                        if (mode == '1') out.Put(blank);
                    } else {
                        single(b);
                    }
                    ++i;
                } else if (b == kShiftIn) {
                    dbcs = false;
                    if (mode == '1') out.Put(blank);
                    if (mode == '3') out.Put(blank), out.Put(blank);
                    ++i;
                } else if (i + 1 < n) {
                    out.Put2(ConvertDbcsChar(view->context, b << 8 | in[i + 1]));
                    i += 2;
                } else {
                    out.Put(blank);  // half a double-byte code at the record's end
                    ++i;
                }
            }
            break;
        }
        default:
            for (; i < n; ++i) single(in[i]);
            break;
    }
}

void Report(ClvDocView* view, int code) {
    if (view->context->problem_callback) view->context->problem_callback(view->doc, code);
}

void Translate(ClvDocView* view, const char* data, int32_t n) {
    // One byte stays free for the terminator.
    const int32_t capacity = view->line_capacity - 1;
    if (view->doc->orientation == 'S') {
        const int32_t copied = std::min(n, capacity);
        memcpy(view->line, data, copied);
        view->line_length = copied;
        if (copied < n) Report(view, CLV_PROBLEM_BAD_TEXT);
        return;
    }
    if (view->converter != nullptr) {
        int32_t kept = 0;
        if (view->cc_table == MachineCarriageControls && n > 0) {
            view->line[0] = data[0];
            kept = 1;
        }
        size_t length = capacity - kept;
        int rc = KovICU_Convert(view->converter, data + kept, n - kept, view->line + kept, &length);
        if (rc != KOVICU_RC_OK) {
            Report(view, CLV_PROBLEM_BAD_TEXT);
            if (rc != KOVICU_RC_OUTPUT_CUT) length = 0;
        }
        view->line_length = kept + static_cast<int32_t>(length);
        return;
    }
    Output out(view->line, capacity);
    TranslateByTable(view, reinterpret_cast<const unsigned char*>(data), n, out);
    view->line_length = out.length();
    if (out.cut()) Report(view, CLV_PROBLEM_BAD_TEXT);
}

// Pads the line with blanks to the longest line plus the control bytes, as
// far as the line buffer holds.
void Pad(ClvDocView* view) {
    const int32_t want = view->longest_line + view->data_start;
    const int32_t have = CountChars(view, view->line, view->line_length);
    const int32_t room = view->line_capacity - 1 - view->line_length;
    const int32_t add = std::min(want - have, room);
    if (add <= 0) return;
    memset(view->line + view->line_length, view->blank, add);
    view->line_length += add;
}

// One line of a code-page table text: four blank-separated tokens, the
// second the source byte and the fourth the target byte.
void ParseTableLine(const ClvTableLine& line, unsigned char* table) {
    if (line[0] == ';' || line[0] == '\n') return;
    const char* tokens[4];
    int count = 0;
    size_t i = 0;
    const size_t size = sizeof(ClvTableLine);
    while (count < 4) {
        while (i < size && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == size || line[i] == '\0' || line[i] == '\n' || line[i] == '\r') break;
        tokens[count++] = line + i;
        while (i < size && line[i] != ' ' && line[i] != '\t' && line[i] != '\0' &&
               line[i] != '\n' && line[i] != '\r') {
            ++i;
        }
    }
    // A token that ends at the line's last byte has no room for two digits.
    if (count < 4 || tokens[1] + 2 > line + size || tokens[3] + 2 > line + size) return;
    const int32_t source = atox(tokens[1], 2);
    const int32_t target = atox(tokens[3], 2);
    if (target != 0) table[source] = static_cast<unsigned char>(target);
}

}  // namespace

bool SeekTo(ClvDocView* view, int64_t offset) {
    int64_t unused = 0;
    if (!view->context->data_callback(view->doc, 'S', offset, &unused, nullptr)) return false;
    view->next_offset = offset;
    view->end_of_data = 0;
    view->data_end = 0;
    view->position = 0;
    return true;
}

int GetLine(ClvDocView* view) {
    char* data = nullptr;
    int32_t n = 0;
    view->record_offset = view->next_offset;
    bool read = false;
    switch (view->doc->record_format) {
        case 'F':
            read = ReadFixed(view, &data, &n);
            break;
        case 'V':
            read = ReadVariable(view, &data, &n);
            break;
        case 'S':
            read = ReadStream(view, &data, &n);
            break;
        default:
            break;
    }
    if (!read) return 1;
    view->record_length = n;
    const char blank = view->ebcdic ? 0x40 : 0x20;
    for (char* p = data; (p = static_cast<char*>(memchr(p, 0, data + n - p))) != nullptr;)
        *p = blank;

    Translate(view, data, n);
    view->data_byte = CharToByte(view, view->line, view->line_length, view->data_start);
    if (view->string_exit) {
        view->string_exit(view->doc, view->line + view->data_byte,
                          view->line_length - view->data_byte);
    }
    if (view->line_pad) Pad(view);
    view->line[view->line_length] = '\0';
    return 0;
}

RecordKind Classify(const ClvDocView* view) {
    RecordKind kind{};
    const bool has_cc = view->cc_table != NoCarriageControls;
    const bool machine = view->cc_table == MachineCarriageControls;
    const auto* line = reinterpret_cast<const unsigned char*>(view->line);
    kind.has_text = view->line_length > view->data_byte;
    if (has_cc) {
        kind.control = view->line_length > 0 ? line[0] : 0;
    } else if (kind.has_text && line[view->data_byte] == kFormFeed) {
        kind.form_feed = true;
        kind.control = kFormFeed;
    }
    kind.row = view->cc_rows[kind.control];
    kind.comment = machine && view->context->ignore_comments && kind.control == 0x03;
    kind.only_page = machine && kind.control == 0x8B && view->record_length == 1;
    return kind;
}

int32_t CountedLines(const RecordKind& kind) {
    return (kind.only_page ? 0 : 1) + kind.row->blanks_before + kind.row->blanks_after;
}

bool Overprints(const ClvDocView* view, const RecordKind& kind, unsigned char prev_control) {
    const char mode = view->doc->log_view.overstrike;
    if ((mode != 'M' && mode != 'F') || !kind.has_text) return false;
    if (view->cc_table == MachineCarriageControls) return prev_control == 0x01;
    if (view->cc_table == NoCarriageControls) return false;
    return kind.control == view->overprint;
}

int32_t TextStart(const ClvDocView* view, const RecordKind& kind) {
    return view->data_byte + (kind.form_feed ? 1 : 0);
}

// ---- Translation tables --------------------------------------------------------------

const unsigned char* FindCodepageTable(ClvContext* context, int32_t code_page) {
    ZelOS_WaitForMutex(context->table_mutex);
    ClvCodepageTable* entry = context->first_table;
    while (entry && entry->code_page != code_page) entry = entry->next;
    if (entry == nullptr &&
        (entry = static_cast<ClvCodepageTable*>(calloc(1, sizeof(ClvCodepageTable)))) != nullptr) {
        entry->code_page = code_page;
        const ClvTableLine* lines = nullptr;
        int32_t count = 0;
        if (context->table_callback(code_page, &lines, &count) && lines && count > 0) {
            memset(entry->table, 0x20, sizeof entry->table);
            for (int32_t i = 0; i < count; ++i) ParseTableLine(lines[i], entry->table);
        } else if (KovICU_IsEBCDIC(code_page)) {
            memcpy(entry->table, DefaultEbcdicToAsciiTable, sizeof entry->table);
        } else {
            for (int i = 0; i < 256; ++i) entry->table[i] = static_cast<unsigned char>(i);
        }
        (context->last_table ? context->last_table->next : context->first_table) = entry;
        context->last_table = entry;
    }
    ZelOS_ReleaseMutex(context->table_mutex);
    return entry ? entry->table : nullptr;
}

uint16_t ConvertDbcsChar(const ClvContext* context, uint16_t code) {
    constexpr uint16_t kBlank = 0x4040;
    const int32_t entries = context->dbcs_entries;
    if (code == 0xFCFC || context->dbcs_table == nullptr || entries == 0 ||
        code > 0x413F + entries) {
        return kBlank;
    }
    if (code < 0x4141) return code == kBlank ? context->dbcs_table[0] : kBlank;
    int32_t index = code - 0x4140;
    if (context->dbcs_kind == 16) {
        if (code > 0x8440) {
            index = code - 0x5D31;
        } else if (code > 0x5040) {
            index = code - 0x4583;
        }
    }
    return index >= 0 && index < entries ? context->dbcs_table[index] : kBlank;
}

int32_t atox(const char* text, int n) {
    int32_t value = 0;
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return 0;
        }
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace clvp
