// The server process: what all its threads share, the trace lines of the
// server runtime, the private files and the end of a process.
//
// What the whole process shares is one structure, KovServerProcess, that
// only this unit writes: the rest of the runtime reads it through
// KovSERVP_Process() and changes it through the functions below, each of
// which says who calls it. It holds the stop flag that signal handlers set,
// the accepting process's context, the server's identity, the program
// title, the stale flags of the cached system parameters, the settings of
// the pool's process locks, the directories of private files and the count
// of the runtime's threads.
//
// This is the bottom of the server runtime: it calls none of the units
// above it (start-up, accept loop, request loop, cancellable requests,
// database-server pool), which all end their processes through it.

#ifndef SERVER_ZELSRVR_PROC_H_
#define SERVER_ZELSRVR_PROC_H_

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "server/zelsrvr.h"

inline constexpr int kKovTmpMaxDirs = 32;
inline constexpr std::size_t kKovTmpDirSize = 1025;

// Stack size of every thread of the runtime.
inline constexpr std::size_t kKovWorkerStackSize = 0x200000;

// The state of the server process.
struct KovServerProcess {
    // --- Atomic: written by signal handlers, read by every thread.
    // The server stops: every loop ends at its next step.
    std::atomic<int> stop{0};
    // The context of the accepting process (also the process's context in
    // a forked connection, worker or database server): set by the program
    // before anything else, read by signal handlers and message posting.
    std::atomic<KovServerContext*> handle{nullptr};

    // --- Set by the start-up (configuration, accept loop start) before any
    // connection, worker or database server exists, which then only read
    // them: the thread creation or fork that starts them orders the writes
    // before their reads.
    // This server's identity and whether it is known (an object server
    // learns it from its library server).
    char server_id[64] = {};
    bool server_id_known = false;
    // The program title ("zelsockd" or "zelsockd-PROD") that process titles
    // begin with.
    char title[256] = "zelsockd";
    // Pool locks: semaphores (keys of the "DB Server" and "Client-DB" sets,
    // -1 until computed) or, with `use_semaphores` 0, lock files.
    bool use_semaphores = true;
    key_t db_semaphore_key = -1;
    key_t client_semaphore_key = -1;
    // Where private files ("ZEL.<pid>.<tid>.") may be left: ZEL_TMP's
    // directory and every print directory.
    char tmp_dirs[kKovTmpMaxDirs][kKovTmpDirSize] = {};
    int tmp_dir_count = 0;
    // The process group that a system update in process mode signals: the
    // group the accepting process leads, 0 when it leads none (a server
    // run inside another program never signals its host's group).
    pid_t update_group = 0;

    // --- Atomic: the stale flags of the cached system parameters, one per
    // database server plus one for the accepting process (index 0). Made
    // by the start-up before the first connection and freed after the last
    // thread has ended; a signal handler marks them all.
    std::atomic<std::atomic<std::uint32_t>*> stale_flags{nullptr};
    std::atomic<int> stale_count{0};

    // --- Guarded by `threads_lock`: connection threads and worker threads
    // still running (a worker may outlive its connection).
    std::mutex threads_lock;
    std::condition_variable threads_done;
    int connection_threads = 0;
    int worker_threads = 0;
};

// The process's state, for reading.
const KovServerProcess& KovSERVP_Process();

// --- The stop -----------------------------------------------------------------

// Whether the server stops.
bool KovSERVP_Stopping();
// Asks every loop to end (safe in a signal handler).
void KovSERVP_Stop();
// Clears the stop: a server starts anew (start-up and tests).
void KovSERVP_ClearStop();

// --- The process's context ------------------------------------------------------

// The context of this process, for signal handlers; set by the program
// (null when it ends).
void KovSERVP_SetHandle(KovServerContext* context);
KovServerContext* KovSERVP_GetHandle();

// --- Set by the start-up ----------------------------------------------------------

// This server's identity: `id` (cut to 64 bytes, zero-filled), or unknown
// for null.
void KovSERVP_SetServerId(const char* id);
// The program title process titles begin with (cut to 255 characters).
void KovSERVP_SetTitle(const char* title);
// The pool's process locks: semaphores with these keys, or lock files.
void KovSERVP_SetPoolLocks(bool use_semaphores, key_t db_key, key_t client_key);

// --- Stale flags of the cached system parameters --------------------------------

// Makes `count` flags, all clear: 0, or kKovCSNoMemory when memory runs out.
int KovSERVP_MakeStaleFlags(int count);
// Frees them (after the last thread that reads them has ended).
void KovSERVP_FreeStaleFlags();
// Marks every flag (safe in a signal handler).
void KovSERVP_MarkSystemStale();
// Marks flag `index`; nothing for an index without a flag.
void KovSERVP_MarkStale(int index);
// The accepting process of a process-mode server records the group it
// leads, if it leads one: later system updates signal that group.
void KovSERVP_SetUpdateGroup();
// A system update has been stored: every process of the server re-reads
// the system parameters before its next request. In thread mode the
// server's stale flags are marked; in process mode each process has its
// own, and SIGINT (whose handler marks them) goes to the recorded group.
void KovSERVP_AnnounceSystemUpdate(int thread_mode);
// Clears flag `index` and tells whether it was marked (false for an index
// without a flag).
bool KovSERVP_TakeStale(int index);

// --- Threads of the runtime -------------------------------------------------------

// Lets the heap keep what one connection frees for the next instead of
// giving it back to the system at once; the pages go back once a burst is
// over (zelsrvr_threads.h). Called once, before any thread starts.
void KovSERVP_KeepFreedHeap();

inline constexpr int kKovConnectionThread = 0;
inline constexpr int kKovWorkerThread = 1;
// Counts a thread of `kind` as it starts (1) and ends (-1).
void KovSERVP_CountThread(int kind, int delta);
// Connection threads still running in this process.
int KovSERVP_ActiveConnections();
// Waits until no connection thread and no worker thread runs.
void KovSERVP_WaitForThreads();

// --- Trace -------------------------------------------------------------------------

// Writes an information line of the server component's trace, formatted as
// printf does and cut to 1,199 characters, with `function` as its source;
// nothing when that level is off.
void KovSERVP_TraceInfo(const char* function, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// --- Signals -----------------------------------------------------------------------

// The signal mask handlers run with: every signal but SIGINT, SIGTERM,
// SIGBUS and SIGSEGV.
void KovSERVP_SignalFillSet(sigset_t* set);

// --- Private files and the end of a process ---------------------------------------

// Collects ZEL_TMP's directory and every print directory not yet listed.
void KovSERVP_CollectTmpDirs();
// Forgets the directories: nothing is removed from them any more.
void KovSERVP_ClearTmpDirs();

// Removes the private files ("ZEL.<pid>.<tid>.") that the context's owning
// process or thread made and left behind; nothing while no directories are
// collected.
void KovSERVP_CleanUpTmpDirs(const KovServerContext* context);

// Makes the calling process and thread the owner whose private files the
// clean-up removes.
void KovSERVP_OwnPrivateFiles(KovServerContext* context);

// Ends a process cleanly: removes the private files of the context's owner
// process and, with `exit_wanted`, ends it with `status`. A thread does
// nothing. A nested call does nothing.
void KovSERVP_CleanExit(KovServerContext* context, int exit_wanted, int status);

#endif  // SERVER_ZELSRVR_PROC_H_
