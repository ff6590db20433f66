// Directories of the operating-system layer: opening one, reading its
// entry names one by one and closing it.

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "platform/zelos.h"

// Keeps a POSIX directory stream in a heap handle that the caller owns from a successful open
// until closing frees it, with both read forms sharing one loop that steps past each entry it
// reports.
ZelOSDirHandle* ZelOS_DirOpen(const char* path, const char*) {
    auto* handle = static_cast<ZelOSDirHandle*>(calloc(1, sizeof(ZelOSDirHandle)));
    if (handle == nullptr) return nullptr;
    handle->dir = opendir(path);
    if (handle->dir == nullptr) {
        // free may change errno, so the reason opendir gave is kept across it.
        int saved = errno;
        free(handle);
        errno = saved;
        return nullptr;
    }
    return handle;
}

int ZelOS_DirRead(ZelOSDirHandle* handle, char* name) {
    return ZelOS_DirReadN(handle, name, kZelOSNameMax);
}

int ZelOS_DirReadN(ZelOSDirHandle* handle, char* name, uint32_t size) {
    if (handle == nullptr || handle->dir == nullptr) return -1;
    for (;;) {
        struct dirent* entry = readdir(handle->dir);
        if (entry == nullptr) return -1;
        const char* n = entry->d_name;
        if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0) continue;
        size_t length = strlen(n);
        // Without this, size - 1 below would wrap to a huge copy length.
        if (size == 0) return 1;
        // The terminator needs a byte too: with size 4, "abc" fits, while "abcd" is cut to "abc".
        if (length >= size) {
            memcpy(name, n, size - 1);
            name[size - 1] = '\0';
            return 1;
        }
        memcpy(name, n, length + 1);
        return 0;
    }
}

int ZelOS_DirClose(ZelOSDirHandle* handle) {
    if (handle == nullptr) {
        errno = EBADF;
        return -1;
    }
    int rc = closedir(handle->dir);
    if (rc != 0 && errno == ESTALE) rc = 0;
    free(handle);
    return rc;
}
