// Bulk retrieval (code 156) against the real server program over TCP/IP,
// on its disk cache: three hits of one stored object come back as one
// header per document followed by data that expands to that document; a
// cancel in the middle of a long run ends it with 1 and the connection
// serves the next request; a document that only the storage exit holds
// comes back too. Server print (155) hands a PDF document to the
// print command as PostScript and fails a document that is no PDF; the
// document search (162) with a text search finds, through the server's
// bulk search, only the stored line-data document holding the text.
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelid.h"
#include "catalog/zelsm.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "platform/zelcomp.h"
#include "request/zelcs_bulk.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_session.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "tests/request/docq_kit.h"
#include "wire/zelxport_cancel.h"

namespace zelbulk_test {

namespace {

using docqkit::Entry;
using docqkit::kSearchAgid;
using docqkit::Ledger;
using zele2e::Client;
using zele2e::ReadFile;

// The group whose documents the storage exit may serve.
constexpr KovAgid kExitAgid = kSearchAgid + 200;

// Each line ends with its own number, so a document cut at a wrong offset cannot match. A line is
// 17 bytes plus the digits of its number when `n` has one digit: Body(1, 800) is 800 * 17 + 10 +
// 180 + 2100 = 15890 bytes, Body(2, 1200) is 24090 and Body(3, 500) is 9890.
std::string Body(int n, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "document " + std::to_string(n) + " line " + std::to_string(i) + "\n";
    return text;
}

// The client side of one bulk request: the hits it names, and each
// document's header and the data after it.
struct Received {
    // Counted from the start of the expanded transfer, not from the start of `data`, where the
    // bytes may still be compressed.
    std::uint32_t offset, length;
    char annot;
    // The number NextDoc gave the hit, which is its position in `hits`. Checks go by this number
    // and not by the order in which headers arrive.
    std::uint32_t index;
    std::size_t at;  // where the transfer it belongs to starts in `data`
};
// The callbacks below keep their state here. `next`, `headers` and `data` are not reset between
// runs, so each Send needs a fresh Bulk. The pointers in `group` and `hits` are borrowed and must
// outlive the Send.
struct Bulk {
    KovServer* conn = nullptr;
    KovApplGroup* group = nullptr;
    std::vector<KovDoc*> hits;
    std::size_t next = 0;
    std::vector<Received> headers;
    std::string data;
    std::size_t transfer_start = 0;
    // Starts true so that the first header opens a transfer.
    bool data_since_header = true;
    // The number of headers after which to cancel. With -1 there is no cancel, because the count
    // is at least 1 when it is compared.
    int cancel_at = -1;
};
// The callbacks ignore their user-data argument and find the run here. Being thread-local, it is
// set only on the thread that calls Send, so they rely on being called on that thread.
thread_local Bulk* t_bulk = nullptr;

// Hands out the hits in order. The group goes with the first call and later calls give null for
// it; a null document after the last hit marks the end. With three hits, calls 0 to 2 give a
// document and call 3 gives none.
int NextDoc(void*, KovApplGroup** group, KovDoc** doc, std::uint32_t* index) {
    Bulk* b = t_bulk;
    *group = b->next == 0 ? b->group : nullptr;
    *doc = b->next < b->hits.size() ? b->hits[b->next] : nullptr;
    *index = static_cast<std::uint32_t>(b->next++);
    return 0;
}
int OnHeader(void*, std::uint32_t offset, std::uint32_t length, char annot, std::uint32_t index) {
    Bulk* b = t_bulk;
    // The headers of one transfer come together ahead of its data.
    if (b->data_since_header) b->transfer_start = b->data.size();
    // Further headers keep the same start until OnData sets this again. Two headers in a row at a
    // data size of 0 both get `at` 0; if 900 bytes follow, the next header gets 900.
    b->data_since_header = false;
    b->headers.push_back({offset, length, annot, index, b->transfer_start});
    // Tested for equality, so the cancel is sent once even if more headers still arrive.
    if (static_cast<int>(b->headers.size()) == b->cancel_at) {
        // The cancel comes from a second thread while this one is still inside the request. The
        // flag is set atomically because it lies in the connection that the running request uses,
        // and it is set before the cancel is sent.
        std::thread canceller([conn = b->conn] {
            std::atomic_ref<KovConnectFlags1>(conn->conn.flags1).fetch_or(kKovCF1Cancelled);
            KovXPORT_ClientCancel(conn);
        });
        // Joined before the callback returns, so the thread has finished with the connection by
        // the time Send clears the flag without an atomic operation.
        canceller.join();
    }
    return 0;
}
int OnData(void*, char* bytes, std::uint32_t length) {
    Bulk* b = t_bulk;
    // A call without bytes adds nothing, yet it still closes the current set of headers through
    // the line below.
    if (bytes != nullptr) b->data.append(bytes, length);
    b->data_since_header = true;
    return 1;
}

// Runs one bulk request and returns its code: 0 when it ran to the end, 1 when it was cancelled.
// `t_bulk` is set just around the call, since the callbacks have no other way to reach `bulk`.
KovCS Send(Client* client, Bulk* bulk, std::int32_t compress = 0) {
    bulk->conn = &client->server;
    t_bulk = bulk;
    const KovCS rc = KovCSP_DocBulkProcess(&client->server, compress, 0, 'N', NextDoc, OnHeader,
                                           nullptr, OnData);
    t_bulk = nullptr;
    // The canceller leaves this flag set. It is cleared here so that the next request on the
    // connection does not start out as cancelled.
    client->server.conn.flags1 &= ~kKovCF1Cancelled;
    return rc;
}

class BulkOverTcp : public zele2e::ServerPerSuite<BulkOverTcp> {
  public:
    // Writes users, groups, applications and permission rows straight into the catalogue. Each
    // step runs only while `rc` is still 0, so the first failure is the code returned. "viewer"
    // gets the view right in both groups, while "adder" gets just the add right, and that in the
    // search group alone; the refusal test depends on that difference.
    static int Seed(KovServer* s) {
        KovUser viewer = zele2e::MakeUser(41, "viewer", "pw41");
        KovUser adder = zele2e::MakeUser(42, "adder", "pw42");
        int rc = KovDB_UserAdd(s, &viewer);
        if (rc == 0) rc = KovDB_UserAdd(s, &adder);
        Ledger group;
        group.g.sm_cache_doc = 30;
        group.g.mgrt_cache_date = -1;
        group.g.log = 0x8;  // report each retrieved document
        if (rc == 0) rc = KovDB_ApplGroupAdd(s, &group.g);
        std::strcpy(group.appls[0].name, "A1");
        if (rc == 0) rc = KovDB_ApplAdd(s, kSearchAgid, &group.appls[0]);
        KovIdAppl own_view{0, nullptr};
        if (rc == 0) rc = KovDB_ApplIdAdd(s, kSearchAgid, group.appls[0].aid, 0, &own_view);
        KovIdApplGroup views{41, 0x1, 0x1, 0x0, nullptr};
        KovIdApplGroup adds{42, 0x1, 0x2, 0x0, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 41, &views);
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 42, &adds);
        // A group whose documents the storage exit may serve.
        Ledger exits;
        exits.g.agid = kExitAgid;
        std::strcpy(exits.g.name, "EXITS");
        std::strcpy(exits.g.agid_name, "EXT");
        exits.g.type = 0x8;
        exits.g.sm_cache_doc = 30;
        exits.g.mgrt_cache_date = -1;
        if (rc == 0) rc = KovDB_ApplGroupAdd(s, &exits.g);
        std::strcpy(exits.appls[0].name, "A1");
        if (rc == 0) rc = KovDB_ApplAdd(s, kExitAgid, &exits.appls[0]);
        if (rc == 0) rc = KovDB_ApplIdAdd(s, kExitAgid, exits.appls[0].aid, 0, &own_view);
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kExitAgid, 41, &views);
        if (rc == 0) rc = zele2e::LogEveryClass(s);
        return rc;
    }
    static void BeforeStart(zele2e::StoppedServer& inst) {
        // The storage exit, which holds the one object "9FAA1".
        std::filesystem::create_symlink(ZELCSSM_SMEXIT, inst.root + "/bin/exits/zelusmxc");
    }
    static ::testing::AssertionResult Start(zele2e::StoppedServer& inst) {
        return inst.StartWithConsole();
    }
    static void SetUpTestSuite() {
        // The base class must have set up the instance first, because `inst_->port` is used below.
        // If that failed, the macro returns from here.
        ASSERT_NO_FATAL_FAILURE(ServerPerSuite::SetUpTestSuite());

        // One object holding three documents, compressed ("O") as one
        // block.
        Client loader(inst_->port);
        ASSERT_EQ(zele2e::LogOnAs(loader, "adder", "pw42"), 0);
        Ledger group;
        // The order fixes the offsets that Hit computes: document 1 starts at 0, document 2 at
        // 15890 and document 3 at 15890 + 24090 = 39980, in 49870 bytes altogether.
        std::string data = Body(1, 800) + Body(2, 1200) + Body(3, 500);
        // zele2e::Text takes the bytes to store from here. The pointer is cleared after the call
        // because `data` is local to this function.
        loader.server.row_user_data = &data;
        ASSERT_EQ(KovCSP_SMStore(&loader.server, &group.g, nullptr, nullptr, 0x1, "7FAA1", 'N', 'O',
                                 20250, &stored_, zele2e::Text),
                  0);
        loader.server.row_user_data = nullptr;
        ASSERT_GT(stored_, 0u);
    }

  protected:
    // Hit `n` (1 to 3) of the object.
    static void Hit(Entry* hit, int n) {
        // The lengths of the documents ahead of this one, added up. Hit 3 gets offset 39980 and
        // length 9890. Body and Lines must give the same text here as when the object was stored,
        // or every expected position shifts.
        std::uint32_t offset = 0;
        for (int i = 1; i < n; ++i) offset += static_cast<std::uint32_t>(Body(i, Lines(i)).size());
        std::strcpy(hit->handle.doc_name, "7FAA1");
        hit->handle.doc_off = offset;
        hit->handle.doc_len = static_cast<std::uint32_t>(Body(n, Lines(n)).size());
        // All three hits name the same compressed range, the whole stored block. What tells them
        // apart is `doc_off` and `doc_len`, which count in the expanded bytes.
        hit->handle.comp_off = 0;
        hit->handle.comp_len = stored_;
        hit->handle.comp_type = 'O';
        hit->handle.annot = 'U';
        hit->handle.pri_nid = 0;
    }
    static int Lines(int n) { return n == 1 ? 800 : n == 2 ? 1200 : 500; }

    // The compressed size of the object, filled in by the store in SetUpTestSuite and used by Hit
    // as the compressed length.
    static std::uint32_t stored_;
};
std::uint32_t BulkOverTcp::stored_ = 0;

// The bytes of a transfer, expanded when they came compressed ("O": zlib).
std::string Expanded(const std::string& bytes, std::size_t expected) {
    // Bytes that already reach the expected length count as uncompressed. This works because the
    // repetitive bodies shrink when compressed, so a compressed transfer is shorter than its
    // contents.
    if (bytes.size() >= expected) return bytes;
    // One byte more than expected leaves room to notice an expansion that is one byte too long;
    // anything longer makes uncompress fail. The text returned on failure is 16 characters, far
    // shorter than a document, so the caller's size check stops on it.
    std::string out(expected + 1, '\0');
    uLongf size = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()) != Z_OK)
        return "<not expandable>";
    out.resize(size);
    return out;
}

TEST_F(BulkOverTcp, ThreeHitsOfOneObjectComeBackAsAHeaderEachAndTheirData) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "viewer", "pw41"), 0);
    Ledger group;
    group.g.id_applgroup = {41, 0, 0, 0, nullptr};  // the client claims no rights
    group.g.appl_count = 1;                         // the one the catalogue holds
    Entry a("A1", 7, "a"), b("A1", 7, "b"), c("A1", 7, "c");
    // Asked for in the order 3, 1, 2, so that a hit's index differs from its place in the object.
    // Index 0 must bring back document 3, index 1 document 1 and index 2 document 2.
    Hit(&a, 3);
    Hit(&b, 1);
    Hit(&c, 2);
    Bulk bulk;
    bulk.group = &group.g;
    bulk.hits = {&a.doc, &b.doc, &c.doc};
    ASSERT_EQ(Send(&client, &bulk), 0) << ReadFile(inst_->root + "/console.txt");
    ASSERT_EQ(bulk.headers.size(), 3u);
    std::vector<bool> seen(3);
    // Every transfer's bytes, by where it starts.
    for (std::size_t i = 0; i < bulk.headers.size(); ++i) {
        const Received& h = bulk.headers[i];
        // Checked before `seen` is indexed. With exactly three headers and all three flags set at
        // the end, no hit was repeated or left out.
        ASSERT_LT(h.index, 3u);
        seen[h.index] = true;
        const int n = h.index == 0 ? 3 : h.index == 1 ? 1 : 2;
        const std::string expected = Body(n, Lines(n));
        EXPECT_EQ(h.length, expected.size());
        // A transfer ends where the nearest later one starts, or at the end of the data. The test
        // accepts any grouping: with starts 0, 0 and 900 in 1500 bytes, the first two headers
        // share bytes 0 to 899 and the third has the rest.
        std::size_t end = bulk.data.size();
        for (const Received& other : bulk.headers)
            if (other.at > h.at) end = std::min(end, other.at);
        std::size_t total = 0;  // what the transfer's documents hold together
        // The furthest end of a document in this transfer, which is the size Expanded needs. If
        // all three share one transfer it is 39980 + 9890 = 49870.
        for (const Received& other : bulk.headers)
            if (other.at == h.at) total = std::max<std::size_t>(total, other.offset + other.length);
        const std::string transfer = Expanded(bulk.data.substr(h.at, end - h.at), total);
        ASSERT_GE(transfer.size(), h.offset + h.length) << "document " << h.index;
        // Compared inside EXPECT_TRUE, so a mismatch reports the document's index and not two
        // texts of thousands of characters.
        EXPECT_TRUE(transfer.substr(h.offset, h.length) == expected) << "document " << h.index;
    }
    EXPECT_EQ(seen, std::vector<bool>(3, true));
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

TEST_F(BulkOverTcp, WithoutTheViewRightNothingComesWhateverTheClientClaims) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "adder", "pw42"), 0);
    Ledger group;
    group.g.appl_count = 1;
    // The client claims full rights in its own copy of the permission row, while the stored row
    // for user 42 holds just the add right. The refusal shows that the server goes by the stored
    // row.
    group.g.id_applgroup = {42, 0xF, 0xFF, 0xFF, nullptr};
    Entry a("A1", 7, "a");
    Hit(&a, 1);
    Bulk bulk;
    bulk.group = &group.g;
    bulk.hits = {&a.doc};
    EXPECT_EQ(Send(&client, &bulk), kKovCSNotAuthorised);
    EXPECT_TRUE(bulk.headers.empty());
    EXPECT_TRUE(bulk.data.empty());
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

TEST_F(BulkOverTcp, ACancelInTheMiddleEndsWithOneAndTheNextRequestIsServed) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "viewer", "pw41"), 0);
    Ledger group;
    group.g.appl_count = 1;
    constexpr int kHits = 60;
    // The entries are held by pointer, so the `doc` addresses kept in `bulk.hits` stay valid while
    // this vector grows.
    std::vector<std::unique_ptr<Entry>> entries;
    Bulk bulk;
    bulk.group = &group.g;
    for (int i = 0; i < kHits; ++i) {
        entries.push_back(std::make_unique<Entry>("A1", 7, "n" + std::to_string(i)));
        Hit(entries.back().get(), 1 + i % 3);
        bulk.hits.push_back(&entries.back()->doc);
    }
    bulk.cancel_at = 30;
    EXPECT_EQ(Send(&client, &bulk), 1);
    // Just fewer than 60, not exactly 30, because headers already on their way may still arrive
    // after the cancel.
    EXPECT_LT(bulk.headers.size(), static_cast<std::size_t>(kHits));

    // The same connection serves the next request.
    Bulk again;
    again.group = &group.g;
    // Entry 0 was made with 1 + 0 % 3 = 1, so it is document 1 and its header must give 15890
    // bytes.
    again.hits = {bulk.hits[0]};
    ASSERT_EQ(Send(&client, &again), 0);
    ASSERT_EQ(again.headers.size(), 1u);
    EXPECT_EQ(again.headers[0].length, Body(1, Lines(1)).size());
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

// A document that only the storage exit holds comes in bulk as it comes
// alone: the bytes of the exit's object "from the exit" at its place.
TEST_F(BulkOverTcp, ADocumentOnlyTheStorageExitHoldsComesBack) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "viewer", "pw41"), 0);
    Ledger group;
    group.g.agid = kExitAgid;
    group.g.appl_count = 1;
    Entry a("A1", 7, "a"), b("A1", 7, "b");
    // The exit's object reads "from the exit". Four bytes at offset 5 are "the " and four at
    // offset 0 are "from", so a swapped index or an ignored offset shows up in the text.
    for (auto [hit, offset] : {std::pair{&a, 5u}, std::pair{&b, 0u}}) {
        std::strcpy(hit->handle.doc_name, "9FAA1");
        hit->handle.doc_off = 0;
        hit->handle.doc_len = 4;
        hit->handle.comp_off = offset;
        hit->handle.comp_len = 4;
        hit->handle.comp_type = 'N';
        hit->handle.annot = 'N';
        hit->handle.pri_nid = 0;
    }
    for (const std::vector<KovDoc*>& hits :
         {std::vector<KovDoc*>{&a.doc}, std::vector<KovDoc*>{&a.doc, &b.doc}}) {
        SCOPED_TRACE(hits.size());
        Bulk bulk;
        bulk.group = &group.g;
        bulk.hits = hits;
        ASSERT_EQ(Send(&client, &bulk), 0) << ReadFile(inst_->root + "/console.txt");
        ASSERT_EQ(bulk.headers.size(), hits.size());
        for (const Received& h : bulk.headers) {
            ASSERT_EQ(h.length, 4u);
            // Nothing to expand here, as the handles give type 'N'; the document is read straight
            // from its transfer.
            EXPECT_EQ(bulk.data.substr(h.at + h.offset, h.length), h.index == 0 ? "the " : "from");
        }
    }
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

// --- Server print and the document search's text search ----------------------------

// Stored documents of the print instance: day, object, application, text.
struct Stored {
    int day;
    const char* object;
    int appl;  // index in the ledger's applications
    const char* text;
};
// Tests pick entries by position: 2 is the PDF and 3 the text that is no PDF. The line documents
// have days 1 and 2, so a day range can select them without the PDF application's documents.
const Stored kStored[] = {
    {1, "1FAA1", 0, "INVOICE 1\nTOTAL DUE 12.00\n"},
    {2, "2FAA1", 0, "INVOICE 2\nNOTHING DUE\n"},
    {3, "3FAA1", 1, "%PDF-1.4 a small document\n"},
    {4, "4FAA1", 1, "this is no pdf\n"},
};

// A ledger whose first application holds line data and whose second PDF
// documents that the server prints as PostScript, on a set with one local
// cache-only node.
struct PrintLedger : Ledger {
    // `sid` must match the storage set that Seed adds. `fixed_view` points into this same object,
    // so a ledger has to stay where it was built for as long as it is used.
    PrintLedger() {
        g.sid = 7101;
        g.sm_cache_doc = 30;
        g.mgrt_cache_date = -1;
        g.log = 0x4 | 0x8;
        appls[0].doc_type = 'L';
        std::strcpy(appls[0].name, "LINES");
        appls[1].doc_type = 'R';
        std::strcpy(appls[1].name, "PDFS");
        appls[1].fixed_view = pdf_parms;
    }
    // The value after SRVR_QUENT= is what the print test finds again as the "DATATYPE=PS" column
    // of the spool log.
    char pdf_parms[64] = "[@_FIXED_@]\nSRVR_QUENT=DATATYPE=PS\n";
};

// `appls` and `docs` run in parallel: entry i of one belongs to entry i of the other. NextPrintDoc
// checks the index against `docs` alone, so `appls` must be at least as long.
struct PrintDocs {
    KovApplGroup* group;
    std::vector<KovAppl*> appls;
    std::vector<KovDoc*> docs;
    std::size_t next = 0;
};
thread_local PrintDocs* t_print = nullptr;

// Follows the same pattern as NextDoc: the group comes with the first call, and a null application
// and document mark the end.
int NextPrintDoc(void*, KovApplGroup** group, KovAppl** appl, KovDoc** doc) {
    PrintDocs* p = t_print;
    const std::size_t i = p->next++;
    *group = i == 0 ? p->group : nullptr;
    *appl = i < p->docs.size() ? p->appls[i] : nullptr;
    *doc = i < p->docs.size() ? p->docs[i] : nullptr;
    return 0;
}

class PrintOverTcp : public zele2e::ServerPerSuite<PrintOverTcp> {
  public:
    // Builds the catalogue side: the storage set and its node, the group, both applications, the
    // segment, and one row per kStored entry. The rows already name objects whose bytes
    // SetUpTestSuite stores later through the running server.
    static int Seed(KovServer* s) {
        KovUser viewer = zele2e::MakeUser(41, "viewer", "pw41");
        KovUser adder = zele2e::MakeUser(42, "adder", "pw42");
        int rc = KovDB_UserAdd(s, &viewer);
        if (rc == 0) rc = KovDB_UserAdd(s, &adder);
        KovStorageSet set{};
        set.sid = 7101;
        std::strcpy(set.name, "PRINTSET");
        set.load_type = 'F';
        if (rc == 0) rc = KovDB_StorageSetAdd(s, &set);
        KovStorageNode node{};
        node.nid = 1;
        node.status = 0x11;  // this server's, cache only
        std::strcpy(node.name, "CACHE");
        if (rc == 0) rc = KovDB_StorageNodeAdd(s, 7101, &node);
        PrintLedger group;
        if (rc == 0) rc = KovDB_ApplGroupAdd(s, &group.g);
        for (KovAppl& appl : group.appls) {
            if (rc == 0) rc = KovDB_ApplAdd(s, kSearchAgid, &appl);
            KovIdAppl own_view{0, nullptr};
            if (rc == 0) rc = KovDB_ApplIdAdd(s, kSearchAgid, appl.aid, 0, &own_view);
        }
        KovIdApplGroup views{41, 0x1, 0x11, 0x0, nullptr};  // view and print
        KovIdApplGroup adds{42, 0x1, 0x2, 0x0, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 41, &views);
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 42, &adds);
        KovSegment seg{};
        seg.agid = kSearchAgid;
        std::strcpy(seg.table_name, "LDG1");
        seg.stop_date = 99;
        seg.mask = kKovSegPresent;
        if (rc == 0) rc = KovDB_SegmentAdd(s, &group.g, 0, nullptr, &seg);
        std::vector<std::unique_ptr<Entry>> entries;
        // Sized in full at once, because the elements are chained by address below and a vector
        // that grew would leave those links dangling.
        std::vector<KovDocList> list(std::size(kStored));
        for (std::size_t i = 0; i < std::size(kStored); ++i) {
            entries.push_back(std::make_unique<Entry>(kStored[i].appl == 0 ? "A1" : "A2",
                                                      kStored[i].day, kStored[i].object));
            Describe(entries.back().get(), kStored[i]);
        }
        for (std::size_t i = 0; i < list.size(); ++i)
            list[i] = {entries[i]->doc, i + 1 < list.size() ? &list[i + 1] : nullptr};
        std::int32_t committed = 0;
        if (rc == 0)
            rc = KovDB_DocLoad(s, &group.g, &seg, list.data(), nullptr, 0,
                               static_cast<std::int32_t>(list.size()), &committed);
        if (rc == 0) rc = zele2e::LogEveryClass(s);
        return rc;
    }
    // Sets the two directories that Start puts into the server's environment and SpoolLines reads.
    // The programs are hard links, so the build tree and the instance must be on one file system;
    // otherwise create_hard_link throws.
    static void BeforeStart(zele2e::StoppedServer& inst) {
        spool_ = inst.root + "/spool";
        print_ = inst.root + "/print";
        std::filesystem::create_directories(spool_);
        std::filesystem::create_directories(print_);
        // The converter, the search programs and (without
        // ZEL_USER_EXITS_DIR) the print command live in the program
        // directory.
        for (const char* program : {"zelpprnt", "zelview", "zelpdump", "zelprt"})
            std::filesystem::create_hard_link(std::string(ZEL_BUILD_TREE "/bin/") + program,
                                              inst.root + "/bin/" + program);
    }
    static ::testing::AssertionResult Start(zele2e::StoppedServer& inst) {
        return inst.StartForeground(false, {"ZEL_PRT_SPOOL=" + spool_, "ZEL_PRINT_PATH=" + print_});
    }
    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(ServerPerSuite::SetUpTestSuite());
        Client loader(inst_->port);
        ASSERT_EQ(zele2e::LogOnAs(loader, "adder", "pw42"), 0);
        PrintLedger group;
        for (const Stored& d : kStored) {
            std::string data = d.text;
            std::uint32_t stored = 0;
            loader.server.row_user_data = &data;
            ASSERT_EQ(KovCSP_SMStore(&loader.server, &group.g, nullptr, nullptr, 0x1, d.object, 'N',
                                     'N', 20250, &stored, zele2e::Text),
                      0);
            loader.server.row_user_data = nullptr;
        }
    }

  protected:
    // The handle of a stored document: the whole of its own object.
    static void Describe(Entry* e, const Stored& d) {
        // Stored uncompressed, so document and stored length are equal: "INVOICE 1\nTOTAL DUE
        // 12.00\n" gives 26 for both.
        const auto length = static_cast<std::uint32_t>(std::strlen(d.text));
        std::strcpy(e->handle.doc_name, d.object);
        e->handle.doc_off = 0;
        e->handle.doc_len = length;
        e->handle.comp_off = 0;
        e->handle.comp_len = length;
        e->handle.comp_type = 'N';
        // The node number given to the cache node in Seed.
        e->handle.pri_nid = 1;
    }

    // The spool log's lines once `count` are there.
    static std::vector<std::string> SpoolLines(std::size_t count) {
        std::vector<std::string> lines;
        // Up to 500 tries 20 ms apart, about ten seconds. On running out it returns what is there,
        // so callers check the size. The log is read afresh each time, and a last line without its
        // newline is not counted. More than `count` lines may come back.
        for (int i = 0; i < 500; ++i) {
            lines.clear();
            std::string text = ReadFile(spool_ + "/zelprt.log");
            for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
                 start = end + 1)
                lines.push_back(text.substr(start, end - start));
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }

    // Prints one document to queue Q1 on the caller's connection. The code returned tells whether
    // the server accepted the request, not whether the print worked; that shows in the spool log.
    static KovCS PrintStored(Client& client, const Stored& d) {
        PrintLedger group;
        Entry e(d.appl == 0 ? "A1" : "A2", d.day, d.object);
        Describe(&e, d);
        PrintDocs docs;
        docs.group = &group.g;
        docs.appls = {&group.appls[d.appl]};
        docs.docs = {&e.doc};
        KovPrinter printer{};
        std::strcpy(printer.queue, "Q1");
        printer.type = 'P';
        t_print = &docs;
        const KovCS rc =
            KovCS_DocBulkPrint(&client.server, &printer, nullptr, nullptr, 0, NextPrintDoc);
        t_print = nullptr;
        return rc;
    }

    static inline std::string spool_, print_;
};

// Collects the third field of each hit, which Seed filled with the object name, so results can be
// compared with kStored. A null value becomes an empty string.
int CollectHit(void* data, void* row) {
    const auto* hit = static_cast<const KovDoc*>(row);
    static_cast<std::vector<std::string>*>(data)->emplace_back(
        hit->values[2].str != nullptr ? hit->values[2].str : "");
    return 1;
}

TEST_F(PrintOverTcp, TheDocumentSearchWithATextFindsOnlyTheLineDocumentHoldingIt) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "viewer", "pw41"), 0);
    PrintLedger group;
    // Days 1 and 2 match both line documents, so the text has to decide. Lower-case "total" must
    // find "TOTAL DUE" in 1FAA1, while 2FAA1 has just "NOTHING DUE".
    KovTextSearch text{0, const_cast<char*>("total"), nullptr};
    KovDBSeg days{};
    days.type = 'I';
    days.low.i32 = 1;
    days.high.i32 = 2;
    std::vector<std::string> hits;
    client.server.row_user_data = &hits;
    ASSERT_EQ(KovCS_DocQuery(&client.server, &group.g, nullptr, &days, &text, nullptr, 0, 'N',
                             nullptr, 0, nullptr, 72, CollectHit),
              0)
        << inst_->Output();
    client.server.row_user_data = nullptr;
    EXPECT_EQ(hits, std::vector<std::string>{"1FAA1"});
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

TEST_F(PrintOverTcp, APdfDocumentIsPrintedAsPostScriptAndOneThatIsNoPdfFails) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "viewer", "pw41"), 0);
    ASSERT_EQ(PrintStored(client, kStored[2]), 0) << inst_->Output();
    const std::vector<std::string> lines = SpoolLines(1);
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    // A search from position 0 that must return 0, so the line has to start with these columns:
    // queue, copies field, user, group, application and the options from the fixed view.
    EXPECT_EQ(line.rfind("Q1\t1\tviewer\tLEDGER\tPDFS\tDATATYPE=PS\t", 0), 0u) << line;
    const std::string file = line.substr(line.rfind('\t') + 1);
    // Guards the substr below, whose start would wrap around for a name shorter than three
    // characters.
    ASSERT_GT(file.size(), 3u);
    EXPECT_EQ(file.substr(file.size() - 3), ".ps");
    const std::string printed =
        ReadFile(spool_ + "/" + std::filesystem::path(file).filename().string());
    EXPECT_EQ(printed.rfind("%!PS-Adobe-3.0", 0), 0u) << printed;
    EXPECT_NE(printed.find("%PDF-1.4 a small document"), std::string::npos);

    // A document that is no PDF: the converter fails, nothing is printed
    // and nothing is left behind. The client hears only that the server
    // took the request in; the print goes on in the server.
    EXPECT_EQ(PrintStored(client, kStored[3]), 0);
    std::string left;
    for (int i = 0; i < 500; ++i) {
        left.clear();
        for (const auto& entry : std::filesystem::directory_iterator(print_))
            left += entry.path().filename().string() + " ";
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(left, "");
    // SpoolLines(1) returns at once because the first print's line is already there. The pause
    // gives an unwanted second line time to appear before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(SpoolLines(1).size(), 1u) << ReadFile(spool_ + "/zelprt.log");
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

}  // namespace
}  // namespace zelbulk_test
