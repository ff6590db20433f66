// The "System Log" group of an instance exactly as zelinit makes it, used
// over TCP/IP by the administrator as any group is: its record comes with
// its text application (request 32), a document added to it (96) is found
// (162) and read back byte-exact (165), and the messages the server stores
// there itself are found by a search of the group.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zeldate.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_storage.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "wire/zelxdrcs_doc.h"

namespace zelsyslog_test {

namespace {

using zele2e::Client;
using zele2e::ReadFile;

// What zelinit makes: the group takes the first id of the shared counter.
constexpr KovAgid kSystemLogAgid = 5000;

// The group's fields in their order: time, user, severity, message number,
// text, document kind, process id, identity.
enum Field { kTime, kUser, kSeverity, kNumber, kText, kKind, kPid, kIdentity, kFields };

// One hit of a search of the group: its message number and text, and the
// hit itself (kept), through which its document is retrieved.
struct Hit {
    int number = 0;
    std::string user, text;
    KovDoc* doc = nullptr;
};

struct Hits {
    explicit Hits(KovApplGroup* g) : group(g) {}
    ~Hits() {
        for (Hit& hit : list) KovCS_DocFree(group, hit.doc);
    }
    Hits(const Hits&) = delete;
    Hits& operator=(const Hits&) = delete;
    KovApplGroup* group;
    std::vector<Hit> list;
};

int OnHit(void* data, void* row) {
    auto* doc = static_cast<KovDoc*>(row);
    Hit hit;
    hit.doc = doc;
    if (doc->values != nullptr) {
        hit.number = doc->values[kNumber].i16;
        if (doc->values[kUser].str != nullptr) hit.user = doc->values[kUser].str;
        if (doc->values[kText].str != nullptr) hit.text = doc->values[kText].str;
    }
    static_cast<Hits*>(data)->list.push_back(hit);
    return 0;  // kept, freed with the list
}

// The administrator's session on a fresh instance's server, with the
// "System Log" group read as request 32 reads it, and its storage set.
class SystemLog : public ::testing::Test {
  protected:
    void Start() {
        ASSERT_TRUE(inst_.StartWithConsole());
        ASSERT_EQ(zele2e::LogOn(admin_), 0);
        KovServer* s = &admin_.server;
        ASSERT_EQ(KovCS_ApplGroupGetInfo(s, kSystemLogAgid, s->sec_id->list, &group_), 0);
        ASSERT_NE(group_, nullptr);
        ASSERT_EQ(KovCS_StorageSetGetInfo(s, group_->sid, nullptr, nullptr, &set_), 0);
    }
    void TearDown() override {
        KovCS_StorageSetFree(set_);
        KovCS_ApplGroupFree(group_);
    }

    // The hits of a search of the whole group.
    void Search(Hits* hits) {
        for (Hit& hit : hits->list) KovCS_DocFree(group_, hit.doc);
        hits->list.clear();
        KovServer* s = &admin_.server;
        s->row_user_data = hits;
        const KovCS rc = KovCS_DocQuery(s, group_, nullptr, nullptr, nullptr, nullptr, 0, 'N',
                                        nullptr, 0, nullptr, 0, OnHit);
        s->row_user_data = nullptr;
        EXPECT_TRUE(rc == 0 || rc == kKovCSNotFound) << rc;
    }

    zele2e::StoppedServer inst_;
    Client admin_{inst_.port};
    KovApplGroup* group_ = nullptr;
    KovStorageSet* set_ = nullptr;
};

TEST_F(SystemLog, TheAdministratorAddsFindsAndRetrievesItsDocuments) {
    ASSERT_NO_FATAL_FAILURE(Start());
    KovServer* s = &admin_.server;
    // The group comes with its text application, through which its
    // documents are read.
    ASSERT_EQ(group_->field_count, kFields);
    ASSERT_EQ(group_->appl_count, 1);
    KovAppl* appl = &group_->appls[0];
    EXPECT_STREQ(appl->name, "System Log");
    EXPECT_EQ(appl->doc_type, 'T');

    // Two documents, the second with every byte value.
    std::string second;
    for (int i = 0; i < 1024; ++i) second.push_back(static_cast<char>(i % 256));
    const std::string bodies[] = {"The first line of a log document.\n", second};
    char user[] = "admin", severity[] = "4", kind[] = "T", identity[] = "e2e";
    char texts[2][32] = {"first document", "second document"};
    for (int i = 0; i < 2; ++i) {
        KovField values[kFields] = {};
        values[kTime].i64 = KovDate_GetCurrent('Z');
        values[kUser].str = user;
        values[kSeverity].str = severity;
        values[kNumber].i16 = static_cast<std::int16_t>(9000 + i);
        values[kText].str = texts[i];
        values[kKind].str = kind;
        values[kPid].i32 = 0;
        values[kIdentity].str = identity;
        std::string data = bodies[i];
        s->row_user_data = &data;
        KovDocHandle handle{};
        ASSERT_EQ(KovCS_DocAdd(s, group_, set_, values, &handle, 'N', 'N', zele2e::Text), 0) << i;
        s->row_user_data = nullptr;
    }

    Hits hits(group_);
    Search(&hits);
    ASSERT_EQ(hits.list.size(), 2u);
    for (Hit& hit : hits.list) {
        const int i = hit.number - 9000;
        ASSERT_TRUE(i == 0 || i == 1) << hit.number;
        SCOPED_TRACE(hit.text);
        EXPECT_EQ(hit.text, texts[i]);
        EXPECT_EQ(hit.user, "admin");
        std::string got;
        s->row_user_data = &got;
        // Retrieved as stored: in the application's own data type.
        EXPECT_EQ(KovCS_DocGet(s, group_, appl, set_, hit.doc, nullptr, appl->doc_type, 'N', 'N', 0,
                               1, zele2e::Collect, nullptr, 0, 0, 0),
                  0);
        s->row_user_data = nullptr;
        EXPECT_TRUE(got == bodies[i]) << got.size() << " bytes back of " << bodies[i].size();
    }
    EXPECT_EQ(KovCS_ServerLogoff(s), 0);
}

TEST_F(SystemLog, TheAdministratorReadsTheServersOwnMessagesBack) {
    // The log keeps every class of message (a fresh instance keeps none).
    zele2e::ChangeCatalog(inst_, [](KovServer* db) { return zele2e::LogEveryClass(db); });
    ASSERT_NO_FATAL_FAILURE(Start());
    // A logon that fails, besides the administrator's own.
    Client stranger(inst_.port);
    EXPECT_NE(zele2e::LogOnAs(stranger, "nosuch", "nothing1"), 0);

    // The server stores a message as it posts it, which may be after its
    // answer went out: the search is repeated until both are there.
    Hits hits(group_);
    auto has = [&](int number, const std::string& user, const std::string& text) {
        for (const Hit& h : hits.list)
            if (h.number == number && h.user == user && h.text.rfind(text, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(zele2e::WaitFor([&] {
        Search(&hits);
        return has(30, "admin", "Login: ") && has(31, "nosuch", "Failed login: ");
    }));
    EXPECT_EQ(KovCS_ServerLogoff(&admin_.server), 0);
}

}  // namespace
}  // namespace zelsyslog_test
