// The shape every request operation shares, in pieces the families put
// together.
//
// An operation opens with KovCS_Startup and returns what KovCS_Shutdown
// returns (server/zelcs_core.h). On a remote connection it sends its one
// request code (KovCSP_Send, KovCSP_SendWithGroup); the choice between the
// two sides is made in one place (KovCSP_LocalOrRemote), and the usual
// brackets around it are KovCSP_Operation, KovCSP_LocalOrSend and, for an
// operation that runs on a record's owner link, KovCSP_OperationOn and
// KovCSP_OnOwner. On a local connection its checks that need no database
// run first, then one unit of work (KovCSP_UnitOfWork) carries the
// permission checks and the catalogue calls, and after a committed change
// one system-log message names the object (KovCSP_ChangeMsg). Changed rows carry the
// caller's user id and the current time (KovCSP_Stamp). Queries hand their
// rows to the caller's row callback one at a time (KovCSP_QueryRows), and
// queries of permission rows only the rows whose holder the caller may see
// (KovCSP_QueryHolderRows); get-info operations allocate the record they
// deliver, and free operations release it and hand the pointer back
// (KovCSP_FreePlain, KovCSP_FreeOwned). Operations that act on every
// server of the caller run on each chained connection and then on the
// connection itself (KovCSP_EveryServer).

#ifndef REQUEST_ZELCS_FRAME_H_
#define REQUEST_ZELCS_FRAME_H_

#include <cstdint>
#include <cstdlib>

#include "db/zelsys.h"
#include "platform/zelsrcloc.h"
#include "request/zelcs_secid.h"
#include "server/zelcs_core.h"
#include "server/zelmsg.h"
#include "wire/zelcs_results.h"
#include "wire/zelserver.h"
#include "wire/zelxdr.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxport_cbtypes.h"
#include "wire/zelxport_client.h"

// True when the operation runs here rather than on a server.
inline bool KovCSP_IsLocal(const KovServer* server) {
    return server->conn.kind == kKovConnLocal;
}

// True when the logged-on user holds any of the authority bits of `mask`.
// Without a logged-on user nothing is held.
inline bool KovCSP_HasAuthority(const KovServer* server, std::uint16_t mask) {
    return server->sec_id != nullptr && (server->sec_id->authority & mask) != 0;
}

// A result in which 11 (no row, or none left) counts as success: the end
// of a read, or a clean-up that found nothing to remove.
inline KovCS KovCSP_NoneIsSuccess(KovCS rc) {
    return rc == kKovCSNotFound ? 0 : rc;
}

// Runs `work` (a callable returning a result code) in one unit of work of
// the local connection: committed when it returns 0, rolled back
// otherwise. A unit that cannot begin gives its code and runs nothing; the
// commit's failure becomes the result of work that succeeded.
template <typename Work>
KovCS KovCSP_UnitOfWork(KovServer* server, Work&& work) {
    const int rc = KovDB_Init(server);
    if (rc != 0) return rc;
    return KovDB_Term(server, work());
}

// Runs `work` as KovCSP_UnitOfWork does, in a read-only unit
// (KovDB_InitRead): for work of one query, which the engine reads from one
// snapshot without a transaction around it. Work that writes fails there.
template <typename Work>
KovCS KovCSP_ReadUnit(KovServer* server, Work&& work) {
    const int rc = KovDB_InitRead(server);
    if (rc != 0) return rc;
    return KovDB_TermRead(server, work());
}

// The request `code` sent on the remote connection `server` with the
// arguments `fill(args)` sets on a fresh set of arguments. The request's
// result.
template <typename Fill>
KovCS KovCSP_Send(KovServer* server, KovXPortFunc code, Fill&& fill) {
    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    fill(args);
    return KovXPORT_ClientRequest(server, code, &args);
}

// KovCSP_Send for the requests on a group's documents and objects: the
// body also carries a copy of `group` without its applications, which the
// server reads again from its own catalogue.
template <typename Fill>
KovCS KovCSP_SendWithGroup(KovServer* server, KovXPortFunc code, const KovApplGroup* group,
                           Fill&& fill) {
    KovApplGroup copy = *group;
    copy.appl_count = 0;
    copy.appls = nullptr;
    return KovCSP_Send(server, code, [&](KovXportClientArgs& args) {
        fill(args);
        args.body.applgroup = &copy;
    });
}

// The choice every operation makes inside its bracket: `local()` when
// connection `on` runs the operation here, else `remote()`, which sends the
// request (each a callable returning a result code).
template <typename Local, typename Remote>
KovCS KovCSP_LocalOrRemote(const KovServer* on, Local&& local, Remote&& remote) {
    return KovCSP_IsLocal(on) ? local() : remote();
}

// The bracket of one operation: the request entry, then on a local
// connection `local()` and on a remote one `remote()`, then the exit. The
// result of KovCS_Shutdown.
template <typename Local, typename Remote>
KovCS KovCSP_Operation(KovServer* server, Local&& local, Remote&& remote) {
    const KovCS rc = KovCS_Startup(server);
    if (rc != 0) return rc;
    return KovCS_Shutdown(server, KovCSP_LocalOrRemote(server, local, remote));
}

// The bracket of most operations: `local()` on a local connection; on a
// remote one the request `code` with the arguments `fill(args)` sets.
template <typename Local, typename Fill>
KovCS KovCSP_LocalOrSend(KovServer* server, KovXPortFunc code, Local&& local, Fill&& fill) {
    return KovCSP_Operation(server, local, [&] { return KovCSP_Send(server, code, fill); });
}

// The bracket of an operation that runs on connection `on` for a request
// of `server` (`on` being the owner link of the record it acts on, or
// `server` itself): KovCSP_Operation on `on` with `local(on)` or
// `remote(on)`; the requesting connection's cancel state is cleared at the
// end, whatever the result.
template <typename Local, typename Remote>
KovCS KovCSP_OperationOn(KovServer* server, KovServer* on, Local&& local, Remote&& remote) {
    const KovCS rc = KovCSP_Operation(
        on, [&] { return local(on); }, [&] { return remote(on); });
    KovCS_CancelClear(server);
    return rc;
}

// KovCSP_OperationOn on the connection `owner` names (else on `server`),
// the remote side sending the request `code` with the arguments
// `fill(args)` sets.
template <typename Local, typename Fill>
KovCS KovCSP_OnOwner(KovServer* server, KovServer* owner, KovXPortFunc code, Local&& local,
                     Fill&& fill) {
    return KovCSP_OperationOn(server, owner != nullptr ? owner : server, local,
                              [&](KovServer* on) { return KovCSP_Send(on, code, fill); });
}

// Writes the logged-on user's id and the current time (type "Z") into the
// update fields of a record the operation changes.
void KovCSP_Stamp(const KovServer* server, char (&upd_userid)[129], KovDateType* upd_date);

// Whether the session of this request may see application group `name`
// (as the catalogue names it) at all. A session logged on with the segment
// loader's credential (kKovCF1LoaderSession, server/zelsrvr_token.h) sees
// "System Migration" alone; any other session every group, its rights
// there left to the permission rows. The group permission check asks this
// of every group before its rows count, so no request of such a session
// reads, lists or adds to another group.
bool KovCSP_SessionSeesGroup(const KovServer* server, const char* name);

// The log flags of application group `group` for this request: the
// group's own, with the log mask of the request header's log override
// (when it is negative) in their place on the server's own internal
// connections and added to them on every other, so that a client can ask
// for more logging but never switch it off.
std::uint32_t KovCSP_GroupLogFlags(const KovServer* server, const KovApplGroup* group);

// Where a change message is posted from: the message's row (KovMSGS_IndexOf)
// and the line of the call, which the message names as its last value.
struct KovCSP_MsgSite {
    int index;
    ZelSrcLoc where;
    // Not explicit: a bare row index at the call names the call's line.
    KovCSP_MsgSite(int row, ZelSrcLoc at = ZelSrcLoc::current()) : index(row), where(at) {}
};

// Posts the message of `site` after a committed change: the values its
// text uses (`inserts`, typed as KovCS_Post takes them), then the source
// unit "zelcs" and the line of the call. The message's own result is not
// looked at: the change stands.
template <typename... Inserts>
void KovCSP_ChangeMsg(KovServer* server, KovCSP_MsgSite site, Inserts... inserts) {
    (void)KovCS_Post(server, site.index, inserts..., "zelcs", static_cast<int>(site.where.line()));
}

// Hands one newly allocated row to `callback` with the connection's
// callback user data; a row the callback does not keep (non-zero answer)
// is released with `release` at once.
template <typename Row>
void KovCSP_Deliver(KovServer* server, KovCSRowCallback callback, Row* row, void (*release)(Row*)) {
    if (callback(server->row_user_data, row) != 0) release(row);
}

// The query frame with a filter: `fetch(row, first)` fills one zeroed row
// (first true on the first call) and returns 0, 11 at the end of the rows,
// or a failure; `pass(row, &passes)` returns 0 and says whether the row is
// delivered, or a failure. A row that does not pass is released
// undelivered and the query goes on. The end of the rows (11) is success,
// and so is 11 from the filter, which ends the query; any other failure
// ends the query with that failure, the rows already delivered staying with
// their keeper. The row allocated for the call that ends the query is
// released undelivered, so no more than one row is ever held.
template <typename Row, typename Fetch, typename Pass>
KovCS KovCSP_QueryFilteredRows(KovServer* server, KovCSRowCallback callback, void (*release)(Row*),
                               Fetch&& fetch, Pass&& pass) {
    for (bool first = true;; first = false) {
        Row* row = static_cast<Row*>(std::calloc(1, sizeof(Row)));
        if (row == nullptr) return kKovCSNoMemory;
        KovCS rc = fetch(row, first);
        bool passes = false;
        if (rc == 0) rc = pass(row, &passes);
        if (rc != 0) {
            release(row);
            return rc == kKovCSNotFound ? 0 : rc;
        }
        if (passes) {
            KovCSP_Deliver(server, callback, row, release);
        } else {
            release(row);
        }
    }
}

// The query frame: every row fetched is delivered (see
// KovCSP_QueryFilteredRows).
template <typename Row, typename Fetch>
KovCS KovCSP_QueryRows(KovServer* server, KovCSRowCallback callback, void (*release)(Row*),
                       Fetch&& fetch) {
    return KovCSP_QueryFilteredRows<Row>(server, callback, release, fetch,
                                         [](Row*, bool* passes) -> KovCS {
                                             *passes = true;
                                             return 0;
                                         });
}

// The caller's group numbers for the holder filter of one query, built
// once before the first row (KovCSP_AccessGroupInit) and freed with it.
class KovCSP_Holders {
  public:
    explicit KovCSP_Holders(KovServer* server) : server_(server) {
        rc_ = KovCSP_AccessGroupInit(server, &count_, &groups_);
    }
    ~KovCSP_Holders() { std::free(groups_); }
    KovCSP_Holders(const KovCSP_Holders&) = delete;
    KovCSP_Holders& operator=(const KovCSP_Holders&) = delete;

    // 0, or the failure of building the group numbers.
    KovCS status() const { return rc_; }
    // Whether the caller may see holder `id` (KovCSP_IdAccess).
    KovCS Visible(std::int32_t id, bool* visible) const {
        int seen = 0;
        const KovCS rc = KovCSP_IdAccess(server_, id, count_, groups_, &seen);
        *visible = rc == 0 && seen != 0;
        return rc;
    }

  private:
    KovServer* server_;
    KovCS rc_ = 0;
    int count_ = 0;
    std::int32_t* groups_ = nullptr;
};

// The query frame of permission rows: only the rows whose holder
// (`holder(row)`) the caller may see are delivered; a row that is not
// visible is released undelivered. A failure of the visibility check ends
// the query with that failure (11 with 0).
template <typename Row, typename Holder, typename Fetch>
KovCS KovCSP_QueryHolderRows(KovServer* server, KovCSRowCallback callback, void (*release)(Row*),
                             Holder&& holder, Fetch&& fetch) {
    const KovCSP_Holders holders(server);
    if (holders.status() != 0) return holders.status();
    return KovCSP_QueryFilteredRows<Row>(
        server, callback, release, fetch,
        [&](Row* row, bool* passes) { return holders.Visible(holder(row), passes); });
}

// Runs `op` (a callable taking a connection and returning a result code)
// on each connection of the chain of extra servers, then on `server`
// itself; the first failure stops the walk and is returned. Each run is a
// whole request operation with its own entry, exit and unit of work.
template <typename Op>
KovCS KovCSP_EveryServer(KovServer* server, Op&& op) {
    for (KovServerChain* link = server->chain; link != nullptr; link = link->next) {
        const KovCS rc = op(&link->server);
        if (rc != 0) return rc;
    }
    return op(server);
}

// The get-info frame: allocates a zeroed record for `fill(row)` (9 when
// impossible) and hands it out in *out when `fill` returns 0; on a failure
// the record goes to `release` and *out stays null. Runs inside the
// caller's unit of work.
template <typename Row, typename Fill, typename Release>
KovCS KovCSP_GetInfo(Row** out, Fill&& fill, Release&& release) {
    *out = nullptr;
    Row* row = static_cast<Row*>(std::calloc(1, sizeof(Row)));
    if (row == nullptr) return kKovCSNoMemory;
    const KovCS rc = fill(row);
    if (rc != 0) {
        release(row);
        return rc;
    }
    *out = row;
    return 0;
}

// The free operation of a record without owned parts: one plain free; null
// is allowed. Hands back the pointer it was given.
// The pointer handed back is for comparison only and never read through.
void KovCSP_FreeBlock(void* block);
template <typename Row>
Row* KovCSP_FreePlain(Row* row) {
    KovCSP_FreeBlock(row);
    return row;
}

// The free operation of a record with owned parts: the parts are released
// with the record's XDR routine (`routine`), then the record itself; null
// is allowed. Hands back the pointer it was given.
template <typename Row>
Row* KovCSP_FreeOwned(Row* row, ZelXdrProc routine) {
    if (row != nullptr) (void)ZelXDR_Free(routine, row);
    KovCSP_FreeBlock(row);
    return row;
}

#endif  // REQUEST_ZELCS_FRAME_H_
