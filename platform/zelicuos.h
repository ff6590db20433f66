// Program arguments in the code-page layer: the hand-over of the argument
// vector (no conversion on this platform) and option parsing with the
// caller's own state instead of getopt's globals.
#pragma once

// Option-parsing state, kept by the caller between calls. Start with all
// fields zero.
struct ZelICUGetoptState {
    int index;     // next argument to look at
    int opt;       // option character found
    char* arg;     // its argument, or null
    int position;  // position inside a group of options ("-ab"), 0 between arguments
};

// Hands the vector on unchanged and returns the count.
int ZelICU_ArgcArgvInit(int argc, char** argv, char*** out);
void ZelICU_ArgcArgvTerm(int argc, char** argv);

// The next option: its character, '?' for an unknown one, ':' for a missing
// argument, -1 at the end of the options.
int ZelICU_getopt(int argc, char** argv, void* ignored, const char* letters, void* ignored2,
                  ZelICUGetoptState* state);
