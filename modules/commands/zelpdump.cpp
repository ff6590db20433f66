// Stand-in for the installation's PDF dump program. The server runs it to
// search a PDF document:
//
//   zelpdump -S text -f document -Z marker
//
// and it removes the marker when the document holds the text, letters
// compared without regard to case: in its bytes as they stand or in any of
// its FlateDecode streams, inflated. A stream that does not inflate to its
// end is searched as far as it goes.
#include <zlib.h>

#include <iostream>
#include <string>
#include <string_view>

#include "modules/commands/options.h"
#include "modules/commands/standin.h"

namespace {

// The inflated bytes of a zlib stream, as far as they inflate.
std::string Inflate(std::string_view in) {
    std::string out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
    }  // Z_STREAM_END, the input run out (Z_BUF_ERROR) or bad data
    inflateEnd(&z);
    return out;
}

// Whether a FlateDecode stream of the document holds the text. A stream is
// the bytes after a "stream" keyword and its end of line whose dictionary
// (the bytes since the previous "endstream", or the start) names
// /FlateDecode.
bool InAStream(const std::string& bytes, const std::string& text) {
    size_t from = 0;  // where the current object's dictionary may start
    size_t at = 0;
    while ((at = bytes.find("stream", at)) != std::string::npos) {
        const bool ends = at >= 3 && bytes.compare(at - 3, 3, "end") == 0;
        size_t data = at + 6;
        if (bytes.compare(data, 2, "\r\n") == 0) {
            data += 2;
        } else if (data < bytes.size() && (bytes[data] == '\n' || bytes[data] == '\r')) {
            data += 1;
        } else {
            at = data;
            continue;
        }
        if (ends) {
            from = at;
            at = data;
            continue;
        }
        const std::string_view dictionary(bytes.data() + from, at - from);
        if (dictionary.find("/FlateDecode") != std::string_view::npos &&
            standin::Contains(Inflate(std::string_view(bytes).substr(data)), text)) {
            return true;
        }
        at = data;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    commands::Options options;
    const bool parsed = commands::ParseOptions(argc, argv, "SfZ", "", &options);
    const std::string* text = commands::Value(options, 'S');
    const std::string* document = commands::Value(options, 'f');
    const std::string* marker = commands::Value(options, 'Z');
    if (!parsed || text == nullptr || document == nullptr || marker == nullptr ||
        !options.operands.empty()) {
        if (!parsed) std::cerr << "zelpdump: " << options.error << "\n";
        return standin::Usage(argv[0], "-S text -f document -Z marker");
    }
    standin::Record(argc, argv, marker->c_str());
    if (standin::Mode("fail")) return 1;
    const auto bytes = standin::ReadFile(document->c_str());
    if (!bytes) return 1;
    const bool found = standin::Contains(*bytes, *text) || InAStream(*bytes, *text);
    return found ? standin::Succeed(marker->c_str()) : 0;
}
