// Private temporary and print directories and the per-thread file names
// under them, plus the safe creation of such files in shared directories.
//
// Directories come from the environment on every call; nothing is cached.
// The install paths are zelvt.cpp's.

#include "platform/zelpriv.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/zelos.h"
#include "platform/zelsettings.h"

namespace {

enum class DirKind { kTmp, kPrint };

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
    char id[64];
    ZelOS_snprintf(id, sizeof id, "ZEL.%lu.%016llX",
                   static_cast<unsigned long>(ZelOS_GetProcessID()),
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

int KovPRIVP_OpenNew(const char* path) {
    return ZelOS_open(path, nullptr, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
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
    return KovPRIVP_OpenNew(path);
}
