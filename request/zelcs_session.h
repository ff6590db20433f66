// Request operations of the connection itself: logon and logoff, cancel,
// the server's support bits and version, the peer length of a text, server
// files and system-log messages sent by a client. They belong to the server
// runtime; the dispatcher reaches them through its call table like every
// other operation.

#ifndef REQUEST_ZELCS_SESSION_H_
#define REQUEST_ZELCS_SESSION_H_

#include "server/zelcs_core.h"
#include "server/zelcs_info.h"
#include "server/zelmsg.h"
#include "wire/zelxport_ops.h"

// Cancel (code 2), the server's version (code 150), the peer length of a
// text (code 110) and server files (code 111) belong to the server
// runtime's request-layer core: server/zelcs_core.h and server/zelcs_info.h.

// Logs the connection on, and, when asked, the extra servers that the
// server names (zelcs_migr.cpp, above the one connection's logon). 0, 12 (logged on, password
// expired) or a failure (13 not authorised, 6, 9, 3, 16).
KovCS KovCS_ServerLogin(KovServer* server, const char* userid, const char* password,
                        KovUser* user_row);

// Logs on to the extra servers named in `text` (the server's
// ZEL_MIGR_SERVERS value) with the same user id and password, and chains
// each connection that logs on to `server`; the names of those that fail go
// to the connection's message text. 0, 9 or 12 (a password expired on an
// extra server), as the last entry handled gives it.
KovCS KovCSP_ParseMigrServers(KovServer* server, const char* userid, const char* password,
                              const char* text);

// Frees the chain of extra connections (after their disconnect).
void KovCSP_FreeChain(KovServer* server);

// Closes and frees one extra connection of a chain, chained or not.
void KovCSP_FreeChainNode(KovServerChain* node);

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

// Unified logon of the operating-system user: the token exchange, then the
// logon without a password. 0, 12, 13 or a failure.
KovCS KovCS_ServerUnifiedLogin(KovServer* server, KovUser* user_row);

// Finds the newest protocol level the server of a remote connection takes
// and sets the connection's capability bits from it. `stop_before_2114`
// and `stop_before_2207` end the search early with 16. 0 on a local
// connection; otherwise 0, 16 (no level taken) or the failure that ended
// the search.
KovCS KovCSP_Version(KovServer* server, int stop_before_2114, int stop_before_2207);

// The logged-on user's security-id list of user `user` (heap text, "= n"
// or "IN (n, g1, g2, ...)"). 0, 9, 6 when it would not fit its buffer, or
// the catalogue read's failure.
KovCS KovCSP_CreateSecIds(KovServer* server, std::int32_t user, char** list);

// Converts a user id and password between the connection's peer code page
// and code page 819 (`to_peer` 0: peer to 819; 1: back). Each output holds
// 129 bytes. 0, or 3 when a text cannot be converted.
KovCS KovCSP_ConvertPasswd(KovServer* server, int to_peer, const char* userid, const char* password,
                           char* userid_out, char* password_out);

// Makes the stored hash of a new password into `hash` (129 bytes) with a
// fresh random salt. 0, 3 (conversion) or 6 (no random source).
KovCS KovCSP_crypt(KovServer* server, const char* password, char* hash);

// The catalogue calls the logon, the security-id checks (zelcs_secid.h)
// and the load-id operation (zelcs_system.h) need. The catalogue sits above
// this layer; it fills the table (KovDB_RegisterLogonReads in
// catalog/zelid_logon.h). Until then every logon fails with 6, and so does
// every check that reads and every load id.
struct KovCSLogonReads {
    // One user by exact user id, with its stored hash (query type 2).
    int (*user_query)(KovServer* server, const char* user_id, const char* group_filter, int type,
                      KovUser* user);
    // One user by exact user id for the check of a caller on each request:
    // its number, authority and time-out only; 11 when there is none.
    int (*user_check)(KovServer* server, const char* user_id, KovUser* user);
    // The groups user `uid` belongs to: first, then next; 11 at the end.
    int (*group_query)(KovServer* server, const char* group_filter, const char* user_filter,
                       std::int32_t uid, int mode, KovGroup* group);
    int (*group_query_next)(KovServer* server, KovGroup* group);
    // The administration rights over `id` whose holder is in `holders` (a
    // security-id list): first, then next; 11 at the end.
    int (*user_group_id_query)(KovServer* server, std::int32_t id, const char* holders,
                               KovUsrGrpId* right);
    int (*user_group_id_query_next)(KovServer* server, KovUsrGrpId* right);
    // The next load id of group `agid` (at most 9 characters and the
    // terminator) under the group's load lock; 11 when there is no such
    // group.
    int (*next_ag_load_id)(KovServer* server, KovAgid agid, int is_system_log, char* load_id);
};

// Installs the table (kept by pointer; null removes it). It also installs
// the per-request user check of the connection request loop, which rebuilds
// a request's logged-on user from the catalogue.
void KovCS_SetLogonReads(const KovCSLogonReads* reads);
// The installed table, or null.
const KovCSLogonReads* KovCSP_LogonReads();

// Posts system-log message `index` with `count` values (code 91). The
// message may name a document it concerns by its handle (`handle`, or
// null), and may be stored with a document of kind `doc_kind` whose text
// `data` supplies.
//
// On a local connection the message is recorded in this process and never
// forwarded again (the dispatcher calls it so for incoming requests); on a
// TCP/IP connection it is sent to the server, with the data when `data` is
// given. The result of recording or of the exchange.
KovCS KovCS_SysLogAdd(KovServer* server, int index, int count, const KovMsgField* fields,
                      KovDocHandle* handle, char doc_kind, KovCSGetDataFunc data);

// Reads the "System Log" application group with its fields and
// applications, and its storage set, for the log of a local connection.
// 0; 11 when there is no such group; 6 on a remote connection. The records
// handed out are freed with ZelXDR_Free and free.
KovCS KovCS_MsgInit(KovServer* server, KovApplGroup** group, KovStorageSet** set);

// Stores one system-log message as a document of the "System Log" group
// through KovCS_DocAdd: the row's values go into the slots of the group's
// fields in their order, the data (when given) is compressed as
// `comp_type` says. The system log's store (server/zelmsg.h).
KovCS KovCS_SysLogStore(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                        const KovMsgLogRow* row, KovDocHandle* handle, char doc_kind,
                        char comp_type, KovCSGetDataFunc data);

// Module-private: the catalogue reading of KovCS_MsgInit.
KovCS KovCSP_SysLogGroupRead(KovServer* server, KovApplGroup** group, KovStorageSet** set);

#endif  // REQUEST_ZELCS_SESSION_H_
