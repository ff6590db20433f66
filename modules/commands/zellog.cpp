// Stand-in for the installation's system-log command. The system log starts
// it, without waiting, as
//
//   zellog instance date-time pid user identity severity number text file
//
// where file is a stored log document the command now owns, or "". The
// stand-in appends the arguments as one tab-separated line to $ZELLOG_OUT
// (created 0600), copies the document to "$ZELLOG_OUT.<file's name>"
// (0600, never over an existing file) and removes it. The document is
// removed even when nothing can be written: no one else will. Status 0; 1
// with ZELLOG_OUT unset or when the line or the copy cannot be written.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "modules/commands/options.h"
#include "modules/commands/standin.h"

int main(int argc, char** argv) {
    commands::Options options;
    if (!commands::ParseOptions(argc, argv, "", "", &options) || options.operands.size() != 9) {
        return standin::Usage(argv[0],
                              "instance date-time pid user identity severity number text file");
    }
    standin::Record(argc, argv, nullptr);
    if (standin::Mode("fail")) return 1;
    const std::string document = options.operands[8];
    int status = 0;
    const char* out = std::getenv("ZELLOG_OUT");
    if (out == nullptr || *out == '\0') {
        std::cerr << "zellog: ZELLOG_OUT is not set\n";
        status = 1;
    } else {
        if (!standin::AppendPrivate(out, standin::LogLine(options.operands))) {
            std::cerr << "zellog: cannot write " << out << "\n";
            status = 1;
        }
        const std::string copy = std::string(out) + "." + standin::BaseName(document);
        if (!document.empty() && !standin::CopyPrivate(document, copy)) {
            std::cerr << "zellog: cannot copy " << document << " to " << copy << "\n";
            status = 1;
        }
    }
    if (!document.empty() && unlink(document.c_str()) != 0) status = 1;
    return status;
}
