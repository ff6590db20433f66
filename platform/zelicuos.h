// Program arguments in the code-page layer: the hand-over of the argument
// vector (no conversion on this platform) and option parsing with the
// caller's own state instead of getopt's globals. The option rules
// themselves are the operating-system layer's (ZelOS_getopt).
#pragma once

#include "platform/zelos.h"

// Hands the vector on unchanged and returns the count.
int ZelICU_ArgcArgvInit(int argc, char** argv, char*** out);
void ZelICU_ArgcArgvTerm(int argc, char** argv);

// The next option, as ZelOS_getopt finds it: its character, '?' for an
// unknown one, ':' for a missing argument, -1 at the end of the options.
// The third and fifth arguments are not used. Start with a zeroed state.
int ZelICU_getopt(int argc, char** argv, void* ignored, const char* letters, void* ignored2,
                  ZelOSGetoptState* state);
