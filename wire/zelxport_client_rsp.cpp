// What a response hands back to the caller of the client request call: by
// the reply the code table gives the request code (zelxport_codes.h), rows,
// hits and data to the callbacks; by the code itself, what its body
// carries: echoes of adds and updates into the caller's records, decoded
// records to the out-slots, the logon's identity into the connection. Each
// handler says whether the response was the final one. Reading,
// acknowledging and closing are zelxport_client.cpp's.

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "wire/zelxport_client_int.h"

namespace zelclient {
namespace {

// Linear scan over a short list written at the call site; an empty list gives false.
bool OneOf(KovXPortFunc func, std::initializer_list<KovXPortFunc> codes) {
    for (KovXPortFunc c : codes) {
        if (c == func) return true;
    }
    return false;
}

// Ends the request, with 0 for success or a code that becomes the exchange's result. Outcome's own
// default for counted is true, so it is switched off here explicitly: a closing response must not
// count towards acknowledgements.
Outcome Final(int result = 0) {
    return {true, result, false, false};
}
// More responses follow, and this one counts towards the acknowledgement the server waits for.
// Replies that are partial but not acknowledged, such as rows and ids, must build their Outcome by
// hand instead of calling this.
Outcome Partial() {
    return {false, 0, true, false};
}

// The row, hit, data, found, id and document-start callbacks all receive this one pointer, which
// is kept on the connection and not in the call's arguments.
void* CallbackData(const Exchange& x) {
    return x.server->row_user_data;
}

// ---------------------------------------------------------------------------
// Rows.

// Where the row of a query response lies, and how to take it out.
struct RowSlot {
    // Each row type has its own typed pointer in the body, so the slot is reached through a pair
    // of plain functions that deal in void*. That lets Rows handle any row type with the same
    // code.
    void* (*get)(KovXPortBody&);
    void (*clear)(KovXPortBody&);
};
// Slot is a pointer to a member of the body, given as a template argument, so each slot gets its
// own function that fits the plain function pointer in RowSlot.
template <auto Slot>
void* GetSlot(KovXPortBody& b) {
    return b.*Slot;
}
template <auto Slot>
void ClearSlot(KovXPortBody& b) {
    // Forgets the row without freeing it. Call it only once someone else has taken ownership, or
    // the row leaks.
    b.*Slot = nullptr;
}
// Builds both functions from one member, so a row can't be read from one slot and cleared in
// another. S<&B::user>() yields GetSlot<&B::user> and ClearSlot<&B::user>.
template <auto Slot>
constexpr RowSlot S() {
    return {GetSlot<Slot>, ClearSlot<Slot>};
}

using B = KovXPortBody;

// Maps the code that was sent to the body member its rows arrive in. Each code whose table row
// says kRows has a case here. A new one without a case would fall through HandleResponse to its
// plain final answer, and the query would end at its first row.
bool RowSlotOf(KovXPortFunc func, RowSlot* slot) {
    switch (func) {
        case XPORT_USER_QUERY:
        case XPORT_USER_QUERY1:
            *slot = S<&B::user>();
            return true;
        case XPORT_GROUP_QUERY:
        case XPORT_GROUP_QUERY1:
            *slot = S<&B::group>();
            return true;
        // Folder queries deliver their rows in folder_partial, not in the folder member that
        // XPORT_FOLDER_GET_INFO uses.
        case XPORT_FOLDER_QUERY:
        case XPORT_FOLDER_QUERY1:
            *slot = S<&B::folder_partial>();
            return true;
        case XPORT_FOLDER_ID_QUERY:
            *slot = S<&B::id_folder>();
            return true;
        case XPORT_APPLGROUP_QUERY:
        case XPORT_APPLGROUP_QUERY1:
        case XPORT_APPLGROUP_QUERY2:
            *slot = S<&B::applgroup>();
            return true;
        case XPORT_APPLGROUP_ID_QUERY:
            *slot = S<&B::id_applgroup>();
            return true;
        case XPORT_APPL_ID_QUERY:
            *slot = S<&B::id_appl>();
            return true;
        case XPORT_SSET_QUERY:
            *slot = S<&B::storage_set>();
            return true;
        case XPORT_RES_HANDLE_QUERY:
        case XPORT_RES_HANDLE_QUERY1:
            *slot = S<&B::res_handle>();
            return true;
        case XPORT_ANN_QUERY:
            *slot = S<&B::ann>();
            return true;
        case XPORT_NAMED_QUERY_QUERY:
            *slot = S<&B::named_query>();
            return true;
        case XPORT_SEGMENT_QUERY:
            *slot = S<&B::segment>();
            return true;
        case XPORT_PRINTER_QUERY:
            *slot = S<&B::printer>();
            return true;
        case XPORT_PRINTER_OPTIONS_QUERY:
            *slot = S<&B::printer_options>();
            return true;
        case XPORT_USER_GROUP_ID_QUERY:
            *slot = S<&B::usr_grp_id>();
            return true;
        case XPORT_RD_BANNER_QUERY:
            *slot = S<&B::rd_banner>();
            return true;
        case XPORT_RD_REPORT_QUERY:
            *slot = S<&B::rd_report>();
            return true;
        case XPORT_RD_SCHEDULE_QUERY:
            *slot = S<&B::rd_schedule>();
            return true;
        case XPORT_RD_LOAD_QUERY:
            *slot = S<&B::rd_load_info>();
            return true;
        case XPORT_RD_BUNDLE_QUERY:
            *slot = S<&B::rd_bundle>();
            return true;
        case XPORT_RD_DIST_QUERY:
            *slot = S<&B::rd_dist>();
            return true;
        case XPORT_RD_EXE_QUERY:
            *slot = S<&B::rd_sched_info>();
            return true;
        case XPORT_RD_GET_RT_RECIPIENT:
            *slot = S<&B::rd_recip_info>();
            return true;
        case XPORT_CABINET_QUERY:
            *slot = S<&B::cabinet>();
            return true;
        case XPORT_CABINET_ID_QUERY:
            *slot = S<&B::id_cabinet>();
            return true;
        // The slot is left unset here, so the caller may read it only after a true result.
        default:
            return false;
    }
}

// A response with a row is partial: the row goes to the row callback, which
// keeps it by returning 0 (the response then no longer owns it).
Outcome Rows(Exchange& x, KovXPortResponse& r, const RowSlot& slot) {
    // A null row is the end marker of the query, not an error. A query without matches therefore
    // gets just this one response and the row callback is not called.
    void* row = slot.get(r.body);
    if (row == nullptr) {
        // Only this form of the folder query reports a count with its end marker, and a missing
        // count is reported as 0. The test is on the code sent: if an older code went out for an
        // older server, the caller's word stays untouched.
        if (x.sent == XPORT_FOLDER_QUERY1 && x.args->out.word != nullptr) {
            *x.args->out.word =
                r.body.count != nullptr ? static_cast<std::int32_t>(*r.body.count) : 0;
        }
        return Final();
    }
    // Named queries have a row callback of their own; the other row queries share the general one.
    KovCSRowCallback callback =
        x.sent == XPORT_NAMED_QUERY_QUERY ? x.args->cb.row2 : x.args->cb.row;
    // The slot is cleared only if the callback returned 0. With no callback, or a non-zero return,
    // the row stays in the body and is released with the response.
    if (callback != nullptr && callback(CallbackData(x), row) == 0) slot.clear(r.body);
    // Rows of ordinary queries are never acknowledged.
    return {false, 0, false, false};
}

// ---------------------------------------------------------------------------
// Echoes of adds and updates into the caller's own record.

template <typename R>
void Echo(R* record, const KovXPortBody& b) {
    // The caller may have sent the request without a record, in which case there is nothing to
    // update and the echo is dropped.
    if (record == nullptr) return;
    // The copy below is sized by the response's text, so a record type whose upd_userid has
    // another size must fail to compile and not be overrun or left partly filled.
    static_assert(sizeof(record->upd_userid) == sizeof(b.text1));
    std::memcpy(record->upd_userid, b.text1, sizeof(b.text1));
    record->upd_date = b.d1;
}

// Adds and updates of report-distribution records answer with the
// creator and the updater.
template <typename R>
void AuditEcho(R* record, const KovXPortBody& b) {
    // The first text and date pair is the creator's, the second the updater's. Updates use this as
    // well as adds, so the creator fields of the caller's record are refreshed by an update too.
    if (record == nullptr) return;
    std::memcpy(record->created_by, b.text1, sizeof(record->created_by));
    record->create_date = b.d1;
    std::memcpy(record->updated_by, b.text2, sizeof(record->updated_by));
    record->update_date = b.d2;
}

// Copies as much as fits both arrays and ends it with a null byte. With 8 bytes of room and a
// 20-byte source, n is 8: seven characters survive and to[7] becomes the terminator. Both sizes
// must be at least 1, since n - 1 indexes the last byte copied. Bytes of the target beyond n are
// left as they were.
void CopyText(char* to, std::size_t size, const char* from, std::size_t from_size) {
    const std::size_t n = size < from_size ? size : from_size;
    std::memcpy(to, from, n);
    to[n - 1] = '\0';
}

// Returns whether the code is one of these adds or updates, not whether anything was copied: a
// null record still gives true, so that HandleResponse ends the request. For adds, the id the
// server assigned is stored as well as the echo, so the caller's record can be used in later
// requests.
bool HandleEcho(Exchange& x, const KovXPortBody& r) {
    KovXPortBody& in = x.args->body;
    switch (x.sent) {
        case XPORT_FOLDER_ADD:
            if (in.folder) in.folder->fid = r.i1;
            Echo(in.folder, r);
            return true;
        case XPORT_FOLDER_UPDATE:
            Echo(in.folder, r);
            return true;
        case XPORT_APPLGROUP_ADD:
        case XPORT_APPLGROUP_ADD1:
            // The server assigns both a number and a name to a new application group, so both go
            // into the caller's record before the common echo.
            if (in.applgroup != nullptr) {
                in.applgroup->agid = r.i1;
                CopyText(in.applgroup->agid_name, sizeof(in.applgroup->agid_name), r.short_text,
                         sizeof(r.short_text));
            }
            Echo(in.applgroup, r);
            return true;
        case XPORT_APPLGROUP_UPDATE:
        case XPORT_APPLGROUP_UPDATE1:
            Echo(in.applgroup, r);
            return true;
        case XPORT_APPL_ADD:
            if (in.appl) in.appl->aid = r.i1;
            Echo(in.appl, r);
            return true;
        case XPORT_APPL_UPDATE:
            Echo(in.appl, r);
            return true;
        case XPORT_SNODE_ADD:
            // A storage node's id comes in its own body member, unlike the other adds here, which
            // read i1.
            if (in.node) in.node->nid = r.nid;
            Echo(in.node, r);
            return true;
        case XPORT_SNODE_UPDATE:
            Echo(in.node, r);
            return true;
        case XPORT_SSET_ADD:
            if (in.storage_set) in.storage_set->sid = r.i1;
            Echo(in.storage_set, r);
            return true;
        case XPORT_SSET_UPDATE:
            Echo(in.storage_set, r);
            return true;
        case XPORT_PRINTER_ADD:
            if (in.printer) in.printer->pid = r.i1;
            Echo(in.printer, r);
            return true;
        case XPORT_PRINTER_UPDATE:
            Echo(in.printer, r);
            return true;
        case XPORT_SYSTEM_UPDATE:
            Echo(in.system, r);
            return true;
        case XPORT_CABINET_ADD:
            if (in.cabinet) in.cabinet->cid = r.i1;
            Echo(in.cabinet, r);
            return true;
        case XPORT_CABINET_UPDATE:
            Echo(in.cabinet, r);
            return true;
        case XPORT_RD_SYSTEM_UPDATE:
            // This record gets only an updater and a date, taken from the first text and date.
            // AuditEcho would read that same pair as the creator's.
            if (in.rd_system != nullptr) {
                std::memcpy(in.rd_system->updated_by, r.text1, sizeof(r.text1));
                in.rd_system->update_date = r.d1;
            }
            return true;
        // The report-distribution records from here on echo creator and updater, so they go
        // through AuditEcho and not Echo.
        case XPORT_RD_BANNER_ADD:
            if (in.rd_banner) in.rd_banner->ban_id = r.i1;
            AuditEcho(in.rd_banner, r);
            return true;
        case XPORT_RD_BANNER_UPDATE:
            AuditEcho(in.rd_banner, r);
            return true;
        case XPORT_RD_REPORT_ADD:
            if (in.rd_report) in.rd_report->rep_id = r.i1;
            AuditEcho(in.rd_report, r);
            return true;
        case XPORT_RD_REPORT_UPDATE:
            AuditEcho(in.rd_report, r);
            return true;
        case XPORT_RD_SCHEDULE_ADD:
            if (in.rd_schedule) in.rd_schedule->sched_id = r.i1;
            AuditEcho(in.rd_schedule, r);
            return true;
        case XPORT_RD_SCHEDULE_UPDATE:
            AuditEcho(in.rd_schedule, r);
            return true;
        case XPORT_RD_BUNDLE_ADD:
            if (in.rd_bundle) in.rd_bundle->bun_id = r.i1;
            AuditEcho(in.rd_bundle, r);
            return true;
        case XPORT_RD_BUNDLE_UPDATE:
            AuditEcho(in.rd_bundle, r);
            return true;
        case XPORT_RD_DIST_ADD:
            if (in.rd_dist) in.rd_dist->dis_id = r.i1;
            AuditEcho(in.rd_dist, r);
            return true;
        case XPORT_RD_DIST_UPDATE:
            AuditEcho(in.rd_dist, r);
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Records handed to the caller's out-slot.

bool HandleRecordOut(Exchange& x, KovXPortBody& r) {
    void** out = x.args->out.record;
    void* record = nullptr;
    switch (x.sent) {
        case XPORT_FOLDER_GET_INFO:
            record = r.folder;
            r.folder = nullptr;
            break;
        case XPORT_APPLGROUP_GET_INFO:
            record = r.applgroup;
            r.applgroup = nullptr;
            break;
        case XPORT_APPLGROUP_ID_GET_INFO:
            record = r.id_applgroup;
            r.id_applgroup = nullptr;
            break;
        case XPORT_APPL_ID_GET_INFO:
            record = r.id_appl;
            r.id_appl = nullptr;
            break;
        case XPORT_SSET_GET_INFO:
            record = r.storage_set;
            r.storage_set = nullptr;
            break;
        // The printer options are a character string, not a structure, so the caller gets a char*
        // through the void* slot.
        case XPORT_DOC_PRINTER_OPTIONS:
            record = r.s1;
            r.s1 = nullptr;
            break;
        case XPORT_RES_HANDLE_GET_INFO:
            record = r.res_handle;
            r.res_handle = nullptr;
            break;
        case XPORT_SYSTEM_GET_INFO:
            record = r.system;
            r.system = nullptr;
            break;
        case XPORT_RD_SYSTEM_GET_INFO:
            record = r.rd_system;
            r.rd_system = nullptr;
            break;
        case XPORT_SERVER_VERSION:
            record = r.server_version;
            r.server_version = nullptr;
            break;
        default:
            return false;
    }
    // The caller's slot receives whatever came, including null if the response carried no record.
    // From here on the caller owns it.
    if (out != nullptr) {
        *out = record;
    } else {
        // Nobody asked for it: give it back to the response to be freed.
        switch (x.sent) {
            // This switch must mirror the one above. A code added only there would reach the
            // default below, and its record would be put back in the server version's slot under
            // the wrong type.
            case XPORT_FOLDER_GET_INFO:
                r.folder = static_cast<KovFolder*>(record);
                break;
            case XPORT_APPLGROUP_GET_INFO:
                r.applgroup = static_cast<KovApplGroup*>(record);
                break;
            case XPORT_APPLGROUP_ID_GET_INFO:
                r.id_applgroup = static_cast<KovIdApplGroup*>(record);
                break;
            case XPORT_APPL_ID_GET_INFO:
                r.id_appl = static_cast<KovIdAppl*>(record);
                break;
            case XPORT_SSET_GET_INFO:
                r.storage_set = static_cast<KovStorageSet*>(record);
                break;
            case XPORT_DOC_PRINTER_OPTIONS:
                r.s1 = static_cast<char*>(record);
                break;
            case XPORT_RES_HANDLE_GET_INFO:
                r.res_handle = static_cast<KovResHandle*>(record);
                break;
            case XPORT_SYSTEM_GET_INFO:
                r.system = static_cast<KovSystem*>(record);
                break;
            case XPORT_RD_SYSTEM_GET_INFO:
                r.rd_system = static_cast<KovRDSystemOptions*>(record);
                break;
            // Server version is the one code left: the first switch has already returned for
            // anything it does not know.
            default:
                r.server_version = static_cast<KovServerVersion*>(record);
                break;
        }
    }
    return true;
}

// Optional result word: callers that don't want the number leave the slot null.
void SetWord(Exchange& x, std::int32_t value) {
    if (x.args->out.word != nullptr) *x.args->out.word = value;
}

// ---------------------------------------------------------------------------
// Logon and unified logon.

void FreeSecId(KovSecId* id) {
    // Two steps are needed: the first releases what the record points to, the second the record
    // itself. The connection may have no identity yet, hence the null test.
    if (id == nullptr) return;
    ZelXDR_Free(ZelXDR_KovSecId, id);
    std::free(id);
}

// Moves the logged-on identity from the response into the connection. Pointers that change hands
// are nulled in the body, since the connection and the response would otherwise both free them.
Outcome Logon(Exchange& x, KovXPortBody& r) {
    KovServer* server = x.server;
    if (x.args->out.user != nullptr) *x.args->out.user = r.user_rec;
    server->msg_info = r.msg_info;
    // The connection takes the logged-on user and the system parameters.
    FreeSecId(server->sec_id);
    // The old identity was freed just above, so the connection must take the new pointer even if
    // it is null; keeping the old one would leave it dangling.
    server->sec_id = r.sec_id;
    r.sec_id = nullptr;
    // The time-out arrives with the user record but is read later from the identity, so it is
    // carried across when there is one.
    if (server->sec_id != nullptr) server->sec_id->time_out = r.user_rec.time_out;
    // In contrast to the identity, the system parameters are replaced only if the response brings
    // new ones; otherwise those of an earlier logon stay in place.
    if (r.system != nullptr) {
        if (server->system != nullptr) {
            ZelXDR_Free(ZelXDR_KovSystem, server->system);
            std::free(server->system);
        }
        server->system = r.system;
        r.system = nullptr;
    }
    server->peer_os = r.os_info;
    server->server_support = r.server_support;
    static_assert(sizeof(server->server_id) == sizeof(r.server_id));
    std::memcpy(server->server_id, r.server_id, sizeof(server->server_id));
    // The text is handed over only if the caller has a slot for it. Otherwise it stays in the body
    // and goes with the response.
    if (x.args->out.text != nullptr) {
        *x.args->out.text = r.s1;
        r.s1 = nullptr;
    }
    return Final();
}

// Handles one pass of the token exchange. Kind 0 means the server has finished; any other kind
// carries a token that needs an answer. Either way the response is final for its own request, and
// next_pass tells the loop whether to send another one.
Outcome UnifiedLogon(Exchange& x, KovXPortBody& r) {
    if (r.kind == 0) {
        if (x.args->out.text_buf != nullptr) {
            // Copies the whole fixed-size text, so the caller's buffer must hold at least
            // sizeof(r.text1) bytes. The last byte is then overwritten, which guarantees a
            // terminator even if the server filled the field.
            std::memcpy(x.args->out.text_buf, r.text1, sizeof(r.text1));
            x.args->out.text_buf[sizeof(r.text1) - 1] = '\0';
        }
        return Final();
    }
    // The server's token: the caller's security layer makes the next one,
    // which the next pass sends.
    KovXportTokenFunc token = x.args->cb.token;
    void* next = nullptr;
    std::uint32_t length = 0;
    int done = 0;
    // The logon can't go on without a callback to answer the token, so a missing one fails just
    // like a callback that returns non-zero.
    if (token == nullptr || token(x.server, r.data, r.data_len, &next, &length, &done) != 0) {
        // The callback may have allocated a token before failing. If it did not, next is still
        // null and free does nothing. The token must come from malloc, since it is released with
        // free.
        std::free(next);
        return Final(kKovCSFailed);
    }
    // The token of the previous pass has been sent and is no longer needed; it is freed before its
    // pointer is overwritten.
    std::free(x.token);
    x.token = next;
    // A null token always goes with length 0, whatever length the callback reported, so the next
    // request can't claim bytes that are not there.
    x.token_length = next != nullptr ? length : 0;
    x.next_pass = true;
    return Final();
}

// ---------------------------------------------------------------------------
// Hits.

Outcome Hit(Exchange& x, KovXPortResponse& r) {
    // A response without a hit closes the query. For XPORT_DOC_QUERY3 that closing response also
    // carries a number for the caller's word.
    if (!x.has_hit) {
        if (x.sent == XPORT_DOC_QUERY3 && x.args->out.word != nullptr)
            *x.args->out.word = r.body.i1;
        return Final();
    }
    // The same block is used for hit after hit, so for this oldest query the location is set to 0
    // before the block is copied; the copy would otherwise take over whatever the field held.
    if (x.sent == XPORT_DOC_QUERY) x.hit->location = 0;
    // The pointer goes in naming the block to duplicate and comes back naming the new document.
    // The caller needs its own copy because the next hit is decoded over x.hit.
    KovDoc* copy = x.hit;
    const std::int32_t rc =
        KovCS_DocAllocate(x.group, &copy, x.args->hit_room, ZEL_DOC_ALLOC_DUPLICATE);
    if (rc != 0) return Final(rc);
    KovCSRowCallback callback = x.args->cb.row;
    // A return of 0 means the callback keeps the copy. It is freed here if the callback refuses it
    // or there is none.
    if (callback == nullptr || callback(CallbackData(x), copy) != 0) KovCS_DocFree(x.group, copy);
    return Partial();
}

// ---------------------------------------------------------------------------
// Data.

// Bridges the data delivery's callback form to the caller's.
int DeliverData(void* data, void* bytes, std::uint32_t length) {
    auto* x = static_cast<Exchange*>(data);
    KovCSDataCallback callback = x->args->cb.data;
    // Non-zero follows the convention of the caller's callbacks, where 0 means that the receiver
    // keeps the buffer. Without a callback nobody keeps it.
    if (callback == nullptr) return 1;
    return callback(CallbackData(*x), static_cast<char*>(bytes), length);
}

// Expands one response's data through the pipeline of `type`.
int Expand(Exchange& x, KovXPortBody& b, KovCompressType type) {
    std::uint32_t produced = 0;
    int kept = 1;
    // Must be read before the flag is set on the next line: only the first piece of a document may
    // set up the pipeline. Drain clears the flag, so the next document starts afresh.
    const bool start = !x.data_started;
    x.data_started = true;
    // Unlike data_started, this stays set after a drain. It is how Retrieval tells an empty
    // document from one whose data has arrived.
    x.data_seen = true;
    x.data_type = type;
    return KovXPORTP_DecompressData(type, b.data, b.data_len, &produced, &x, DeliverData,
                                    start ? 1 : 0, &x.pipeline, &b.data, &x.out_buffer,
                                    kKovXPortChunkDefault, &kept);
}

// The data of a partial response could not be handed on (it does not
// expand, or memory ran out): the exchange ends with `rc`. The server goes
// on sending the rest and then waits for an acknowledgement, so whatever
// the client sent next on this connection would be read as the answer to
// that wait and lost, and the rest of the data taken as the next request's
// answer: only a new connection is sound.
Outcome CutShort(Exchange& x, int rc) {
    x.close = true;
    return Final(rc);
}

// Ends the data of one document: what the pipeline still holds goes out.
int Drain(Exchange& x) {
    // Makes the call harmless if no data is pending, for example before the first document of a
    // bulk retrieval or on a second drain in a row.
    if (!x.data_started) return 0;
    // Cleared ahead of the returns below, so that even a failed or skipped flush leaves the next
    // Expand starting a new pipeline.
    x.data_started = false;
    // Data of these two types needs no closing call, so there is nothing to flush.
    if (x.data_type == 'N' || x.data_type == 'D') return 0;
    std::uint32_t produced = 0;
    int kept = 1;
    void* none = nullptr;
    // No input, length 0 and no start flag: the call only pushes out what the pipeline still
    // holds, through the same callback as the rest of the document.
    return KovXPORTP_DecompressData(x.data_type, nullptr, 0, &produced, &x, DeliverData, 0,
                                    &x.pipeline, &none, &x.out_buffer, kKovXPortChunkDefault,
                                    &kept);
}

// Responses with data are partial; the first one without data closes the retrieval and carries the
// document's properties.
Outcome Retrieval(Exchange& x, KovXPortResponse& r) {
    KovXPortBody& b = r.body;
    if (b.data != nullptr) {
        // The first response fixes the type and later ones reuse it. If the first says 'N', the
        // second is handled as 'N' whatever its own b1 holds.
        const KovCompressType type = x.data_started ? x.data_type : b.b1;
        // File data is always run as type 'D', regardless of what the response says.
        const int rc = Expand(x, b, x.sent == XPORT_FILE_GET ? 'D' : type);
        return rc != 0 ? CutShort(x, rc) : Partial();
    }
    int rc = 0;
    // The tail of the pipeline must reach the callback before the exchange ends. If no data came
    // at all, the callback is still called once with a null pointer and length 0, so the caller
    // learns that the document is empty.
    if (x.data_seen) {
        rc = Drain(x);
    } else if (x.args->cb.data != nullptr) {
        x.args->cb.data(CallbackData(x), nullptr, 0);  // the data was empty
    }
    // Resource and file retrievals share this path but have no document whose fields could be
    // filled in.
    const bool document =
        OneOf(x.sent, {XPORT_DOC_GET, XPORT_DOC_GET1, XPORT_DOC_GET2, XPORT_DOC_GET3});
    KovDoc* doc = x.args->body.doc;
    if (document && doc != nullptr) {
        if (doc->handle != nullptr) doc->handle->annot = b.b2;
        // The first form of the request leaves the caller's location as it was. The cast keeps the
        // value within 0 to 255 where plain char is signed: a byte of 0x80 becomes 128, not -128.
        if (x.sent != XPORT_DOC_GET) doc->location = static_cast<std::uint8_t>(b.b3);
    }
    return Final(rc);
}

// Stored bytes go to the callback as they came, without the pipeline, so nothing has to be drained
// at the end.
Outcome RawData(Exchange& x, KovXPortBody& b) {
    if (b.data == nullptr) return Final();
    KovCSDataCallback callback = x.args->cb.data;
    // As with rows, 0 means the callback keeps the buffer. The body then lets go of it so that it
    // is not freed along with the response.
    if (callback != nullptr &&
        callback(CallbackData(x), static_cast<char*>(b.data), b.data_len) == 0) {
        b.data = nullptr;  // the caller keeps it
        b.data_len = 0;
    }
    return Partial();
}

// One reply stream carries many documents: a start marker of kind 1, then data responses, then the
// next marker. A response without data ends the whole request.
Outcome BulkRetrieval(Exchange& x, KovXPortBody& b) {
    if (b.kind == 1) {
        // The previous document's remaining bytes must go out before its successor is announced,
        // or the caller would add them to the wrong document.
        if (const int rc = Drain(x); rc != 0) return Final(rc);
        x.in_document = true;
        if (x.args->cb.doc_start != nullptr) {
            x.args->cb.doc_start(CallbackData(x), b.u1, b.u2, b.b1, b.u3);
        }
        // Document starts are not counted; the count begins again.
        return {false, 0, false, true};
    }
    // Data ahead of any start marker belongs to no document, so it ends the request in the same
    // way as a response without data.
    if (b.data == nullptr || !x.in_document) {
        const int rc = Drain(x);
        return Final(rc);
    }
    // The first form of the request always uses 'D'; the newer ones take the type from each
    // response. Expand records it, so the drain at the next marker uses the type of the document
    // just ended.
    const int rc = Expand(x, b, x.sent == XPORT_DOC_BULK_PROCESS ? 'D' : b.b1);
    return rc != 0 ? CutShort(x, rc) : Partial();
}

}  // namespace

Outcome HandleResponse(Exchange& x, KovXPortResponse& response) {
    KovXPortBody& b = response.body;
    KovXPortBody& in = x.args->body;
    // Dispatch is on the code sent, not the one the caller asked for, because the body has the
    // shape of the request that went out.
    const KovXPortFunc f = x.sent;

    // The two logons come before the table lookup, since their rows give just the default final
    // reply, which says nothing of the work they need on the connection.
    if (f == XPORT_SERVER_LOGIN) return Logon(x, b);
    if (f == XPORT_SERVER_UNIFIED_LOGIN) return UnifiedLogon(x, b);
    switch (KovXPORT_CodeInfo(f).reply) {
        // Codes marked this way never go out as requests, so a response to one can only be a
        // failure.
        case kKovReplyNotSent:
            return Final(kKovCSFailed);
        case kKovReplyHits:
            return Hit(x, response);
        case kKovReplyData:
            return Retrieval(x, response);
        case kKovReplyRawData:
            return RawData(x, b);
        case kKovReplyBulkData:
            return BulkRetrieval(x, b);
        case kKovReplyFound:
            // A count of 0 closes the search; any other is passed on with its document number.
            // These responses count towards acknowledgements.
            if (b.i1 == 0) return Final();
            if (x.args->cb.found != nullptr) x.args->cb.found(CallbackData(x), b.u1, b.i1);
            return Partial();
        case kKovReplyIds:
            // Here -1 is the end marker, so 0 is passed on like any other id. As with rows, these
            // responses are not acknowledged.
            if (b.i1 == -1) return Final();
            if (x.args->cb.id != nullptr) x.args->cb.id(CallbackData(x), b.i1);
            return {false, 0, false, false};
        case kKovReplyRows: {
            // Without a row callback an annotation query only asks whether
            // the document has annotations.
            if (f == XPORT_ANN_QUERY && x.args->cb.row == nullptr) {
                // The flag goes into the handle the caller sent, and the query ends at this one
                // response.
                if (in.doc_handle != nullptr) in.doc_handle->annot = b.b1;
                return Final();
            }
            RowSlot slot;
            if (RowSlotOf(f, &slot)) return Rows(x, response, slot);
            break;
        }
        default:
            break;
    }
    // What remains is settled by the code itself. The two helpers know separate sets of codes, so
    // their order does not matter, and each returns true once it has dealt with the response.
    if (HandleEcho(x, b)) return Final();
    if (HandleRecordOut(x, b)) return Final();

    switch (f) {
        case XPORT_USER_ADD:
        case XPORT_USER_UPDATE:
            // Some non-zero results also reach this function, so the user record is copied back
            // only on success. The word below is set either way.
            if (response.rc == 0 && in.user != nullptr && b.user != nullptr) *in.user = *b.user;
            SetWord(x, b.i1);
            return Final();
        case XPORT_GROUP_ADD:
        case XPORT_GROUP_UPDATE:
            if (in.group != nullptr && b.group != nullptr) *in.group = *b.group;
            return Final();
        case XPORT_ANN_ADD:
            // An annotation gets its time stamp, its table's name and the document's expiry date
            // from the server; the rest of the caller's record is left alone.
            if (in.ann != nullptr) {
                in.ann->time_stamp = b.d1;
                CopyText(in.ann->table_name, sizeof(in.ann->table_name), b.short_text,
                         sizeof(b.short_text));
                in.ann->doc_exp_date = b.d2;
            }
            return Final();
        case XPORT_GROUP_DELETE:
        case XPORT_GROUP_ADD_USER:
        case XPORT_GROUP_DELETE_USER:
            // Changing group membership alters what the connection's identity belongs to, so its
            // list is replaced by the one in the response. The old list is freed first, and the
            // body gives up the new one. Without an identity the text stays with the response.
            if (x.server->sec_id != nullptr) {
                std::free(x.server->sec_id->list);
                x.server->sec_id->list = b.s1;
                b.s1 = nullptr;
            }
            return Final();
        case XPORT_LO_SEARCH:
            // The number of lines is reported even if the caller did not ask for the lines
            // themselves. Only when they are handed over does the body forget them.
            SetWord(x, static_cast<std::int32_t>(b.found.size));
            if (x.args->out.record != nullptr) {
                *x.args->out.record = b.found.lines;
                b.found.lines = nullptr;
                b.found.size = 0;
            }
            return Final();
        case XPORT_APPLGROUP_INDEX_GET_INFO:
            // The count and the array are separate slots, and a caller may ask for either alone.
            // The array moves to the caller, so the body's count is zeroed with it.
            if (x.args->out.count16 != nullptr) *x.args->out.count16 = b.index_count;
            if (x.args->out.record != nullptr) {
                *x.args->out.record = b.indexes;
                b.indexes = nullptr;
                b.index_count = 0;
            }
            return Final();
        case XPORT_SM_QUERY:
            if (x.args->out.byte != nullptr) *x.args->out.byte = b.b1;
            // The text changes owner only if the caller has a slot for it; otherwise the response
            // still frees it.
            if (x.args->out.text != nullptr) {
                *x.args->out.text = b.s1;
                b.s1 = nullptr;
            }
            return Final();
        case XPORT_DOC_LOAD:
        case XPORT_DOC_LOAD1:
            // Both records are copied back whole over what the caller sent, and each may be
            // absent.
            if (in.segment != nullptr) *in.segment = b.segment_rec;
            if (in.load != nullptr) *in.load = b.load_rec;
            SetWord(x, static_cast<std::int32_t>(b.u1));
            return Final();
        case XPORT_DOC_UNLOAD:
        case XPORT_DOC_UNLOAD1:
        case XPORT_SM_STORE:
        case XPORT_STRING_LENGTH:
            SetWord(x, static_cast<std::int32_t>(b.u1));
            return Final();
        case XPORT_RES_GET_ID:
        case XPORT_GET_CDID:
        case XPORT_USER_GROUP_GET_ID:
        case XPORT_USER_GROUP_GET_ID1:
        case XPORT_RD_GET_ID:
            SetWord(x, b.i1);
            return Final();
        case XPORT_GET_LOAD_ID:
        case XPORT_GET_LOAD_ID1:
            if (x.args->out.text_buf != nullptr) {
                // A load id takes 12 bytes including its terminator, so the caller's buffer must
                // have room for 12 and receives at most 11 characters.
                std::memcpy(x.args->out.text_buf, b.short_text, 12);
                x.args->out.text_buf[11] = '\0';
            }
            return Final();
        case XPORT_DOC_ADD1:
        case XPORT_DOC_ADD2:
            if (in.doc_handle != nullptr) {
                // The caller's handle keeps its own text; the rest comes back.
                char* text = in.doc_handle->text;
                *in.doc_handle = b.handle_rec;
                // The structure copy has just overwritten the caller's text pointer with the
                // response's, so the saved one is put back; otherwise the caller would lose its
                // own text.
                in.doc_handle->text = text;
            }
            return Final();
        case XPORT_SERVER_SUPPORT:
            x.server->server_support = b.server_support;
            return Final();
        // Deletes and other requests whose answer is just a result code end here with nothing to
        // hand over.
        default:
            return Final();
    }
}

}  // namespace zelclient
