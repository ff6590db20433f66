// Stand-in for the installation's document viewer. The server runs it for
// AFP documents with one of two argument vectors:
//
//   zelview -S text -Z marker document        search: the marker goes when the
//                                             document holds the text
//   zelview -p pages -z out -Z marker input   extraction: the pages go to the
//                                             end of `out`, then the marker
//
// A document's pages here are its pieces between form feeds (a form feed
// starts each page after the first and stays with it); the search compares
// bytes without regard to case. Pages are ranges "first-last" joined by ",",
// counted from 1; pages beyond the document add nothing.
#include <fstream>
#include <string>
#include <vector>

#include "modules/commands/standin.h"

namespace {

std::vector<std::string> Pages(const std::string& bytes) {
    std::vector<std::string> pages(1);
    for (char c : bytes) {
        if (c == '\f' && !pages.back().empty()) pages.emplace_back();
        pages.back() += c;
    }
    return pages;
}

// The pages of the list in order; false for a list that is not one.
bool Select(const std::string& list, const std::vector<std::string>& pages, std::string* out) {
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

int Search(const char* text, const char* marker, const char* document) {
    const auto bytes = standin::ReadFile(document);
    if (!bytes) return 1;
    return standin::Contains(*bytes, text) ? standin::Succeed(marker) : 0;
}

int Extract(const char* list, const char* out, const char* marker, const char* input) {
    const auto bytes = standin::ReadFile(input);
    std::string selected;
    if (!bytes || !Select(list, Pages(*bytes), &selected)) return 1;
    std::ofstream to(out, std::ios::binary | std::ios::app);
    to << selected;
    to.close();
    return to ? standin::Succeed(marker) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string a1 = argc > 1 ? argv[1] : "";
    if (argc == 6 && a1 == "-S" && std::string(argv[3]) == "-Z") {
        standin::Record(argc, argv, argv[4]);
        return standin::Mode("fail") ? 1 : Search(argv[2], argv[4], argv[5]);
    }
    if (argc == 8 && a1 == "-p" && std::string(argv[3]) == "-z" && std::string(argv[5]) == "-Z") {
        standin::Record(argc, argv, argv[6]);
        return standin::Mode("fail") ? 1 : Extract(argv[2], argv[4], argv[6], argv[7]);
    }
    return standin::Usage(argv[0], "-S text -Z marker document | -p pages -z out -Z marker input");
}
