// Programs started by the operating-system layer: a program run and waited
// for, a detached one, and owned children (see below), with the signals and
// descriptors a child starts with.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/zelos.h"

extern char** environ;

namespace {

// Starts the program; with `wait` set it is an owned child that this call
// collects, so its status is known whatever the process does with SIGCHLD.
// On success *wait_rc holds the wait's error number (0 when it collected
// the child).
int Spawn(pid_t* pid_out, int wait, const char* path, char* const argv[], char* const envp[],
          int* status, int* wait_rc) {
    if (status != nullptr) *status = -1;
    *wait_rc = 0;
    pid_t pid = 0;
    if (wait) {
        const int rc = ZelOS_SpawnOwnedChild(&pid, path, argv, envp, -1);
        if (rc != 0) return rc;
        if (pid_out != nullptr) *pid_out = pid;
        int st = 0;
        *wait_rc = ZelOS_WaitOwnedChild(pid, &st);
        if (*wait_rc == 0 && status != nullptr) *status = st;
        return 0;
    }
    int rc = posix_spawn(&pid, path, nullptr, nullptr, argv, envp != nullptr ? envp : environ);
    if (rc != 0) return rc;
    if (pid_out != nullptr) *pid_out = pid;
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid && status != nullptr) *status = st;
    return 0;
}

// --- Owned children ------------------------------------------------------------
//
// An owned child is an intermediary process: a copy of this one made with no
// end signal, which the system therefore neither reaps on its own under an
// ignored SIGCHLD nor hands to a waitpid without __WALL. (The program itself
// cannot be that child: an exec gives every process the end signal SIGCHLD
// back.) The intermediary starts the program, waits for it and ends as it
// ended. Being a copy of a process with other threads, it makes system calls
// only, until it and the program are done.

// The kernel's form of a signal action (only SIG_DFL is set here).
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};
constexpr unsigned long kAllSignals = ~0UL;

[[noreturn]] void Quit(int code) {
    syscall(SYS_exit_group, code);
    __builtin_unreachable();
}

void DefaultAction(int signal) {
    const KernelSigaction action{SIG_DFL, 0, nullptr, 0};
    syscall(SYS_rt_sigaction, signal, &action, nullptr, sizeof action.mask);
}

// Closes every descriptor from 3 on but `a` and `b` (-1: none).
void CloseAllBut(int a, int b) {
    const int keep[2] = {std::min(a, b), std::max(a, b)};
    unsigned from = 3;
    for (int k : keep) {
        if (k < static_cast<int>(from)) continue;
        if (k > static_cast<int>(from)) syscall(SYS_close_range, from, k - 1U, 0U);
        from = k + 1U;
    }
    syscall(SYS_close_range, from, ~0U, 0U);
}

// Reports a start that failed through `report`, and ends.
[[noreturn]] void StartFailed(int report) {
    const int err = errno;
    syscall(SYS_write, report, &err, sizeof err);
    Quit(127);
}

[[noreturn]] void RunIntermediary(const char* path, char* const argv[], char* const env[],
                                  int stdout_fd, int report, bool stderr_too) {
    // Signals wait until the program has ended (the server's handlers have
    // no business in this copy); the program gets the caller's mask back.
    unsigned long caller_mask = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &kAllSignals, &caller_mask, sizeof caller_mask);
    DefaultAction(SIGCHLD);  // so that the program's status is kept for us
    CloseAllBut(stdout_fd, report);
    const long program =
        syscall(SYS_clone, static_cast<long>(SIGCHLD), nullptr, nullptr, nullptr, nullptr);
    if (program < 0) StartFailed(report);
    if (program == 0) {
        if (stdout_fd == STDOUT_FILENO) {
            syscall(SYS_fcntl, stdout_fd, F_SETFD, 0);
        } else if (stdout_fd >= 0) {
            syscall(SYS_dup3, stdout_fd, STDOUT_FILENO, 0);
            if (!stderr_too) syscall(SYS_close, stdout_fd);
        }
        if (stderr_too && stdout_fd >= 0) {
            syscall(SYS_dup3, stdout_fd, STDERR_FILENO, 0);
            if (stdout_fd > STDERR_FILENO) syscall(SYS_close, stdout_fd);
        }
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &caller_mask, nullptr, sizeof caller_mask);
        syscall(SYS_execve, path, argv, env);  // the report pipe closes with it
        StartFailed(report);
    }
    if (stdout_fd > STDERR_FILENO) syscall(SYS_close, stdout_fd);
    syscall(SYS_close, report);
    int status = 0;
    while (syscall(SYS_wait4, program, &status, 0, nullptr) < 0) {
        if (errno != EINTR) Quit(127);
    }
    if (WIFEXITED(status)) Quit(WEXITSTATUS(status));
    // Ends by the program's signal, without a core file of this copy.
    const int signal = WTERMSIG(status);
    const struct rlimit no_core = {0, 0};
    syscall(SYS_setrlimit, RLIMIT_CORE, &no_core);
    DefaultAction(signal);
    const unsigned long none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    syscall(SYS_kill, syscall(SYS_getpid), signal);
    Quit(128 + signal);
}

}  // namespace

namespace {

int SpawnOwned(pid_t* pid, const char* path, char* const argv[], char* const envp[], int stdout_fd,
               bool stderr_too) {
    *pid = 0;
    char* const* env = envp != nullptr ? envp : environ;
    // The program's start is told through this pipe: nothing when its exec
    // succeeds (which closes it), else the error number.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    // A copy of this process whose end signal is none (the flags' low byte).
    const long child = syscall(SYS_clone, 0L, nullptr, nullptr, nullptr, nullptr);
    if (child < 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        return err;
    }
    if (child == 0) RunIntermediary(path, argv, env, stdout_fd, report[1], stderr_too);
    close(report[1]);
    int err = 0;
    ssize_t got;
    while ((got = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        int status;
        ZelOS_WaitOwnedChild(static_cast<pid_t>(child), &status);
        return err != 0 ? err : ENOEXEC;
    }
    *pid = static_cast<pid_t>(child);
    return 0;
}

}  // namespace

int ZelOS_SpawnOwnedChild(pid_t* pid, const char* path, char* const argv[], char* const envp[],
                          int stdout_fd) {
    return SpawnOwned(pid, path, argv, envp, stdout_fd, false);
}

int ZelOS_SpawnOwnedChildOutput(pid_t* pid, const char* path, char* const argv[],
                                char* const envp[], int output_fd) {
    return SpawnOwned(pid, path, argv, envp, output_fd, true);
}

int ZelOS_SpawnDetached(pid_t* pid, const char* path, char* const argv[]) {
    *pid = 0;
    // The command gets no descriptor of ours beyond the standard three:
    // client sockets and database files are not its business.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = 0;
    const int err = posix_spawn(&child, path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return err;
    *pid = child;
    // A server ignores SIGCHLD, so the system reaps the command. Any other
    // process would keep it as a zombie until it exits: a small thread
    // waits for this one child (never for any child, which would take
    // another caller's status).
    struct sigaction current = {};
    sigaction(SIGCHLD, nullptr, &current);
    if (current.sa_handler != SIG_IGN && !(current.sa_flags & SA_NOCLDWAIT)) {
        std::thread([child] {
            int status;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return 0;
}

int ZelOS_WaitOwnedChild(pid_t pid, int* status) {
    for (;;) {
        if (waitpid(pid, status, __WALL) == pid) return 0;
        if (errno != EINTR) return errno;
    }
}

int ZelOS_spawn(pid_t* pid, int wait, const char* path, const char*, const char*, const char*,
                char* const argv[], char* const envp[]) {
    int wait_rc;
    return Spawn(pid, wait, path, argv, envp, nullptr, &wait_rc);
}

int ZelOS_spawnStatus(pid_t* pid, int wait, const char* path, char* const argv[],
                      char* const envp[], int* status) {
    int wait_rc;
    int rc = Spawn(pid, wait, path, argv, envp, status, &wait_rc);
    return rc != 0 ? rc : wait_rc;
}

int ZelOS_execl(const char* path, const char* first, ...) {
    constexpr int kMaxArgs = 128;
    char* argv[kMaxArgs];
    argv[0] = const_cast<char*>(first);
    int n = 1;
    va_list args;
    va_start(args, first);
    while (n < kMaxArgs - 1) {
        char* a = va_arg(args, char*);
        if (a == nullptr) break;
        argv[n++] = a;
    }
    va_end(args);
    argv[n] = nullptr;
    return execv(path, argv);
}
