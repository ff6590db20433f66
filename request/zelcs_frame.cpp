// The request-operation frame's pieces that are not templates: the update
// stamp, the groups a session may see, the log flags of a group and the
// plain free.

#include "request/zelcs_frame.h"

#include <cstdlib>
#include <cstring>

#include "platform/zelcfg.h"
#include "platform/zeldate.h"
#include "request/zelcs_impexp.h"
#include "server/zelsrvr_token.h"

void KovCSP_Stamp(const KovServer* server, char (&upd_userid)[129], KovDateType* upd_date) {
    std::memcpy(upd_userid, server->msg_info.user_id, sizeof upd_userid);
    upd_userid[sizeof upd_userid - 1] = '\0';
    *upd_date = KovDate_GetCurrent('Z');
}

bool KovCSP_SessionSeesGroup(const KovServer* server, const char* name) {
    if ((server->conn.flags1 & kKovCF1LoaderSession) == 0) return true;
    return name != nullptr && std::strcmp(name, kKovSysMigrGroup) == 0;
}

std::uint32_t KovCSP_GroupLogFlags(const KovServer* server, const KovApplGroup* group) {
    const KovMsgInfo& info = server->msg_info;
    if (info.log_override >= 0) return group->log;
    if (server->conn.flags1 & kKovCF1InternalLogon) return info.applgrp_log_mask;
    return group->log | info.applgrp_log_mask;
}

// Out of line, so that handing the freed address back is not taken for a
// use after the free.
void KovCSP_FreeBlock(void* block) {
    std::free(block);
}
