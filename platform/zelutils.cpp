// Utilities: the wildcard matcher, the elapsed-time timer and two small
// text helpers (see zelutils.h).
//
// The matcher compiles the pattern into a list of elements and then carries
// the set of text positions that the elements so far can reach, one element
// at a time. That takes time proportional to pattern length times text
// length whatever the pattern, so no pattern (however many wildcards it has)
// can make a match run away, and no element ever looks past the text's end.
#include "platform/zelutils.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

enum class Kind { kLiteral, kSingles, kAnyRun };

struct Element {
    Kind kind;
    char literal;  // kLiteral: the character
    size_t count;  // kSingles: how many characters
};

bool IsAnyRun(char c) {
    return c == '%' || c == '*';
}
bool IsSingle(char c) {
    return c == '_' || c == '?';
}

// Whether the run of '_'/'?' at p ends in something other than '%' or '*',
// so that it stands for single characters rather than joining an any-run.
bool AllSingles(const char* p) {
    while (IsSingle(*p)) ++p;
    return !IsAnyRun(*p);
}

// Compiles a pattern: any run of wildcards containing '%' or '*' becomes one
// any-run; a run of n '_'/'?' alone becomes n single characters.
std::vector<Element> Compile(const char* p) {
    std::vector<Element> elements;
    while (*p != '\0') {
        if (IsAnyRun(*p) || (IsSingle(*p) && !AllSingles(p))) {
            while (IsAnyRun(*p) || IsSingle(*p)) ++p;
            elements.push_back({Kind::kAnyRun, 0, 0});
        } else if (IsSingle(*p)) {
            size_t n = 0;
            while (IsSingle(*p)) ++p, ++n;
            elements.push_back({Kind::kSingles, 0, n});
        } else {
            elements.push_back({Kind::kLiteral, *p++, 0});
        }
    }
    return elements;
}

}  // namespace

int KovUTIL_Substring(const char* pattern, const char* text) {
    if (pattern == nullptr || text == nullptr) return 0;
    const std::vector<Element> elements = Compile(pattern);
    const size_t length = std::strlen(text);

    // reach[i]: the elements so far can end just before text[i].
    std::vector<char> reach(length + 1, 0), next(length + 1);
    reach[0] = 1;
    for (const Element& e : elements) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        switch (e.kind) {
            case Kind::kLiteral:
                for (size_t i = 0; i < length; ++i)
                    if (reach[i] && text[i] == e.literal) next[i + 1] = 1, any = true;
                break;
            case Kind::kSingles:
                for (size_t i = 0; i + e.count <= length; ++i)
                    if (reach[i]) next[i + e.count] = 1, any = true;
                break;
            case Kind::kAnyRun: {
                bool seen = false;
                for (size_t i = 0; i <= length; ++i) {
                    seen = seen || reach[i];
                    next[i] = seen;
                }
                any = seen;
                break;
            }
        }
        if (!any) return 0;
        reach.swap(next);
    }
    return reach[length] ? 1 : 0;
}

// The timer reads the monotonic clock, so an adjustment of the system time
// between start and stop cannot make an elapsed time wrong or negative.
KovTimer* KovUTIL_StartTime(KovTimer* timer) {
    *timer = KovTimer{};
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    timer->seconds = ts.tv_sec;
    timer->milliseconds = static_cast<int32_t>(ts.tv_nsec / 1000000);
    return timer;
}

double KovUTIL_StopTime(const KovTimer* timer) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t ms = (static_cast<int64_t>(ts.tv_sec) - timer->seconds) * 1000 +
                       (ts.tv_nsec / 1000000 - timer->milliseconds);
    return static_cast<double>(ms) / 1000.0;
}

char* KovUTIL_StripTrailingSpaces(char* text, size_t length) {
    if (text == nullptr || *text == '\0') return text;
    // Never look further than `length` characters: a fixed-width value may
    // fill its field without a terminator.
    size_t n = length != 0 ? strnlen(text, length) : std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') --n;
    text[n] = '\0';
    return text;
}

signed char KovUTIL_GetNextChar(char c) {
    return static_cast<signed char>(static_cast<unsigned char>(c) + 1);
}
