// Records read through another server's connection, against two real
// servers over TCP/IP: a client is logged on to both, and a group, named
// query or resource handle that carries the second server's connection as
// its owner link is searched, compared, annotated, retrieved, stored and
// read there, whichever connection the operation is called with. The two
// servers hold the same group with documents of their own, so where each
// answer came from shows.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelnq.h"
#include "catalog/zelres.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "request/zelcs_annotations.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_namedqueries.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_resources.h"
#include "request/zelcs_session.h"
#include "storage/zelcssm_object.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "tests/request/docq_kit.h"

namespace zelroute_test {

namespace {

using docqkit::kSearchAgid;
using docqkit::Ledger;
using zele2e::Client;
using zele2e::ReadFile;

using Instance = zele2e::StoppedServer;

constexpr KovFid kFid = 7;
constexpr KovRid kRid = 3;

// One server's catalogue: the ledger group, which everybody may use fully
// and whose documents stay in the cache, with `count` documents in its
// segment table `table`; and, when `resource`, the handle of resource kRid.
int Seed(KovServer* s, const char* table, int count, bool resource) {
    Ledger group;
    group.g.sm_cache_doc = 30;
    group.g.mgrt_cache_date = -1;
    int rc = KovDB_ApplGroupAdd(s, &group.g);
    KovIdApplGroup everybody{0, 0x7, 0x77, 0x7E, nullptr};
    if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 0, &everybody);
    KovSegment seg{};
    seg.agid = kSearchAgid;
    std::strcpy(seg.table_name, table);
    seg.stop_date = 99;
    seg.mask = kKovSegPresent;
    if (rc == 0) rc = KovDB_SegmentAdd(s, &group.g, 0, nullptr, &seg);
    const docqkit::Load load(table, 0, count);
    std::int32_t committed = 0;
    if (rc == 0)
        rc = KovDB_DocLoad(s, &group.g, &seg, load.list.data(), nullptr, 0, count, &committed);
    KovResHandle handle{kSearchAgid, kRid, 1, 0, 'N', 20250, 10, 10, nullptr};
    if (rc == 0 && resource) rc = KovDB_ResHandleAdd(s, &handle);
    return rc;
}

// The hits a search delivered, kept.
struct Hits {
    std::vector<KovDoc*> docs;
    KovApplGroup* group = nullptr;
    ~Hits() {
        for (KovDoc* d : docs) KovCS_DocFree(group, d);
    }
    std::string Notes() const {
        std::vector<std::string> notes;
        for (const KovDoc* d : docs) notes.emplace_back(d->values[2].str);
        std::sort(notes.begin(), notes.end());
        std::string text;
        for (const std::string& n : notes) text += n + " ";
        return text;
    }
    // The hit of day `day`.
    KovDoc* Day(int day) const {
        for (KovDoc* d : docs)
            if (d->values[1].i32 == day) return d;
        return nullptr;
    }
};

int KeepHit(void* data, void* row) {
    static_cast<Hits*>(data)->docs.push_back(static_cast<KovDoc*>(row));
    return 0;  // kept
}

int CountRow(void* data, void* row) {
    ++*static_cast<int*>(data);
    KovCS_AnnFree(static_cast<KovAnn*>(row));
    return 0;
}

// The named queries of folder kFid as "name@owner " (owner: a, b or -).
std::string Queries(KovServer* on, KovServer* owner, const KovServer* a, const KovServer* b) {
    std::vector<std::string> seen;
    struct Keep {
        std::vector<std::string>* seen;
        const KovServer *a, *b;
    } keep{&seen, a, b};
    void* saved = (owner != nullptr ? owner : on)->row_user_data;
    (owner != nullptr ? owner : on)->row_user_data = &keep;
    const KovCS rc = KovCS_NamedQueryQuery(on, kFid, owner, [](void* data, void* row) {
        auto* k = static_cast<Keep*>(data);
        auto* q = static_cast<KovNamedQuery*>(row);
        k->seen->push_back(std::string(q->name) + "@" +
                           (q->owner == k->a   ? "a"
                            : q->owner == k->b ? "b"
                                               : "-"));
        return 1;
    });
    (owner != nullptr ? owner : on)->row_user_data = saved;
    std::sort(seen.begin(), seen.end());
    std::string text = rc == 0 ? "" : "rc " + std::to_string(rc) + ": ";
    for (const std::string& s : seen) text += s + " ";
    return text;
}

class TwoServers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        a_ = new Instance();
        b_ = new Instance();
        zele2e::ChangeCatalog(*a_, [](KovServer* s) { return Seed(s, "LDA1", 2, false); });
        zele2e::ChangeCatalog(*b_, [](KovServer* s) { return Seed(s, "LDB1", 3, true); });
        for (Instance* inst : {a_, b_}) {
            ASSERT_TRUE(inst->StartForeground(false));
            // Each server's cache holds its own object 7FAA1.
            Client loader(inst->port);
            ASSERT_EQ(zele2e::LogOn(loader), 0);
            Ledger group;
            std::string data = inst == a_ ? "object of A" : "object of B";
            loader.server.row_user_data = &data;
            std::uint32_t stored = 0;
            ASSERT_EQ(KovCSP_SMStore(&loader.server, &group.g, nullptr, nullptr, kKovSMCache,
                                     "7FAA1", 'N', 'N', 20250, &stored, zele2e::Text),
                      0);
            loader.server.row_user_data = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete a_;
        delete b_;
        a_ = b_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(zele2e::LogOn(a), 0);
        ASSERT_EQ(zele2e::LogOn(b), 0);
        // The group as the client library keeps it for each session: read
        // through the session's connection, which is its owner link.
        on_a.g.owner = &a.server;
        on_b.g.owner = &b.server;
    }

    static Instance* a_;
    static Instance* b_;
    Client a{a_->port};
    Client b{b_->port};
    Ledger on_a, on_b;
};
Instance* TwoServers::a_ = nullptr;
Instance* TwoServers::b_ = nullptr;

TEST_F(TwoServers, AHitOfTheSecondServerIsSearchedComparedAnnotatedAndRetrievedThere) {
    // Searched through the first connection: the second server's hits come,
    // to the callback data of the connection they came through.
    Hits from_b, stray;
    from_b.group = &on_b.g;
    b.server.row_user_data = &from_b;
    a.server.row_user_data = &stray;
    ASSERT_EQ(KovCS_DocQuery(&a.server, &on_b.g, nullptr, nullptr, nullptr, nullptr, 0, 'N',
                             nullptr, 0, nullptr, 72, KeepHit),
              0);
    EXPECT_EQ(from_b.Notes(), "LDB1-0 LDB1-1 LDB1-2 ");
    EXPECT_TRUE(stray.docs.empty());
    Hits from_a;
    from_a.group = &on_a.g;
    a.server.row_user_data = &from_a;
    ASSERT_EQ(KovCS_DocQuery(&b.server, &on_a.g, nullptr, nullptr, nullptr, nullptr, 0, 'N',
                             nullptr, 0, nullptr, 72, KeepHit),
              0);
    EXPECT_EQ(from_a.Notes(), "LDA1-0 LDA1-1 ");
    a.server.row_user_data = b.server.row_user_data = nullptr;

    // The first document of each server: handles alike, groups alike but
    // for their owner links. They are two documents.
    KovDoc* doc_a = from_a.Day(0);
    KovDoc* doc_b = from_b.Day(0);
    ASSERT_NE(doc_a, nullptr);
    ASSERT_NE(doc_b, nullptr);
    ASSERT_EQ(std::memcmp(doc_a->handle->doc_name, doc_b->handle->doc_name,
                          sizeof doc_a->handle->doc_name),
              0);
    EXPECT_NE(KovCS_DocHandleCmp(&on_a.g, doc_a->handle, &on_b.g, doc_b->handle), 0);
    EXPECT_NE(KovCS_DocCmp(&on_a.g, doc_a, &on_b.g, doc_b), 0);
    Ledger also_b;
    also_b.g.owner = &b.server;
    EXPECT_EQ(KovCS_DocHandleCmp(&on_b.g, doc_b->handle, &also_b.g, doc_b->handle), 0);

    // Annotated through the first connection: the note is the second
    // server's.
    KovAnn note{};
    std::strcpy(note.userid, "admin");
    note.page = 1;
    ASSERT_EQ(KovCS_AnnAdd(&a.server, &on_b.g, doc_b, &note), 0);
    int on_second = 0, on_first = 0;
    b.server.row_user_data = &on_second;
    ASSERT_EQ(KovCS_AnnQuery(&b.server, kSearchAgid, nullptr, doc_b->handle, CountRow), 0);
    a.server.row_user_data = &on_first;
    ASSERT_EQ(KovCS_AnnQuery(&a.server, kSearchAgid, nullptr, doc_a->handle, CountRow), 0);
    EXPECT_EQ(on_second, 1);
    EXPECT_EQ(on_first, 0);
    // The search's look-up of the annotation flag asks the second server.
    Hits flagged;
    flagged.group = &on_b.g;
    b.server.row_user_data = &flagged;
    ASSERT_EQ(KovCS_DocQuery(&a.server, &on_b.g, nullptr, nullptr, nullptr, nullptr, 0, 'Y',
                             nullptr, 0, nullptr, 72, KeepHit),
              0);
    ASSERT_NE(flagged.Day(0), nullptr);
    EXPECT_EQ(flagged.Day(0)->handle->annot, 'Y');
    EXPECT_EQ(flagged.Day(1)->handle->annot, 'N');

    // Retrieved through the first connection: the second server's object.
    std::string got_b, got_a;
    b.server.row_user_data = &got_b;
    a.server.row_user_data = &got_a;
    KovSMLocationFlags tiers = kKovSMCache;
    ASSERT_EQ(KovCS_SMRetrieve(&a.server, &on_b.g, nullptr, &tiers, 0, 0, "7FAA1", 0, 0, 0,
                               zele2e::Collect),
              0);
    EXPECT_EQ(got_b, "object of B");
    EXPECT_EQ(got_a, "");
    a.server.row_user_data = b.server.row_user_data = nullptr;
}

TEST_F(TwoServers, NamedQueriesAndResourceHandlesKeepTheConnectionTheyCameThrough) {
    // A query that belongs to the second server is added there through the
    // first connection; listed through its owner, its rows carry it.
    char text[] = "DAY = 1";
    KovNamedQuery query{kFid, 0, "On B", text, &b.server};
    ASSERT_EQ(KovCS_NamedQueryAdd(&a.server, &query), 0);
    EXPECT_EQ(Queries(&b.server, nullptr, &a.server, &b.server), "On B@- ");
    EXPECT_EQ(Queries(&a.server, nullptr, &a.server, &b.server), "");
    EXPECT_EQ(Queries(&a.server, &b.server, &a.server, &b.server), "On B@b ");
    char changed[] = "DAY = 2";
    query.buf = changed;
    ASSERT_EQ(KovCS_NamedQueryUpdate(&a.server, &query), 0);
    ASSERT_EQ(KovCS_NamedQueryDelete(&a.server, 0, kFid, &b.server, "On B"), 0);
    EXPECT_EQ(Queries(&b.server, nullptr, &a.server, &b.server), "");

    // A handle read through the second connection remembers it; only the
    // second server has the resource.
    KovResHandle* via_b = nullptr;
    ASSERT_EQ(KovCS_ResHandleGetInfo(&a.server, kSearchAgid, &b.server, kRid, &via_b), 0);
    ASSERT_NE(via_b, nullptr);
    EXPECT_EQ(via_b->owner, &b.server);
    EXPECT_EQ(via_b->rid, kRid);
    KovResHandle* on_first = nullptr;
    EXPECT_EQ(KovCS_ResHandleGetInfo(&a.server, kSearchAgid, nullptr, kRid, &on_first),
              kKovCSNotFound);
    KovResHandle* again = nullptr;
    ASSERT_EQ(KovCS_ResHandleGetInfo(&b.server, kSearchAgid, &b.server, kRid, &again), 0);
    KovResHandle* plain = nullptr;
    ASSERT_EQ(KovCS_ResHandleGetInfo(&b.server, kSearchAgid, nullptr, kRid, &plain), 0);
    EXPECT_EQ(KovCS_ResHandleCmp(via_b, again), 0);
    EXPECT_NE(KovCS_ResHandleCmp(via_b, plain), 0);
    for (KovResHandle* h : {via_b, again, plain}) KovCS_ResHandleFree(h);
}

}  // namespace
}  // namespace zelroute_test
