// The bulk log (zelcssm_bulklog.h): the writer's operations over its
// private temporary file, the report line of a document, and the data
// supplier that reads the report back.

#include "storage/zelcssm_bulklog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/zelicu.h"
#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelpriv.h"
#include "platform/zelvt.h"
#include "server/zelmsg.h"
#include "wire/zelcs_results.h"

namespace {

constexpr int kMsgUnlink = 106;
constexpr int kMsgOpen = 114;
constexpr int kMsgSeek = 115;
constexpr int kMsgRead = 118;
constexpr int kMsgWrite = 119;
constexpr int kMsgClose = 122;
constexpr int kMsgConverter = 1122;

constexpr std::int32_t kUtf8 = 1208;
// A single- or multi-byte text never takes more than four UTF-8 bytes per
// input byte, so a converted line always fits whole.
constexpr std::uint32_t kUtf8Size = 4 * kKovBulkLogFormatSize;

// Field flag of the fields named in system-log messages.
constexpr std::uint16_t kFieldInLog = 0x20;

constexpr const char kHeader[] =
    "BULK DOCUMENT RETRIEVAL\n\n"
    "Application Group                                            Agid         Flds->Handle\n"
    "--------------------------------------------------------------------------------------\n";

// Records the first failure with its message; returns the status.
template <typename... Values>
KovCS Fail(KovBulkLog* log, KovCS rc, int number, Values... values) {
    if (log->status == 0) log->status = rc;
    KovCS_Post(log->server, KovMSGS_IndexOf(number), values...);
    return log->status;
}

const char* Name(const KovBulkLog* log) {
    return log->file_name != nullptr ? log->file_name : "BULKLOG";
}

KovCS Init(KovBulkLog* log) {
    KovServer* server = log->server;
    *log = KovBulkLog{};
    log->server = server;
    char name[ZELVT_PATH_SIZE];
    if (KovPRIV_CreateTmpFileName(name, sizeof name, "BULKLOG", nullptr) == nullptr) {
        return Fail(log, 6, kMsgOpen, "BULKLOG", ENAMETOOLONG);
    }
    log->file_name = strdup(name);
    if (log->file_name == nullptr) {
        log->status = 9;
        return log->status;
    }
    const std::int32_t from =
        server != nullptr ? static_cast<std::int32_t>(server->os.code_page) : 0;
    auto* icu = server != nullptr ? static_cast<KovIcuStartup*>(server->cvt_cache) : nullptr;
    if (KovICU_Init(icu, from, kUtf8, &log->converter) != KOVICU_RC_OK) {
        // Without a converter the report is not written, and that is no
        // error: the log's users go on and attach an empty report.
        log->converter = nullptr;
        KovCS_Post(server, KovMSGS_IndexOf(kMsgConverter), static_cast<int>(from), kUtf8);
        return log->status;
    }
    log->format_buffer = static_cast<char*>(std::malloc(kKovBulkLogFormatSize));
    log->utf8_buffer = static_cast<char*>(std::malloc(kUtf8Size));
    if (log->format_buffer == nullptr || log->utf8_buffer == nullptr) {
        std::free(log->format_buffer);
        std::free(log->utf8_buffer);
        log->format_buffer = log->utf8_buffer = nullptr;
        KovICU_Term(log->converter);
        log->converter = nullptr;
        log->status = 9;
        return log->status;
    }
    log->utf8_size = kUtf8Size;
    return log->status;
}

KovCS Open(KovBulkLog* log) {
    if (log->file_name == nullptr) return Fail(log, 6, kMsgOpen, Name(log), ENOENT);
    // A private file: never a planted link, never someone else's file.
    const int fd = KovPRIV_CreatePrivateFile(log->file_name);
    if (fd >= 0) log->file = fdopen(fd, "w+");
    if (log->file == nullptr) {
        const int err = errno;
        if (fd >= 0) close(fd);
        Fail(log, 6, kMsgOpen, log->file_name, err);
        // The file was not made: there is nothing to remove at the end.
        std::free(log->file_name);
        log->file_name = nullptr;
    }
    return log->status;
}

KovCS Read(KovBulkLog* log) {
    log->read_count = 0;
    if (log->file == nullptr) {
        log->eof = 1;
        return log->status;
    }
    errno = 0;
    const std::size_t got = std::fread(log->read_buffer, 1, sizeof log->read_buffer, log->file);
    log->read_count = static_cast<std::uint32_t>(got);
    if (got == 0) {
        if (std::ferror(log->file)) return Fail(log, 6, kMsgRead, Name(log), errno);
        log->eof = 1;
    }
    return log->status;
}

// Converts `length` bytes of text to UTF-8 and writes them. A text that
// does not convert is dropped; a failed write fails the log.
KovCS Emit(KovBulkLog* log, const char* text, std::size_t length) {
    if (length == 0) return log->status;
    std::size_t out = log->utf8_size;
    if (KovICU_Convert(log->converter, text, length, log->utf8_buffer, &out) != KOVICU_RC_OK) {
        return log->status;
    }
    if (log->file == nullptr) return Fail(log, 6, kMsgWrite, Name(log), EBADF);
    if (std::fwrite(log->utf8_buffer, 1, out, log->file) != out) {
        return Fail(log, 6, kMsgWrite, Name(log), errno);
    }
    return log->status;
}

KovCS Write(KovBulkLog* log, const char* format, std::va_list args) {
    if (log->converter == nullptr || log->format_buffer == nullptr || format == nullptr) {
        return log->status;
    }
    const int n = std::vsnprintf(log->format_buffer, kKovBulkLogFormatSize, format, args);
    if (n < 0) return log->status;
    // A longer text is cut to the buffer.
    const std::size_t length =
        static_cast<std::size_t>(n) < kKovBulkLogFormatSize ? n : kKovBulkLogFormatSize - 1;
    return Emit(log, log->format_buffer, length);
}

KovCS Rewind(KovBulkLog* log) {
    if (log->file == nullptr) return log->status;
    if (std::fflush(log->file) != 0) return Fail(log, 6, kMsgWrite, Name(log), errno);
    if (std::fseek(log->file, 0, SEEK_SET) != 0) {
        return Fail(log, 6, kMsgSeek, Name(log), 0, 0, errno);
    }
    log->eof = 0;
    log->read_count = 0;
    return log->status;
}

KovCS Close(KovBulkLog* log) {
    if (log->file == nullptr) return log->status;
    const int rc = std::fclose(log->file);
    log->file = nullptr;
    if (rc != 0) Fail(log, 6, kMsgClose, Name(log), errno);
    return log->status;
}

KovCS End(KovBulkLog* log) {
    std::free(log->format_buffer);
    std::free(log->utf8_buffer);
    log->format_buffer = log->utf8_buffer = nullptr;
    log->utf8_size = 0;
    if (log->converter != nullptr) KovICU_Term(log->converter);
    log->converter = nullptr;
    if (log->file_name != nullptr) {
        // A file that was never made is not there to remove.
        if (ZelOS_unlink(log->file_name, nullptr) != 0 && errno != ENOENT) {
            Fail(log, 6, kMsgUnlink, log->file_name, errno);
        }
        std::free(log->file_name);
        log->file_name = nullptr;
    }
    return log->status;
}

// Appends formatted text to the line being built at log->format_buffer;
// text beyond the buffer is cut.
__attribute__((format(printf, 3, 4))) void Put(KovBulkLog* log, std::size_t* at, const char* format,
                                               ...) {
    if (*at >= kKovBulkLogFormatSize - 1) return;
    std::va_list args;
    va_start(args, format);
    const int n =
        std::vsnprintf(log->format_buffer + *at, kKovBulkLogFormatSize - *at, format, args);
    va_end(args);
    if (n < 0) return;
    *at = std::min<std::size_t>(*at + n, kKovBulkLogFormatSize - 1);
}

// The document's system-log fields, separated by commas.
void PutFields(KovBulkLog* log, std::size_t* at, const KovApplGroup* group, const KovDoc* doc) {
    if (doc->values == nullptr || group->fields == nullptr) return;
    const char* separator = "";
    for (std::uint16_t i = 0; i < group->field_count; ++i) {
        if ((group->fields[i].mask & kFieldInLog) == 0) continue;
        const KovField& v = doc->values[i];
        switch (group->fields[i].type) {
            case 'N':
                Put(log, at, "%s%hd", separator, v.i16);
                break;
            case 'I':
                Put(log, at, "%s%d", separator, v.i32);
                break;
            case 'B':
                Put(log, at, "%s%lld", separator, static_cast<long long>(v.i64));
                break;
            case 'D':
                Put(log, at, "%s%.2f", separator, v.dbl);
                break;
            case 'S':
                Put(log, at, "%s'%s'", separator, v.str != nullptr ? v.str : "");
                break;
            default:
                break;
        }
        separator = ",";
    }
}

}  // namespace

KovCS KovCSSMP_BulkLogProcess2(KovBulkLog* log, int operation, const char* format,
                               std::va_list args) {
    if (log == nullptr) return kKovCSFailed;
    const bool always = operation == kKovBulkLogInit || operation == kKovBulkLogClose ||
                        operation == kKovBulkLogEnd;
    if (log->status != 0 && !always) return log->status;
    switch (operation) {
        case kKovBulkLogInit:
            return Init(log);
        case kKovBulkLogOpen:
            return Open(log);
        case kKovBulkLogRead:
            return Read(log);
        case kKovBulkLogWrite:
            return Write(log, format, args);
        case kKovBulkLogRewind:
            return Rewind(log);
        case kKovBulkLogClose:
            return Close(log);
        case kKovBulkLogEnd:
            return End(log);
        default:
            return kKovCSFailed;
    }
}

KovCS KovCSSMP_BulkLogWrite(KovBulkLog* log, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const KovCS rc = KovCSSMP_BulkLogProcess2(log, kKovBulkLogWrite, format, args);
    va_end(args);
    return rc;
}

KovCS KovCSSMP_BulkLogProcess(KovBulkLog* log, int operation) {
    if (operation == kKovBulkLogWrite) return log != nullptr ? log->status : kKovCSFailed;
    std::va_list none{};
    return KovCSSMP_BulkLogProcess2(log, operation, nullptr, none);
}

KovCS KovCSSMP_BulkLogPrint(KovBulkLog* log, const KovApplGroup* group, const KovDoc* doc,
                            int processed) {
    if (log == nullptr || group == nullptr) return kKovCSFailed;
    if (log->status != 0) return log->status;
    // The whole line, with a new page's header before it, is built in the
    // format buffer and converted once; without a converter the line is
    // only counted.
    const bool writing = log->converter != nullptr && log->format_buffer != nullptr;
    std::size_t at = 0;
    if (log->lines % kKovBulkLogPageLines == 0) {
        if (writing) Put(log, &at, "%s%s", log->lines > 0 ? "\f" : "", kHeader);
        log->has_group = 0;
    }
    ++log->lines;
    const bool first = !log->has_group || log->last_agid != group->agid;
    log->has_group = 1;
    log->last_agid = group->agid;
    if (doc == nullptr) ++log->disabled_lines;
    if (!writing) return log->status;

    char agid[16] = "";
    if (first) std::snprintf(agid, sizeof agid, "%d", group->agid);
    Put(log, &at, "%-*.*s %-12s ", 60, 60, first ? group->name : "", agid);
    if (doc == nullptr) {
        Put(log, &at, "--LOGGING DISABLED--\n");
    } else {
        if (processed == 0) Put(log, &at, "--NOT PROCESSED-- ");
        PutFields(log, &at, group, doc);
        static const KovDocHandle kNoHandle{};
        const KovDocHandle* h = doc->handle != nullptr ? doc->handle : &kNoHandle;
        // Offsets and lengths are unsigned 32-bit counts; the two code
        // bytes show as the byte they are.
        Put(log, &at, "->%.*s,%u,%u,%u,%u,0x%02X,0x%02X,%d,%hd,%hd\n",
            static_cast<int>(strnlen(h->doc_name, sizeof h->doc_name)), h->doc_name, h->doc_off,
            h->doc_len, h->comp_off, h->comp_len, static_cast<unsigned char>(h->annot),
            static_cast<unsigned char>(h->comp_type), h->resource, h->pri_nid, h->sec_nid);
    }
    return Emit(log, log->format_buffer, at);
}

int KovCSSMP_BulkLogFunc(void* data, char** piece, std::uint32_t* length) {
    auto* log = static_cast<KovBulkLog*>(data);
    *piece = nullptr;
    *length = 0;
    if (log == nullptr || log->status != 0 || log->eof) return 0;
    KovCSSMP_BulkLogProcess(log, kKovBulkLogRead);
    if (log->status == 0 && log->read_count > 0) {
        *piece = log->read_buffer;
        *length = log->read_count;
    }
    return 0;
}
