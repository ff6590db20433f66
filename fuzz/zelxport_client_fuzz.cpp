// fuzz-links: wire platform
// The client's side of an exchange with a hostile server: the client
// request call sends a request of any code (with a sample body and the
// caller's callbacks) and reads whatever comes back as the server's
// answers: the final response and the partial ones (rows, hits, data
// chunks through the expanding pipeline, bulk documents and results, the
// server's acknowledgements of uploaded pieces, the tokens of a unified
// logon), each handled as its code's handler hands it to the caller; then,
// when asked, the cancel exchange reads what follows. The client library
// rests on this: whatever the server sends, the call must return a result
// and hand over only what it owns (the caller frees what the callbacks
// keep), with no crash, no out-of-bounds access and no leak.
//
// Input: the request code (modulo the number of codes), a flags byte, then
// the server's messages (fuzz_wire.h). Flags bit 0: the sample body's
// second form; bit 1: a cancel exchange after the call; bit 2: the data
// and hit callbacks keep what they are given; bit 3: the connection is at
// the oldest level (none of 2114 and beyond).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_wire.h"
#include "tests/wire/xport_body_sample.h"
#include "wire/zelxdrcs.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 18;

void Check(bool condition) {
    if (!condition) std::abort();
}

// A group of one field of each type: the documents of the answers take
// their shape from it.
KovApplGroup* ShapeGroup() {
    const char types[] = "SIBDNTA";
    auto* group = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
    group->agid = 5000;
    group->field_count = 7;
    group->fields = static_cast<KovFieldFixedInfo*>(std::calloc(7, sizeof(KovFieldFixedInfo)));
    for (int i = 0; i < 7; ++i) {
        group->fields[i].type = types[i];
        group->fields[i].fixed_info.string_type = 'V';
        group->fields[i].fixed_info.string_len = 20;
    }
    return group;
}

thread_local KovXPortFunc t_body_func = 0;
int BodyProc(ZelXdrStream* s, void* body, std::uint32_t) {
    return KovXPORTP_XDRBody(s, t_body_func, kKovXPortRequestBody, static_cast<KovXPortBody*>(body),
                             nullptr);
}

// What the caller's callbacks see.
struct Caller {
    bool keep = false;
    KovApplGroup* group = nullptr;  // shapes the hits
    int uploads = 0;
    int bulk = 0;
    int tokens = 0;
    KovDoc bulk_doc{};
    KovDocHandle bulk_handle{};
};
thread_local Caller* t_caller = nullptr;

int Row(void*, void*) {
    return 1;  // the call frees it
}
int Hit(void*, void* hit) {
    if (!t_caller->keep) return 1;
    KovCS_DocFree(t_caller->group, static_cast<KovDoc*>(hit));
    return 0;
}
int Id(void*, std::int32_t) {
    return 0;
}
int Data(void*, char* bytes, std::uint32_t) {
    if (!t_caller->keep) return 1;
    std::free(bytes);
    return 0;
}
char g_upload[] = "uploaded data of the fuzzed client, long enough to be worth deflating";
int GetData(void*, char** bytes, std::uint32_t* length) {
    const bool more = t_caller->uploads++ < 2;
    *bytes = more ? g_upload : nullptr;
    *length = more ? sizeof g_upload - 1 : 0;
    return 0;  // the buffer stays ours
}
int BulkDoc(void*, KovApplGroup** group, KovDoc** doc, std::uint32_t* value) {
    const bool more = t_caller->bulk++ < 2;
    *group = more ? t_caller->group : nullptr;
    *doc = more ? &t_caller->bulk_doc : nullptr;
    *value = 7;
    return 0;
}
int BulkPrint(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc) {
    std::uint32_t value = 0;
    *appl = nullptr;
    return BulkDoc(data, group, doc, &value);
}
int BulkSearch(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc,
               std::uint32_t* value) {
    *appl = nullptr;
    return BulkDoc(data, group, doc, value);
}
int DocStart(void*, std::uint32_t, std::uint32_t, char, std::uint32_t) {
    return 0;
}
int Found(void*, std::uint32_t, std::int32_t) {
    return 0;
}
int Token(KovServer*, const void*, std::uint32_t, void** next, std::uint32_t* length, int* done) {
    const bool last = t_caller->tokens++ >= 1;
    *next = strdup("next token");
    *length = 10;
    *done = last ? 1 : 0;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > kMaxInput) return 0;
    const KovXPortFunc func = data[0] % kKovXPortFuncCount;
    const std::uint8_t flags = data[1];
    const std::vector<unsigned char> answers =
        ZelFuzzFrame(ZelFuzzMessages(data + 2, size - 2), false);

    Caller caller;
    caller.keep = (flags & 4) != 0;
    caller.group = ShapeGroup();
    caller.bulk_doc.handle = &caller.bulk_handle;
    std::strcpy(caller.bulk_handle.doc_name, "1AAA");
    t_caller = &caller;

    KovServer server{};
    server.conn.kind = kKovConnTcpIp;
    if ((flags & 8) == 0) {
        server.conn.flags1 = kKovCF1AllLevels;
        server.conn.flags2 = kKovCF2AllLevels;
    }
    ZelFuzzChannel channel;
    channel.in = answers.data();
    channel.size = answers.size();
    ZelXdrStream* stream = ZelFuzzChannelStream(&channel);
    Check(stream != nullptr);
    KovXPORTP_SetClientStream(&server, stream);

    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    bodykit::FillSample(&args.body, func, kKovXPortRequestBody, (flags & 1) != 0 ? 0 : 1);
    // A body with a group takes the shaping one in place of the sample's.
    const bool group_in_body = args.body.applgroup != nullptr;
    if (group_in_body) {
        std::free(args.body.applgroup);
        args.body.applgroup = caller.group;
    }
    args.cb.row = KovXPORT_CodeInfo(func).reply == kKovReplyHits ? Hit : Row;
    args.cb.row2 = Row;
    args.cb.id = Id;
    args.cb.data = Data;
    args.cb.get_data = GetData;
    args.cb.bulk_doc = BulkDoc;
    args.cb.bulk_print = BulkPrint;
    args.cb.bulk_search = BulkSearch;
    args.cb.doc_start = DocStart;
    args.cb.found = Found;
    args.cb.token = Token;
    KovUser user{};
    args.out.user = &user;

    KovXPORT_ClientRequest(&server, func, &args);
    if ((flags & 2) != 0 && KovXPORTP_ClientStream(&server) != nullptr) {
        int cancelled = 0;
        const int cancel = KovXPORTP_CancelRequest(&server, KovXPORTP_ClientStream(&server),
                                                   &cancelled, caller.group);
        Check(cancel == 1 || cancel == kKovCSNoConnection || cancel == kKovCSConvertFailed);
    }
    KovXPORT_ClientClose(&server);

    // What the answers left on the connection (a logon's identity, the
    // system parameters) is the caller's, and so is the request body.
    if (server.sec_id != nullptr) {
        ZelXDR_Free(ZelXDR_KovSecId, server.sec_id);
        std::free(server.sec_id);
    }
    if (server.system != nullptr) {
        ZelXDR_Free(ZelXDR_KovSystem, server.system);
        std::free(server.system);
    }
    ZelXDR_Free(ZelXDR_KovUser, &user);
    t_body_func = func;
    ZelXDR_Free(BodyProc, &args.body);
    if (!group_in_body) {
        ZelXDR_Free(ZelXDR_KovApplGroup, caller.group);
        std::free(caller.group);
    }
    t_caller = nullptr;
    return 0;
}
