// Stand-in for the installation's PDF to PostScript converter. The server's
// print runs it as
//
//   zelpprnt -f document.pdf -o document.ps
//
// with its standard output and error going to a messages file. A document
// that does not start with "%PDF-" is refused with a message on standard
// error and status 2, and no output file is left; otherwise the output is a
// "%!PS-Adobe-3.0" line followed by the input as it stands, status 0.
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "modules/commands/options.h"
#include "modules/commands/standin.h"

namespace {

constexpr const char* kForms = "-f document.pdf -o output.ps";

int Convert(const std::string& input, const std::string& output) {
    const auto bytes = standin::ReadFile(input.c_str());
    if (!bytes) {
        std::cerr << "zelpprnt: cannot read " << input << "\n";
        return 2;
    }
    if (bytes->compare(0, 5, "%PDF-") != 0) {
        std::cerr << "zelpprnt: " << input << " is not a PDF document\n";
        return 2;
    }
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << "zelpprnt: cannot create " << output << "\n";
        return 1;
    }
    const bool ok = standin::WriteAll(fd, "%!PS-Adobe-3.0\n") && standin::WriteAll(fd, *bytes);
    if (close(fd) != 0 || !ok) {
        // A cut PostScript file must not pass for a converted document.
        unlink(output.c_str());
        std::cerr << "zelpprnt: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    commands::Options options;
    if (!commands::ParseOptions(argc, argv, "fo", "", &options)) {
        std::cerr << "zelpprnt: " << options.error << "\n";
        return standin::Usage(argv[0], kForms);
    }
    const std::string* input = commands::Value(options, 'f');
    const std::string* output = commands::Value(options, 'o');
    if (input == nullptr || output == nullptr || !options.operands.empty()) {
        return standin::Usage(argv[0], kForms);
    }
    standin::Record(argc, argv, output->c_str());
    if (standin::Mode("fail")) return 1;
    return Convert(*input, *output);
}
