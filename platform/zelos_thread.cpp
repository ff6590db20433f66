// Mutexes and threads of the operating-system layer: mutexes made on the
// heap, locked and released, and threads started detached or joinable with
// a stack size of the caller's choosing.

#include <pthread.h>
#include <stdlib.h>

#include "platform/zelos.h"

// Wraps POSIX mutexes and threads. A mutex stays on the heap from creation until it is destroyed,
// which must happen once, while no thread holds or awaits it. Both ways of starting a thread share
// one helper and differ only in the detach state; creating, detaching and joining return 0 or a
// pthread error number.
ZelOSMutex* ZelOS_CreateMutex() {
    auto* mutex = static_cast<ZelOSMutex*>(calloc(1, sizeof(ZelOSMutex)));
    if (mutex == nullptr) return nullptr;
    if (pthread_mutex_init(mutex, nullptr) != 0) {
        free(mutex);
        return nullptr;
    }
    return mutex;
}

ZelOSMutex* ZelOS_DestroyMutex(ZelOSMutex* mutex) {
    if (mutex != nullptr) {
        pthread_mutex_destroy(mutex);
        free(mutex);
    }
    return mutex;
}

namespace {

int StartThread(ZelOSThreadStart start, size_t stack_size, void* argument, ZelOSThreadId* thread,
                int detach_state) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_attr_setdetachstate(&attr, detach_state);
    // Size 0 keeps the default stack. A size pthread rejects, such as one below PTHREAD_STACK_MIN,
    // leaves rc non-zero, so no thread starts.
    if (rc == 0 && stack_size != 0) rc = pthread_attr_setstacksize(&attr, stack_size);
    ZelOSThreadId unused;
    // pthread_create must store the id somewhere; a local takes it when the caller passes null.
    if (rc == 0) rc = pthread_create(thread != nullptr ? thread : &unused, &attr, start, argument);
    pthread_attr_destroy(&attr);
    return rc;
}

}  // namespace

int ZelOS_ThreadCreate(ZelOSThreadStart start, size_t stack_size, void* argument,
                       ZelOSThreadId* thread) {
    return StartThread(start, stack_size, argument, thread, PTHREAD_CREATE_DETACHED);
}

int ZelOS_ThreadCreateJoinable(ZelOSThreadStart start, size_t stack_size, void* argument,
                               ZelOSThreadId* thread) {
    return StartThread(start, stack_size, argument, thread, PTHREAD_CREATE_JOINABLE);
}

// The mutex has default attributes, so a thread already holding it must not lock it again.
ZelOSMutex* ZelOS_WaitForMutex(ZelOSMutex* mutex) {
    pthread_mutex_lock(mutex);
    return mutex;
}

ZelOSMutex* ZelOS_ReleaseMutex(ZelOSMutex* mutex) {
    pthread_mutex_unlock(mutex);
    return mutex;
}

void ZelOS_ThreadDestroy() {
    pthread_exit(nullptr);
}
int ZelOS_ThreadDetach(ZelOSThreadId* thread) {
    return pthread_detach(*thread);
}
// Blocks until the thread ends and discards its exit value; allowed once, and only for a thread
// not detached.
int ZelOS_ThreadJoin(ZelOSThreadId thread) {
    return pthread_join(thread, nullptr);
}
