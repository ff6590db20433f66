// The system-parameter and CD-id requests on a local connection against a
// real database: the first group id default, who may change the
// parameters, the connection's cached copy, the message after a change,
// the system row a connection keeps for its reads, the CD-id and load-id
// counters, and the frame's refusal of a cancelled connection before any
// unit of work.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "catalog/zelag.h"
#include "catalog/zelid_logon.h"
#include "cattest.h"
#include "request/zelcs.h"
#include "request/zelcs_session.h"
#include "server/zelmsg.h"
#include "server/zelsrvr_catgen.h"

namespace zelcs_system_test {

namespace {

// The clock of kept answers, moved by the tests.
std::int64_t g_now_ms = 0;
std::int64_t FakeNow() {
    return g_now_ms;
}

class SystemRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        cat_ = std::make_unique<cattest::Catalog>("zelcs_system");
        KovCS_RegisterSubsystems();
        console_ = cat_->dir + "/console";
        std::ofstream(console_).close();  // the log appends to an existing console only
        KovMsgP_SetConsolePath(console_.c_str());
        rec_ = std::make_unique<dbtest::Record>("", cat_->path.c_str());
        server()->conn.owner_uid = geteuid();
        server()->conn.owner_gid = getegid();
        std::strcpy(server()->msg_info.user_id, "ADMIN1");
        g_now_ms = 0;
        KovSERVP_SetKeepClock(FakeNow);
    }
    void TearDown() override {
        KovSERVP_SetKeepClock(nullptr);
        KovMsgP_SetConsolePath(nullptr);
        KovCS_SetSubsystems(nullptr);
    }
    KovServer* server() const { return rec_->server; }
    // Logs a user with `authority` on to the record (no catalogue row needed:
    // the frame reads only the logged-on user).
    void LogOn(std::uint16_t authority) {
        user_.user = 12;
        user_.authority = authority;
        user_.list = list_;
        server()->sec_id = &user_;
    }
    std::string Column(const char* column) {
        return cat_->Rows(std::string("SELECT ") + column + " FROM ROOT.ZELSYS", 1).at(0).at(0);
    }
    std::string Console() {
        std::ifstream in(console_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<cattest::Catalog> cat_;
    std::unique_ptr<dbtest::Record> rec_;
    std::string console_;
    char list_[8] = "= 12";
    KovSecId user_{};
};

TEST_F(SystemRequests, FirstGroupIdStoredAsZeroReadsAsDefault) {
    const struct {
        const char* stored;
        std::int32_t read;
    } cases[] = {{"0", 80001}, {"90000", 90000}};
    for (const auto& c : cases) {
        ASSERT_EQ(cat_->Sql(std::string("UPDATE ROOT.ZELSYS SET min_gid = ") + c.stored), 0);
        KovSystem* system = nullptr;
        ASSERT_EQ(KovCS_SystemGetInfo(server(), &system), 0);
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(system->min_gid, c.read) << c.stored;
        EXPECT_EQ(system->passwd_min_len, 6);
        EXPECT_EQ(KovCS_SystemFree(system), system);
    }
    EXPECT_EQ(KovCS_SystemFree(nullptr), nullptr);
}

TEST_F(SystemRequests, CancelledConnectionBeginsNoUnitOfWork) {
    const std::string cdid_before = Column("cdid");
    server()->conn.flags1 |= kKovCF1Cancelled;
    KovSystem* system = nullptr;
    EXPECT_EQ(KovCS_SystemGetInfo(server(), &system), kKovCSCancelled);
    EXPECT_EQ(system, nullptr);
    // The refusal clears the mark; a second cancel stops the counter's step.
    server()->conn.flags1 |= kKovCF1Cancelled;
    KovCDid cdid = -1;
    EXPECT_EQ(KovCS_GetCDid(server(), &cdid), kKovCSCancelled);
    EXPECT_EQ(cdid, -1);
    EXPECT_EQ(Column("cdid"), cdid_before);
}

TEST_F(SystemRequests, UpdateNeedsSystemAdministrator) {
    KovSystem cached{};
    cached.passwd_min_len = 6;
    server()->system = &cached;
    KovSystem* system = nullptr;
    ASSERT_EQ(KovCS_SystemGetInfo(server(), &system), 0);
    system->passwd_min_len = 9;

    // Every authority bit but the system administrator's.
    LogOn(0xffff & ~0x4);
    EXPECT_EQ(KovCS_SystemUpdate(server(), system), kKovCSNotAuthorised);
    EXPECT_EQ(Column("passwd_min_len"), "6");
    EXPECT_EQ(cached.passwd_min_len, 6);
    EXPECT_EQ(Console().find("System Update"), std::string::npos);

    // Without a "System Log" group the message log fails to store the
    // message (it goes to the console): the change stands all the same.
    LogOn(0x4);
    EXPECT_EQ(KovCS_SystemUpdate(server(), system), 0);
    EXPECT_EQ(Column("passwd_min_len"), "9");
    EXPECT_EQ(Column("upd_userid"), "ADMIN1");
    EXPECT_STREQ(system->upd_userid, "ADMIN1");
    EXPECT_GT(system->upd_date, 0);
    // The connection works with the new values at once.
    EXPECT_EQ(cached.passwd_min_len, 9);
    EXPECT_NE(Console().find("System Update"), std::string::npos) << Console();
    KovCS_SystemFree(system);
    server()->sec_id = nullptr;
    server()->system = nullptr;
}

// Reads `server`'s system row through the request and gives its minimum
// password length (-1 when the read fails).
int MinLength(KovServer* server) {
    KovSystem* system = nullptr;
    if (KovCS_SystemGetInfo(server, &system) != 0 || system == nullptr) return -1;
    const int length = system->passwd_min_len;
    KovCS_SystemFree(system);
    return length;
}

TEST_F(SystemRequests, KeptRowHoldsUntilAnUpdateTheGenerationOrASecondPasses) {
    // Two connections that hold their databases, as a server's connections
    // do: a connection that opens it for each operation keeps nothing.
    dbtest::Record other_rec("", cat_->path.c_str());
    KovServer* other = other_rec.server;
    other->conn.owner_uid = geteuid();
    other->conn.owner_gid = getegid();
    ASSERT_EQ(KovCS_InitSubSystem(server(), kKovCSSubDatabase), 0);
    ASSERT_EQ(KovCS_InitSubSystem(other, kKovCSSubDatabase), 0);
    ASSERT_EQ(MinLength(server()), 6);
    ASSERT_EQ(MinLength(other), 6);

    // Each step changes the stored length behind the connections' backs
    // (`outside`), or through the request on the first connection, then
    // moves the clock or the generation, and reads on both connections.
    const struct {
        const char* step;
        int outside;             // stored by another program, or -1
        int update;              // stored through the request, or -1
        std::int64_t advance;    // milliseconds the clock moves
        bool move_generation;    // a catalogue row changed meanwhile
        int first, second;       // what each connection reads then
    } cases[] = {
        {"outside change, same moment", 7, -1, 0, false, 6, 6},
        {"just under a second", -1, -1, kKovSERVPKeepLimitMs - 1, false, 6, 6},
        {"a second passed", -1, -1, 2, false, 7, 7},
        {"outside change, generation moved", 8, -1, 0, true, 8, 8},
        {"update through the request", -1, 9, 0, false, 9, 9},
        {"outside change after it", 5, -1, 1, false, 9, 9},
        {"and a second later", -1, -1, kKovSERVPKeepLimitMs, false, 5, 5},
    };
    LogOn(0x4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        if (c.outside >= 0) {
            ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELSYS SET passwd_min_len = " +
                                std::to_string(c.outside)),
                      0);
        }
        if (c.update >= 0) {
            KovSystem* system = nullptr;
            ASSERT_EQ(KovCS_SystemGetInfo(server(), &system), 0);
            system->passwd_min_len = static_cast<std::uint16_t>(c.update);
            EXPECT_EQ(KovCS_SystemUpdate(server(), system), 0);
            KovCS_SystemFree(system);
        }
        g_now_ms += c.advance;
        if (c.move_generation) KovSERVP_CatalogChanged();
        EXPECT_EQ(MinLength(server()), c.first);
        EXPECT_EQ(MinLength(other), c.second);
    }
    // A refused update changes nothing that is kept.
    LogOn(0);
    KovSystem* system = nullptr;
    ASSERT_EQ(KovCS_SystemGetInfo(server(), &system), 0);
    system->passwd_min_len = 3;
    EXPECT_EQ(KovCS_SystemUpdate(server(), system), kKovCSNotAuthorised);
    KovCS_SystemFree(system);
    EXPECT_EQ(MinLength(server()), 5);
    EXPECT_EQ(MinLength(other), 5);
    server()->sec_id = nullptr;
    EXPECT_EQ(KovCS_TermSubSystem(other, kKovCSSubDatabase), 0);
    EXPECT_EQ(KovCS_TermSubSystem(server(), kKovCSSubDatabase), 0);

    // Without the hold each read reads the row.
    ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELSYS SET passwd_min_len = 4"), 0);
    EXPECT_EQ(MinLength(server()), 4);
}

TEST_F(SystemRequests, CdIdsFollowOneAnother) {
    KovCDid first = 0;
    KovCDid second = 0;
    ASSERT_EQ(KovCS_GetCDid(server(), &first), 0);
    ASSERT_EQ(KovCS_GetCDid(server(), &second), 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(Column("cdid"), std::to_string(second));
}

// The flag the load-id operation passed to the catalogue last.
int g_system_log_flag = -1;

int RecordingLoadId(KovServer* server, KovAgid agid, int is_system_log, char* load_id) {
    g_system_log_flag = is_system_log;
    return KovDB_GetNextAgLoadId(server, agid, is_system_log, load_id);
}

TEST_F(SystemRequests, LoadIdsComeFromTheGroupsCounterUnderItsOwnLock) {
    KovDB_RegisterLogonReads();
    KovCSLogonReads reads = *KovCSP_LogonReads();
    reads.next_ag_load_id = RecordingLoadId;
    KovCS_SetLogonReads(&reads);
    ASSERT_EQ(cat_->Sql("INSERT INTO ROOT.ZELAG (name, agid, load_id, resgrp, load_id_suffix, "
                        "seg_id) VALUES ('PAYROLL', 5001, 7, 1, 'FAA', 0), "
                        "('System Log', 5002, 1, 1, 'FAA', 0)"),
              0);
    const struct {
        KovAgid agid;
        const char* name;
        KovCS result;
        const char* load_id;
        int flag;
    } cases[] = {
        {5001, "PAYROLL", 0, "7FAA", 0},
        {5001, "PAYROLL", 0, "8FAA", 0},
        {5002, "System Log", 0, "1FAA", 1},
        {5009, "NONE", kKovCSNotFound, "", 0},
    };
    for (const auto& c : cases) {
        KovApplGroup group{};
        group.agid = c.agid;
        std::strcpy(group.name, c.name);
        char load_id[13] = "junk";
        g_system_log_flag = -1;
        EXPECT_EQ(KovCS_GetLoadId(server(), &group, load_id), c.result) << c.name;
        EXPECT_STREQ(load_id, c.load_id) << c.name;
        EXPECT_EQ(g_system_log_flag, c.flag) << c.name;
    }
    EXPECT_EQ(cat_->Rows("SELECT load_id FROM ROOT.ZELAG WHERE agid = 5001", 1).at(0).at(0), "9");

    // Without the catalogue's table the operation cannot work.
    KovCS_SetLogonReads(nullptr);
    KovApplGroup group{};
    group.agid = 5001;
    char load_id[13] = "junk";
    EXPECT_EQ(KovCS_GetLoadId(server(), &group, load_id), kKovCSFailed);
}

}  // namespace
}  // namespace zelcs_system_test
