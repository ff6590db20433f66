// Program arguments: vector hand-over and reentrant option parsing with the
// POSIX rules. The parsing itself runs on an inner state seeded from the
// caller's, whose fields are then updated, so several parsers may run at once.
#include "platform/zelicuos.h"

#include <cstring>

namespace {

// Takes options from an argument vector one call at a time, keeping its place in the caller's
// state. The index names the current word and the position a letter in it, with 0 meaning that a
// new word is due. Next moves both, and ZelICU_getopt copies them in and out, so callers must pass
// the same vector until -1 comes back.
struct Inner {
    int index;
    int opt;
    char* arg;
    int position;
};

int Next(int argc, char** argv, const char* letters, Inner& s) {
    if (s.index == 0) s.index = 1;
    if (s.position == 0) {
        if (s.index >= argc || !argv[s.index] || argv[s.index][0] != '-' ||
            argv[s.index][1] == '\0') {
            s.position = 0;
            return -1;
        }
        // The word -- is stepped over, while a lone - or a plain word stays current as an operand.
        if (argv[s.index][1] == '-') {
            ++s.index;
            return -1;
        }
        s.position = 1;
    }
    const char* word = argv[s.index];
    const char c = word[s.position];
    s.opt = static_cast<unsigned char>(c);
    // A colon marks arguments in letters, so it is never accepted as an option itself.
    const char* spec = (c == ':' || !letters) ? nullptr : std::strchr(letters, c);
    const bool last = word[s.position + 1] == '\0';
    if (!spec) {
        s.arg = nullptr;
        if (last)
            ++s.index, s.position = 0;
        else
            ++s.position;
        return '?';
    }
    if (spec[1] == ':') {
        // -ofile yields file and moves one word; -o file takes the next word, even one with a
        // leading dash, and moves two.
        if (!last) {
            s.arg = const_cast<char*>(word + s.position + 1);
            ++s.index;
        } else if (s.index + 1 < argc) {
            s.arg = argv[s.index + 1];
            s.index += 2;
        } else {
            s.arg = nullptr;
            s.position = 0;
            ++s.index;
            return ':';
        }
        s.position = 0;
        return s.opt;
    }
    s.arg = nullptr;
    if (last)
        ++s.index, s.position = 0;
    else
        ++s.position;
    return s.opt;
}

}  // namespace

int ZelICU_ArgcArgvInit(int argc, char** argv, char*** out) {
    if (out) *out = argv;
    return argc;
}

void ZelICU_ArgcArgvTerm(int, char**) {}

int ZelICU_getopt(int argc, char** argv, void*, const char* letters, void*,
                  ZelICUGetoptState* state) {
    if (!state) return -1;
    Inner s{state->index, state->opt, state->arg, state->position};
    int rc = Next(argc, argv, letters, s);
    state->index = s.index;
    state->opt = s.opt;
    state->arg = s.arg;
    state->position = s.position;
    return rc;
}
