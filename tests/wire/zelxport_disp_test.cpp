// The request dispatcher against a fake operation table (no database): a
// client stream encodes each request, the server-side transport reads it
// from an in-memory channel or a real socket pair, the dispatcher carries
// it out, and the test looks at what the fake operations were given, what
// the response holds and which bytes went on the wire.
#include "wire/zelxport_disp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/wire/xport_testkit.h"
#include "wire/zelsock.h"

namespace zelxport_disp_test {

namespace {

using namespace xportkit;

using Fill = void (*)(KovXPortBody*);

// Levels 2114 and 2208, as a client of this system sends them.
constexpr KovConnectFlags1 kCaps = ZEL_CAP1_2114 | ZEL_CAP1_2208;

// The client: encodes requests and decodes responses.
struct Client : ChanStream {
    // The client's own record, from which KovXPORTP_InitRequest builds each request header.
    // Dispatch::Run sets its connection flags before it calls Send.
    ServerPtr record = NewServer();

    // Encodes one request as one record. The fill runs after KovXPORTP_InitRequest, so it
    // overrides the defaults, and a null fill sends the body as initialised. The body is only read
    // here and not freed afterwards, which lets fills point it at static records and string
    // literals.
    void Send(KovXPortFunc func, Fill fill, uint32_t resp_ack = 0, uint32_t chunk = 0) {
        s->op = ZEL_XDR_ENCODE;
        ASSERT_EQ(KovXPORTP_XDRNewRecord(s, 1), 1);
        KovXPortRequest r;
        KovXPORTP_InitRequest(&r, 1, record.get(), func, 0, resp_ack, chunk);
        if (fill != nullptr) fill(&r.body);
        ASSERT_EQ(KovXPORTP_XDRRequest(s, &r), 1);
        ASSERT_EQ(KovXPORTP_XDREndRecord(s), 1);
    }
    // Decodes the next response into r, which the caller releases with ZelXDR_Free after each
    // successful call. The group has to be set between initialising and decoding; the socket test
    // passes it when it reads document hits. The stream is switched to decoding here because Send
    // leaves it encoding.
    bool Get(KovXPortResponse* r, KovApplGroup* group = nullptr) {
        KovXPORTP_InitResponse(r);
        r->applgroup = group;
        s->op = ZEL_XDR_DECODE;
        return KovXPORTP_XDRResponse(s, r) == 1;
    }
};

// What the connection loop's callbacks saw.
struct Loop {
    KovServer* record = nullptr;
    int done = 0;
    int waits = 0;
};

// The data pointer is the Loop that was given to KovXPORT_ServerRequestProcess, so the counts land
// in the test's own object.
int AckWait(void* data) {
    ++static_cast<Loop*>(data)->waits;
    return 0;
}
int Done(void* data) {
    ++static_cast<Loop*>(data)->done;
    return 0;
}

// ---------------------------------------------------------------------------
// The fake operations: each appends a line of what it was given to `log`,
// and notes the compression switch and the done count when it ran.

struct Fake {
    std::string log;
    // Starts at a value that is neither 0 nor 1, the settings the tests expect, so an operation
    // that did not run cannot pass for one that did. The -1 of done_at_call serves the same end.
    uint32_t compression = 99;
    int done_at_call = -1;
    Loop* loop = nullptr;
    // Result of every fake operation but the cancel, which returns a record instead of a code. A
    // test sets it before Run, and after Fresh, because Fresh resets it to 0.
    KovCS rc = 0;
    uint32_t data_length = 0;  // bytes the document retrieval hands out
};
// The operations are plain functions without a context argument, so they find their recorder here.
// It has to be set before a request is processed and must not outlive the Fake it points to.
Fake* g_fake = nullptr;

// Each call adds one entry closed by a semicolon, so an empty log proves that no operation ran and
// a second call would show up as a second entry. Text past 255 characters is cut. The compression
// switch and the done count are sampled here because a look after the request could find other
// values.
void Note(KovServer* server, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    g_fake->log += line;
    g_fake->log += ';';
    KovXportPri* pri = KovXPORTP_ServerObject(server);
    g_fake->compression = pri->stream->record->compression;
    g_fake->done_at_call = g_fake->loop->done;
}

// Keeps null away from the %s conversions, and lets the expected logs tell an absent string ("-")
// from an empty one.
const char* Str(const char* s) {
    return s != nullptr ? s : "-";
}

KovCS FakeUserQuery(KovServer* s, const char* uc, const char* gc, KovAgid agid, KovFid fid,
                    KovCid cid, KovCSRowCallback row) {
    Note(s, "user_query %s %s %d %d %d %d", Str(uc), Str(gc), agid, fid, cid, row != nullptr);
    return g_fake->rc;
}

KovCS FakeFolderQuery(KovServer* s, const char* sec, const char* agc, const char* fc,
                      KovFolderQueryType kind, uint32_t* count, KovCSRowCallback row) {
    Note(s, "folder_query %s %s %s %d %d", Str(sec), Str(agc), Str(fc), kind, count != nullptr);
    // The count is optional: code 19 asks for none and code 121 does, which the last number of the
    // log entry shows.
    if (count != nullptr) *count = 7;
    // One row, as the request layer delivers it.
    auto* folder = static_cast<KovFolder*>(std::calloc(1, sizeof(KovFolder)));
    std::strcpy(folder->name, "A folder name long enough to be worth deflating");
    // The callback takes over the row when it returns 0. On any other result the row still belongs
    // to this function, which frees its contents first and then the struct.
    if (row(s->row_user_data, folder) != 0) {
        ZelXDR_Free(ZelXDR_KovFolder, folder);
        std::free(folder);
    }
    return g_fake->rc;
}

KovCS FakeApplGroupQuery(KovServer* s, int32_t full, int32_t appls, int32_t fields, const char* sec,
                         const char* nc, const char* ac, KovFid fid, KovCSRowCallback) {
    Note(s, "applgroup_query %d %d %d %s %s %s %d", full, appls, fields, Str(sec), Str(nc), Str(ac),
         fid);
    return g_fake->rc;
}

KovCS FakeDocQuery(KovServer* s, KovApplGroup* group, const char* where, KovDBSeg*,
                   KovTextSearch* ts, KovAnnSearch* as, uint8_t options, char ann, const char* ob,
                   int32_t max, int32_t* count, uint32_t, KovCSRowCallback row) {
    // Pointers are logged as 1 or 0 for present or absent, while ann is printed as a number, so
    // 'Y' appears as 89 in the expected logs.
    Note(s, "doc_query %d %s %d %d %d %d %s %d %d", group != nullptr, Str(where), ts != nullptr,
         as != nullptr, options, ann, Str(ob), max, count != nullptr);
    if (count != nullptr) *count = 3;
    auto* doc = static_cast<KovDoc*>(std::calloc(1, sizeof(KovDoc)));
    doc->handle = static_cast<KovDocHandle*>(std::calloc(1, sizeof(KovDocHandle)));
    std::strcpy(doc->handle->doc_name, "1FAAA");
    std::strcpy(doc->table_name, "ABC1");
    // As with the folder row, the document and its handle are released here only if the callback
    // did not accept them.
    if (row(s->row_user_data, doc) != 0) {
        std::free(doc->handle);
        std::free(doc);
    }
    return g_fake->rc;
}

KovCS FakeDocGet(KovServer* s, KovApplGroup*, KovAppl*, KovStorageNode*, KovDoc* doc, KovResHandle*,
                 char data_type, char comp_type, char ann, int32_t preview, uint32_t offset,
                 uint32_t length, uint32_t option, KovCSDataCallback data) {
    Note(s, "doc_get %d %d %d %d %u %u %u", data_type, comp_type, ann, preview, offset, length,
         option);
    // All bytes go out in a single callback call, so any splitting into chunks that the client
    // sees happens behind the callback. With data_length 0 the callback still runs once, with no
    // bytes.
    std::vector<char> bytes(g_fake->data_length, 'x');
    data(s->row_user_data, bytes.data(), g_fake->data_length);
    // Set after the data has been handed over, so the flag can reach the client only through the
    // final response, where DocumentDataChunksAndTheFinalResponse looks for it.
    if (doc != nullptr && doc->handle != nullptr) doc->handle->annot = 'Y';
    return g_fake->rc;
}

KovCS FakeDocAdd(KovServer* s, KovApplGroup*, KovStorageNode*, KovStorageNode*, KovField*,
                 KovDocHandle* handle, KovDateType date, char, char, KovCSGetDataFunc data) {
    // The last number tells whether the operation was given a way to fetch document data;
    // DoneCallbackOfUploads compares it with the moment the done callback ran.
    Note(s, "doc_add %d %d %d", handle != nullptr, date != 0, data != nullptr);
    return g_fake->rc;
}

KovCS FakeSMStore(KovServer* s, KovApplGroup*, KovStorageNode*, KovStorageNode*, KovSMLocationFlags,
                  const char* name, char, char, KovDateType, uint32_t* stored,
                  KovCSGetDataFunc data) {
    // The size written to stored is fixed at 1234 and does not depend on any data, so a test can
    // follow it into the response's u1.
    Note(s, "sm_store %s %d", Str(name), data != nullptr);
    *stored = 1234;
    return g_fake->rc;
}

KovCS FakeSMRetrieve(KovServer* s, KovApplGroup*, KovStorageNode*, KovStorageNode*,
                     KovSMLocationFlags*, const char* name, uint32_t offset, uint32_t length,
                     uint32_t option, KovCSDataCallback) {
    Note(s, "sm_retrieve %s %u %u %u", Str(name), offset, length, option);
    return g_fake->rc;
}

KovCS FakeSysLogAdd(KovServer* s, int index, int count, const KovMsgField* fields,
                    KovDocHandle* handle, char kind, KovCSGetDataFunc data) {
    // Only the text of the first field is logged, and only when the count is above 0, so an empty
    // field list is not read.
    Note(s, "syslog_add %d %d %s %s %c %d", index, count,
         count > 0 && fields != nullptr ? fields[0].text : "-",
         handle != nullptr ? handle->doc_name : "-", kind, data != nullptr);
    return g_fake->rc;
}

KovCS FakeUserAdd(KovServer* s, KovUser* user, KovPasswdRC* status) {
    Note(s, "user_add %s", user != nullptr ? user->userid : "-");
    // The uid goes into the caller's record, as an operation that assigns an id would do;
    // AddedUserMovesIntoTheResponse then expects that same record, with 42 in it, in the response.
    if (user != nullptr) user->uid = 42;
    *status = 1;
    return g_fake->rc;
}

KovCS FakeGroupDelete(KovServer* s, KovGroup* group) {
    Note(s, "group_delete %s", group != nullptr ? group->name : "-");
    return g_fake->rc;
}

KovCS FakeLogin(KovServer* s, const char* userid, const char* password, KovUser* row, char**) {
    Note(s, "login %s %s", userid, password);
    // Results 0 and 12 both count as a granted logon. Any other result, such as the 3 in
    // FailedLogonEndsTheConnectionAndLeavesNothing, leaves the record and the user row as they
    // were.
    if (g_fake->rc == 0 || g_fake->rc == 12) GrantLogon(s, userid, row);
    return g_fake->rc;
}

KovServer* FakeCancel(KovServer* s) {
    Note(s, "cancel");
    return s;
}

KovXportOps FakeOps() {
    // Value initialisation leaves each operation without a fake as a null entry rather than a
    // stray pointer.
    KovXportOps ops{};
    ops.user_query = FakeUserQuery;
    ops.folder_query = FakeFolderQuery;
    ops.applgroup_query = FakeApplGroupQuery;
    ops.doc_query = FakeDocQuery;
    ops.doc_get = FakeDocGet;
    ops.doc_add = FakeDocAdd;
    ops.sm_store = FakeSMStore;
    ops.sm_retrieve = FakeSMRetrieve;
    ops.syslog_add = FakeSysLogAdd;
    ops.user_add = FakeUserAdd;
    ops.group_delete = FakeGroupDelete;
    ops.server_login = FakeLogin;
    ops.cancel = FakeCancel;
    return ops;
}

// ---------------------------------------------------------------------------
// One request through the dispatcher over an in-memory channel.

class Dispatch : public ::testing::Test {
  protected:
    // The operation table and the recorder are in place before the transport is set up. pri_ can
    // be fetched only after KovXPORT_ServerSpecialInit has given the record its transport object.
    // Fresh runs these steps again for each case of a table.
    void SetUp() override {
        ops_ = FakeOps();
        KovXPORT_SetServerOps(&ops_);
        fake_.loop = &loop_;
        g_fake = &fake_;
        ASSERT_EQ(KovXPORT_ServerSpecialInit(record_.get(), &chan_, 0, ChanRecv, ChanSend), 0);
        pri_ = KovXPORTP_ServerObject(record_.get());
        loop_.record = record_.get();
    }
    void TearDown() override {
        // The response and the request are released while the record still has its transport
        // object, so both calls have to come before KovXPORT_ServerSpecialTerm. From then on pri_
        // must not be used until SetUp fetches it again.
        ZelXDR_Free(KovXPORTP_XDRResponseProc, &pri_->response);
        KovXPORT_RequestFree(record_.get());
        KovXPORT_ServerSpecialTerm(record_.get());
        KovXPORT_SetServerOps(nullptr);
        g_fake = nullptr;
    }

    // Sends `func` from the client, reads it on the server, and carries it
    // out with the given capability words (the connection loop takes them
    // from the request header). `func_override` stands for a code that has
    // no body and is only known from its header.
    int Run(KovXPortFunc func, Fill fill = nullptr, KovConnectFlags1 flags1 = kCaps,
            KovConnectFlags2 flags2 = 0, int refuse = 0, KovXPortFunc func_override = -1) {
        client_->record->conn.flags1 = flags1;  // the header's words are the connection's
        client_->record->conn.flags2 = flags2;
        client_->Send(func, fill, 0, 0);
        // Everything the client wrote becomes the server's input, so the request passes through
        // the real encoding and decoding. Tests that run more than one request call Fresh in
        // between, which gives each Run an empty channel.
        chan_.in = client_->chan.out;
        EXPECT_EQ(KovXPORT_ServerRequestGet(record_.get()), 0);
        // Replaced only after decoding, so the request that was read is well formed under the code
        // it was sent with. As -1 means no override, that code itself cannot be tried this way;
        // the negative case uses -5.
        if (func_override != -1) pri_->request.func = func_override;
        record_->conn.flags1 = flags1;
        record_->conn.flags2 = flags2;
        // The return value goes to the connection loop and is separate from the answer to the
        // client, which Rc() reads: an operation result of 2 gives a return of 2 and an answer of
        // 6.
        const int rc = KovXPORT_ServerRequestProcess(record_.get(), &loop_, refuse, AckWait, Done,
                                                     SendResponse<Loop>, &end_);
        EXPECT_EQ(record_->row_user_data, nullptr);  // the slot is restored
        return rc;
    }
    // A new connection and client for the next case of a table.
    void Fresh() {
        // The order matters: the old transport has to end while its record and channel still
        // exist, and SetUp has to come last because it stores pointers to the new objects. The
        // fixture's own TearDown later ends the last case. Values that a test puts on record_ or
        // fake_ therefore belong after this call.
        TearDown();
        fake_ = Fake{};
        loop_ = Loop{};
        chan_ = Chan{};
        client_ = std::make_unique<Client>();
        record_ = NewServer();
        end_ = 0;
        SetUp();
    }
    KovCS Rc() const { return pri_->response.rc; }
    // The final response as the connection loop sends it, then everything
    // the server wrote.
    const Bytes& Wire() {
        // Each call sends the final response again, so a test calls this once per request. The
        // reference points into chan_, which Fresh replaces.
        EXPECT_EQ(KovXPORT_ServerResponseSend(record_.get()), 0);
        return chan_.out;
    }
    // Reads the first four bytes in network order: 00 00 01 02 gives 258. Fewer than four bytes
    // give 0, so an empty channel needs no check of its own.
    static uint32_t FirstWord(const Bytes& b) {
        return b.size() < 4 ? 0 : (uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    }

    KovXportOps ops_;
    Fake fake_;
    Loop loop_;
    Chan chan_;
    std::unique_ptr<Client> client_ = std::make_unique<Client>();
    ServerPtr record_ = NewServer();
    // Borrowed from record_ and fetched anew by every SetUp.
    KovXportPri* pri_ = nullptr;
    int end_ = 0;
};

// ---------------------------------------------------------------------------
// Codes the dispatcher answers itself.

TEST_F(Dispatch, CodesWithoutAnOperationAreRefused) {
    struct Case {
        KovXPortFunc func;  // as the header names it
        KovCS rc;
    };
    // Code 1 outside an acknowledgement exchange, the two codes without a
    // body, codes beyond the table, and application delete by its old code.
    const Case cases[] = {{1, 8}, {94, 8}, {98, 8}, {184, 8}, {300, 8}, {-5, 8}, {39, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.func);
        Fresh();
        // Code 84 only carries the request across the wire; the dispatcher sees the code of the
        // case. The done count of 1 below shows that the callback runs even when no operation
        // does.
        EXPECT_EQ(Run(84, nullptr, kCaps, 0, 0, c.func), 0);
        EXPECT_EQ(Rc(), c.rc);
        EXPECT_EQ(pri_->response.func, c.func);
        EXPECT_EQ(fake_.log, "");
        EXPECT_EQ(loop_.done, 1);
    }
}

TEST_F(Dispatch, VersionLevels) {
    struct Case {
        uint32_t level;
        KovCS rc;
        int end;
    };
    const Case cases[] = {{8400, 0, 0},  {7100, 0, 0},  {7128, 0, 0}, {2210, 16, 1},
                          {2114, 16, 1}, {2219, 16, 1}, {9999, 16, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Fresh();
        // A Fill is a plain function pointer, so its lambda cannot capture anything. A static
        // variable can be used without a capture, which is why values and records for fills are
        // static throughout these tests.
        static uint32_t level;
        level = c.level;
        // Starts at neither 0 nor 1, so the 0 expected for an accepted level proves that the
        // dispatcher wrote the flag and did not merely leave it alone.
        end_ = 5;
        Run(0, [](KovXPortBody* b) { b->u1 = level; });
        EXPECT_EQ(Rc(), c.rc);
        EXPECT_EQ(end_, c.end);
    }
}

TEST_F(Dispatch, RefusedAndNoServer) {
    // With refuse set to 1 the request is answered with 6 and the operation is not called, while
    // the return value stays 0.
    EXPECT_EQ(Run(9, nullptr, kCaps, 0, 1), 0);
    EXPECT_EQ(Rc(), 6);
    EXPECT_EQ(fake_.log, "");

    Fresh();
    fake_.rc = 2;  // the operation found no server to ask
    EXPECT_EQ(Run(9), 2);
    EXPECT_EQ(Rc(), 6);
}

// Codes outside the protocol's, which a client would read as success, go
// out as a general failure; the protocol's own go out as they are.
TEST_F(Dispatch, OnlyTheProtocolsResultCodesReachTheWire) {
    const struct {
        KovCS from_operation, answered;
    } cases[] = {{160, 6}, {124, 6}, {17, 6}, {-3, 6}, {16, 16}, {13, 13}, {0, 0}};
    // Only the answer is mapped: 16 goes out unchanged while the neighbouring 17 becomes 6, and
    // the connection loop gets 0 in every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from_operation);
        Fresh();
        fake_.rc = c.from_operation;
        EXPECT_EQ(Run(9), 0);
        EXPECT_EQ(Rc(), c.answered);
    }
}

TEST_F(Dispatch, CancelIsAnsweredWithOne) {
    // The cancel operation returns a record, not a result code, so the answer of 1 comes from the
    // dispatcher.
    Run(2);
    EXPECT_EQ(fake_.log, "cancel;");
    EXPECT_EQ(Rc(), 1);
}

TEST_F(Dispatch, WithoutATableEveryOperationAnswersEight) {
    // Taken away after SetUp installed it, so the request is still read normally and only the
    // lookup of the operation finds no table.
    KovXPORT_SetServerOps(nullptr);
    Run(9);
    EXPECT_EQ(Rc(), 8);
    EXPECT_EQ(fake_.log, "");
}

// ---------------------------------------------------------------------------
// Logon.

TEST_F(Dispatch, LogonForbiddenByClientFlags) {
    // Each of the four bits is tried alone and then all together, 0x2 + 0x4 + 0x8 + 0x10 = 0x1E.
    // The next test covers the other side with 0x1 and 0x21, which have none of these bits.
    for (KovClientFlags flags : {0x2u, 0x4u, 0x8u, 0x10u, 0x1Eu}) {
        SCOPED_TRACE(flags);
        Fresh();
        record_->client_flags = flags;
        Run(3, [](KovXPortBody* b) { std::strcpy(b->text1, "ADMIN"); });
        EXPECT_EQ(Rc(), 16);
        EXPECT_EQ(end_, 1);
        EXPECT_EQ(fake_.log, "");
        EXPECT_EQ(pri_->response.body.sec_id, nullptr);
    }
}

TEST_F(Dispatch, LogonRunsAndTheAnswerTakesWhatItMade) {
    for (KovClientFlags flags : {0x1u, 0x21u}) {
        SCOPED_TRACE(flags);
        Fresh();
        // Plays the connection's own parameters. The logon puts its own system record on the
        // connection for a while, and the test expects this pointer back once the answer has been
        // made.
        KovSystem cached{};
        record_->system = &cached;
        record_->client_flags = flags;
        record_->server_support = 0x55;
        record_->os = KovOSInfo{kKovOSThisServer, 1208};
        Run(3, [](KovXPortBody* b) {
            std::strcpy(b->text1, "ADMIN");
            std::strcpy(b->text2, "secret");
        });
        EXPECT_EQ(fake_.log, "login ADMIN secret;");
        EXPECT_EQ(Rc(), 0);
        EXPECT_EQ(end_, 0);
        const KovXPortBody& out = pri_->response.body;
        // The security id and system record now belong to the response, which TearDown or the next
        // Fresh releases; a pointer kept on the connection as well would be left dangling.
        ASSERT_NE(out.sec_id, nullptr);
        EXPECT_EQ(out.sec_id->user, 7);
        ASSERT_NE(out.system, nullptr);
        EXPECT_EQ(out.system->passwd_exp, 30);
        EXPECT_STREQ(out.user_rec.userid, "ADMIN");
        EXPECT_EQ(out.server_support, 0x55u);
        EXPECT_EQ(out.os_info.code_page, 1208u);
        // The connection keeps neither; its own parameters come back.
        EXPECT_EQ(record_->sec_id, nullptr);
        EXPECT_EQ(record_->system, &cached);
        // The local cached ends with this pass of the loop, so the record has to let go of it
        // before the next Fresh tears the record down.
        record_->system = nullptr;
    }
}

TEST_F(Dispatch, FailedLogonEndsTheConnectionAndLeavesNothing) {
    // With result 3 FakeLogin grants nothing, so the null checks below show that the answer
    // carries no leftovers, and end_ tells the loop to close the connection.
    fake_.rc = 3;
    Run(3, [](KovXPortBody* b) { std::strcpy(b->text1, "ADMIN"); });
    EXPECT_EQ(Rc(), 3);
    EXPECT_EQ(end_, 1);
    EXPECT_EQ(pri_->response.body.sec_id, nullptr);
    EXPECT_EQ(pri_->response.body.system, nullptr);
}

// ---------------------------------------------------------------------------
// Older codes reach the operation of their newer code.

TEST_F(Dispatch, OlderCodesReachTheSameOperationWithDefaults) {
    static KovApplGroup group;  // every store and retrieval names its group
    struct Case {
        KovXPortFunc func;
        Fill fill;
        const char* log;
    };
    // Neighbouring cases pair an older code with newer ones for the same operation, and the
    // expected log shows what the dispatcher supplies when the older body lacks a field. Code 9
    // has no third id, so 0 is passed where code 171 delivers its i3 of 9. Code 19 gets query type
    // 3 and no count, where 121 sends its own type and asks for a count.
    const Case cases[] = {
        {9,
         [](KovXPortBody* b) {
             b->s1 = const_cast<char*>("U%");
             b->i1 = 5001;
             b->i2 = 6;
         },
         "user_query U% - 5001 6 0 1;"},
        {171,
         [](KovXPortBody* b) {
             b->s1 = const_cast<char*>("U%");
             b->i1 = 5001;
             b->i2 = 6;
             b->i3 = 9;
         },
         "user_query U% - 5001 6 9 1;"},
        {19, nullptr, "folder_query - - - 3 0;"},
        {121, [](KovXPortBody* b) { b->b1 = 1; }, "folder_query - - - 1 1;"},
        {31,
         [](KovXPortBody* b) {
             // The first three numbers of the entry are full, appls and fields. Code 31 sends only
             // the first, and 152 sends none of them; both get 1 for the other two. Code 163 does
             // not get that default and shows 0 for both.
             b->i1 = 1;
             b->s2 = const_cast<char*>("= 'G'");
         },
         "applgroup_query 1 1 1 - = 'G' - 0;"},
        {152, [](KovXPortBody* b) { b->s3 = const_cast<char*>("A"); },
         "applgroup_query 0 1 1 - - A 0;"},
        {163,
         [](KovXPortBody* b) {
             b->s3 = const_cast<char*>("A");
             b->i2 = 4;
         },
         "applgroup_query 0 0 0 - - A 4;"},
        {60, nullptr, "doc_get 0 0 0 0 0 0 1;"},
        {158, [](KovXPortBody* b) { b->i1 = 2; }, "doc_get 0 0 0 2 0 0 1;"},
        {165,
         [](KovXPortBody* b) {
             // Codes 60 and 158 have no option field and are given 1. The u3 of 0 here therefore
             // shows that 165 passes on the option it was sent; the 10 and 20 arrive as offset and
             // length.
             b->i1 = 2;
             b->u1 = 10;
             b->u2 = 20;
             b->u3 = 0;
         },
         "doc_get 0 0 0 2 10 20 0;"},
        {88,
         [](KovXPortBody* b) {
             // Code 88 gets offset 0, length 0 and option 1 by default, while 164 below carries
             // its own option, 4.
             b->applgroup = &group;
             b->s1 = const_cast<char*>("OBJ");
         },
         "sm_retrieve OBJ 0 0 1;"},
        {164,
         [](KovXPortBody* b) {
             b->applgroup = &group;
             b->s1 = const_cast<char*>("OBJ");
             b->u3 = 4;
         },
         "sm_retrieve OBJ 0 0 4;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.func);
        Fresh();
        Run(c.func, c.fill);
        EXPECT_EQ(Rc(), 0);
        EXPECT_EQ(fake_.log, c.log);
    }
}

TEST_F(Dispatch, DocumentQueryArgumentsByCode) {
    static KovApplGroup group;
    // Sets every field that one of the four codes can carry. The same body goes out under each
    // code, so the differences between the logs come from the code alone.
    const Fill with_group = [](KovXPortBody* b) {
        b->applgroup = &group;
        b->s1 = const_cast<char*>("WHERE x = 1");
        b->b1 = 2;
        b->b2 = 'Y';
        b->s2 = const_cast<char*>("ORDER BY y");
        b->i1 = 50;
        b->i2 = 1;
    };
    struct Case {
        KovXPortFunc func;
        const char* log;
    };
    // 59 lacks the searches and the flag byte, 100 and 112 the sort order,
    // the limit and the count.
    const Case cases[] = {
        {59, "doc_query 1 WHERE x = 1 0 0 2 0 - 0 0;"},
        {100, "doc_query 1 WHERE x = 1 0 0 2 89 - 0 0;"},
        {112, "doc_query 1 WHERE x = 1 0 0 2 89 - 0 0;"},
        {162, "doc_query 1 WHERE x = 1 0 0 2 89 ORDER BY y 50 1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.func);
        Fresh();
        Run(c.func, with_group);
        EXPECT_EQ(fake_.log, c.log);
        EXPECT_EQ(pri_->response.body.doc, nullptr);
        // The fake reports 3 hits only when it is asked for a count, which code 162 alone does
        // here. The hit itself went out as a row, so the final response holds no document.
        EXPECT_EQ(pri_->response.body.i1, c.func == 162 ? 3 : 0);
        EXPECT_EQ(pri_->saved_applgroup, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Compression of the responses.

TEST_F(Dispatch, CompressionPolicy) {
    struct Case {
        const char* what;
        KovXPortFunc func;
        KovConnectFlags1 flags1;
        KovConnectFlags2 flags2;
        uint32_t during;  // the switch while the operation runs
        bool deflated;    // the first fragment on the wire
    };
    // Added to kCaps with an OR, so that case still announces level 2208 and differs from the
    // first in this single bit.
    constexpr KovConnectFlags1 kOff = kKovCF1NoMsgCompress;
    const Case cases[] = {
        {"folder rows deflated", 19, kCaps, 0, 1, true},
        {"client switched messages off", 19, kCaps | kOff, 0, 0, false},
        {"below level 2208", 19, ZEL_CAP1_2114, 0, 0, false},
        {"hits deflated", 59, kCaps, 0, 1, true},
        {"hits plain when the client asks", 59, kCaps, kKovCF2NoDocQueryCompress, 0, false},
        {"data chunks never", 60, kCaps, 0, 0, false},
    };
    static KovApplGroup group;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        // Matters only to code 60, the case that retrieves data; a large run of equal bytes would
        // deflate well, so plain output there is a decision and not a matter of size.
        fake_.data_length = 5000;
        Run(
            c.func, [](KovXPortBody* b) { b->applgroup = &group; }, c.flags1, c.flags2);
        // Two separate checks: the switch as the operation saw it, and the bytes that really went
        // out. A compressed fragment begins with kKovXportCompMarker, so the first word is enough
        // to tell.
        EXPECT_EQ(fake_.compression, c.during);
        const Bytes& wire = Wire();
        EXPECT_EQ(FirstWord(wire) == kKovXportCompMarker, c.deflated);
    }
}

// ---------------------------------------------------------------------------
// Data, uploads and the done callback.

TEST_F(Dispatch, DocumentDataChunksAndTheFinalResponse) {
    static KovApplGroup group;
    static KovDocHandle handle;
    static KovDoc doc;
    // The handle and the document are static and keep their contents between runs, so both are
    // reset before they are filled.
    handle = KovDocHandle{};
    std::strcpy(handle.doc_name, "1FAAA");
    handle.doc_len = 70000;
    handle.comp_type = 'N';
    doc = KovDoc{};
    doc.handle = &handle;
    doc.location = 2;
    // Equal to doc_len, so the operation hands out exactly the length the handle announces.
    fake_.data_length = 70000;
    Run(165, [](KovXPortBody* b) {
        b->applgroup = &group;
        b->doc = &doc;
        b->b2 = 'N';
    });
    EXPECT_EQ(Rc(), 0);
    EXPECT_EQ(pri_->response.body.b2, 'Y');  // the annotation flag the operation left
    EXPECT_EQ(pri_->response.body.b3, 2);    // the document's location
    // A copy of all output, data chunks and final response together, which the client then reads
    // as one stream.
    const Bytes wire = Wire();
    client_->chan.in = wire;
    std::vector<uint32_t> sizes;
    KovXPortResponse r;
    for (;;) {
        ASSERT_TRUE(client_->Get(&r));
        // A length of 0 marks the final response. It is noted before the response is freed,
        // because r must not be relied on after that.
        const bool last = r.body.data_len == 0;
        if (!last) sizes.push_back(r.body.data_len);
        EXPECT_EQ(r.func, 165);
        ZelXDR_Free(KovXPORTP_XDRResponseProc, &r);
        if (last) break;
    }
    // Two full chunks of 32767 make 65534, which leaves 70000 - 65534 = 4466 for the last one.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{32767, 32767, 4466}));
}

TEST_F(Dispatch, DoneCallbackOfUploads) {
    static KovApplGroup group;  // every store and retrieval names its group
    struct Case {
        KovXPortFunc func;
        Fill fill;
        int done_at_call;
        const char* log;
    };
    // A request that is complete when it is read has its done callback run before the operation,
    // so the count is already 1 there. When document data follows, the operation gets a data
    // function and still has to read from the connection, so the callback waits until it has
    // finished. The third column and the last number of the upload logs thus move in opposite
    // directions.
    const Case cases[] = {
        {54, [](KovXPortBody* b) { b->kind = 1; }, 1, "doc_add 0 1 0;"},
        {95,
         [](KovXPortBody* b) {
             b->kind = 1;
             b->i1 = 1;
         },
         0, "doc_add 0 1 1;"},
        {87,
         [](KovXPortBody* b) {
             b->kind = 1;
             b->applgroup = &group;
             b->s1 = const_cast<char*>("OBJ");
         },
         0, "sm_store OBJ 1;"},
        {9, nullptr, 1, "user_query - - 0 0 0 1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.func);
        Fresh();
        Run(c.func, c.fill);
        EXPECT_EQ(fake_.log, c.log);
        EXPECT_EQ(fake_.done_at_call, c.done_at_call);
        EXPECT_EQ(loop_.done, 1);  // called once in every case
    }
    EXPECT_EQ(pri_->response.body.u1, 0u);
}

TEST_F(Dispatch, StoredObjectSizeAndDocumentHandleComeBack) {
    static KovApplGroup group;
    Run(87, [](KovXPortBody* b) {
        b->kind = 1;
        b->applgroup = &group;
    });
    // The value FakeSMStore wrote through its stored pointer, carried back in the response body.
    EXPECT_EQ(pri_->response.body.u1, 1234u);

    Fresh();
    static KovDocHandle handle;
    handle = KovDocHandle{};
    std::strcpy(handle.doc_name, "7FAAB");
    Run(96, [](KovXPortBody* b) {
        b->kind = 1;
        b->doc_handle = &handle;
    });
    // The fake does not touch the handle, so the name that comes back is the one the client sent.
    // It is read from handle_rec, a record held inside the response body and not a pointer to the
    // request's handle.
    EXPECT_STREQ(pri_->response.body.handle_rec.doc_name, "7FAAB");
}

TEST_F(Dispatch, SystemLogMessageReachesTheOperationWithItsDocumentHandle) {
    struct Case {
        std::int32_t data_follows;
        int done_at_call;
        const char* log;
    };
    // The two cases differ only in i2, which says whether data follows. With 0 the operation gets
    // no data function and done has already run; with 1 it gets one and done comes later.
    const Case cases[] = {
        {0, 1, "syslog_add 66 1 42 5FAAC T 0;"},
        {1, 0, "syslog_add 66 1 42 5FAAC T 1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data_follows);
        Fresh();
        static KovMsgField field;
        static KovDocHandle handle;
        static std::int32_t data_follows;
        field = KovMsgField{};
        field.kind = 'I';
        std::strcpy(field.text, "42");
        handle = KovDocHandle{};
        std::strcpy(handle.doc_name, "5FAAC");
        // Copied into a static because the fill below cannot capture the loop variable.
        data_follows = c.data_follows;
        Run(91, [](KovXPortBody* b) {
            b->kind = 1;
            b->i1 = 66;
            // Has to match the number of records behind msg_fields, which here points at a single
            // one.
            b->msg_field_count = 1;
            b->msg_fields = &field;
            b->doc_handle = &handle;
            b->b1 = 'T';
            b->i2 = data_follows;
        });
        EXPECT_EQ(fake_.log, c.log);
        EXPECT_EQ(fake_.done_at_call, c.done_at_call);
        EXPECT_EQ(loop_.done, 1);
    }
}

// ---------------------------------------------------------------------------
// Records that go back in the response.

TEST_F(Dispatch, AddedUserMovesIntoTheResponse) {
    static KovUser user;
    std::strcpy(user.userid, "NEWUSER");
    Run(6, [](KovXPortBody* b) { b->user = &user; });
    EXPECT_EQ(fake_.log, "user_add NEWUSER;");
    ASSERT_NE(pri_->response.body.user, nullptr);
    // The uid was assigned by the operation on the server's copy of the record, so 42 shows that
    // this very record was passed on. The client's static user is not changed.
    EXPECT_EQ(pri_->response.body.user->uid, 42);
    EXPECT_EQ(pri_->response.body.i1, 1);
    EXPECT_EQ(pri_->request.body.user, nullptr);  // released once, with the response
}

TEST_F(Dispatch, MembershipChangeAnswersWithTheSecurityIdList) {
    KovSecId sec{};
    // Allocated on the heap because the response takes over the string and releases it with
    // free-style cleanup in TearDown; a literal would not survive that.
    sec.list = strdup("IN (1, 2)");
    record_->sec_id = &sec;
    static KovGroup group;
    std::strcpy(group.name, "G");
    Run(11, [](KovXPortBody* b) { b->group = &group; });
    EXPECT_EQ(fake_.log, "group_delete G;");
    EXPECT_STREQ(pri_->response.body.s1, "IN (1, 2)");
    EXPECT_EQ(sec.list, nullptr);
    // The record still points at the local sec, which ends with this test before TearDown runs, so
    // the pointer is taken off first.
    record_->sec_id = nullptr;
}

TEST_F(Dispatch, MessageTextOfTheConnectionTravels) {
    std::strcpy(record_->msg_text, "notes of the day");
    Run(9);
    EXPECT_STREQ(pri_->message, "notes of the day");
    // Goes the whole way round: the text is first checked in the server's transport object, then
    // encoded, and decoded again by the client.
    client_->chan.in = Wire();
    KovXPortResponse r;
    ASSERT_TRUE(client_->Get(&r));
    EXPECT_STREQ(r.message, "notes of the day");
    ZelXDR_Free(KovXPORTP_XDRResponseProc, &r);
}

// ---------------------------------------------------------------------------
// The real server-side transport on a socket pair, the server on a thread
// of its own while the client reads: hits and the final response arrive,
// and the done callback and broken flag are read across threads.

TEST(DispatchSocket, DocumentQueryOverASocketPair) {
    KovXportOps ops = FakeOps();
    KovXPORT_SetServerOps(&ops);
    // The server thread uses fds[0] and the client on the main thread uses fds[1].
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);

    Client client;
    void* handle = nullptr;
    // A fatal assertion inside a helper returns only from that helper; the macro makes the test
    // stop here as well.
    ASSERT_NO_FATAL_FAILURE(AttachSocket(client.s, &fds[1], &handle));
    static KovApplGroup group;
    // Written before the server thread exists, so the request waits in the socket buffer until
    // that thread reads it.
    client.Send(59, [](KovXPortBody* b) {
        b->applgroup = &group;
        b->s1 = const_cast<char*>("WHERE 1 = 1");
    });

    Fake fake;
    Loop loop;
    fake.loop = &loop;
    // Set before the thread starts, so the thread sees it without a lock. The main thread does not
    // read the fake or the loop again until after the join.
    g_fake = &fake;
    ServerPtr record = NewServer();
    loop.record = record.get();
    // Stays at -1 if the server gives up before it sends the final response, so success cannot be
    // reported by accident.
    std::atomic<int> served{-1};
    std::thread server([&] {
        if (KovXPORT_ServerInit(record.get(), 1, fds[0]) != 0) return;
        if (KovXPORT_ServerRequestGet(record.get()) == 0) {
            record->conn.flags1 = kCaps;
            // Asks for plain hits, which sets this connection apart from the deflated default that
            // CompressionPolicy covers.
            record->conn.flags2 = kKovCF2NoDocQueryCompress;
            int end = 0;
            KovXPORT_ServerRequestProcess(record.get(), &loop, 0, AckWait, Done, SendResponse<Loop>,
                                          &end);
            served = KovXPORT_ServerResponseSend(record.get());
        }
        // The request and the response are released on the server thread, after the final response
        // has gone out; the transport itself is left for the main thread to end.
        KovXPORT_RequestFree(record.get());
        ZelXDR_Free(KovXPORTP_XDRResponseProc, &KovXPORTP_ServerObject(record.get())->response);
    });

    KovXPortResponse hit;
    // The hit arrives as a response of its own under the request's code. The second Get has to
    // return the final response, recognised by its null document.
    ASSERT_TRUE(client.Get(&hit, &group));
    EXPECT_EQ(hit.func, 59);
    ASSERT_NE(hit.body.doc, nullptr);
    ZelXDR_Free(KovXPORTP_XDRResponseProc, &hit);
    KovXPortResponse final;
    ASSERT_TRUE(client.Get(&final, &group));
    EXPECT_EQ(final.rc, 0);
    EXPECT_EQ(final.body.doc, nullptr);
    ZelXDR_Free(KovXPORTP_XDRResponseProc, &final);
    // Comes before the checks below because loop.done and fake.log are plain variables written by
    // the server thread.
    server.join();
    EXPECT_EQ(served.load(), 0);
    EXPECT_EQ(loop.done, 1);
    EXPECT_EQ(fake.log, "doc_query 1 WHERE 1 = 1 0 0 0 0 - 0 0;");

    // With the thread gone, the server side is closed first and the client's stream is detached
    // after it. The table and the recorder are locals of this test, so the global pointers to them
    // are cleared before it returns.
    KovXPORT_ServerClientDisconnect(record.get(), 0);
    KovXPORT_ServerTerm(record.get());
    DetachSocket(client.s, handle);
    KovXPORT_SetServerOps(nullptr);
    g_fake = nullptr;
}

}  // namespace
}  // namespace zelxport_disp_test
