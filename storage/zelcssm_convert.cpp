// The conversion path of a document retrieval (zelcssm_convert.h): the
// temporary file steps, running the converter with an argument vector and a
// pipe, and streaming a file into the output pipeline.

#include "storage/zelcssm_convert.h"

#include <fcntl.h>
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
#include "platform/zelos.h"
#include "platform/zelpriv.h"
#include "platform/zelvt.h"
#include "server/zelcsx.h"
#include "server/zelmsg.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_object.h"
#include "wire/zelcs_results.h"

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
    return kKovCSFailed;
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

// Waits for the converter: "" when it exited with status 0, else a text of
// how it ended. It is an owned child (platform/zelos.h), so its status is
// there even in a server that ignores SIGCHLD.
std::string Wait(pid_t pid) {
    int status = 0;
    if (const int err = ZelOS_WaitOwnedChild(pid, &status); err != 0) return std::strerror(err);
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
    pid_t pid = 0;
    const int err = ZelOS_SpawnOwnedChild(&pid, c->program, argv.data(), nullptr, pipe_fds[1]);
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

// The application as the exits see it; the record details only for the
// data types that have records.
KovExitApplInfo ExitAppl(const KovAppl* appl) {
    KovExitApplInfo info{};
    info.name = appl->name;
    info.aid = appl->aid;
    info.data_type = appl->doc_type;
    if (appl->doc_type == '\0' || std::strchr("EKLOS", appl->doc_type) == nullptr) return info;
    const char* parms = appl->fixed_view;
    const int format = ParmsGetRecFm(parms);
    info.record_format = static_cast<char>(format);
    if (format == 0) {
        info.record.record_length = ParmsGetLrecl(parms);
    } else if (format == 2) {
        char* delimiter = ParmsGetRecordDelimiter(parms);
        if (delimiter != nullptr) {
            std::snprintf(info.record.delimiter, sizeof info.record.delimiter, "%.16s", delimiter);
        }
        std::free(delimiter);
    }
    info.trc_present = static_cast<char>(ParmsGetTrcPresent(parms));
    info.lines_per_page = ParmsGetLinecount(parms);
    info.code_page = ParmsGetCodepage(parms);
    const int cc = ParmsGetCCType(parms);
    info.carriage_control = cc >= 0 && cc <= 2 ? "NAM"[cc] : 'N';
    const int mode = ParmsGetPrMode(parms);
    info.printer_mode = mode >= 0 && mode <= 3 ? "N123"[mode] : 'N';
    return info;
}

// Lets the preview exit work on the temporary file. When it names another
// file, the temporary file goes and the exit's file takes its place (and is
// removed at the end like the first).
KovCS RunPreviewExit(KovDocConvertCtx* c, const KovApplGroup* group, const KovAppl* appl,
                     const KovDoc* doc) {
    char path[kKovExitPrepPathSize] = {};
    std::snprintf(path, sizeof path, "%s", c->tmp_path);
    const KovCS rc = KovCSSMP_PrepExit(c->server, group, appl, doc, path);
    if (rc != 0) {
        if (c->status == 0) c->status = rc;
        return rc;
    }
    // An empty answer names no file: the temporary file stays.
    if (path[0] == '\0' || std::strcmp(path, c->tmp_path) == 0) return 0;
    char* named = strdup(path);
    if (named == nullptr) {
        if (c->status == 0) c->status = 9;
        return kKovCSNoMemory;
    }
    const int removed = unlink(c->tmp_path) == 0 || errno == ENOENT ? 0 : errno;
    const std::string first = c->tmp_path;
    std::free(c->tmp_path);
    c->tmp_path = named;
    return removed == 0 ? 0 : Fail(c, kMsgUnlink, first.c_str(), removed);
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
    const bool afp_to_line = appl->doc_type == 'A' && data_type == 'L';
    if (!afp_to_line && !use_exit) return kKovCSFailed;
    if (afp_to_line) {
        if (ZelVT_GetCommandPath(ZELVT_CMD_ZELVIEW, c->program, sizeof c->program) == 0)
            return kKovCSFailed;
        c->parms = ParmsGetAfpToLineCommand(appl->fixed_view);
    }
    KovCS rc = KovCSSMP_DocConvertProcess(c, kKovConvertName);
    if (rc == 0) rc = KovCSSMP_DocConvertProcess(c, kKovConvertOpen);
    if (rc == 0 && afp_to_line && res_handle != nullptr && res_handle->rid != 0) {
        rc = ReadResources(c, group, node, res_handle);
    }
    if (rc == 0) {
        rc = KovCSSMP_DataProcessInit(c->server, 'N', transfer, 0, 0, nullptr, out, &c->output);
    }
    if (rc == 0) rc = ReadDocument(c, group, node, doc, bridge_value, flags);
    if (rc == 0) rc = c->status;
    const KovCS closed = KovCSSMP_DocConvertProcess(c, kKovConvertClose);
    if (rc == 0) rc = closed;
    if (rc == 0 && use_exit) rc = RunPreviewExit(c, group, appl, doc);
    if (rc == 0) {
        rc = afp_to_line ? KovCSSMP_DocConvertProcess(c, kKovConvertRun) : KovCSSMP_ProcessData(c);
    }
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
                return kKovCSNoMemory;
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
            return kKovCSFailed;
    }
}

KovCS KovCSSMP_PrepExit(KovServer* server, const KovApplGroup* group, const KovAppl* appl,
                        const KovDoc* doc, char* path) {
    const KovExitApplGroupInfo exit_group{group != nullptr ? group->name : "",
                                          group != nullptr ? group->agid : 0,
                                          group != nullptr ? group->agid_name : ""};
    const KovExitApplInfo exit_appl = ExitAppl(appl);
    KovExitDocInfo exit_doc;
    KovCS rc = KovCSX_InitDocInfo(group, doc, 0, &exit_doc);
    if (rc != 0) return rc;
    char* parms = ParmsGetPreviewExitParms(appl->fixed_view);
    rc = KovCSX_PrepExit(server, &exit_group, &exit_appl, &exit_doc, parms != nullptr ? parms : "",
                         path);
    std::free(parms);
    KovCSX_FreeDocInfo(&exit_doc);
    // A library put in place after start-up is not loaded: the exit the
    // application asks for cannot run.
    return rc == 10 ? kKovCSFailed : rc;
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
        return kKovCSFailed;
    auto* c = static_cast<KovDocConvertCtx*>(std::calloc(1, sizeof(KovDocConvertCtx)));
    if (c == nullptr) return kKovCSNoMemory;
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
