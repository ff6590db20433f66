// fuzz-links: wire platform
// What follows a request on the client's stream while its operation runs:
// the continuation pieces of an upload (document add, stored-object store,
// system-log add) and the documents of a bulk request (retrieval, print,
// search), read by the readers the dispatcher hands the operations, and
// the raw continuation reads (a piece of the message in progress, and the
// tokens of a unified logon). The server-side object reads them from an
// in-memory channel; whatever arrives, each reader must end with a piece or
// a failure, and everything it handed over is the caller's to release (the
// groups a bulk piece brings, the documents in their shape) and nothing
// else: no crash, no out-of-bounds access, no leak.
//
// Input: a reader byte (its value modulo the readers below), then the
// messages of the client's stream (fuzz_wire.h): the request, whose header
// sets the acknowledgement intervals, and what follows it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_wire.h"
#include "wire/zelxdrcs.h"
#include "wire/zelxport_cb.h"
#include "wire/zelxport_codes.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 18;
// Pieces a reader is asked for at most: an input cannot hold more.
constexpr int kMaxPieces = 4096;

void Check(bool condition) {
    if (!condition) std::abort();
}

int Quiet(void*) {
    return 0;
}

void FreeGroup(KovApplGroup* group) {
    if (group == nullptr) return;
    ZelXDR_Free(ZelXDR_KovApplGroup, group);
    std::free(group);
}

void FreeAppl(KovAppl* appl) {
    if (appl == nullptr) return;
    ZelXDR_Free(ZelXDR_KovAppl, appl);
    std::free(appl);
}

using Upload = int (*)(void*, char**, std::uint32_t*);

void ReadUploads(KovXportPri* o, Upload read) {
    for (int i = 0; i < kMaxPieces; ++i) {
        char* bytes = nullptr;
        std::uint32_t length = 0;
        const int rc = read(o, &bytes, &length);
        Check(rc == 1 || rc == -2);
        Check(rc == 1 || bytes == nullptr);
        if (rc != 1 || bytes == nullptr) return;
        std::free(bytes);
    }
}

// The operation's side of a bulk request: the groups the pieces bring are
// its own, each document is released in the shape of the latest.
void ReadBulk(KovXportPri* o, int kind) {
    KovApplGroup* group = nullptr;
    for (int i = 0; i < kMaxPieces; ++i) {
        KovApplGroup* brought = nullptr;
        KovAppl* appl = nullptr;
        KovDoc* doc = nullptr;
        std::uint32_t value = 0;
        int rc;
        if (kind == 0) {
            rc = KovXPORTP_DocFunc(o, &brought, &doc, &value);
        } else if (kind == 1) {
            rc = KovXPORTP_DocPrtFunc(o, &brought, &appl, &doc);
        } else {
            rc = KovXPORTP_DocSearchFunc(o, &brought, &appl, &doc, &value);
        }
        Check(rc == 0 || rc == 1);
        Check(rc == 0 || (brought == nullptr && doc == nullptr && appl == nullptr));
        if (brought != nullptr) {
            FreeGroup(group);
            group = brought;
        }
        FreeAppl(appl);
        if (doc != nullptr) KovCS_DocFree(group, doc);
        if (rc != 0 || doc == nullptr) break;
    }
    // The bulk record keeps pointing at the operation's group; it goes
    // with the operation.
    KovXPORTP_BulkReset(o);
    FreeGroup(group);
}

void ReadRaw(KovXportPri* o) {
    for (int i = 0; i < kMaxPieces; ++i) {
        KovXPortRequest piece{};
        const int rc = KovXPORTP_ServerRequestGetCont(o, &piece);
        ZelXDR_Free(KovXPORTP_XDRRequestProc, &piece);
        if (rc != 0) return;
    }
}

void ReadTokens(KovXportPri* o) {
    for (int i = 0; i < kMaxPieces; ++i) {
        void* token = nullptr;
        std::uint32_t length = 0;
        if (KovXPORTP_ServerUnifiedLoginRecv(o, &token, &length) != 0) {
            Check(token == nullptr);
            return;
        }
        Check(token != nullptr);
        std::free(token);
    }
}

// The readers, and the request code the bulk state names for them.
struct Reader {
    void (*run)(KovXportPri* o, const Reader& reader);
    Upload upload;
    int bulk_kind;
    KovXPortFunc bulk_func;
};

void RunUpload(KovXportPri* o, const Reader& r) {
    ReadUploads(o, r.upload);
}
void RunBulk(KovXportPri* o, const Reader& r) {
    o->bulk_func = r.bulk_func;
    o->saved_func = r.bulk_func;
    ReadBulk(o, r.bulk_kind);
}
void RunRaw(KovXportPri* o, const Reader&) {
    ReadRaw(o);
}
void RunTokens(KovXportPri* o, const Reader&) {
    ReadTokens(o);
}

const Reader kReaders[] = {
    {RunUpload, KovXPORTP_DocAddFunc, 0, 0},
    {RunUpload, KovXPORTP_SMStoreFunc, 0, 0},
    {RunUpload, KovXPORTP_SysLogAddFunc, 0, 0},
    {RunBulk, nullptr, 0, XPORT_DOC_BULK_PROCESS},
    {RunBulk, nullptr, 0, XPORT_DOC_BULK_PROCESS2},
    {RunBulk, nullptr, 1, XPORT_DOC_BULK_PRINT1},
    {RunBulk, nullptr, 2, XPORT_DOC_BULK_SEARCH},
    {RunRaw, nullptr, 0, 0},
    {RunTokens, nullptr, 0, 0},
};
constexpr std::size_t kReaderCount = sizeof kReaders / sizeof kReaders[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    const Reader& reader = kReaders[data[0] % kReaderCount];
    const std::vector<unsigned char> bytes =
        ZelFuzzFrame(ZelFuzzMessages(data + 1, size - 1), false);

    KovServer server{};
    ZelFuzzChannel channel;
    channel.in = bytes.data();
    channel.size = bytes.size();
    Check(KovXPORT_ServerSpecialInit(&server, &channel, 0, ZelFuzzChannelRecv,
                                     ZelFuzzChannelSend) == 0);
    KovXportPri* o = KovXPORTP_ServerObject(&server);
    if (KovXPORT_ServerRequestGet(&server) == 0) {
        // Armed as the dispatcher arms it: the acknowledgements the client
        // asked for are sent and waited for (waits return at once).
        KovXPORTP_StreamBegin(o, nullptr, Quiet, Quiet, nullptr);
        KovXPORTP_BulkReset(o);
        reader.run(o, reader);
        KovXPORTP_StreamEnd(o);
    }
    KovXPORT_RequestFree(&server);
    ZelXDR_Free(KovXPORTP_XDRResponseProc, &o->response);
    KovXPORT_ServerSpecialTerm(&server);
    return 0;
}
