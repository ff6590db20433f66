// The conversion path of a document retrieval (zelcssm_convert.h): the
// temporary file steps, running the converter with an argument vector and a
// pipe, and streaming a file into the output pipeline.

#include "storage/zelcssm_convert.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/zelparms.h"
#include "platform/zelmsgs.h"
#include "platform/zelpriv.h"
#include "platform/zeltrace.h"
#include "platform/zelvt.h"
#include "server/zelmsg.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_object.h"

namespace {

constexpr int kMsgPopen = 104;
constexpr int kMsgPclose = 105;
constexpr int kMsgUnlink = 106;
constexpr int kMsgOpen = 114;
constexpr int kMsgRead = 118;
constexpr int kMsgWrite = 119;
constexpr int kMsgClose = 122;

// Records the first failure with its message; 6.
template <typename... Values>
KovCS Fail(KovDocConvertCtx* c, int number, Values... values) {
    if (c->status == 0) c->status = 6;
    KovCS_Post(c->server, KovMSGS_IndexOf(number), values...);
    return 6;
}

// The converter's argument vector: the program, the parameters split into
// words at blanks (no quoting, no expansion), the temporary file.
std::vector<std::string> Arguments(const KovDocConvertCtx* c) {
    std::vector<std::string> words{c->program};
    const char* p = c->parms != nullptr ? c->parms : "";
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t') ++p;
        const char* start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
        if (p > start) words.emplace_back(start, p);
    }
    words.emplace_back(c->tmp_path);
    return words;
}

// The command as messages show it.
std::string Shown(const std::vector<std::string>& words) {
    std::string shown;
    for (const std::string& w : words) shown += (shown.empty() ? "" : " ") + w;
    return shown;
}

// Hands one piece to the output pipeline; the pipeline never keeps it.
void Feed(KovDocConvertCtx* c, char* data, std::uint32_t length) {
    c->output->input_mark = 0;
    KovCSSMP_DataProcess(c->output, data, length);
}

// Reads `fd` to its end into the output pipeline, then flushes it. 0, or
// the errno of a failed read.
int Stream(KovDocConvertCtx* c, int fd) {
    for (;;) {
        const ssize_t got = read(fd, c->read_buffer, sizeof c->read_buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        Feed(c, c->read_buffer, static_cast<std::uint32_t>(got));
    }
    Feed(c, nullptr, 0);
    return 0;
}

// Waits for the converter. 0 when it exited with status 0, or when the
// process does not keep its children (a server ignores SIGCHLD, so the
// system reaps them and their status is gone); else a text of how it ended.
std::string Wait(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno == ECHILD) return "";
        if (r < 0 && errno != EINTR) return std::strerror(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

KovCS RunConverter(KovDocConvertCtx* c) {
    const std::vector<std::string> words = Arguments(c);
    const std::string shown = Shown(words);
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return Fail(c, kMsgPopen, shown.c_str(), errno);
    // The converter writes to the pipe and gets no descriptor of ours
    // beyond the standard three.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, c->program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (err != 0) {
        close(pipe_fds[0]);
        return Fail(c, kMsgPopen, shown.c_str(), err);
    }
    const int read_error = Stream(c, pipe_fds[0]);
    // Closing the pipe first ends a converter still writing after a failed
    // read.
    close(pipe_fds[0]);
    const std::string ended = Wait(pid);
    if (read_error != 0) return Fail(c, kMsgRead, shown.c_str(), read_error);
    if (!ended.empty()) return Fail(c, kMsgPclose, shown.c_str(), ended.c_str());
    return 0;
}

// The document's stored object name, as the handle gives it.
void ObjectName(const KovDocHandle* h, char* object, std::size_t size) {
    std::snprintf(object, size, "%.*s", static_cast<int>(sizeof h->doc_name), h->doc_name);
}

// Reads the document uncompressed through the conversion into the
// temporary file (and the early bytes to the output pipeline).
KovCS ReadDocument(KovDocConvertCtx* c, KovApplGroup* group, KovStorageNode* node, KovDoc* doc,
                   void* bridge_value, KovSMLocationFlags* flags) {
    const KovDocHandle* h = doc->handle;
    char object[kKovSMObjectNameSize];
    ObjectName(h, object, sizeof object);
    // A large object's first handle-length bytes go on unconverted, and the
    // read runs to the end of the piece.
    const bool large = std::memchr(h->doc_name, '$', sizeof h->doc_name) != nullptr;
    c->early = large ? h->doc_len : 0;
    const std::uint32_t length = large ? 0 : h->doc_len;
    KovServer* server = c->server;
    void* saved = server->row_user_data;
    server->row_user_data = c;
    const KovCS rc =
        KovCSSMP_DataGet(server, group, node, nullptr, doc, object, h->text, h->doc_off, length,
                         h->comp_off, h->comp_len, h->comp_type, 'N', bridge_value, flags,
                         KovCSSMP_ObjectRetrieve, KovCSSMP_DocConvertProcessFunc);
    server->row_user_data = saved;
    return rc;
}

// PLACEHOLDER for the preview exit: it is not built yet and answers 6.
KovCS NotBuilt(const char* what) {
    if (KovTRACE_On(kKovTraceCompCache, kKovTraceWarn)) {
        KovTRACE_Function = "KovCSSMP_DocConvert";
        KovTRACE_PWarning("%s is not built", what);
    }
    return 6;
}

// Fetches the document's resource group uncompressed into the temporary
// file, ahead of the document.
KovCS ReadResources(KovDocConvertCtx* c, KovApplGroup* group, KovStorageNode* node,
                    KovResHandle* res_handle) {
    KovServer* server = c->server;
    void* saved = server->row_user_data;
    server->row_user_data = c;
    const KovCS rc =
        KovCSSMP_ResGet(server, group, node, 'N', res_handle, KovCSSMP_DocConvertProcessFunc);
    server->row_user_data = saved;
    return rc != 0 ? rc : c->status;
}

// The conversion after the context is made; the caller ends the output
// pipeline and removes the temporary file.
KovCS Convert(KovDocConvertCtx* c, KovApplGroup* group, KovAppl* appl, KovStorageNode* node,
              KovDoc* doc, char data_type, KovCompressType transfer, KovResHandle* res_handle,
              int use_exit, void* bridge_value, KovSMLocationFlags* flags, KovCSDataCallback out) {
    if (use_exit) return NotBuilt("the preview exit");
    if (appl->doc_type != 'A' || data_type != 'L') return 6;
    if (ZelVT_GetCommandPath(ZELVT_CMD_ZELVIEW, c->program, sizeof c->program) == 0) return 6;
    c->parms = ParmsGetAfpToLineCommand(appl->fixed_view);
    KovCS rc = KovCSSMP_DocConvertProcess(c, kKovConvertName);
    if (rc == 0) rc = KovCSSMP_DocConvertProcess(c, kKovConvertOpen);
    if (rc == 0 && res_handle != nullptr && res_handle->rid != 0) {
        rc = ReadResources(c, group, node, res_handle);
    }
    if (rc == 0) {
        rc = KovCSSMP_DataProcessInit(c->server, 'N', transfer, 0, 0, nullptr, out, &c->output);
    }
    if (rc == 0) rc = ReadDocument(c, group, node, doc, bridge_value, flags);
    if (rc == 0) rc = c->status;
    const KovCS closed = KovCSSMP_DocConvertProcess(c, kKovConvertClose);
    if (rc == 0) rc = closed;
    if (rc == 0) rc = KovCSSMP_DocConvertProcess(c, kKovConvertRun);
    if (rc == 0) rc = c->output->status;
    return rc;
}

}  // namespace

KovCS KovCSSMP_DocConvertProcess(KovDocConvertCtx* c, int step) {
    switch (step) {
        case kKovConvertName: {
            char name[ZELVT_PATH_SIZE];
            if (KovPRIV_CreateTmpFileName(name, sizeof name, "CONVERT", nullptr) == nullptr) {
                return Fail(c, kMsgOpen, "CONVERT", ENAMETOOLONG);
            }
            c->tmp_path = strdup(name);
            if (c->tmp_path == nullptr) {
                if (c->status == 0) c->status = 9;
                return 9;
            }
            return 0;
        }
        case kKovConvertOpen: {
            // A private file: never a planted link, never someone else's.
            const int fd = KovPRIV_CreatePrivateFile(c->tmp_path);
            if (fd >= 0) c->tmp_file = fdopen(fd, "w+b");
            if (c->tmp_file == nullptr) {
                const int err = errno;
                if (fd >= 0) close(fd);
                return Fail(c, kMsgOpen, c->tmp_path, err);
            }
            return 0;
        }
        case kKovConvertWrite:
            while (c->piece_length > 0) {
                const std::size_t put = std::fwrite(c->piece, 1, c->piece_length, c->tmp_file);
                if (put == 0) return Fail(c, kMsgWrite, c->tmp_path, errno);
                c->piece += put;
                c->piece_length -= static_cast<std::uint32_t>(put);
            }
            return 0;
        case kKovConvertClose: {
            if (c->tmp_file == nullptr) return 0;
            const int rc = std::fclose(c->tmp_file);
            c->tmp_file = nullptr;
            return rc == 0 ? 0 : Fail(c, kMsgClose, c->tmp_path, errno);
        }
        case kKovConvertRun:
            return RunConverter(c);
        case kKovConvertRemove: {
            if (c->tmp_path == nullptr) return 0;
            KovCS rc = 0;
            if (unlink(c->tmp_path) != 0 && errno != ENOENT) {
                rc = Fail(c, kMsgUnlink, c->tmp_path, errno);
            }
            std::free(c->tmp_path);
            c->tmp_path = nullptr;
            return rc;
        }
        default:
            return 6;
    }
}

int KovCSSMP_DocConvertProcessFunc(void* conversion, char* chunk, std::uint32_t length) {
    auto* c = static_cast<KovDocConvertCtx*>(conversion);
    if (c->status != 0 || chunk == nullptr || length == 0) return 1;
    const std::uint32_t early = std::min(c->early, length);
    if (early > 0) {
        Feed(c, chunk, early);
        c->early -= early;
    }
    c->piece = chunk + early;
    c->piece_length = length - early;
    KovCSSMP_DocConvertProcess(c, kKovConvertWrite);
    return 1;
}

KovCS KovCSSMP_ProcessData(KovDocConvertCtx* c) {
    const int fd = open(c->tmp_path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Fail(c, kMsgOpen, c->tmp_path, errno);
    const int err = Stream(c, fd);
    close(fd);
    return err == 0 ? 0 : Fail(c, kMsgRead, c->tmp_path, err);
}

KovCS KovCSSMP_DocConvert(KovServer* server, KovApplGroup* group, KovAppl* appl,
                          KovStorageNode* node, KovDoc* doc, char data_type,
                          KovCompressType transfer, KovResHandle* res_handle, int use_exit,
                          void* bridge_value, KovSMLocationFlags* flags, KovCSDataCallback out) {
    if (server == nullptr || appl == nullptr || doc == nullptr || doc->handle == nullptr ||
        out == nullptr)
        return 6;
    auto* c = static_cast<KovDocConvertCtx*>(std::calloc(1, sizeof(KovDocConvertCtx)));
    if (c == nullptr) return 9;
    c->server = server;
    KovCS rc = Convert(c, group, appl, node, doc, data_type, transfer, res_handle, use_exit,
                       bridge_value, flags, out);
    // The temporary file goes on every way out; the first failure wins.
    KovCSSMP_DocConvertProcess(c, kKovConvertClose);
    const KovCS removed = KovCSSMP_DocConvertProcess(c, kKovConvertRemove);
    const KovCS ended = KovCSSMP_DataProcessTerm(c->output);
    if (rc == 0) rc = removed;
    if (rc == 0) rc = ended;
    std::free(c->parms);
    std::free(c);
    return rc;
}
