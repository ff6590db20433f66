// Tests of the request-operation bracket: subsystems opened once for nested
// operations and closed at the outermost exit, holding and releasing, the
// cancel mark, an interrupt from another thread, the inactivity limit, the
// file-creation mask and the order of the effective-id changes. The layers
// it opens are counted stand-ins (zelcs_fake.h), but for the interrupt that
// meets the exit releasing the real database context; the real database is
// opened in zelcs_info_test too.

#include "server/zelcs_core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>

#include "../db/dbtest.h"
#include "platform/zeldate.h"
#include "request/zelcs.h"
#include "wire/zelcs_results.h"
#include "zelcs_fake.h"

namespace zelcs_core_test {

namespace {

using zelcsfake::L;

constexpr KovConnectFlags1 kAllSubsystemBits = kKovCF1DbStarted | kKovCF1SmStarted |
                                               kKovCF1MsgStarted | kKovCF1DbHeld | kKovCF1MsgHeld |
                                               kKovCF1SmHeld;

class Bracket : public ::testing::Test {
  protected:
    void SetUp() override {
        zelcsfake::Install();
        server_ = std::make_unique<KovServer>();
        server_->conn.kind = kKovConnLocal;
        server_->conn.owner_uid = geteuid();
        server_->conn.owner_gid = getegid();
    }
    void TearDown() override { zelcsfake::Remove(); }

    // Logs a user on with inactivity limit `user_limit`, a system limit of
    // `system_limit` and the last activity `idle` seconds ago.
    void LogOn(KovDateType user_limit, KovDateType system_limit, KovDateType idle) {
        system_ = std::make_unique<KovSystem>();
        system_->time_out = system_limit;
        sec_id_ = std::make_unique<KovSecId>();
        sec_id_->time_out = user_limit;
        sec_id_->last_activity = KovDate_GetCurrent('C') - idle;
        server_->system = system_.get();
        server_->sec_id = sec_id_.get();
    }

    KovServer* s() { return server_.get(); }
    KovConnectFlags1 flags() const { return server_->conn.flags1; }

    std::unique_ptr<KovServer> server_;
    std::unique_ptr<KovSystem> system_;
    std::unique_ptr<KovSecId> sec_id_;
};

TEST_F(Bracket, NestedOperationsOpenEachSubsystemOnceAndCloseItAtTheOutermostExit) {
    ASSERT_EQ(KovCS_Startup(s()), 0);
    ASSERT_EQ(KovCS_Startup(s()), 0);
    EXPECT_EQ(s()->conn.nesting, 2);
    EXPECT_EQ(L().db_startup, 1);
    EXPECT_EQ(L().msg_init, 1);
    EXPECT_EQ(L().sm_startup, 1);
    EXPECT_EQ(flags() & kAllSubsystemBits, kKovCF1DbStarted | kKovCF1MsgStarted | kKovCF1SmStarted);

    EXPECT_EQ(KovCS_Shutdown(s(), 0), 0);  // inner exit: nothing closes
    EXPECT_EQ(L().db_shutdown, 0);
    EXPECT_EQ(L().sm_shutdown, 0);
    EXPECT_EQ(L().msg_term, 0);

    EXPECT_EQ(KovCS_Shutdown(s(), 0), 0);  // outer exit closes everything
    EXPECT_EQ(L().db_shutdown, 1);
    EXPECT_EQ(L().sm_shutdown, 1);
    EXPECT_EQ(L().msg_term, 1);
    EXPECT_EQ(L().db_cancel_clear, 1);  // the database's cancel flag is reset
    EXPECT_EQ(s()->conn.nesting, 0);
    EXPECT_EQ(flags() & kAllSubsystemBits, 0u);
}

TEST_F(Bracket, TheOperationsResultPassesThroughTheExit) {
    ASSERT_EQ(KovCS_Startup(s()), 0);
    EXPECT_EQ(KovCS_Shutdown(s(), kKovCSNotFound), kKovCSNotFound);
}

TEST_F(Bracket, AFailingSubsystemUnwindsTheEntry) {
    struct Case {
        int db, msg, sm;
        KovCS want;
        int db_shutdowns, msg_terms;
    };
    const Case cases[] = {
        {4, 0, 0, 4, 0, 0},  // database: nothing else is opened
        {0, 6, 0, 6, 1, 0},  // message log: the database is closed again
        {0, 0, 9, 9, 1, 1},  // storage: database and message log closed again
    };
    for (const Case& c : cases) {
        zelcsfake::Install();
        L().db_startup_rc = c.db;
        L().msg_init_rc = c.msg;
        L().sm_startup_rc = c.sm;
        const mode_t before = zelcsfake::CurrentUmask();
        EXPECT_EQ(KovCS_Startup(s()), c.want);
        EXPECT_EQ(s()->conn.nesting, 0);
        EXPECT_EQ(L().db_shutdown, c.db_shutdowns);
        EXPECT_EQ(L().msg_term, c.msg_terms);
        EXPECT_EQ(L().sm_shutdown, 0);
        EXPECT_EQ(flags() & kAllSubsystemBits, 0u);
        EXPECT_EQ(zelcsfake::CurrentUmask(), before);
    }
}

TEST_F(Bracket, WithoutTheLayersALocalOperationCannotStart) {
    KovCS_SetSubsystems(nullptr);
    EXPECT_EQ(KovCS_Startup(s()), kKovCSFailed);
    EXPECT_EQ(s()->conn.nesting, 0);
}

TEST_F(Bracket, UmaskIs077InsideAndRestoredAfter) {
    const mode_t before = umask(022);
    mode_t inside = 0;
    L().probe = [&] { inside = zelcsfake::CurrentUmask(); };
    ASSERT_EQ(KovCS_Startup(s()), 0);
    EXPECT_EQ(inside, 077u);
    EXPECT_EQ(zelcsfake::CurrentUmask(), 077u);
    EXPECT_EQ(KovCS_Shutdown(s(), 0), 0);
    EXPECT_EQ(zelcsfake::CurrentUmask(), 022u);
    umask(before);
}

TEST_F(Bracket, EveryCallersMaskComesBackWhateverItWas) {
    const mode_t before = umask(022);
    for (const mode_t callers : {mode_t{077}, mode_t{0}, mode_t{027}}) {
        SCOPED_TRACE(callers);
        umask(callers);
        mode_t inside = 0;
        L().probe = [&] { inside = zelcsfake::CurrentUmask(); };
        ASSERT_EQ(KovCS_Startup(s()), 0);
        EXPECT_EQ(KovCS_Shutdown(s(), 0), 0);
        EXPECT_EQ(inside, 077u);
        EXPECT_EQ(zelcsfake::CurrentUmask(), callers);
    }
    umask(before);
}

TEST_F(Bracket, AnEntryThatTimesOutPutsTheCallersMaskBack) {
    const mode_t before = umask(022);
    LogOn(0, 600, 601);
    EXPECT_EQ(KovCS_Startup(s()), kKovCSTimedOut);
    EXPECT_EQ(zelcsfake::CurrentUmask(), 022u);
    umask(before);
}

// --- Holding subsystems ------------------------------------------------------

TEST_F(Bracket, AHeldDatabaseStaysOpenAcrossOperationsUntilReleased) {
    ASSERT_EQ(KovCS_InitSubSystem(s(), kKovCSSubDatabase), 0);
    EXPECT_EQ(L().db_startup, 1);
    EXPECT_EQ(L().db_init, 1);
    EXPECT_EQ(L().msg_init, 0);  // only the wanted subsystem is opened
    EXPECT_EQ(L().sm_startup, 0);
    EXPECT_EQ(flags() & kAllSubsystemBits, kKovCF1DbStarted | kKovCF1DbHeld);
    EXPECT_EQ(L().db_shutdown, 0);

    ASSERT_EQ(KovCS_Startup(s()), 0);  // an operation reuses it
    EXPECT_EQ(KovCS_Shutdown(s(), 0), 0);
    EXPECT_EQ(L().db_startup, 1);
    EXPECT_EQ(L().db_shutdown, 0);
    EXPECT_EQ(L().sm_startup, 1);  // storage and messages come and go
    EXPECT_EQ(L().sm_shutdown, 1);

    ASSERT_EQ(KovCS_TermSubSystem(s(), kKovCSSubDatabase), 0);
    EXPECT_EQ(L().db_term, 1);
    EXPECT_EQ(L().db_shutdown, 1);
    EXPECT_EQ(flags() & kAllSubsystemBits, 0u);
}

TEST_F(Bracket, HoldingStorageOrMessagesKeepsOnlyThatOpen) {
    ASSERT_EQ(KovCS_InitSubSystem(s(), kKovCSSubStorage), 0);
    EXPECT_EQ(L().sm_startup, 1);
    EXPECT_EQ(L().msg_init, 0);
    EXPECT_EQ(L().db_startup, 0);
    // Holding the message log keeps storage out of the way only; the
    // database is opened for the call and closed again.
    ASSERT_EQ(KovCS_InitSubSystem(s(), kKovCSSubMessages), 0);
    EXPECT_EQ(L().msg_init, 1);
    EXPECT_EQ(L().sm_startup, 1);
    EXPECT_EQ(L().db_startup, 1);
    EXPECT_EQ(L().db_shutdown, 1);
    EXPECT_EQ(flags() & kAllSubsystemBits,
              kKovCF1SmStarted | kKovCF1SmHeld | kKovCF1MsgStarted | kKovCF1MsgHeld);
    ASSERT_EQ(KovCS_TermSubSystem(s(), kKovCSSubStorage), 0);
    ASSERT_EQ(KovCS_TermSubSystem(s(), kKovCSSubMessages), 0);
    EXPECT_EQ(L().sm_shutdown, 1);
    EXPECT_EQ(L().msg_term, 1);
    EXPECT_EQ(flags() & kAllSubsystemBits, 0u);
}

TEST_F(Bracket, ReleasingASubsystemThatWasNeverStartedGives6) {
    for (int type : {kKovCSSubDatabase, kKovCSSubStorage, kKovCSSubMessages}) {
        EXPECT_EQ(KovCS_TermSubSystem(s(), type), kKovCSFailed) << type;
        EXPECT_EQ(flags() & kAllSubsystemBits, 0u) << type;
    }
    EXPECT_EQ(KovCS_InitSubSystem(s(), 3), kKovCSFailed);
    EXPECT_EQ(KovCS_TermSubSystem(s(), -1), kKovCSFailed);
}

// --- Cancel -------------------------------------------------------------------

TEST_F(Bracket, AnOperationThatEndsWithZeroAfterACancelReturns1) {
    ASSERT_EQ(KovCS_Startup(s()), 0);
    EXPECT_EQ(KovCS_Cancel(s()), s());
    EXPECT_EQ(L().db_cancel_set, 1);  // the running statement is stopped
    EXPECT_EQ(KovCS_Shutdown(s(), 0), kKovCSCancelled);
    EXPECT_EQ(KovCS_IsCancelled(s()), 0);  // cleared by the outermost exit
    ASSERT_EQ(KovCS_Startup(s()), 0);      // the next operation runs
    EXPECT_EQ(KovCS_Shutdown(s(), 0), 0);
}

TEST_F(Bracket, ACancelDuringANestedOperationStaysUntilTheOutermostEnds) {
    ASSERT_EQ(KovCS_Startup(s()), 0);
    ASSERT_EQ(KovCS_Startup(s()), 0);
    KovCS_Cancel(s());
    EXPECT_EQ(KovCS_Shutdown(s(), 0), kKovCSCancelled);
    EXPECT_EQ(KovCS_IsCancelled(s()), 1);
    KovCS_CancelClear(s());  // an open local operation keeps its mark
    EXPECT_EQ(KovCS_IsCancelled(s()), 1);
    EXPECT_EQ(KovCS_Startup(s()), kKovCSCancelled);  // a nested entry sees it
    EXPECT_EQ(KovCS_Shutdown(s(), 0), kKovCSCancelled);
    EXPECT_EQ(KovCS_IsCancelled(s()), 0);
    EXPECT_EQ(s()->conn.nesting, 0);
}

TEST_F(Bracket, ACancelMarksTheChainAndACancelledRemoteEntryReturns1) {
    auto node = std::make_unique<KovServerChain>();
    node->server.conn.kind = kKovConnTcpIp;  // no exchange open: nothing to abort
    s()->chain = node.get();
    KovCS_Cancel(s());
    EXPECT_EQ(KovCS_IsCancelled(&node->server), 1);
    EXPECT_EQ(L().db_cancel_set, 0);  // no operation open, nothing to stop

    EXPECT_EQ(KovCS_Startup(&node->server), kKovCSCancelled);
    EXPECT_EQ(KovCS_IsCancelled(&node->server), 0);  // a remote exit clears it
    KovCS_CancelClear(s());
    EXPECT_EQ(KovCS_IsCancelled(s()), 0);
}

// Another thread only interrupts the database, and only while an operation
// is open; the record's mark is its own thread's to set.
TEST_F(Bracket, AnInterruptFromAnotherThreadStopsOnlyAnOpenOperationsStatement) {
    struct Case {
        const char* name;
        bool open;
        int db_cancels;
    } cases[] = {{"no operation open", false, 0}, {"an operation open", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        L() = {};
        if (c.open) {
            ASSERT_EQ(KovCS_Startup(s()), 0);
        }
        std::thread([this] { KovCS_Interrupt(s()); }).join();
        EXPECT_EQ(L().db_cancel_set, c.db_cancels);
        EXPECT_EQ(flags() & kKovCF1Cancelled, 0u);
        if (c.open) {
            EXPECT_EQ(KovCS_Shutdown(s(), 0), 0);
        }
    }
}

// An interrupt that lands while an operation is open, and the operation's
// end, which releases the database context the interrupt used, on the real
// layers. The two threads order themselves through a relaxed flag, which
// orders them in time but makes no happens-before edge: only the bracket can
// make the interrupt's use of the context happen before its release, and a
// ThreadSanitizer build reports the race (failing this program) when it does
// not.
TEST(InterruptRealLayers, AnInterruptHappensBeforeTheExitThatReleasesTheContext) {
    dbtest::Database db("zelcs_interrupt");
    ASSERT_NE(db.ctx(), nullptr);
    KovDB_Shutdown(db.server());  // the bracket opens the database itself
    KovCS_RegisterSubsystems();
    dbtest::Record rec("[CFG]\nZEL_DB_ENGINE=ORVEX\nZEL_STORAGE_MANAGER=CACHE_ONLY\n",
                       db.path.c_str());
    KovServer* s = rec.server;
    s->conn.owner_uid = geteuid();
    s->conn.owner_gid = getegid();
    ASSERT_EQ(KovCS_Startup(s), 0);
    KovDBContext* ctx = s->conn.db;
    ASSERT_NE(ctx, nullptr);

    std::atomic<bool> interrupted{false};
    std::thread canceller([&] {
        KovCS_Interrupt(s);
        interrupted.store(true, std::memory_order_relaxed);
    });
    while (!interrupted.load(std::memory_order_relaxed)) std::this_thread::yield();
    EXPECT_EQ(ctx->cancel.load(std::memory_order_relaxed), 1);  // it landed
    EXPECT_EQ(KovCS_Shutdown(s, 0), 0);
    EXPECT_EQ(s->conn.db, nullptr);  // released by the exit
    canceller.join();
    KovCS_SetSubsystems(nullptr);
}

int polls_left = 0;
int Poll() {
    return polls_left > 0 ? polls_left-- : 0;
}

TEST_F(Bracket, TheCancelledTestPollsUntilThePollAnswersZero) {
    polls_left = 3;
    s()->cancel_poll = Poll;
    EXPECT_EQ(KovCS_IsCancelled(s()), 0);
    EXPECT_EQ(polls_left, 0);
}

// --- Inactivity ---------------------------------------------------------------

TEST_F(Bracket, InactivityLimitGives15AndKeepsGivingIt) {
    LogOn(0, 600, 601);
    EXPECT_EQ(KovCS_Startup(s()), kKovCSTimedOut);
    EXPECT_NE(flags() & kKovCF1TimedOut, 0u);
    EXPECT_EQ(L().db_startup, 0);
    EXPECT_EQ(s()->conn.nesting, 0);
    // Even when the user is fresh again, the connection stays timed out.
    sec_id_->last_activity = KovDate_GetCurrent('C');
    EXPECT_EQ(KovCS_Startup(s()), kKovCSTimedOut);
    EXPECT_EQ(KovCS_ServerTimeout(s()), kKovCSTimedOut);
    s()->conn.kind = kKovConnTcpIp;
    EXPECT_EQ(KovCS_Startup(s()), kKovCSTimedOut);
}

TEST_F(Bracket, InactivityCheckCases) {
    constexpr KovDateType kNever = std::numeric_limits<KovDateType>::max();
    const KovDateType now = KovDate_GetCurrent('C');
    struct Case {
        const char* what;
        KovDateType user_limit, system_limit, last;
        KovConnectFlags1 extra;
        KovCS want;
        bool records;  // the check records the activity
    };
    const Case cases[] = {
        {"system limit, within", 0, 600, now - 599, 0, 0, true},
        {"system limit, beyond", 0, 600, now - 601, 0, 15, false},
        {"user limit, within", 30, 5, now - 29, 0, 0, true},
        {"user limit, beyond", 30, 6000, now - 31, 0, 15, false},
        {"no limit for the user", -1, 1, now - 100000, 0, 0, false},
        {"no limits at all", 0, 0, now - 100000, 0, 0, false},
        {"negative last activity", 30, 600, -5, 0, 15, false},
        {"activity in the future", 30, 600, now + 1000, 0, 15, false},
        {"largest last activity", 30, 600, kNever, 0, 0, true},
        {"server's own record", 30, 600, now - 100000, kKovCF1OwnRecord, 0, false},
        {"own record, cancelled", 30, 600, now - 100000, kKovCF1OwnRecord | kKovCF1Cancelled, 1,
         false},
        {"cancelled, within", 30, 600, now, kKovCF1Cancelled, 1, true},
    };
    for (const Case& c : cases) {
        LogOn(c.user_limit, c.system_limit, 0);
        sec_id_->last_activity = c.last;
        s()->conn.flags1 = c.extra;
        EXPECT_EQ(KovCS_ServerTimeout(s()), c.want) << c.what;
        const KovDateType want_last = c.records ? KovDate_GetCurrent('C') : c.last;
        EXPECT_NEAR(static_cast<double>(sec_id_->last_activity), static_cast<double>(want_last), 1)
            << c.what;
    }
}

TEST_F(Bracket, WithoutALoggedOnUserThereIsNoLimit) {
    EXPECT_EQ(KovCS_ServerTimeout(s()), 0);
    LogOn(0, 600, 601);
    s()->system = nullptr;
    EXPECT_EQ(KovCS_ServerTimeout(s()), 0);
}

TEST_F(Bracket, TheExitRecordsTheUsersActivity) {
    LogOn(0, 600, 300);
    ASSERT_EQ(KovCS_Startup(s()), 0);
    sec_id_->last_activity = 0;
    EXPECT_EQ(KovCS_Shutdown(s(), 0), 0);
    EXPECT_GE(sec_id_->last_activity, KovDate_GetCurrent('C') - 1);
}

// --- Other small parts -------------------------------------------------------

TEST_F(Bracket, EntryNamesTheConnectionForMessagesAndForgetsTheLibraryLink) {
    std::strcpy(s()->server_name, "archive1");
    KovServer link{};
    s()->lib_conn = &link;
    ASSERT_EQ(KovCS_Startup(s()), 0);
    EXPECT_STREQ(s()->msg_name, "archive1");
    EXPECT_EQ(s()->lib_conn, nullptr);
    KovCS_Shutdown(s(), 0);
}

TEST_F(Bracket, ServerCodePageIsTheDatabasesOnALocalConnectionOnly) {
    std::int32_t cp = -1;
    EXPECT_EQ(KovCS_ServerCodePage(s(), &cp), 0);
    EXPECT_EQ(cp, 1208);
    s()->conn.kind = kKovConnTcpIp;
    EXPECT_EQ(KovCS_ServerCodePage(s(), &cp), kKovCSFailed);
    EXPECT_EQ(cp, 0);
}

// --- Effective ids --------------------------------------------------------------

// Runs `body` in a child process (effective ids are process-wide) and
// expects it to exit with 0; the child's exit code names the failed step.
void InChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(body());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

constexpr uid_t kOwnerUid = 65534;
constexpr gid_t kOwnerGid = 65533;

TEST_F(Bracket, TheOperationRunsAsTheOwnerGroupFirstAndEndsAsTheRealUser) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to change effective ids";
    InChild([this] {
        s()->conn.owner_uid = kOwnerUid;
        s()->conn.owner_gid = kOwnerGid;
        uid_t euid = 0;
        gid_t egid = 0;
        L().probe = [&] {
            euid = geteuid();
            egid = getegid();
        };
        // Had the user been changed first, the group change would have
        // been refused and the entry would fail.
        if (KovCS_Startup(s()) != 0) return 1;
        if (euid != kOwnerUid || egid != kOwnerGid) return 2;
        if (s()->conn.ids_unchanged) return 5;  // the exit has ids to give back
        // Likewise the exit must give the user back before the group.
        if (KovCS_Shutdown(s(), 0) != 0) return 3;
        if (geteuid() != 0 || getegid() != getgid()) return 4;
        return 0;
    });
}

TEST_F(Bracket, AnOwnerAlreadyEffectiveStillEndsAsTheRealUser) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to change effective ids";
    InChild([this] {
        // The process runs as the owner with other real ids: the entry has
        // nothing to switch, yet the exit must give the real ids back.
        if (setegid(kOwnerGid) != 0 || seteuid(kOwnerUid) != 0) return 1;
        s()->conn.owner_uid = kOwnerUid;
        s()->conn.owner_gid = kOwnerGid;
        uid_t euid = 0;
        L().probe = [&] { euid = geteuid(); };
        if (KovCS_Startup(s()) != 0) return 2;
        if (euid != kOwnerUid) return 3;
        if (s()->conn.ids_unchanged) return 6;  // the real ids differ
        if (KovCS_Shutdown(s(), 0) != 0) return 4;
        if (geteuid() != 0 || getegid() != getgid()) return 5;
        return 0;
    });
}

TEST_F(Bracket, AProcessRunningAsTheOwnerKeepsItsIdsAcrossOperations) {
    InChild([this] {
        s()->conn.owner_uid = getuid();
        s()->conn.owner_gid = getgid();
        for (int i = 0; i < 2; ++i) {
            if (KovCS_Startup(s()) != 0) return 1;
            if (geteuid() != getuid() || getegid() != getgid()) return 2;
            // Nothing was switched, so the exit has nothing to restore.
            if (!s()->conn.ids_unchanged) return 5;
            if (KovCS_Shutdown(s(), 0) != 0) return 3;
            if (geteuid() != getuid() || getegid() != getgid()) return 4;
        }
        return 0;
    });
}

// A process settled as the owner (as a server is after its start) keeps
// its ids and the mask 077 through its operations without asking for them;
// a connection of another owner in it is still switched, and a process
// settled twice with different owners is settled no more.
TEST_F(Bracket, ASettledProcessKeepsItsIdsAndMaskAndSwitchesOnlyOtherOwners) {
    InChild([this] {
        umask(077);
        KovCS_SettleProcess(getuid(), getgid());
        s()->conn.owner_uid = getuid();
        s()->conn.owner_gid = getgid();
        mode_t inside = 0;
        L().probe = [&] { inside = zelcsfake::CurrentUmask(); };
        for (int i = 0; i < 2; ++i) {
            if (KovCS_Startup(s()) != 0) return 1;
            if (inside != 077 || !s()->conn.ids_unchanged) return 2;
            if (geteuid() != getuid() || getegid() != getgid()) return 3;
            if (KovCS_Shutdown(s(), 0) != 0) return 4;
            if (zelcsfake::CurrentUmask() != 077) return 5;
        }
        // Another owner: without root the switch is refused, with it done.
        s()->conn.owner_uid = kOwnerUid;
        s()->conn.owner_gid = kOwnerGid;
        uid_t euid = 0;
        L().probe = [&] { euid = geteuid(); };
        const KovCS rc = KovCS_Startup(s());
        if (getuid() != 0) return rc == 6 ? 0 : 6;
        if (rc != 0 || euid != kOwnerUid || s()->conn.ids_unchanged) return 7;
        if (KovCS_Shutdown(s(), 0) != 0 || geteuid() != 0) return 8;
        // Settled again as someone else: the mask is asked for again.
        KovCS_SettleProcess(kOwnerUid, kOwnerGid);
        s()->conn.owner_uid = getuid();
        s()->conn.owner_gid = getgid();
        umask(022);
        L().probe = [&] { inside = zelcsfake::CurrentUmask(); };
        if (KovCS_Startup(s()) != 0 || inside != 077) return 9;
        if (KovCS_Shutdown(s(), 0) != 0 || zelcsfake::CurrentUmask() != 022) return 10;
        return 0;
    });
}

TEST_F(Bracket, KeepUserIdsLeavesTheIdsAlone) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to change effective ids";
    InChild([this] {
        s()->conn.owner_uid = kOwnerUid;
        s()->conn.owner_gid = kOwnerGid;
        s()->conn.flags2 = kKovCF2KeepUserIds;
        uid_t euid = 1;
        L().probe = [&] { euid = geteuid(); };
        if (KovCS_Startup(s()) != 0) return 1;
        if (euid != 0) return 2;
        return KovCS_Shutdown(s(), 0) == 0 ? 0 : 3;
    });
}

TEST_F(Bracket, AnIdThatCannotBeTakenFailsTheEntry) {
    InChild([this] {
        // An unprivileged process cannot become another user.
        if (getuid() == 0 && (setegid(kOwnerGid) != 0 || seteuid(kOwnerUid) != 0)) return 1;
        s()->conn.owner_uid = kOwnerUid + 1;
        s()->conn.owner_gid = getegid();
        if (KovCS_Startup(s()) != 6) return 2;
        if (s()->conn.nesting != 0 || L().db_startup != 0) return 3;
        return 0;
    });
}

}  // namespace
}  // namespace zelcs_core_test
