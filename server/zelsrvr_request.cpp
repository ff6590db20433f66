// The request loop of a connection: reading each request, the per-request
// set-up from its header with the identity check, the request checks, the
// dispatcher, the end of the connection and the response.
//
// Identity. A request header names its caller (user number, user id) and
// any client can write anything there, so a header is believed only when
// the identity text of its identity block holds the token that this server
// run issued at the caller's logon (zelsrvr_token.h); the token is stamped
// into the logon response's identity block, which clients send back
// unchanged. Requests other than those allowed before a logon are answered
// with 13 without one. The logged-on user of a request is then rebuilt by
// the user check the request layer installs (catalogue row, rights); until
// one is installed the request gets the user number alone, with no group
// and no authority bits. The check's answer is kept by the thread for the
// same caller's next requests until a request that may have written the
// rows a caller is built from ends anywhere in the server run (the write
// generation, zelsrvr_catgen.h), so a connection of many reads, or of
// distribution changes, asks the catalogue once; its token is hashed once
// per thread too (zelsrvr_token.h). The header's identity text (the
// token) is not kept, so it never reaches a log; the internal-logon bit
// never comes from a header, and a header's log-mask override counts only
// when its token is that of an internal logon.
//
// Loader logons. The segment loader logs on with a one-time credential in
// place of a password, and its token says so. Such a session may only do
// what the loader does: query application groups, look up a storage set,
// add documents, and log off; any other request is answered with 13 here,
// before it reaches the request layer. Each of its requests carries
// kKovCF1LoaderSession on the server record, by which the request layer
// narrows the groups it sees to "System Migration".
//
// Sessions and failed logons. A completed logon begins a session in the
// table every process of the server shares (zelsrvr_session.h), whose
// number its token carries; a token counts only while its session lives,
// and a logoff ends it. Logons refused for their user or password are
// counted there by user id and by client address, and the logons of an id
// or an address that keeps failing wait for their turn, one after the
// other, before they are carried out (or are refused unheard when their
// turn is too far off); the first held up is logged (message 31).
//
// Idle connections. The transport waits in one-second ticks and calls the
// connection's cancel-poll callback between them; the callback here ends
// the read (by shutting the socket's receiving side) when a request has
// been awaited for longer than the idle limit, or when the server stops.
// Each request's message also has a deadline, which the transport keeps
// (KovXPORTP_ServerReadLimit) so that it holds against a client that
// sends a byte now and then too: a short one until the connection has
// logged on, a longer one after (ZEL_REQUEST_DEADLINE_PRELOGON,
// ZEL_REQUEST_DEADLINE).
//
// The database. A connection that stays open for more requests opens the
// database once and holds it until the connection ends, so its requests do
// not each open and close it; a connection of one request leaves the
// opening to the request itself.
//
// Long requests (document queries, document and resource retrievals) run
// in a worker (zelsrvr_cancel.h) while the connection goes on reading the
// client: an acknowledgement is passed on to the worker, a cancel cancels
// it and is answered once the worker is gone, and any other request first
// waits for the worker. On a server with database servers
// (zelsrvr_pool.h) a database-bound request is handed to one of them, which
// answers the client itself; the connection then treats it as it treats a
// worker. A database server runs this same loop for the one request it was
// handed.
//
// Bulk requests (retrieval, search, print) arrive in pieces after their
// header, and only the worker that runs the request knows when it has read
// the last one. So the connection keeps off the client's socket until the
// worker acknowledges over the worker channel that it has taken in the
// whole request; only then does it read the client again. Until then both
// transport objects stand at the same request id (the pieces travel under
// the request's own id), so the connection's reading resumes where the
// worker's left off. A bulk-retrieval or search worker then answers the
// client itself; a bulk-print worker lets go of the client after its
// acknowledgement and goes on printing, while the connection answers with
// the acknowledgement's result. Uploads handed to a database server are
// acknowledged the same way once the database server has read them.

#include "server/zelsrvr_request.h"

#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelsettings.h"
#include "platform/zeltrace.h"
#include "server/zelcs_core.h"
#include "server/zelmsg.h"
#include "server/zelsrvr_admit.h"
#include "server/zelsrvr_cancel.h"
#include "server/zelsrvr_catgen.h"
#include "server/zelsrvr_loop.h"
#include "server/zelsrvr_pool.h"
#include "server/zelsrvr_proc.h"
#include "server/zelsrvr_session.h"
#include "server/zelsrvr_token.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdrcs_ident.h"
#include "wire/zelxport_body.h"
#include "wire/zelxport_codes.h"
#include "wire/zelxport_disp.h"
#include "wire/zelxport_srv.h"

namespace {

constexpr int kMsgSystemParms = KovMSGS_IndexOf(151);
constexpr int kMsgNoConnection = KovMSGS_IndexOf(142);
constexpr int kMsgBadLibrary = KovMSGS_IndexOf(108);
constexpr int kMsgDbInit = KovMSGS_IndexOf(158);
constexpr int kMsgDbTerm = KovMSGS_IndexOf(159);
constexpr int kMsgNoRequest = KovMSGS_IndexOf(157);
constexpr int kMsgFailedLogon = KovMSGS_IndexOf(31);

// Header bits of KovConnectFlags1 a connection takes for each request. The
// internal-logon capability is never among them.
constexpr KovConnectFlags1 kTakenFlags1 = 0xA9093803u & ~kKovCF1InternalLogon;
constexpr KovConnectFlags2 kTakenFlags2 = 0x40A;
static_assert((kTakenFlags1 & kKovCF1LoaderSession) == 0, "the loader mark is the token's alone");

std::atomic<int> g_idle_limit{600};
std::atomic<KovSERVPUserCheck> g_user_check{nullptr};
// Moves whenever a check is set: answers of an earlier check are not used.
std::atomic<std::uint64_t> g_check_set{0};

// What the cancel-poll callbacks of this thread look at: the context whose
// request the thread runs, and for a connection its wait for the client.
struct WaitState {
    KovServerContext* context = nullptr;
    int fd = -1;
    bool waiting = false;    // a request is awaited
    bool logged_on = false;  // the connection has completed a logon
    std::int64_t deadline = 0;
    std::int64_t stop_seen = 0;  // when the server's stop was first seen busy
};
thread_local WaitState t_wait;

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds a running request gets after the server stops before its client
// is cut off (a connection awaiting its client's next request is cut off
// at once).
constexpr std::int64_t kStopGrace = 1;

// Takes a cancel that another thread has set in the context's cancel state
// (the connection of a worker thread, the cancel thread of a worker process
// or database server) into the record the request runs on. Only the worker
// or database server that runs the request does so, in its own thread: no
// other thread writes that record.
void TakeCancel(KovServerContext* c) {
    if (c != nullptr && c->pcb.worker_pid == 0 && c->pcb.cancel_state != 0) {
        KovCS_Cancel(&c->own);
    }
}

// The cancel-poll callback of the record a database server's request runs
// on (its transport's is ConnectionPoll).
int RequestPoll() {
    KovServerContext* c = t_wait.context;
    TakeCancel(c);
    // A stopping server does not wait for a client that stalls half-way
    // through an upload: past the grace its socket is shut down, which
    // ends the read.
    if (c != nullptr && KovSERVP_Stopping()) {
        const std::int64_t now = NowSeconds();
        if (t_wait.stop_seen == 0) t_wait.stop_seen = now;
        int fd = -1;
        KovXPORT_ServerClientInfo(&c->own, nullptr, &fd, nullptr);
        if (fd >= 0 && now - t_wait.stop_seen >= kStopGrace) shutdown(fd, SHUT_RDWR);
    }
    return 0;
}

int ConnectionPoll() {
    WaitState& w = t_wait;
    TakeCancel(w.context);
    if (w.fd < 0) return 0;
    KovServerContext* c = w.context;
    if (c != nullptr && c->pcb.thread_mode == 0 && c->pcb.worker_pid > 0) {
        // A worker process or database server may have ended meanwhile;
        // when the connection ends with it, the read ends here.
        KovSERVP_HandleSignals(c);
        if (c->pcb.worker_pid <= 0 && c->pcb.end_connection != 0) {
            shutdown(w.fd, SHUT_RD);
            return 0;
        }
    }
    const std::int64_t now = NowSeconds();
    if (w.waiting) {
        if (KovSERVP_Stopping() || (w.deadline != 0 && now >= w.deadline)) shutdown(w.fd, SHUT_RD);
        return 0;
    }
    if (KovSERVP_Stopping()) {
        if (w.stop_seen == 0) w.stop_seen = now;
        if (now - w.stop_seen >= kStopGrace) shutdown(w.fd, SHUT_RDWR);
    }
    return 0;
}

void FreeSecId(KovSecId* sec_id) {
    if (sec_id == nullptr) return;
    ZelXDR_Free(ZelXDR_KovSecId, sec_id);
    std::free(sec_id);
}

// The user check's last answer in this thread: a connection's requests
// come from one caller, and a client often sends request after request on
// connections of their own, which a pool thread serves one after another.
// So the thread (the process in process mode) asks the catalogue once and
// again only after a request that may have written the rows a caller is
// built from ended anywhere in the server run, or once the answer is a
// second old and the database has changed since (a change made by another
// program on the same database; KovSERVP_KeptFresh). The
// answer is kept from one connection to the next; its key is what the check
// reads: the user number and id. The token is verified on every request
// before this; only the rows the check read are kept, never a password or
// its check. Only an answer that let the caller in is kept, and a copy of it
// goes to each request.
struct CheckedUser {
    bool valid = false;
    std::uint64_t check_set = 0;
    std::uint64_t generation = 0;
    std::int64_t read_at = 0;  // KovSERVP_KeepClock before the check read
    std::int32_t user = 0;
    std::string user_id;
    KovSecId id{};  // its list is not kept here but in `list`
    bool has_list = false;
    std::string list;
};
thread_local CheckedUser t_checked;

// A heap copy of the kept answer, as the check would have made it; null
// when out of memory.
KovSecId* CopyChecked(const CheckedUser& kept) {
    auto* id = static_cast<KovSecId*>(std::calloc(1, sizeof(KovSecId)));
    if (id == nullptr) return nullptr;
    *id = kept.id;
    if (kept.has_list) {
        id->list = strdup(kept.list.c_str());
        if (id->list == nullptr) {
            std::free(id);
            return nullptr;
        }
    }
    return id;
}

// Runs `check` for the caller, or hands out the kept answer when it is
// still good. The write generation and time are noted before the check
// reads, so a change committed meanwhile is read again at the next request.
int CheckUser(KovSERVPUserCheck check, KovServer* server, std::int32_t user, const char* user_id,
              KovSecId** sec_id) {
    *sec_id = nullptr;
    const char* id_text = user_id != nullptr ? user_id : "";
    const std::uint64_t check_set = g_check_set.load();
    const std::uint64_t generation = KovSERVP_WriteGeneration();
    CheckedUser& kept = t_checked;
    if (kept.valid && kept.check_set == check_set && kept.generation == generation &&
        kept.user == user && kept.user_id == id_text && KovSERVP_KeptFresh(kept.read_at)) {
        *sec_id = CopyChecked(kept);
        if (*sec_id != nullptr) return 0;
    }
    kept.valid = false;
    const std::int64_t read_at = KovSERVP_KeepClock();
    const int rc = check(server, user, user_id, sec_id);
    if (rc != 0 || *sec_id == nullptr) return rc;
    kept.check_set = check_set;
    kept.generation = generation;
    kept.read_at = read_at;
    kept.user = user;
    kept.user_id = id_text;
    kept.id = **sec_id;
    kept.has_list = kept.id.list != nullptr;
    kept.list = kept.has_list ? kept.id.list : "";
    kept.id.list = nullptr;
    kept.valid = true;
    return 0;
}

bool IsExemptFromServerId(int code) {
    return KovXPORT_CodeHas(code, kKovCodeAnyServerId);
}

// Whether this process checks identities: every process of a library
// server, connections and database servers alike, so that no request
// reaches a handler (or a database server) on a header's word alone.
bool ChecksIdentity(const KovServerContext* context) {
    return context->pcb.is_object_server == 0;
}

// Whether the header of a request `code` carries a token of this server
// for the caller it names, of a session that still lives: 0, or 13.
// Requests allowed before a logon need none. *facts tells what the token
// says of its logon (nothing for those requests).
int VerifyToken(const KovServer* header, int code, KovTokenFacts* facts) {
    *facts = KovTokenFacts{};
    if (KovSERVP_IsPreLogonCall(code)) return 0;
    if (header == nullptr || header->sec_id == nullptr) return kKovCSNotAuthorised;
    const std::int32_t user = header->sec_id->user;
    const int rc = KovSERVP_TokenVerify(header->msg_info.identity, user, header->msg_info.user_id,
                                        static_cast<std::int64_t>(std::time(nullptr)), facts);
    if (rc != 0) return rc;
    return KovSERVP_SessionTouch(facts->session, user, facts->logon_time, KovSERVP_SessionClock());
}

// Whether a loader session may make request `code`: what the loader
// itself sends after its logon, and the exchanges every request may need.
bool LoaderMayRun(int code) {
    switch (code) {
        case XPORT_ACK:
        case XPORT_CANCEL:
        case XPORT_SERVER_LOGOFF:
        case XPORT_SERVER_DISCONNECT:
        case XPORT_APPLGROUP_QUERY:
        case XPORT_APPLGROUP_QUERY1:
        case XPORT_APPLGROUP_QUERY2:
        case XPORT_SSET_GET_INFO:
        case XPORT_DOC_ADD:
        case XPORT_DOC_ADD1:
        case XPORT_DOC_ADD2:
            return true;
        default:
            return KovSERVP_IsPreLogonCall(code) != 0;
    }
}

// The least a verified caller gets without the request layer's check: its
// user number, itself as the only id of its rights, no authority.
int MinimalUser(KovServer*, std::int32_t user, const char*, KovSecId** sec_id) {
    auto* id = static_cast<KovSecId*>(std::calloc(1, sizeof(KovSecId)));
    char* list = static_cast<char*>(std::malloc(24));
    if (id == nullptr || list == nullptr) {
        std::free(id);
        std::free(list);
        return kKovCSNoMemory;
    }
    std::snprintf(list, 24, "= %d", user);
    id->user = user;
    id->list = list;
    *sec_id = id;
    return 0;
}

// Opens the database for the rest of the connection at its first request
// that reads or writes it, instead of once for every request. Requests that
// need no database (version negotiation, support bits, cancel) leave it
// closed. Only where the process opens the database itself (no database
// servers, not an object server, which holds none) and only once per
// connection.
//
// A connection that ends after this request holds it too: the request's
// user check and the request itself are two operations, which would
// otherwise each open and close the database, and the held database is
// closed only once the connection's loop is over, after the response has
// gone out, instead of before it.
void KeepDatabaseOpenFromFirstUse(KovServerContext* context) {
    KovProcessControl& pcb = context->pcb;
    if (KovSERVP_IsDBCall(pcb.request_code) == 0) return;
    if (pcb.num_db_servers != 0 || pcb.is_db_server != 0 || pcb.db_held != 0 ||
        (context->own.conn.flags1 & kKovCF1DbHeld) != 0) {
        return;
    }
    const KovCS rc = KovCS_InitSubSystem(&context->own, kKovCSSubDatabase);
    if (rc != 0) {
        // The request still runs: it opens the database for itself.
        KovCS_Post(&context->own, kMsgDbInit, rc);
        return;
    }
    // Only a local record opens a database; on any other the call holds
    // nothing and there is nothing to release later.
    pcb.db_held = (context->own.conn.flags1 & kKovCF1DbHeld) != 0 ? 1 : 0;
}

// The done-callback of a bulk worker or of a database server's upload: it
// has read the whole request.
int BulkTakenIn(void* data) {
    return KovSERVP_SendAck(static_cast<KovServerContext*>(data));
}

// Answers the request just read with `rc` without running it. The pieces
// of an upload are read and dropped first; a database server then tells
// the connection, which waits for them to be taken in.
void AnswerWith(KovServerContext* context, KovCS rc) {
    KovServer* server = &context->own;
    const bool upload = KovXPORT_CodeInfo(context->pcb.request_code).pieces == kKovPiecesUpload;
    if (upload && KovSERVP_Stopping()) {
        // A stopping server does not wait for pieces it would only drop:
        // their read ends at once, and with it the connection.
        int fd = -1;
        KovXPORT_ServerClientInfo(server, nullptr, &fd, nullptr);
        if (fd >= 0) shutdown(fd, SHUT_RD);
    }
    int end = 0;
    KovXPORT_ServerRequestProcess(server, context, 1, nullptr,
                                  upload && context->pcb.is_db_server != 0 ? BulkTakenIn : nullptr,
                                  KovSERVP_SendResponse, &end);
    KovXportPri* pri = KovXPORTP_ServerObject(server);
    if (pri != nullptr) pri->response.rc = rc;
    if (end != 0) {
        context->pcb.end_connection = 1;
        KovXPORT_ServerResponseFlags(server, kKovXPortRespClose);
    }
    KovSERVP_SendResponse(context);
    KovXPORT_ResponseFree(server);
}

// Waits for the client's acknowledgement of the partial responses sent so
// far: 0 when it came, kKovCSCancelled for a cancel or a failed read,
// kKovCSNotPossible for any other request. A cancel cancels the running
// operation, which learns of it only so; once cancelled (or failed) the
// client is not read again, since it sends nothing more before the answer.
int RecvAck(void* data) {
    auto* context = static_cast<KovServerContext*>(data);
    if (context->pcb.cancel_state != 0 || context->pcb.ack_failed != 0) return kKovCSCancelled;
    KovXportPri* pri = KovXPORTP_ServerObject(&context->own);
    if (pri == nullptr) return kKovCSCancelled;
    KovXPortRequest next{};
    const int rc = KovXPORTP_ServerRequestGetCont2(pri, &next, 1);
    const KovXPortFunc func = next.func;
    ZelXDR_Free(KovXPORTP_XDRRequestProc, &next);
    if (rc != 0) {
        context->pcb.ack_failed = 1;
        return kKovCSCancelled;
    }
    if (func == XPORT_ACK) return 0;
    if (func != XPORT_CANCEL) return kKovCSNotPossible;
    context->pcb.cancel_state = 1;
    KovCS_Cancel(&context->own);
    return kKovCSCancelled;
}

// The connection's side of a bulk request while its worker reads the
// pieces: waits for the worker's acknowledgement. 0 when it came. Anything
// else leaves the client's stream at an unknown place (or a client that
// stalls half-way): the client is cut off, which ends any read of the
// worker, the worker is cancelled and waited for, and the connection ends.
int AwaitTakeIn(KovServerContext* context) {
    const int rc = KovSERVP_RecvAck(context);
    if (rc == 0) return 0;
    if (t_wait.fd >= 0) shutdown(t_wait.fd, SHUT_RDWR);
    KovSERVP_CancelWorker(context, -1);
    KovSERVP_WaitForLastRequest(context, 0, 1);
    context->pcb.end_connection = 1;
    return rc;
}

// A bulk-print worker has let go of the client and of this connection (it
// did so before it acknowledged): its channel and the locks the two shared
// are closed here, and the connection has no worker from now on.
void ForgetWorker(KovServerContext* context) {
    KovProcessControl& pcb = context->pcb;
    KovSERVP_AckDestroy(context);
    for (KovContextLock which : {kKovLockWorker, kKovLockPeer, kKovLockAck}) {
        if ((pcb.owned_locks & (1u << which)) != 0 && pcb.locks[which] != nullptr) {
            ZelOS_DestroyMutex(pcb.locks[which]);
        }
        pcb.locks[which] = nullptr;
        pcb.owned_locks &= ~(1u << which);
    }
    pcb.peer = nullptr;
    pcb.worker_pid = -1;
}

// The connection's side of a bulk print: once the worker has taken in the
// request the client learns the outcome from the connection, with the
// acknowledgement's result, while the worker goes on printing.
void AnswerBulkPrint(KovServerContext* context, int code) {
    const int result = AwaitTakeIn(context);
    if (result == 0) ForgetWorker(context);
    KovServer* server = &context->own;
    KovXPortResponse response;
    KovXPORTP_InitResponse(&response);
    response.rc = result;
    response.func = code;
    KovXPORT_ServerResponseCopy(server, &response);
    // Nothing of an earlier request's text goes with it.
    if (KovXportPri* pri = KovXPORTP_ServerObject(server)) pri->message[0] = '\0';
    KovSERVP_SendResponse(context);
    KovXPORT_ResponseFree(server);
}

// The server id a request header names is this server's.
bool SameServer(const char (&id)[64]) {
    const KovServerProcess& process = KovSERVP_Process();
    static_assert(sizeof id == sizeof process.server_id);
    return process.server_id_known && std::memcmp(id, process.server_id, sizeof id) == 0;
}

void CopyServerId(char (&to)[64]) {
    static_assert(sizeof to == sizeof KovSERVP_Process().server_id);
    std::memcpy(to, KovSERVP_Process().server_id, sizeof to);
}

// What a worker thread runs: the request it was handed, polling for its
// cancel through its record's cancel-poll callback.
int RunInWorker(KovServerContext* worker) {
    t_wait = WaitState{};
    t_wait.context = worker;
    const int rc = KovSERVP_ProcessRequest(worker, nullptr, 0);
    t_wait = WaitState{};
    return rc;
}

// The idle limit of a new session whose user's own inactivity limit is
// `user_limit`: that, unless it is 0, which stands for the inactivity time
// of the system parameters. A limit of 0 or less is none.
std::int64_t SessionLimit(const KovServerContext* context, std::int64_t user_limit) {
    if (user_limit != 0) return user_limit;
    const KovSystem* system = context->own.system;
    return system != nullptr ? system->time_out : 0;
}

// After a completed logon the response's identity block gets the token of
// a new session. Without a session it gets none: the client's requests
// are then refused as a stranger's.
void StampToken(KovServerContext* context) {
    KovXportPri* pri = KovXPORTP_ServerObject(&context->own);
    if (pri == nullptr) return;
    KovXPortBody& body = pri->response.body;
    if (body.sec_id == nullptr) return;
    // The logon marked the record when it accepted a loader credential.
    const KovConnectFlags1 flags1 = context->own.conn.flags1;
    const int kind = (flags1 & kKovCF1InternalLogon) != 0   ? kKovLogonInternal
                     : (flags1 & kKovCF1LoaderSession) != 0 ? kKovLogonLoader
                                                            : kKovLogonUser;
    const std::int32_t user = body.sec_id->user;
    const auto logon_time = static_cast<std::int64_t>(std::time(nullptr));
    std::uint32_t session = kKovNoSession;
    if (KovSERVP_SessionBegin(user, logon_time, SessionLimit(context, body.sec_id->time_out),
                              KovSERVP_SessionClock(), &session) != 0 ||
        KovSERVP_TokenIssue(user, body.msg_info.user_id, logon_time, kind, session,
                            body.msg_info.identity) != 0) {
        std::memset(body.msg_info.identity, 0, sizeof body.msg_info.identity);
        return;
    }
    t_wait.logged_on = true;
}

// The deadlines of a request's message, in milliseconds: before the
// connection has logged on (counted from the start of the wait for the
// request) and after (counted from its first byte).
struct Deadlines {
    std::int64_t before_logon;
    std::int64_t after_logon;
};

Deadlines ReadDeadlines() {
    long before = 0;
    long after = 0;
    KovSET_Number(kKovSetRequestDeadlinePrelogon, &before);
    KovSET_Number(kKovSetRequestDeadline, &after);
    return Deadlines{before * 1000, after * 1000};
}

// The numeric address of the client on the socket of `record` into
// `out` (empty when it cannot be had): what failed logons are counted by.
void ClientAddress(KovServer* record, char (&out)[NI_MAXHOST]) {
    int fd = -1;
    KovXPORT_ServerClientInfo(record, nullptr, &fd, nullptr);
    KovSERVP_PeerAddress(fd, out);
}

// The user id a logon request names (its body's first text).
const char* LogonUserId(KovServer* record) {
    const KovXportPri* pri = KovXPORTP_ServerObject(record);
    return pri != nullptr ? pri->request.body.text1 : "";
}

// Logs that a user id's or an address's failed logons have passed the
// free ones, on the failed-logon message with what now happens.
void ReportCrossing(KovServer* record, const char* address, const char* what, std::uint32_t count) {
    const std::string text = std::string(address) + " (" + what + ": " + std::to_string(count) +
                             " failed logons; its logons now wait their turn)";
    KovCS_Post(record, kMsgFailedLogon, text.c_str());
}

// A logon waits for its turn before it is carried out (zelsrvr_session.h):
// at once for a user id and an address without recent failures, later and
// one after the other for those that keep failing, so that passwords
// cannot be tried at full speed, neither one connection after another nor
// side by side nor from ever new addresses. While it waits, a logon of an
// id that logs on from its address goes ahead at once: logons of one
// user sent side by side from one place wait only until the first of them
// has logged on. One whose turn is too far off is refused unheard (false)
// as soon as the id or the address has failed, else when its owner has
// not logged on within the longest wait. Only the connection waits, never
// a database server, which others need. A stop ends the wait.
bool HoldBackLogon(KovServer* record) {
    char address[NI_MAXHOST];
    ClientAddress(record, address);
    const char* user_id = LogonUserId(record);
    const KovLogonLimits limits = KovSERVP_LogonLimits();
    const std::int64_t start = KovSERVP_LogonClock();
    const KovLogonTurn turn = KovSERVP_LogonBegin(user_id, address, start, limits);
    if (turn.user_crossed) {
        const std::string what = std::string("user id >") + user_id + "<";
        ReportCrossing(record, address, what.c_str(), turn.user_failures);
    }
    if (turn.address_crossed) ReportCrossing(record, address, "address", turn.address_failures);
    const std::int64_t until = start + (turn.too_far ? limits.wait_max_ms : turn.wait_ms);
    for (std::int64_t now = start; !KovSERVP_Stopping(); now = KovSERVP_LogonClock()) {
        if (now >= until && !turn.too_far) return true;
        const KovLogonStanding standing = KovSERVP_LogonStanding(user_id, address, now, limits);
        if (standing.known) return true;
        if (turn.too_far &&
            (now >= until || standing.user_failures > 0 || standing.address_failures > 0)) {
            KovSERVP_LogonEnd(user_id, address, KovLogonOutcome::kFailed, now, limits);
            return false;
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min<std::int64_t>(until - now, 50)));
    }
    // The server stops: a logon without a turn is not carried out.
    if (!turn.too_far) return true;
    KovSERVP_LogonEnd(user_id, address, KovLogonOutcome::kOther, KovSERVP_LogonClock(), limits);
    return false;
}

// Ends the logon's turn with its result: refused for its user or password
// (13, or 6, which a directory server's refusal gives), logged on (0, or
// 12 with an expired password), or neither (`ran` false: not carried out).
void NoteLogonResult(KovServer* record, bool ran, KovCS result) {
    char address[NI_MAXHOST];
    ClientAddress(record, address);
    const KovLogonOutcome outcome =
        !ran                                                      ? KovLogonOutcome::kOther
        : result == kKovCSNotAuthorised || result == kKovCSFailed ? KovLogonOutcome::kFailed
        : result == kKovCSOk || result == kKovCSPasswordExpired   ? KovLogonOutcome::kLoggedOn
                                                                  : KovLogonOutcome::kOther;
    KovSERVP_LogonEnd(LogonUserId(record), address, outcome, KovSERVP_LogonClock(),
                      KovSERVP_LogonLimits());
}

}  // namespace

void KovSERVP_SetIdleLimit(int seconds) {
    g_idle_limit.store(seconds < 0 ? 0 : seconds);
}

int KovSERVP_GetIdleLimit() {
    return g_idle_limit.load();
}

void KovSERVP_SetUserCheck(KovSERVPUserCheck check) {
    g_user_check.store(check);
    g_check_set.fetch_add(1);
}

void KovSERVP_ForgetThreadState() {
    // The kept user check stays: it is keyed by the caller and holds only
    // while it is fresh (CheckedUser).
    t_wait = WaitState{};
}

int KovSERVP_RequestMayWrite(int code) {
    const bool reads_only = KovXPORT_CodeHas(code, kKovCodeReadsOnly);
    return KovXPORT_CodeHas(code, kKovCodeDatabase) && !reads_only ? 1 : 0;
}

int KovSERVP_RequestMayChangeCallers(int code) {
    if (KovSERVP_RequestMayWrite(code) == 0) return 0;
    return KovXPORT_CodeHas(code, kKovCodeKeepsCallers) ? 0 : 1;
}

int KovSERVP_IsDBCall(int code) {
    return KovXPORT_CodeHas(code, kKovCodeDatabase) ? 1 : 0;
}

int KovSERVP_IsSMCall(int code) {
    return KovXPORT_CodeHas(code, kKovCodeStorage) ? 1 : 0;
}

int KovSERVP_IsPreLogonCall(int code) {
    return KovXPORT_CodeHas(code, kKovCodePreLogon) ? 1 : 0;
}

void KovSERVP_SystemHandler(int) {
    KovSERVP_MarkSystemStale();
}

int KovSERVP_GetSystemInfo(KovServerContext* context) {
    if (!KovSERVP_TakeStale(context->pcb.stale_index)) return 0;
    const KovXportOps* ops = KovXPORT_GetServerOps();
    if (ops == nullptr || ops->system_get_info == nullptr) return 0;
    // The parameters were announced changed (a system update, or the signal
    // after a change made elsewhere): the system row a connection keeps for
    // its reads may be older, so the generation moves and the read below
    // reads the row itself.
    KovSERVP_CatalogChanged();
    KovServer* server = &context->own;
    KovSecId* user = server->sec_id;
    KovServer* library = server->library;
    server->sec_id = nullptr;
    server->library = nullptr;
    KovSystem* fresh = nullptr;
    const KovCS rc = ops->system_get_info(server, &fresh);
    server->sec_id = user;
    server->library = library;
    if (rc != 0 || fresh == nullptr) {
        KovCS_Post(server, kMsgSystemParms);
        return rc != 0 ? rc : kKovCSFailed;
    }
    // Connections started before keep the parameters they were started
    // with; the next ones share these.
    const int set = KovSERVP_SetSystem(context, fresh);
    std::free(fresh);
    if (set != 0) {
        KovCS_Post(server, kMsgSystemParms);
        return set;
    }
    // As at start-up: the trace follows the parameters unless the
    // environment fixes its settings.
    if (!KovSET_Env(kKovSetSrvrUpdateTrace)) KovTRACE_Update(context->system->buf_resv);
    return 0;
}

int KovSERVP_CheckForDoneStatus(KovServerContext* context, KovServer* header) {
    const KovConnectFlags1 theirs = header != nullptr ? header->conn.flags1 : 0;
    const bool done = (theirs & kKovCF1EndAfterExchange) != 0 ||
                      ((context->own.conn.flags1 & kKovCF1EndAfterRequest) != 0 &&
                       (theirs & kKovCF1Level2114) != 0);
    KovXPORT_ServerResponseFlags(&context->own, done ? kKovXPortRespClose : 0);
    if (done) context->pcb.end_connection = 1;
    return done ? 1 : 0;
}

namespace {

// Whether a stop signal arriving in the middle of a response could cut it
// short in this process, so that the send must hold it back. It cannot
// when SIGTERM only marks the server as stopping (the transport goes on
// with a send that a signal interrupts), is ignored, or is blocked in this
// thread (a worker process leaves it to its cancel thread). The answer is
// asked of the kernel once per thread (the mask is a thread's own): a
// process sets its handlers when it takes up its part, before it answers
// anything, and the thread that goes on in a forked child forgets the
// answer and asks again.
thread_local int t_stop_may_cut = -1;  // -1 not asked yet

void ForgetStopAnswer() {
    t_stop_may_cut = -1;
}

bool StopSignalMayCutSend() {
    static std::once_flag forget_in_children;
    std::call_once(forget_in_children, [] { pthread_atfork(nullptr, nullptr, ForgetStopAnswer); });
    if (t_stop_may_cut >= 0) return t_stop_may_cut != 0;
    bool may_cut = true;
    struct sigaction action {};
    sigset_t mask;
    if (sigaction(SIGTERM, nullptr, &action) == 0 &&
        pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0) {
        const bool marks_only =
            (action.sa_flags & SA_SIGINFO) == 0 &&
            (action.sa_handler == KovSERVP_ClientServerHandler || action.sa_handler == SIG_IGN);
        may_cut = !(marks_only || sigismember(&mask, SIGTERM) == 1);
    }
    t_stop_may_cut = may_cut ? 1 : 0;
    return may_cut;
}

}  // namespace

int KovSERVP_SendResponse(void* data) {
    auto* context = static_cast<KovServerContext*>(data);
    if (context->pcb.thread_mode != 0 || context->pcb.is_thread != 0 ||
        (context->pcb.is_db_server == 0 && !StopSignalMayCutSend())) {
        if (context->pcb.cancel_state != 0) return 1;
        return KovXPORT_ServerResponseSend(&context->own);
    }
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    if (context->pcb.is_db_server != 0) {
        sigaddset(&block, SIGUSR1);
        sigaddset(&block, SIGUSR2);
    }
    pthread_sigmask(SIG_BLOCK, &block, &saved);
    const int rc = context->pcb.cancel_state != 0 ? 1 : KovXPORT_ServerResponseSend(&context->own);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return rc;
}

int KovSERVP_ServerSetup(KovServerContext* context, KovServer* header) {
    KovServer* server = &context->own;
    FreeSecId(server->sec_id);
    server->sec_id = nullptr;
    const int code = context->pcb.request_code;
    KovTokenFacts token;
    // A worker (no header) runs under the mark its connection's request
    // set; every other request under the mark of its own token alone.
    if (header != nullptr) server->conn.flags1 &= ~kKovCF1LoaderSession;
    if (header == nullptr) {
        server->msg_text[0] = '\0';
        KovXPORT_ServerFlags(server);
        return ChecksIdentity(context) ? VerifyToken(nullptr, code, &token) : 0;
    }

    // The capability words and client flags the header may set.
    server->conn.flags1 =
        (server->conn.flags1 & ~kTakenFlags1) | (header->conn.flags1 & kTakenFlags1);
    server->conn.flags2 =
        (server->conn.flags2 & ~kTakenFlags2) | (header->conn.flags2 & kTakenFlags2);
    server->client_flags = header->client_flags != 0 ? header->client_flags : 1;

    // The caller's identity.
    int rc = 0;
    if (ChecksIdentity(context) && !KovSERVP_IsPreLogonCall(code)) {
        const KovSecId* claimed = header->sec_id;
        rc = VerifyToken(header, code, &token);
        if (rc == 0 && token.loader != 0) {
            if (!LoaderMayRun(code)) rc = kKovCSNotAuthorised;
            server->conn.flags1 |= kKovCF1LoaderSession;
        }
        // A logoff ends the session before it runs: from here on no
        // connection of any process is served on its token.
        if (rc == 0 && code == XPORT_SERVER_LOGOFF) {
            KovSERVP_SessionEnd(token.session, claimed->user, token.logon_time);
        }
        if (rc == 0) {
            KovSERVPUserCheck check = g_user_check.load();
            if (check == nullptr) check = MinimalUser;
            KovSecId* built = nullptr;
            rc = CheckUser(check, server, claimed->user, header->msg_info.user_id, &built);
            if (rc == 0 && built != nullptr) {
                // Active from this request on: the system's inactivity time.
                built->last_activity = INT64_MAX;
                built->time_out = 0;
                server->sec_id = built;
            } else {
                FreeSecId(built);
                if (rc == 0) rc = kKovCSNotAuthorised;
            }
        }
    }

    // Operating system, identity block, server id. The token stays behind;
    // a log override counts only from an internal logon.
    server->os = header->os;
    server->msg_info = header->msg_info;
    std::memset(server->msg_info.identity, 0, sizeof server->msg_info.identity);
    const int internal = token.internal;
    if (internal == 0) {
        server->msg_info.log_override = 0;
        server->msg_info.syslog_mask = 0;
        server->msg_info.exitlog_mask = 0;
        server->msg_info.applgrp_log_mask = 0;
    }
    static_assert(sizeof server->server_id == sizeof header->server_id);
    std::memcpy(server->server_id, header->server_id, sizeof server->server_id);

    // The library-server link speaks for the same caller.
    if (server->library != nullptr) {
        server->library->client_flags = server->client_flags;
        server->library->msg_info = header->msg_info;
        if (internal == 0) {
            server->library->msg_info.log_override = 0;
            server->library->msg_info.syslog_mask = 0;
            server->library->msg_info.exitlog_mask = 0;
            server->library->msg_info.applgrp_log_mask = 0;
        }
    }

    // No message text of an earlier request goes with this one.
    server->msg_text[0] = '\0';
    KovXPORT_ServerFlags(server);
    return rc;
}

int KovSERVP_ProcessRequest(KovServerContext* context, KovServer* header, int worker) {
    KovServer* server = &context->own;
    const int code = context->pcb.request_code;
    context->pcb.close_after_ack = 0;
    context->pcb.tmp_owner_pid = 0;
    context->pcb.tmp_owner_tid = 0;
    if (KovTRACE_On(kKovTraceCompServer, kKovTraceInfo)) {
        KovTRACE_Function = "KovSERVP_ProcessRequest";
        const char* name = KovXPORT_CodeInfo(code).name;
        KovTRACE_PInfo("Function: (%d) %s", code, name != nullptr ? name : "<UNKNOWN>");
    }

    int refuse = 0;
    if (worker == -1 && header != nullptr) {
        if ((header->conn.flags2 & kKovCF2HeaderServerId) != 0 && !IsExemptFromServerId(code) &&
            !SameServer(header->server_id)) {
            KovCS_Post(server, kMsgBadLibrary);
            refuse = 1;
        }
    }
    if (worker == -1 && context->pcb.is_object_server != 0 && !KovSERVP_IsSMCall(code)) refuse = 1;

    // An acknowledgement goes to the running worker; outside a streaming
    // exchange it has nobody to go to. It gets no answer.
    if (code == XPORT_ACK && refuse == 0) {
        if (worker == -1 && context->pcb.worker_pid > 0) KovSERVP_SendAck(context);
        return 0;
    }
    if (code == XPORT_SERVER_LOGIN) CopyServerId(server->server_id);

    // The worker carries the request and sends its responses (but those
    // of a bulk print, which the connection answers): a thread, or in
    // process mode this same code in the forked child (started 0).
    const int worker_class = KovSERVP_WorkerClass(code);
    int started = -1;
    if (refuse == 0 && worker == -1 && worker_class != 0) {
        started =
            KovSERVP_AllowCancel(context, worker_class == kKovWorkerBulkPrint ? 0 : 1, RunInWorker);
        if (started > 0) {
            if (worker_class == kKovWorkerBulk) AwaitTakeIn(context);
            if (worker_class == kKovWorkerBulkPrint) AnswerBulkPrint(context, code);
            return 0;
        }
    }
    const bool worker_process = started == 0;
    const bool db_server = context->pcb.is_db_server != 0;
    const bool in_worker = (worker == 0 || worker_process) && !db_server;
    if (in_worker) KovSERVP_OwnPrivateFiles(context);

    int end = 0;
    const bool bulk_worker =
        in_worker && (worker_class == kKovWorkerBulk || worker_class == kKovWorkerBulkPrint);
    const bool upload = KovXPORT_CodeInfo(code).pieces == kKovPiecesUpload;
    const bool let_go = in_worker && worker_class == kKovWorkerBulkPrint;
    if (let_go) context->pcb.close_after_ack = 1;
    // A worker or database server learns of the client's acknowledgements
    // from its connection; only a connection reads them itself.
    const int rc = KovXPORT_ServerRequestProcess(
        server, context, refuse, in_worker || db_server ? KovSERVP_RecvAck : RecvAck,
        bulk_worker || (db_server && upload) ? BulkTakenIn : nullptr, KovSERVP_SendResponse, &end);
    // Before the client hears of it: its next request, on whichever
    // connection, reads what this one may have written.
    if (KovSERVP_RequestMayChangeCallers(code) != 0) KovSERVP_Written();
    if (end != 0) {
        // The client learns from the response that the connection ends.
        context->pcb.end_connection = 1;
        KovXPORT_ServerResponseFlags(server, kKovXPortRespClose);
    }

    if (code == XPORT_CANCEL) {
        // The running worker is cancelled and gone before the cancel is
        // answered: the two never write to the client at once.
        if (context->pcb.worker_pid > 0) {
            KovSERVP_CancelWorker(context, 1);
            context->pcb.cancel_state = 1;
            KovSERVP_WaitForLastRequest(context, 0, 1);
        }
        context->pcb.cancel_state = 0;
    } else if (code == XPORT_SERVER_LOGIN) {
        const KovCS result = KovXPORT_ResponseGetRC(server);
        if (refuse == 0 && (result == kKovCSOk || result == kKovCSPasswordExpired))
            StampToken(context);
        NoteLogonResult(server, refuse == 0, result);
    } else if (code == XPORT_SYSTEM_UPDATE && rc != kKovCSNoConnection) {
        KovSERVP_AnnounceSystemUpdate(context->pcb.thread_mode);
    }
    if (rc == kKovCSNoConnection) KovCS_Post(server, kMsgNoConnection, server->msg_name);

    // A cancelled worker or database server sends nothing: the connection
    // answers the cancel.
    if (!in_worker && !db_server && context->pcb.cancel_state == 1) {
        context->pcb.cancel_state = 0;
        if (code != XPORT_CANCEL) KovXPORT_SetCancelResponse(server);
        // A cancel read in the middle of a request run here: the mark goes
        // with the request, or the connection's next one would start out
        // cancelled.
        if (started == -1 && code != XPORT_CANCEL) KovCS_CancelClear(server);
    }
    // A bulk-print worker let go of the client once it had the request.
    const int sent = let_go ? 0 : KovSERVP_SendResponse(context);
    if (!in_worker && !db_server && context->pcb.cancel_state == -1) {
        context->pcb.cancel_state = 0;
    }
    KovXPORT_ResponseFree(server);
    if (sent != 0 && !db_server) context->pcb.end_connection = 1;
    if (in_worker) KovSERVP_AckDestroy(context);
    if (worker_process) {
        // The worker process is done: its private files go with it.
        KovXPORT_RequestFree(server);
        KovSERVP_CleanExit(context, 1, rc & 0xff);
    }
    return rc;
}

int KovSERVP_WaitForRequest(KovServerContext* context, KovServer* transport, KovXportPri* saved) {
    KovProcessControl& pcb = context->pcb;
    pcb.cancel_state = 0;
    pcb.ack_failed = 0;
    pcb.end_connection = 0;
    pcb.db_held = 0;
    pcb.worker_conn = KovChannel{-1, -1};
    pcb.worker_own = KovChannel{-1, -1};
    pcb.worker_pid = pcb.is_db_server != 0 ? 0 : -1;
    pcb.handed_over = 0;
    if (KovXPORT_ServerRequestInit(transport) != 0) return 2;
    char user[130] = "--UNKNOWN--";
    const char* marker = "-";
    const char* db = pcb.is_db_server != 0 ? " db" : "";

    t_wait = WaitState{};
    t_wait.context = context;
    KovXPORT_ServerClientInfo(transport, nullptr, &t_wait.fd, nullptr);
    const bool db_server = pcb.is_db_server != 0;
    transport->cancel_poll = ConnectionPoll;
    if (transport != &context->own) context->own.cancel_poll = RequestPoll;
    KovXPORT_ServerFlags(transport);
    // Bytes read ahead follow a request to a worker, not to a database
    // server, which is passed the socket alone.
    KovXPORTP_ServerReadAhead(transport, pcb.num_db_servers == 0 && !db_server ? 1 : 0);

    // The two process titles change only with the caller: they are made
    // again when it changes, not at every request.
    char idle_title[kZelOSTitleMax] = "";
    char busy_title[kZelOSTitleMax] = "";
    auto make_titles = [&] {
        if (pcb.is_thread != 0) return;
        std::snprintf(idle_title, sizeof idle_title, "%s:%s (%s %s idle)", KovSERVP_Process().title,
                      db, user, marker);
        std::snprintf(busy_title, sizeof busy_title, "%s:%s (%s%s)", KovSERVP_Process().title, db,
                      user, marker[0] == '*' ? "*" : "");
    };
    make_titles();

    // Every request's message has a deadline. Until the connection has
    // logged on it counts from the start of the wait and is short: a
    // client that connects and then sends nothing, or a message a little
    // at a time, holds its connection no longer than that. After the logon
    // it counts from the message's first byte, the wait before it being
    // the idle limit's. The deadline stays while a request is refused
    // (the refusal reads an upload's pieces to drop them) and goes once
    // the request has been let through to run.
    const Deadlines deadlines = ReadDeadlines();
    auto arm = [&] {
        if (db_server) return;  // its request was read by its connection
        if (t_wait.logged_on)
            KovXPORTP_ServerReadLimit(transport, deadlines.after_logon, 1);
        else
            KovXPORTP_ServerReadLimit(transport, deadlines.before_logon, 0);
    };
    auto let_through = [&](int code) {
        if (KovSERVP_IsPreLogonCall(code) != 0) return;
        t_wait.logged_on = true;
        KovXPORTP_ServerReadLimit(transport, 0, 0);
    };

    int rc = 0;
    while (!KovSERVP_Stopping()) {
        if (pcb.is_thread == 0) ZelOS_SetProcTitle("%s", idle_title);
        int limit = g_idle_limit.load();
        if (!t_wait.logged_on) {
            const auto before = static_cast<int>(deadlines.before_logon / 1000);
            if (limit <= 0 || before < limit) limit = before;
        }
        // A client whose request a worker is still answering is not idle.
        t_wait.deadline = limit > 0 && pcb.worker_pid <= 0 ? NowSeconds() + limit : 0;
        arm();
        t_wait.waiting = true;
        rc = KovXPORT_ServerRequestGet(transport);
        t_wait.waiting = false;
        if (rc != 0 && db_server) {
            KovCS_Post(&context->own, kMsgNoRequest);
            break;
        }
        if (rc != 0) {
            // The client went away: a running worker is cancelled and
            // waited for before the connection ends.
            pcb.request_code = XPORT_CANCEL;
            if (pcb.worker_pid > 0) {
                if (pcb.thread_mode == 0) pcb.cancel_state = -1;
                KovSERVP_CancelWorker(context, -1);
                KovSERVP_WaitForLastRequest(context, 0, 1);
            }
            break;
        }

        pcb.request_code = KovXPORT_GetCurrentFunc(transport);
        KovServer* header = KovXPORT_ServerRequestServer(transport);
        if (header != nullptr) {
            if ((header->conn.flags2 & kKovCF2HeaderServerId) == 0) {
                CopyServerId(header->server_id);
            }
            const char* was = marker;
            if ((header->client_flags & kKovClientNoStepDown) != 0) marker = "*";
            if (was != marker ||
                strncmp(user, header->msg_info.user_id, sizeof header->msg_info.user_id) != 0) {
                std::snprintf(user, sizeof user, "%s", header->msg_info.user_id);
                make_titles();
            }
            if (pcb.request_code == XPORT_SERVER_LOGIN && header->msg_info.pid == 0) {
                header->msg_info.pid = pcb.conn_number;
            }
        }
        if (pcb.is_thread == 0) ZelOS_SetProcTitle("%s", busy_title);
        KovSERVP_WaitForLastRequest(context, 1, 0);
        if (pcb.request_code == XPORT_SERVER_LOGIN && !db_server && !HoldBackLogon(transport)) {
            // Its turn is too far off: refused unheard, as a wrong password.
            AnswerWith(context, kKovCSNotAuthorised);
            KovXPORT_RequestFree(transport);
            if (pcb.end_connection != 0) break;
            continue;
        }

        if (pcb.worker_pid <= 0 && pcb.num_db_servers > 0 && !db_server &&
            KovSERVP_IsDBCall(pcb.request_code) != 0) {
            // A stranger's request never reaches the pool: the database
            // server checks the caller in full, this the token.
            KovTokenFacts token;
            if (VerifyToken(header, pcb.request_code, &token) != 0) {
                AnswerWith(context, kKovCSNotAuthorised);
                KovXPORT_RequestFree(transport);
                if (pcb.end_connection != 0) break;
                continue;
            }
            let_through(pcb.request_code);
            KovSERVP_CheckForDoneStatus(context, header);
            const int handed = KovSERVP_HandToDbServer(context);
            if (handed != 0) {
                // No database server took it: the client is answered here
                // rather than left waiting.
                AnswerWith(context, handed == kKovCSNoMemory ? kKovCSNoMemory : kKovCSFailed);
                if (pcb.request_code == XPORT_SERVER_LOGIN) NoteLogonResult(transport, false, 0);
            }
            KovXPORT_RequestFree(transport);
            if (pcb.end_connection != 0 && pcb.worker_pid <= 0) break;
            continue;
        }

        if (db_server) {
            // The request changes hands: the client's socket carries the
            // answer, the hand-over channel the acknowledgements, from
            // here on, so that every answer, a refusal or a failure as
            // much as a result, ends the connection's wait.
            KovXPORT_ServerRequestCopy(&context->own, saved);
            pcb.worker_own = pcb.handover_channel;
            pcb.worker_pid = 0;
        }
        rc = KovSERVP_GetSystemInfo(context);
        if (rc != 0) {
            if (db_server) {
                // The client waits for this database server's answer: it
                // gets the failure instead of nothing.
                AnswerWith(context, rc);
                KovXPORT_ServerThreadTerm(&context->own, 0, 0, 1);
            }
            KovXPORT_RequestFree(transport);
            break;
        }
        if (pcb.worker_pid > 0 && pcb.request_code == XPORT_ACK) {
            // Passed on as it is: the worker is the one that waits for it.
            KovSERVP_SendAck(context);
            KovXPORT_RequestFree(transport);
            continue;
        }
        KovSERVP_CheckForDoneStatus(context, header);
        if (pcb.worker_pid <= 0 && !db_server) KeepDatabaseOpenFromFirstUse(context);
        const int setup = KovSERVP_ServerSetup(context, header);
        if (setup != 0) {
            // The refusal waits for a running worker, whose responses
            // share the connection.
            KovSERVP_WaitForLastRequest(context, 0, 0);
            AnswerWith(context, setup);
            if (pcb.request_code == XPORT_SERVER_LOGIN && !db_server)
                NoteLogonResult(transport, false, 0);
        } else {
            let_through(pcb.request_code);
            KovServerContext* conn = pcb.peer;
            if (db_server && pcb.thread_mode != 0 && conn != nullptr) {
                // The connection finishes its side of the hand-over under
                // its acknowledgement lock; the request starts after that.
                if (ZelOSMutex* ack = conn->pcb.locks[kKovLockAck]) {
                    ZelOS_WaitForMutex(ack);
                    ZelOS_ReleaseMutex(ack);
                }
            }
            KovSERVP_ProcessRequest(context, header, -1);
        }
        FreeSecId(context->own.sec_id);
        context->own.sec_id = nullptr;
        if (db_server) {
            // The record was the channel's and goes back to it as the
            // operation left it (without the records it moved into the
            // response), to be freed once, from there.
            KovXPORT_ServerRequestCopy(transport, KovXPORTP_ServerObject(&context->own));
            KovXPORT_ServerThreadTerm(&context->own, 0, 0, 1);
            KovXPORT_RequestFree(transport);
            break;
        }
        KovXPORT_RequestFree(transport);
        if (pcb.end_connection != 0 && pcb.worker_pid <= 0) break;
    }

    // A stop or a failure leaves no worker behind.
    if (pcb.worker_pid > 0) {
        KovSERVP_CancelWorker(context, -1);
        KovSERVP_WaitForLastRequest(context, 0, 1);
    }
    KovSERVP_AckDestroy(context);
    transport->cancel_poll = nullptr;
    if (transport != &context->own) context->own.cancel_poll = nullptr;
    t_wait = WaitState{};
    if (pcb.db_held != 0) {
        const KovCS term = KovCS_TermSubSystem(&context->own, kKovCSSubDatabase);
        pcb.db_held = 0;
        if (term != 0) {
            KovCS_Post(&context->own, kMsgDbTerm, term);
            if (rc == 0) rc = term;
        }
    }
    KovXPORT_ServerRequestTerm(transport);
    return rc;
}
