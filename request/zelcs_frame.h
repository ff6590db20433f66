// The shape every request operation shares, in pieces the families put
// together.
//
// An operation opens with KovCS_Startup and returns what KovCS_Shutdown
// returns (server/zelcs_core.h). On a remote connection it sends its one
// request code; on a local one its checks that need no database run first,
// then one unit of work (KovCSP_UnitOfWork) carries the permission checks
// and the catalogue calls, and after a committed change one system-log
// message names the object (KovCSP_ChangeMsg). Changed rows carry the
// caller's user id and the current time (KovCSP_Stamp). Queries hand their
// rows to the caller's row callback one at a time (KovCSP_QueryRows);
// get-info operations allocate the record they deliver, and free
// operations release it and hand the pointer back (KovCSP_FreePlain).

#ifndef REQUEST_ZELCS_FRAME_H_
#define REQUEST_ZELCS_FRAME_H_

#include <cstdlib>
#include <source_location>

#include "db/zelsys.h"
#include "server/zelcs_core.h"
#include "wire/zelcs_results.h"
#include "wire/zelserver.h"
#include "wire/zelxport_cbtypes.h"

// True when the operation runs here rather than on a server.
inline bool KovCSP_IsLocal(const KovServer* server) {
    return server->conn.kind == kKovConnLocal;
}

// True when the logged-on user holds any of the authority bits of `mask`.
// Without a logged-on user nothing is held.
inline bool KovCSP_HasAuthority(const KovServer* server, std::uint16_t mask) {
    return server->sec_id != nullptr && (server->sec_id->authority & mask) != 0;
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

// Writes the logged-on user's id and the current time (type "Z") into the
// update fields of a record the operation changes.
void KovCSP_Stamp(const KovServer* server, char (&upd_userid)[129], KovDateType* upd_date);

// Posts the message of row `index` (KovMSGS_IndexOf), whose text uses no inserts, after a committed
// change; its two values are the source unit "zelcs" and the line of the
// call. The message's own result is not looked at: the change stands.
void KovCSP_ChangeMsg(KovServer* server, int index,
                      std::source_location where = std::source_location::current());

// Hands one newly allocated row to `callback` with the connection's
// callback user data; a row the callback does not keep (non-zero answer)
// is released with `release` at once.
template <typename Row>
void KovCSP_Deliver(KovServer* server, KovCSRowCallback callback, Row* row, void (*release)(Row*)) {
    if (callback(server->row_user_data, row) != 0) release(row);
}

// The query frame: `fetch(row, first)` fills one zeroed row (first true on
// the first call) and returns 0, 11 at the end of the rows, or a failure.
// Every row fetched is delivered; the row allocated for the fetch that
// ends the query is released undelivered. The end of the rows (11) is
// success; any other failure ends the query with that failure, and the rows
// already delivered stay with their keeper.
template <typename Row, typename Fetch>
KovCS KovCSP_QueryRows(KovServer* server, KovCSRowCallback callback, void (*release)(Row*),
                       Fetch&& fetch) {
    for (bool first = true;; first = false) {
        Row* row = static_cast<Row*>(std::calloc(1, sizeof(Row)));
        if (row == nullptr) return kKovCSNoMemory;
        const KovCS rc = fetch(row, first);
        if (rc != 0) {
            release(row);
            return rc == kKovCSNotFound ? 0 : rc;
        }
        KovCSP_Deliver(server, callback, row, release);
    }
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

#endif  // REQUEST_ZELCS_FRAME_H_
