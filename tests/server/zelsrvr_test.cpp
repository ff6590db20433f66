// Server context copies: what a copy repairs after the member copy (link
// pointer, transport slots, its hold on the shared system parameters,
// stale-flag index), and that a copy owns nothing its source frees:
// freeing copies in any order, also from the thread that used them, leaves
// the source's locks, heap members and parameters intact (AddressSanitizer
// reports any double free or use after free), and the last holder of
// shared parameters frees them. A change through a connection's record
// reaches no other holder. Stale system parameters are read again, and the
// trace follows them. The owner of a connection's private files is the process
// and thread that name themselves, also in a child forked after the parent
// did.

#include "server/zelsrvr.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/zelos.h"
#include "platform/zeltrace.h"
#include "server/zelsrvmn.h"
#include "server/zelsrvr_proc.h"
#include "server/zelsrvr_request.h"
#include "server/zelsrvr_start.h"
#include "wire/zelxport_disp.h"
#include "wire/zelxport_ops.h"

namespace zelsrvr_test {

namespace {

// The accepting process's context with everything a copy could wrongly
// take over: owned locks, a heap instance name and configuration, cached
// system parameters, a self link with transport state.
class ContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx_.reset(KovSERVP_NewContext());
        ASSERT_NE(ctx_, nullptr);
        KovServerContext* c = ctx_.get();
        KovSERVP_SetHandle(c);
        std::strcpy(c->own.server_name, "libsrv");
        c->own.conn.instance = ZelOS_strdup("INST");
        c->own.conn.cfg = ZelOS_strdup("[@SRV@_INST]\nPORT=1445\n");
        c->own.conn.xport_pri = reinterpret_cast<KovXportPri*>(0x1);
        c->own.conn.listener_word = 5;
        c->own.library = &c->link;
        c->link.conn.transport[0] = 11;
        c->link.conn.xport_pri = reinterpret_cast<KovXportPri*>(0x2);
        cached_ = static_cast<KovSystem*>(std::calloc(1, sizeof(KovSystem)));
        cached_->passwd_exp = 90;
        std::strcpy(cached_->buf_resv, "TRACE");
        c->own.system = cached_;
        ASSERT_EQ(KovSERVP_MakeContextLock(c, kKovLockPoolThread), 0);
        ASSERT_EQ(KovSERVP_MakeContextLock(c, kKovLockPeer), 0);
    }

    void TearDown() override {
        KovServerContext* c = ctx_.get();
        // The source's own are still alive: use them, then release them.
        ZelOS_WaitForMutex(c->pcb.locks[kKovLockPoolThread]);
        ZelOS_ReleaseMutex(c->pcb.locks[kKovLockPoolThread]);
        EXPECT_STREQ(c->own.conn.instance, "INST");
        KovSERVP_DestroyContextLocks(c);
        KovPRIV_FreeServerConnectionInfo(&c->own.conn);
        std::free(cached_);
        KovSERVP_SetHandle(nullptr);
    }

    struct Free {
        void operator()(KovServerContext* c) const { KovSERVP_FreeContext(c); }
    };
    std::unique_ptr<KovServerContext, Free> ctx_;
    KovSystem* cached_ = nullptr;
};

TEST_F(ContextTest, ConnectionCopyRepairsWhatTheByteCopyShares) {
    EXPECT_EQ(KovSERVP_GetHandle(), ctx_.get());
    KovServerContext* copy = nullptr;
    ASSERT_EQ(KovSERVP_CopyContext(ctx_.get(), kKovCopyConnection, -1, &copy), 0);
    ASSERT_NE(copy, nullptr);

    // The link pointer follows into the copy, never to the source's link.
    EXPECT_EQ(copy->own.library, &copy->link);
    EXPECT_EQ(copy->link.conn.transport[0], 0);
    EXPECT_EQ(copy->link.conn.xport_pri, nullptr);
    EXPECT_EQ(copy->own.conn.xport_pri, nullptr);
    EXPECT_EQ(copy->own.conn.listener_word, 0);
    // Parameters of its own, filled from the cached ones.
    ASSERT_NE(copy->own.system, nullptr);
    EXPECT_EQ(copy->own.system, copy->system);
    EXPECT_NE(copy->own.system, cached_);
    EXPECT_EQ(copy->own.system->passwd_exp, 90);
    EXPECT_STREQ(copy->own.system->buf_resv, "TRACE");
    EXPECT_EQ(copy->pcb.stale_index, -1);
    // Locks are shared by reference and not owned.
    EXPECT_EQ(copy->pcb.locks[kKovLockPoolThread], ctx_->pcb.locks[kKovLockPoolThread]);
    EXPECT_EQ(copy->pcb.owned_locks, 0u);
    // The read-only configuration is shared.
    EXPECT_EQ(copy->own.conn.cfg, ctx_->own.conn.cfg);

    // The source is unchanged.
    EXPECT_EQ(ctx_->own.library, &ctx_->link);
    EXPECT_EQ(ctx_->link.conn.transport[0], 11);
    KovSERVP_FreeContext(copy);
}

// A connection's copy gets the parameters whether the source's record
// points at a separate record (as a test or an early start may leave it)
// or at the source's shared parameters (as the server runs once they were
// read): the copy's record points at parameters the copy holds, the
// source's own shared ones when it has them, and they outlive the source's
// hold.
TEST_F(ContextTest, ConnectionCopyHasTheParametersWhereverTheSourceKeepsThem) {
    KovServerContext* c = ctx_.get();
    const int before = KovSERVP_SharedSystems();
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "the source's shared parameters" : "a separate record");
        if (shared) {
            ASSERT_EQ(KovSERVP_SetSystem(c, cached_), 0);
            EXPECT_EQ(c->own.system, c->system);
            EXPECT_EQ(c->link.system, c->system);
        }
        KovServerContext* copy = nullptr;
        ASSERT_EQ(KovSERVP_CopyContext(c, kKovCopyConnection, -1, &copy), 0);
        EXPECT_EQ(copy->own.system, copy->system);
        EXPECT_EQ(copy->own.system == c->system, shared);
        if (shared) {
            EXPECT_EQ(copy->link.system, copy->system);
        }
        EXPECT_EQ(std::memcmp(copy->own.system, cached_, sizeof *cached_), 0);
        // The source lets go first: the copy still reads them.
        if (shared) KovSERVP_DropSystem(c);
        EXPECT_EQ(copy->own.system->passwd_exp, 90);
        EXPECT_EQ(KovSERVP_SharedSystems(), before + 1);
        KovSERVP_FreeContext(copy);
        EXPECT_EQ(KovSERVP_SharedSystems(), before);
    }
    c->own.system = cached_;
}

// A change written through a connection's record (a system update) is
// written in place where nobody else holds the parameters, and otherwise
// goes to a record of the connection's own, leaving the others' as they
// were; a second change while that record is shared in turn (with a
// worker) replaces it. Every record is freed with its last holder.
TEST_F(ContextTest, AChangeReachesNoOtherHolder) {
    KovServerContext* c = ctx_.get();
    const int before = KovSERVP_SharedSystems();
    ASSERT_EQ(KovSERVP_SetSystem(c, cached_), 0);
    KovSystem changed = *cached_;
    changed.passwd_exp = 30;

    // Held by the accepting context and one connection: the connection
    // gets its own record; a second change goes to the same record.
    KovServerContext* conn = nullptr;
    ASSERT_EQ(KovSERVP_CopyContext(c, kKovCopyConnection, -1, &conn), 0);
    ASSERT_EQ(KovSERVP_ChangeSystem(&conn->own.system, &changed), 0);
    KovSystem* const own = conn->own.system;
    EXPECT_NE(own, c->system);
    EXPECT_EQ(conn->system, c->system);
    EXPECT_EQ(own->passwd_exp, 30);
    EXPECT_EQ(c->own.system->passwd_exp, 90);
    changed.passwd_exp = 31;
    ASSERT_EQ(KovSERVP_ChangeSystem(&conn->own.system, &changed), 0);
    EXPECT_EQ(conn->own.system, own);
    EXPECT_EQ(own->passwd_exp, 31);

    // A worker holds what its connection holds; its change leaves the
    // connection's record alone.
    KovServerContext* worker = nullptr;
    ASSERT_EQ(KovSERVP_CopyContext(conn, kKovCopyWorker, -1, &worker), 0);
    EXPECT_EQ(worker->own.system, own);
    changed.passwd_exp = 32;
    ASSERT_EQ(KovSERVP_ChangeSystem(&worker->own.system, &changed), 0);
    EXPECT_NE(worker->own.system, own);
    EXPECT_EQ(worker->own.system->passwd_exp, 32);
    EXPECT_EQ(own->passwd_exp, 31);
    EXPECT_EQ(KovSERVP_SharedSystems(), before + 3);
    KovSERVP_FreeContext(worker);
    EXPECT_EQ(KovSERVP_SharedSystems(), before + 2);

    // Held by the connection alone (the accepting context took others):
    // written in place.
    KovSystem fresh = *cached_;
    fresh.passwd_exp = 60;
    ASSERT_EQ(KovSERVP_SetSystem(c, &fresh), 0);
    KovSystem* const first = conn->system;
    ASSERT_NE(first, c->system);
    KovSystem* record = first;
    changed.passwd_exp = 33;
    ASSERT_EQ(KovSERVP_ChangeSystem(&record, &changed), 0);
    EXPECT_EQ(record, first);
    EXPECT_EQ(first->passwd_exp, 33);
    EXPECT_EQ(c->own.system->passwd_exp, 60);

    // A record that is not shared is written in place.
    KovSystem plain = *cached_;
    KovSystem* plain_record = &plain;
    ASSERT_EQ(KovSERVP_ChangeSystem(&plain_record, &changed), 0);
    EXPECT_EQ(plain_record, &plain);
    EXPECT_EQ(plain.passwd_exp, 33);

    KovSERVP_FreeContext(conn);
    KovSERVP_DropSystem(c);
    EXPECT_EQ(KovSERVP_SharedSystems(), before);
    c->own.system = cached_;
}

TEST_F(ContextTest, CopyKinds) {
    struct {
        const char* name;
        KovContextCopyKind kind;
        int object_server;
        int stale;
        bool private_system;
    } cases[] = {
        {"connection", kKovCopyConnection, 0, -1, true},
        {"worker", kKovCopyWorker, 0, -1, true},
        {"database server", kKovCopyDbServer, 0, 3, false},
        {"connection on an object server", kKovCopyConnection, 1, -1, false},
    };
    ASSERT_EQ(KovSERVP_SetSystem(ctx_.get(), cached_), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx_->pcb.is_object_server = c.object_server;
        KovServerContext* copy = nullptr;
        ASSERT_EQ(KovSERVP_CopyContext(ctx_.get(), c.kind, c.stale, &copy), 0);
        // The source's parameters, or none (and no hold on them).
        EXPECT_EQ(copy->own.system, c.private_system ? ctx_->system : nullptr);
        EXPECT_EQ(copy->system, copy->own.system);
        EXPECT_EQ(copy->link.system, copy->own.system);
        EXPECT_EQ(copy->pcb.stale_index, c.stale);
        KovSERVP_FreeContext(copy);
    }
    KovSERVP_DropSystem(ctx_.get());
    ctx_->own.system = cached_;
}

TEST_F(ContextTest, LinkToAnotherRecordIsKept) {
    KovServer other{};
    ctx_->own.library = &other;
    KovServerContext* copy = nullptr;
    ASSERT_EQ(KovSERVP_CopyContext(ctx_.get(), kKovCopyConnection, -1, &copy), 0);
    EXPECT_EQ(copy->own.library, &other);
    EXPECT_EQ(copy->link.conn.transport[0], 11);  // the copy's link is not in use
    KovSERVP_FreeContext(copy);
}

// A worker and its connection share the worker and peer locks; each frees
// its own copy in either order and only the maker destroys a lock.
TEST_F(ContextTest, WorkerSharesLocksWithItsConnection) {
    KovServerContext* conn = nullptr;
    KovServerContext* worker = nullptr;
    ASSERT_EQ(KovSERVP_CopyContext(ctx_.get(), kKovCopyConnection, -1, &conn), 0);
    ASSERT_EQ(KovSERVP_MakeContextLock(conn, kKovLockWorker), 0);
    ASSERT_EQ(KovSERVP_CopyContext(conn, kKovCopyWorker, -1, &worker), 0);
    EXPECT_EQ(worker->pcb.locks[kKovLockWorker], conn->pcb.locks[kKovLockWorker]);
    EXPECT_EQ(worker->pcb.owned_locks, 0u);
    // The worker makes its own upload lock; the connection uses it unowned.
    ASSERT_EQ(KovSERVP_MakeContextLock(worker, kKovLockUpload), 0);
    KovSERVP_ShareContextLock(conn, worker, kKovLockUpload);
    worker->pcb.peer = conn;
    conn->pcb.peer = worker;

    ZelOS_WaitForMutex(worker->pcb.locks[kKovLockWorker]);
    ZelOS_ReleaseMutex(worker->pcb.locks[kKovLockWorker]);
    conn->pcb.locks[kKovLockUpload] = nullptr;  // the connection lets go first
    conn->pcb.peer = nullptr;
    KovSERVP_FreeContext(worker);
    // The connection's worker lock is still its own and alive.
    ZelOS_WaitForMutex(conn->pcb.locks[kKovLockWorker]);
    ZelOS_ReleaseMutex(conn->pcb.locks[kKovLockWorker]);
    KovSERVP_FreeContext(conn);
}

// A connection thread frees its copy when it ends.
void* ThreadBody(void* arg) {
    auto* copy = static_cast<KovServerContext*>(arg);
    ZelOS_WaitForMutex(copy->pcb.locks[kKovLockPeer]);
    copy->own.msg_text[0] = 'x';
    ZelOS_ReleaseMutex(copy->pcb.locks[kKovLockPeer]);
    KovSERVP_FreeContext(copy);
    return nullptr;
}

TEST_F(ContextTest, ThreadsFreeTheirCopies) {
    const int before = KovSERVP_SharedSystems();
    ASSERT_EQ(KovSERVP_SetSystem(ctx_.get(), cached_), 0);
    ZelOSThreadId threads[4];
    for (auto& t : threads) {
        KovServerContext* copy = nullptr;
        ASSERT_EQ(KovSERVP_CopyContext(ctx_.get(), kKovCopyConnection, -1, &copy), 0);
        ASSERT_EQ(ZelOS_ThreadCreateJoinable(ThreadBody, 2 * 1024 * 1024, copy, &t), 0);
    }
    for (auto& t : threads) ZelOS_ThreadJoin(t);
    EXPECT_EQ(ctx_->own.msg_text[0], '\0');
    EXPECT_EQ(ctx_->own.system->passwd_exp, 90);
    KovSERVP_DropSystem(ctx_.get());
    EXPECT_EQ(KovSERVP_SharedSystems(), before);
    ctx_->own.system = cached_;
}

}  // namespace

// --- Refreshed system parameters ---------------------------------------------

// What the fake database answers for the system parameters: trace on,
// component 3 at every level.
KovCS FreshSystem(KovServer*, KovSystem** out) {
    auto* system = static_cast<KovSystem*>(std::calloc(1, sizeof(KovSystem)));
    if (system == nullptr) return 9;
    system->passwd_min_len = 7;
    system->buf_resv[0] = 1;
    system->buf_resv[3] = 0x1F;
    *out = system;
    return 0;
}

// A marked context re-reads the parameters once, and the trace follows
// them, unless the environment fixes the trace's settings.
TEST(SystemRefresh, StaleParametersAreReadAgainAndSetTheTrace) {
    const char* tmp = std::getenv("ZEL_TEST_TMP");
    const std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/refresh." +
                             std::to_string(getpid()) + ".trc";
    KovXportOps ops{};
    ops.system_get_info = FreshSystem;
    KovXPORT_SetServerOps(&ops);
    std::unique_ptr<KovServerContext, void (*)(KovServerContext*)> ctx(KovSERVP_NewContext(),
                                                                        KovSERVP_FreeContext);
    ASSERT_NE(ctx, nullptr);
    ctx->pcb.stale_index = 0;
    ASSERT_EQ(KovSERVP_MakeStaleFlags(1), 0);

    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "ZEL_SRVR_UPDATE_TRACE set" : "unset");
        if (fixed)
            setenv("ZEL_SRVR_UPDATE_TRACE", "1", 1);
        else
            unsetenv("ZEL_SRVR_UPDATE_TRACE");
        ASSERT_EQ(KovTRACE_Init(path.c_str(), "0", kKovTraceText, "test", 0, 0, 0), 0);
        KovSystem none{};
        ASSERT_EQ(KovSERVP_SetSystem(ctx.get(), &none), 0);

        // Not marked: nothing is read.
        EXPECT_EQ(KovSERVP_GetSystemInfo(ctx.get()), 0);
        EXPECT_EQ(ctx->own.system->passwd_min_len, 0);

        KovSERVP_MarkSystemStale();
        EXPECT_EQ(KovSERVP_GetSystemInfo(ctx.get()), 0);
        EXPECT_EQ(ctx->own.system->passwd_min_len, 7);
        EXPECT_EQ(ctx->own.system, ctx->system);
        EXPECT_EQ(KovTRACE_On(3, kKovTraceDebug), !fixed);
        KovTRACE_Term();
    }
    unsetenv("ZEL_SRVR_UPDATE_TRACE");
    KovSERVP_FreeStaleFlags();
    KovXPORT_SetServerOps(nullptr);
    std::remove(path.c_str());
}
// What the records hold when the server ends: system parameters read at
// start-up or again after an update are the context's shared ones, let go
// of with the context; a separate record is freed through the program's
// hook.
std::atomic<int> g_system_frees{0};
void CountingSystemFree(KovSystem* system) {
    ++g_system_frees;
    std::free(system);
}

TEST(ReleaseRecords, FreesOnlyParametersThatAreNotTheContextsOwn) {
    static const KovSERVHooks hooks = [] {
        KovSERVHooks h{};
        h.system_free = CountingSystemFree;
        return h;
    }();
    KovSERV_SetHooks(&hooks);
    struct Case {
        const char* name;
        bool own_copy;
        int frees;
    } cases[] = {{"the context's own copy", true, 0}, {"a separate record", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_system_frees = 0;
        std::unique_ptr<KovServerContext, void (*)(KovServerContext*)> ctx(
            KovSERVP_NewContext(), KovSERVP_FreeContext);
        ASSERT_NE(ctx, nullptr);
        ctx->own.library = &ctx->link;
        const int before = KovSERVP_SharedSystems();
        if (c.own_copy) {
            const KovSystem values{};
            ASSERT_EQ(KovSERVP_SetSystem(ctx.get(), &values), 0);
            EXPECT_EQ(ctx->link.system, ctx->system);
        } else {
            ctx->own.system = static_cast<KovSystem*>(std::calloc(1, sizeof(KovSystem)));
        }
        KovSERVP_ReleaseRecords(ctx.get());
        EXPECT_EQ(g_system_frees.load(), c.frees);
        EXPECT_EQ(ctx->own.system, nullptr);
        EXPECT_EQ(ctx->link.system, nullptr);
        EXPECT_EQ(KovSERVP_SharedSystems(), before);
    }
    KovSERV_SetHooks(nullptr);
}

TEST(PrivateFiles, OwnerIsTheProcessThatNamesItselfAlsoInAForkedChild) {
    std::unique_ptr<KovServerContext, void (*)(KovServerContext*)> ctx(KovSERVP_NewContext(),
                                                                       KovSERVP_FreeContext);
    ASSERT_NE(ctx, nullptr);
    KovSERVP_OwnPrivateFiles(ctx.get());
    EXPECT_EQ(ctx->pcb.tmp_owner_pid, getpid());
    EXPECT_EQ(ctx->pcb.tmp_owner_tid, static_cast<std::uint64_t>(ZelOS_GetThreadID()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ctx->pcb.tmp_owner_pid = 0;
        KovSERVP_OwnPrivateFiles(ctx.get());
        _exit(ctx->pcb.tmp_owner_pid == getpid() && ctx->pcb.tmp_owner_pid != getppid() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    KovSERVP_OwnPrivateFiles(ctx.get());
    EXPECT_EQ(ctx->pcb.tmp_owner_pid, getpid());
}
}  // namespace zelsrvr_test
