// The request-operation frame's pieces that are not templates: the update
// stamp and the plain free.

#include "request/zelcs_frame.h"

#include <cstdlib>
#include <cstring>

#include "platform/zeldate.h"

void KovCSP_Stamp(const KovServer* server, char (&upd_userid)[129], KovDateType* upd_date) {
    std::memcpy(upd_userid, server->msg_info.user_id, sizeof upd_userid);
    upd_userid[sizeof upd_userid - 1] = '\0';
    *upd_date = KovDate_GetCurrent('Z');
}

// Out of line, so that handing the freed address back is not taken for a
// use after the free.
void KovCSP_FreeBlock(void* block) {
    std::free(block);
}
