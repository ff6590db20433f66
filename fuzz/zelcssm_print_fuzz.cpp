// fuzz-links: distribution request catalog content storage db server wire platform
// The stored bytes of a server print run as the retrieval engine hands
// them to the print unit (KovCSSMP_PrintHandleFunc, KovCSSMP_PrintDocDataFunc):
// document headers in any order, then pieces of data of any size, the end
// of a document of unknown length, and for a large object the descriptor
// split off its first bytes, which the request layer's reader takes piece
// by piece. Stored bytes are data of the archive that a damaged or forged
// object may hold. Then, as a run does before its second pass, each further
// segment of every large object whose descriptor was read gets its handle
// (KovCS_DocHandleSegmentInfo). Nothing may crash, read or write out of
// bounds, or leak; no document takes more bytes than were fed; a handle
// made for a segment is a terminated name.
//
// Input: a byte with the number of documents (its two low bits + 1), the
// engine's whole-data flag (0x4), whether every document has a file of
// its own (0x8), a header for a document the run does not have after the
// others (0x10, refused as the engine's own error would be) and whether the
// last document goes unannounced (0x20); a byte whose low four bits mark
// the large objects and high four bits the documents that write straight
// to their file; per document its descriptor length and its length in the
// header (two bytes each, big-endian); one byte per header picking its
// document among those not yet announced; then pieces, each a length byte
// and that many bytes (a length 0 ends the current document).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "platform/zelicu.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_largeobjects.h"
#include "storage/zelcssm_print.h"
#include "wire/zelxdrcs_doc.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 16;
// A run takes at most this many further segments of one object here: the
// handle of each is made alike, and a forged count may be in the millions.
constexpr std::uint32_t kMaxSegments = 4096;

void Check(bool condition) {
    if (!condition) std::abort();
}

KovIcuStartup* Startup() {
    static KovIcuStartup* startup = [] {
        KovIcuStartup* s = nullptr;
        KovICU_Startup(&s, nullptr);  // the tree's locale directory, or VTLOCPATH
        return s;
    }();
    return startup;
}

// The request layer's descriptor reader, as the server installs it.
const KovCSSMPrintCalls* Calls() {
    static const KovCSSMPrintCalls calls = [] {
        KovCSSMPrintCalls c{};
        c.lo_read = KovCS_DocGetLargeObject;
        c.lo_free = KovCS_LargeObjectFree;
        c.segment_info = KovCS_DocHandleSegmentInfo;
        return c;
    }();
    return &calls;
}

// The print files of a run: empty files in this process's scratch
// directory, made anew for every input.
const std::string& FileDir() {
    return ZelFuzzScratchDir();
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint32_t Byte() { return at < size ? data[at++] : 0; }
    std::uint32_t Word() { return (Byte() << 8) | Byte(); }
};

off_t FileSize(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 ? st.st_size : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    Reader in{data, size};
    const std::uint32_t shape = in.Byte();
    const std::uint32_t marks = in.Byte();
    const std::uint32_t count = (shape & 0x3) + 1;
    const bool own_files = (shape & 0x8) != 0;

    KovServer server{};
    server.cvt_cache = Startup();

    std::vector<KovPrintFile> files(own_files ? count : 1);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::snprintf(files[i].path, sizeof files[i].path, "%s/%zu", FileDir().c_str(), i);
        const int fd = open(files[i].path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) std::abort();
        close(fd);
    }
    std::vector<KovDocHandle> handles(count);
    std::vector<KovDoc> docs(count);
    std::vector<KovPrintItem> items(count);
    std::vector<std::uint32_t> header_lengths(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        KovDocHandle& h = handles[i];
        const bool large = (marks >> i & 0x1) != 0;
        std::snprintf(h.doc_name, sizeof h.doc_name, large ? "%uAAA$1" : "%uAAA", i + 1);
        h.doc_len = in.Word();
        h.comp_len = 4096;
        h.comp_type = 'N';
        header_lengths[i] = in.Word();
        docs[i].handle = &h;
        KovPrintItem& item = items[i];
        item.doc = &docs[i];
        item.file = &files[own_files ? i : 0];
        item.large = large ? 1 : 0;
        // As a run sets them: the first document of each file writes
        // straight to it, others as the input says.
        item.direct = (own_files || i == 0 || (marks >> (4 + i) & 0x1) != 0) ? 1 : 0;
        ++item.file->expected;
    }

    KovPrintCtx ctx{};
    ctx.items = items.data();
    ctx.count = count;
    ctx.server = &server;
    ctx.calls = Calls();
    ctx.whole = (shape & 0x4) != 0 ? 1 : 0;
    // The engine announces each document it delivers once, in the order
    // it reads them.
    std::vector<std::uint32_t> left;
    for (std::uint32_t i = 0; i < count; ++i) left.push_back(i);
    for (std::uint32_t i = 0; i < count; ++i) {
        if ((shape & 0x20) != 0 && i == count - 1) break;
        const std::size_t pick = in.Byte() % left.size();
        const std::uint32_t index = left[pick];
        left.erase(left.begin() + static_cast<long>(pick));
        KovCSSMP_PrintHandleFunc(&ctx, 0, header_lengths[index], 'N', index);
    }
    if ((shape & 0x10) != 0) KovCSSMP_PrintHandleFunc(&ctx, 0, 0, 'N', count);
    std::size_t fed = 0;
    while (in.at < in.size) {
        const std::uint32_t length = in.Byte();
        if (length == 0) {
            Check(KovCSSMP_PrintDocDataFunc(&ctx, nullptr, 0) == 1);
            continue;
        }
        const std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::size_t>(length, in.size - in.at));
        // A piece of its own, so that reading past it is seen.
        std::vector<char> piece(data + in.at, data + in.at + n);
        in.at += n;
        fed += n;
        Check(KovCSSMP_PrintDocDataFunc(&ctx, piece.data(), n) == 1);
    }

    std::size_t kept = 0;
    for (const KovPrintItem& item : items) kept += item.used;
    off_t written = 0;
    for (const KovPrintFile& f : files) written += FileSize(f.path);
    Check(kept + static_cast<std::size_t>(written) <= fed);

    // The further segments of each object whose descriptor came whole.
    for (KovPrintItem& item : items) {
        const auto* lo = static_cast<const KovLargeObject*>(item.large_object);
        if (!item.large || lo == nullptr || !item.lo_read) continue;
        for (std::uint32_t seg = 1; seg < lo->seg_count && seg <= kMaxSegments; ++seg) {
            KovDocHandle out{};
            if (KovCS_DocHandleSegmentInfo(lo, seg, item.doc->handle, &out) != 0) break;
            Check(std::memchr(out.doc_name, '\0', sizeof out.doc_name) != nullptr);
        }
    }

    for (KovPrintItem& item : items) {
        std::free(item.buffer);
        if (item.large_object != nullptr)
            KovCS_LargeObjectFree(static_cast<KovLargeObject*>(item.large_object), 1);
    }
    std::free(ctx.headers);
    return 0;
}
