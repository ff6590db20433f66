// Hit values, sorting and index updates: what a hit shows for decimals
// and choices, the re-sort (unmapped hits first, a stopped sort), update
// batches and requests per group, and values refused before anything is
// sent (numbers out of their type's range among them).
#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "client/zelcsvdc.h"
#include "content/zelparms.h"
#include "tests/client/csvfolderkit.h"

namespace zelcsvht_values_test {

using namespace zelcsvtest;

// What the scripted update requests received: one entry per request, its
// group id and document count.
struct Update {
    std::int32_t agid;
    int count;
};
std::vector<Update> g_updates;
KovCS g_update_result = 0;

// A folder of four fields mapped onto group "Stmts" (acct S 10, amount I,
// price D with 2 places, status S 4 with the choices A/Active and
// B%/Billing, count N); groups "Other" and "Third" map only the amount.
class HitValues : public FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        table_ = ScriptTable();
        table_.req.doc_update = [](KovServer*, KovApplGroup* group, std::uint16_t count, KovDoc*,
                                   KovDoc*) -> KovCS {
            g_updates.push_back(Update{group->agid, count});
            return g_update_result;
        };
        CsSetOps(&table_);
        g_updates.clear();
        g_update_result = 0;
        spec_.Field("Account", 'S');
        spec_.Field("Amount", 'I');
        spec_.Field("Price", 'D');
        spec_.Field("Status", 'S');
        spec_.Field("Count", 'N');
        const int g = spec_.Group("Stmts", 5001);
        spec_.GroupField(g, "acct", 'S', 10);
        spec_.GroupField(g, "amount", 'I');
        spec_.GroupField(g, "price", 'D');
        spec_.GroupField(g, "status", 'S', 4);
        spec_.GroupField(g, "count", 'N');
        spec_.Choices(g, 3, {"A", "B%"}, {"Active", "Billing"});
        spec_.Appl(g, "STMT", 'A');
        for (int f = 0; f < 5; ++f) spec_.Map(g, f, static_cast<std::uint16_t>(f));
        for (const auto& [name, agid] : {std::pair{"Other", 5002}, std::pair{"Third", 5003}}) {
            const int o = spec_.Group(name, agid);
            spec_.GroupField(o, "amount", 'I');
            spec_.Appl(o, name, 'A');
            spec_.Map(o, 1, 0);
        }
        Serve(&spec_);
        s_ = LogOn();
        folder_ = Open(s_);
        ASSERT_NE(folder_, nullptr);
        entry_ = folder_->entry;
        info_ = CsAllocateHitInfo(s_, entry_);
    }

    KovApplGroup* Group(int g) { return &entry_->full->applgroups[g]; }

    // Appends a hit of group `g`: for "Stmts" the account, amount, price
    // and status given, for the others the amount.
    CsvHit* Add(int g, const char* account, std::int32_t amount, double price = 0,
                const char* status = "") {
        KovApplGroup* group = Group(g);
        KovDoc* doc = MakeDoc(group, [&](KovDoc* d) {
            if (g == 0) {
                std::snprintf(d->values[0].str, 11, "%s", account);
                d->values[1].i32 = amount;
                d->values[2].dbl = price;
                std::snprintf(d->values[3].str, 5, "%s", status);
            } else {
                d->values[0].i32 = amount;
            }
            std::snprintf(d->handle->doc_name, sizeof d->handle->doc_name, "1FAA%d", amount);
        });
        CsvHit* hit = CsMakeHit(doc, group, g, &group->appls[0]);
        AppendHit(s_, entry_, info_, hit);
        return hit;
    }

    // The amounts of the list from the head.
    std::vector<int> Amounts() {
        std::vector<int> out;
        for (CsvHit* h = CsvGetFirstHit(s_, folder_); h != nullptr; h = CsvGetNextHit(h)) {
            out.push_back(h->group_index == 0 ? h->doc->values[1].i32 : h->doc->values[0].i32);
        }
        return out;
    }

    CsOpTable table_{};
    FolderSpec spec_;
    CsvServer* s_ = nullptr;
    CsvFolder* folder_ = nullptr;
    CsvFolderEntry* entry_ = nullptr;
    CsvHitInfo* info_ = nullptr;
};

TEST_F(HitValues, DecimalsUseTheFieldsPlacesAndTheDecimalCharacter) {
    CsvHit* hit = Add(0, "acme", 12, 1234.5);
    CsGlobals().decimal_char = ',';
    EXPECT_STREQ(CsvGetHitValue(s_, folder_, hit, 2), "1234,50");
    EXPECT_STREQ(CsvGetHitValue(s_, folder_, hit, 1), "12");
    EXPECT_STREQ(CsvGetHitValue(s_, folder_, hit, 0), "acme");
    // The largest double stays within the value buffer, cut to it.
    hit->doc->values[2].dbl = DBL_MAX;
    const char* huge = CsvGetHitValue(s_, folder_, hit, 2);
    EXPECT_EQ(std::strlen(huge), 312u);  // 309 digits, the point and two places
    EXPECT_EQ(std::string(huge).substr(309), ",00");
    // A group that does not map the field shows nothing.
    EXPECT_STREQ(CsvGetHitValue(s_, folder_, Add(1, "", 3), 0), "");
    // The value buffer is the session's: the next value overwrites it.
    const char* first = CsvGetHitValue(s_, folder_, hit, 1);
    CsvGetHitValue(s_, folder_, hit, 0);
    EXPECT_STREQ(first, "acme");
}

TEST_F(HitValues, ChoicesShowTheirTextsExactlyOrByPattern) {
    ASSERT_EQ(folder_->crit[3].kind, CSV_CRIT_CHOICE);
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {{"A", "Active"}, {"B7", "Billing"}, {"B", "Billing"}, {"X", "X"}, {"", ""}};
    for (const auto& c : cases) {
        CsvHit* hit = Add(0, "acme", 1, 0, c.stored);
        EXPECT_STREQ(CsvGetHitValue(s_, folder_, hit, 3), c.shown) << c.stored;
    }
}

TEST_F(HitValues, AGroupFieldShowsItsValueAndLabel) {
    CsvHit* hit = Add(0, "acme", 41);
    char* label = nullptr;
    const char* value = nullptr;
    EXPECT_EQ(CsvGetApplGroupFieldAndValue(s_, folder_, hit, 1, &label, &value, 1), 1);
    EXPECT_STREQ(label, "amount");
    EXPECT_STREQ(value, "41");
    std::free(label);
    EXPECT_EQ(CsvGetApplGroupFieldAndValue(s_, folder_, hit, 5, &label, &value, 1), 0);
    EXPECT_EQ(label, nullptr);
}

TEST_F(HitValues, AnAscendingSortPutsHitsWithoutTheFieldFirst) {
    Add(0, "b", 2);
    Add(1, "", 7);
    Add(0, "a", 1);
    const CsvSortField by_account = {0, 1};
    EXPECT_LT(CsvCompareHitsForSorting(s_, folder_, CsvGetLastHit(s_, folder_),
                                       CsvGetFirstHit(s_, folder_), 1, &by_account),
              0);
    CsvSortHits(s_, folder_, 1, &by_account, nullptr, nullptr);
    EXPECT_EQ(Amounts(), (std::vector<int>{7, 1, 2}));
    const CsvSortField descending = {0, 0};
    CsvSortHits(s_, folder_, 1, &descending, nullptr, nullptr);
    EXPECT_EQ(Amounts(), (std::vector<int>{2, 1, 7}));
    EXPECT_EQ(CsvGetNumHits(s_, folder_), 3);
}

// A sort stopped after 10 of 100 hits leaves those 10 sorted at the head
// and the other 90 in their old order; later insertions still find their
// place.
TEST_F(HitValues, AStoppedSortKeepsTheRestInItsOldOrder) {
    for (int amount = 100; amount >= 1; --amount) Add(0, "x", amount);
    static std::vector<std::int64_t> positions;
    positions.clear();
    const CsvSortField by_amount = {1, 1};
    CsvSortHits(
        s_, folder_, 1, &by_amount,
        [](CsvFolder*, std::int64_t hits, std::int64_t done) {
            EXPECT_EQ(hits, 100);
            return done < 10 ? 1 : 0;
        },
        [](CsvFolder*, std::int64_t at) { positions.push_back(at); });
    std::vector<int> expected;
    for (int a = 91; a <= 100; ++a) expected.push_back(a);
    for (int a = 90; a >= 1; --a) expected.push_back(a);
    EXPECT_EQ(Amounts(), expected);
    EXPECT_EQ(positions, (std::vector<std::int64_t>(10, 0)));  // each new hit is the smallest
    EXPECT_EQ(CsvGetNumHits(s_, folder_), 100);
    // The fingers were marked stale: the next insertion places them again.
    CsvHit* hit = Add(0, "y", 0);
    EXPECT_EQ(CsvGetLastHit(s_, folder_), hit);
}

TEST_F(HitValues, AnUpdateSendsOneRequestPerGroupAndRebuildsTheHitsInPlace) {
    std::vector<CsvHit*> hits = {Add(0, "a", 1), Add(1, "", 2), Add(2, "", 3), Add(0, "b", 4)};
    const std::int32_t field = 0;  // acct of Stmts, amount of the others
    const char* value = "7";
    std::int32_t failed_value = 9, failed_hit = 9;
    const CsvStatus st =
        CsvUpdateDoc(s_, folder_, hits.data(), 3, 1, &field, &value, &failed_value, &failed_hit);
    ASSERT_EQ(st.rc, CSV_RC_SUCCESS) << st.reason;
    EXPECT_EQ(failed_value, -1);
    EXPECT_EQ(failed_hit, -1);
    ASSERT_EQ(g_updates.size(), 3u);
    EXPECT_EQ(g_updates[0].agid, 5001);
    EXPECT_EQ(g_updates[1].agid, 5002);
    EXPECT_EQ(g_updates[2].agid, 5003);
    EXPECT_EQ(Amounts(), (std::vector<int>{1, 7, 7, 4}));
    EXPECT_STREQ(hits[0]->doc->values[0].str, "7");
    EXPECT_EQ(CsvGetFirstHit(s_, folder_), hits[0]);
    EXPECT_EQ(CsvGetNextHit(hits[1]), hits[2]);
}

TEST_F(HitValues, SeventyThousandHitsGoInTwoBatches) {
    std::vector<CsvHit*> hits;
    for (int i = 0; i < 70000; ++i) hits.push_back(Add(1, "", i));
    const std::int32_t field = 0;
    const char* value = "5";
    const CsvStatus st =
        CsvUpdateDoc(s_, folder_, hits.data(), 70000, 1, &field, &value, nullptr, nullptr);
    ASSERT_EQ(st.rc, CSV_RC_SUCCESS);
    ASSERT_EQ(g_updates.size(), 2u);
    EXPECT_EQ(g_updates[0].count, 65535);
    EXPECT_EQ(g_updates[1].count, 70000 - 65535);
    EXPECT_EQ(CsvGetNumHits(s_, folder_), 70000);
    EXPECT_EQ(hits.back()->doc->values[0].i32, 5);
    EXPECT_EQ(CsvGetLastHit(s_, folder_), hits.back());
}

// Values that do not read as their field's type, or lie outside the
// type's range (parsed at full width before they are narrowed), are
// refused with the index of the value and of the hit; nothing is sent.
TEST_F(HitValues, ValuesThatDoNotFitAreRefusedBeforeAnythingIsSent) {
    const struct {
        std::int32_t field;
        const char* text;
        long reason;
    } cases[] = {
        {1, "12a", 42},    {1, "4294967297", 42}, {1, "2147483648", 42},  {4, "70000", 42},
        {4, "-32769", 42}, {2, "1,2,3", 43},      {0, "elevenchars", 40},
    };
    for (const auto& c : cases) {
        std::vector<CsvHit*> hits = {Add(0, "a", 1), Add(0, "b", 2)};
        const std::int32_t fields[] = {0, c.field};
        const char* values[] = {"ok", c.text};
        std::int32_t failed_value = 9, failed_hit = 9;
        const CsvStatus st = CsvUpdateDoc(s_, folder_, hits.data(), 2, 2, fields, values,
                                          &failed_value, &failed_hit);
        EXPECT_EQ(st.rc, CSV_RC_FAILURE) << c.text;
        EXPECT_EQ(st.reason, c.reason) << c.text;
        EXPECT_EQ(failed_value, 1) << c.text;
        EXPECT_EQ(failed_hit, 0) << c.text;
        EXPECT_TRUE(g_updates.empty()) << c.text;
        EXPECT_EQ(hits[0]->doc->values[0].str, std::string("a"));
        CsvDestroyAllHits(s_, folder_);
    }
    // The largest value of the type still goes through.
    std::vector<CsvHit*> hits = {Add(0, "a", 1)};
    const std::int32_t field = 4;
    const char* value = "32767";
    ASSERT_EQ(CsvUpdateDoc(s_, folder_, hits.data(), 1, 1, &field, &value, nullptr, nullptr).rc,
              CSV_RC_SUCCESS);
    EXPECT_EQ(hits[0]->doc->values[4].i16, 32767);
}

TEST_F(HitValues, AFailedRequestLeavesTheHitsAsTheyWere) {
    std::vector<CsvHit*> hits = {Add(0, "a", 1)};
    g_update_result = 13;
    const std::int32_t field = 1;
    const char* value = "5";
    const CsvStatus st =
        CsvUpdateDoc(s_, folder_, hits.data(), 1, 1, &field, &value, nullptr, nullptr);
    EXPECT_NE(st.rc, CSV_RC_SUCCESS);
    EXPECT_EQ(Amounts(), (std::vector<int>{1}));
    EXPECT_EQ(CsvGetFirstHit(s_, folder_), hits[0]);
}

TEST_F(HitValues, ChangingACriterionValueNeedsAMappedFieldAndAReadableValue) {
    CsvHit* other = Add(1, "", 2);
    CsvHit* stmt = Add(0, "a", 1);
    CsvStatus st = CsvChangeCritValueInHit(s_, folder_, &other, 0, "x");
    EXPECT_EQ(st.rc, CSV_RC_VALUE_NOT_APPLICABLE);
    EXPECT_EQ(st.reason, 34);
    st = CsvChangeCritValueInHit(s_, folder_, &stmt, 1, "12a");
    EXPECT_EQ(st.rc, CSV_RC_VALUE_NOT_APPLICABLE);
    EXPECT_EQ(st.reason, 34);
    EXPECT_TRUE(g_updates.empty());
    st = CsvChangeCritValueInHit(s_, folder_, &stmt, 1, "55");
    ASSERT_EQ(st.rc, CSV_RC_SUCCESS);
    EXPECT_EQ(g_updates.size(), 1u);
    EXPECT_EQ(Amounts(), (std::vector<int>{2, 55}));
    EXPECT_EQ(CsvGetLastHit(s_, folder_), stmt);
}

TEST_F(HitValues, GettersReadTheDocumentOfTheHit) {
    CsvHit* hit = Add(0, "a", 42);
    hit->doc->handle->doc_len = 300;
    hit->doc->handle->pri_nid = 3;
    hit->doc->location = 18;
    EXPECT_EQ(CsvGetDocLenForHit(hit), 300u);
    EXPECT_EQ(CsvGetDocPrimaryNodeIdForHit(hit), 3);
    EXPECT_EQ(CsvGetHitDocLocation(hit), 2);
    EXPECT_EQ(CsvGetApplGroupFieldType(hit, 2), 'D');
    EXPECT_EQ(CsvGetApplGroupFieldType(hit, 99), '\0');
    char name[16];
    CsvGetDocInternalNameForHit(hit, name);
    EXPECT_STREQ(name, "1FAA42");
    char id[64];
    CsvRetrieveLoadIdForHit(hit, id);
    EXPECT_STREQ(id, "5001-3-0-1FAA");
    EXPECT_EQ(CsvIsEmptyDoc(hit), 0);
}

// The server of the document's primary node comes from the group's storage
// set, which is freed again.
TEST_F(HitValues, TheObjectServerIsThatOfThePrimaryNode) {
    CsvHit* hit = Add(0, "a", 1);
    hit->doc->handle->pri_nid = 2;
    table_.req.storage_set_get_info = [](KovServer*, KovSid, KovServer*, KovCSNodeServerFunc,
                                         KovStorageSet** out) -> KovCS {
        auto* set = static_cast<KovStorageSet*>(std::calloc(1, sizeof(KovStorageSet)));
        set->num_nodes = 2;
        set->nodes = static_cast<KovStorageNode*>(std::calloc(2, sizeof(KovStorageNode)));
        for (int i = 0; i < 2; ++i) {
            set->nodes[i].nid = static_cast<KovNid>(i + 1);
            set->nodes[i].status = static_cast<KovNodeStatus>(i == 1 ? 0x10 | 0x01 : 0x01);
            std::snprintf(set->nodes[i].server, sizeof set->nodes[i].server, "objsrv%d", i + 1);
        }
        *out = set;
        return 0;
    };
    char name[255];
    int flag = 0;
    const CsvStatus st = CsvGetObjectServerNameForHit(s_, hit, name, &flag);
    ASSERT_EQ(st.rc, CSV_RC_SUCCESS);
    EXPECT_STREQ(name, "objsrv2");
    EXPECT_EQ(flag, 1);
}

// The place of a document is asked of the server unless the caller takes
// the one the hit keeps.
TEST_F(HitValues, TheDocumentsPlaceIsAskedOrTakenFromTheHit) {
    CsvHit* hit = Add(0, "a", 1);
    hit->doc->location = 4;
    static int queries = 0;
    queries = 0;
    table_.req.storage_set_get_info = [](KovServer*, KovSid, KovServer*, KovCSNodeServerFunc,
                                         KovStorageSet** out) -> KovCS {
        *out = nullptr;
        return 0;
    };
    table_.sm_query_routed = [](KovServer*, KovApplGroup*, KovStorageSet*, KovSMLocationFlags,
                                KovNid, KovNid, KovDoc*, const char* name, std::uint32_t,
                                std::uint32_t, char* status, char** text) -> KovCS {
        ++queries;
        EXPECT_STREQ(name, "1FAA1");
        *status = 34;
        *text = strdup("where");
        return 0;
    };
    int location = -1;
    ASSERT_EQ(CsvGetDocLocationForHit(s_, hit, 1, &location).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(location, 3);
    EXPECT_EQ(queries, 0);
    ASSERT_EQ(CsvGetDocLocationForHit(s_, hit, 0, &location).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(location, 5);
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(CsvGetHitDocLocation(hit), 2);
}

// A copied hit keeps its values, handle text and application texts after
// its list is freed, and the getters read it like a hit.
TEST_F(HitValues, ACopiedHitOutlivesItsList) {
    CsvHit* hit = Add(0, "acme", 12, 1234.5, "B7");
    hit->doc->handle->text = strdup("handle text");
    KovAppl* appl = hit->appl;
    char view[] = "[view]";
    char* const saved_view = appl->fixed_view;
    appl->fixed_view = view;
    CsvCopiedHit copy;
    ASSERT_EQ(CsvCopyHit(hit, &copy), 1);
    appl->fixed_view = saved_view;
    CsvDestroyAllHits(s_, folder_);

    CsvHit* c = copy.hit;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->self, c);
    EXPECT_EQ(CsvGetNextHit(c), nullptr);
    EXPECT_EQ(CsvGetPrevHit(c), nullptr);
    EXPECT_STREQ(c->doc->values[0].str, "acme");
    EXPECT_STREQ(c->doc->values[3].str, "B7");
    EXPECT_EQ(c->doc->values[1].i32, 12);
    EXPECT_STREQ(c->doc->handle->text, "handle text");
    EXPECT_STREQ(CsvGetFixedView(c), "[view]");
    EXPECT_EQ(c->group->appl_count, 1);
    const char* group = nullptr;
    const char* name = nullptr;
    CsvGetApplGroupAndApplNames(c, &group, &name);
    EXPECT_STREQ(group, "Stmts");
    EXPECT_STREQ(name, "STMT");
    EXPECT_STREQ(CsvGetHitValue(s_, folder_, c, 0), "acme");
    EXPECT_STREQ(CsvGetHitValue(s_, folder_, c, 1), "12");
    char object[16];
    CsvGetDocInternalNameForHit(c, object);
    EXPECT_STREQ(object, "1FAA12");

    CsvReleaseCopiedHit(&copy);  // the sanitizer build checks nothing is left
    EXPECT_EQ(copy.hit, nullptr);
    CsvReleaseCopiedHit(&copy);  // an empty record is left alone
    EXPECT_EQ(CsvCopyHit(nullptr, &copy), 0);
    EXPECT_EQ(copy.hit, nullptr);
    EXPECT_EQ(CsvCopyHit(hit, nullptr), 0);
}

// The overlays CsvRetrievePrintOverlayInfo reported.
std::vector<std::string> g_overlays;
void CollectOverlay(const char* name, const char* file) {
    g_overlays.push_back(std::string(name) + "=" + file);
}

// A hit's fixed-view fields match the folder's criteria by group-field
// name (or, named "1", the first criterion not mapped one to one); its
// print overlays are reported in order, for the hit and for its open
// document alike.
TEST_F(HitValues, FixedViewFieldsMatchCriteriaAndOverlaysAreReported) {
    CsvHit* hit = Add(0, "a", 7);
    std::vector<char> view(PARMS_BUFFER_SIZE, '\0');
    const ParmsField fields[] = {
        {1, 10, "amount", "Amt"}, {11, 20, "nothing", "None"}, {21, 30, "1", "First"}};
    ParmsSetFields(view.data(), 3, fields);
    ParmsSetLocalPrintImageOverlay(view.data(), "logo", "/ovl/logo", 1);
    ParmsSetLocalPrintImageOverlay(view.data(), "sign", "/ovl/sign", 2);
    ParmsSetLocalPrintImageOverlay(view.data(), "gap", "/ovl/gap", 4);
    KovAppl* appl = hit->appl;
    char* const saved_view = appl->fixed_view;
    appl->fixed_view = view.data();
    // Price is mapped as a range over two group fields.
    entry_->full->fields[2].map_type = 2;
    entry_->full->ag_maps[0][2].appgrp_field2 = 2;

    ASSERT_EQ(CsvGetNumLinedataFieldsForHit(hit), 3);
    CsvLinedataField out[3];
    ASSERT_EQ(CsvGetLinedataFieldsForHit(folder_, hit, out), 3);
    EXPECT_EQ(out[0].criterion_match, 1);
    EXPECT_EQ(out[0].criterion_index, 1);
    EXPECT_EQ(out[0].start, 1);
    EXPECT_EQ(out[0].end, 10);
    EXPECT_STREQ(out[0].name, "Amt");
    EXPECT_EQ(out[1].criterion_match, 0);
    EXPECT_STREQ(out[1].name, "None");
    EXPECT_EQ(out[2].criterion_match, 1);
    EXPECT_EQ(out[2].criterion_index, 2);
    EXPECT_EQ(CsvGetLinedataFieldsForHit(nullptr, hit, out), 0);

    g_overlays.clear();
    CsvRetrievePrintOverlayInfo(1, hit, CollectOverlay);
    EXPECT_EQ(g_overlays, (std::vector<std::string>{"logo=/ovl/logo", "sign=/ovl/sign"}));
    CsvDoc* doc = CsAllocateDoc(s_, hit, hit->group, appl, hit->doc);
    ASSERT_NE(doc, nullptr);
    g_overlays.clear();
    CsvRetrievePrintOverlayInfo(0, doc, CollectOverlay);
    EXPECT_EQ(g_overlays.size(), 2u);
    CsvRetrievePrintOverlayInfo(0, nullptr, CollectOverlay);
    CsvRetrievePrintOverlayInfo(1, hit, nullptr);
    EXPECT_EQ(g_overlays.size(), 2u);
    CsvCloseDoc(doc);
    appl->fixed_view = saved_view;
}

// The document forms of the getters read the open document's own copies.
TEST_F(HitValues, DocumentGettersReadTheOpenDocument) {
    CsvHit* hit = Add(0, "a", 42);
    hit->doc->handle->doc_len = 300;
    hit->doc->handle->pri_nid = 3;
    CsvDoc* doc = CsAllocateDoc(s_, hit, hit->group, hit->appl, hit->doc);
    ASSERT_NE(doc, nullptr);
    hit->doc->handle->doc_len = 1;  // the document keeps its own copy
    EXPECT_EQ(CsvGetLenForDoc(doc), 300u);
    char id[64];
    CsvRetrieveLoadIdForDoc(doc, id);
    EXPECT_STREQ(id, "5001-3-0-1FAA");
    const char* group = nullptr;
    const char* name = nullptr;
    CsvGetApplGroupAndApplNamesForDoc(doc, &group, &name);
    EXPECT_STREQ(group, "Stmts");
    EXPECT_STREQ(name, "STMT");
    EXPECT_EQ(CsvGetExtensionForDoc(doc), nullptr);  // not of type "U"
    std::vector<char> view(PARMS_BUFFER_SIZE, '\0');
    ParmsSetExtension(view.data(), "pdf");
    char* const saved_view = doc->appl->fixed_view;
    doc->appl->fixed_view = view.data();
    doc->appl->doc_type = 'U';
    const char* extension = CsvGetExtensionForDoc(doc);
    ASSERT_NE(extension, nullptr);
    EXPECT_STREQ(extension, "pdf");
    doc->appl->doc_type = 'A';
    doc->appl->fixed_view = saved_view;
    CsvCloseDoc(doc);
    EXPECT_EQ(CsvGetLenForDoc(nullptr), 0u);
}

}  // namespace zelcsvht_values_test
