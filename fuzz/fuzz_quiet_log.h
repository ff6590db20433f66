// Messages that the code under a fuzz target posts stay inside the
// process: no "zellog" is started and console lines go to /dev/null, so
// that an input that makes the code post costs no process and writes
// nothing to the machine's console.
#ifndef FUZZ_FUZZ_QUIET_LOG_H_
#define FUZZ_FUZZ_QUIET_LOG_H_

#include "server/zelmsg.h"

inline void ZelFuzzQuietLog() {
    static const bool done = [] {
        char cfg[] = "[CFG]\nZEL_DISABLE_ZELLOG=1\n";
        KovServer server{};
        server.conn.kind = kKovConnLocal;
        server.conn.cfg = cfg;
        KovMsg_Init(&server, 1);
        KovMsgP_SetConsolePath("/dev/null");
        return true;
    }();
    (void)done;
}

#endif  // FUZZ_FUZZ_QUIET_LOG_H_
