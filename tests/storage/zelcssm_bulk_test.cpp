// Bulk document retrieval over a real disk cache and the archive plug-in:
// the orders of the entry array (a table), the in-memory object, a run
// without documents, location with one query per object, spans delivered
// as merged transfers, single login with one archive session per node,
// the permission refusal, the report with logging disabled, and a cancel.
// Server print and bulk search run the same engine with their own writer:
// print files per document or per resource group, resources written once,
// the control file, side files, the print command stand-in (zelprt of the
// build tree) started without a shell and collected, private file names,
// print permission on every group, and the search's found calls.
// The request-layer calls are stand-ins that choose nodes from a set the
// test builds; the archive plug-in's sessions are counted through a
// wrapper put into its entry table.

#include "storage/zelcssm_bulk.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/zelcfg.h"
#include "platform/zelcomp.h"
#include "platform/zelicu.h"
#include "server/zelcsx.h"
#include "server/zelmsg.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_data.h"
#include "storage/zelcssm_object.h"
#include "storage/zelcssm_print.h"
#include "storage/zelsmsms_bridge.h"
#include "tests/platform/testutil.h"
#include "tests/server/zelcsx_testexit.h"
#include "tests/storage/cachetest.h"
#include "tests/storage/kesta_kit.h"
#include "wire/zelcs_results.h"

// The state of the test exit library, which finds it by name.
ZelTestExitState ZelTestExit;

namespace zelcssm_bulk_test {

namespace {

using cachetest::CacheTest;
using cachetest::TakeMessages;

// --- Orders -------------------------------------------------------------------------------

KovDocHandle NamedHandle(const char* name, std::uint32_t comp_off = 0, std::uint32_t comp_len = 0,
                         std::uint32_t doc_off = 0) {
    KovDocHandle h{};
    std::strncpy(h.doc_name, name, sizeof h.doc_name - 1);
    h.comp_off = comp_off;
    h.comp_len = comp_len;
    h.doc_off = doc_off;
    return h;
}

TEST(BulkOrder, ObjectNamesCompareAsSignedCharactersWithTheDollarRule) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1FAA1", "1FAA1$", 0},   {"1FAA1$", "1FAA1", 0}, {"1FAA1", "1FAA1", 0},
        {"1FAA1", "1FAA2", -1},   {"1FAB", "1FAA1", 1},   {"1FAA", "1FAA1", -1},
        {"\xC0", "A", -1},  // signed: a high byte sorts first
        {"1FAA1$", "1FAA1X", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const KovDocHandle a = NamedHandle(c.a);
        const KovDocHandle b = NamedHandle(c.b);
        EXPECT_EQ(KovCSSMP_ObjNameCmp(&a, &b), c.expected);
    }
}

TEST(BulkOrder, EntriesSortByNodeOrderValuesGroupNameOffsetsAndLength) {
    KovStorageNode n1{}, n2{}, nm{};
    n1.nid = 1;
    n2.nid = 2;
    nm.nid = -1;
    KovApplGroup g1{}, g2{};
    g1.agid = 5001;
    g2.agid = 5002;
    KovBulkGroup b1{&g1, nullptr, nullptr}, b2{&g2, nullptr, nullptr};
    struct Side {
        KovStorageNode* node;
        std::uint32_t q0;
        std::uint32_t q4;
        KovBulkGroup* group;
        const char* name;
        std::uint32_t comp_off, comp_len, doc_off, length;
    };
    const struct {
        const char* what;
        Side a, b;
        int node_cmp;  // KovCSSMP_DocsNodeCompare
        int full_cmp;  // KovCSSMP_DocsCompare
    } cases[] = {
        {"no node first",
         {nullptr, 0, 0, &b1, "A", 0, 0, 0, 0},
         {&n1, 0, 0, &b1, "A", 0, 0, 0, 0},
         -1,
         -1},
        {"node ids as signed",
         {&nm, 0, 0, &b1, "A", 0, 0, 0, 0},
         {&n1, 0, 0, &b1, "A", 0, 0, 0, 0},
         -1,
         -1},
        {"node before order values",
         {&n2, 0, 0, &b1, "A", 0, 0, 0, 0},
         {&n1, 9, 0, &b1, "A", 0, 0, 0, 0},
         1,
         1},
        {"first order value",
         {&n1, 2, 0, &b1, "A", 0, 0, 0, 0},
         {&n1, 1, 0, &b1, "A", 0, 0, 0, 0},
         0,
         1},
        {"last order value unsigned",
         {&n1, 1, 0xFFFFFFFF, &b1, "A", 0, 0, 0, 0},
         {&n1, 1, 1, &b1, "A", 0, 0, 0, 0},
         0,
         1},
        {"order values before group",
         {&n1, 1, 0, &b2, "A", 0, 0, 0, 0},
         {&n1, 2, 0, &b1, "A", 0, 0, 0, 0},
         1,
         -1},
        {"group", {&n1, 0, 0, &b1, "B", 0, 0, 0, 0}, {&n1, 0, 0, &b2, "A", 0, 0, 0, 0}, -1, -1},
        {"name", {&n1, 0, 0, &b1, "B", 0, 0, 0, 0}, {&n1, 0, 0, &b1, "A", 0, 0, 0, 0}, 1, 1},
        {"large object's name equal",
         {&n1, 0, 0, &b1, "A$", 5, 0, 0, 0},
         {&n1, 0, 0, &b1, "A", 1, 0, 0, 0},
         0,
         1},
        {"compressed length",
         {&n1, 0, 0, &b1, "A", 1, 2, 0, 0},
         {&n1, 0, 0, &b1, "A", 1, 3, 0, 0},
         0,
         -1},
        {"document offset",
         {&n1, 0, 0, &b1, "A", 1, 2, 7, 0},
         {&n1, 0, 0, &b1, "A", 1, 2, 6, 0},
         0,
         1},
        {"entry length",
         {&n1, 0, 0, &b1, "A", 1, 2, 7, 3},
         {&n1, 0, 0, &b1, "A", 1, 2, 7, 4},
         0,
         -1},
        {"all equal", {&n1, 3, 4, &b1, "A", 1, 2, 7, 4}, {&n1, 3, 4, &b1, "A", 1, 2, 7, 4}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KovDocHandle ha = NamedHandle(c.a.name, c.a.comp_off, c.a.comp_len, c.a.doc_off);
        KovDocHandle hb = NamedHandle(c.b.name, c.b.comp_off, c.b.comp_len, c.b.doc_off);
        KovDoc da{}, db{};
        da.handle = &ha;
        db.handle = &hb;
        KovBulkItem a{}, b{};
        a.node = c.a.node;
        a.qorder[0] = c.a.q0;
        a.qorder[4] = c.a.q4;
        a.group = c.a.group;
        a.doc = &da;
        a.length = c.a.length;
        b.node = c.b.node;
        b.qorder[0] = c.b.q0;
        b.qorder[4] = c.b.q4;
        b.group = c.b.group;
        b.doc = &db;
        b.length = c.b.length;
        EXPECT_EQ(KovCSSMP_DocsNodeCompare(&a, &b), c.node_cmp);
        EXPECT_EQ(KovCSSMP_DocsNodeCompare(&b, &a), -c.node_cmp);
        EXPECT_EQ(KovCSSMP_DocsCompare(&a, &b), c.full_cmp);
        EXPECT_EQ(KovCSSMP_DocsCompare(&b, &a), -c.full_cmp);
    }
}

// Entries drawn from small sets of every key, so that many tie on some
// keys and some on all: the sorted array follows the comparator, equal
// entries in their places. Sorts of several sizes in turn on one thread
// reuse the sort's memory.
TEST(BulkOrder, SortsFollowTheComparatorsAndKeepTiesInPlaceAcrossSizes) {
    KovStorageNode nodes[3]{};
    nodes[0].nid = -2;
    nodes[1].nid = 1;
    nodes[2].nid = 300;
    KovApplGroup groups[2]{};
    groups[0].agid = -5;
    groups[1].agid = 5001;
    KovBulkGroup listed[2] = {{&groups[0], nullptr, nullptr}, {&groups[1], nullptr, nullptr}};
    const char* names[] = {"1FAA1",
                           "1FAA1$",
                           "1FAA2",
                           "\xC0"
                           "A",
                           "1FAA",
                           "ABCDEFGHIJKL",
                           ""};
    unsigned x = 99;
    const auto next = [&x] { return (x = x * 1103515245 + 12345) >> 8; };
    for (const std::uint32_t count : {5000u, 3u, 700u, 5000u}) {
        SCOPED_TRACE(count);
        std::vector<KovDocHandle> handles(count);
        std::vector<KovDoc> docs(count);
        std::vector<KovBulkItem> items(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            // A name filling the field has no terminator.
            std::strncpy(handles[i].doc_name, names[next() % 7], sizeof handles[i].doc_name);
            handles[i].comp_off = next() % 3;
            handles[i].comp_len = next() % 2 ? 0xFFFFFFFF : 1;
            handles[i].doc_off = next() % 2;
            docs[i].handle = &handles[i];
            KovBulkItem& e = items[i];
            e.index = i;
            e.doc = &docs[i];
            e.node = next() % 4 == 0 ? nullptr : &nodes[next() % 3];
            e.group = &listed[next() % 2];
            for (std::uint32_t& q : e.qorder) q = next() % 3 == 0 ? 0xFFFFFFFF : next() % 2;
            e.length = next() % 2;
        }
        for (const auto compare : {KovCSSMP_DocsNodeCompare, KovCSSMP_DocsCompare}) {
            std::vector<KovBulkItem> sorted = items;
            KovCSSMP_BulkSort(sorted.data(), count, compare);
            std::vector<bool> seen(count);
            for (const KovBulkItem& e : sorted) {
                ASSERT_LT(e.index, count);
                EXPECT_FALSE(seen[e.index]);
                seen[e.index] = true;
            }
            for (std::uint32_t i = 1; i < count; ++i) {
                const int c = compare(&sorted[i - 1], &sorted[i]);
                ASSERT_LE(c, 0) << "at " << i;
                if (c == 0) {
                    ASSERT_LT(sorted[i - 1].index, sorted[i].index) << "at " << i;
                }
            }
        }
    }
}

TEST(BulkOrder, ASortWithTheDollarRuleStaysInsideTheArrayAndKeepsEqualEntriesInOrder) {
    // "A" equals "A$" while "A#" lies between them: no strict order.
    const char* names[] = {"A$", "A#", "A", "B", "A$", "A#", "A"};
    constexpr int kCopies = 40;
    std::vector<KovDocHandle> handles;
    for (int i = 0; i < kCopies; ++i)
        for (const char* n : names) handles.push_back(NamedHandle(n));
    std::vector<KovDoc> docs(handles.size());
    std::vector<KovBulkItem> items(handles.size());
    KovApplGroup g{};
    KovBulkGroup bg{&g, nullptr, nullptr};
    for (std::size_t i = 0; i < items.size(); ++i) {
        docs[i].handle = &handles[i];
        items[i].doc = &docs[i];
        items[i].group = &bg;
        items[i].index = static_cast<std::uint32_t>(i);
    }
    KovCSSMP_BulkSort(items.data(), static_cast<std::uint32_t>(items.size()),
                      KovCSSMP_DocsNodeCompare);
    std::vector<bool> seen(items.size());
    for (const KovBulkItem& e : items) {
        ASSERT_LT(e.index, seen.size());
        EXPECT_FALSE(seen[e.index]);
        seen[e.index] = true;
    }
    // Names ending in "B" sort after every "A..." name.
    EXPECT_STREQ(items.back().doc->handle->doc_name, "B");
}

// --- The in-memory object ------------------------------------------------------------------

char* Piece(const std::string& text) {
    char* p = static_cast<char*>(std::malloc(text.size()));
    std::memcpy(p, text.data(), text.size());
    return p;
}

TEST(BulkInMemory, TheFirstPieceIsAdoptedLaterOnesAppendedAndTheDataHandedOutOnce) {
    KovInMemoryObject o{};
    char* first = Piece("01234");
    EXPECT_EQ(KovCSSMP_InMemoryGetFunc(&o, first, 5), 0);
    EXPECT_EQ(o.data, first);
    char* second = Piece("56789");
    EXPECT_EQ(KovCSSMP_InMemoryGetFunc(&o, second, 5), 1);
    std::free(second);
    EXPECT_EQ(KovCSSMP_InMemoryGetFunc(&o, nullptr, 0), 1);
    EXPECT_EQ(std::string(o.data, o.length), "0123456789");

    char* out = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(KovCSSMP_InMemoryPutFunc(&o, &out, &length), -1);
    EXPECT_EQ(std::string(out, length), "0123456789");
    EXPECT_EQ(KovCSSMP_InMemoryPutFunc(&o, &out, &length), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);

    // An object in error takes nothing.
    o.status = 9;
    char* third = Piece("x");
    EXPECT_EQ(KovCSSMP_InMemoryGetFunc(&o, third, 1), 1);
    std::free(third);
    KovCSSMP_InMemoryFree(&o);
    EXPECT_EQ(o.data, nullptr);
}

int Gather(void* data, char* bytes, std::uint32_t length) {
    auto* s = static_cast<std::vector<std::string>*>(data);
    if (bytes == nullptr) {
        s->push_back("<end>");
    } else {
        s->emplace_back(bytes, length);
    }
    return 1;
}

TEST(BulkInMemory, TheReaderServesWindowsOfTheStoredObject) {
    KovServer server{};
    KovInMemoryObject o{};
    o.offset = 100;
    KovCSSMP_InMemoryGetFunc(&o, Piece("abcdefghij"), 10);
    const struct {
        std::uint32_t offset, length;
        KovCS rc;
        std::vector<std::string> got;
    } cases[] = {
        {100, 0, 0, {"abcdefghij", "<end>"}},
        {103, 4, 0, {"defg", "<end>"}},
        {105, 0, 0, {"fghij", "<end>"}},
        {110, 0, 0, {"<end>"}},
        {99, 1, 6, {}},
        {108, 5, 6, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<std::string> got;
        server.row_user_data = &got;
        EXPECT_EQ(KovCSSMP_InMemorySaveFunc(&server, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, c.offset, c.length, &o, Gather),
                  c.rc);
        EXPECT_EQ(got, c.got);
    }
    KovCSSMP_InMemoryFree(&o);
}

// The output of a pipeline: what it received, and whether it takes the
// buffers it is given (then frees them itself).
struct Received {
    bool take = false;
    std::string bytes;
    int pieces = 0;
};
int Receive(void* data, char* bytes, std::uint32_t length) {
    auto* r = static_cast<Received*>(data);
    if (bytes == nullptr) return 1;
    r->bytes.append(bytes, length);
    ++r->pieces;
    if (!r->take) return 1;
    std::free(bytes);
    return 0;
}

// Through a pass-through pipeline the reader's pieces arrive whole and in
// order, whether the output function takes the buffers or leaves them (the
// pipeline then copies later pieces into its own buffer).
TEST(BulkInMemory, APassThroughPipelineGetsEveryPieceWhetherItsOutputTakesThemOrNot) {
    KovServer server{};
    std::string object(3 * kKovDataChunkLimit + 1000, '\0');
    for (std::size_t i = 0; i < object.size(); ++i) object[i] = static_cast<char>('a' + i % 23);
    KovInMemoryObject o{};
    o.offset = 50;
    char* copy = static_cast<char*>(std::malloc(object.size()));
    std::memcpy(copy, object.data(), object.size());
    KovCSSMP_InMemoryGetFunc(&o, copy, static_cast<std::uint32_t>(object.size()));
    const struct {
        std::uint32_t offset, length;
    } windows[] = {{50, 0}, {57, 2 * kKovDataChunkLimit + 5}, {60, 10}};
    for (const bool take : {false, true}) {
        for (const auto& w : windows) {
            SCOPED_TRACE(::testing::Message() << "take " << take << " at " << w.offset);
            Received out;
            out.take = take;
            server.row_user_data = &out;
            KovDataProcessCtx* c = nullptr;
            ASSERT_EQ(KovCSSMP_DataProcessInit(&server, 'D', 'D', 0, 0, nullptr, Receive, &c), 0);
            ASSERT_TRUE(c->pass_through);
            c->input_mark = 1;
            server.row_user_data = c;
            EXPECT_EQ(KovCSSMP_InMemorySaveFunc(&server, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, w.offset, w.length, &o,
                                                KovCSSMP_DataProcess),
                      0);
            EXPECT_EQ(c->status, 0);
            EXPECT_EQ(KovCSSMP_DataProcessTerm(c), 0);
            const std::size_t from = w.offset - o.offset;
            const std::size_t n = w.length != 0 ? w.length : object.size() - from;
            EXPECT_EQ(out.bytes.size(), n);
            EXPECT_TRUE(out.bytes == object.substr(from, n));
        }
    }
    KovCSSMP_InMemoryFree(&o);
}

// --- Runs ----------------------------------------------------------------------------------

// The archive plug-in's sessions and calls, counted through a wrapper.
struct Counts {
    int builds = 0;
    int queries = 0;
    int retrieves = 0;
    int node_choices = 0;  // of the request layer's node choice
    int large_asks = 0;    // of the request layer's large-object test
};
Counts g_counts;
KovSMSP_BuildSMSFn g_build = nullptr;

class CountingSMS : public SMS {
  public:
    explicit CountingSMS(SMS* inner) : inner_(inner) {}
    ~CountingSMS() override { delete inner_; }
    TransactionResult beginTransaction() override { return inner_->beginTransaction(); }
    TransactionResult endTransaction(int commit) override { return inner_->endTransaction(commit); }
    SMSError lastError() override { return inner_->lastError(); }
    QueryResult query(const char* group, const ObjectName& name, std::uint32_t offset,
                      std::uint32_t length) override {
        ++g_counts.queries;
        return inner_->query(group, name, offset, length);
    }
    RetrieveResult retrieve(const char* group, const ObjectName& name, char** data,
                            std::uint32_t offset, std::uint32_t length, int flag) override {
        ++g_counts.retrieves;
        return inner_->retrieve(group, name, data, offset, length, flag);
    }
    RemoveResult remove(const char* group, const ObjectName& name, const char* option,
                        std::uint32_t* count) override {
        return inner_->remove(group, name, option, count);
    }
    StoreResult store(const char* group, const ObjectName& name, const char* data,
                      std::uint32_t length, int flag) override {
        return inner_->store(group, name, data, length, flag);
    }

  private:
    SMS* inner_;
};

SMS* CountingBuild(int node_kind, const char* text1, const char* text2, const char* text3,
                   SMSError* error, const char* text4, KovSMSPlugin* plugin) {
    ++g_counts.builds;
    SMS* inner = g_build(node_kind, text1, text2, text3, error, text4, plugin);
    return inner != nullptr ? new CountingSMS(inner) : nullptr;
}

// The storage sets the stand-in request layer reads: set 1 with the
// fixture's nodes.
std::vector<KovStorageNode> g_nodes;
int g_ann_queries = 0;

KovCS SetGetInfo(KovServer*, KovSid sid, KovServer*, KovCSNodeServerFunc, KovStorageSet** set) {
    auto* s = static_cast<KovStorageSet*>(std::calloc(1, sizeof(KovStorageSet)));
    s->sid = sid;
    s->num_nodes = static_cast<std::uint16_t>(g_nodes.size());
    s->nodes =
        static_cast<KovStorageNode*>(std::calloc(g_nodes.size() + 1, sizeof(KovStorageNode)));
    std::copy(g_nodes.begin(), g_nodes.end(), s->nodes);
    *set = s;
    return 0;
}
void SetFree(KovStorageSet* set) {
    if (set == nullptr) return;
    std::free(set->nodes);
    std::free(set);
}
const KovCSSMRequestCalls kRequestCalls = {SetGetInfo, SetFree, nullptr, nullptr};

KovCS GetNodes(KovServer*, KovStorageSet* set, KovNid primary_nid, KovNid, std::int32_t,
               KovStorageNode** primary, KovStorageNode** secondary) {
    ++g_counts.node_choices;
    *primary = nullptr;
    *secondary = nullptr;
    for (std::uint16_t i = 0; i < set->num_nodes; ++i)
        if (set->nodes[i].nid == primary_nid) *primary = &set->nodes[i];
    return 0;
}
std::int32_t IsLarge(const KovDocHandle* h) {
    ++g_counts.large_asks;
    return std::strchr(h->doc_name, '$') != nullptr ? 1 : 0;
}
KovCS AnnSettle(KovServer*, KovAgid, KovServer*, KovDocHandle* handle) {
    ++g_ann_queries;
    handle->annot = 'Y';
    return 0;
}
KovAppl* FindAppl(const KovApplGroup* group, const KovDoc*) {
    return group->appl_count != 0 ? &group->appls[0] : nullptr;
}
KovApplGroup* GroupFree(KovApplGroup* group) {
    return group;
}
const KovCSSMBulkCalls kBulkCalls = {GetNodes, IsLarge, AnnSettle, FindAppl, GroupFree};

// What the system log received: message numbers and the reports attached.
struct Logged {
    int number;
    std::string report;
};
std::vector<Logged> g_logged;

int ReadReport(KovServer* server, int index, int, const KovMsgField*, KovDocHandle*, char,
               KovCSGetDataFunc data) {
    KovMsgsInfo row{};
    Logged entry{KovMSGS_GetMessage(index, &row) == 0 ? row.msg_num : -index, ""};
    for (int i = 0; data != nullptr && i < 1000; ++i) {
        char* piece = nullptr;
        std::uint32_t length = 0;
        data(server->row_user_data, &piece, &length);
        if (piece == nullptr || length == 0) break;
        entry.report.append(piece, length);
    }
    g_logged.push_back(entry);
    return 0;
}

// One document the supplier delivers.
struct Wanted {
    KovApplGroup* group;  // delivered with the document when not null
    KovDocHandle handle;
    KovDoc doc;
};

// What came back: each header with its place in the data stream.
struct Header {
    std::uint32_t at;
    std::uint32_t length;
    char annot;
    std::uint32_t index;
    std::uint32_t transfer;  // where the data stream stood: one value per transfer
};

class BulkRuns : public CacheTest {
  protected:
    void SetUp() override {
        CacheTest::SetUp();
        root_dir_ = dir_ + "/archive";
        tmp_dir_ = dir_ + "/tmp";
        ASSERT_EQ(mkdir(root_dir_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(tmp_dir_.c_str(), 0700), 0);
        for (const char* name : kestatest::kSettings) unsetenv(name);
        setenv("ZEL_SMS_ROOT", root_dir_.c_str(), 1);
        zeltest::PutEnv("ZEL_TMP", tmp_dir_.c_str());
        std::strcpy(server_->msg_info.user_id, "U");
        // The report is converted from the connection's code page.
        ASSERT_EQ(KovICU_Startup(&icu_, ZEL_BUILD_TREE "/locale"), 0);
        server_->cvt_cache = icu_;
        server_->os.code_page = 819;
        static const KovMsgLogOps kOps = {ReadReport, nullptr, nullptr};
        KovMsg_SetLogOps(&kOps);
        KovCSSM_SetRequestCalls(&kRequestCalls);
        KovCSSM_SetBulkCalls(&kBulkCalls);
        g_counts = {};
        g_logged.clear();
        g_ann_queries = 0;
        g_nodes = {Node(1), Node(2)};
        for (KovApplGroup* g : {&statements_, &letters_}) {
            g->sid = 1;
            g->sm_cache_doc = 30;
            g->sm_cache_delta = 2;
            g->mgrt_cache_date = -1;
            g->id_applgroup.doc_perms = 0x1;
            g->log = 0x8;
            std::strcpy(g->agid_name, g == &statements_ ? "AAA" : "BBB");
        }
        statements_.agid = 5001;
        std::strcpy(statements_.name, "Statements");
        letters_.agid = 5002;
        std::strcpy(letters_.name, "Letters");
    }
    void TearDown() override {
        KovCSSM_Shutdown(server_);
        KovCSSM_SetRequestCalls(nullptr);
        KovCSSM_SetBulkCalls(nullptr);
        for (const char* name : kestatest::kSettings) unsetenv(name);
        unsetenv("ZEL_TMP");
        if (server_ != nullptr) server_->cvt_cache = nullptr;
        CacheTest::TearDown();
        KovICU_Shutdown(icu_);
        icu_ = nullptr;
    }

    static KovStorageNode Node(KovNid nid) {
        KovStorageNode n{};
        n.nid = nid;
        n.status = 0x1;  // this server's
        std::snprintf(n.name, sizeof n.name, "NODE%d", nid);
        std::snprintf(n.logon, sizeof n.logon, "node%d", nid);
        std::strcpy(n.passwd, "secret");
        return n;
    }

    void Start() {
        auto* state = static_cast<KovCSSMState*>(std::calloc(1, sizeof(KovCSSMState)));
        server_->conn.sm = state;
        ASSERT_EQ(KovCACHE_Startup(server_, &state->cache), 0);
        state->flags |= kKovCSSMCacheStarted;
        ASSERT_EQ(KovSMSPri_StartupFrom(server_, state, kestatest::TreeExits().c_str()), 0);
        state->flags |= kKovCSSMArchiveStarted;
        g_build = state->sms->funcs[0].KovSMSP_BuildSMS;
        state->sms->funcs[0].KovSMSP_BuildSMS = CountingBuild;
        TakeMessages();
    }

    // Stores `data` as `object` of `group` on node `nid`: in archive
    // storage only (0x02) or in the cache too (0x03).
    void Put(KovApplGroup* group, KovNid nid, const char* object, const std::string& data,
             KovSMLocationFlags where = 0x02) {
        KovStorageNode node = Node(nid);
        KovSMLocationFlags f = where;
        ASSERT_EQ(KovCSSMP_Store(server_, group, &node, nullptr, &f, object, data.data(),
                                 static_cast<std::uint32_t>(data.size()), 1000),
                  0);
    }

    // Adds a document: bytes [offset, offset + length) of an uncompressed
    // object, in a block of its own.
    void Want(KovApplGroup* group, KovNid nid, const char* object, std::uint32_t offset,
              std::uint32_t length) {
        Wanted w{};
        w.group = group;
        std::strncpy(w.handle.doc_name, object, sizeof w.handle.doc_name - 1);
        w.handle.comp_off = offset;
        w.handle.comp_len = length;
        w.handle.doc_off = 0;
        w.handle.doc_len = length;
        w.handle.comp_type = 'N';
        w.handle.pri_nid = nid;
        wanted_.push_back(w);
    }

    KovCS Run(int keep_order = 0, int compress = 0, KovCSBulkCompFunc comp = nullptr) {
        for (Wanted& w : wanted_) w.doc.handle = &w.handle;
        next_ = 0;
        headers_.clear();
        stream_.clear();
        places_.clear();
        server_->row_user_data = this;
        const KovCS rc = KovCSSM_DocBulkProcess(server_, 0, compress, keep_order, sec_ids_, Supply,
                                                OnHeader, comp, OnData);
        server_->row_user_data = nullptr;
        return rc;
    }

    static int Supply(void* data, KovApplGroup** group, KovDoc** doc, std::uint32_t* index) {
        auto* t = static_cast<BulkRuns*>(data);
        *group = nullptr;
        *doc = nullptr;
        if (t->stop_code_ != 0 && t->next_ == t->stop_at_) return t->stop_code_;
        if (t->next_ >= t->wanted_.size()) return 0;
        Wanted& w = t->wanted_[t->next_];
        // The group goes with a document only when it changes.
        const KovApplGroup* before = t->next_ == 0 ? nullptr : t->wanted_[t->next_ - 1].group;
        if (w.group != before) *group = w.group;
        *doc = &w.doc;
        *index = static_cast<std::uint32_t>(t->next_++);
        return 0;
    }
    static int OnHeader(void* data, std::uint32_t offset, std::uint32_t length, char annot,
                        std::uint32_t index) {
        auto* t = static_cast<BulkRuns*>(data);
        const auto before = static_cast<std::uint32_t>(t->stream_.size());
        t->headers_.push_back({before + offset, length, annot, index, before});
        if (t->cancel_after_ != 0 && t->headers_.size() == t->cancel_after_)
            t->server_->conn.flags1 |= kKovCF1Cancelled;
        return 0;
    }
    static int OnComp(void* data, char type) {
        static_cast<BulkRuns*>(data)->told_.push_back(type);
        return 0;
    }
    static int OnData(void* data, char* bytes, std::uint32_t length) {
        auto* t = static_cast<BulkRuns*>(data);
        if (bytes != nullptr) {
            t->stream_.append(bytes, length);
            t->places_.push_back({reinterpret_cast<std::uintptr_t>(bytes), length});
        }
        ++t->transfers_pieces_;
        return 1;
    }

    // The data delivered for document `index`.
    std::string DataOf(std::uint32_t index) const {
        for (const Header& h : headers_)
            if (h.index == index) return stream_.substr(h.at, h.length);
        return "<none>";
    }
    bool LogFileLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(tmp_dir_))
            if (entry.path().string().find("BULKLOG") != std::string::npos) return true;
        return false;
    }
    std::vector<int> Numbers() const {
        std::vector<int> numbers;
        for (const Logged& l : g_logged) numbers.push_back(l.number);
        return numbers;
    }

    std::string root_dir_, tmp_dir_;
    KovIcuStartup* icu_ = nullptr;
    KovApplGroup statements_{}, letters_{};
    std::vector<Wanted> wanted_;
    std::size_t next_ = 0;
    std::vector<Header> headers_;
    std::string stream_;
    int transfers_pieces_ = 0;
    // Where each piece of data handed over sat, and its length.
    std::vector<std::pair<std::uintptr_t, std::uint32_t>> places_;
    std::string told_;
    std::size_t cancel_after_ = 0;
    const char* sec_ids_ = nullptr;
    // The supplier answers `stop_code_` (when not 0) for document
    // `stop_at_`.
    int stop_code_ = 0;
    std::size_t stop_at_ = 0;
};

TEST_F(BulkRuns, NoDocumentsIsZeroWithoutMessageNinetyAndLeavesNoLogFile) {
    Start();
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(headers_.empty());
    EXPECT_TRUE(Numbers().empty());
    EXPECT_FALSE(LogFileLeft());
}

TEST_F(BulkRuns, TwoEntriesOfOneObjectAreLocatedWithOneQuery) {
    Start();
    Put(&statements_, 1, "1FAA1", "firstsecond");
    Put(&statements_, 1, "2FAA1", "third");
    Want(&statements_, 1, "1FAA1", 5, 6);
    Want(&statements_, 1, "2FAA1", 0, 5);
    Want(&statements_, 1, "1FAA1", 0, 5);
    g_counts = {};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_counts.queries, 2);  // one per object
    EXPECT_EQ(DataOf(0), "second");
    EXPECT_EQ(DataOf(1), "third");
    EXPECT_EQ(DataOf(2), "first");
    // Documents come in storage order, not in the order asked: the two of
    // one object together, by their offsets.
    ASSERT_EQ(headers_.size(), 3u);
    const bool first_object_first = headers_[0].index == 2;
    const std::size_t at = first_object_first ? 0 : 1;
    EXPECT_EQ(headers_[at].index, 2u);
    EXPECT_EQ(headers_[at + 1].index, 0u);
    // Message 90 carries the report with one line per document.
    ASSERT_EQ(Numbers(), std::vector<int>{90});
    EXPECT_NE(g_logged[0].report.find("->1FAA1,0,5,0,5"), std::string::npos);
    EXPECT_FALSE(LogFileLeft());
}

TEST_F(BulkRuns, InsideAServerASpanIsReadOnceAndAdjacentDocumentsGoInOneTransfer) {
    Start();
    Put(&statements_, 1, "1FAA1", "aaaabbbbbbcc");
    Want(&statements_, 1, "1FAA1", 10, 2);
    Want(&statements_, 1, "1FAA1", 0, 4);
    Want(&statements_, 1, "1FAA1", 4, 6);
    server_->conn.flags1 |= 0x8;
    g_counts = {};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_counts.retrieves, 1);
    EXPECT_EQ(DataOf(0), "cc");
    EXPECT_EQ(DataOf(1), "aaaa");
    EXPECT_EQ(DataOf(2), "bbbbbb");
    // One transfer: the headers sit at the offsets of the documents in it.
    ASSERT_EQ(headers_.size(), 3u);
    EXPECT_EQ(headers_[0].at, 0u);
    EXPECT_EQ(headers_[1].at, 4u);
    EXPECT_EQ(headers_[2].at, 10u);
    EXPECT_EQ(stream_, "aaaabbbbbbcc");
}

// A span that goes as one transfer of stored plain bytes is read straight
// into the pieces that go out: a transfer larger than one output chunk
// arrives whole, each document at its place, and nothing of the object
// outside the documents is read.
TEST_F(BulkRuns, ASpanOfPlainDocumentsLargerThanAChunkGoesWholeInOneTransfer) {
    Start();
    std::string object;
    for (int i = 0; object.size() < 300000; ++i) object += "line " + std::to_string(i) + "\n";
    object.resize(300000);
    Put(&statements_, 1, "1FAA1", object);
    constexpr std::uint32_t kDoc = 1000;
    for (std::uint32_t at = 1000; at + kDoc <= 299000; at += kDoc)
        Want(&statements_, 1, "1FAA1", at, kDoc);
    server_->conn.flags1 |= 0x8;
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(headers_.size(), wanted_.size());
    for (std::uint32_t i = 0; i < wanted_.size(); ++i) {
        EXPECT_EQ(headers_[i].at, i * kDoc);
        EXPECT_EQ(DataOf(i), object.substr(wanted_[i].handle.comp_off, kDoc));
    }
    EXPECT_EQ(stream_, object.substr(1000, wanted_.size() * kDoc));
}

// The pieces a span is read into start on a page whatever the process
// freed before: a large block given back moves the allocator's bounds, and
// blocks of a piece's size then come from the heap at any 16-byte place,
// where the kernel's copy into them is slower. In the caller's order the
// span goes as one transfer read straight into the pieces handed over, so
// their places are the blocks'. Checked with a fresh stock, after such a
// block was freed, and again with the stock's blocks reused.
TEST_F(BulkRuns, TheBlocksASpanIsReadIntoStartOnAPageAfterALargeBlockWasFreed) {
    Start();
    std::string object(3 * kKovDataChunkLimit + 5000, 'x');
    for (std::size_t i = 0; i < object.size(); ++i) object[i] = static_cast<char>('a' + i % 26);
    Put(&statements_, 1, "1FAA1", object, 0x03);  // read from the cache
    constexpr std::uint32_t kDoc = 1000;
    for (std::uint32_t at = 0; at + kDoc <= object.size(); at += kDoc)
        Want(&statements_, 1, "1FAA1", at, kDoc);
    server_->conn.flags1 |= 0x8;
    KovCSSMP_PieceStockRelease();
    {
        // Large enough to be mapped on its own, and given back.
        std::vector<char> large(16u << 20, 'L');
        ASSERT_EQ(large[large.size() / 2], 'L');
    }
    for (const char* when : {"fresh stock", "stock reused"}) {
        SCOPED_TRACE(when);
        ASSERT_EQ(Run(1), 0);
        EXPECT_EQ(stream_, object.substr(0, wanted_.size() * kDoc));
        int full = 0;
        for (const auto& [at, length] : places_) {
            if (length < 16384) continue;  // a small tail need not be kept
            EXPECT_EQ(at % 4096, 0u) << length;
            if (length == kKovDataChunkLimit) ++full;
        }
        EXPECT_EQ(full, 3);
    }
    KovCSSMP_PieceStockRelease();
}

// Which documents of a span share a transfer: those that follow one
// another in one block, or plain documents at the start of the block that
// directly follows; a gap, a document asked twice or one that starts
// inside the next block begins a new transfer. Each document's data is
// its own bytes whichever way it went.
TEST_F(BulkRuns, DocumentsShareATransferOnlyWhenTheyFollowOneAnotherInTheObject) {
    struct Doc {
        std::uint32_t comp_off, comp_len, doc_off, doc_len;
    };
    struct Case {
        const char* what;
        std::vector<Doc> docs;
        std::vector<int> transfer;  // the transfer of each document, from 0
    };
    const Case cases[] = {
        {"one block", {{0, 12, 0, 4}, {0, 12, 4, 6}, {0, 12, 10, 2}}, {0, 0, 0}},
        {"blocks that follow", {{0, 4, 0, 4}, {4, 6, 0, 6}, {10, 2, 0, 2}}, {0, 0, 0}},
        {"a block, then its next", {{0, 10, 0, 4}, {0, 10, 4, 6}, {10, 2, 0, 2}}, {0, 0, 0}},
        {"a gap", {{0, 4, 0, 4}, {5, 3, 0, 3}}, {0, 1}},
        {"the same document twice", {{0, 4, 0, 4}, {0, 4, 0, 4}, {4, 6, 0, 6}}, {0, 1, 1}},
        {"inside the next block", {{0, 4, 0, 4}, {4, 6, 1, 5}}, {0, 1}},
        {"a gap in one block", {{0, 12, 0, 4}, {0, 12, 5, 3}}, {0, 1}},
    };
    Start();
    const std::string object = "aaaabbbbbbccdddd";
    Put(&statements_, 1, "1FAA1", object);
    server_->conn.flags1 |= 0x8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wanted_.clear();
        for (const Doc& d : c.docs) {
            Want(&statements_, 1, "1FAA1", d.comp_off, d.comp_len);
            wanted_.back().handle.doc_off = d.doc_off;
            wanted_.back().handle.doc_len = d.doc_len;
        }
        ASSERT_EQ(Run(1), 0);
        ASSERT_EQ(headers_.size(), c.docs.size());
        std::vector<int> transfer;
        for (std::size_t i = 0; i < headers_.size(); ++i) {
            const Doc& d = c.docs[i];
            EXPECT_EQ(headers_[i].index, i);
            EXPECT_EQ(DataOf(static_cast<std::uint32_t>(i)),
                      object.substr(d.comp_off + d.doc_off, d.doc_len));
            const bool same = i > 0 && headers_[i].transfer == headers_[i - 1].transfer;
            transfer.push_back(i == 0 ? 0 : transfer.back() + (same ? 0 : 1));
        }
        EXPECT_EQ(transfer, c.transfer);
    }
}

// The merge of a span also finds where the span's object ends: a document
// of another object, or of the same name in another group, whose block
// would follow the last one in the data still starts a transfer of its own
// and gets its own object's bytes.
TEST_F(BulkRuns, DocumentsOfAnotherObjectNeverJoinATransferWhoseBlocksTheyWouldFollow) {
    struct Doc {
        KovApplGroup* group;
        const char* object;
        std::uint32_t comp_off, comp_len;
    };
    struct Case {
        const char* what;
        std::vector<Doc> docs;
        std::vector<int> transfer;  // the transfer of each document, from 0
    };
    Start();
    Put(&statements_, 1, "1FAA1", "aaaabbbbbb");
    Put(&statements_, 1, "2FAA1", "ccccdddddd");
    Put(&letters_, 1, "1FAA1", "eeeeffffff");
    // Names that differ only past their eighth character.
    Put(&statements_, 1, "1FAA12345B1", "gggghhhhhh");
    Put(&statements_, 1, "1FAA12345B2", "iiiijjjjjj");
    const std::map<std::pair<const KovApplGroup*, std::string>, std::string> stored = {
        {{&statements_, "1FAA1"}, "aaaabbbbbb"},
        {{&statements_, "2FAA1"}, "ccccdddddd"},
        {{&letters_, "1FAA1"}, "eeeeffffff"},
        {{&statements_, "1FAA12345B1"}, "gggghhhhhh"},
        {{&statements_, "1FAA12345B2"}, "iiiijjjjjj"},
    };
    const Case cases[] = {
        {"another name", {{&statements_, "1FAA1", 0, 4}, {&statements_, "2FAA1", 4, 6}}, {0, 1}},
        {"another group", {{&statements_, "1FAA1", 0, 4}, {&letters_, "1FAA1", 4, 6}}, {0, 1}},
        {"back to the first object",
         {{&statements_, "1FAA1", 0, 4},
          {&statements_, "2FAA1", 4, 6},
          {&statements_, "1FAA1", 4, 6}},
         {0, 1, 2}},
        {"the same object", {{&statements_, "1FAA1", 0, 4}, {&statements_, "1FAA1", 4, 6}}, {0, 0}},
        {"a name that differs late",
         {{&statements_, "1FAA12345B1", 0, 4}, {&statements_, "1FAA12345B2", 4, 6}},
         {0, 1}},
        {"a long name, the same object",
         {{&statements_, "1FAA12345B1", 0, 4}, {&statements_, "1FAA12345B1", 4, 6}},
         {0, 0}},
    };
    server_->conn.flags1 |= 0x8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wanted_.clear();
        for (const Doc& d : c.docs) Want(d.group, 1, d.object, d.comp_off, d.comp_len);
        ASSERT_EQ(Run(1), 0);
        ASSERT_EQ(headers_.size(), c.docs.size());
        std::vector<int> transfer;
        for (std::size_t i = 0; i < headers_.size(); ++i) {
            const Doc& d = c.docs[i];
            EXPECT_EQ(DataOf(static_cast<std::uint32_t>(i)),
                      stored.at({d.group, d.object}).substr(d.comp_off, d.comp_len));
            const bool same = i > 0 && headers_[i].transfer == headers_[i - 1].transfer;
            transfer.push_back(i == 0 ? 0 : transfer.back() + (same ? 0 : 1));
        }
        EXPECT_EQ(transfer, c.transfer);
    }
}

// Storage that holds less than the documents of a span ask for fails the
// run with 6, never a short transfer reported as success.
TEST_F(BulkRuns, ASpanReachingPastTheEndOfItsObjectFailsWithSix) {
    Start();
    Put(&statements_, 1, "1FAA1", "aaaabbbb");
    Want(&statements_, 1, "1FAA1", 0, 4);
    Want(&statements_, 1, "1FAA1", 4, 6);
    server_->conn.flags1 |= 0x8;
    EXPECT_EQ(Run(), kKovCSFailed);
}

// How documents are merged into transfers does not depend on the order
// they came in: the same documents run in the caller's order (already the
// storage order) and sorted, from that order and from a shuffled one, give
// the same transfers, headers and data. For one object in blocks that
// follow or in one block, a gap, several objects, two groups, and a span
// longer than the entry array's first step.
TEST_F(BulkRuns, DocumentsMergeAlikeInTheCallersOrderAndSorted) {
    struct Doc {
        KovApplGroup* group;
        const char* object;
        std::uint32_t comp_off, comp_len, doc_off, doc_len;
    };
    struct Case {
        const char* what;
        std::vector<Doc> docs;  // in storage order
    };
    Start();
    std::string big;
    for (int i = 0; big.size() < 10000; ++i) big += "row " + std::to_string(i) + ";";
    big.resize(10000);
    const std::map<std::pair<const KovApplGroup*, std::string>, std::string> stored = {
        {{&statements_, "1FAA1"}, "aaaabbbbbbccdddd"},
        {{&statements_, "2FAA1"}, "eeeeffffffgg"},
        {{&letters_, "1FAA1"}, "hhhhiiiiii"},
        {{&statements_, "3FAA1"}, big},
    };
    for (const auto& [key, data] : stored)
        Put(const_cast<KovApplGroup*>(key.first), 1, key.second.c_str(), data);
    std::vector<Doc> long_span;
    for (std::uint32_t at = 0; at + 4 <= 10000; at += 4)
        long_span.push_back({&statements_, "3FAA1", at, 4, 0, 4});
    const Case cases[] = {
        {"blocks that follow",
         {{&statements_, "1FAA1", 0, 4, 0, 4},
          {&statements_, "1FAA1", 4, 6, 0, 6},
          {&statements_, "1FAA1", 10, 2, 0, 2}}},
        {"one block",
         {{&statements_, "1FAA1", 0, 16, 0, 4},
          {&statements_, "1FAA1", 0, 16, 4, 6},
          {&statements_, "1FAA1", 0, 16, 10, 2}}},
        {"a gap, then more",
         {{&statements_, "1FAA1", 0, 4, 0, 4},
          {&statements_, "1FAA1", 10, 2, 0, 2},
          {&statements_, "1FAA1", 12, 4, 0, 4}}},
        {"two objects",
         {{&statements_, "1FAA1", 0, 4, 0, 4},
          {&statements_, "1FAA1", 4, 6, 0, 6},
          {&statements_, "2FAA1", 0, 4, 0, 4},
          {&statements_, "2FAA1", 4, 6, 0, 6},
          {&statements_, "2FAA1", 10, 2, 0, 2}}},
        {"two groups",
         {{&statements_, "1FAA1", 0, 4, 0, 4},
          {&statements_, "1FAA1", 4, 6, 0, 6},
          {&letters_, "1FAA1", 0, 4, 0, 4},
          {&letters_, "1FAA1", 4, 6, 0, 6}}},
        {"longer than the first step", long_span},
    };
    server_->conn.flags1 |= 0x8;
    // One run; per document its data and the first document of its
    // transfer (as indexes into the case's documents), and the whole
    // stream.
    struct Outcome {
        std::vector<std::string> data;
        std::vector<std::size_t> shared;  // the first document of its transfer
        std::string stream;
    };
    const auto run = [&](const std::vector<Doc>& docs, const std::vector<std::size_t>& order,
                         int keep_order) {
        wanted_.clear();
        for (std::size_t i : order) {
            const Doc& d = docs[i];
            Want(d.group, 1, d.object, d.comp_off, d.comp_len);
            wanted_.back().handle.doc_off = d.doc_off;
            wanted_.back().handle.doc_len = d.doc_len;
        }
        Outcome o;
        EXPECT_EQ(Run(keep_order), 0);
        EXPECT_EQ(headers_.size(), docs.size());
        o.data.resize(docs.size());
        o.shared.resize(docs.size());
        std::map<std::uint32_t, std::size_t> first;  // transfer -> its first document
        for (const Header& h : headers_) {
            const std::size_t doc = order.at(h.index);
            o.data[doc] = stream_.substr(h.at, h.length);
            auto [it, added] = first.emplace(h.transfer, doc);
            if (!added) it->second = std::min(it->second, doc);
        }
        for (const Header& h : headers_) o.shared[order.at(h.index)] = first.at(h.transfer);
        o.stream = stream_;
        return o;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::size_t> in_order(c.docs.size());
        for (std::size_t i = 0; i < in_order.size(); ++i) in_order[i] = i;
        std::vector<std::size_t> shuffled = in_order;
        std::reverse(shuffled.begin(), shuffled.end());
        std::swap(shuffled.front(), shuffled[shuffled.size() / 2]);
        const Outcome as_they_come = run(c.docs, in_order, 1);
        const Outcome sorted = run(c.docs, in_order, 0);
        const Outcome sorted_shuffled = run(c.docs, shuffled, 0);
        for (std::size_t i = 0; i < c.docs.size(); ++i) {
            const Doc& d = c.docs[i];
            EXPECT_EQ(as_they_come.data[i],
                      stored.at({d.group, d.object}).substr(d.comp_off + d.doc_off, d.doc_len))
                << i;
        }
        // A sorted run sends the objects in the archive's order (where
        // their files lie), which need not be the storage order of the
        // case: the documents and what they share are the same, and both
        // sorted runs send the same stream.
        EXPECT_EQ(as_they_come.data, sorted.data);
        EXPECT_EQ(as_they_come.shared, sorted.shared);
        EXPECT_EQ(sorted_shuffled.data, sorted.data);
        EXPECT_EQ(sorted_shuffled.shared, sorted.shared);
        EXPECT_EQ(sorted_shuffled.stream, sorted.stream);
    }
    // In the caller's order reversed, no document follows the one before
    // it: each goes alone, with its own data.
    std::vector<std::size_t> reversed(long_span.size());
    for (std::size_t i = 0; i < reversed.size(); ++i) reversed[i] = reversed.size() - 1 - i;
    const Outcome backwards = run(long_span, reversed, 1);
    for (std::size_t i = 0; i < long_span.size(); ++i) {
        EXPECT_EQ(backwards.data[i], big.substr(long_span[i].comp_off, 4)) << i;
        EXPECT_EQ(backwards.shared[i], i) << i;
    }
}

// Documents that are each a whole block, one after another, go in one
// transfer also when some of their names carry other bytes after their
// end (the comparator, not the bytes, decides that they name the object),
// and so do the documents after them; in the caller's order and sorted.
TEST_F(BulkRuns, WholeBlocksWhoseNamesDifferOnlyPastTheirEndShareATransfer) {
    Start();
    const std::string object = "aaaabbbbbbccddddeee";
    Put(&statements_, 1, "1FAA1", object);
    const std::uint32_t blocks[][2] = {{0, 4}, {4, 6}, {10, 2}, {12, 4}, {16, 3}};
    server_->conn.flags1 |= 0x8;
    for (int keep_order : {1, 0}) {
        SCOPED_TRACE(keep_order);
        wanted_.clear();
        for (const auto& b : blocks) Want(&statements_, 1, "1FAA1", b[0], b[1]);
        // "1FAA1", its terminator, then other bytes.
        std::memcpy(wanted_[2].handle.doc_name + 6, "xy", 2);
        std::memcpy(wanted_[3].handle.doc_name + 9, "z", 1);
        ASSERT_EQ(Run(keep_order), 0);
        ASSERT_EQ(headers_.size(), std::size(blocks));
        for (std::size_t i = 0; i < headers_.size(); ++i) {
            EXPECT_EQ(headers_[i].index, i);
            EXPECT_EQ(headers_[i].transfer, headers_[0].transfer);
            EXPECT_EQ(DataOf(static_cast<std::uint32_t>(i)),
                      object.substr(blocks[i][0], blocks[i][1]));
        }
        EXPECT_EQ(stream_, object);
    }
}

// A data supplier that hands out the whole string (the connection's data)
// in one piece, then nothing.
int HandOutOnce(void* data, char** chunk, std::uint32_t* length) {
    auto* text = static_cast<std::string*>(data);
    *length = static_cast<std::uint32_t>(text->size());
    *chunk = nullptr;
    if (!text->empty()) {
        *chunk = static_cast<char*>(std::malloc(text->size()));
        std::memcpy(*chunk, text->data(), text->size());
        text->clear();
    }
    return 1;
}

// Documents that follow one another in one compressed block share a
// transfer, which is read and expanded once and cut; a gap or another
// object starts a transfer of its own. Each document gets its own plain
// bytes, in the caller's order and sorted.
TEST_F(BulkRuns, DocumentsOfACompressedBlockShareATransferOnlyWithinIt) {
    Start();
    std::string plain;
    for (int i = 0; plain.size() < 3000; ++i) plain += "line " + std::to_string(i) + "\n";
    plain.resize(3000);
    std::uint32_t stored[2] = {};
    for (int b = 0; b < 2; ++b) {
        std::string source = plain;
        server_->row_user_data = &source;
        KovStorageNode node = Node(1);
        KovSMLocationFlags flags = 0x02;
        ASSERT_EQ(KovCSSM_ObjectStore(server_, &statements_, &node, nullptr, &flags,
                                      b == 0 ? "1FAA1" : "2FAA1", 'N', 'O', 1000, &stored[b],
                                      HandOutOnce),
                  0);
        ASSERT_GT(stored[b], 0u);
    }
    server_->row_user_data = nullptr;
    struct Doc {
        const char* object;
        std::uint32_t doc_off, doc_len;
    };
    const Doc docs[] = {
        {"1FAA1", 0, 1000},
        {"1FAA1", 1000, 1000},
        {"1FAA1", 2500, 500},
        {"2FAA1", 0, 700},
    };
    // The first document of each document's transfer.
    const std::vector<std::size_t> expected = {0, 0, 2, 3};
    server_->conn.flags1 |= 0x8;
    for (int keep_order : {1, 0}) {
        SCOPED_TRACE(keep_order);
        wanted_.clear();
        for (const Doc& d : docs) {
            const bool first = std::strcmp(d.object, "1FAA1") == 0;
            Want(&statements_, 1, d.object, 0, stored[first ? 0 : 1]);
            wanted_.back().handle.comp_type = 'O';
            wanted_.back().handle.doc_off = d.doc_off;
            wanted_.back().handle.doc_len = d.doc_len;
        }
        ASSERT_EQ(Run(keep_order), 0);
        ASSERT_EQ(headers_.size(), std::size(docs));
        // A sorted run goes in the archive's order of the objects (where
        // their files lie), which need not be their names' order: each
        // document is known by its index, and its transfer by the first
        // document in it.
        std::map<std::uint32_t, std::size_t> first;  // transfer -> its first document
        for (const Header& h : headers_) {
            auto [it, added] = first.emplace(h.transfer, h.index);
            if (!added) it->second = std::min<std::size_t>(it->second, h.index);
        }
        std::vector<std::size_t> shared(std::size(docs));
        for (std::size_t i = 0; i < headers_.size(); ++i) {
            const Header& h = headers_[i];
            if (keep_order) {
                EXPECT_EQ(h.index, i);
            }
            ASSERT_LT(h.index, std::size(docs));
            EXPECT_EQ(DataOf(h.index),
                      plain.substr(docs[h.index].doc_off, docs[h.index].doc_len));
            shared[h.index] = first.at(h.transfer);
        }
        EXPECT_EQ(shared, expected);
    }
}

TEST_F(BulkRuns, SingleLoginOpensOneArchiveSessionPerNodeForTheRetrieval) {
    Start();
    constexpr int kDocs = 50;
    for (int i = 0; i < kDocs; ++i) {
        const KovNid nid = static_cast<KovNid>(1 + i % 2);
        char object[12];
        std::snprintf(object, sizeof object, "%dFAA1", i);
        Put(&statements_, nid, object, "document " + std::to_string(i));
        Want(&statements_, nid, object, 0,
             static_cast<std::uint32_t>(9 + std::to_string(i).size()));
    }
    server_->conn.flags1 |= 0x8;
    server_->conn.flags2 |= kKovCF2SingleArchiveLogin;
    g_counts = {};
    EXPECT_EQ(Run(), 0);
    // One session per node locates, one per node retrieves.
    EXPECT_EQ(g_counts.builds, 4);
    EXPECT_EQ(g_counts.queries, kDocs);
    EXPECT_EQ(g_counts.retrieves, kDocs);
    ASSERT_EQ(headers_.size(), static_cast<std::size_t>(kDocs));
    for (int i = 0; i < kDocs; ++i) EXPECT_EQ(DataOf(i), "document " + std::to_string(i));

    // Without the connection's single-login bit every span logs on.
    server_->conn.flags2 &= ~kKovCF2SingleArchiveLogin;
    g_counts = {};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_counts.builds, 2 + kDocs);
    // ZEL_SM_SINGLE_LOGIN=0 switches it off too.
    std::string cfg = server_->conn.cfg;
    cfg.replace(cfg.find("[CFG]\n"), 6, "[CFG]\nZEL_SM_SINGLE_LOGIN=0\n");
    std::free(server_->conn.cfg);
    server_->conn.cfg = strdup(cfg.c_str());
    server_->conn.flags2 |= kKovCF2SingleArchiveLogin;
    g_counts = {};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_counts.builds, 2 + kDocs);
}

// Documents in a row on the same nodes of one set share one node choice;
// each still comes from its own node.
TEST_F(BulkRuns, DocumentsInARowOnTheSameNodesShareOneNodeChoice) {
    Start();
    const KovNid nids[] = {1, 1, 2, 2, 2, 1};
    for (std::size_t i = 0; i < std::size(nids); ++i) {
        const std::string object = std::to_string(i) + "FAA1";
        Put(&statements_, nids[i], object.c_str(), "document " + std::to_string(i));
        Want(&statements_, nids[i], object.c_str(), 0, 10);
    }
    g_counts = {};
    EXPECT_EQ(Run(1), 0);
    EXPECT_EQ(g_counts.node_choices, 3);
    for (std::size_t i = 0; i < std::size(nids); ++i)
        EXPECT_EQ(DataOf(static_cast<std::uint32_t>(i)), "document " + std::to_string(i));
}

TEST_F(BulkRuns, TheTransferTypeIsChosenOnlyForACallerThatHearsIt) {
    Start();
    std::string big;
    for (int i = 0; i < 400; ++i) big += "ACCOUNT BALANCE DUE " + std::to_string(i) + "\n";
    Put(&statements_, 1, "1FAA1", big);
    Want(&statements_, 1, "1FAA1", 0, static_cast<std::uint32_t>(big.size()));
    // Without a compression-type function the data goes plain.
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(stream_ == big);
    // With one, a plain document goes in the type the size rule chooses.
    ASSERT_EQ(Run(0, 0, OnComp), 0);
    ASSERT_EQ(told_.size(), 1u);
    KovCompressType requested = 'N', transfer = 'D';
    KovCOMP_CompType('N', &requested, &transfer, static_cast<std::uint32_t>(big.size()));
    EXPECT_EQ(told_[0], transfer);
    EXPECT_NE(transfer, 'D');
    EXPECT_LT(stream_.size(), big.size());
    // The connection's no-recompress bit keeps it plain, told "D".
    told_.clear();
    server_->conn.flags1 |= kKovCF1NoRecompress;
    ASSERT_EQ(Run(0, 0, OnComp), 0);
    EXPECT_EQ(told_, "D");
    EXPECT_TRUE(stream_ == big);
    server_->conn.flags1 &= ~kKovCF1NoRecompress;
}

TEST_F(BulkRuns, ADocumentOfAGroupWithoutViewPermissionStopsTheRunBeforeAnyData) {
    Start();
    Put(&statements_, 1, "1FAA1", "first");
    Put(&letters_, 1, "1FAA1", "other");
    Want(&statements_, 1, "1FAA1", 0, 5);
    Want(&letters_, 1, "1FAA1", 0, 5);
    letters_.id_applgroup.doc_perms = 0;
    EXPECT_EQ(Run(), kKovCSNotAuthorised);
    EXPECT_TRUE(headers_.empty());
    EXPECT_TRUE(stream_.empty());
    EXPECT_FALSE(LogFileLeft());
}

TEST_F(BulkRuns, ADocumentTheRecordExitRefusesStopsTheRunWithThirteenBeforeAnyData) {
    Start();
    ZelTestExit = {};
    const std::string exits = dir_ + "/exits";
    ASSERT_EQ(mkdir(exits.c_str(), 0700), 0);
    std::filesystem::create_symlink(ZELCSX_TESTEXIT, exits + "/zelufrm");
    zeltest::PutEnv("ZEL_USER_EXITS_DIR", exits.c_str());
    ASSERT_EQ(KovCSX_Startup(server_), 0);
    Put(&statements_, 1, "1FAA1", "first");
    Put(&letters_, 1, "1FAA1", "other");
    Want(&statements_, 1, "1FAA1", 0, 5);
    Want(&letters_, 1, "1FAA1", 0, 5);
    letters_.type |= 0x100;
    ZelTestExit.frm_refuses = 1;
    EXPECT_EQ(Run(), kKovCSNotAuthorised);
    EXPECT_EQ(ZelTestExit.action, 8);
    EXPECT_EQ(ZelTestExit.calls, 1);
    EXPECT_TRUE(headers_.empty());
    EXPECT_TRUE(stream_.empty());
    // An exit that lets it pass lets the run go on.
    ZelTestExit.frm_refuses = 0;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(DataOf(1), "other");
    KovCSX_Shutdown();
    unsetenv("ZEL_USER_EXITS_DIR");
}

// Whether a document is a large object is asked once for documents in a
// row whose object is named alike, and each document's header has the
// length its own object gives it: none for a large object.
TEST_F(BulkRuns, TheLargeObjectTestIsAskedOncePerRunOfANameAndHoldsForEachDocument) {
    Start();
    Put(&statements_, 1, "1FAA1", "aaaabbbbbbcc");
    Put(&statements_, 1, "2FAA1$", "LO1;dddd");
    struct Doc {
        const char* object;
        std::uint32_t offset, length;
    };
    const Doc docs[] = {
        {"1FAA1", 0, 4}, {"1FAA1", 4, 6},  {"2FAA1$", 0, 8},
        {"2FAA1$", 0, 8}, {"1FAA1", 10, 2}, {"2FAA1$", 0, 8},
    };
    for (const Doc& d : docs) Want(&statements_, 1, d.object, d.offset, d.length);
    g_counts = {};
    EXPECT_EQ(Run(1), 0);
    EXPECT_EQ(g_counts.large_asks, 4);
    ASSERT_EQ(headers_.size(), std::size(docs));
    for (const Header& h : headers_) {
        const Doc& d = docs[h.index];
        EXPECT_EQ(h.length, std::strchr(d.object, '$') != nullptr ? 0u : d.length) << h.index;
    }
    EXPECT_EQ(DataOf(0), "aaaa");
    EXPECT_EQ(DataOf(1), "bbbbbb");
    EXPECT_EQ(DataOf(4), "cc");
}

// Any answer of the supplier but 0 stops the run with 1 before any data,
// wherever it comes: at the first document, after documents of one group,
// inside a server or outside.
TEST_F(BulkRuns, ASupplierThatStopsEndsTheRunWithOneBeforeAnyData) {
    struct Case {
        int code;
        std::size_t at;
        bool in_server;
    };
    const Case cases[] = {
        {1, 0, true}, {1, 3, true}, {-1, 3, true}, {7, 4, true}, {-1, 3, false}, {1, 0, false},
    };
    Start();
    Put(&statements_, 1, "1FAA1", "aaaabbbbbbccdddd");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " at " + std::to_string(c.at) +
                     (c.in_server ? " inside" : " outside"));
        wanted_.clear();
        for (std::uint32_t at = 0; at < 16; at += 4) Want(&statements_, 1, "1FAA1", at, 4);
        stop_code_ = c.code;
        stop_at_ = c.at;
        if (c.in_server)
            server_->conn.flags1 |= 0x8;
        else
            server_->conn.flags1 &= ~KovConnectFlags1{0x8};
        EXPECT_EQ(Run(), 1);
        EXPECT_TRUE(headers_.empty());
        EXPECT_EQ(stream_, "");
    }
}

TEST_F(BulkRuns, AFirstDocumentWithoutAGroupIsEight) {
    Start();
    Want(nullptr, 1, "1FAA1", 0, 5);
    EXPECT_EQ(Run(), kKovCSNotPossible);
    EXPECT_TRUE(headers_.empty());
}

TEST_F(BulkRuns, AGroupWithoutLoggingGivesOneDisabledLineAndAloneNoMessage) {
    Start();
    Put(&statements_, 1, "1FAA1", "first");
    Put(&letters_, 1, "1FAA1", "other");
    statements_.log = 0;
    Want(&statements_, 1, "1FAA1", 0, 5);
    Want(&statements_, 1, "1FAA1", 0, 5);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(DataOf(0), "first");
    EXPECT_TRUE(Numbers().empty());
    EXPECT_FALSE(LogFileLeft());

    // Beside a group that logs, the report holds the one disabled line.
    Want(&letters_, 1, "1FAA1", 0, 5);
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(Numbers(), std::vector<int>{90});
    const std::string& report = g_logged[0].report;
    std::size_t disabled = 0;
    for (std::size_t at = report.find("--LOGGING DISABLED--"); at != std::string::npos;
         at = report.find("--LOGGING DISABLED--", at + 1))
        ++disabled;
    EXPECT_EQ(disabled, 1u);
    EXPECT_NE(report.find("Statements"), std::string::npos);
    EXPECT_NE(report.find("->1FAA1,0,5,0,5"), std::string::npos);
}

// The report is made when the first document it reports comes: a run that
// reports none makes no file (its directory may even be missing), and a
// report that cannot be made ends the run before that document's data.
TEST_F(BulkRuns, TheReportIsMadeForTheFirstReportedDocumentAndItsFailureEndsTheRun) {
    Start();
    Put(&statements_, 1, "1FAA1", "first");
    Put(&letters_, 1, "1FAA1", "other");
    statements_.log = 0;
    const std::string missing = tmp_dir_ + "/missing";
    zeltest::PutEnv("ZEL_TMP", missing.c_str());
    Want(&statements_, 1, "1FAA1", 0, 5);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(DataOf(0), "first");

    Want(&letters_, 1, "1FAA1", 0, 5);
    EXPECT_EQ(Run(), kKovCSFailed);
    EXPECT_EQ(DataOf(1), "<none>");
    // The report's file could not be opened (114); no message 90.
    EXPECT_EQ(Numbers(), std::vector<int>{114});
    zeltest::PutEnv("ZEL_TMP", tmp_dir_.c_str());
    EXPECT_FALSE(LogFileLeft());
}

TEST_F(BulkRuns, TheAnnotationFlagIsSettledOnlyWithTheCallersIds) {
    Start();
    Put(&statements_, 1, "1FAA1", "first");
    Want(&statements_, 1, "1FAA1", 0, 5);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_ann_queries, 0);
    sec_ids_ = "= 12";
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_ann_queries, 1);
    ASSERT_EQ(headers_.size(), 1u);
    EXPECT_EQ(headers_[0].annot, 'Y');
}

TEST_F(BulkRuns, ACancelEndsTheRunWithOne) {
    Start();
    for (int i = 0; i < 4; ++i) {
        char object[12];
        std::snprintf(object, sizeof object, "%dFAA1", i);
        Put(&statements_, 1, object, "doc" + std::to_string(i));
        Want(&statements_, 1, object, 0, 4);
    }
    cancel_after_ = 2;
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(headers_.size(), 2u);
    EXPECT_TRUE(Numbers().empty());
    EXPECT_FALSE(LogFileLeft());
    server_->conn.flags1 &= ~kKovCF1Cancelled;
}

TEST_F(BulkRuns, ADocumentInTheCacheComesThroughDocumentRetrieval) {
    Start();
    KovAppl appl{};
    appl.doc_type = 'A';
    statements_.appl_count = 1;
    statements_.appls = &appl;
    Put(&statements_, 1, "1FAA1", "cached doc", 0x03);
    Want(&statements_, 1, "1FAA1", 0, 10);
    Want(&statements_, 1, "1FAA1", 0, 6);
    g_counts = {};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_counts.queries, 0);  // found in the cache
    EXPECT_EQ(g_counts.retrieves, 0);
    EXPECT_EQ(DataOf(0), "cached doc");
    EXPECT_EQ(DataOf(1), "cached");
    statements_.appls = nullptr;
    statements_.appl_count = 0;
}

// A group whose documents the storage exit may serve: a document that only
// the exit holds comes in bulk as it comes alone, located with the cache's
// and the archive's, delivered in the caller's order and inside a server
// (where a span is read at once). The location asks the exit once per
// object the cache lacks; the delivery asks it for its own documents only.
TEST_F(BulkRuns, ADocumentOnlyTheStorageExitHoldsIsLocatedAndDelivered) {
    Start();
    const std::string exits = dir_ + "/exits";
    ASSERT_EQ(mkdir(exits.c_str(), 0700), 0);
    std::filesystem::create_symlink(ZELCSSM_SMEXIT, exits + "/zelusmxc");
    zeltest::PutEnv("ZEL_USER_EXITS_DIR", exits.c_str());
    const std::string asked = dir_ + "/asked";
    zeltest::PutEnv("ZELCSSM_SMEXIT_COUNT", asked.c_str());
    ASSERT_EQ(KovCSX_Startup(server_), 0);
    statements_.type |= 0x8;
    Put(&statements_, 1, "1FAA1", "in archive");
    Put(&statements_, 1, "2FAA1", "in cache", 0x03);
    struct Case {
        int keep_order;
        bool in_server;
    } cases[] = {{0, false}, {1, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.keep_order) + (c.in_server ? " in a server" : ""));
        wanted_.clear();
        Want(&statements_, 1, "9FAA1", 5, 4);
        Want(&statements_, 1, "1FAA1", 3, 7);
        Want(&statements_, 1, "9FAA1", 0, 4);
        Want(&statements_, 1, "2FAA1", 0, 2);
        if (c.in_server) server_->conn.flags1 |= 0x8;
        std::filesystem::remove(asked);
        EXPECT_EQ(Run(c.keep_order), 0);
        server_->conn.flags1 &= ~0x8u;
        EXPECT_EQ(DataOf(0), "the ");
        EXPECT_EQ(DataOf(1), "archive");
        EXPECT_EQ(DataOf(2), "from");
        EXPECT_EQ(DataOf(3), "in");
        if (c.keep_order == 0 && !c.in_server) {
            EXPECT_EQ(zeltest::ReadFile(asked), "1FAA1\n9FAA1\n9FAA1\n9FAA1\n");
        }
    }
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
    KovCSX_Shutdown();
    unsetenv("ZEL_USER_EXITS_DIR");
    unsetenv("ZELCSSM_SMEXIT_COUNT");
}

// --- Server print and bulk search --------------------------------------------------

// The resource group every "A" document of the print tests names.
const std::string kResources = "RESOURCES;";
int g_res_gets = 0;

KovCS ResGet(KovServer* server, KovApplGroup*, KovStorageNode*, char, KovResHandle* handle,
             std::uint32_t, KovCSDataCallback data) {
    ++g_res_gets;
    EXPECT_EQ(handle->rid, 7);
    std::string piece = kResources;
    data(server->row_user_data, piece.data(), static_cast<std::uint32_t>(piece.size()));
    return 0;
}
const KovCSSMRequestCalls kPrintRequestCalls = {SetGetInfo, SetFree, nullptr, ResGet};

KovCS ResHandleGetInfo(KovServer*, KovAgid agid, KovServer*, KovRid rid, KovResHandle** handle) {
    auto* h = static_cast<KovResHandle*>(std::calloc(1, sizeof(KovResHandle)));
    h->agid = agid;
    h->rid = rid;
    h->pri_nid = 1;
    *handle = h;
    return 0;
}
KovResHandle* ResHandleFree(KovResHandle* handle) {
    std::free(handle);
    return nullptr;
}

// A byte search of the file in place of the content layer's; a text
// "FAIL" fails the way a missing search program does.
std::vector<std::string> g_searched;
KovCS ByteSearch(KovIcuStartup*, const KovApplGroup*, const KovAppl*, const KovTextSearch* search,
                 const char* path, const char*, std::uint32_t, std::int32_t, std::int32_t,
                 std::uint32_t, std::int32_t* found, KovFoundLine**, std::uint32_t*) {
    if (std::strcmp(search->term, "FAIL") == 0) return 6;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    g_searched.push_back(text.str());
    *found = text.str().find(search->term) != std::string::npos ? 1 : 0;
    return 0;
}
// A stand-in for the request layer's large-object descriptor: the text
// "LO<n>;" (four bytes, the document length of the object's handle) for an
// object of n segments. The segments after the first are stored objects
// "1FAA2", "1FAA3", ... read whole.
int g_lo_reads = 0;
int g_lo_frees = 0;
std::map<std::string, std::uint32_t> g_segment_sizes;

KovCS LoRead(KovIcuStartup*, const char* data, std::uint32_t length, std::int32_t first,
             KovLargeObject** object) {
    ++g_lo_reads;
    if (first) *object = static_cast<KovLargeObject*>(std::calloc(1, sizeof(KovLargeObject)));
    // The piece holding the count byte (offset 2) sets it; the value1 member
    // keeps the bytes taken so far.
    KovLargeObject* lo = *object;
    for (std::uint32_t i = 0; i < length; ++i, ++lo->value1)
        if (lo->value1 == 2) lo->seg_count = static_cast<std::uint32_t>(data[i] - '0');
    return 0;
}
void LoFree(KovLargeObject* object, std::int32_t whole) {
    EXPECT_EQ(whole, 1);
    if (object != nullptr) ++g_lo_frees;
    std::free(object);
}
KovCS SegmentInfo(const KovLargeObject* object, std::uint32_t segment, const KovDocHandle* handle,
                  KovDocHandle* out) {
    if (segment == 0 || segment >= object->seg_count) return 6;
    *out = *handle;
    const std::string name = "1FAA" + std::to_string(segment + 1);
    std::strncpy(out->doc_name, name.c_str(), sizeof out->doc_name - 1);
    out->doc_off = out->doc_len = 0;
    out->comp_off = 0;
    out->comp_len = g_segment_sizes[out->doc_name];
    return 0;
}

// A page extraction in place of the content layer's: the pages of a
// document are "<list:document>"; a document holding "BAD" fails, and the
// output goes, as the content layer's failing extraction removes it.
KovCS PagesOf(KovIcuStartup*, const KovApplGroup*, const KovAppl*, const char* pages,
              const char* in, const char* out) {
    std::ifstream from(in, std::ios::binary);
    std::stringstream text;
    text << from.rdbuf();
    if (text.str().find("BAD") != std::string::npos) {
        std::remove(out);
        return 6;
    }
    std::ofstream(out, std::ios::binary | std::ios::app)
        << "<" << pages << ":" << text.str() << ">";
    return 0;
}

const KovCSSMPrintCalls kPrintCalls = {ByteSearch, PagesOf, ResHandleGetInfo, ResHandleFree,
                                       LoRead,     LoFree,  SegmentInfo};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t p = text.find(at); p != std::string::npos; p = text.find(at, start)) {
        parts.push_back(text.substr(start, p - start));
        start = p + 1;
    }
    if (start < text.size()) parts.push_back(text.substr(start));
    return parts;
}

class PrintRuns : public BulkRuns {
  protected:
    void SetUp() override {
        BulkRuns::SetUp();
        print_dir_ = dir_ + "/print";
        spool_ = dir_ + "/spool";
        ASSERT_EQ(mkdir(print_dir_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(spool_.c_str(), 0700), 0);
        zeltest::PutEnv("ZEL_PRINT_PATH", print_dir_.c_str());
        zeltest::PutEnv("ZEL_PRT_SPOOL", spool_.c_str());
        zeltest::PutEnv("ZEL_USER_EXITS_DIR", ZEL_BUILD_TREE "/bin/exits");
        KovCSSM_SetRequestCalls(&kPrintRequestCalls);
        KovCSSM_SetPrintCalls(&kPrintCalls);
        g_res_gets = 0;
        g_searched.clear();
        g_lo_reads = g_lo_frees = 0;
        g_segment_sizes.clear();
        for (KovApplGroup* g : {&statements_, &letters_}) {
            g->id_applgroup.doc_perms = 0x11;  // view and print
            g->log = 0x4;
        }
        std::strcpy(line_.name, "Lines");
        line_.aid = 1;
        line_.doc_type = 'L';
        std::strcpy(afp_.name, "Afp");
        afp_.aid = 2;
        afp_.doc_type = 'A';
        std::strcpy(printer_.queue, "QUEUE1");
        printer_.type = 'P';
    }
    void TearDown() override {
        KovCSSM_SetPrintCalls(nullptr);
        unsetenv("ZEL_PRINT_PATH");
        unsetenv("ZEL_PRT_SPOOL");
        unsetenv("ZEL_USER_EXITS_DIR");
        BulkRuns::TearDown();
    }

    // Adds a document of `appl` with resource group `rid`.
    void WantDoc(KovApplGroup* group, KovAppl* appl, const char* object, std::uint32_t offset,
                 std::uint32_t length, KovRid rid = 0) {
        Want(group, 1, object, offset, length);
        wanted_.back().handle.resource = rid;
        appls_.push_back(appl);
    }

    // Each entry goes with its group and application only when they change.
    static int Supply(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc) {
        auto* t = static_cast<PrintRuns*>(data);
        std::uint32_t index = 0;
        return SupplyIndexed(t, group, appl, doc, &index);
    }
    static int SupplyIndexed(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc,
                             std::uint32_t* index) {
        auto* t = static_cast<PrintRuns*>(data);
        *group = nullptr;
        *appl = nullptr;
        *doc = nullptr;
        if (t->next_ >= t->wanted_.size()) return 0;
        const std::size_t i = t->next_++;
        if (i == 0 || t->wanted_[i].group != t->wanted_[i - 1].group) *group = t->wanted_[i].group;
        if (i == 0 || t->appls_[i] != t->appls_[i - 1]) *appl = t->appls_[i];
        t->wanted_[i].doc.handle = &t->wanted_[i].handle;
        *doc = &t->wanted_[i].doc;
        *index = static_cast<std::uint32_t>(100 + i);
        return 0;
    }
    static int Found(void* data, std::uint32_t index, std::int32_t hits) {
        static_cast<PrintRuns*>(data)->found_.emplace_back(index, hits);
        return 0;
    }

    // Stores a large object of `segments` (the first after its descriptor
    // "LO<n>;", in "1FAA1$"; the others as "1FAA2", ... unless `missing`
    // names one left out) and adds it as a document of `appl`.
    void WantLargeObject(KovAppl* appl, const std::vector<std::string>& segments,
                         std::size_t missing = 0) {
        const std::string head = "LO" + std::to_string(segments.size()) + ";" + segments[0];
        Put(&statements_, 1, "1FAA1$", head);
        for (std::size_t i = 1; i < segments.size(); ++i) {
            const std::string name = "1FAA" + std::to_string(i + 1);
            g_segment_sizes[name] = static_cast<std::uint32_t>(segments[i].size());
            if (i + 1 != missing) Put(&statements_, 1, name.c_str(), segments[i]);
        }
        WantDoc(&statements_, appl, "1FAA1$", 0, static_cast<std::uint32_t>(head.size()));
        wanted_.back().handle.doc_len = 4;  // the descriptor's length
    }

    KovCS Print(const char* options = nullptr, const char* notes = nullptr, int single = 0) {
        next_ = 0;
        server_->row_user_data = this;
        const KovCS rc =
            KovCSSM_DocBulkPrint(server_, 0, &printer_, options, notes, single, Supply);
        server_->row_user_data = nullptr;
        return rc;
    }
    KovCS Search(const char* text) {
        next_ = 0;
        found_.clear();
        KovTextSearch search{0, const_cast<char*>(text), nullptr};
        server_->row_user_data = this;
        const KovCS rc = KovCSSM_DocBulkSearch(server_, 0, &search, SupplyIndexed, Found);
        server_->row_user_data = nullptr;
        return rc;
    }

    // Adds `line` to section "CFG" of the instance settings.
    void Setting(const std::string& line) {
        std::string cfg = server_->conn.cfg;
        cfg.replace(cfg.find("[CFG]\n"), 6, "[CFG]\n" + line + "\n");
        std::free(server_->conn.cfg);
        server_->conn.cfg = strdup(cfg.c_str());
    }

    // The spool log's lines, once `count` are there (the command is not
    // waited for).
    std::vector<std::vector<std::string>> SpoolLines(std::size_t count) {
        std::vector<std::string> lines;
        for (int i = 0; i < 500; ++i) {
            lines = Split(Slurp(spool_ + "/zelprt.log"), '\n');
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<std::vector<std::string>> out;
        for (const std::string& l : lines) {
            std::vector<std::string> fields;
            std::size_t start = 0;
            for (std::size_t p = l.find('\t'); p != std::string::npos; p = l.find('\t', start)) {
                fields.push_back(l.substr(start, p - start));
                start = p + 1;
            }
            fields.push_back(l.substr(start));
            out.push_back(fields);
        }
        return out;
    }
    std::string Spooled(const std::string& path) const {
        return Slurp(spool_ + "/" + std::filesystem::path(path).filename().string());
    }
    std::set<std::string> PrintDirFiles() const { return cachetest::Tree(print_dir_); }

    std::string print_dir_, spool_;
    KovAppl line_{}, afp_{};
    KovPrinter printer_{};
    std::vector<KovAppl*> appls_;
    std::vector<std::pair<std::uint32_t, std::int32_t>> found_;
};

TEST_F(PrintRuns, EachDocumentGetsItsOwnFileAndPrintCommandWithTheSevenArguments) {
    Start();
    Put(&statements_, 1, "1FAA1", "first doc|second doc");
    WantDoc(&statements_, &line_, "1FAA1", 0, 10);
    WantDoc(&statements_, &line_, "1FAA1", 10, 10);
    ASSERT_EQ(Print(), 0);
    const auto lines = SpoolLines(2);
    ASSERT_EQ(lines.size(), 2u);
    std::set<std::string> bodies;
    std::set<std::string> paths;
    for (const auto& fields : lines) {
        ASSERT_EQ(fields.size(), 7u);
        EXPECT_EQ(fields[0], "QUEUE1");
        EXPECT_EQ(fields[1], "1");
        EXPECT_EQ(fields[2], "U");
        EXPECT_EQ(fields[3], "Statements");
        EXPECT_EQ(fields[4], "Lines");
        EXPECT_EQ(fields[5], "");
        EXPECT_EQ(fields[6].rfind(print_dir_ + "/", 0), 0u) << fields[6];
        bodies.insert(Spooled(fields[6]));
        paths.insert(fields[6]);
    }
    EXPECT_EQ(bodies, (std::set<std::string>{"first doc|", "second doc"}));
    EXPECT_EQ(paths.size(), 2u);
    // The ended commands are collected: no child is left to wait for.
    bool collected = false;
    for (int i = 0; i < 500 && !collected; ++i) {
        // Looked at without collecting anything itself.
        siginfo_t info{};
        errno = 0;
        collected = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
        if (!collected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(collected);
    // Message 91 carries the report; nothing is left in the print directory.
    EXPECT_EQ(Numbers(), std::vector<int>{91});
    EXPECT_TRUE(PrintDirFiles().empty());
    EXPECT_FALSE(LogFileLeft());
}

TEST_F(PrintRuns, TwoAfpDocumentsOfOneResourceGroupShareOneFileWithTheResourcesOnce) {
    Setting("ZEL_SERVER_PRINT_UNIQUE_DOCS=0");
    Start();
    Put(&statements_, 1, "1FAA1", "AFP-ONE;AFP-TWO;");
    WantDoc(&statements_, &afp_, "1FAA1", 8, 8, 7);
    WantDoc(&statements_, &afp_, "1FAA1", 0, 8, 7);
    ASSERT_EQ(Print(), 0);
    const auto lines = SpoolLines(1);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 7u);
    EXPECT_EQ(lines[0][4], "Afp");
    // Supplier order within the file, whatever order the data came in.
    EXPECT_EQ(Spooled(lines[0][6]), kResources + "AFP-TWO;AFP-ONE;");
    EXPECT_EQ(g_res_gets, 1);
}

TEST_F(PrintRuns, ControlOnlyMarksEveryEntrySubmittedAndPrintsTheControlFileOnce) {
    Setting("ZEL_SERVER_PRINT_CONTROL_FILE=1");
    Setting("ZELHOLM_PRT_CONTROL_ONLY=1");
    Start();
    Put(&statements_, 1, "1FAA1", "onetwo");
    WantDoc(&statements_, &line_, "1FAA1", 0, 3);
    WantDoc(&statements_, &line_, "1FAA1", 3, 3);
    ASSERT_EQ(Print(), 0);
    const auto lines = SpoolLines(1);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 7u);
    EXPECT_EQ(lines[0][0], "QUEUE1");
    EXPECT_EQ(lines[0][1], "");
    EXPECT_EQ(lines[0][2], "U");
    EXPECT_EQ(lines[0][3], "");
    EXPECT_EQ(lines[0][4], "");
    EXPECT_EQ(lines[0][5], "");
    const std::string control = Spooled(lines[0][6]);
    const std::vector<std::string> rows = Split(control, '\n');
    ASSERT_EQ(rows.size(), 2u) << control;
    for (const std::string& row : rows) {
        EXPECT_EQ(row.rfind("Application Group=Statements\t", 0), 0u) << row;
        EXPECT_NE(row.find("ObjName=1FAA1\t"), std::string::npos) << row;
        EXPECT_NE(row.find("\tSubmitted=1"), std::string::npos) << row;
    }
    // The print files stay for the command, which reads the control file.
    EXPECT_EQ(PrintDirFiles().size(), 2u);
}

TEST_F(PrintRuns, AFaxPrinterGetsSideFilesOnlyForOptionsAndNotesItHas) {
    Start();
    printer_.type = 'F';
    Put(&statements_, 1, "1FAA1", "faxed");
    WantDoc(&statements_, &line_, "1FAA1", 0, 5);
    ASSERT_EQ(Print(nullptr, ""), 0);
    auto lines = SpoolLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(cachetest::Tree(spool_).size(), 2u);  // the log and the file

    // With a sender and notes both side files go with the file.
    const char* options = "[@_PRINT_OPTIONS_@]\nSFrom=Billing\n";
    ASSERT_EQ(Print(options, "call back"), 0);
    lines = SpoolLines(2);
    ASSERT_EQ(lines.size(), 2u);
    const std::string file = spool_ + "/" + std::filesystem::path(lines[1][6]).filename().string();
    EXPECT_EQ(Slurp(file + ".opts"), "\n\nBilling\n\n\n\n\n\n\n");
    EXPECT_EQ(Slurp(file + ".notes"), "call back");
}

TEST_F(PrintRuns, TwoRunsOnOneThreadNeverShareAPrintFile) {
    Start();
    Put(&statements_, 1, "1FAA1", "run");
    WantDoc(&statements_, &line_, "1FAA1", 0, 3);
    ASSERT_EQ(Print(), 0);
    ASSERT_EQ(Print(), 0);
    const auto lines = SpoolLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0][6], lines[1][6]);
    EXPECT_EQ(Spooled(lines[0][6]), "run");
    EXPECT_EQ(Spooled(lines[1][6]), "run");
}

TEST_F(PrintRuns, AMissingPrintCommandIsMessage139WithTheFilesRemovedAndNoChildLeft) {
    Start();
    const std::string empty = dir_ + "/noexits";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    zeltest::PutEnv("ZEL_USER_EXITS_DIR", empty.c_str());
    Put(&statements_, 1, "1FAA1", "lost");
    WantDoc(&statements_, &line_, "1FAA1", 0, 4);
    EXPECT_EQ(Print(), kKovCSFailed);
    EXPECT_EQ(Numbers(), std::vector<int>{139});
    EXPECT_TRUE(PrintDirFiles().empty());
    // No child of this process is left to collect (an earlier test's ended
    // commands are collected by their threads meanwhile).
    bool none = false;
    for (int i = 0; i < 500 && !none; ++i) {
        siginfo_t info{};
        errno = 0;
        none = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
        if (!none) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(none);
}

TEST_F(PrintRuns, EveryGroupNeedsThePrintBitAndTheFirstRefusalIs175And13) {
    Start();
    Put(&statements_, 1, "1FAA1", "mine");
    Put(&letters_, 1, "1FAA1", "theirs");
    WantDoc(&statements_, &line_, "1FAA1", 0, 4);
    WantDoc(&letters_, &line_, "1FAA1", 0, 6);
    letters_.id_applgroup.doc_perms = 0x1;
    // Also when every document goes into the first file.
    for (int single : {0, 1}) {
        SCOPED_TRACE(single);
        g_logged.clear();
        EXPECT_EQ(Print(nullptr, nullptr, single), kKovCSNotAuthorised);
        EXPECT_EQ(Numbers(), std::vector<int>{175});
        EXPECT_TRUE(PrintDirFiles().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(spool_ + "/zelprt.log"));
}

TEST_F(PrintRuns, TheSingleFileFlagPrintsEveryDocumentInOneFileOnce) {
    Start();
    Put(&statements_, 1, "1FAA1", "onetwo");
    Put(&letters_, 1, "1FAA1", "three");
    WantDoc(&statements_, &line_, "1FAA1", 0, 3);
    WantDoc(&statements_, &line_, "1FAA1", 3, 3);
    WantDoc(&letters_, &line_, "1FAA1", 0, 5);
    ASSERT_EQ(Print(nullptr, nullptr, 1), 0);
    const auto lines = SpoolLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Spooled(lines[0][6]), "onetwothree");
    EXPECT_TRUE(PrintDirFiles().empty());
}

// Pages are extracted document by document. A document whose pages cannot
// be extracted is left out of its file with the documents after it; those
// before it are printed, the report says which were, and the run fails.
TEST_F(PrintRuns, ADocumentWhosePagesCannotBeExtractedLeavesTheEarlierOnesPrinted) {
    Start();
    Put(&statements_, 1, "1FAA1", "oneBADthree");
    Put(&letters_, 1, "1FAA1", "four");
    const char* options = "[@_PRINT_OPTIONS_@]\nPAGE_RANGE_BGN_1=2\nPAGE_RANGE_END_1=3\n";
    // Every document in one file, and the documents of one resource group
    // joined in one file behind its resources.
    struct Case {
        int single;
        bool joined;
        const char* printed;
    } cases[] = {{1, false, "<2-3:one>"}, {0, true, "RESOURCES;<2-3:one>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.single);
        wanted_.clear();
        appls_.clear();
        g_logged.clear();
        std::filesystem::remove(spool_ + "/zelprt.log");
        KovAppl* appl = c.joined ? &afp_ : &line_;
        const KovRid rid = c.joined ? 7 : 0;
        if (c.joined) Setting("ZEL_SERVER_PRINT_UNIQUE_DOCS=0");
        WantDoc(&statements_, appl, "1FAA1", 0, 3, rid);
        WantDoc(&statements_, appl, "1FAA1", 3, 3, rid);
        WantDoc(&statements_, appl, "1FAA1", 6, 5, rid);
        WantDoc(&letters_, &line_, "1FAA1", 0, 4);
        EXPECT_EQ(Print(options, nullptr, c.single), kKovCSFailed);
        const auto lines = SpoolLines(1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(Spooled(lines[0][6]), c.printed);
        // The report names the one document printed and the three that were
        // not.
        ASSERT_EQ(Numbers(), std::vector<int>{91});
        const std::string& report = g_logged[0].report;
        std::size_t not_processed = 0;
        for (std::size_t at = report.find("--NOT PROCESSED--"); at != std::string::npos;
             at = report.find("--NOT PROCESSED--", at + 1))
            ++not_processed;
        EXPECT_EQ(not_processed, 3u) << report;
        EXPECT_TRUE(PrintDirFiles().empty());
    }
}

TEST_F(PrintRuns, TheSearchCallsFoundWithTheIndexForDocumentsHoldingTheText) {
    Start();
    KovAppl pdf{};
    pdf.doc_type = 'R';
    KovAppl other{};
    other.doc_type = 'U';
    Put(&statements_, 1, "1FAA1", "no match|BALANCE DUE|and BALANCE");
    WantDoc(&statements_, &afp_, "1FAA1", 0, 9);
    WantDoc(&statements_, &pdf, "1FAA1", 9, 12);
    WantDoc(&statements_, &line_, "1FAA1", 21, 11);
    WantDoc(&statements_, &other, "1FAA1", 21, 11);  // a type that is not searched
    EXPECT_EQ(Search("BALANCE"), 0);
    EXPECT_EQ(found_, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{101, 1}, {102, 1}}));
    EXPECT_EQ(g_searched.size(), 3u);
    EXPECT_EQ(Numbers(), std::vector<int>{212});
    EXPECT_TRUE(PrintDirFiles().empty());

    // Nothing found: no call, and every file is removed.
    EXPECT_EQ(Search("ABSENT"), 0);
    EXPECT_TRUE(found_.empty());
    EXPECT_TRUE(PrintDirFiles().empty());
    // A search that cannot run fails the run with its result.
    EXPECT_EQ(Search("FAIL"), kKovCSFailed);
    EXPECT_TRUE(PrintDirFiles().empty());
    KovCSSM_SetPrintCalls(nullptr);
    EXPECT_EQ(Search("BALANCE"), kKovCSFailed);
    EXPECT_TRUE(PrintDirFiles().empty());
}

// A server's own request hands its documents over: the run frees each once
// (the group record stays with the test's stand-in), whatever the print
// command did with the files.
struct Owned {
    KovApplGroup* group;
    KovAppl* appl;
    KovDoc* docs[2];
    int next;
};

TEST_F(PrintRuns, DocumentsHandedOverAreFreedOnceAtTheEnd) {
    Start();
    Put(&statements_, 1, "1FAA1", "ownedtwice");
    Owned owned{&statements_, &line_, {nullptr, nullptr}, 0};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(KovCS_DocAllocate(&statements_, &owned.docs[i], 0, ZEL_DOC_ALLOC_PREPARE), 0);
        KovDocHandle& h = *owned.docs[i]->handle;
        std::strcpy(h.doc_name, "1FAA1");
        h.comp_off = h.doc_off = 0;
        h.doc_len = h.comp_len = i == 0 ? 5 : 10;
        h.comp_type = 'N';
        h.pri_nid = 1;
    }
    server_->row_user_data = &owned;
    const KovCS rc =
        KovCSSM_DocBulkPrint(server_, 1, &printer_, nullptr, nullptr, 0,
                             [](void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc) {
                                 auto* o = static_cast<Owned*>(data);
                                 *group = o->next == 0 ? o->group : nullptr;
                                 *appl = o->next == 0 ? o->appl : nullptr;
                                 *doc = o->next < 2 ? o->docs[o->next] : nullptr;
                                 ++o->next;
                                 return 0;
                             });
    server_->row_user_data = nullptr;
    EXPECT_EQ(rc, 0);
    const auto lines = SpoolLines(2);
    ASSERT_EQ(lines.size(), 2u);
    std::set<std::string> bodies;
    for (const auto& fields : lines) bodies.insert(Spooled(fields[6]));
    EXPECT_EQ(bodies, (std::set<std::string>{"owned", "ownedtwice"}));
}

TEST_F(PrintRuns, ALargeObjectIsPrintedAsOneFileOfItsSegmentsInOrder) {
    Start();
    WantLargeObject(&line_, {"seg-one|", "seg-two|", "seg-three"});
    ASSERT_EQ(Print(), 0);
    const auto lines = SpoolLines(1);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 7u);
    // The descriptor is read, not printed.
    EXPECT_EQ(Spooled(lines[0][6]), "seg-one|seg-two|seg-three");
    EXPECT_GE(g_lo_reads, 1);
    EXPECT_EQ(g_lo_frees, 1);
    // One report line for the document, not one per segment.
    EXPECT_EQ(Numbers(), std::vector<int>{91});
    EXPECT_TRUE(PrintDirFiles().empty());
}

TEST_F(PrintRuns, ALargeObjectNeverSharesAFileWithAnotherDocument) {
    Setting("ZEL_SERVER_PRINT_UNIQUE_DOCS=0");
    Start();
    KovAppl mixed{};
    std::strcpy(mixed.name, "Mixed");
    mixed.doc_type = 'M';
    Put(&statements_, 1, "1FAA9", "plain doc");
    WantDoc(&statements_, &mixed, "1FAA9", 0, 9);
    WantLargeObject(&mixed, {"one|", "two"});
    ASSERT_EQ(Print(), 0);
    const auto lines = SpoolLines(2);
    ASSERT_EQ(lines.size(), 2u);
    std::set<std::string> bodies;
    for (const auto& fields : lines) bodies.insert(Spooled(fields[6]));
    EXPECT_EQ(bodies, (std::set<std::string>{"plain doc", "one|two"}));
    EXPECT_EQ(g_lo_frees, 1);
}

TEST_F(PrintRuns, TheSearchOfALargeObjectFindsTextInALaterSegmentOnce) {
    Start();
    WantLargeObject(&line_, {"first part|", "second part|", "third holds BALANCE"});
    EXPECT_EQ(Search("BALANCE"), 0);
    EXPECT_EQ(found_, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{100, 1}}));
    ASSERT_EQ(g_searched.size(), 1u);
    EXPECT_EQ(g_searched[0], "first part|second part|third holds BALANCE");
    EXPECT_EQ(g_lo_frees, 1);
    EXPECT_EQ(Numbers(), std::vector<int>{212});
    EXPECT_TRUE(PrintDirFiles().empty());
}

TEST_F(PrintRuns, ALargeObjectWithASegmentThatCannotBeReadIsNotPrintedAndItsFileGoes) {
    Start();
    WantLargeObject(&line_, {"seg-one|", "seg-two|", "seg-three"}, 3);
    EXPECT_NE(Print(), 0);
    EXPECT_EQ(Slurp(spool_ + "/zelprt.log"), "");
    EXPECT_TRUE(PrintDirFiles().empty());
    EXPECT_EQ(g_lo_frees, 1);
}

TEST_F(PrintRuns, ALargeObjectShorterThanItsDescriptorIsNotPrinted) {
    Start();
    Put(&statements_, 1, "1FAA1$", "LO");
    WantDoc(&statements_, &line_, "1FAA1$", 0, 2);
    wanted_.back().handle.doc_len = 4;
    EXPECT_EQ(Print(), kKovCSFailed);
    EXPECT_EQ(Slurp(spool_ + "/zelprt.log"), "");
    EXPECT_TRUE(PrintDirFiles().empty());
    EXPECT_EQ(g_lo_frees, 1);
}

TEST_F(PrintRuns, WithoutTheDescriptorReaderALargeObjectIsRefused) {
    Start();
    WantLargeObject(&line_, {"seg-one|", "seg-two"});
    static const KovCSSMPrintCalls no_reader = {
        ByteSearch, nullptr, ResHandleGetInfo, ResHandleFree, nullptr, nullptr, nullptr};
    KovCSSM_SetPrintCalls(&no_reader);
    EXPECT_EQ(Print(), kKovCSFailed);
    EXPECT_TRUE(PrintDirFiles().empty());
}

}  // namespace
}  // namespace zelcssm_bulk_test
