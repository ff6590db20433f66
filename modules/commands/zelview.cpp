// Stand-in for the installation's document viewer. The server runs it with
// one of three argument vectors:
//
//   zelview -S text -Z marker document        search: the marker goes when the
//                                             document holds the text
//   zelview -p pages -z out -Z marker input   extraction: the pages go to the
//                                             end of `out`, then the marker
//   zelview [words...] file                   conversion: the file as line
//                                             data on standard output
//
// The words of a conversion are the installation's conversion parameters;
// the stand-in has none and passes over them. A file of AFP structured
// fields converts to the text of its presentation text fields, a line for
// each line, a form feed before each page after the first; a file that
// holds no structured fields is copied as it stands. A file that starts as
// structured fields and then breaks fails with status 1, so that a cut
// document never passes for a converted one.
//
// A document's pages are its pieces up to and including each End Page field
// when it is AFP, else its pieces between form feeds (a form feed starts
// each page after the first and stays with it). Pages are ranges
// "first-last" joined by ",", counted from 1, appended in the list's order;
// pages beyond the document add nothing. The search compares bytes without
// regard to case, in the document and, for AFP, in its text.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "modules/commands/afp.h"
#include "modules/commands/options.h"
#include "modules/commands/standin.h"

namespace {

constexpr const char* kForms =
    "-S text -Z marker document | -p pages -z out -Z marker input | [words...] file";

std::vector<std::string_view> Pages(std::string_view bytes) {
    std::vector<afp::Field> fields;
    if (afp::Fields(bytes, &fields) == afp::Walk::kFields) return afp::Pages(bytes, fields);
    std::vector<std::string_view> pages;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\f' && i > start) {
            pages.push_back(bytes.substr(start, i - start));
            start = i;
        }
    }
    pages.push_back(bytes.substr(start));
    return pages;
}

// The pages of the list in order; false for a list that is not one.
bool Select(const std::string& list, const std::vector<std::string_view>& pages, std::string* out) {
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string range = list.substr(at, end - at);
        const size_t dash = range.find('-');
        if (dash == std::string::npos || dash == 0 || dash + 1 == range.size() ||
            range.find_first_not_of("0123456789-") != std::string::npos) {
            return false;
        }
        const long first = std::strtol(range.c_str(), nullptr, 10);
        const long last = std::strtol(range.c_str() + dash + 1, nullptr, 10);
        if (first < 1 || last < 1) return false;
        for (long page = first; page <= last && page <= static_cast<long>(pages.size()); ++page) {
            *out += pages[page - 1];
        }
        at = end + 1;
    }
    return true;
}

int Search(const std::string& text, const std::string& marker, const std::string& document) {
    const auto bytes = standin::ReadFile(document.c_str());
    if (!bytes) return 1;
    bool found = standin::Contains(*bytes, text);
    std::vector<afp::Field> fields;
    if (!found && afp::Fields(*bytes, &fields) == afp::Walk::kFields) {
        std::string lines;
        if (!afp::Text(fields, &lines)) return 1;
        found = standin::Contains(lines, text);
    }
    return found ? standin::Succeed(marker.c_str()) : 0;
}

int Extract(const std::string& list, const std::string& out, const std::string& marker,
            const std::string& input) {
    const auto bytes = standin::ReadFile(input.c_str());
    std::string selected;
    if (!bytes || !Select(list, Pages(*bytes), &selected)) return 1;
    std::ofstream to(out, std::ios::binary | std::ios::app);
    to << selected;
    to.close();
    return to ? standin::Succeed(marker.c_str()) : 1;
}

int Convert(const std::string& file) {
    const auto bytes = standin::ReadFile(file.c_str());
    if (!bytes) {
        std::cerr << "zelview: cannot read " << file << "\n";
        return 1;
    }
    std::vector<afp::Field> fields;
    size_t broken_at = 0;
    std::string lines;
    switch (afp::Fields(*bytes, &fields, &broken_at)) {
        case afp::Walk::kNone:
            lines = *bytes;
            break;
        case afp::Walk::kBroken:
            std::cerr << "zelview: " << file << ": no structured field at offset " << broken_at
                      << "\n";
            return 1;
        case afp::Walk::kFields:
            if (!afp::Text(fields, &lines)) {
                std::cerr << "zelview: cannot read the EBCDIC text of " << file << "\n";
                return 1;
            }
            break;
    }
    return standin::WriteAll(STDOUT_FILENO, lines) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    commands::Options options;
    if (first == "-S" || first == "-p") {
        if (!commands::ParseOptions(argc, argv, "SZpz", "", &options)) {
            std::cerr << "zelview: " << options.error << "\n";
            return standin::Usage(argv[0], kForms);
        }
        const std::string* text = commands::Value(options, 'S');
        const std::string* pages = commands::Value(options, 'p');
        const std::string* out = commands::Value(options, 'z');
        const std::string* marker = commands::Value(options, 'Z');
        const bool search = text != nullptr && pages == nullptr && out == nullptr;
        const bool extract = pages != nullptr && out != nullptr && text == nullptr;
        if (marker == nullptr || options.operands.size() != 1 || (!search && !extract)) {
            return standin::Usage(argv[0], kForms);
        }
        standin::Record(argc, argv, marker->c_str());
        if (standin::Mode("fail")) return 1;
        const std::string& document = options.operands[0];
        return search ? Search(*text, *marker, document) : Extract(*pages, *out, *marker, document);
    }
    // A conversion: every word but the last is a conversion parameter.
    commands::ParseOptions(argc, argv, "", "", &options);
    if (options.operands.empty()) return standin::Usage(argv[0], kForms);
    standin::Record(argc, argv, nullptr);
    if (standin::Mode("fail")) return 1;
    return Convert(options.operands.back());
}
