// A stranger's requests against the real zelsockd, in thread mode, in
// process mode and with pools of database servers in either mode: every
// request but those allowed before a logon is answered 13 without one,
// whichever process carries it, and uploads with data that are refused
// (a stranger's, or a logged-on client's naming another server) are
// answered and their pieces read, so that they never leave the pool or the
// connection waiting.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "request/zelcs_session.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "wire/zelxport_body.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"

namespace zelsockd_identity_test {

namespace {

using namespace std::chrono_literals;
using namespace zele2e;

// A client that never logged on but speaks the newest protocol level, so
// that every code goes out as it is.
void AsStranger(Client& c) {
    c.server.conn.flags1 = 0x50100000;
    c.server.conn.flags2 = 0x027D0345;
}

// An upload of code `code` with data, from a stranger.
int StrangerUpload(int port, int code) {
    Client c(port);
    AsStranger(c);
    return Upload(c, code);
}

// The documents a bulk request names: `count` of one group.
struct BulkDocs {
    KovApplGroup group{};
    std::vector<KovDocHandle> handles;
    std::vector<KovDoc> docs;
    std::size_t next = 0;
    explicit BulkDocs(int count) : handles(count), docs(count) {
        for (int i = 0; i < count; ++i) {
            std::snprintf(handles[i].doc_name, sizeof handles[i].doc_name, "%dFA", i % 1000);
            std::strcpy(docs[i].table_name, "ABC1");
            docs[i].handle = &handles[i];
        }
    }
    // The next document, the group with the first; null at the end.
    void Next(KovApplGroup** g, KovDoc** d) {
        *g = next == 0 ? &group : nullptr;
        *d = next < docs.size() ? &docs[next++] : nullptr;
    }
};

int NextBulkDoc(void* data, KovApplGroup** g, KovDoc** d, std::uint32_t* value) {
    *value = 0;
    static_cast<BulkDocs*>(data)->Next(g, d);
    return 0;
}
int NextBulkPrintDoc(void* data, KovApplGroup** g, KovAppl** appl, KovDoc** d) {
    *appl = nullptr;
    static_cast<BulkDocs*>(data)->Next(g, d);
    return 0;
}
int NextBulkSearchDoc(void* data, KovApplGroup** g, KovAppl** appl, KovDoc** d,
                      std::uint32_t* value) {
    *appl = nullptr;
    *value = 0;
    static_cast<BulkDocs*>(data)->Next(g, d);
    return 0;
}

// A bulk request of code `code` naming `count` documents, from a stranger.
int StrangerBulk(int port, int code, int count) {
    Client c(port);
    AsStranger(c);
    BulkDocs docs(count);
    c.server.row_user_data = &docs;
    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    KovPrinter printer{};
    args.body.printer = &printer;
    args.cb.bulk_doc = NextBulkDoc;
    args.cb.bulk_print = NextBulkPrintDoc;
    args.cb.bulk_search = NextBulkSearchDoc;
    const int rc = KovXPORT_ClientRequest(&c.server, code, &args);
    c.server.row_user_data = nullptr;
    return rc;
}

int Logon(int port) {
    Client c(port);
    return LogOn(c);
}

// An upload of code 54 with data from a logged-on client whose header
// names another server: refused, by the database server where there is one,
// after the logon. The answer's result, or -1 when the logon failed.
int UploadToAnotherServer(int port) {
    Client c(port);
    if (LogOn(c) != 0) return -1;
    std::memset(c.server.server_id, 'z', sizeof c.server.server_id);
    return Upload(c, 54);
}

// Each test gets a server of the set-up, started, and ends it with SIGTERM
// after checking that it still serves a logon at once.
class Stranger : public SetupTest {
  protected:
    void SetUp() override {
        SetupTest::SetUp();
        Start();
    }

    // A logon is served at once (not after a wait for a jammed pool).
    void ExpectLogonAtOnce() {
        auto logon = std::async(std::launch::async, [port = Port()] { return Logon(port); });
        ASSERT_EQ(logon.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(logon.get(), 0);
    }
};

TEST_P(Stranger, EveryCodeButThePreLogonOnesIsAnswered13) {
    for (int code = 0; code < kKovXPortFuncCount; ++code) {
        // The two codes without a request form cannot be sent at all.
        if (KovXPORT_CodeHas(code, kKovCodePreLogon) || !KovXPORTP_FuncHasBody(code)) continue;
        Client c(Port());
        AsStranger(c);
        KovXportClientArgs args;
        KovXPORT_ClientArgsInit(&args);
        EXPECT_EQ(KovXPORT_ClientRequest(&c.server, code, &args), 13)
            << code << " " << KovXPORT_CodeInfo(code).name;
    }
    ExpectLogonAtOnce();
}

TEST_P(Stranger, UploadsAreAnsweredAndLeaveTheServerServing) {
    for (int round : {4, 40}) {
        SCOPED_TRACE(round);
        std::vector<std::future<int>> uploads;
        for (int i = 0; i < round; ++i) {
            const int code = std::vector<int>{54, 91, 95, 96}[i % 4];
            uploads.push_back(std::async(
                std::launch::async, [port = Port(), code] { return StrangerUpload(port, code); }));
        }
        for (auto& u : uploads) EXPECT_EQ(u.get(), 13);
        ExpectLogonAtOnce();
    }
}

// A refused bulk request is answered only after its documents, which
// follow it in pieces, have been read to their end.
TEST_P(Stranger, BulkRequestsAreAnsweredAfterTheirDocuments) {
    for (const int code : {92, 93, 97, 104, 155, 156}) {
        for (const int count : {1, 700}) {
            EXPECT_EQ(StrangerBulk(Port(), code, count), 13)
                << code << " with " << count << " documents";
        }
    }
    ExpectLogonAtOnce();
}

TEST_P(Stranger, RefusedUploadsOfALoggedOnUserLeaveTheServerServing) {
    std::vector<std::future<int>> uploads;
    for (int i = 0; i < 8; ++i) {
        uploads.push_back(std::async(std::launch::async,
                                     [port = Port()] { return UploadToAnotherServer(port); }));
    }
    for (auto& u : uploads) {
        const int rc = u.get();
        EXPECT_NE(rc, -1);
        EXPECT_NE(rc, 0);
        EXPECT_NE(rc, 2);  // answered, not cut off
    }
    ExpectLogonAtOnce();
}

INSTANTIATE_TEST_SUITE_P(Modes, Stranger, FourModes(), SetupName);

}  // namespace
}  // namespace zelsockd_identity_test
