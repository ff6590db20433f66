// The server process (see zelsrvr_proc.h): the one structure of what the
// process's threads share and the functions that change it, the trace
// lines of the runtime, the private files and the clean exit.
//
// The signal handlers of the runtime reach the process only through the
// atomic members (the stop flag, the context, the stale flags), which are
// lock-free and so safe to touch in a handler.

#include "server/zelsrvr_proc.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/zelos.h"
#include "platform/zelpriv.h"
#include "platform/zeltrace.h"
#include "wire/zelcs_results.h"

namespace {

KovServerProcess g_process;

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<KovServerContext*>::is_always_lock_free);

void CopyText(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from ? from : "");
}

}  // namespace

const KovServerProcess& KovSERVP_Process() {
    return g_process;
}

// --- The stop and the process's context ------------------------------------------

bool KovSERVP_Stopping() {
    return g_process.stop.load() != 0;
}

void KovSERVP_Stop() {
    g_process.stop.store(1);
}

void KovSERVP_ClearStop() {
    g_process.stop.store(0);
}

void KovSERVP_SetHandle(KovServerContext* context) {
    g_process.handle.store(context);
}

KovServerContext* KovSERVP_GetHandle() {
    return g_process.handle.load();
}

// --- Set by the start-up ------------------------------------------------------------

void KovSERVP_SetServerId(const char* id) {
    std::memset(g_process.server_id, 0, sizeof g_process.server_id);
    if (id != nullptr) {
        std::memcpy(g_process.server_id, id, std::min(sizeof g_process.server_id, std::strlen(id)));
    }
    g_process.server_id_known = id != nullptr;
}

void KovSERVP_SetTitle(const char* title) {
    CopyText(g_process.title, sizeof g_process.title, title);
}

void KovSERVP_SetPoolLocks(bool use_semaphores, key_t db_key, key_t client_key) {
    g_process.use_semaphores = use_semaphores;
    g_process.db_semaphore_key = db_key;
    g_process.client_semaphore_key = client_key;
}

// --- Stale flags -----------------------------------------------------------------------

int KovSERVP_MakeStaleFlags(int count) {
    KovSERVP_FreeStaleFlags();
    auto* flags = new (std::nothrow) std::atomic<std::uint32_t>[static_cast<std::size_t>(count)]();
    if (flags == nullptr) return kKovCSNoMemory;
    g_process.stale_flags.store(flags);
    g_process.stale_count.store(count);
    return 0;
}

void KovSERVP_FreeStaleFlags() {
    g_process.stale_count.store(0);
    delete[] g_process.stale_flags.exchange(nullptr);
}

void KovSERVP_MarkSystemStale() {
    std::atomic<std::uint32_t>* flags = g_process.stale_flags.load();
    if (flags == nullptr) return;
    const int count = g_process.stale_count.load();
    for (int i = 0; i < count; ++i) flags[i].store(0xFFFFFFFFu);
}

void KovSERVP_SetUpdateGroup() {
    g_process.update_group = getpgrp() == getpid() ? getpid() : 0;
}

void KovSERVP_AnnounceSystemUpdate(int thread_mode) {
    KovSERVP_MarkSystemStale();
    if (thread_mode) return;
    const pid_t group = g_process.update_group;
    if (group > 1 && getpgrp() == group) kill(-group, SIGINT);
}

void KovSERVP_MarkStale(int index) {
    std::atomic<std::uint32_t>* flags = g_process.stale_flags.load();
    if (flags != nullptr && index >= 0 && index < g_process.stale_count.load()) {
        flags[index].store(0xFFFFFFFFu);
    }
}

bool KovSERVP_TakeStale(int index) {
    std::atomic<std::uint32_t>* flags = g_process.stale_flags.load();
    if (flags == nullptr || index < 0 || index >= g_process.stale_count.load()) return false;
    return flags[index].exchange(0) != 0;
}

// --- Threads -------------------------------------------------------------------------

void KovSERVP_KeepFreedHeap() {
    // A connection allocates and frees a few hundred KiB: its context copy,
    // its streams' buffers and converters. With the allocator's default
    // thresholds the free at its end lifts the top of a heap over the
    // trimming threshold, and the heap is shrunk and grown again for every
    // connection; each shrink stops every CPU running the process's threads
    // to flush its address cache. Blocks this large stay on the heap, and a
    // heap keeps this much free memory on top; malloc_trim after a burst
    // gives it back.
    constexpr int kKeptOnTop = 4 << 20;
    constexpr int kFromHeapUpTo = 1 << 20;
    mallopt(M_TRIM_THRESHOLD, kKeptOnTop);
    mallopt(M_MMAP_THRESHOLD, kFromHeapUpTo);
    // The thread of the pool that accepts a connection makes the
    // connection's context and streams in its own heap, and the allocator
    // makes a heap for each thread it finds contending, up to eight per CPU.
    // What a burst of connections freed then lies in dozens of heaps, each
    // keeping its free top, and goes back to the system neither at the
    // connection's end nor with malloc_trim. No more threads than CPUs run
    // at once, so no more heaps than CPUs keep them from waiting on each
    // other's.
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(cpus, 1L, 64L)));
}

void KovSERVP_CountThread(int kind, int delta) {
    // The memory a burst of connections freed is given back by the pool of
    // connection threads once the burst is over (zelsrvr_threads.cpp), not
    // here when the count of running connections falls to 0: under a steady
    // load of many clients it does so several times a second, between one
    // connection and the next, and each trim walks every heap under its
    // lock and stops every CPU running the process's threads to flush its
    // address cache.
    std::lock_guard<std::mutex> hold(g_process.threads_lock);
    KovServerProcess& p = g_process;
    (kind == kKovConnectionThread ? p.connection_threads : p.worker_threads) += delta;
    if (p.connection_threads == 0 && p.worker_threads == 0) p.threads_done.notify_all();
}

int KovSERVP_ActiveConnections() {
    std::lock_guard<std::mutex> hold(g_process.threads_lock);
    return g_process.connection_threads;
}

void KovSERVP_WaitForThreads() {
    std::unique_lock<std::mutex> hold(g_process.threads_lock);
    g_process.threads_done.wait(
        hold, [] { return g_process.connection_threads == 0 && g_process.worker_threads == 0; });
}

// --- Trace -------------------------------------------------------------------------------

void KovSERVP_TraceInfo(const char* function, const char* format, ...) {
    if (!KovTRACE_On(kKovTraceCompServer, kKovTraceInfo)) return;
    KovTRACE_Function = function;
    char line[1200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    KovTRACE_PInfo("%s", line);
}

// --- Signals -------------------------------------------------------------------------------

void KovSERVP_SignalFillSet(sigset_t* set) {
    sigfillset(set);
    sigdelset(set, SIGINT);
    sigdelset(set, SIGTERM);
    sigdelset(set, SIGBUS);
    sigdelset(set, SIGSEGV);
}

// --- Private files and the clean exit ----------------------------------------------------

void KovSERVP_CollectTmpDirs() {
    KovServerProcess& p = g_process;
    p.tmp_dir_count = 0;
    char dir[kKovTmpDirSize];
    if (KovPRIV_TmpDir(dir, sizeof dir) != nullptr && *dir) {
        CopyText(p.tmp_dirs[p.tmp_dir_count++], kKovTmpDirSize, dir);
    }
    for (int n = 1; p.tmp_dir_count < kKovTmpMaxDirs; ++n) {
        if (KovPRIV_PrintDir(dir, sizeof dir, n) == nullptr || !*dir) break;
        bool listed = false;
        for (int i = 0; i < p.tmp_dir_count && !listed; ++i)
            listed = std::strcmp(p.tmp_dirs[i], dir) == 0;
        if (!listed) CopyText(p.tmp_dirs[p.tmp_dir_count++], kKovTmpDirSize, dir);
    }
}

void KovSERVP_ClearTmpDirs() {
    g_process.tmp_dir_count = 0;
}

void KovSERVP_CleanUpTmpDirs(const KovServerContext* context) {
    // The files are known by name: no directory is read. Without collected
    // directories nothing is removed.
    KovPRIV_RemoveThreadFiles(static_cast<long>(context->pcb.tmp_owner_pid),
                              static_cast<unsigned long long>(context->pcb.tmp_owner_tid),
                              g_process.tmp_dir_count > 0);
}

void KovSERVP_OwnPrivateFiles(KovServerContext* context) {
    context->pcb.tmp_owner_pid = ZelOS_GetProcessID();
    context->pcb.tmp_owner_tid = static_cast<std::uint64_t>(ZelOS_GetThreadID());
}

void KovSERVP_CleanExit(KovServerContext* context, int exit_wanted, int status) {
    if (context) {
        if (context->pcb.clean_exit_nesting++ > 0) return;
        const pid_t owner = context->pcb.tmp_owner_pid;
        if (owner != 0 && owner != -1) {
            if (context->pcb.is_thread) return;
            KovSERVP_CleanUpTmpDirs(context);
        }
    }
    if (exit_wanted) _exit(status);
}
