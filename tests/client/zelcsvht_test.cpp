// Hit lists: the sorted insertion with its fingers (alone, over counted
// comparisons of plain keys, and in a folder's order over documents), the
// destruct exit, removal of duplicate and foreign hits, navigation and the
// server tests.
#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "request/zelcs_docs.h"
#include "tests/client/csvfolderkit.h"

namespace zelcsvht_test {

using namespace zelcsvtest;

// --- The insertion alone --------------------------------------------------------------

// Hits whose order is a key each; the comparisons are counted.
struct Keyed {
    explicit Keyed(std::size_t n) : nodes(n), keys(n, 0) {}
    std::vector<CsvHit> nodes;
    std::vector<int> keys;
    long compares = 0;
    // The list.
    CsvHit* first = nullptr;
    CsvHit* last = nullptr;
    CsvHit* fingers[kCsFingers] = {};
    std::int64_t positions[kCsFingers] = {};
    std::int64_t count = 0;

    static int Compare(const CsHitOrder* order, CsvHit* a, CsvHit* b) {
        auto* k = static_cast<Keyed*>(order->context);
        ++k->compares;
        const int x = k->keys[static_cast<std::size_t>(a - k->nodes.data())];
        const int y = k->keys[static_cast<std::size_t>(b - k->nodes.data())];
        return x < y ? -1 : x > y ? 1 : 0;
    }
    std::int64_t Insert(std::size_t i, bool head_walk = false) {
        CsHitOrder order;
        order.compare = Compare;
        order.context = this;
        const std::int64_t at =
            CsInsertHit(&nodes[i], &first, &last, fingers, positions, count, head_walk, order);
        ++count;
        return at;
    }
    // The node indexes from the head, checking the links both ways.
    std::vector<std::size_t> Order() const {
        std::vector<std::size_t> out;
        const CsvHit* prev = nullptr;
        for (const CsvHit* h = first; h != nullptr; h = h->next) {
            EXPECT_EQ(h->prev, prev);
            prev = h;
            out.push_back(static_cast<std::size_t>(h - nodes.data()));
        }
        EXPECT_EQ(prev, last);
        EXPECT_EQ(static_cast<std::int64_t>(out.size()), count);
        return out;
    }
    // Every finger is the node at its position.
    void ExpectFingersInPlace() const {
        for (int i = 0; i < kCsFingers; ++i) {
            const CsvHit* at = first;
            for (std::int64_t p = 0; p < positions[i] && at != nullptr; ++p) at = at->next;
            EXPECT_EQ(at, fingers[i]) << "finger " << i << " at " << positions[i];
        }
    }
};

// Arrival order sorted stably by key: what every insertion must give.
std::vector<std::size_t> StableOrder(const std::vector<int>& keys) {
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

TEST(Insertion, FromTheThirtyThirdHitOnHitsInOrderCostOneComparisonEach) {
    Keyed k(1000);
    std::iota(k.keys.begin(), k.keys.end(), 0);
    for (std::size_t i = 0; i < k.nodes.size(); ++i) {
        const long before = k.compares;
        EXPECT_EQ(k.Insert(i), static_cast<std::int64_t>(i));
        // Below 33 hits the walk runs from the head over every hit.
        EXPECT_EQ(k.compares - before, i < 33 ? static_cast<long>(i) : 1L) << "hit " << i;
    }
    EXPECT_EQ(k.Order(), StableOrder(k.keys));
    k.ExpectFingersInPlace();
}

// Equal keys keep their arrival order, whether the walk starts at the head,
// the last hit or a finger; walking from the head gives the same order.
TEST(Insertion, EqualKeysKeepArrivalOrderAndTheHeadWalkAgrees) {
    std::mt19937 random(7);
    for (const int distinct : {1, 3, 10, 1000}) {
        Keyed fingers(3000), head(3000);
        for (std::size_t i = 0; i < fingers.keys.size(); ++i) {
            fingers.keys[i] = head.keys[i] = static_cast<int>(random() % distinct);
        }
        for (std::size_t i = 0; i < fingers.nodes.size(); ++i) {
            EXPECT_EQ(fingers.Insert(i), head.Insert(i, true)) << "hit " << i;
        }
        EXPECT_EQ(fingers.Order(), StableOrder(fingers.keys)) << distinct << " keys";
        EXPECT_EQ(head.Order(), fingers.Order());
        EXPECT_LT(fingers.compares, head.compares);
    }
}

// After 10,000 random inserts (and at checkpoints on the way) every finger
// is the node at its position, and the fingers keep about their eighths.
TEST(Insertion, AfterManyRandomInsertsEveryFingerSitsAtItsPosition) {
    std::mt19937 random(42);
    Keyed k(10000);
    for (int& key : k.keys) key = static_cast<int>(random() % 100000);
    for (std::size_t i = 0; i < k.nodes.size(); ++i) {
        k.Insert(i);
        if (i % 997 == 0) k.ExpectFingersInPlace();
    }
    k.ExpectFingersInPlace();
    EXPECT_EQ(k.Order(), StableOrder(k.keys));
    for (int i = 0; i < kCsFingers; ++i) {
        const std::int64_t share = k.count * (i + 1) / 8;
        EXPECT_LE(std::llabs(k.positions[i] - share), k.count / 16) << "finger " << i;
    }
}

// A list relinked behind the fingers' back marks them stale; the next
// insertion that needs them places them again.
TEST(Insertion, StaleFingersArePlacedAgainWhenNeeded) {
    Keyed k(200);
    for (std::size_t i = 0; i < k.nodes.size(); ++i) k.keys[i] = static_cast<int>(i) * 2;
    for (std::size_t i = 0; i < 100; ++i) k.Insert(i);
    k.fingers[0] = nullptr;
    k.keys[100] = 51;  // lands in the middle
    k.Insert(100);
    k.ExpectFingersInPlace();
    EXPECT_EQ(k.Order(), StableOrder(std::vector<int>(k.keys.begin(), k.keys.begin() + 101)));
}

// --- Hits of an open folder ------------------------------------------------------------

// A folder with a string field and an integer field, both mapped onto a
// group "Stmts" (acct S 10, amount I); a second group "Other" maps only
// the integer.
class Hits : public FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        spec_.Field("Account", 'S');
        spec_.Field("Amount", 'I');
        const int g = spec_.Group("Stmts", 5001);
        spec_.GroupField(g, "acct", 'S', 10);
        spec_.GroupField(g, "amount", 'I');
        spec_.Appl(g, "STMT", 'A');
        spec_.Map(g, 0, 0);
        spec_.Map(g, 1, 1);
        const int other = spec_.Group("Other", 5002);
        spec_.GroupField(other, "amount", 'I');
        spec_.Appl(other, "OTHER", 'A');
        spec_.Map(other, 1, 0);
        Serve(&spec_);
        s_ = LogOn();
        folder_ = Open(s_);
        ASSERT_NE(folder_, nullptr);
        entry_ = folder_->entry;
        info_ = CsGetHitInfo(s_, entry_);
        ASSERT_NE(info_, nullptr);
    }

    KovApplGroup* Group(int g) { return &entry_->full->applgroups[g]; }

    // A hit of group `g` with the values given (the account only for the
    // first group), whose object name is `name`.
    CsvHit* Hit(int g, const char* account, std::int32_t amount, const char* name = "1FAA1") {
        KovApplGroup* group = Group(g);
        KovDoc* doc = MakeDoc(group, [&](KovDoc* d) {
            if (g == 0) {
                std::snprintf(d->values[0].str, 11, "%s", account);
                d->values[1].i32 = amount;
            } else {
                d->values[0].i32 = amount;
            }
            std::snprintf(d->handle->doc_name, sizeof d->handle->doc_name, "%s", name);
            d->handle->doc_len = static_cast<std::uint32_t>(amount);
        });
        CsvHit* hit = CsHitOfDoc(doc);
        *hit = CsvHit{};
        hit->self = hit;
        hit->group_index = static_cast<std::uint16_t>(g);
        hit->group = group;
        hit->appl = &group->appls[0];
        hit->doc = doc;
        return hit;
    }

    void Add(CsvHit* hit, std::vector<CsvSortField> keys) {
        AppendHit(s_, entry_, info_, hit, static_cast<int>(keys.size()), keys.data());
    }

    // The hits from the head as "account/amount".
    std::vector<std::string> Shown() {
        std::vector<std::string> out;
        for (CsvHit* h = CsvGetFirstHit(s_, folder_); h != nullptr; h = CsvGetNextHit(h)) {
            const KovField* v = h->doc->values;
            out.push_back(h->group_index == 0
                              ? std::string(v[0].str) + "/" + std::to_string(v[1].i32)
                              : "-/" + std::to_string(v[0].i32));
        }
        return out;
    }

    FolderSpec spec_;
    CsvServer* s_ = nullptr;
    CsvFolder* folder_ = nullptr;
    CsvFolderEntry* entry_ = nullptr;
    CsvHitInfo* info_ = nullptr;
};

TEST_F(Hits, WithoutSortKeysHitsStayInArrivalOrder) {
    for (const char* a : {"c", "a", "b"}) Add(Hit(0, a, 1), {});
    EXPECT_EQ(Shown(), (std::vector<std::string>{"c/1", "a/1", "b/1"}));
    EXPECT_EQ(CsvGetNumHits(s_, folder_), 3);
    EXPECT_EQ(CsvGetPrevHit(CsvGetLastHit(s_, folder_)),
              CsvGetNextHit(CsvGetFirstHit(s_, folder_)));
}

TEST_F(Hits, TheFolderOrderComparesByTypeAndPutsUnmappedHitsFirst) {
    const std::vector<CsvSortField> by_account_then_amount = {{0, 1}, {1, 0}};
    Add(Hit(0, "b", 5), by_account_then_amount);
    Add(Hit(0, "a", 1), by_account_then_amount);
    Add(Hit(0, "b", 9), by_account_then_amount);
    Add(Hit(1, "", 7), by_account_then_amount);  // maps no account
    Add(Hit(0, "a", 1), by_account_then_amount);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"-/7", "a/1", "a/1", "b/9", "b/5"}));
}

TEST_F(Hits, SuppressedOptimisationGivesTheSameOrder) {
    std::mt19937 random(3);
    std::vector<std::pair<std::string, int>> arrivals;
    for (int i = 0; i < 300; ++i)
        arrivals.emplace_back(std::string(1, static_cast<char>('a' + random() % 5)),
                              static_cast<int>(random() % 50));
    const std::vector<CsvSortField> keys = {{0, 1}, {1, 1}};
    for (const auto& [a, n] : arrivals) Add(Hit(0, a.c_str(), n), keys);
    const std::vector<std::string> with_fingers = Shown();
    CsvDestroyAllHits(s_, folder_);
    EXPECT_EQ(CsvGetNumHits(s_, folder_), 0);
    CsvSetSuppressHitlistSortOptimization(s_, 1);
    for (const auto& [a, n] : arrivals) Add(Hit(0, a.c_str(), n), keys);
    EXPECT_EQ(Shown(), with_fingers);
    EXPECT_TRUE(std::is_sorted(
        with_fingers.begin(), with_fingers.end(), [](const std::string& x, const std::string& y) {
            const auto a = x.substr(0, 1), b = y.substr(0, 1);
            return a != b ? a < b : std::stoi(x.substr(2)) < std::stoi(y.substr(2));
        }));
}

// The exit sees each hit once, with its document still there.
std::vector<std::string>* g_exited = nullptr;
void RecordingExit(CsvHit* hit) {
    g_exited->push_back(hit->doc->handle->doc_name);
}

TEST_F(Hits, TheDestructExitRunsOncePerHitBeforeItsDocumentIsFreed) {
    std::vector<std::string> exited;
    g_exited = &exited;
    CsvSetHitDestructExit(RecordingExit);
    Add(Hit(0, "a", 1, "1FAA1"), {});
    Add(Hit(0, "b", 2, "1FAA2"), {});
    Add(Hit(0, "c", 3, "1FAA3"), {});
    CsvDestroyAllHits(s_, folder_);
    EXPECT_EQ(exited, (std::vector<std::string>{"1FAA1", "1FAA2", "1FAA3"}));
    EXPECT_EQ(CsvGetFirstHit(s_, folder_), nullptr);
    // Closing the folder and logging off free no hit twice.
    Add(Hit(0, "d", 4, "1FAA4"), {});
    CsvLogoff(s_, 0);
    EXPECT_EQ(exited.size(), 4u);
    CsvSetHitDestructExit(nullptr);
    g_exited = nullptr;
}

TEST_F(Hits, DuplicateRemovalKeepsTheFirstHit) {
    CsvHit* first = Hit(0, "a", 1);
    Add(first, {});
    Add(Hit(0, "b", 2), {});
    Add(Hit(0, "a", 1), {});
    Add(Hit(0, "a", 1), {});
    Add(Hit(0, "b", 2), {});
    EXPECT_EQ(CsvCompareHits(first, CsvGetNextHit(CsvGetNextHit(first))), 0);
    EXPECT_EQ(CsvHitsAreForSameDoc(first, CsvGetNextHit(CsvGetNextHit(first))), 1);
    EXPECT_NE(CsvCompareHits(first, CsvGetNextHit(first)), 0);
    CsvRemoveDuplicatesFromHitlist(s_, folder_, first);
    EXPECT_EQ(CsvGetFirstHit(s_, folder_), first);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"a/1", "b/2"}));
    EXPECT_EQ(CsvGetNumHits(s_, folder_), 2);
}

TEST_F(Hits, RemovingNonLoadHitsKeepsTheLoadsOwnFromTheGivenHitOn) {
    CsvHit* head = Hit(0, "x", 1, "9XYZ1");  // before the given hit: stays
    Add(head, {});
    CsvHit* from = Hit(0, "a", 2, "12faa1");
    Add(from, {});
    Add(Hit(0, "b", 3, "12FAB1"), {});  // another load
    Add(Hit(1, "", 4, "12FAA2"), {});   // another group
    Add(Hit(0, "c", 5, "12FAA3"), {});
    KovLoad load{};
    load.agid = 5001;
    std::strcpy(load.name, "12FAA");
    CsvRemoveNonLoadHitsFromHitlist(s_, folder_, from, &load);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"x/1", "a/2", "c/5"}));
}

// Removals relink the list behind its fingers; later insertions still
// place every hit in order.
TEST_F(Hits, InsertionsAfterRemovalsStayInOrder) {
    const std::vector<CsvSortField> keys = {{1, 1}};
    for (int i = 0; i < 100; ++i) Add(Hit(0, "a", i * 2), keys);
    CsvHit* h = CsvGetFirstHit(s_, folder_);
    for (int i = 0; i < 40; ++i) {
        CsvHit* next = CsvGetNextHit(CsvGetNextHit(h));
        CsDeleteHit(s_, entry_, CsvGetNextHit(h));
        h = next;
    }
    for (int i = 0; i < 100; ++i) Add(Hit(0, "a", 199 - 2 * i), keys);
    std::vector<int> amounts;
    for (CsvHit* x = CsvGetFirstHit(s_, folder_); x != nullptr; x = CsvGetNextHit(x))
        amounts.push_back(x->doc->values[1].i32);
    EXPECT_EQ(amounts.size(), 160u);
    EXPECT_TRUE(std::is_sorted(amounts.begin(), amounts.end()));
}

TEST_F(Hits, ARebuiltHitGoesToItsPositionWithItsApplication) {
    Add(Hit(0, "a", 1), {});
    Add(Hit(0, "c", 3), {});
    s_->search.entry = entry_;
    s_->search.group = Group(0);
    s_->search.group_index = 0;
    KovDoc* doc = MakeDoc(Group(0), [](KovDoc* d) {
        std::strcpy(d->values[0].str, "b");
        d->values[1].i32 = 2;
    });
    CsvHit* hit = InsertDocIntoHitlist(s_, doc, 1);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->appl, &Group(0)->appls[0]);
    KovDoc* end = MakeDoc(Group(0), [](KovDoc* d) {
        std::strcpy(d->values[0].str, "z");
        d->values[1].i32 = 26;
    });
    InsertDocIntoHitlist(s_, end, 99);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"a/1", "b/2", "c/3", "z/26"}));
    EXPECT_EQ(s_->search.found, 2);
    s_->search = CsSearchContext{};
}

TEST_F(Hits, ServerTestsFollowTheGroupsConnection) {
    EXPECT_EQ(CsvAllHitsAreFromSameServer(s_, folder_), 0);  // empty
    Add(Hit(0, "a", 1), {});
    Add(Hit(1, "", 2), {});
    EXPECT_EQ(CsvAllHitsAreFromSameServer(s_, folder_), 1);
    EXPECT_EQ(CsvAllHitsAreFromPrimaryServer(s_, folder_), 1);
    KovServer chained{};
    Group(1)->owner = &chained;
    EXPECT_EQ(CsvHitIsFromPrimaryServer(CsvGetLastHit(s_, folder_)), 0);
    EXPECT_EQ(CsvAllHitsAreFromSameServer(s_, folder_), 0);
    EXPECT_EQ(CsvAllHitsAreFromPrimaryServer(s_, folder_), 0);
    EXPECT_EQ(CsHitApplGroup(CsvGetLastHit(s_, folder_)), Group(1));
    Group(1)->owner = nullptr;
}

}  // namespace zelcsvht_test
