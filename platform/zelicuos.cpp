// Program arguments: vector hand-over and reentrant option parsing. No
// argument conversion is needed on this platform, so the vector passes
// through and option parsing is the operating-system layer's.
#include "platform/zelicuos.h"

int ZelICU_ArgcArgvInit(int argc, char** argv, char*** out) {
    if (out) *out = argv;
    return argc;
}

void ZelICU_ArgcArgvTerm(int, char**) {}

int ZelICU_getopt(int argc, char** argv, void*, const char* letters, void*,
                  ZelOSGetoptState* state) {
    if (!state) return -1;
    return ZelOS_getopt(argc, argv, letters ? letters : "", state);
}
