// Shared libraries of the operating-system layer: loading one with the
// flags the settings ask for, looking up an entry point, and unloading.

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "platform/zelos.h"
#include "platform/zelsettings.h"

// Keeps a dlopen library in a heap handle that the caller owns until unloading frees it; a null
// library inside marks a handle that answers lookups with the caller's built-in function and has
// nothing to close.
ZelOSLibHandle* ZelOS_LoadLibrary(const char* path, const char*) {
    auto* handle = static_cast<ZelOSLibHandle*>(calloc(1, sizeof(ZelOSLibHandle)));
    if (handle == nullptr) return nullptr;
    if (path == nullptr || *path == '\0') return handle;

    int mode = RTLD_LAZY;
    // The setting replaces RTLD_LAZY and is not added to it, so "2" gives mode 2 alone.
    if (const char* flags = KovSET_Env(kKovSetDllLoadFlags); flags != nullptr) {
        mode = static_cast<int>(strtol(flags, nullptr, 10));
    }
    handle->library = dlopen(path, mode);
    if (handle->library == nullptr) {
        free(handle);
        return nullptr;
    }
    return handle;
}

void* ZelOS_GetProcAddress(ZelOSLibHandle* handle, const char* name, const char*, void* builtin) {
    if (handle == nullptr) return nullptr;
    if (handle->library == nullptr) return builtin;
    return dlsym(handle->library, name);
}

int ZelOS_FreeLibrary(ZelOSLibHandle* handle) {
    if (handle == nullptr) return 0;
    int rc = handle->library != nullptr ? dlclose(handle->library) : 0;
    // The handle is freed even when dlclose fails, so it cannot be used for a second try.
    free(handle);
    return rc;
}
