// Request operations of the connection itself: logon and logoff, cancel,
// the server's support bits and version, the peer length of a text, server
// files and system-log messages sent by a client. They belong to the server
// runtime; the dispatcher reaches them through its call table like every
// other operation.

#ifndef REQUEST_ZELCS_SESSION_H_
#define REQUEST_ZELCS_SESSION_H_

#include "server/zelcs_core.h"
#include "server/zelcs_info.h"
#include "wire/zelxport_ops.h"

// Cancel (code 2), the server's version (code 150), the peer length of a
// text (code 110) and server files (code 111) belong to the server
// runtime's request-layer core: server/zelcs_core.h and server/zelcs_info.h.

// Logs one connection on (code 3): checks `userid` and `password`, fills
// `user_row` and hands out the migration-server list as a heap text (or
// null) in `migration_text`. 0, 12 (password expired) or a failure.
KovCS KovCSP_ServerLogin(KovServer* server, const char* userid, const char* password,
                         KovUser* user_row, char** migration_text);

// Logs the connection off (code 4) and frees what the logon kept.
KovCS KovCS_ServerLogoff(KovServer* server);

// Drops the connection and its chain without a logoff (code 5).
KovCS KovCS_ServerDisconnect(KovServer* server);

// Token exchange of a unified logon (code 108): `recv` and `send` move the
// tokens; the user name found goes to `user_name_out` (129 bytes). 0, 6 or
// 13.
KovCS KovCSP_ServerUnifiedLogin(KovServer* server, const char* user_name, char* user_name_out,
                                KovCSTokenRecvFunc recv, KovCSTokenSendFunc send);

// Settles the connection's server-support bits (code 109).
KovCS KovCS_ServerSupport(KovServer* server);

// Posts system-log message `index` with `count` values (code 91). The
// message may name a document it concerns by its handle (`handle`, or
// null), and may be stored with a document of kind `doc_kind` whose text
// `data` supplies.
KovCS KovCS_SysLogAdd(KovServer* server, int index, int count, const KovMsgField* fields,
                      KovDocHandle* handle, char doc_kind, KovCSGetDataFunc data);

#endif  // REQUEST_ZELCS_SESSION_H_
