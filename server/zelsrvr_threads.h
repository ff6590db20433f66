// The pool of connection threads of a thread-mode server.
//
// Starting a thread for every connection and ending it afterwards costs more
// than serving a short connection does: the system creates the thread, and
// at its end hands the unused part of its stack back page by page. So a
// thread that has served its connection does not end: it waits, idle, for
// the accept loop to hand it the next one. Idle threads are kept on a stack,
// the one that went idle last handed out first, so that a server under a
// steady load keeps reusing the same few warm threads while the others at
// the bottom of the stack leave once they have waited long enough. Their
// memory then goes back to the system as it did before; one idle thread
// always stays, so that a quiet server has one ready for its next
// connection and its count of threads stands still. At most a fixed
// number of threads wait at once; one that finishes with the pool full ends.
//
// The pool knows nothing of connections: it runs a body on an argument. What
// a thread kept of its connection is forgotten by the body before it
// returns (the accept loop's ServeConnection), so that the next connection
// it serves finds the thread as a newly started one would; the pool itself
// gives each body the signal mask the thread started with.

#ifndef SERVER_ZELSRVR_THREADS_H_
#define SERVER_ZELSRVR_THREADS_H_

#include <cstddef>

// How a thread of the pool is started. Same contract as ZelOS_ThreadCreate
// (a detached thread; 0 or an error number).
typedef int (*KovSERVPThreadStarter)(void* (*start)(void*), std::size_t stack_size, void* argument);

// What a pooled thread runs for each piece of work it is handed.
typedef void (*KovSERVPPooledBody)(void* argument);

// Idle threads kept at most, and how long an idle thread waits for work
// before it ends, unless set otherwise.
inline constexpr int kKovPoolMaxIdle = 32;
inline constexpr int kKovPoolIdleMs = 10000;
// Idle threads that stay however long they wait (within the limit above).
inline constexpr int kKovPoolKeptIdle = 1;
// The same while idle threads wait at listeners: the one there and one
// more, so that when a client comes to a quiet server, the thread that
// takes it finds another at the listeners and starts none.
inline constexpr int kKovPoolKeptListening = 2;

// Runs body(argument) on an idle thread of the pool, or on a new one that
// `starter` starts with `stack_size`. 0 once the body is handed over; else
// the starter's error, and the body does not run (argument stays the
// caller's).
int KovSERVP_PoolRun(KovSERVPPooledBody body, void* argument, KovSERVPThreadStarter starter,
                     std::size_t stack_size);

// Besides work handed to them, idle threads may wait for clients on
// listening sockets themselves: the system then gives each new client
// straight to one idle thread, which takes it and serves it, with no thread
// woken in between. `take` is called with a listener that was ready: 0 with
// *argument set when it took a client, which `body` is then run on; else
// nothing came (another thread took it, or it was refused). When the last
// idle thread takes a client, it first starts another thread to wait in its
// place (with `starter` and `stack_size`), so that someone always waits at
// the listeners while the pool keeps idle threads at all.
struct KovSERVPPoolListen {
    const int* fds = nullptr;  // the listening sockets
    int count = 0;
    int (*take)(int fd, void** argument) = nullptr;
    KovSERVPPooledBody body = nullptr;
    KovSERVPThreadStarter starter = nullptr;
    std::size_t stack_size = 0;
};

// Whether idle threads can wait on listeners with this pool's limits (it
// keeps idle threads at all).
bool KovSERVP_PoolCanListen();
// Has idle threads wait on `listen`'s sockets (null: on none again), and
// starts a thread to wait there when none is idle. With null it returns
// once no thread is still taking a client, so that the listeners may be
// closed. 0, or the starter's error (nobody waits at the listeners then;
// a later call tries again).
int KovSERVP_PoolListen(const KovSERVPPoolListen* listen);

// Wakes every idle thread and has it end, has every busy thread end once
// its body returns, and waits until the last thread of the pool has ended.
// Called by the accept loop once it has stopped; the pool takes work again
// afterwards.
void KovSERVP_PoolDrain();

// Sets the idle threads kept at most (0 keeps none: every thread ends after
// its work) and the idle wait in milliseconds; a negative value restores
// the default. Threads already idle keep the wait they began with.
void KovSERVP_SetPoolLimits(int max_idle, int idle_ms);

// Threads of the pool waiting for work, and threads of the pool alive
// (busy and idle).
int KovSERVP_PoolIdleThreads();
int KovSERVP_PoolThreads();
// How often the pool has given the memory of a burst back to the system:
// once all the threads of a burst of at least 16 busy ones have been idle
// for a second, and once the threads of a burst have left.
int KovSERVP_PoolTrims();

#endif  // SERVER_ZELSRVR_THREADS_H_
