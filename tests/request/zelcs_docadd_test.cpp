// Document add on a local connection, with stand-ins for the storage
// layer's append and store that record each call: the groups that refuse
// single documents, the document's date, the first add that stores a new
// object under a new load id and the next that appends to it, the "System
// Log" add that keeps no index row, the storage set check and the add
// right. Index rows go through the real load into the group's segment
// tables.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelid_logon.h"
#include "db/zelseg.h"
#include "platform/zeldate.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_objects.h"
#include "server/zelcsl.h"
#include "server/zelmsg.h"
#include "storage/zelcssm_object.h"
#include "tests/catalog/cattest.h"

namespace zelcs_docadd_test {

namespace {

constexpr KovAgid kAgid = 5010;

// What the storage stand-ins were asked, and the object an append goes to
// (empty: none open, the append answers 11).
struct FakeStore {
    std::string open_object;
    std::uint32_t open_size = 0;
    std::vector<std::string> calls;  // "append <date>" or "store <object> <flags>"
    std::vector<long long> dates;
};
FakeStore* g_store = nullptr;

std::string Drain(KovServer* server, KovCSGetDataFunc data) {
    std::string bytes;
    for (;;) {
        char* piece = nullptr;
        std::uint32_t length = 0;
        const int mark = data(server->row_user_data, &piece, &length);
        if (piece == nullptr || length == 0) break;
        bytes.append(piece, length);
        if (mark == 1) std::free(piece);
    }
    return bytes;
}

KovCS FakeAppend(KovServer* server, KovApplGroup*, KovStorageNode*, KovStorageNode*,
                 KovDocHandle* handle, long long date, char, char out, KovCSGetDataFunc data) {
    g_store->calls.push_back("append");
    g_store->dates.push_back(date);
    if (g_store->open_object.empty()) return kKovCSNotFound;
    const std::string bytes = Drain(server, data);
    std::strcpy(handle->doc_name, g_store->open_object.c_str());
    handle->comp_off = g_store->open_size;
    handle->comp_len = static_cast<std::uint32_t>(bytes.size());
    handle->comp_type = out;
    g_store->open_size += static_cast<std::uint32_t>(bytes.size());
    return 0;
}

KovCS FakeStoreObject(KovServer* server, KovApplGroup*, KovStorageNode*, KovStorageNode*,
                      KovSMLocationFlags* flags, const char* object, KovCompressType,
                      KovCompressType, long long, std::uint32_t* stored, KovCSGetDataFunc data) {
    const std::string bytes = Drain(server, data);
    g_store->calls.push_back("store " + std::string(object) + " " + std::to_string(*flags));
    if (*flags & kKovSMAppend) {
        g_store->open_object = object;
        g_store->open_size = static_cast<std::uint32_t>(bytes.size());
    }
    *stored = static_cast<std::uint32_t>(bytes.size());
    return 0;
}

const KovCSObjectStorage kFakeStorage = {
    FakeStoreObject,
    [](KovServer*, KovApplGroup*, KovStorageNode*, KovStorageNode*, KovSMLocationFlags*,
       const char*, const char*, std::uint32_t, std::uint32_t, void*,
       KovCSDataCallback) -> KovCS { return kKovCSFailed; },
    [](KovServer*, KovApplGroup*, KovStorageNode*, void*, KovSMLocationFlags, KovDoc*, const char*,
       const char*, std::uint32_t, std::uint32_t, std::uint8_t*,
       char**) -> KovCS { return kKovCSFailed; },
    [](KovServer*, KovApplGroup*, KovStorageNode*, const char*, std::int32_t*) -> KovCS {
        return kKovCSFailed;
    },
};

// The data of an add: the std::string of the callback data, once.
int Bytes(void* data, char** bytes, std::uint32_t* length) {
    auto* text = static_cast<std::string*>(data);
    *bytes = nullptr;
    *length = 0;
    if (text->empty()) return 1;
    *bytes = strdup(text->c_str());
    *length = static_cast<std::uint32_t>(text->size());
    text->clear();
    return 1;
}

class DocAdd : public ::testing::Test {
  protected:
    void SetUp() override {
        cat_ = std::make_unique<cattest::Catalog>("zelcs_docadd");
        KovCS_RegisterSubsystems();
        KovDB_RegisterLogonReads();        // the load ids
        KovDB_RegisterApplGroupCatalog();  // the group reads of the segment tables
        KovMsg_SetLogOps(nullptr);
        console_ = cat_->dir + "/console";
        std::ofstream(console_).close();
        KovMsgP_SetConsolePath(console_.c_str());
        fields_[0] = Field("TITLE", 'S', 0x1 | 0x2);
        fields_[0].fixed_info.string_type = 'V';
        fields_[0].fixed_info.string_len = 20;
        fields_[1] = Field("DAY", 'B', 0x1 | 0x4);
        fields_[1].qual = 'D';
        group_.agid = kAgid;
        std::strcpy(group_.name, "LETTERS");
        std::strcpy(group_.agid_name, "LET");
        group_.db_seg = 'M';
        group_.exp_type = 'S';
        group_.ann_type = 'N';
        group_.mgrt_cache_date = -1;
        group_.field_count = 2;
        group_.fields = fields_;
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_ApplGroupAdd(s, &group_); }), 0);
        group_.id_applgroup.doc_perms = 0x7;
        rec_ = std::make_unique<dbtest::Record>("", cat_->path.c_str());
        cattest::ActAsUser12(server(), &user_, list_);
        g_store = &store_;
        KovCS_SetObjectStorage(&kFakeStorage);
        KovCSP_SetObjectAppend(FakeAppend);
    }
    void TearDown() override {
        KovCSP_SetObjectAppend(nullptr);
        KovCS_SetObjectStorage(nullptr);
        KovCS_SetLogonReads(nullptr);
        KovCS_SetApplGroupCatalog(nullptr);
        g_store = nullptr;
        server()->sec_id = nullptr;
        KovMsgP_SetConsolePath(nullptr);
        KovCS_SetSubsystems(nullptr);
    }
    static KovFieldFixedInfo Field(const char* name, char type, std::uint16_t mask) {
        KovFieldFixedInfo f{};
        std::strcpy(f.name, name);
        f.type = type;
        f.mask = mask;
        return f;
    }
    KovServer* server() const { return rec_->server; }

    // Adds one document titled `title` of day `day` with `bytes` (none:
    // index only) to the group through `set`.
    KovCS Add(const char* title, long long day, std::string bytes, KovDocHandle* handle,
              KovStorageSet* set = nullptr) {
        char text[21] = {};
        std::snprintf(text, sizeof text, "%s", title);
        KovField values[2] = {};
        values[0].str = text;
        values[1].i64 = day;
        server()->row_user_data = &bytes;
        const KovCS rc = KovCS_DocAdd(server(), &group_, set, values, handle, 'N', 'N',
                                      bytes.empty() ? nullptr : Bytes);
        server()->row_user_data = nullptr;
        return rc;
    }
    // The rows the segment catalogue counts for the group, and its tables.
    std::uint32_t IndexRows(std::vector<std::string>* tables = nullptr) {
        std::uint32_t rows = 0;
        for (const auto& row :
             cat_->Rows("SELECT ins_rows, table_name FROM ROOT.ZELSEG WHERE agid = " +
                            std::to_string(kAgid),
                        2)) {
            rows += static_cast<std::uint32_t>(std::stoul(row[0]));
            if (tables != nullptr) tables->push_back(row[1]);
        }
        return rows;
    }

    std::unique_ptr<cattest::Catalog> cat_;
    std::unique_ptr<dbtest::Record> rec_;
    std::string console_;
    KovFieldFixedInfo fields_[2];
    KovApplGroup group_{};
    char list_[8] = "= 12";
    KovSecId user_{};
    FakeStore store_;
};

// The group permission bits of its administrator.
constexpr std::uint16_t kGroupAdmin = 0x2;

TEST_F(DocAdd, GroupsThatTakeNoSingleDocumentsRefuseIt) {
    const struct {
        const char* what;
        char db_seg;
        char exp_type;
        const char* object;  // the handle's object name (null: no handle)
        bool with_data;
        std::uint16_t id_perms;
        KovCS rc;
    } cases[] = {
        {"one load per segment table", 'S', 'S', nullptr, true, 0, kKovCSFailed},
        {"expiry by load, with data", 'M', 'L', nullptr, true, 0, kKovCSFailed},
        {"expiry by load, with data and a named object", 'M', 'L', "ABC1FAA", true, 0,
         kKovCSFailed},
        {"expiry by load, index only, no object", 'M', 'L', "", false, kGroupAdmin, kKovCSFailed},
        {"expiry by load, index only, a named object, by the group's administrator", 'M', 'L',
         "ABC1FAA", false, kGroupAdmin, 0},
        {"expiry by load, index only, a named object no row points at, by another user", 'M', 'L',
         "ABC2FAA", false, 0x1, kKovCSNotAuthorised},
        {"index only, an object name that climbs", 'M', 'S', "../LET", false, kGroupAdmin,
         kKovCSFailed},
        {"index only, an object name with a slash", 'M', 'L', "A/B", false, kGroupAdmin,
         kKovCSFailed},
    };
    for (const auto& c : cases) {
        group_.db_seg = c.db_seg;
        group_.exp_type = c.exp_type;
        group_.id_applgroup.id_perms = c.id_perms;
        store_ = FakeStore{};
        KovDocHandle handle{};
        if (c.object != nullptr) std::strcpy(handle.doc_name, c.object);
        EXPECT_EQ(Add("one", 20000, c.with_data ? "data" : "", c.object ? &handle : nullptr), c.rc)
            << c.what;
        if (c.rc != 0) {
            EXPECT_TRUE(store_.calls.empty()) << c.what;
        }
    }
    // The accepted index-only add kept the handle it was given.
    EXPECT_EQ(IndexRows(), 1u);
}

// An index-only add names bytes stored already. A user whose view of the
// group is restricted may point a new row only at bytes a row it may see
// points at; the group's administrator at any stored object.
TEST_F(DocAdd, AnIndexOnlyAddPointsOnlyAtBytesTheCallerMaySee) {
    KovDocHandle mine{};
    KovDocHandle other{};
    ASSERT_EQ(Add("mine", 20000, "my data", &mine), 0);
    ASSERT_EQ(Add("other", 20000, "their data", &other), 0);
    ASSERT_EQ(IndexRows(), 2u);
    char restriction[] = "TITLE = 'mine'";
    group_.id_applgroup.q_restrict = restriction;
    group_.id_applgroup.id_perms = 0x1;
    KovDocHandle made_up = mine;
    made_up.doc_len += 1;
    KovDocHandle whole = mine;
    whole.comp_off = 0;
    whole.comp_len = 4096;
    const struct {
        const char* what;
        const KovDocHandle* handle;
        std::uint16_t id_perms;
        bool restricted;
        KovCS rc;
    } cases[] = {
        {"the bytes of a row it may see", &mine, 0x1, true, 0},
        {"the bytes of a row its restriction hides", &other, 0x1, true, kKovCSNotAuthorised},
        {"the same without the restriction", &other, 0x1, false, 0},
        {"a document one byte longer than any row's", &made_up, 0x1, false, kKovCSNotAuthorised},
        {"the whole object", &whole, 0x1, true, kKovCSNotAuthorised},
        {"the whole object, by the group's administrator", &whole, kGroupAdmin, true, 0},
        {"another administrator's bit", &whole, 0x4, true, 0},
    };
    std::uint32_t rows = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        group_.id_applgroup.id_perms = c.id_perms;
        group_.id_applgroup.q_restrict = c.restricted ? restriction : nullptr;
        KovDocHandle handle = *c.handle;
        EXPECT_EQ(Add("mine", 20000, "", &handle), c.rc);
        if (c.rc == 0) ++rows;
        EXPECT_EQ(IndexRows(), rows);
    }
    group_.id_applgroup.q_restrict = nullptr;
}

TEST_F(DocAdd, TheDocumentIsDatedByItsSegmentFieldOrToday) {
    KovDocHandle handle{};
    ASSERT_EQ(Add("dated", 20000, "data", &handle), 0);
    // Without a segment field: today.
    fields_[1].mask = 0x1;
    ASSERT_EQ(Add("today", 20000, "data", &handle), 0);
    ASSERT_EQ(store_.dates.size(), 2u);
    EXPECT_EQ(store_.dates[0], 20000);
    EXPECT_EQ(store_.dates[1], KovDate_GetCurrent('D'));
}

TEST_F(DocAdd, TheFirstAddStoresANewObjectAndTheNextAppendsToIt) {
    KovDocHandle first{};
    first.comp_off = 99;  // a handle given with data starts empty
    ASSERT_EQ(Add("first", 20000, "first data", &first), 0);
    ASSERT_EQ(store_.calls.size(), 2u);
    EXPECT_EQ(store_.calls[0], "append");
    // A new load id names the object, stored everywhere and open for appends.
    const std::string load_id = first.doc_name;
    ASSERT_FALSE(load_id.empty());
    EXPECT_EQ(store_.calls[1], "store " + load_id + " 15");
    EXPECT_EQ(first.doc_off, 0u);
    EXPECT_EQ(first.comp_off, 0u);
    EXPECT_EQ(first.comp_len, 10u);
    EXPECT_EQ(first.comp_type, 'N');
    EXPECT_EQ(first.annot, 'U');

    KovDocHandle second{};
    ASSERT_EQ(Add("second", 20000, "more", &second), 0);
    ASSERT_EQ(store_.calls.size(), 3u);
    EXPECT_EQ(store_.calls[2], "append");
    EXPECT_EQ(std::string(second.doc_name), load_id);
    EXPECT_EQ(second.comp_off, 10u);
    EXPECT_EQ(second.comp_len, 4u);

    // Both documents are indexed in one segment table of the group.
    std::vector<std::string> tables;
    EXPECT_EQ(IndexRows(&tables), 2u);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].rfind("LET", 0), 0u) << tables[0];
}

TEST_F(DocAdd, TheSystemLogKeepsNoRowWhileItsEntriesAreStopped) {
    std::strcpy(group_.name, "System Log");
    server()->conn.flags2 |= kKovCF2StopSysLogEntry;
    KovDocHandle handle{};
    ASSERT_EQ(Add("log", 20000, "message text", &handle), 0);
    EXPECT_EQ(store_.calls.size(), 2u);  // stored all the same
    EXPECT_EQ(IndexRows(), 0u);
    // Without the bit the row is kept.
    server()->conn.flags2 &= ~kKovCF2StopSysLogEntry;
    ASSERT_EQ(Add("log", 20000, "message text", &handle), 0);
    EXPECT_EQ(IndexRows(), 1u);
}

// With ZEL_NOSEG_UPDATE the System Log's adds go to its current segment and
// leave the segment's row count alone; other groups' adds count as before.
TEST_F(DocAdd, WithoutSegmentUpdatesTheSystemLogsAddsLeaveItsCountsAlone) {
    std::strcpy(group_.name, "System Log");
    KovDocHandle handle{};
    ASSERT_EQ(Add("first", 20000, "message text", &handle), 0);
    std::vector<std::string> tables;
    ASSERT_EQ(IndexRows(&tables), 1u);
    ASSERT_EQ(tables.size(), 1u);

    // The instance's settings say so; each request opens the log with them.
    struct Setting {
        explicit Setting(KovServer* server) : server(server), saved(server->conn.cfg) {
            server->conn.cfg = cfg.data();
        }
        ~Setting() {
            server->conn.cfg = saved;
            KovMsg_Term();
        }
        KovServer* server;
        char* saved;
        std::string cfg = "[CFG]\nZEL_STORAGE_MANAGER=CACHE_ONLY\nZEL_NOSEG_UPDATE=1\n";
    } setting(server());
    ASSERT_EQ(KovMsg_Init(server(), 1), 0);
    ASSERT_TRUE(KovMsg_NoSegUpdate());
    EXPECT_EQ(Add("second", 20000, "message text", &handle), 0);
    EXPECT_EQ(Add("third", 20000, "message text", &handle), 0);
    EXPECT_EQ(IndexRows(), 1u);
    const auto rows = cat_->Rows("SELECT COUNT(*) FROM ROOT." + tables[0], 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "3");  // every add's row is there all the same

    std::strcpy(group_.name, "LETTERS");
    EXPECT_EQ(Add("fourth", 20000, "letter", &handle), 0);
    EXPECT_EQ(IndexRows(), 2u);
}

TEST_F(DocAdd, TheStorageSetMustBeTheGroupsAndTheCallerNeedsTheAddRight) {
    KovStorageSet other{};
    other.sid = 6;
    KovStorageSet own{};
    own.sid = 5;
    const struct {
        const char* what;
        KovSid group_sid;
        KovStorageSet* set;
        std::uint16_t doc_perms;
        KovCS rc;
    } cases[] = {
        {"another set", 5, &other, 0x7, kKovCSNotPossible},
        {"no set for a group with one", 5, nullptr, 0x7, kKovCSNotPossible},
        {"the group's set", 5, &own, 0x7, 0},
        {"a group without a set", 0, &other, 0x7, 0},
        {"no add right", 5, &own, 0x1 | 0x4, kKovCSNotAuthorised},
    };
    for (const auto& c : cases) {
        group_.sid = c.group_sid;
        group_.id_applgroup.doc_perms = c.doc_perms;
        store_ = FakeStore{};
        KovDocHandle handle{};
        EXPECT_EQ(Add("set", 20000, "data", &handle, c.set), c.rc) << c.what;
        if (c.rc != 0) {
            EXPECT_TRUE(store_.calls.empty()) << c.what;
        }
    }
    // An index-only add needs the right too.
    group_.id_applgroup.doc_perms = 0x1;
    KovDocHandle stored{};
    std::strcpy(stored.doc_name, "ABC1FAA");
    EXPECT_EQ(Add("index", 20000, "", &stored), kKovCSNotAuthorised);
}

// Adds a document while another thread holds the group's load lock for at
// most `hold`; whether the add came back with the lock still held there.
bool AddedWhileLocked(const std::function<KovCS()>& add, std::chrono::milliseconds hold,
                      KovCS* rc) {
    std::mutex mu;
    std::condition_variable cv;
    bool locked = false;
    bool added = false;
    bool released = false;
    std::thread holder([&] {
        EXPECT_EQ(KovCSL_Lock(1, kAgid, 0, 0), 0);
        {
            const std::lock_guard<std::mutex> l(mu);
            locked = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> l(mu);
        cv.wait_for(l, hold, [&] { return added; });
        released = true;
        l.unlock();
        KovCSL_Lock(0, kAgid, 0, 0);
    });
    {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return locked; });
    }
    *rc = add();
    bool held = false;
    {
        const std::lock_guard<std::mutex> l(mu);
        added = true;
        held = !released;
    }
    cv.notify_all();
    holder.join();
    return held;
}

TEST_F(DocAdd, OnlyAnAddThatMustChooseItsSegmentWaitsForTheLoadLock) {
    ASSERT_EQ(KovCSL_LockInit(0, -1), 0);
    struct LockTerm {
        ~LockTerm() { KovCSL_LockTerm(); }
    } term;
    KovDocHandle handle{};
    ASSERT_EQ(Add("first", 20000, "one", &handle), 0);   // a new object and segment
    ASSERT_EQ(Add("second", 20000, "two", &handle), 0);  // reserves through the lock
    std::vector<std::string> tables;
    ASSERT_EQ(IndexRows(&tables), 2u);
    ASSERT_EQ(tables.size(), 1u);

    // The segment this thread reserved in last is still the current one:
    // the add needs nothing the lock guards.
    KovCS rc = -1;
    EXPECT_TRUE(AddedWhileLocked([&] { return Add("third", 20000, "three", &handle); },
                                 std::chrono::seconds(5), &rc));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(IndexRows(), 3u);

    // Closed meanwhile: the add must choose (here make) its segment, and
    // waits for the lock to do so.
    ASSERT_EQ(
        cat_->Sql("UPDATE ROOT.ZELSEG SET closed_date = 1 WHERE table_name = '" + tables[0] + "'"),
        0);
    EXPECT_FALSE(AddedWhileLocked([&] { return Add("fourth", 20000, "four", &handle); },
                                  std::chrono::milliseconds(300), &rc));
    EXPECT_EQ(rc, 0);
    tables.clear();
    EXPECT_EQ(IndexRows(&tables), 4u);
    EXPECT_EQ(tables.size(), 2u);
}

}  // namespace
}  // namespace zelcs_docadd_test
