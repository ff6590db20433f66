// Stand-in for the installation's print command. The server's print starts
// it, without waiting, as
//
//   zelprt queue copies user group application options file
//
// (a control-file run passes the queue, "", the user, "", "", "" and the
// control file) and hands it the file. The stand-in moves the file and its
// side files ("<file>.opts", ".notes", ".pages", ".ps", where present) into
// the spool directory $ZEL_PRT_SPOOL, then appends the seven arguments as
// one tab-separated line to $ZEL_PRT_SPOOL/zelprt.log (0600), so a line in
// the log means the files are in place. A name already taken in the spool
// gets ".1", ".2", ... added rather than replacing another run's file.
// Status 0; 1 with ZEL_PRT_SPOOL unset or when a file cannot be moved.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "modules/commands/options.h"
#include "modules/commands/standin.h"

namespace {

constexpr const char* kSideFiles[] = {".opts", ".notes", ".pages", ".ps"};

// A spool name for the file that neither it nor any of its side files take.
std::string FreeName(const std::string& spool, const std::string& base) {
    for (int n = 0;; ++n) {
        const std::string name = spool + "/" + base + (n > 0 ? "." + std::to_string(n) : "");
        bool free = !standin::Exists(name);
        for (const char* side : kSideFiles) free = free && !standin::Exists(name + side);
        if (free) return name;
    }
}

bool MoveIntoSpool(const std::string& spool, const std::string& file) {
    const std::string target = FreeName(spool, standin::BaseName(file));
    bool ok = standin::MoveTo(file, target);
    if (!ok) std::cerr << "zelprt: cannot move " << file << " to " << target << "\n";
    for (const char* side : kSideFiles) {
        const std::string from = file + side;
        if (!standin::Exists(from)) continue;
        if (!standin::MoveTo(from, target + side)) {
            std::cerr << "zelprt: cannot move " << from << "\n";
            ok = false;
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    commands::Options options;
    if (!commands::ParseOptions(argc, argv, "", "", &options) || options.operands.size() != 7) {
        return standin::Usage(argv[0], "queue copies user group application options file");
    }
    standin::Record(argc, argv, nullptr);
    if (standin::Mode("fail")) return 1;
    const char* spool = std::getenv("ZEL_PRT_SPOOL");
    if (spool == nullptr || *spool == '\0') {
        std::cerr << "zelprt: ZEL_PRT_SPOOL is not set\n";
        return 1;
    }
    const bool moved = MoveIntoSpool(spool, options.operands[6]);
    if (!standin::AppendPrivate(std::string(spool) + "/zelprt.log",
                                standin::LogLine(options.operands))) {
        std::cerr << "zelprt: cannot write " << spool << "/zelprt.log\n";
        return 1;
    }
    return moved ? 0 : 1;
}
