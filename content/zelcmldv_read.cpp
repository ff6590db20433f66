// Reading the records of a line-data document through the data callback and
// translating each into a line of the local code page; what the page rules
// need to know about a record; the code-page table cache and its text form.
//
// Records come in three formats: fixed length ('F'), led by a 2-byte
// big-endian length ('V'), or ended by delimiter bytes ('S'). They are read
// a block at a time into the record buffer and translated from there; a
// page is read no further than its end. A record is translated by a
// converter of the code-page layer when the view has one, else byte by byte
// through a 256-byte table (double-byte codes through the context's DBCS
// table).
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

// Makes at least `want` bytes available in the record buffer from
// view->position on, when the data holds them: moves what is left to the
// buffer's start and reads as much as fits (never past view->read_limit).
// The bytes available. Callers want no more than the buffer holds, so a read
// of nothing means the data (or the limit) has ended.
int32_t Fill(ClvDocView* view, int32_t want) {
    const int32_t held = view->data_end - view->position;
    if (held >= want || view->end_of_data) return held;
    if (view->position > 0) {
        memmove(view->record, view->record + view->position, held);
        view->data_end = held;
        view->position = 0;
    }
    int64_t room = view->record_capacity - view->data_end;
    if (view->read_limit >= 0) room = std::min(room, view->read_limit);
    const auto asked = static_cast<int32_t>(room);
    const int32_t got = asked > 0 ? ReadFull(view, view->record + view->data_end, asked) : 0;
    if (got < asked || asked == 0) view->end_of_data = 1;
    view->data_end += got;
    if (view->read_limit >= 0) view->read_limit -= got;
    return view->data_end - view->position;
}

// Takes n bytes from the record buffer as the next record.
void Take(ClvDocView* view, int32_t n, char** data, int32_t* length) {
    *data = view->record + view->position;
    *length = n;
    view->position += n;
    view->next_offset += n;
}

// Nothing more is read: the data cannot go on after what was found.
bool Stop(ClvDocView* view) {
    view->end_of_data = 1;
    view->position = view->data_end;
    return false;
}

bool ReadFixed(ClvDocView* view, char** data, int32_t* length) {
    const int32_t size = view->doc->record_length;
    if (size < 1 || size > CLV_RECORD_MAX) return Stop(view);
    const int32_t held = Fill(view, size);
    if (held == 0) return false;
    Take(view, std::min(held, size), data, length);  // a short last record ends the data
    return true;
}

// A clean end of the data, or a length prefix cut short by it, gives no
// record: an empty last record would show as a line that is not in the
// document.
bool ReadVariable(ClvDocView* view, char** data, int32_t* length) {
    if (Fill(view, 2) < 2) return Stop(view);
    const auto* prefix = reinterpret_cast<const unsigned char*>(view->record + view->position);
    const int32_t size = prefix[0] << 8 | prefix[1];
    if (size > CLV_RECORD_MAX) return Stop(view);
    view->position += 2;
    view->next_offset += 2;
    Take(view, std::min(Fill(view, size), size), data, length);
    return true;
}

// The text up to the next delimiter. When no delimiter begins within
// CLV_STREAM_BLOCK bytes they are part of a longer line: they go out as a
// record of their own and reading goes on, so that a long line never ends
// the document.
bool ReadStream(ClvDocView* view, char** data, int32_t* length) {
    const auto* delimiter = reinterpret_cast<const char*>(view->delimiter);
    const int32_t dlen = view->delimiter_length;
    // Enough bytes to see a delimiter that ends a line of the longest length.
    const int32_t window = std::min(CLV_STREAM_BLOCK + dlen, view->record_capacity);
    for (int32_t held = view->data_end - view->position;; held = Fill(view, held + 1)) {
        const char* start = view->record + view->position;
        if (const auto* found =
                static_cast<const char*>(memmem(start, std::min(held, window), delimiter, dlen))) {
            Take(view, static_cast<int32_t>(found - start), data, length);
            view->position += dlen;
            view->next_offset += dlen;
            return true;
        }
        if (held >= window) {
            Take(view, window - dlen, data, length);
            return true;
        }
        if (view->end_of_data) {
            if (held == 0) return false;
            Take(view, held, data, length);
            return true;
        }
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
    const unsigned char* map = view->byte_map;
    const bool machine = view->cc_table == MachineCarriageControls;
    const char mode = view->doc->print_mode;
    const unsigned char blank = view->blank;
    // Control and table-reference bytes are single bytes whatever the page;
    // a machine control byte is a code of its own and stays as it is.
    const int32_t prefix = std::min(view->data_start, n);
    int32_t i = 0;
    for (; i < prefix; ++i) out.Put(i == 0 && machine ? in[0] : map[in[i]]);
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
                        out.Put(map[b]);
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
            for (; i < n; ++i) out.Put(map[in[i]]);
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
    if (view->converter != nullptr && view->byte_texts && n <= capacity / 4) {
        // Byte by byte through what the converter makes of each: room for
        // four bytes a byte, so each can be copied whole.
        const auto* in = reinterpret_cast<const unsigned char*>(data);
        char* line = view->line;
        int32_t i = 0, length = 0;
        if (view->cc_table == MachineCarriageControls && n > 0) line[length++] = data[i++];
        for (; i < n; ++i) {
            memcpy(line + length, view->byte_text[in[i]], 4);
            length += view->byte_length[in[i]];
        }
        view->line_length = length;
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
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    if (view->table_kind == 'S' && n <= capacity) {
        // One byte for one byte: no bounds to watch.
        auto* line = reinterpret_cast<unsigned char*>(view->line);
        for (int32_t i = 0; i < n; ++i) line[i] = view->byte_map[in[i]];
        if (view->cc_table == MachineCarriageControls && n > 0) line[0] = in[0];
        view->line_length = n;
        return;
    }
    Output out(view->line, capacity);
    TranslateByTable(view, in, n, out);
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

bool SeekTo(ClvDocView* view, int64_t offset, int64_t limit) {
    int64_t unused = 0;
    if (!view->context->data_callback(view->doc, 'S', offset, &unused, nullptr)) return false;
    view->next_offset = offset;
    view->end_of_data = 0;
    view->data_end = 0;
    view->position = 0;
    view->read_limit = limit;
    return true;
}

int GetLine(ClvDocView* view, bool leading) {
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
    if (view->raw_needle != nullptr) {
        if (view->hold_offsets_known) {
            const std::vector<int64_t>& holds = view->hold_offsets;
            // Pages are mostly read forward; a read that goes back looks
            // its place up anew.
            size_t& at = view->hold_next;
            if (at > 0 && holds[at - 1] >= view->record_offset) {
                at = std::lower_bound(holds.begin(), holds.end(), view->record_offset) -
                     holds.begin();
            }
            while (at < holds.size() && holds[at] < view->record_offset) ++at;
            view->record_may_hold = at < holds.size() && holds[at] == view->record_offset;
        } else {
            const int32_t skip = std::min(n, view->data_start);
            view->record_may_hold = MayHold(*view->raw_needle, data + skip, n - skip);
        }
        leading = leading || !view->record_may_hold;
    }
    if (leading) {
        const int32_t prefix = std::min(n, view->data_start + 1);
        const bool machine = view->cc_table == MachineCarriageControls;
        for (int32_t i = 0; i < prefix; ++i) {
            const auto b = static_cast<unsigned char>(data[i] == 0 ? blank : data[i]);
            view->line[i] = static_cast<char>(i == 0 && machine ? b : view->byte_map[b]);
        }
        view->line_length = prefix;
        view->line[prefix] = '\0';
        view->data_byte = std::min(n, view->data_start);
        view->line_chars = n - view->data_byte;
        return 0;
    }
    for (char* p = data; (p = static_cast<char*>(memchr(p, 0, data + n - p))) != nullptr;) {
        *p = blank;
    }

    Translate(view, data, n);
    view->data_byte = CharToByte(view, view->line, view->line_length, view->data_start);
    if (view->string_exit) {
        view->string_exit(view->doc, view->line + view->data_byte,
                          view->line_length - view->data_byte);
    }
    view->line_chars =
        CountChars(view, view->line + view->data_byte, view->line_length - view->data_byte);
    if (view->line_pad) Pad(view);
    view->line[view->line_length] = '\0';
    return 0;
}

void MapBytes(ClvDocView* view) {
    const ClvDocDesc* doc = view->doc;
    view->scan_leading = false;
    view->byte_texts = false;
    if (view->converter == nullptr) {
        // A form feed of a document without carriage control stays one, so
        // that page breaks stay visible.
        const bool keep_form_feed = view->cc_table == NoCarriageControls;
        for (int b = 0; b < 256; ++b) {
            view->byte_map[b] = b == kFormFeed && keep_form_feed ? kFormFeed : view->table[b];
        }
        view->scan_leading = view->table_kind == 'S' && doc->orientation != 'S';
        return;
    }
    // A converter turns each byte of a single-byte page into one character,
    // unless the page is laid out right to left; the local page must count
    // characters the way lines do (one byte each, or UTF-8).
    const int32_t local = view->context->local_code_page;
    if (doc->orientation == 'S' || !KovICU_IsSBCS(doc->code_page) ||
        KovICU_IsBIDI(doc->code_page) || KovICU_IsBIDI(local) ||
        !(KovICU_IsSBCS(local) || view->local_utf8)) {
        return;
    }
    // Such a page converts byte by byte, so records need not go through the
    // converter whole when every byte converts on its own.
    view->byte_texts = true;
    for (int b = 0; b < 256; ++b) {
        const char in = static_cast<char>(b);
        char out[8];
        size_t length = sizeof out;
        const int rc = KovICU_Convert(view->converter, &in, 1, out, &length);
        const bool converted = rc == KOVICU_RC_OK && length >= 1 && length <= 4;
        view->byte_map[b] = converted && length == 1 ? out[0] : 0xFF;
        view->byte_texts = view->byte_texts && converted;
        if (converted) memcpy(view->byte_text[b], out, length);
        view->byte_length[b] = converted ? static_cast<uint8_t>(length) : 0;
    }
    view->scan_leading = true;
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
