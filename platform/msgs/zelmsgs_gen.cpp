// Build-time generator of the built-in message table.
//
// Reads the checked-in data file (one line per row in row-index order:
// number, severity, flags, log class mask, English text, separated by tabs;
// '#' lines are comments) and writes a C++ source that defines the table as
// constant data. It refuses a file whose shape is wrong (row count, numbers
// out of order, a row without a message that carries anything), so a
// mistake in the data file breaks the build instead of shifting every row
// index after it.
//
// zelmsgs.cpp holds the table's users; this program only turns data into code.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 2244;

struct Row {
    long number = 0;
    long severity = 0;
    long flags = 0;
    unsigned long log_class = 0;
    bool has_text = false;
    std::string text;
};

bool ParseLong(const std::string& field, int base, long* out) {
    if (field.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(field.c_str(), &end, base);
    if (*end != '\0') return false;
    *out = v;
    return true;
}

// Undoes the data file's escapes: \n line feed, \t tab, \\ backslash.
bool Unescape(const std::string& in, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out->push_back(in[i]);
            continue;
        }
        if (++i == in.size()) return false;
        switch (in[i]) {
            case 'n':
                out->push_back('\n');
                break;
            case 't':
                out->push_back('\t');
                break;
            case '\\':
                out->push_back('\\');
                break;
            default:
                return false;
        }
    }
    return true;
}

// A C string literal for `text`: printable ASCII stays, everything else
// (and the quote, the backslash and '?', to keep clear of trigraphs) is
// written as an octal escape.
std::string Literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

bool Fail(const std::string& where, const std::string& why) {
    std::cerr << where << ": " << why << "\n";
    return false;
}

bool ReadRows(const char* path, std::vector<Row>* rows) {
    std::ifstream in(path);
    if (!in) return Fail(path, "cannot open");
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        std::string where = std::string(path) + ":" + std::to_string(line_no);
        if (!line.empty() && line.back() == '\r') return Fail(where, "carriage return in line");
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = SplitTabs(line);
        if (f.size() != 5) return Fail(where, "expected 5 tab-separated fields");
        Row row;
        long log_class = 0;
        if (!ParseLong(f[0], 10, &row.number) || !ParseLong(f[1], 10, &row.severity) ||
            !ParseLong(f[2], 10, &row.flags) || !ParseLong(f[3], 16, &log_class)) {
            return Fail(where, "bad number field");
        }
        row.log_class = static_cast<unsigned long>(log_class);
        if (row.number < 0 || row.number > 99999) return Fail(where, "message number out of range");
        if (row.severity < 0 || row.severity > 5) return Fail(where, "severity out of range");
        if (row.flags < 0 || row.flags > 7) return Fail(where, "flags out of range");
        if (log_class < 0 || log_class > 0x1f) return Fail(where, "log class out of range");
        row.has_text = !f[4].empty();
        if (!Unescape(f[4], &row.text)) return Fail(where, "bad escape in text");
        rows->push_back(row);
    }
    if (rows->size() != kRows) {
        return Fail(path, "expected " + std::to_string(kRows) + " rows, found " +
                              std::to_string(rows->size()));
    }
    // Numbers ascend through the rows that hold a message; a row without one
    // (number 0 after row 0) carries nothing.
    long last = 0;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const Row& r = (*rows)[i];
        std::string where = std::string(path) + ": row " + std::to_string(i);
        if (r.number == 0) {
            if (i != 0 && (r.severity != 0 || r.flags != 0 || r.log_class != 0 || r.has_text))
                return Fail(where, "a row without a message carries data");
            continue;
        }
        if (r.number <= last) return Fail(where, "message numbers must ascend");
        last = r.number;
    }
    return true;
}

bool WriteTable(const char* path, const std::vector<Row>& rows) {
    std::ostringstream out;
    out << "// Generated from platform/msgs/zelmsgs.tsv by zelmsgs_gen. Do not edit.\n"
        << "#include \"platform/zelmsgs.h\"\n\n"
        << "extern const KovMsgsInfo KovMSGSP_BuiltinTable[kKovMsgsRows];\n"
        << "const KovMsgsInfo KovMSGSP_BuiltinTable[kKovMsgsRows] = {\n";
    for (const Row& r : rows) {
        out << "    {" << r.number << ", " << r.number << ", " << r.severity << ", 0x" << std::hex
            << r.log_class << std::dec << ", " << r.flags << ", "
            << (r.has_text ? Literal(r.text) : std::string("nullptr")) << "},\n";
    }
    out << "};\n";
    // Write to a temporary name and rename, so an interrupted build never
    // leaves a half-written table behind.
    std::string tmp = std::string(path) + ".tmp";
    {
        std::ofstream file(tmp, std::ios::trunc);
        file << out.str();
        if (!file.flush()) return Fail(tmp, "cannot write");
    }
    if (std::rename(tmp.c_str(), path) != 0) return Fail(path, "cannot rename into place");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zelmsgs_gen TABLE.tsv OUTPUT.cpp\n";
        return 2;
    }
    std::vector<Row> rows;
    if (!ReadRows(argv[1], &rows)) return 1;
    if (!WriteTable(argv[2], rows)) return 1;
    return 0;
}
