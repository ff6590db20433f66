// The files of server print (zelcssm_print.h): names with a random part
// drawn from the system, exclusive creation, appending resources and data,
// side files, the options text and page list, the PDF conversion by
// "zelpprnt", the print command "zelprt" and the control file lines.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/zelparms.h"
#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelpriv.h"
#include "platform/zelprof.h"
#include "platform/zelvt.h"
#include "server/zelmsg.h"
#include "storage/zelcssm_print.h"
#include "storage/zelcssm_print_int.h"
#include "wire/zelcs_results.h"

namespace zelcssm_print {

namespace {

constexpr int kMsgOpen = KovMSGS_IndexOf(114);    // "Unable to open file >%1$s<.  errno=%2$s"
constexpr int kMsgRead = KovMSGS_IndexOf(118);    // "Unable to read from file >%1$s<. ..."
constexpr int kMsgWrite = KovMSGS_IndexOf(119);   // "Unable to write to file >%1$s<. ..."
constexpr int kMsgClose = KovMSGS_IndexOf(122);   // "Unable to close the file >%1$s<. ..."
constexpr int kMsgExec = KovMSGS_IndexOf(139);    // "Unable to exec program >%1$s<. ..."
constexpr int kMsgSystem = KovMSGS_IndexOf(178);  // "System call failed for command >%1$s<. ..."

// A name that keeps being taken is given up after this many draws.
constexpr int kNameTries = 64;

void FileMsg(KovServer* server, int message, const char* path, int error) {
    KovCS_Msg(server, message, 'S', path, 'I', error, 'V');
}

// Fills `out` with 16 upper-case hex digits and a terminator, so `out` must hold 17 bytes, the
// size of Names::random. The bytes 0x0A 0xFF, for example, become "0AFF".
bool DrawRandom(char* out) {
    unsigned char bytes[8];
    std::size_t got = 0;
    // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on behind what
    // it already has.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    // Each step's terminator is overwritten by the next step's digits; the last one, at index 16,
    // stays.
    for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(out + 2 * i, 3, "%02X", bytes[i]);
    return true;
}

// On a negative result the callers read errno, where EEXIST means that the name is taken, so
// nothing may run in between that changes it.
int CreateFd(const char* path) {
    return ZelOS_CreateFile(path, O_WRONLY | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

// Print directories are numbered from 1, and the count stops at the first number without one. A
// count of zero still returns 0, so `dirs` has to be looked at separately.
KovCS InitNames(Names* names) {
    if (!DrawRandom(names->random)) return kKovCSFailed;
    char dir[ZELVT_PATH_SIZE];
    names->dirs = 0;
    while (KovPRIV_PrintDir(dir, sizeof dir, names->dirs + 1) != nullptr) ++names->dirs;
    return 0;
}

// A new draw is stored in `names`, so files created later in the run use it too, while files
// already created keep the earlier random part. On success `path` holds the name that was really
// made.
KovCS CreateExclusive(KovServer* server, Names* names, int dir, const char* part, char* path,
                      std::size_t size) {
    for (int tries = 0; tries < kNameTries; ++tries) {
        // The message names `part` because no usable path exists at this point.
        if (KovPRIV_CreatePrintFileName(path, size, dir, names->random, part) == nullptr) {
            FileMsg(server, kMsgOpen, part, ENAMETOOLONG);
            return kKovCSFailed;
        }
        const int fd = CreateFd(path);
        if (fd >= 0) {
            // The empty file only reserves the name; writers open it again by path through
            // OpenAppend.
            close(fd);
            return 0;
        }
        // A different random part helps only against a taken name. Any other error, such as a
        // missing directory, ends the tries at once.
        if (errno != EEXIST) break;
        // Taken (an earlier run of this thread, or planted): a new draw.
        if (!DrawRandom(names->random)) break;
    }
    FileMsg(server, kMsgOpen, path, errno);
    return kKovCSFailed;
}

// Unlike CreateExclusive this makes no second try: the name of a side file follows from its print
// file, so a taken name is a failure.
KovCS CreateSide(KovServer* server, const char* path) {
    const int fd = CreateFd(path);
    if (fd < 0) {
        FileMsg(server, kMsgOpen, path, errno);
        return kKovCSFailed;
    }
    close(fd);
    return 0;
}

// Without O_CREAT a file that has disappeared is reported and not silently made anew. On failure
// *fd is negative, which CloseFile accepts.
KovCS OpenAppend(KovServer* server, const char* path, int* fd) {
    *fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (*fd < 0) {
        FileMsg(server, kMsgOpen, path, errno);
        return kKovCSFailed;
    }
    return 0;
}

// A short write is continued from where it stopped: of 10000 bytes with 4096 taken, the next call
// offers 5904. After a failure the bytes already written stay in the file.
KovCS WriteAll(KovServer* server, const char* path, int fd, const char* data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it.
            FileMsg(server, kMsgWrite, path, n < 0 ? errno : EIO);
            return kKovCSFailed;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// A negative descriptor counts as nothing to close. The result of close matters because some file
// systems report a failed write only there.
KovCS CloseFile(KovServer* server, const char* path, int fd) {
    if (fd < 0) return 0;
    if (close(fd) != 0) {
        FileMsg(server, kMsgClose, path, errno);
        return kKovCSFailed;
    }
    return 0;
}

// Text for an existing file is appended, so the file holds exactly `text` only if it was empty
// before.
KovCS WriteWhole(KovServer* server, const char* path, const std::string& text) {
    const int fd = CreateFd(path);
    if (fd < 0) {
        // The control file was made empty by CreateExclusive: open it then.
        KovCS rc = 0;
        int again = -1;
        if (errno == EEXIST)
            rc = OpenAppend(server, path, &again);
        else {
            FileMsg(server, kMsgOpen, path, errno);
            return kKovCSFailed;
        }
        if (rc != 0) return rc;
        rc = WriteAll(server, path, again, text.data(), text.size());
        const KovCS closed = CloseFile(server, path, again);
        return rc != 0 ? rc : closed;
    }
    const KovCS rc = WriteAll(server, path, fd, text.data(), text.size());
    // The file is closed even after a failed write, and the write's failure is the one returned.
    const KovCS closed = CloseFile(server, path, fd);
    return rc != 0 ? rc : closed;
}

namespace {

// Copies `count` bytes of the open file `in` from `at` to the open file
// `out`. 0, or 6 with message 118 or 119.
KovCS CopyRange(KovServer* server, int in, const char* in_path, std::uint64_t at,
                std::uint64_t count, int out, const char* out_path) {
    char buffer[4096];
    while (count > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, count));
        // pread takes its offset from `at` and leaves the file position of `in` alone, so ranges
        // can be copied in whatever order. A range of 10000 bytes goes over as 4096, 4096 and
        // 1808.
        const ssize_t n = pread(in, buffer, want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 means the file ends before the range does, which is reported as EIO.
        if (n <= 0) {
            FileMsg(server, kMsgRead, in_path, n < 0 ? errno : EIO);
            return kKovCSFailed;
        }
        if (const KovCS rc = WriteAll(server, out_path, out, buffer, static_cast<std::size_t>(n));
            rc != 0)
            return rc;
        at += static_cast<std::uint64_t>(n);
        count -= static_cast<std::uint64_t>(n);
    }
    return 0;
}

// Documents of other types have no pages that can be cut out here; ExtractPages copies their bytes
// unchanged.
bool Extractable(const KovAppl* appl) {
    return appl->doc_type == 'A' || appl->doc_type == 'L';
}

// Extracts the pages of one document, bytes [at, at + bytes) of the open
// print file, and appends them to the open output: the document goes into
// a file of its own ("<path>.doc") and its pages into another
// ("<path>.part"), which the extraction may remove when it fails, so that
// the output holds only whole documents. 0 or a failure.
KovCS ExtractOne(KovServer* server, const KovCSSMPrintCalls* calls, const std::string& base, int in,
                 const KovExtractDoc& doc, std::uint64_t at, const char* pages, int out) {
    const std::string piece = base + ".doc";
    const std::string part = base + ".part";
    KovCS rc = CreateSide(server, piece.c_str());
    int fd = -1;
    // From here on each step runs only while `rc` is 0, so the first failure is kept and the
    // cleanup at the end is still reached.
    if (rc == 0) rc = OpenAppend(server, piece.c_str(), &fd);
    if (rc == 0) rc = CopyRange(server, in, base.c_str(), at, doc.bytes, fd, piece.c_str());
    // The piece is closed before the extraction opens it by name, and a failed close stops the
    // extraction from working on incomplete data.
    if (fd >= 0) {
        const KovCS closed = CloseFile(server, piece.c_str(), fd);
        if (rc == 0) rc = closed;
    }
    if (rc == 0) rc = CreateSide(server, part.c_str());
    if (rc == 0)
        rc = calls->extract(static_cast<KovIcuStartup*>(server->cvt_cache), doc.group, doc.appl,
                            pages, piece.c_str(), part.c_str());
    if (rc == 0) {
        KovPrintFileCtx ctx{out, 0};
        rc = KovCSSMP_ResCopy(server, part.c_str(), &ctx);
    }
    // Both files go on success and on failure alike. The next document uses the same two names,
    // and its exclusive creation would fail if they were still there.
    unlink(piece.c_str());
    unlink(part.c_str());
    return rc;
}

}  // namespace

// The file is read through `in` while the result grows in "<path>.pages"; only the rename near the
// end touches the original. A failure can come back together with a *done above zero, and the file
// has then already been replaced, so callers need both values.
KovCS ExtractPages(KovServer* server, const KovCSSMPrintCalls* calls, const char* path,
                   const std::vector<KovExtractDoc>& docs, const char* pages, std::size_t* done) {
    *done = 0;
    if (calls == nullptr || calls->extract == nullptr) return kKovCSFailed;
    const std::string base = path;
    const std::string out_path = base + ".pages";
    const int in = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        FileMsg(server, kMsgOpen, path, errno);
        return kKovCSFailed;
    }
    struct stat st {};
    std::uint64_t documents = 0;
    for (const KovExtractDoc& doc : docs) documents += doc.bytes;
    // The documents fill the end of the file, so what remains in front is the head. With 1000
    // bytes and documents of 300 and 500, the head is 200 bytes and the documents start at 200 and
    // 500. A file smaller than its documents is refused first, since the unsigned subtraction
    // would wrap.
    KovCS rc = fstat(in, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= documents ? 0 : 6;
    // The resources at the head go over as they are.
    const std::uint64_t head = rc == 0 ? static_cast<std::uint64_t>(st.st_size) - documents : 0;
    int out = -1;
    if (rc == 0) rc = CreateSide(server, out_path.c_str());
    if (rc == 0) rc = OpenAppend(server, out_path.c_str(), &out);
    if (rc == 0) rc = CopyRange(server, in, path, 0, head, out, out_path.c_str());
    std::uint64_t at = head;
    // The list must be in file order, because each start is found by adding up the sizes before
    // it. The first failure ends the loop.
    for (std::size_t i = 0; rc == 0 && i < docs.size(); ++i) {
        const KovExtractDoc& doc = docs[i];
        rc = Extractable(doc.appl)
                 ? ExtractOne(server, calls, base, in, doc, at, pages, out)
                 : CopyRange(server, in, path, at, doc.bytes, out, out_path.c_str());
        if (rc == 0) ++*done;
        at += doc.bytes;
    }
    if (out >= 0) {
        const KovCS closed = CloseFile(server, out_path.c_str(), out);
        // Data may be missing after a failed close, so the count goes back to 0, which keeps the
        // original file in place.
        if (closed != 0) *done = 0;
        if (rc == 0) rc = closed;
    }
    close(in);
    // What was extracted takes the file's place, unless it is nothing.
    if (*done == 0 || rename(out_path.c_str(), path) != 0) {
        *done = 0;
        unlink(out_path.c_str());
        // `rc` can still be 0 here, for an empty list or a failed rename, and that must not look
        // like success.
        return rc != 0 ? rc : kKovCSFailed;
    }
    return rc;
}

// Only printer types 'F' and 'I' get side files, and notes go to 'F' alone. Empty options or notes
// make no file. If the notes fail, the options file already written stays until RemoveSideFiles is
// called.
KovCS WriteSideFiles(KovServer* server, KovPrintFile* file, const KovPrinter* printer) {
    if (printer == nullptr) return 0;
    const bool fax = printer->type == 'F';
    if (!fax && printer->type != 'I') return 0;
    const std::string base = file->path;
    if (file->options_length != 0) {
        const KovCS rc = WriteWhole(server, (base + ".opts").c_str(),
                                    std::string(file->options, file->options_length));
        if (rc != 0) return rc;
    }
    if (fax && file->notes_length != 0) {
        const KovCS rc = WriteWhole(server, (base + ".notes").c_str(),
                                    std::string(file->notes, file->notes_length));
        if (rc != 0) return rc;
    }
    return 0;
}

void RemoveSideFiles(const KovPrintFile* file) {
    const std::string base = file->path;
    // Usually only some of these files exist, so the results of unlink are ignored.
    for (const char* suffix : {".opts", ".notes", ".pages", ".doc", ".part"})
        unlink((base + suffix).c_str());
}

// The program sees its own path as argument 0 and the seven strings as arguments 1 to 7. None of
// the seven may be null, as a null pointer ends the argument list early.
KovCS SubmitPrint(KovServer* server, const char* const args[7], pid_t* pid) {
    char path[ZELVT_PATH_SIZE];
    if (ZelVT_GetCommandPath(ZELVT_CMD_ZELPRT, path, sizeof path) == 0) {
        FileMsg(server, kMsgExec, "zelprt", ENAMETOOLONG);
        return kKovCSFailed;
    }
    std::vector<char*> argv;
    argv.push_back(path);
    for (int i = 0; i < 7; ++i) argv.push_back(const_cast<char*>(args[i]));
    argv.push_back(nullptr);
    // Started without a copy of this threaded process; a program that
    // cannot run is known here, and the caller cleans up and reports it.
    const int err = ZelOS_SpawnDetached(pid, path, argv.data());
    if (err != 0) {
        *pid = 0;
        FileMsg(server, kMsgExec, path, err);
        return kKovCSFailed;
    }
    return 0;
}

namespace {

// The attribute lets the compiler check the arguments against the format. One call adds at most
// 2047 characters; longer output is cut.
void Appendf(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string* text, const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had: for 3000 only the 2047 characters
    // in the buffer are appended. A negative result appends nothing.
    if (n > 0)
        text->append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// A code outside the table gives '?': with "FVS" and 3, code 1 gives 'V' and code 3 gives '?'.
char Letter(int code, const char* letters, int count) {
    return code >= 0 && code < count ? letters[code] : '?';
}

}  // namespace

// The line is a row of "key=value" parts separated by tabs and closed by a newline. The
// application's parameters are put in only with `extra_info`.
void AppendControlLine(std::string* text, const KovPrintItem& item, bool extra_info) {
    const KovPrintFile* f = item.file;
    const KovApplGroup* group = f->group;
    const KovAppl* appl = f->appl;
    Appendf(text, "Application Group=%s\t", group->name);
    if (extra_info) {
        const char* parms = appl->fixed_view;
        char* delimiter = ParmsGetRecordDelimiter(parms);
        char* extension = ParmsGetExtension(parms);
        Appendf(text,
                "Application=%s\tDocType=0x%02X\tCodepage=%d\tRecFmt=%c\tRecLen=%d\tRecDelim=%s\t"
                "CCType=%c\tTrc=%d\tPrMode=%c\tLineCnt=%d\tOptions=%s\tUserDefMime=%s\t",
                appl->name, static_cast<unsigned char>(appl->doc_type), ParmsGetCodepage(parms),
                Letter(ParmsGetRecFm(parms), "FVS", 3), ParmsGetLrecl(parms),
                delimiter != nullptr ? delimiter : "", Letter(ParmsGetCCType(parms), "NAM", 3),
                ParmsGetTrcPresent(parms), Letter(ParmsGetPrMode(parms), "N123", 4),
                ParmsGetLinecount(parms), f->server_options != nullptr ? f->server_options : "",
                extension != nullptr ? extension : "");
        // Both strings belong to this function; either may be null, which free accepts and the
        // line shows as an empty value.
        std::free(delimiter);
        std::free(extension);
    }
    // Values and fields are matched by index, so item.doc->values must follow the order of the
    // group's fields. A document without values still gets each "name=" part, with nothing after
    // it.
    for (std::uint16_t i = 0; i < group->field_count && group->fields != nullptr; ++i) {
        const KovFieldFixedInfo& field = group->fields[i];
        Appendf(text, "%s=", field.name);
        if (item.doc->values != nullptr) {
            const KovField& v = item.doc->values[i];
            // The field type tells which member of the value to read. A 'D' value of 12.5 is
            // written as "12.50", and an unlisted type leaves the value empty.
            switch (field.type) {
                case 'B':
                    Appendf(text, "%lld", static_cast<long long>(v.i64));
                    break;
                case 'D':
                    Appendf(text, "%.2f", v.dbl);
                    break;
                case 'I':
                    Appendf(text, "%d", v.i32);
                    break;
                case 'N':
                    Appendf(text, "%hd", v.i16);
                    break;
                case 'S':
                    // Strings bypass Appendf, whose buffer would cut long ones.
                    text->append(v.str != nullptr ? v.str : "");
                    break;
                default:
                    break;
            }
        }
        text->push_back('\t');
    }
    const KovDocHandle& h = *item.doc->handle;
    // The stored name may fill its array without a terminator, so it is copied into a zeroed
    // buffer one byte longer.
    char name[sizeof h.doc_name + 1] = {};
    std::memcpy(name, h.doc_name, sizeof h.doc_name);
    Appendf(text,
            "ObjName=%s\tOff=%d\tLen=%d\tCompOff=%d\tCompLen=%d\tAnnot=0x%02X\tCompType=0x%02X\t"
            "Rid=%d\tPriNid=%hd\tSecNid=%hd",
            name, static_cast<int>(h.doc_off), static_cast<int>(h.doc_len),
            static_cast<int>(h.comp_off), static_cast<int>(h.comp_len),
            static_cast<unsigned char>(h.annot), static_cast<unsigned char>(h.comp_type),
            h.resource, h.pri_nid, h.sec_nid);
    Appendf(text, "\tFile=%s\tSubmitted=%d\n", f->path, f->pid > 0 ? 1 : 0);
}

// --- The writer ---------------------------------------------------------------------

namespace {

// The file is opened and closed for each piece, so no descriptor stays open between pieces. After
// a failed write `write_error` blocks all further data for this file, which would otherwise follow
// a gap. ctx->status keeps the first error.
void Direct(KovPrintCtx* ctx, KovPrintItem* item, const char* data, std::uint32_t length) {
    KovPrintFile* f = item->file;
    if (f->write_error || length == 0) return;
    int fd = -1;
    if (OpenAppend(ctx->server, f->path, &fd) != 0) {
        f->write_error = 1;
        if (ctx->status == 0) ctx->status = EIO;
        return;
    }
    if (WriteAll(ctx->server, f->path, fd, data, length) != 0) {
        f->write_error = 1;
        if (ctx->status == 0) ctx->status = EIO;
    } else {
        item->bytes += length;
    }
    if (CloseFile(ctx->server, f->path, fd) != 0 && ctx->status == 0) ctx->status = EIO;
}

}  // namespace

void WriteDocument(KovPrintCtx* ctx, KovPrintItem* item, const char* data, std::uint32_t length) {
    if (item->direct) {
        Direct(ctx, item, data, length);
        return;
    }
    // Written as a subtraction because the sum could wrap: with 4294967000 bytes used only 295
    // more fit, so a piece of 500 is refused with 12. Past this check `used + length` cannot
    // overflow.
    if (length > UINT32_MAX - item->used) {
        ctx->status = 12;
        return;
    }
    if (item->used + length > item->capacity) {
        // Doubling keeps the number of reallocations small: with capacity 4096, 4000 used and 200
        // new bytes, 8192 is asked for. If the doubling itself wraps, the maximum still picks the
        // needed sum.
        const std::uint32_t want = std::max(item->used + length, item->capacity * 2);
        auto* grown = static_cast<char*>(std::realloc(item->buffer, want));
        // A failed realloc leaves the old block valid and owned by the item, so item->buffer is
        // replaced only after this check.
        if (grown == nullptr) {
            ctx->status = 12;
            return;
        }
        item->buffer = grown;
        item->capacity = want;
    }
    std::memcpy(item->buffer + item->used, data, length);
    item->used += length;
}

// The `done` marks make a repeated call for the same header or item harmless, so `written` counts
// each document once.
void CompleteDocument(KovPrintCtx* ctx, std::uint32_t h) {
    KovPrintHeader& header = ctx->headers[h];
    if (header.done) return;
    header.done = 1;
    KovPrintItem* item = &ctx->items[header.item];
    if (item->done) return;
    item->done = 1;
    KovPrintFile* f = item->file;
    ++f->written;
    // A document finished out of turn stays in memory until the one in front of it completes.
    if (!item->direct) return;
    // The documents held behind it go to the file in order; the first one
    // still incomplete writes directly from now on.
    for (std::uint32_t j = header.item + 1; j < ctx->count && ctx->items[j].file == f; ++j) {
        KovPrintItem* next = &ctx->items[j];
        next->direct = 1;
        Direct(ctx, next, next->buffer, next->used);
        std::free(next->buffer);
        next->buffer = nullptr;
        next->used = next->capacity = 0;
        if (!next->done) break;
    }
}

}  // namespace zelcssm_print

using namespace zelcssm_print;

// --- Resources ------------------------------------------------------------------------

int KovCSSMP_ResGetFunc(void* file_ctx, char* data, std::uint32_t length) {
    // An earlier error is returned again without writing, so nothing lands behind a gap. Each
    // return value is non-zero, which as an output function of KovCSSMP_ObjectRetrieve leaves the
    // block with that caller. A failure therefore has to be read from `error` in the context.
    auto* out = static_cast<KovPrintFileCtx*>(file_ctx);
    if (out->error != 0 || data == nullptr) return out->error != 0 ? out->error : 1;
    std::uint32_t done = 0;
    while (done < length) {
        const ssize_t n = write(out->fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            out->error = n < 0 ? errno : EIO;
            return out->error;
        }
        done += static_cast<std::uint32_t>(n);
    }
    return 1;
}

// Copies until the end of the source, whose size is not needed beforehand, to the current
// descriptor of the context, which stays open. An empty source is a success.
KovCS KovCSSMP_ResCopy(KovServer* server, const char* source, KovPrintFileCtx* file_ctx) {
    const int in = open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        FileMsg(server, kMsgOpen, source, errno);
        return kKovCSFailed;
    }
    char buffer[4096];
    KovCS rc = 0;
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            FileMsg(server, kMsgRead, source, errno);
            rc = 6;
            break;
        }
        if (n == 0) break;
        rc = WriteAll(server, source, file_ctx->fd, buffer, static_cast<std::size_t>(n));
        if (rc != 0) break;
    }
    close(in);
    return rc;
}

// --- Options and pages ---------------------------------------------------------------------

char* KovCSSMP_InitPrintOptions(std::uint32_t* length, const char* options,
                                const KovPrinter* printer) {
    std::string text;
    bool any = false;
    // A missing value still gives an empty line, so each option is known by its line number: nine
    // lines for type 'F', and twelve for type 'I', FROM_0 to FROM_5 and then TO_0 to TO_5.
    auto line = [&](const char* key) {
        char* value = options != nullptr ? ParmsGetPrtOptions(options, key) : nullptr;
        if (value != nullptr && value[0] != '\0') any = true;
        text += value != nullptr ? value : "";
        text += '\n';
        std::free(value);
    };
    const char type = printer != nullptr ? printer->type : 0;
    if (type == 'F') {
        for (const char* key : {"SSubject", "SCoverPage", "SFrom", "SCompany", "SPhone", "SFax",
                                "RAttn", "RFax", "RCompany"})
            line(key);
    } else if (type == 'I') {
        char key[16];
        for (const char* prefix : {"FROM_%d", "TO_%d"}) {
            for (int n = 0; n <= 5; ++n) {
                std::snprintf(key, sizeof key, prefix, n);
                line(key);
            }
        }
    }
    // Options without a single value are no options: a printer given none
    // gets no options file.
    if (!any) text.clear();
    *length = static_cast<std::uint32_t>(text.size());
    // The caller owns the copy. The length leaves out the terminator and is set even if strdup
    // returns null.
    return strdup(text.c_str());
}

char* KovCSSMP_InitPrintPages(std::uint32_t* length, const char* options) {
    std::string text;
    for (int n = 1; options != nullptr; ++n) {
        int first = 0;
        int last = 0;
        // Ranges are asked for by number from 1, and the first with a zero bound ends the list.
        // Ranges 1 to 3 and 7 to 7 give "1-3,7-7".
        ParmsGetPrtOptionsPageRange(options, &first, &last, n);
        if (first == 0 || last == 0) break;
        char range[32];
        std::snprintf(range, sizeof range, "%s%d-%d", text.empty() ? "" : ",", first, last);
        text += range;
    }
    *length = static_cast<std::uint32_t>(text.size());
    return strdup(text.c_str());
}

// --- PDF to PostScript -------------------------------------------------------------------------

int KovCSSMP_ConvertPDFtoPSMsgFunc(void* state, char** data, std::uint32_t* length) {
    auto* s = static_cast<KovPrintMsgsState*>(state);
    *data = nullptr;
    *length = 0;
    // Without this mark a call after the end would find `fd` at -1, open the file again and
    // deliver it a second time.
    if (s->ended) return -1;
    // The file is opened at the first call. If that fails, `n` keeps its -1 and the call ends the
    // data like an end of file.
    if (s->fd < 0) s->fd = open(s->path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ssize_t n = -1;
    if (s->fd >= 0) {
        while ((n = read(s->fd, s->buffer, sizeof s->buffer)) < 0 && errno == EINTR) {
        }
    }
    if (n <= 0) {
        if (s->fd >= 0) close(s->fd);
        s->fd = -1;
        s->ended = 1;
        return -1;
    }
    *data = s->buffer;
    *length = static_cast<std::uint32_t>(n);
    // The result is -1 with data and at the end alike; the end shows as null data and length 0.
    // The data lies in the state's own buffer, which the next call overwrites.
    return -1;
}

KovCS KovCSSMP_ConvertPDFtoPS(KovServer* server, KovPrintFile* file) {
    char program[ZELVT_PATH_SIZE];
    if (ZelVT_GetCommandPath(ZELVT_CMD_ZELPPRNT, program, sizeof program) == 0) return kKovCSFailed;
    const std::string ps = std::string(file->path) + ".ps";
    const std::string msgs = ps + ".msgs";
    // The new name is copied back into file->path on success, so it must fit there with its
    // terminator.
    if (ps.size() >= sizeof file->path) return kKovCSFailed;
    KovCS rc = CreateSide(server, ps.c_str());
    if (rc != 0) return rc;
    const int out = CreateFd(msgs.c_str());
    if (out < 0) {
        FileMsg(server, kMsgOpen, msgs.c_str(), errno);
        unlink(ps.c_str());
        return kKovCSFailed;
    }
    char* argv[] = {program,
                    const_cast<char*>("-f"),
                    file->path,
                    const_cast<char*>("-o"),
                    const_cast<char*>(ps.c_str()),
                    nullptr};
    pid_t pid = 0;
    int status = -1;
    int err = ZelOS_SpawnOwnedChildOutput(&pid, program, argv, nullptr, out);
    // The descriptor was only needed for handing the output file to the child.
    close(out);
    if (err == 0) err = ZelOS_WaitOwnedChild(pid, &status);
    const bool ok = err == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok) {
        // From here on the print file is the PostScript file, and later steps find it through the
        // changed path.
        unlink(file->path);
        std::snprintf(file->path, sizeof file->path, "%s", ps.c_str());
    } else {
        unlink(ps.c_str());
        const std::string command = std::string(program) + " -f " + file->path + " -o " + ps;
        // A failed start or wait gives its own error, a normal exit its exit code, and an end by a
        // signal the raw wait status.
        const int code = err != 0 ? err : (WIFEXITED(status) ? WEXITSTATUS(status) : status);
        char code_text[16];
        std::snprintf(code_text, sizeof code_text, "%d", code);
        struct stat st {};
        KovPrintMsgsState reader{};
        reader.path = msgs.c_str();
        reader.fd = -1;
        const bool attach = stat(msgs.c_str(), &st) == 0 && st.st_size > 0;
        void* saved = server->row_user_data;
        // The message function's state is lent through row_user_data. The old pointer must be put
        // back, since `reader` ends with this block.
        server->row_user_data = &reader;
        (void)KovCS_HandleMsg(server, kMsgSystem, nullptr, 'D',
                              attach ? KovCSSMP_ConvertPDFtoPSMsgFunc : nullptr, 'S',
                              command.c_str(), 'S', code_text, 'V');
        server->row_user_data = saved;
        // The file is still open if the message function was not called until the end of the data.
        if (reader.fd >= 0) close(reader.fd);
        rc = 6;
    }
    // Removed on both ways, and only after the message has had its chance to read it.
    unlink(msgs.c_str());
    return rc;
}
