// What the operating-system layer tells of users, the system and file
// systems: user lookups, the operating-system level, file-system sizes,
// removing files, random numbers, and password hashing through
// platform/zelcrypt.h.

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "platform/zelcrypt.h"
#include "platform/zelos.h"

int ZelOS_GetUserIDFromUserName(const char* user_name, const char*, uid_t* uid, gid_t* gid) {
    char work[4096];
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc = getpwnam_r(user_name, &entry, work, sizeof work, &found);
    if (rc != 0) return rc;
    if (found == nullptr) return ENOENT;
    *uid = found->pw_uid;
    *gid = found->pw_gid;
    return 0;
}

int ZelOS_GetUserName(char* name, char* second, uint32_t length) {
    if (length == 0) return 1;
    if (second != nullptr) second[0] = '\0';
    name[0] = '\0';
    char work[4096];
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, work, sizeof work, &found);
    if (rc != 0) return rc;
    if (found != nullptr && found->pw_name != nullptr) {
        size_t n = strnlen(found->pw_name, length - 1);
        memcpy(name, found->pw_name, n);
        name[n] = '\0';
    }
    return 0;
}

namespace {

// "<version>.<release>" of the running kernel, or empty when it cannot be
// asked.
std::string KernelLevel() {
    struct utsname u;
    if (uname(&u) != 0) return std::string();
    return std::string(u.version) + "." + u.release;
}

}  // namespace

int ZelOS_GetOSLevel(char* text, const char*, uint32_t length) {
    if (length == 0) return 1;
    text[0] = '\0';
    // The running kernel's version and release do not change while the
    // process lives, and every server-version request reports them: they
    // are asked for once. A failed look is not kept, so it is tried again.
    static const std::string kept = KernelLevel();
    std::string again;
    const std::string& level = kept.empty() ? (again = KernelLevel()) : kept;
    if (level.empty()) return 1;
    snprintf(text, length, "%s", level.c_str());
    return 0;
}

int ZelOS_statvfs(const char* path, const char*, ZelOSStatvfs* out) {
    struct statvfs sv;
    int rc = statvfs(path, &sv);
    if (rc != 0) return rc;
    if (sv.f_bavail == 0 && sv.f_bfree == 0 && sv.f_blocks == 0) {
        // An automounted file system that is not mounted yet reports nothing;
        // a look inside it mounts it.
        std::string inside = std::string(path) + "/.";
        struct stat st;
        stat(inside.c_str(), &st);
        rc = statvfs(inside.c_str(), &sv);
        if (rc != 0) return rc;
    }
    out->fsid = static_cast<uint32_t>(sv.f_fsid);
    out->reserved = 0;
    // The block counts are in fragment units; this is the size that makes
    // counts times size a number of bytes.
    out->block_size = static_cast<uint32_t>(sv.f_frsize != 0 ? sv.f_frsize : sv.f_bsize);
    // What a non-privileged owner may still write.
    out->free_blocks = sv.f_bavail;
    out->total_blocks = sv.f_blocks;
    out->free_files = sv.f_favail;
    out->total_files = sv.f_files;
    return 0;
}

int ZelOS_unlink(const char* path, const char*) {
    int rc = unlink(path);
    if (rc != 0 && errno == EACCES) {
        chmod(path, 0600);
        rc = unlink(path);
    }
    return rc;
}

int ZelOS_RandomNumber() {
    unsigned seed = static_cast<unsigned>(time(nullptr));
    srand(seed);
    return rand_r(&seed);
}

int ZelOS_RandomBytes(void* buffer, uint32_t length) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        ssize_t n = getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        length -= static_cast<uint32_t>(n);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Password hashing

char* ZelOS_crypt(const char* key, const char* salt, char* result) {
    ZelCryptState state;
    memset(&state, 0, sizeof state);
    zel_crypt(key, salt, &state);
    memcpy(result, state.output, sizeof state.output);
    // The key schedule is derived from the password.
    explicit_bzero(&state, sizeof state);
    return result;
}
