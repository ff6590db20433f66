// Entry and exit of request operations (see zelcs_core.h): the inactivity
// check, the switch to the instance owner's ids and file-creation mask, the
// subsystems opened on demand and held, and the cancel state of a
// connection and its chain.
//
// Every change this module makes to the first flag word is an atomic
// read-modify-write, so that a mark set while the word is read elsewhere in
// the same thread's call chain (a callback) is never lost. Another thread
// never writes the record: it interrupts the database through
// KovCS_Interrupt, which reads only the nesting count (atomic here, the one
// place that changes it), the first flag word and the connection kind
// (fixed), and which agrees with the outermost exit under one lock.

#include "server/zelcs_core.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/zeldate.h"
#include "platform/zeltrace.h"
#include "wire/zelcs_results.h"
#include "wire/zelxport_cancel.h"

namespace {

// --- Trace -------------------------------------------------------------------

void TraceEnter(const char* fn) {
    if (KovTRACE_On(kKovTraceCompServer, kKovTraceEnter)) {
        KovTRACE_Function = fn;
        KovTRACE_PEnter(nullptr);
    }
}

KovCS TraceReturn(const char* fn, KovCS rc) {
    if (KovTRACE_On(kKovTraceCompServer, kKovTraceEnter)) {
        KovTRACE_Function = fn;
        KovTRACE_PReturn("RC=%d", rc);
    }
    return rc;
}

#define TRACE_WARN(fn, ...)                                    \
    do {                                                       \
        if (KovTRACE_On(kKovTraceCompServer, kKovTraceWarn)) { \
            KovTRACE_Function = fn;                            \
            KovTRACE_PWarning(__VA_ARGS__);                    \
        }                                                      \
    } while (0)

// --- The subsystem table -----------------------------------------------------

const KovCSSubsystems kNoSubsystems{};
std::atomic<const KovCSSubsystems*> Subsystems{nullptr};

const KovCSSubsystems& Subs() {
    const KovCSSubsystems* t = Subsystems.load(std::memory_order_acquire);
    return t ? *t : kNoSubsystems;
}

// --- Flags ------------------------------------------------------------------

std::atomic_ref<KovConnectFlags1> Flags1(KovServer* server) {
    return std::atomic_ref<KovConnectFlags1>(server->conn.flags1);
}

bool Has(KovServer* server, KovConnectFlags1 bits) {
    return (Flags1(server).load() & bits) != 0;
}
void Set(KovServer* server, KovConnectFlags1 bits) {
    Flags1(server).fetch_or(bits);
}
void Clear(KovServer* server, KovConnectFlags1 bits) {
    Flags1(server).fetch_and(~bits);
}

// The nesting count of request operations: read by KovCS_Interrupt from
// another thread.
std::atomic_ref<std::int32_t> Nesting(KovServer* server) {
    return std::atomic_ref<std::int32_t>(server->conn.nesting);
}

// An interrupt from another thread and the end of the operation it aims
// at agree under this lock: the interrupt finds the operation open and
// stops its statement before the outermost exit lowers the count, or finds
// it closed and does nothing. So the exit, which clears the database's
// cancel flag and may then release the database context, always comes
// after the interrupt that used that context: an interrupt never reaches a
// context being freed, nor leaves its flag set for the next operation of a
// context that stays. Held only to look at the count and interrupt, or to
// lower it; one for the process, as interrupts are rare and short.
std::mutex g_interrupt_mu;

// Lowers the nesting count; whether the outermost operation has ended. Only
// the record's own thread changes the count, so a nested exit needs no
// lock.
bool Leave(KovServer* server) {
    if (Nesting(server).load() > 1) return Nesting(server).fetch_sub(1) == 1;
    std::lock_guard<std::mutex> hold(g_interrupt_mu);
    return Nesting(server).fetch_sub(1) == 1;
}

bool IsLocal(const KovServer* server) {
    return server->conn.kind == kKovConnLocal;
}

// The other subsystems' bits that are set while one subsystem is held or
// released, so that only the wanted one is opened on demand.
KovConnectFlags1 OtherBits(int type) {
    switch (type) {
        case kKovCSSubDatabase:
            return kKovCF1MsgHeld | kKovCF1SmHeld;
        case kKovCSSubStorage:
            return kKovCF1DbHeld | kKovCF1MsgHeld;
        default:
            return kKovCF1SmHeld;
    }
}

// Sets `bits` for the duration of a hold or release and puts their
// previous values back afterwards.
class OtherBitsSet {
  public:
    OtherBitsSet(KovServer* server, KovConnectFlags1 bits)
        : server_(server), bits_(bits), before_(Flags1(server).fetch_or(bits) & bits) {}
    ~OtherBitsSet() { Clear(server_, bits_ & ~before_); }
    OtherBitsSet(const OtherBitsSet&) = delete;
    OtherBitsSet& operator=(const OtherBitsSet&) = delete;

  private:
    KovServer* server_;
    KovConnectFlags1 bits_;
    KovConnectFlags1 before_;
};

// --- Inactivity check -----------------------------------------------------------

constexpr KovDateType kNever = std::numeric_limits<KovDateType>::max();

KovCS CancelledResult(KovServer* server) {
    return KovCS_IsCancelled(server) ? kKovCSCancelled : 0;
}

KovCS CheckTimeOut(KovServer* server) {
    if (Has(server, kKovCF1OwnRecord)) return CancelledResult(server);
    if (Has(server, kKovCF1TimedOut)) return kKovCSTimedOut;

    KovSecId* user = server->sec_id;
    const KovSystem* system = server->system;
    if (user == nullptr || system == nullptr || user->time_out < 0 ||
        (user->time_out == 0 && system->time_out <= 0))
        return CancelledResult(server);

    const KovDateType now = KovDate_GetCurrent('C');
    const KovDateType last = user->last_activity;
    bool timed_out = now < 0 || last < 0 || (now < last && last != kNever);
    if (!timed_out && now >= last) {
        const KovDateType idle = now - last;
        timed_out = user->time_out > 0 ? idle > user->time_out : idle > system->time_out;
    }
    if (timed_out) {
        Set(server, kKovCF1TimedOut);
        TRACE_WARN("KovCSP_CheckTimeOut", "inactivity limit exceeded");
        return kKovCSTimedOut;
    }
    user->last_activity = now;
    return CancelledResult(server);
}

// --- Effective ids ----------------------------------------------------------

// The owner a settled process runs as for good (KovCS_SettleProcess). The
// ids are written before the mark is published and never after.
struct SettledIds {
    std::atomic<bool> set{false};
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};
SettledIds g_settled;

// Whether the process is settled as the owner of `server`'s connection:
// its ids and the mask 077 are in force already.
bool Settled(const KovServer* server) {
    return g_settled.set.load(std::memory_order_acquire) &&
           g_settled.uid == server->conn.owner_uid && g_settled.gid == server->conn.owner_gid;
}

// Switches to the owner's ids: the group first, while the process may
// still change it, then the user. 0 or 6. When the process already runs as
// the owner with its real and effective ids alike, as a server does after
// its start, nothing is switched and the connection is marked so that the
// exit, whose restore of the real ids would change nothing, skips it. Each
// pair of ids is read with one system call.
KovCS BecomeOwner(KovServer* server) {
    const gid_t gid = static_cast<gid_t>(server->conn.owner_gid);
    const uid_t uid = static_cast<uid_t>(server->conn.owner_uid);
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0)
        return kKovCSFailed;
    server->conn.ids_unchanged = ruid == uid && euid == uid && rgid == gid && egid == gid;
    if (egid != gid && setegid(gid) != 0) {
        TRACE_WARN("KovCS_Startup", "setegid(%u) failed", static_cast<unsigned>(gid));
        return kKovCSFailed;
    }
    if (euid != uid && seteuid(uid) != 0) {
        TRACE_WARN("KovCS_Startup", "seteuid(%u) failed", static_cast<unsigned>(uid));
        return kKovCSFailed;
    }
    return 0;
}

// Back to the real ids: the user first, which gives back the right to
// change the group, then the group. Each pair of ids is read with one
// system call. Nothing to do when the entry found the real ids in force.
void BecomeReal(KovServer* server) {
    if (server->conn.ids_unchanged) return;
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (getresuid(&ruid, &euid, &suid) == 0 && euid != ruid && seteuid(ruid) != 0)
        TRACE_WARN("KovCS_Shutdown", "seteuid(%u) failed", static_cast<unsigned>(ruid));
    if (getresgid(&rgid, &egid, &sgid) == 0 && egid != rgid && setegid(rgid) != 0)
        TRACE_WARN("KovCS_Shutdown", "setegid(%u) failed", static_cast<unsigned>(rgid));
}

// --- Opening and closing the subsystems --------------------------------------

KovCS OpenDatabase(KovServer* server) {
    const auto& s = Subs();
    return s.db_startup ? s.db_startup(server) : kKovCSFailed;
}

KovCS OpenMessages(KovServer* server) {
    const auto& s = Subs();
    return s.msg_init ? s.msg_init(server, 0) : 0;
}

KovCS OpenStorage(KovServer* server) {
    const auto& s = Subs();
    return s.sm_startup ? s.sm_startup(server) : kKovCSFailed;
}

// Steps 4 to 6 of the outermost entry: whatever is neither started nor held
// is opened, in the order database, message log, storage.
KovCS OpenIfNeeded(KovServer* server) {
    KovCS rc = 0;
    if (!Has(server, kKovCF1DbStarted | kKovCF1DbHeld)) {
        rc = OpenDatabase(server);
        if (rc != 0) return rc;
        Set(server, kKovCF1DbStarted);
    }
    if (!Has(server, kKovCF1MsgStarted | kKovCF1MsgHeld)) {
        rc = OpenMessages(server);
        if (rc != 0) return rc;
        Set(server, kKovCF1MsgStarted);
    }
    if (!Has(server, kKovCF1SmStarted | kKovCF1SmHeld)) {
        rc = OpenStorage(server);
        if (rc != 0) return rc;
        Set(server, kKovCF1SmStarted);
    }
    return 0;
}

// The outermost exit: closes what is started and not held, in the reverse
// order of opening.
void CloseIfNotHeld(KovServer* server) {
    const auto& s = Subs();
    if (Has(server, kKovCF1DbStarted) && s.db_cancel) s.db_cancel(server, 0);
    const KovConnectFlags1 f = Flags1(server).load();
    if ((f & kKovCF1SmStarted) && !(f & kKovCF1SmHeld)) {
        if (s.sm_shutdown) s.sm_shutdown(server);
        Clear(server, kKovCF1SmStarted);
    }
    if ((f & kKovCF1MsgStarted) && !(f & kKovCF1MsgHeld)) {
        if (s.msg_term) s.msg_term();
        Clear(server, kKovCF1MsgStarted);
    }
    if ((f & kKovCF1DbStarted) && !(f & kKovCF1DbHeld)) {
        if (s.db_shutdown) s.db_shutdown(server);
        Clear(server, kKovCF1DbStarted);
    }
}

// Applies `fn` to every connection of the chain, then to the connection.
template <typename Fn>
void ForChainAndSelf(KovServer* server, Fn fn) {
    for (KovServerChain* node = server->chain; node != nullptr; node = node->next)
        fn(&node->server);
    fn(server);
}

}  // namespace

// --- Table ------------------------------------------------------------------

void KovCS_SetSubsystems(const KovCSSubsystems* table) {
    Subsystems.store(table, std::memory_order_release);
}

const KovCSSubsystems* KovCS_GetSubsystems() {
    return &Subs();
}

void KovCS_SettleProcess(std::uint32_t uid, std::uint32_t gid) {
    // Once settled the owner stays: a second, different declaration is a
    // caller's mistake and leaves the process unsettled.
    if (g_settled.set.load(std::memory_order_acquire)) {
        if (g_settled.uid != uid || g_settled.gid != gid) g_settled.set.store(false);
        return;
    }
    g_settled.uid = uid;
    g_settled.gid = gid;
    g_settled.set.store(true, std::memory_order_release);
}

// --- Entry and exit ---------------------------------------------------------

KovCS KovCS_Startup(KovServer* server) {
    if (server == nullptr) return kKovCSFailed;
    TraceEnter("KovCS_Startup");
    server->lib_conn = nullptr;
    static_assert(sizeof server->msg_name == sizeof server->server_name);
    std::memcpy(server->msg_name, server->server_name, sizeof server->msg_name - 1);
    server->msg_name[sizeof server->msg_name - 1] = '\0';

    if (!IsLocal(server)) {
        const KovCS rc = CheckTimeOut(server);
        if (rc != 0) return TraceReturn("KovCS_Startup", KovCS_Shutdown(server, rc));
        return TraceReturn("KovCS_Startup", 0);
    }

    if (Nesting(server).fetch_add(1) + 1 == 1) {
        // The mask is set and the previous one saved before anything can
        // fail, so that the exit, which every failure goes through, always
        // puts back the caller's mask and never a stale one.
        // A settled process has the mask and the ids in force for good:
        // no system call asks for or sets them.
        const bool settled = Settled(server);
        server->conn.saved_umask = settled ? 077 : umask(077);
        server->conn.ids_unchanged = false;
        KovCS rc = CheckTimeOut(server);
        if (rc == 0 && !(server->conn.flags2 & kKovCF2KeepUserIds)) {
            if (settled) {
                server->conn.ids_unchanged = true;
            } else {
                rc = BecomeOwner(server);
            }
        }
        if (rc == 0) rc = OpenIfNeeded(server);
        if (rc != 0) return TraceReturn("KovCS_Startup", KovCS_Shutdown(server, rc));
    }
    if (KovCS_IsCancelled(server))
        return TraceReturn("KovCS_Startup", KovCS_Shutdown(server, kKovCSCancelled));
    return TraceReturn("KovCS_Startup", 0);
}

KovCS KovCS_Shutdown(KovServer* server, KovCS result) {
    if (server == nullptr) return result;
    TraceEnter("KovCS_Shutdown");
    if (server->sec_id != nullptr) server->sec_id->last_activity = KovDate_GetCurrent('C');

    const bool local = IsLocal(server);
    if (local && Nesting(server).load() > 0 && Leave(server)) {
        CloseIfNotHeld(server);
        // A mask that was 077 already is in force again: no call needed.
        if (server->conn.saved_umask != 077) umask(static_cast<mode_t>(server->conn.saved_umask));
        if (!(server->conn.flags2 & kKovCF2KeepUserIds)) BecomeReal(server);
    }
    if (local && Nesting(server).load() > 0 && result != 0)
        return TraceReturn("KovCS_Shutdown", result);

    if (result == 0 && KovCS_IsCancelled(server)) result = kKovCSCancelled;
    if (!local || Nesting(server).load() == 0) KovCS_CancelClear(server);
    return TraceReturn("KovCS_Shutdown", result);
}

// --- Holding subsystems -----------------------------------------------------

KovCS KovCS_InitSubSystem(KovServer* server, int type) {
    if (server == nullptr || type < kKovCSSubDatabase || type > kKovCSSubMessages)
        return kKovCSFailed;
    TraceEnter("KovCS_InitSubSystem");
    OtherBitsSet others(server, OtherBits(type));
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return TraceReturn("KovCS_InitSubSystem", rc);

    const KovConnectFlags1 f = Flags1(server).load();
    switch (type) {
        case kKovCSSubDatabase:
            if ((f & kKovCF1DbStarted) && !(f & kKovCF1DbHeld)) {
                const auto& s = Subs();
                rc = s.db_init ? s.db_init(server) : 6;
                if (rc == 0) Set(server, kKovCF1DbHeld);
            }
            break;
        case kKovCSSubStorage:
            if ((f & kKovCF1SmStarted) && !(f & kKovCF1SmHeld)) Set(server, kKovCF1SmHeld);
            break;
        default:
            if ((f & kKovCF1MsgStarted) && !(f & kKovCF1MsgHeld)) Set(server, kKovCF1MsgHeld);
            break;
    }
    return TraceReturn("KovCS_InitSubSystem", KovCS_Shutdown(server, rc));
}

KovCS KovCS_TermSubSystem(KovServer* server, int type) {
    if (server == nullptr || type < kKovCSSubDatabase || type > kKovCSSubMessages)
        return kKovCSFailed;
    TraceEnter("KovCS_TermSubSystem");
    KovCS_CancelClear(server);
    // Whether the subsystem is started is asked before the entry: the entry
    // would open one that is not, only for this call to release it again.
    const KovConnectFlags1 started = type == kKovCSSubDatabase  ? kKovCF1DbStarted
                                     : type == kKovCSSubStorage ? kKovCF1SmStarted
                                                                : kKovCF1MsgStarted;
    if (!Has(server, started)) return TraceReturn("KovCS_TermSubSystem", 6);

    OtherBitsSet others(server, OtherBits(type));
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return TraceReturn("KovCS_TermSubSystem", rc);

    switch (type) {
        case kKovCSSubDatabase: {
            const auto& s = Subs();
            rc = s.db_term ? s.db_term(server, 0) : 6;
            Clear(server, kKovCF1DbHeld);
            break;
        }
        case kKovCSSubStorage:
            Clear(server, kKovCF1SmHeld);
            break;
        default:
            Clear(server, kKovCF1MsgHeld);
            break;
    }
    return TraceReturn("KovCS_TermSubSystem", KovCS_Shutdown(server, rc));
}

// --- Cancel -------------------------------------------------------------------

KovServer* KovCS_Cancel(KovServer* server) {
    if (server == nullptr) return server;
    TraceEnter("KovCS_Cancel");
    ForChainAndSelf(server, [](KovServer* s) {
        if (Flags1(s).fetch_or(kKovCF1Cancelled) & kKovCF1Cancelled) return;  // already
        if (!IsLocal(s)) {
            KovXPORT_ClientCancel(s);
        } else if (Nesting(s).load() > 0 && Has(s, kKovCF1DbStarted)) {
            const auto& subs = Subs();
            if (subs.db_cancel) subs.db_cancel(s, 1);
        }
    });
    TraceReturn("KovCS_Cancel", 0);
    return server;
}

void KovCS_Interrupt(KovServer* server) {
    if (server == nullptr || !IsLocal(server)) return;
    // The database started bit is set once the context is made: a context
    // being made is not yet the interrupt's to use.
    std::lock_guard<std::mutex> hold(g_interrupt_mu);
    if (Nesting(server).load() == 0 || !Has(server, kKovCF1DbStarted)) return;
    const auto& subs = Subs();
    if (subs.db_cancel) subs.db_cancel(server, 1);
}

int KovCS_IsCancelled(KovServer* server) {
    if (server == nullptr) return 0;
    if (server->cancel_poll != nullptr)
        while (server->cancel_poll() != 0) {
        }
    return Has(server, kKovCF1Cancelled) ? 1 : 0;
}

void KovCS_CancelClear(KovServer* server) {
    if (server == nullptr) return;
    ForChainAndSelf(server, [](KovServer* s) {
        if (IsLocal(s) && Nesting(s).load() > 0) return;
        Clear(s, kKovCF1Cancelled);
    });
}

// --- Small queries ----------------------------------------------------------

KovCS KovCS_ServerTimeout(KovServer* server) {
    if (server == nullptr) return kKovCSFailed;
    return CheckTimeOut(server);
}

KovCS KovCS_ServerCodePage(KovServer* server, std::int32_t* code_page) {
    if (server == nullptr || code_page == nullptr) return kKovCSFailed;
    *code_page = 0;
    if (!IsLocal(server)) return kKovCSFailed;
    const auto& s = Subs();
    return s.db_get_code_page ? s.db_get_code_page(server, code_page) : kKovCSFailed;
}
