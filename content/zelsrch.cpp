// The entry points of the server-side search and extraction, which choose
// the way by the application's data type, and the runs of the outside
// programs for AFP and PDF documents.
//
// An outside program (`zelview` for AFP, `zelpdump` for PDF) is run by its
// path with an argument vector, never through a shell, and waited for. It
// reports success by removing a marker file made before it starts. The
// marker lives in a directory that this process makes for the run with mode
// 0700, so no other local user can remove it (faking success) or put a link
// in its place; the directory and all in it go when the run ends. A program
// that cannot be started, or that fails and leaves the marker, is a failure,
// never "not found". A document held only in memory is written to a file in
// the same directory first, since the programs read files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "content/zelsrchp.h"
#include "platform/zelpriv.h"
#include "platform/zelvt.h"

namespace {

// A directory of this run, mode 0700, removed with everything in it.
class RunDirectory {
  public:
    RunDirectory() = default;
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;
    ~RunDirectory() {
        for (const std::string& file : files_) ZelOS_unlink(file.c_str(), nullptr);
        if (!path_.empty()) rmdir(path_.c_str());
    }

    // Made under the private temporary directory with this thread's name and
    // a random ending; mkdtemp never takes a name that exists.
    bool Make() {
        char name[ZELVT_PATH_SIZE];
        if (KovPRIV_CreateTmpFileName(name, sizeof name, "SRCH", nullptr) == nullptr) return false;
        std::string path = std::string(name) + ".XXXXXX";
        if (mkdtemp(path.data()) == nullptr) return false;
        path_ = std::move(path);
        return true;
    }

    // Creates an empty private file in the directory, named as this thread's
    // temporary file with the suffix; its path, or the empty text.
    std::string Create(const char* suffix) {
        char name[ZELVT_PATH_SIZE];
        if (KovPRIV_CreateTmpFileName(name, sizeof name, suffix, nullptr) == nullptr) return "";
        std::string path = path_ + strrchr(name, '/');
        const int fd = KovPRIV_CreatePrivateFile(path.c_str());
        if (fd < 0) return "";
        close(fd);
        files_.push_back(path);
        return path;
    }

  private:
    std::string path_;
    std::vector<std::string> files_;
};

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool WriteFile(const std::string& path, const char* data, uint32_t length) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = true;
    for (uint32_t done = 0; ok && done < length;) {
        const ssize_t put = write(fd, data + done, length - done);
        ok = put > 0 || (put < 0 && errno == EINTR);
        if (put > 0) done += static_cast<uint32_t>(put);
    }
    return close(fd) == 0 && ok;
}

// How an outside program ended.
enum class Run { kNotStarted, kSucceeded, kFailed };

Run RunProgram(int command, std::vector<const char*> arguments) {
    char path[ZELVT_PATH_SIZE];
    if (ZelVT_GetCommandPath(command, path, sizeof path) == 0) return Run::kNotStarted;
    std::vector<char*> argv;
    argv.push_back(path);
    for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (ZelOS_spawnStatus(&pid, 1, path, argv.data(), nullptr, &status) != 0) {
        return Run::kNotStarted;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Run::kSucceeded : Run::kFailed;
}

// "A" through the viewer, "R" through the PDF dump program.
KovCS SearchWithProgram(char type, const char* text, const char* path, const char* buffer,
                        uint32_t length, int32_t* found) {
    RunDirectory directory;
    if (!directory.Make()) return kKovCSFailed;
    std::string document = path != nullptr ? path : "";
    if (path == nullptr) {
        document = directory.Create("USDOC_DOC");
        if (document.empty() || !WriteFile(document, buffer, length)) return kKovCSFailed;
    }
    const std::string marker = directory.Create(type == 'A' ? "USDOC_AFP" : "USDOC_PDF");
    if (marker.empty()) return kKovCSFailed;
    const Run run =
        type == 'A'
            ? RunProgram(ZELVT_CMD_ZELVIEW, {"-S", text, "-Z", marker.c_str(), document.c_str()})
            : RunProgram(ZELVT_CMD_ZELPDUMP,
                         {"-S", text, "-f", document.c_str(), "-Z", marker.c_str()});
    if (run == Run::kNotStarted) return kKovCSFailed;
    if (!Exists(marker)) {
        *found = 1;
        return kKovCSOk;
    }
    return run == Run::kSucceeded ? kKovCSOk : kKovCSFailed;
}

KovCS ExtractWithProgram(const char* pages, const char* in, const char* out) {
    RunDirectory directory;
    const std::string marker = directory.Make() ? directory.Create("USXCT_AFP") : "";
    if (marker.empty()) return kKovSRCHNoMarker;
    const Run run =
        RunProgram(ZELVT_CMD_ZELVIEW, {"-p", pages, "-z", out, "-Z", marker.c_str(), in});
    return run != Run::kNotStarted && !Exists(marker) ? kKovCSOk : kKovCSFailed;
}

}  // namespace

KovCS KovSRCH_Search(KovIcuStartup* icu, const KovApplGroup*, const KovAppl* appl,
                     const KovTextSearch* search, const char* path, const char* buffer,
                     uint32_t length, int32_t lines_wanted, int32_t exact_case, uint32_t page_base,
                     int32_t* found, KovFoundLine** lines, uint32_t* bytes) {
    int32_t unused = 0;
    if (found == nullptr) found = &unused;
    *found = 0;
    const char type = appl != nullptr ? appl->doc_type : '\0';
    if (type != 'A' && type != 'R' && type != 'L' && type != 'S') return kKovCSFailed;
    const char* text = search != nullptr && search->term != nullptr ? search->term : "";
    if (*text == '\0') return kKovCSOk;
    try {
        if (type == 'A' || type == 'R') {
            return SearchWithProgram(type, text, path, buffer, length, found);
        }
        return search_linedata_doc(icu, appl->fixed_view, text, path, buffer, length, lines_wanted,
                                   exact_case, page_base, found, lines, bytes);
    } catch (const std::bad_alloc&) {
        return kKovCSNoMemory;
    }
}

KovCS KovSRCH_Extract(KovIcuStartup* icu, const KovApplGroup*, const KovAppl* appl,
                      const char* pages, const char* in, const char* out) {
    const char type = appl != nullptr ? appl->doc_type : '\0';
    if (type != 'A' && type != 'S' && type != 'L') return kKovCSFailed;
    try {
        std::vector<KovSrchRange> ranges;
        if (!KovSRCHP_ParsePageList(pages, &ranges)) return kKovCSFailed;
        if (in == nullptr || out == nullptr) return kKovSRCHNoFile;
        if (type == 'L') return extract_linedata_doc(icu, appl->fixed_view, ranges, in, out);
        return ExtractWithProgram(pages, in, out);
    } catch (const std::bad_alloc&) {
        return kKovCSNoMemory;
    }
}
