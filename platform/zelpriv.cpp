// Private temporary and print directories and the per-thread file names
// under them, plus the safe creation of such files in shared directories.
//
// Directories come from the environment on every call; nothing is cached.
// The install paths are zelvt.cpp's. The files made under a thread's
// private names are noted, so that the end of a connection removes exactly
// those instead of reading every private directory.

#include "platform/zelpriv.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zelos.h"
#include "platform/zelsettings.h"

namespace {

enum class DirKind { kTmp, kPrint };

// The name part "ZEL.<pid>.<tid>" of thread `tid` of process `pid`.
std::string ThreadId(unsigned long pid, unsigned long long tid) {
    char id[64];
    ZelOS_snprintf(id, sizeof id, "ZEL.%lu.%016llX", pid, tid);
    return id;
}

// Chooses entry `entry` (from 1) of a private directory list and writes it
// with a trailing '/'. `list` is the value of the list variable (ZEL_TMP or
// ZEL_PRINT_PATH), null when that is unset; then TEMP or TMP stands in as a
// single entry, and "/tmp/" when neither is set. Returns null when there is
// no such entry.
char* KovPRIVP_Dir(char* buffer, std::size_t size, int entry, const char* list) {
    if (buffer == nullptr || size < 2) {
        if (buffer != nullptr && size == 1) buffer[0] = '\0';
        return nullptr;
    }

    std::string_view chosen;
    if (list != nullptr) {
        // The list is cut at its colons: entry n is the text after the
        // (n-1)-th colon up to the next one.
        std::string_view rest(list);
        if (entry < 1) return nullptr;
        for (int i = 1; i < entry; ++i) {
            std::size_t colon = rest.find(':');
            if (colon == std::string_view::npos) return nullptr;
            rest.remove_prefix(colon + 1);
        }
        chosen = rest.substr(0, rest.find(':'));
    } else {
        const char* single = KovSET_Env(kKovSetTemp);
        if (single == nullptr) single = KovSET_Env(kKovSetTmpAlt);
        if (single == nullptr) single = "/tmp/";
        if (entry != 1) return nullptr;
        chosen = single;
    }

    std::size_t n = chosen.size() < size - 2 ? chosen.size() : size - 2;
    std::memcpy(buffer, chosen.data(), n);
    if (n == 0 || buffer[n - 1] != '/') buffer[n++] = '/';
    buffer[n] = '\0';
    return buffer;
}

// Writes the private file name of the calling thread: the chosen directory,
// "ZEL.<pid>.<thread id>" and each given suffix after a '.'.
char* KovPRIVP_CreateFileName(char* buffer, std::size_t size, DirKind kind, int entry,
                              const char* suffix1, const char* suffix2) {
    if (buffer == nullptr || size == 0) return nullptr;
    const char* list =
        KovSET_Env(kind == DirKind::kTmp ? kKovSetTmp : kKovSetPrintPath);
    if (KovPRIVP_Dir(buffer, size, entry, list) == nullptr) {
        buffer[0] = '\0';
        return nullptr;
    }

    // The thread id is the POSIX thread id, the same value the server uses
    // to find a finished thread's files by their prefix.
    const std::string id = ThreadId(static_cast<unsigned long>(ZelOS_GetProcessID()),
                                    static_cast<unsigned long long>(ZelOS_GetThreadID()));

    std::string name(buffer);
    name += id;
    for (const char* suffix : {suffix1, suffix2}) {
        if (suffix == nullptr) continue;
        name += '.';
        // A suffix may carry a catalogue name; a '/' in it must not lead
        // the file into another directory.
        for (const char* p = suffix; *p != '\0'; ++p) name += (*p == '/') ? '_' : *p;
    }

    if (name.size() >= size) {
        buffer[0] = '\0';
        return nullptr;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return buffer;
}

// The files made under private names, by the "ZEL.<pid>.<tid>" they carry.
// The lock is held across a fork, so that a child always finds it free.
struct MadeFiles {
    std::mutex lock;
    std::map<std::string, std::vector<std::string>> by_thread;
};

void LockForFork();
void UnlockAfterFork();

// Made once and never destroyed: a thread that outlives the program's
// static objects still finds it.
MadeFiles& Made() {
    static MadeFiles* made = [] {
        auto* m = new MadeFiles;
        pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork);
        return m;
    }();
    return *made;
}
void LockForFork() {
    Made().lock.lock();
}
void UnlockAfterFork() {
    Made().lock.unlock();
}

// Notes `path` when its name is a private one of the calling thread.
void NoteMade(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const std::string_view name = slash != nullptr ? slash + 1 : path;
    const std::string id = ThreadId(static_cast<unsigned long>(ZelOS_GetProcessID()),
                                    static_cast<unsigned long long>(ZelOS_GetThreadID()));
    if (name.size() <= id.size() || name.substr(0, id.size()) != id || name[id.size()] != '.') {
        return;
    }
    MadeFiles& m = Made();
    std::lock_guard<std::mutex> hold(m.lock);
    try {
        std::vector<std::string>& list = m.by_thread[id];
        for (const std::string& p : list) {
            if (p == path) return;
        }
        list.emplace_back(path);
    } catch (const std::bad_alloc&) {
        // Not noted: the file stays until its name is used again.
    }
}

int KovPRIVP_OpenNew(const char* path) {
    return ZelOS_CreateFile(path, O_RDWR | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

}  // namespace

char* KovPRIV_TmpDir(char* buffer, std::size_t size) {
    return KovPRIVP_Dir(buffer, size, 1, KovSET_Env(kKovSetTmp));
}

char* KovPRIV_PrintDir(char* buffer, std::size_t size, int n) {
    return KovPRIVP_Dir(buffer, size, n, KovSET_Env(kKovSetPrintPath));
}

char* KovPRIV_CreateTmpFileName(char* buffer, std::size_t size, const char* suffix1,
                                const char* suffix2) {
    return KovPRIVP_CreateFileName(buffer, size, DirKind::kTmp, 1, suffix1, suffix2);
}

char* KovPRIV_CreatePrintFileName(char* buffer, std::size_t size, int n, const char* suffix1,
                                  const char* suffix2) {
    return KovPRIVP_CreateFileName(buffer, size, DirKind::kPrint, n, suffix1, suffix2);
}

int KovPRIV_CreatePrivateFile(const char* path) {
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return -1;
    }
    int fd = KovPRIVP_OpenNew(path);
    if (fd >= 0) NoteMade(path);
    if (fd >= 0 || errno != EEXIST) return fd;

    // Names repeat for a thread (and for a later process that gets the same
    // pid), so a file may be left from an earlier run. Only a plain file of
    // our own is taken away; the retry is exclusive again, so a file that
    // someone slips in meanwhile still makes the call fail.
    struct stat st;
    if (ZelOS_lstat(path, nullptr, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || st.st_uid != ZelOS_GetEffectiveUserID()) {
        errno = EEXIST;
        return -1;
    }
    if (ZelOS_unlink(path, nullptr) != 0 && errno != ENOENT) return -1;
    fd = KovPRIVP_OpenNew(path);
    if (fd >= 0) NoteMade(path);
    return fd;
}

void KovPRIV_RemoveThreadFiles(long pid, unsigned long long tid, bool remove) {
    std::vector<std::string> files;
    {
        MadeFiles& m = Made();
        std::lock_guard<std::mutex> hold(m.lock);
        const auto it = m.by_thread.find(ThreadId(static_cast<unsigned long>(pid), tid));
        if (it == m.by_thread.end()) return;
        files.swap(it->second);
        m.by_thread.erase(it);
    }
    if (!remove) return;
    for (const std::string& path : files) ZelOS_unlink(path.c_str(), nullptr);
}
