// Cutting pages out of line-data documents on the server: the page list, the
// page writer, and the extraction that opens the document with the view
// engine (whose scan finds where every page begins) and appends the listed
// pages' bytes to an output file.
//
// Page lists come from print options that users set, so a list is checked
// whole before anything is written, and a range is walked no further than
// the document's last page.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "content/zelsrchp.h"

namespace {

// Bytes copied at a time when the system cannot copy between the files
// itself.
constexpr size_t kChunk = 32000;

bool ParseNumber(const char** p, int32_t* value) {
    if (**p < '0' || **p > '9') return false;
    int64_t n = 0;
    for (; **p >= '0' && **p <= '9'; ++*p) n = std::min<int64_t>(n * 10 + (**p - '0'), INT32_MAX);
    *value = static_cast<int32_t>(n);
    return true;
}

bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t put = write(fd, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// Copies n bytes from `offset` of `in` to the end of `out` through a buffer;
// a short read (the input ends) ends the copy.
bool CopyByReads(int in, off_t offset, int64_t n, int out) {
    char buffer[kChunk];
    while (n > 0) {
        const size_t ask = static_cast<size_t>(std::min<int64_t>(n, kChunk));
        const ssize_t got = pread(in, buffer, ask, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (!WriteAll(out, buffer, static_cast<size_t>(got))) return false;
        if (static_cast<size_t>(got) < ask) return true;
        offset += got;
        n -= got;
    }
    return true;
}

// The same, letting the system copy between the files where it can.
bool CopyRange(int in, off_t offset, int64_t n, int out) {
    while (n > 0) {
        const ssize_t got = copy_file_range(in, &offset, out, nullptr, static_cast<size_t>(n), 0);
        if (got > 0) {
            n -= got;
        } else if (got == 0) {
            return true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                   errno == EBADF) {
            return CopyByReads(in, offset, n, out);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool KovSRCHP_ParsePageList(const char* list, std::vector<KovSrchRange>* ranges) {
    ranges->clear();
    if (list == nullptr || *list == '\0') return false;
    for (const char* p = list;;) {
        KovSrchRange range{};
        if (!ParseNumber(&p, &range.first) || *p != '-') return false;
        ++p;
        if (!ParseNumber(&p, &range.last) || range.first < 1 || range.last < 1) return false;
        ranges->push_back(range);
        if (*p == '\0') return true;
        if (*p != ',') return false;
        ++p;
    }
}

bool WritePageDataToFile(ClvDocView* view, int32_t page, int in, int out, KovSrchPageMode mode) {
    if (mode == KovSrchPageMode::kText) {
        if (!ClvSetPage(view, page)) return false;
        std::string text;
        for (int32_t line = 0; line < view->line_count; ++line) {
            if (const char* line_text = ClvGetLine(view, line, 0, 0, 0, 0, 0)) text += line_text;
            text += '\n';
        }
        return WriteAll(out, text.data(), text.size());
    }
    const int64_t from = ClvGetPageOffsetInFile(view, page);
    const int64_t to = ClvGetPageOffsetInFile(view, page + 1);
    if (from < 0 || to <= from) return true;
    return CopyRange(in, from, to - from, out);
}

bool WritePagesToFile(ClvDocView* view, int32_t first, int32_t last, int in, int out) {
    // Each page ends where the next begins, so the bytes of pages first to
    // last are one stretch of the file: one copy instead of one a page.
    const int64_t from = ClvGetPageOffsetInFile(view, first);
    const int64_t to = ClvGetPageOffsetInFile(view, last + 1);
    if (from < 0 || to <= from) return true;
    return CopyRange(in, from, to - from, out);
}

KovCS extract_linedata_doc(KovIcuStartup* icu, const char* parms,
                           const std::vector<KovSrchRange>& ranges, const char* in,
                           const char* out) {
    KovSrchFile source{open(in, O_RDONLY | O_CLOEXEC)};
    if (source.fd < 0) return kKovSRCHNoFile;
    ClvDocDesc desc;
    std::vector<ClvViewField> fields;
    KovCSXITP_CsvDocInit(parms, &desc, &fields);
    desc.source = &source;
    KovCS rc = kKovCSOk;
    ClvContext* context =
        KovSRCHP_StartEngine(icu, KovCSPSearch_FileRequestCallback, ZelOS_GetCodePage());
    ClvDocView* view = context ? ClvInitDoc(context, &desc, 0, nullptr, nullptr) : nullptr;
    if (context == nullptr) {
        rc = kKovSRCHNoFile;
    } else if (view == nullptr) {
        rc = kKovCSNoMemory;
    } else {
        const int fd = open(out, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        bool ok = fd >= 0 && lseek(fd, 0, SEEK_END) >= 0;
        for (const KovSrchRange& range : ranges) {
            const int32_t last = std::min(range.last, view->page_count);
            if (ok && range.first <= last) {
                ok = WritePagesToFile(view, range.first - 1, last - 1, source.fd, fd);
            }
        }
        if (fd >= 0 && close(fd) != 0) ok = false;
        if (!ok) {
            ZelOS_unlink(out, nullptr);
            rc = kKovSRCHNoFile;
        }
    }
    ClvTermDoc(view);
    ClvTerm(context);
    close(source.fd);
    return rc;
}
