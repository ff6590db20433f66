// Load locks: the slot table, its semaphores and lock files, and the
// re-entrant lock and unlock of one slot.
//
// Each slot has two mutexes: the slot mutex, held for as long as a thread
// holds the slot, orders the threads of this process; the count mutex
// guards only the slot's owner and count and is never held while waiting.
// Between processes the slot's semaphore (or lock file) is taken after the
// slot mutex, so at most one thread per process ever waits on it.
//
// Which slot a request uses, and when callers lock, is fixed by the callers'
// needs (segment tables, id counters, the System Log); this module only
// keeps the slots.

#include "server/zelcsl.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/zelos.h"
#include "platform/zelpriv.h"
#include "platform/zelsettings.h"
#include "platform/zeltrace.h"
#include "platform/zelvt.h"
#include "wire/zelcs_results.h"

namespace {

// One slot of the table.
struct LockSlot {
    ZelOSMutex* mutex = nullptr;      // held while the slot is held
    ZelOSMutex* cnt_mutex = nullptr;  // guards owner and count
    int count = 0;                    // how often the owner holds it
    bool owned = false;
    ZelOSThreadId owner{};  // valid while owned
    int sem_id = -1;        // the semaphore set, -1 when none
    int fd = -1;            // the lock file, -1 when none
};

// The module state: one table per process, inherited by forked children.
int LockNum = 0;
LockSlot LockSlots[kKovCSLMaxLocks];
int LockSystemLogAgid = 0;
bool LockUseSem = false;
bool LockUseFile = false;
bool LockUseEnqDeq = false;
char LockEnqRname[kKovCSLMaxLocks][80];

// semctl's fourth argument, which the caller declares.
union SemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// --- Trace ---------------------------------------------------------------

#define CSL_TRACE(level, fn, ...)                                \
    do {                                                         \
        if (KovTRACE_On(kKovTraceCompLocks, kKovTrace##level)) { \
            KovTRACE_Function = fn;                              \
            KovTRACE_P##level(__VA_ARGS__);                      \
        }                                                        \
    } while (0)

void TraceEnter(const char* fn) {
    if (KovTRACE_On(kKovTraceCompLocks, kKovTraceEnter)) {
        KovTRACE_Function = fn;
        KovTRACE_PEnter(nullptr);
    }
}

int TraceReturn(const char* fn, int rc) {
    if (KovTRACE_On(kKovTraceCompLocks, kKovTraceEnter)) {
        KovTRACE_Function = fn;
        KovTRACE_PReturn("RC=%d", rc);
    }
    return rc;
}

// A whole number from the environment; false when unset or not a number.
bool EnvNumber(KovSetting id, long* value) {
    const char* text = KovSET_Env(id);
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    long n = strtol(text, &end, 10);
    if (errno != 0 || end == text) return false;
    *value = n;
    return true;
}

// --- The three lock kinds --------------------------------------------------

// Takes (operation 1) or gives back (0) the semaphore, waiting. SEM_UNDO
// makes the kernel give it back when the process ends while holding it.
int KovCSLP_SemaphoreLock(int operation, int sem_id) {
    struct sembuf op = {};
    op.sem_num = 0;
    op.sem_op = operation == 1 ? -1 : 1;
    op.sem_flg = SEM_UNDO;
    while (semop(sem_id, &op, 1) != 0) {
        if (errno == EINTR) continue;
        CSL_TRACE(Error, "KovCSLP_SemaphoreLock", "semop failed %d %d", sem_id, errno);
        return kKovCSFailed;
    }
    return 0;
}

// Whole-file write lock (operation 1) or unlock (0), waiting.
int KovCSLP_ProcessLock(int operation, int fd) {
    if (fd == -1) return kKovCSFailed;
    struct flock fl = {};
    fl.l_type = operation == 1 ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    while (fcntl(fd, F_SETLKW, &fl) != 0) {
        if (errno == EINTR) continue;
        CSL_TRACE(Error, "KovCSLP_ProcessLock", "fcntl failed %d %d", fd, errno);
        return kKovCSFailed;
    }
    return 0;
}

int KovCSLP_ThreadLock(int operation, ZelOSMutex* mutex) {
    if (mutex == nullptr) return kKovCSFailed;
    if (operation == 1) {
        ZelOS_WaitForMutex(mutex);
    } else {
        ZelOS_ReleaseMutex(mutex);
    }
    return 0;
}

// Resource-name locking has no lock step on this platform.
int KovCSLP_EnqDeqLock(int, int) {
    return 0;
}

// The cross-process layer of a slot, when there is one.
int ProcessLayer(int operation, int slot) {
    const LockSlot& s = LockSlots[slot];
    if (LockUseSem) return KovCSLP_SemaphoreLock(operation, s.sem_id);
    if (LockUseFile) return KovCSLP_ProcessLock(operation, s.fd);
    if (LockUseEnqDeq) return KovCSLP_EnqDeqLock(operation, slot);
    return 0;
}

// --- Making and removing slots --------------------------------------------

// Removes a semaphore set; false when that fails.
bool RemoveSet(int sem_id) {
    return semctl(sem_id, 0, IPC_RMID) == 0;
}

// Makes the semaphore set of slot i: a left-over set of the same key is
// removed first, then a new one is created exclusively with value 1.
int MakeSemaphore(const char* key_path, int port, int i) {
    int key = 0;
    if (!KovCSLP_SemaphoreKey(key_path, port, i, &key)) {
        // Without a key of our own there is nothing safe to create or
        // remove: any other key could be another program's set.
        CSL_TRACE(Error, "KovCSL_LockInit", "ftok failed >%s< %d", key_path, errno);
        return kKovCSFailed;
    }
    CSL_TRACE(Info, "KovCSL_LockInit", "ftok key=%d port=%d", key, port);

    int old = semget(static_cast<key_t>(key), 1, 0600);
    if (old != -1 && !RemoveSet(old)) {
        CSL_TRACE(Error, "KovCSL_LockInit", "Failed to free semaphore %d: %X %d", old, key, errno);
    }
    int id = semget(static_cast<key_t>(key), 1, IPC_CREAT | IPC_EXCL | 0600);
    if (id == -1) {
        CSL_TRACE(Error, "KovCSL_LockInit", "Failed to get semaphore key=%d i=%d %d", key, i,
                  errno);
        return kKovCSFailed;
    }
    LockSlots[i].sem_id = id;
    SemArg arg;
    arg.val = 1;
    if (semctl(id, 0, SETVAL, arg) != 0) {
        CSL_TRACE(Error, "KovCSL_LockInit", "Failed to get semaphore %X %d %d", key, id, errno);
        return kKovCSFailed;
    }
    CSL_TRACE(Info, "KovCSL_LockInit", "Set semaphore %X %d", key, id);
    return 0;
}

// Makes the lock file of slot i in the private temporary directory and
// removes its name at once: forked processes share the open descriptor, and
// nothing stays behind when the last of them ends.
int MakeLockFile(int i) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", i);
    char path[ZELVT_PATH_SIZE];
    if (KovPRIV_CreateTmpFileName(path, sizeof path, "lock", number) == nullptr)
        return kKovCSFailed;
    int fd = KovPRIV_CreatePrivateFile(path);
    if (fd == -1) {
        CSL_TRACE(Error, "KovCSL_LockInit", "Failed to create lock file >%s< %d", path, errno);
        return kKovCSFailed;
    }
    ZelOS_unlink(path, nullptr);
    LockSlots[i].fd = fd;
    return 0;
}

int MakeSlot(const char* key_path, int port, int i) {
    LockSlot& s = LockSlots[i];
    s = LockSlot{};
    if (LockUseSem) {
        if (int rc = MakeSemaphore(key_path, port, i); rc != 0) return rc;
    } else if (LockUseFile) {
        if (int rc = MakeLockFile(i); rc != 0) return rc;
    }
    s.mutex = ZelOS_CreateMutex();
    s.cnt_mutex = ZelOS_CreateMutex();
    return s.mutex != nullptr && s.cnt_mutex != nullptr ? 0 : kKovCSFailed;
}

// Releases slots 0 .. count - 1. False when a semaphore set stayed.
bool ReleaseSlots(int count) {
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        LockSlot& s = LockSlots[i];
        if (s.sem_id != -1 && !RemoveSet(s.sem_id)) {
            CSL_TRACE(Error, "KovCSL_LockTerm", "Failed to free semaphore %d: %X", i, s.sem_id);
            ok = false;
        }
        if (s.fd != -1) close(s.fd);
        if (s.mutex != nullptr) ZelOS_DestroyMutex(s.mutex);
        if (s.cnt_mutex != nullptr) ZelOS_DestroyMutex(s.cnt_mutex);
        s = LockSlot{};
    }
    return ok;
}

// Gives slot `i`, whose owner and count the caller has already cleared,
// back to other processes and threads. The cross-process layer goes first:
// a record lock belongs to the whole process, so a thread of ours that took
// the slot mutex in between would find the lock already "held" and then
// lose it to our unlock.
int GiveBack(int i) {
    int rc = ProcessLayer(0, i);
    KovCSLP_ThreadLock(0, LockSlots[i].mutex);
    return rc;
}

}  // namespace

// --- Interfaces ---------------------------------------------------------------

int KovCSLP_SlotOf(int slots, int system_log_agid, int agid, int is_system_log, int special) {
    if (special) return slots - 1;
    if (is_system_log || agid == 0) return slots - 2;
    if (agid < 0) return -1;
    if (system_log_agid != 0 && agid == system_log_agid) return slots - 2;
    return agid % (slots - 2);
}

bool KovCSLP_SemaphoreKey(const char* key_path, int port, int slot, int* key) {
    key_t base = ftok(key_path, slot + 4);
    if (base == static_cast<key_t>(-1)) return false;
    if (port == 0) port = kKovCSLDefaultPort;
    // The sum wraps as the unsigned key does; no overflow of a signed int.
    *key = static_cast<int>(static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(port));
    return true;
}

int KovCSLP_LockInitAt(const char* key_path, int port, int mode) {
    TraceEnter("KovCSL_LockInit");
    long value = 0;
    if (EnvNumber(kKovSetLoadLock, &value) && value == 0) {
        LockSystemLogAgid = 0;
        LockUseSem = false;
        LockUseFile = false;
        CSL_TRACE(Info, "KovCSL_LockInit", "Not using locking");
        return TraceReturn("KovCSL_LockInit", 0);
    }

    int slots = kKovCSLDefaultLocks;
    bool use_sem = true;
    if (EnvNumber(kKovSetLockNum, &value)) {
        CSL_TRACE(Info, "KovCSL_LockInit", "Specified %ld locks", value);
        if (value < kKovCSLDefaultLocks) value = kKovCSLDefaultLocks;
        if (value > kKovCSLMaxLocks) value = kKovCSLMaxLocks;
        slots = static_cast<int>(value);
    }
    bool sem_switched_off = false;
    if (EnvNumber(kKovSetLockSemaphore, &value)) {
        CSL_TRACE(Info, "KovCSL_LockInit", "Specified to use semaphores=%ld", value);
        use_sem = value != 0;
        sem_switched_off = value == 0;
    }
    if (mode == kKovCSLThreadMode) {
        CSL_TRACE(Info, "KovCSL_LockInit", "Server runnning in threaded mode, ignore fd/sem");
        use_sem = false;
    } else if (mode < 0) {
        CSL_TRACE(Info, "KovCSL_LockInit", "Not server, default to file lock = %d", 0);
        use_sem = false;
    }
    LockUseSem = use_sem;
    // Processes must still be ordered when semaphores are switched off.
    LockUseFile = mode == kKovCSLProcessMode && sem_switched_off;
    if (LockUseSem) CSL_TRACE(Info, "KovCSL_LockInit", "Using %d semaphores", slots);

    for (int i = 0; i < slots; ++i) {
        if (MakeSlot(key_path, port, i) != 0) {
            ReleaseSlots(i + 1);
            LockNum = 0;
            LockSystemLogAgid = 0;
            return TraceReturn("KovCSL_LockInit", 6);
        }
    }
    LockNum = slots;
    return TraceReturn("KovCSL_LockInit", 0);
}

int KovCSL_LockInit(int port, int mode) {
    char path[ZELVT_PATH_SIZE] = "";
    ZelVT_GetCommandPath(ZELVT_CMD_ZELSOCKD, path, sizeof path);
    return KovCSLP_LockInitAt(path, port, mode);
}

int KovCSL_Lock(int operation, int agid, int is_system_log, int special) {
    TraceEnter("KovCSL_Lock");
    if (LockNum == 0) return TraceReturn("KovCSL_Lock", 6);
    if (is_system_log && LockSystemLogAgid == 0) LockSystemLogAgid = agid;
    int i = KovCSLP_SlotOf(LockNum, LockSystemLogAgid, agid, is_system_log, special);
    if (i < 0) return TraceReturn("KovCSL_Lock", 6);
    LockSlot& s = LockSlots[i];
    ZelOSThreadId self = ZelOS_GetThreadID();

    if (operation == 1) {
        ZelOS_WaitForMutex(s.cnt_mutex);
        if (s.owned && pthread_equal(s.owner, self)) {
            ++s.count;
            ZelOS_ReleaseMutex(s.cnt_mutex);
            return TraceReturn("KovCSL_Lock", 0);
        }
        ZelOS_ReleaseMutex(s.cnt_mutex);

        if (KovCSLP_ThreadLock(1, s.mutex) != 0) return TraceReturn("KovCSL_Lock", 6);
        if (ProcessLayer(1, i) != 0) {
            KovCSLP_ThreadLock(0, s.mutex);
            return TraceReturn("KovCSL_Lock", 6);
        }
        ZelOS_WaitForMutex(s.cnt_mutex);
        s.owned = true;
        s.owner = self;
        s.count = 1;
        ZelOS_ReleaseMutex(s.cnt_mutex);
        return TraceReturn("KovCSL_Lock", 0);
    }

    ZelOS_WaitForMutex(s.cnt_mutex);
    if (!s.owned || !pthread_equal(s.owner, self)) {
        ZelOS_ReleaseMutex(s.cnt_mutex);
        return TraceReturn("KovCSL_Lock", 0);
    }
    if (s.count > 1) {
        --s.count;
        ZelOS_ReleaseMutex(s.cnt_mutex);
        return TraceReturn("KovCSL_Lock", 0);
    }
    s.owned = false;
    s.count = 0;
    ZelOS_ReleaseMutex(s.cnt_mutex);
    return TraceReturn("KovCSL_Lock", GiveBack(i));
}

int KovCSL_UnlockThread() {
    TraceEnter("KovCSL_UnlockThread");
    ZelOSThreadId self = ZelOS_GetThreadID();
    int rc = 0;
    for (int i = 0; i < LockNum; ++i) {
        LockSlot& s = LockSlots[i];
        ZelOS_WaitForMutex(s.cnt_mutex);
        const bool mine = s.owned && pthread_equal(s.owner, self);
        if (mine) {
            s.owned = false;
            s.count = 0;
        }
        ZelOS_ReleaseMutex(s.cnt_mutex);
        if (mine) {
            CSL_TRACE(Info, "KovCSL_UnlockThread", "Slot %d was still held", i);
            if (GiveBack(i) != 0) rc = 6;
        }
    }
    return TraceReturn("KovCSL_UnlockThread", rc);
}

int KovCSL_LockTerm() {
    TraceEnter("KovCSL_LockTerm");
    LockSystemLogAgid = 0;
    bool ok = ReleaseSlots(LockNum);
    LockNum = 0;
    return TraceReturn("KovCSL_LockTerm", ok ? 0 : 6);
}

int KovCSL_LockInitVarda(const char* prefix) {
    long value = 0;
    if (EnvNumber(kKovSetLoadLock, &value) && value == 0) return 0;
    if (EnvNumber(kKovSetCslNoEnq, &value) && value != 0) return 0;
    if (prefix == nullptr || *prefix == '\0') return 0;
    LockUseEnqDeq = true;
    for (int i = 0; i < kKovCSLMaxLocks; ++i) {
        std::snprintf(LockEnqRname[i], sizeof LockEnqRname[i], "%.63s.%d", prefix, i);
    }
    return 0;
}

int KovCSLP_LockNum() {
    return LockNum;
}

int KovCSLP_SemaphoreId(int slot) {
    return slot >= 0 && slot < LockNum ? LockSlots[slot].sem_id : -1;
}

int KovCSLP_LockFileFD(int slot) {
    return slot >= 0 && slot < LockNum ? LockSlots[slot].fd : -1;
}

const char* KovCSLP_EnqName(int slot) {
    if (!LockUseEnqDeq || slot < 0 || slot >= kKovCSLMaxLocks) return "";
    return LockEnqRname[slot];
}
