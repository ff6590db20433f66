// A preview exit for the storage tests. Its parameters are "MODE LOG": it
// appends one line describing the call to the file LOG, then acts on the
// document file by MODE:
//   UPPER    writes the file in capitals to "<file>.out" and names that file;
//   INPLACE  turns the file into capitals where it is;
//   STUCK    writes "<file>.out" but puts a directory where the first file
//            was, so that the first file cannot be removed;
//   FAIL     answers 3.

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "server/zelcsx.h"

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" int PREPEXIT(KovExitPrepRequest* request) {
    std::istringstream words(request->preview_parms != nullptr ? request->preview_parms : "");
    std::string mode, log;
    words >> mode >> log;
    if (!log.empty()) {
        std::ofstream out(log, std::ios::app);
        out << "user=" << request->user_id << " group=" << request->group->short_name
            << " appl=" << request->appl->data_type << " object=" << request->doc->object_name
            << " fields=" << request->doc->count
            << " file=" << (request->path != nullptr ? "yes" : "no") << "\n";
    }
    if (mode == "FAIL") return 3;
    if (request->path == nullptr) return 0;
    const std::string file = request->path;
    if (mode == "UPPER" || mode == "STUCK") {
        const std::string named = file + ".out";
        Write(named, Read(file));
        if (mode == "STUCK") {
            unlink(file.c_str());
            mkdir(file.c_str(), 0700);
        }
        std::snprintf(request->buffer, sizeof request->buffer, "%s", named.c_str());
    } else if (mode == "INPLACE") {
        Write(file, Read(file));
    }
    return 0;
}
