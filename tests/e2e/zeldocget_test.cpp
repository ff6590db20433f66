// Document retrieval against the real server program over TCP/IP, on its
// disk cache: a document stored compressed in an object comes back byte
// for byte (expanded, or compressed as it was asked), the hit learns that
// it was read from the cache and that it has no annotations, the group's
// log flag brings the retrieval message; a user without the view right gets 13
// whatever rights its client claims. A segment of a large object in line
// data is searched on the server, which answers the found lines; over all
// the segments of a four-segment object, the found lines carry the whole
// document's page numbers. A user whose view is restricted gets the bytes
// of the rows it may see and nothing else, whatever handle it makes up,
// and cannot make a row of its own point at bytes it may not see.
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelid.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_largeobjects.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_session.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "tests/request/docq_kit.h"

namespace zeldocget_test {

namespace {

using docqkit::Entry;
using docqkit::kSearchAgid;
using docqkit::Ledger;
using zele2e::Client;
using zele2e::ReadFile;

// The line-data samples of the content tests.
constexpr const char* kLineData = ZEL_SOURCE_DIR "/tests/data/linedata/";

// The group of the search tests, keeping documents in the cache for 30
// days without migration and logging each retrieval; its rows go to
// segment tables of many loads.
void KeepInCache(Ledger* group) {
    group->g.db_seg = 'M';
    group->g.sm_cache_doc = 30;
    group->g.mgrt_cache_date = -1;
    group->g.log = 0x2;
}

// Two documents in one object, stored compressed ("O").
std::string Body(int n) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "document " + std::to_string(n) + " line " + std::to_string(i) + "\n";
    return text;
}

// The large-object descriptor of `lo` as it is stored, at the head of the
// document's object.
std::string DescriptorBytes(const KovLargeObject& lo) {
    std::string bytes;
    EXPECT_EQ(KovCS_DocPutLargeObject(zele2e::Icu(), &lo, &bytes,
                                      [](void* data, const char* piece, std::uint32_t length) {
                                          static_cast<std::string*>(data)->append(piece, length);
                                      }),
              0);
    return bytes;
}

// Indexes a document of the ledger (application A1, day 7, `note`) at
// `handle`, as the group's administrator "keeper" may: without its bytes,
// stored already.
void Index(int port, const KovDocHandle& handle, const char* note, const char* appl = "A1") {
    Client admin(port);
    ASSERT_EQ(zele2e::LogOnAs(admin, "keeper", "pw44"), 0);
    Ledger group;
    Entry row(appl, 7, note);
    row.handle = handle;
    ASSERT_EQ(
        KovCS_DocAdd(&admin.server, &group.g, nullptr, row.values, &row.handle, 'N', 'N', nullptr),
        0)
        << note;
    EXPECT_EQ(KovCS_ServerLogoff(&admin.server), 0);
}

class DocGetOverTcp : public zele2e::ServerPerSuite<DocGetOverTcp> {
  public:
    static int Seed(KovServer* s) {
        // "viewer" may read; "adder" may add but not read; "mallory"
        // may read and add, but sees only the notes "mine".
        KovUser viewer = zele2e::MakeUser(41, "viewer", "pw41");
        KovUser adder = zele2e::MakeUser(42, "adder", "pw42");
        KovUser mallory = zele2e::MakeUser(43, "mallory", "pw43");
        // "keeper" administers the group.
        KovUser keeper = zele2e::MakeUser(44, "keeper", "pw44");
        int rc = KovDB_UserAdd(s, &viewer);
        if (rc == 0) rc = KovDB_UserAdd(s, &adder);
        if (rc == 0) rc = KovDB_UserAdd(s, &mallory);
        if (rc == 0) rc = KovDB_UserAdd(s, &keeper);
        Ledger group;
        KeepInCache(&group);
        if (rc == 0) rc = KovDB_ApplGroupAdd(s, &group.g);
        // Its application "A1" (AFP data), which the retrievals name.
        std::strcpy(group.appls[0].name, "A1");
        if (rc == 0) rc = KovDB_ApplAdd(s, kSearchAgid, &group.appls[0]);
        KovIdAppl own_view{0, nullptr};
        if (rc == 0) rc = KovDB_ApplIdAdd(s, kSearchAgid, group.appls[0].aid, 0, &own_view);
        // Its application "L1" (line data), which the large-object
        // search names.
        const std::string parms = ReadFile(kLineData + std::string("ansi_ascii.parms"));
        std::strcpy(group.appls[1].name, "L1");
        group.appls[1].doc_type = 'L';
        group.appls[1].fixed_view = const_cast<char*>(parms.c_str());
        if (rc == 0) rc = KovDB_ApplAdd(s, kSearchAgid, &group.appls[1]);
        if (rc == 0) rc = KovDB_ApplIdAdd(s, kSearchAgid, group.appls[1].aid, 0, &own_view);
        KovIdApplGroup views{41, 0x1, 0x1, 0x0, nullptr};
        KovIdApplGroup adds{42, 0x1, 0x2, 0x0, nullptr};
        char mine[] = "NOTE = 'mine'";
        KovIdApplGroup restricted{43, 0x1, 0x1 | 0x2, 0x0, mine};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 41, &views);
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 42, &adds);
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 43, &restricted);
        KovIdApplGroup administers{44, 0x1 | 0x2, 0x1 | 0x2, 0x0, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 44, &administers);
        if (rc == 0) rc = zele2e::LogEveryClass(s);
        return rc;
    }
    static ::testing::AssertionResult Start(zele2e::StoppedServer& inst) {
        return inst.StartWithConsole();
    }
};

TEST_F(DocGetOverTcp, TheStoredBytesComeBackWithTheHitsStatus) {
    const std::string first = Body(1);
    const std::string second = Body(2);
    std::uint32_t stored = 0;
    {
        // The object goes in through the stored-object request, as the
        // document add will put it there.
        Client loader(inst_->port);
        ASSERT_EQ(zele2e::LogOnAs(loader, "adder", "pw42"), 0);
        Ledger group;
        std::string data = first + second;
        loader.server.row_user_data = &data;
        ASSERT_EQ(KovCSP_SMStore(&loader.server, &group.g, nullptr, nullptr, 0x1, "7FAA1", 'N', 'O',
                                 20250, &stored, zele2e::Text),
                  0);
        loader.server.row_user_data = nullptr;
        ASSERT_GT(stored, 0u);
        ASSERT_LT(stored, static_cast<std::uint32_t>(first.size() + second.size()));
    }
    // Each document has its row.
    std::uint32_t offset = 0;
    for (const std::string* text : {&first, &second}) {
        KovDocHandle handle{};
        std::strcpy(handle.doc_name, "7FAA1");
        handle.doc_off = offset;
        handle.doc_len = static_cast<std::uint32_t>(text->size());
        handle.comp_len = stored;
        handle.comp_type = 'O';
        handle.annot = 'U';
        Index(inst_->port, handle, "kept");
        offset += handle.doc_len;
    }

    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "viewer", "pw41"), 0);
    Ledger group;
    // The client claims no rights: the catalogue's count.
    group.g.id_applgroup = {41, 0, 0, 0, nullptr};
    const struct {
        const char* what;
        std::uint32_t doc_off, doc_len;
        char comp_wanted;
        std::string expected;
    } cases[] = {
        {"the first document, expanded", 0, static_cast<std::uint32_t>(first.size()), 'N', first},
        {"the second document", static_cast<std::uint32_t>(first.size()),
         static_cast<std::uint32_t>(second.size()), 'N', second},
        {"the first, in the stored type", 0, static_cast<std::uint32_t>(first.size()), 'O', first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Entry hit("A1", 7, "kept");
        std::strcpy(hit.handle.doc_name, "7FAA1");
        hit.handle.doc_off = c.doc_off;
        hit.handle.doc_len = c.doc_len;
        hit.handle.comp_off = 0;
        hit.handle.comp_len = stored;
        hit.handle.comp_type = 'O';
        hit.handle.annot = 'U';
        hit.handle.pri_nid = 0;
        hit.doc.location = 0;
        std::string got;
        client.server.row_user_data = &got;
        ASSERT_EQ(KovCSP_DocGet(&client.server, &group.g, &group.appls[0], nullptr, &hit.doc,
                                nullptr, 'A', c.comp_wanted, 'Y', 1, 0, 0, 1, zele2e::Collect),
                  0);
        client.server.row_user_data = nullptr;
        if (c.comp_wanted == 'O') {
            // Asked compressed, sent compressed: the window cut out of the
            // object and compressed again on its own.
            std::string expanded(c.expected.size() + 1, '\0');
            uLongf size = expanded.size();
            ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(expanded.data()), &size,
                                 reinterpret_cast<const Bytef*>(got.data()), got.size()),
                      Z_OK);
            expanded.resize(size);
            got = expanded;
        }
        EXPECT_TRUE(got == c.expected) << got.size() << " bytes";
        EXPECT_EQ(hit.doc.location, 1);
        EXPECT_EQ(hit.handle.annot, 'N');
    }
    const std::string console = zele2e::Logged(*inst_);
    EXPECT_NE(console.find("ApplGroup DocGet: Name(LEDGER) Agid(5002) ApplName("),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("NodeName(-CACHE-)"), std::string::npos) << console;
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

TEST_F(DocGetOverTcp, WithoutTheViewRightNothingComesWhateverTheClientClaims) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "adder", "pw42"), 0);
    Ledger group;
    group.g.id_applgroup = {42, 0xF, 0xFF, 0xFF, nullptr};
    Entry hit("A1", 7, "kept");
    std::strcpy(hit.handle.doc_name, "7FAA1");
    std::string got;
    client.server.row_user_data = &got;
    EXPECT_EQ(KovCSP_DocGet(&client.server, &group.g, &group.appls[0], nullptr, &hit.doc, nullptr,
                            'A', 'N', 'N', 1, 0, 0, 1, zele2e::Collect),
              kKovCSNotAuthorised);
    client.server.row_user_data = nullptr;
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

// The probe's attack: "mallory" may see only the notes "mine"; one object
// holds the documents mine, mine, other and other2. Whatever handle its
// client makes up, only the bytes of a row it may see come back, and it
// cannot index a row of its own over the bytes of another.
TEST_F(DocGetOverTcp, ARestrictedUserGetsOnlyTheBytesOfRowsItMaySee) {
    const std::vector<std::pair<std::string, std::string>> docs = {
        {"mine", "the first of mine\n"},
        {"mine", "the second of mine\n"},
        {"other", "somebody else's letter\n"},
        {"other2", "and another one\n"}};
    std::string object;
    for (const auto& d : docs) object += d.second;
    std::uint32_t stored = 0;
    std::vector<KovDocHandle> handles;
    {
        Client keeper(inst_->port);
        ASSERT_EQ(zele2e::LogOnAs(keeper, "keeper", "pw44"), 0);
        Ledger group;
        std::string data = object;
        keeper.server.row_user_data = &data;
        ASSERT_EQ(KovCSP_SMStore(&keeper.server, &group.g, nullptr, nullptr, 0x1, "3FAA", 'N', 'N',
                                 20250, &stored, zele2e::Text),
                  0);
        keeper.server.row_user_data = nullptr;
        ASSERT_EQ(stored, object.size());
        std::uint32_t offset = 0;
        for (const auto& d : docs) {
            KovDocHandle h{};
            std::strcpy(h.doc_name, "3FAA");
            h.doc_off = offset;
            h.doc_len = static_cast<std::uint32_t>(d.second.size());
            h.comp_len = stored;
            h.comp_type = 'N';
            h.annot = 'N';
            Index(inst_->port, h, d.first.c_str());
            handles.push_back(h);
            offset += h.doc_len;
        }
    }

    Client mallory(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(mallory, "mallory", "pw43"), 0);
    Ledger group;
    KovDocHandle whole = handles[0];
    whole.doc_len = stored;
    const struct {
        const char* what;
        KovDocHandle handle;
        std::uint32_t offset, length;
        KovCS rc;
        std::string bytes;
    } cases[] = {
        {"its first row", handles[0], 0, 0, 0, docs[0].second},
        {"its second row", handles[1], 0, 0, 0, docs[1].second},
        {"a window of its row", handles[1], 4, 6, 0, docs[1].second.substr(4, 6)},
        {"a window past its row's end", handles[1], 4, 60, kKovCSNotAuthorised, ""},
        {"the row its restriction hides", handles[2], 0, 0, kKovCSNotAuthorised, ""},
        {"the last row, hidden too", handles[3], 0, 0, kKovCSNotAuthorised, ""},
        {"the whole object as one document", whole, 0, 0, kKovCSNotAuthorised, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Entry hit("A1", 7, "mine");
        hit.handle = c.handle;
        std::string got;
        mallory.server.row_user_data = &got;
        EXPECT_EQ(KovCSP_DocGet(&mallory.server, &group.g, &group.appls[0], nullptr, &hit.doc,
                                nullptr, 'A', 'N', 'N', 1, c.offset, c.length, 1, zele2e::Collect),
                  c.rc);
        mallory.server.row_user_data = nullptr;
        EXPECT_EQ(got, c.bytes);
    }

    // An index-only add of its own over the hidden document is refused and
    // makes no row; one over a document it may see is a row like any other.
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden ? "hidden bytes" : "bytes it may see");
        Entry mine("A1", 7, "mine");
        mine.handle = handles[hidden ? 2 : 0];
        EXPECT_EQ(KovCS_DocAdd(&mallory.server, &group.g, nullptr, mine.values, &mine.handle, 'N',
                               'N', nullptr),
                  hidden ? kKovCSNotAuthorised : 0);
        Entry hit("A1", 7, "mine");
        hit.handle = handles[hidden ? 2 : 0];
        std::string got;
        mallory.server.row_user_data = &got;
        EXPECT_EQ(KovCSP_DocGet(&mallory.server, &group.g, &group.appls[0], nullptr, &hit.doc,
                                nullptr, 'A', 'N', 'N', 1, 0, 0, 1, zele2e::Collect),
                  hidden ? kKovCSNotAuthorised : 0);
        mallory.server.row_user_data = nullptr;
        EXPECT_EQ(got, hidden ? std::string() : docs[0].second);
    }
    EXPECT_EQ(KovCS_ServerLogoff(&mallory.server), 0);
}

TEST_F(DocGetOverTcp, ALargeObjectSegmentIsSearchedOnTheServer) {
    // The object: the descriptor, then segment 1's line data. Two segments
    // of 5 pages; segment 1 is the window after the descriptor, whose
    // length does not depend on the offset it holds.
    const std::string lines = ReadFile(kLineData + std::string("ansi_ascii.txt"));
    ASSERT_FALSE(lines.empty());
    KovLargeObjectSegment entry{0, static_cast<std::uint32_t>(lines.size()), "1"};
    KovLargeObjectSegment* blocks[] = {&entry};
    KovLargeObject lo{};
    lo.version = kKovLOEveryOffset;
    lo.seg_count = 2;
    lo.segs_per_block = 1;
    lo.value1 = 10;
    lo.value2 = 5;
    lo.seg_blocks = blocks;
    entry.value1 = static_cast<std::uint32_t>(DescriptorBytes(lo).size());
    const std::string head = DescriptorBytes(lo);
    ASSERT_EQ(head.size(), entry.value1);
    std::uint32_t stored = 0;
    {
        Client loader(inst_->port);
        ASSERT_EQ(zele2e::LogOnAs(loader, "adder", "pw42"), 0);
        Ledger group;
        std::string data = head + lines;
        loader.server.row_user_data = &data;
        ASSERT_EQ(KovCSP_SMStore(&loader.server, &group.g, nullptr, nullptr, 0x1, "8FAA1", 'N', 'N',
                                 20250, &stored, zele2e::Text),
                  0);
        loader.server.row_user_data = nullptr;
    }

    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "viewer", "pw41"), 0);
    Ledger group;
    // The document, a large object ("$") in the object "8FAA1": its own
    // bytes are the descriptor.
    Entry hit("L1", 8, "large");
    std::strcpy(hit.handle.doc_name, "8FAA1$");
    hit.handle.doc_off = 0;
    hit.handle.doc_len = static_cast<std::uint32_t>(head.size());
    hit.handle.comp_off = 0;
    hit.handle.comp_len = stored;
    hit.handle.comp_type = 'N';
    hit.handle.pri_nid = 0;
    Index(inst_->port, hit.handle, "large", "L1");
    KovTextSearch text{0, const_cast<char*>("line"), nullptr};
    KovFoundLine* found = nullptr;
    std::uint32_t size = 7;
    ASSERT_EQ(KovCS_LargeObjectSearch(&client.server, &group.g, &group.appls[1], 0, 1, nullptr,
                                      &hit.doc, nullptr, 'L', 'N', &text, 0, &lo, &found, &size),
              0);
    ASSERT_NE(found, nullptr);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(size % sizeof(KovFoundLine), 0u);
    for (std::uint32_t i = 0; i < size / sizeof(KovFoundLine); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(found[i].line, nullptr);
        EXPECT_NE(std::string(found[i].line).find("line"), std::string::npos) << found[i].line;
        EXPECT_GT(found[i].value1, 5u);  // pages after segment 1's first
    }
    KovCS_KovFoundLineFree(&found, size);
    EXPECT_EQ(found, nullptr);

    // A descriptor the client made up to reach other bytes of the object
    // finds nothing: the server goes by the stored one, which does not
    // list that segment.
    KovLargeObjectSegment made_up{0, stored, "1"};
    KovLargeObjectSegment* made_up_blocks[] = {&made_up};
    KovLargeObject forged = lo;
    forged.seg_blocks = made_up_blocks;
    EXPECT_EQ(
        KovCS_LargeObjectSearch(&client.server, &group.g, &group.appls[1], 0, 1, nullptr, &hit.doc,
                                nullptr, 'L', 'N', &text, 0, &forged, &found, &size),
        kKovCSNotAuthorised);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

// A found line as the tests compare it: page, line, text.
using FoundAt = std::tuple<std::uint32_t, std::uint32_t, std::string>;

// One segment of a line-data large object: `pages` pages of carriage-
// control data, numbered in the whole document from `first_page` + 1. Each
// page opens with a heading and holds three lines, all naming the segment,
// so that a search can tell where each found line came from; `lines`
// receives what a search for "line" must find there.
std::string SegmentText(std::uint32_t segment, std::uint32_t first_page, std::uint32_t pages,
                        std::vector<FoundAt>* lines) {
    std::string text;
    for (std::uint32_t p = 1; p <= pages; ++p) {
        const std::string page = std::to_string(first_page + p);
        const std::string seg = "seg" + std::to_string(segment);
        text += "1" + seg + " heading of page " + page + "\n";
        for (std::uint32_t n = 1; n <= 3; ++n) {
            const std::string line = seg + " line" + std::to_string(n) + " of page " + page;
            text += " " + line + "\n";
            lines->emplace_back(first_page + p, n + 1, line);
        }
    }
    return text;
}

TEST_F(DocGetOverTcp, AllSegmentsOfALargeObjectAnswerWholeDocumentPages) {
    // Four segments of two pages each: segment 0 follows the descriptor in
    // the document's own object "9FAA0" (the hit names it "9FAA0$", a large
    // object, read to its end), segments 1 to 3 are the objects "9FAA1" to
    // "9FAA3" that the descriptor's entries name. Segment k's pages are the
    // document's pages 2k + 1 and 2k + 2.
    constexpr std::uint32_t kSegments = 4;
    constexpr std::uint32_t kPagesPerSegment = 2;
    std::vector<std::vector<FoundAt>> lines(kSegments);
    std::vector<std::string> texts;
    for (std::uint32_t k = 0; k < kSegments; ++k)
        texts.push_back(SegmentText(k, k * kPagesPerSegment, kPagesPerSegment, &lines[k]));
    // The descriptor: entry k - 1 names segment k, the whole object with
    // the suffix k; two entries to a block, so the last block is short.
    // The objects' lengths are those of their texts, stored uncompressed.
    KovLargeObjectSegment entries[kSegments - 1];
    for (std::uint32_t k = 1; k < kSegments; ++k)
        entries[k - 1] = KovLargeObjectSegment{
            0, static_cast<std::uint32_t>(texts[k].size()), {static_cast<char>('0' + k)}};
    KovLargeObjectSegment* blocks[] = {&entries[0], &entries[2]};
    KovLargeObject lo{};
    lo.version = kKovLOEveryOffset;
    lo.seg_count = kSegments;
    lo.segs_per_block = 2;
    lo.value1 = kSegments * kPagesPerSegment;
    lo.value2 = kPagesPerSegment;
    lo.seg_blocks = blocks;
    const std::string head = DescriptorBytes(lo);
    std::uint32_t stored[kSegments] = {};
    {
        Client loader(inst_->port);
        ASSERT_EQ(zele2e::LogOnAs(loader, "adder", "pw42"), 0);
        Ledger group;
        for (std::uint32_t k = 0; k < kSegments; ++k) {
            SCOPED_TRACE(k);
            std::string data = (k == 0 ? head : std::string()) + texts[k];
            const std::string name = "9FAA" + std::to_string(k);
            loader.server.row_user_data = &data;
            ASSERT_EQ(KovCSP_SMStore(&loader.server, &group.g, nullptr, nullptr, 0x1, name.c_str(),
                                     'N', 'N', 20250, &stored[k], zele2e::Text),
                      0);
            loader.server.row_user_data = nullptr;
        }
    }

    for (std::uint32_t k = 1; k < kSegments; ++k) ASSERT_EQ(stored[k], entries[k - 1].value2);
    {
        KovDocHandle handle{};
        std::strcpy(handle.doc_name, "9FAA0$");
        handle.doc_len = static_cast<std::uint32_t>(head.size());
        handle.comp_len = stored[0];
        handle.comp_type = 'N';
        Index(inst_->port, handle, "large", "L1");
    }

    const auto all = [&](std::initializer_list<std::uint32_t> segments) {
        std::vector<FoundAt> expected;
        for (const std::uint32_t k : segments)
            expected.insert(expected.end(), lines[k].begin(), lines[k].end());
        return expected;
    };
    std::vector<FoundAt> segment3_all;
    for (std::uint32_t p = 1; p <= kPagesPerSegment; ++p) {
        const std::string page = std::to_string(3 * kPagesPerSegment + p);
        segment3_all.emplace_back(3 * kPagesPerSegment + p, 1, "seg3 heading of page " + page);
        for (std::uint32_t n = 1; n <= 3; ++n)
            segment3_all.emplace_back(3 * kPagesPerSegment + p, n + 1,
                                      "seg3 line" + std::to_string(n) + " of page " + page);
    }
    struct Case {
        const char* what;
        std::int32_t all_segments;
        std::uint32_t start;
        const char* text;
        std::vector<FoundAt> expected;
    };
    const Case cases[] = {
        {"every segment, batches 0 and 1-3", 1, 0, "line", all({0, 1, 2, 3})},
        {"a text only segment 3 holds", 1, 0, "SEG3", segment3_all},
        {"from segment 2 on", 1, 2, "line", all({2, 3})},
        {"segment 2 alone", 0, 2, "line", all({2})},
        {"segment 0 alone, the descriptor skipped", 0, 0, "line", all({0})},
        {"a text no segment holds", 1, 0, "seg4", {}},
    };

    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "viewer", "pw41"), 0);
    Ledger group;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Entry hit("L1", 9, "large");
        std::strcpy(hit.handle.doc_name, "9FAA0$");
        hit.handle.doc_off = 0;
        hit.handle.doc_len = static_cast<std::uint32_t>(head.size());
        hit.handle.comp_off = 0;
        hit.handle.comp_len = stored[0];
        hit.handle.comp_type = 'N';
        hit.handle.pri_nid = 0;
        KovTextSearch text{0, const_cast<char*>(c.text), nullptr};
        KovFoundLine* found = nullptr;
        std::uint32_t size = 7;
        ASSERT_EQ(KovCS_LargeObjectSearch(&client.server, &group.g, &group.appls[1], c.all_segments,
                                          c.start, nullptr, &hit.doc, nullptr, 'L', 'N', &text, 0,
                                          &lo, &found, &size),
                  0);
        EXPECT_EQ(size % sizeof(KovFoundLine), 0u);
        std::vector<FoundAt> got;
        for (std::uint32_t i = 0; i < size / sizeof(KovFoundLine); ++i) {
            ASSERT_NE(found[i].line, nullptr);
            EXPECT_EQ(found[i].length, static_cast<std::int32_t>(std::strlen(found[i].line)));
            got.emplace_back(found[i].value1, found[i].value2, found[i].line);
        }
        EXPECT_EQ(got, c.expected);
        KovCS_KovFoundLineFree(&found, size);
        EXPECT_EQ(found, nullptr);
    }
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

}  // namespace
}  // namespace zeldocget_test
