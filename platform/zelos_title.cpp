// The process title of the operating-system layer, as process listings
// show it.

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/zelos.h"

extern char** environ;

// Process listings read the process's argument area, not the argv pointers,
// so the title is written over that area: the argument strings and the
// environment strings that follow them (the environment is first copied to
// the heap so that the environment stays readable).

namespace {

struct ProcTitle {
    int argc = 0;
    char** argv = nullptr;
    char* area = nullptr;          // start of the writable argument area
    size_t area_size = 0;          // its length in bytes
    size_t area_used = 0;          // bytes of it a title may have left non-zero
    char** environment = nullptr;  // our heap copy of the environment
    char buffer[kZelOSTitleMax] = {};
};

ProcTitle g_title;

// Copies the environment to the heap; false (and nothing changed) when
// memory is short.
bool MoveEnvironment() {
    size_t count = 0;
    while (environ[count] != nullptr) count++;
    auto** copy = static_cast<char**>(calloc(count + 1, sizeof(char*)));
    if (copy == nullptr) return false;
    for (size_t i = 0; i < count; i++) {
        copy[i] = strdup(environ[i]);
        if (copy[i] == nullptr) {
            for (size_t j = 0; j < i; j++) free(copy[j]);
            free(copy);
            return false;
        }
    }
    // Kept here as well: setenv may later replace environ with its own array.
    g_title.environment = copy;
    environ = copy;
    return true;
}

}  // namespace

int ZelOS_SetProcTitleInit(int argc, char** argv) {
    g_title.argc = argc;
    g_title.argv = argv;
    g_title.area = nullptr;
    g_title.area_size = 0;
    if (argc <= 0 || argv == nullptr || argv[0] == nullptr) return 0;

    // The argument strings lie one after another; take as many as do.
    char* start = argv[0];
    char* end = start + strlen(start) + 1;
    for (int i = 1; i < argc && argv[i] == end; i++) end += strlen(argv[i]) + 1;
    // The environment strings usually follow the last argument.
    char* args_end = end;
    if (environ != nullptr) {
        for (int i = 0; environ[i] != nullptr && environ[i] == end; i++) {
            end += strlen(environ[i]) + 1;
        }
    }
    if (end != args_end && !MoveEnvironment()) end = args_end;
    g_title.area = start;
    g_title.area_size = static_cast<size_t>(end - start);
    g_title.area_used = g_title.area_size;  // still the arguments and environment
    return 0;
}

int ZelOS_SetProcTitle(const char* format, ...) {
    if (g_title.argv == nullptr) return -1;
    va_list args;
    va_start(args, format);
    vsnprintf(g_title.buffer, sizeof g_title.buffer, format, args);
    va_end(args);

    if (g_title.area != nullptr && g_title.area_size > 0) {
        size_t n = strnlen(g_title.buffer, g_title.area_size - 1);
        memcpy(g_title.area, g_title.buffer, n);
        // The rest of the area is zero already behind what the last title
        // used; a server sets its title twice a request.
        if (g_title.area_used > n) memset(g_title.area + n, 0, g_title.area_used - n);
        g_title.area[n] = '\0';
        g_title.area_used = n;
        g_title.argv[0] = g_title.area;
    } else {
        g_title.argv[0] = g_title.buffer;
    }
    if (g_title.argc > 1) g_title.argv[1] = nullptr;
    return 0;
}
