// Stand-in for the installation's PDF dump program. The server runs it to
// search a PDF document:
//
//   zelpdump -S text -f document -Z marker
//
// and it removes the marker when the document's bytes hold the text, letters
// compared without regard to case (which finds the text of a content stream
// that is not compressed).
#include <string>

#include "modules/commands/standin.h"

int main(int argc, char** argv) {
    if (argc != 7 || std::string(argv[1]) != "-S" || std::string(argv[3]) != "-f" ||
        std::string(argv[5]) != "-Z") {
        return standin::Usage(argv[0], "-S text -f document -Z marker");
    }
    standin::Record(argc, argv, argv[6]);
    if (standin::Mode("fail")) return 1;
    const auto bytes = standin::ReadFile(argv[4]);
    if (!bytes) return 1;
    return standin::Contains(*bytes, argv[2]) ? standin::Succeed(argv[6]) : 0;
}
