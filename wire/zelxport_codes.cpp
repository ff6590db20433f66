// The trace-name table of the request codes, made from the rows of
// zelxport_code_rows.h.
#include "wire/zelxport_codes.h"

namespace {

using zelcodes::kTable;
using zelcodes::NameTooLong;

// A function cannot return a bare array, so this struct carries it out of MakeTraceNames.
struct TraceNames {
    char names[kKovXPortFuncCount][kKovTraceFuncNameSize];
};

constexpr TraceNames MakeTraceNames() {
    // The zero fill terminates each name, as the loop below stops before copying the '\0'.
    TraceNames t{};
    for (KovXPortFunc code = 0; code < kKovXPortFuncCount; ++code) {
        const char* name = kTable.rows[code].name;
        std::size_t i = 0;
        for (; name[i] != '\0'; ++i) {
            // A 35th character (i = 34) gives 35 >= 35, so 34 is the longest name that leaves room
            // for the terminator.
            if (i + 1 >= kKovTraceFuncNameSize) NameTooLong();
            t.names[code][i] = name[i];
        }
    }
    return t;
}

constexpr TraceNames kTraceNames = MakeTraceNames();

}  // namespace

const char (&KovTRACE_FUNC)[kKovXPortFuncCount][kKovTraceFuncNameSize] = kTraceNames.names;

const char* KovXPORTP_FuncName(KovXPortFunc func) {
    // Without this check a negative code, or 184 and up, would index outside the array.
    if (func < 0 || func >= kKovXPortFuncCount) return nullptr;
    return KovTRACE_FUNC[func];
}
