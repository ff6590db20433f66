// The streaming callbacks of a server (see zelxport_cb.h): row, hit and
// data senders, upload and bulk readers, and the bulk retrieval stream.
// Each builds a partial response of the current request, or reads a
// continuation piece, on the connection's transport object; sending,
// reading and the acknowledgement counting are zelxport_srv.cpp's.

#include "wire/zelxport_cb.h"

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace {

// Each callback has exactly the type of the operation argument it is
// passed for: the dispatcher hands them over as they are.
template <typename T, auto... Fn>
constexpr bool kAllOfType = (std::is_same_v<T, decltype(Fn)> && ...);

static_assert(
    kAllOfType<KovCSRowCallback, KovXPORTP_UserQueryFunc, KovXPORTP_GroupQueryFunc,
               KovXPORTP_UserGroupIdQueryFunc, KovXPORTP_CabinetQueryFunc,
               KovXPORTP_CabinetIdQueryFunc, KovXPORTP_FolderQueryFunc, KovXPORTP_FolderIdQueryFunc,
               KovXPORTP_ApplGroupQueryFunc, KovXPORTP_ApplGroupIdQueryFunc,
               KovXPORTP_ApplIdQueryFunc, KovXPORTP_SSetQueryFunc, KovXPORTP_ResHandleQueryFunc,
               KovXPORTP_AnnQueryFunc, KovXPORTP_NamedQueryFunc, KovXPORTP_SegmentQueryFunc,
               KovXPORTP_PrinterQueryFunc, KovXPORTP_PrinterQueryOptionsFunc,
               KovXPORTP_RDBannerQueryFunc, KovXPORTP_RDReportQueryFunc, KovXPORTP_RDSchedQueryFunc,
               KovXPORTP_RDBundleQueryFunc, KovXPORTP_RDDistQueryFunc, KovXPORTP_RDRecipQueryFunc,
               KovXPORTP_RDLoadQueryFunc, KovXPORTP_RdExeQueryFunc, KovXPORTP_DocQueryFunc>);
static_assert(kAllOfType<KovCSIdCallback, KovXPORTP_QueryIdFunc>);
static_assert(kAllOfType<KovCSDataCallback, KovXPORTP_DocGetFunc, KovXPORTP_ResGetFunc,
                         KovXPORTP_SMRetrieveFunc, KovXPORTP_FileGetFunc, KovXPORTP_SendFunc>);
static_assert(kAllOfType<KovCSGetDataFunc, KovXPORTP_DocAddFunc, KovXPORTP_SMStoreFunc,
                         KovXPORTP_SysLogAddFunc>);
static_assert(kAllOfType<KovCSBulkDocFunc, KovXPORTP_DocFunc>);
static_assert(kAllOfType<KovCSBulkPrintDocFunc, KovXPORTP_DocPrtFunc>);
static_assert(kAllOfType<KovCSBulkSearchDocFunc, KovXPORTP_DocSearchFunc>);
static_assert(kAllOfType<KovCSBulkHandleFunc, KovXPORTP_HandleFunc>);
static_assert(kAllOfType<KovCSBulkCompFunc, KovXPORTP_CompFunc>);
static_assert(kAllOfType<KovCSBulkFoundFunc, KovXPORTP_DocSearchFoundFunc>);

KovXportPri* Object(void* data) {
    return static_cast<KovXportPri*>(data);
}

// A partial response: result 0, the given code echo.
void NewResponse(KovXPortResponse* response, KovXPortFunc echo) {
    KovXPORTP_InitResponse(response);
    response->rc = 0;
    response->func = echo;
}

// ---------------------------------------------------------------------------
// Row senders. They differ only in the code they echo and the body slot the
// row goes into, so one routine serves all, driven by a row kind.

struct RowKind {
    KovXPortFunc echo;  // 0: the saved request code
    void (*fill)(KovXPortBody* body, void* row);
};

// Puts the row into body slot `Slot` (a pointer member of the row's type).
template <auto Slot>
void Put(KovXPortBody* body, void* row) {
    using T = std::remove_reference_t<decltype(body->*Slot)>;
    body->*Slot = static_cast<T>(row);
}

// The folder rows of XPORT_FOLDER_QUERY1 carry a count word after the folder, 0 in a
// row.
void PutFolder(KovXPortBody* body, void* row) {
    static uint32_t kNoCount = 0;
    body->folder_partial = static_cast<KovFolderPartial*>(row);
    body->count = &kNoCount;
}

void PutAnn(KovXPortBody* body, void* row) {
    body->ann = static_cast<KovAnn*>(row);
    body->b1 = 'Y';
}

// The holder numbers of a printer travel as a bare 32-bit number each.
void PutId(KovXPortBody* body, void* id) {
    body->i1 = *static_cast<const int32_t*>(id);
}

int SendRow(void* data, void* row, const RowKind& kind) {
    KovXportPri* o = Object(data);
    if (o == nullptr) return 1;
    KovXPortResponse response;
    NewResponse(&response, kind.echo != 0 ? kind.echo : o->saved_func);
    kind.fill(&response.body, row);
    KovXPORTP_ServerResponseSendCont(o, &response, kKovXportModeAppend);
    KovXPORTP_SendRespAck(o);
    return 1;
}

constexpr RowKind kUserRow{0, Put<&KovXPortBody::user>};
constexpr RowKind kGroupRow{0, Put<&KovXPortBody::group>};
constexpr RowKind kUsrGrpIdRow{XPORT_USER_GROUP_ID_QUERY, Put<&KovXPortBody::usr_grp_id>};
constexpr RowKind kCabinetRow{XPORT_CABINET_QUERY, Put<&KovXPortBody::cabinet>};
constexpr RowKind kIdCabinetRow{XPORT_CABINET_ID_QUERY, Put<&KovXPortBody::id_cabinet>};
constexpr RowKind kFolderRow{0, PutFolder};
constexpr RowKind kIdFolderRow{XPORT_FOLDER_ID_QUERY, Put<&KovXPortBody::id_folder>};
constexpr RowKind kApplGroupRow{0, Put<&KovXPortBody::applgroup>};
constexpr RowKind kIdApplGroupRow{XPORT_APPLGROUP_ID_QUERY, Put<&KovXPortBody::id_applgroup>};
constexpr RowKind kIdApplRow{XPORT_APPL_ID_QUERY, Put<&KovXPortBody::id_appl>};
constexpr RowKind kSetRow{XPORT_SSET_QUERY, Put<&KovXPortBody::storage_set>};
constexpr RowKind kResHandleRow{0, Put<&KovXPortBody::res_handle>};
constexpr RowKind kAnnRow{XPORT_ANN_QUERY, PutAnn};
constexpr RowKind kNamedQueryRow{XPORT_NAMED_QUERY_QUERY, Put<&KovXPortBody::named_query>};
constexpr RowKind kSegmentRow{XPORT_SEGMENT_QUERY, Put<&KovXPortBody::segment>};
constexpr RowKind kPrinterRow{XPORT_PRINTER_QUERY, Put<&KovXPortBody::printer>};
constexpr RowKind kIdRow{XPORT_PRINTER_ID_QUERY, PutId};
constexpr RowKind kPrinterOptionsRow{XPORT_PRINTER_OPTIONS_QUERY,
                                     Put<&KovXPortBody::printer_options>};
constexpr RowKind kBannerRow{XPORT_RD_BANNER_QUERY, Put<&KovXPortBody::rd_banner>};
constexpr RowKind kReportRow{XPORT_RD_REPORT_QUERY, Put<&KovXPortBody::rd_report>};
constexpr RowKind kScheduleRow{XPORT_RD_SCHEDULE_QUERY, Put<&KovXPortBody::rd_schedule>};
constexpr RowKind kBundleRow{XPORT_RD_BUNDLE_QUERY, Put<&KovXPortBody::rd_bundle>};
constexpr RowKind kDistRow{XPORT_RD_DIST_QUERY, Put<&KovXPortBody::rd_dist>};
constexpr RowKind kRecipRow{XPORT_RD_GET_RT_RECIPIENT, Put<&KovXPortBody::rd_recip_info>};
constexpr RowKind kLoadInfoRow{XPORT_RD_LOAD_QUERY, Put<&KovXPortBody::rd_load_info>};
constexpr RowKind kExecRow{XPORT_RD_EXE_QUERY, Put<&KovXPortBody::rd_sched_info>};

// ---------------------------------------------------------------------------
// Data senders.

// Stamps the members a chunk carries besides its data.
typedef void (*ChunkFill)(KovXPortBody* body, const KovXportPri* o);

void DocChunk(KovXPortBody* body, const KovXportPri* o) {
    body->b1 = o->transfer_type;
    body->b2 = 'U';  // the final response carries the real annotation flag
}
void ResChunk(KovXPortBody* body, const KovXportPri* o) {
    body->b1 = o->transfer_type;
}
void PlainChunk(KovXPortBody*, const KovXportPri*) {}
void FileChunk(KovXPortBody* body, const KovXportPri*) {
    body->b1 = 'D';
}
void BulkChunk(KovXPortBody* body, const KovXportPri* o) {
    body->kind = 0;
    body->b1 = o->bulk_type;
}

uint32_t ChunkSize(const KovXportPri* o) {
    return o->chunk_size != 0 ? o->chunk_size : kKovXPortChunkDefault;
}

// Cuts the data into chunks of at most the chunk size, each a message of
// its own that the client's acknowledgements count. The wait for an
// acknowledgement that falls due after a chunk is put off until the next
// chunk (or whatever else uses the stream): meanwhile the operation reads
// its next data, while the client takes in the last chunks.
//
// The fragments of the chunks (8 KiB each) are held back and leave
// together, in one send per acknowledgement interval: the same bytes in
// the same order, in a tenth of the sends. Nothing is held across the wait
// for an acknowledgement; a chunk held at the end of the data handed over
// leaves with the next chunk, or ahead of the final response.
int SendChunks(KovXportPri* o, const void* bytes, uint32_t length, KovXPortFunc echo,
               ChunkFill fill) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    const uint32_t chunk = ChunkSize(o);
    KovXportRecord* record = o->stream != nullptr ? o->stream->record : nullptr;
    while (length > 0 && p != nullptr) {
        const uint32_t n = length < chunk ? length : chunk;
        KovXPortResponse response;
        NewResponse(&response, echo);
        response.body.data = const_cast<unsigned char*>(p);
        response.body.data_len = n;
        fill(&response.body, o);
        // The chunk the client acknowledges takes the held ones out with it
        // as it ends: its whole fragments need not be copied.
        const bool last_held = KovXPORTP_AckDueNext(o);
        if (record != nullptr) record->hold = last_held ? kKovXportHoldLend : 1;
        KovXPORTP_ServerResponseSendCont(o, &response, kKovXportModeOwn);
        if (record != nullptr) record->hold = 0;
        p += n;
        length -= n;
        if (last_held) {
            // What is held goes out through the connection's send callback,
            // as every response does, so its guards hold here too: after a
            // cancel nothing goes, and a stop signal cannot cut the send.
            KovXPORTP_ServerResponseSendCont(o, &response, kKovXportModeHeld);
        }
        KovXPORTP_CountRespAck(o);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Readers.

// The server's acknowledgement of uploaded pieces: result 0, code echo 1,
// a message of its own. 0 when it went out.
int SendRequestAck(KovXportPri* o) {
    KovXPortResponse response;
    NewResponse(&response, XPORT_ACK);
    return KovXPORTP_ServerResponseSendCont(o, &response, kKovXportModeOwn);
}

bool OneOf(KovXPortFunc func, std::initializer_list<KovXPortFunc> codes) {
    for (KovXPortFunc c : codes) {
        if (c == func) return true;
    }
    return false;
}

// Reads the next upload piece of one of `codes`: its data goes to the
// operation. See KovCSGetDataFunc for the results.
int ReadUpload(void* data, char** bytes, uint32_t* length,
               std::initializer_list<KovXPortFunc> codes) {
    if (bytes != nullptr) *bytes = nullptr;
    if (length != nullptr) *length = 0;
    KovXportPri* o = Object(data);
    if (o == nullptr || bytes == nullptr || length == nullptr) return -2;
    KovXPortRequest* piece = &o->cont_request;
    if (KovXPORTP_ServerRequestGetCont(o, piece) != 0) return -2;
    int result = 1;
    if (!OneOf(piece->func, codes)) {
        result = -2;
    } else if (piece->body.data == nullptr) {
        KovXPORTP_SendBackRespAck(o);
    } else if (KovXPORTP_CheckReqAck(o) && SendRequestAck(o) != 0) {
        result = -2;  // the piece stays with the record and is freed with it
    } else {
        *bytes = static_cast<char*>(piece->body.data);
        *length = piece->body.data_len;
        piece->body.data = nullptr;
        piece->body.data_len = 0;
    }
    ZelXDR_Free(KovXPORTP_XDRRequestProc, piece);
    std::memset(piece, 0, sizeof *piece);
    return result;
}

// Releases what a bulk piece still holds. The group stays in the record:
// it belongs to the operation and shapes the documents of later pieces.
void FreeBulkPiece(KovXportPri* o) {
    KovXPortRequest* piece = &o->bulk_request;
    KovApplGroup* group = piece->body.applgroup;
    piece->body.applgroup = nullptr;
    ZelXDR_Free(KovXPORTP_XDRRequestProc, piece);
    std::memset(piece, 0, sizeof *piece);
    piece->body.applgroup = group;
}

// Releases a piece that is not handed over, with a group it brought
// (`new_group`); the operation's group (`previous`) stays, though the
// piece's documents were decoded against it, and is left in the record.
void DropBulkPiece(KovXPortRequest* piece, bool new_group, KovApplGroup* previous) {
    if (new_group) {
        ZelXDR_Free(KovXPORTP_XDRRequestProc, piece);
        std::memset(piece, 0, sizeof *piece);
    } else {
        KovXPORTP_RequestFreeBesideGroup(piece);
    }
    piece->body.applgroup = previous;
}

// Reads the next piece of a bulk request. 0 with a piece (or at the end:
// document null), 1 on failure. `appl` and `value` may be null when the
// code carries none.
int ReadBulk(void* data, KovXPortFunc expected, bool kind_zero, KovApplGroup** group,
             KovAppl** appl, KovDoc** doc, uint32_t* value) {
    if (group != nullptr) *group = nullptr;
    if (appl != nullptr) *appl = nullptr;
    if (doc != nullptr) *doc = nullptr;
    if (value != nullptr) *value = 0;
    KovXportPri* o = Object(data);
    if (o == nullptr || doc == nullptr) return 1;
    KovXPortRequest* piece = &o->bulk_request;
    KovApplGroup* previous = piece->body.applgroup;
    if (KovXPORTP_ServerRequestGetCont(o, piece) != 0) return 1;
    // A group the piece decoded is always a new one, whatever form it came
    // in; the operation's stays the operation's.
    const bool new_group = piece->body.applgroup != nullptr && piece->body.applgroup != previous;
    if (piece->func != expected || (kind_zero && piece->body.kind != 0)) {
        // A group this piece brought goes with it; the operation's stays.
        DropBulkPiece(piece, new_group, previous);
        return 1;
    }
    if (piece->body.doc == nullptr) {
        KovXPORTP_SendBackRespAck(o);
        if (new_group) {
            // No document to shape: the group is not the operation's.
            ZelXDR_Free(KovXPORTP_XDRRequestProc, piece);
            std::memset(piece, 0, sizeof *piece);
            piece->body.applgroup = previous;
        } else {
            FreeBulkPiece(o);
        }
        return 0;
    }
    if (KovXPORTP_CheckReqAck(o) && SendRequestAck(o) != 0) {
        DropBulkPiece(piece, new_group, previous);
        return 1;
    }
    if (new_group && group != nullptr) *group = piece->body.applgroup;
    *doc = piece->body.doc;
    piece->body.doc = nullptr;
    if (appl != nullptr) {
        *appl = piece->body.appl;
        piece->body.appl = nullptr;
    }
    if (value != nullptr) *value = piece->body.u1;
    FreeBulkPiece(o);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Row senders.

int KovXPORTP_UserQueryFunc(void* data, void* row) {
    return SendRow(data, row, kUserRow);
}
int KovXPORTP_GroupQueryFunc(void* data, void* row) {
    return SendRow(data, row, kGroupRow);
}
int KovXPORTP_UserGroupIdQueryFunc(void* data, void* row) {
    return SendRow(data, row, kUsrGrpIdRow);
}
int KovXPORTP_CabinetQueryFunc(void* data, void* row) {
    return SendRow(data, row, kCabinetRow);
}
int KovXPORTP_CabinetIdQueryFunc(void* data, void* row) {
    return SendRow(data, row, kIdCabinetRow);
}
int KovXPORTP_FolderQueryFunc(void* data, void* row) {
    return SendRow(data, row, kFolderRow);
}
int KovXPORTP_FolderIdQueryFunc(void* data, void* row) {
    return SendRow(data, row, kIdFolderRow);
}
int KovXPORTP_ApplGroupQueryFunc(void* data, void* row) {
    return SendRow(data, row, kApplGroupRow);
}
int KovXPORTP_ApplGroupIdQueryFunc(void* data, void* row) {
    return SendRow(data, row, kIdApplGroupRow);
}
int KovXPORTP_ApplIdQueryFunc(void* data, void* row) {
    return SendRow(data, row, kIdApplRow);
}
int KovXPORTP_SSetQueryFunc(void* data, void* row) {
    return SendRow(data, row, kSetRow);
}
int KovXPORTP_ResHandleQueryFunc(void* data, void* row) {
    return SendRow(data, row, kResHandleRow);
}
int KovXPORTP_AnnQueryFunc(void* data, void* row) {
    return SendRow(data, row, kAnnRow);
}
int KovXPORTP_NamedQueryFunc(void* data, void* row) {
    return SendRow(data, row, kNamedQueryRow);
}
int KovXPORTP_SegmentQueryFunc(void* data, void* row) {
    return SendRow(data, row, kSegmentRow);
}
int KovXPORTP_PrinterQueryFunc(void* data, void* row) {
    return SendRow(data, row, kPrinterRow);
}
int KovXPORTP_PrinterQueryOptionsFunc(void* data, void* row) {
    return SendRow(data, row, kPrinterOptionsRow);
}
int KovXPORTP_RDBannerQueryFunc(void* data, void* row) {
    return SendRow(data, row, kBannerRow);
}
int KovXPORTP_RDReportQueryFunc(void* data, void* row) {
    return SendRow(data, row, kReportRow);
}
int KovXPORTP_RDSchedQueryFunc(void* data, void* row) {
    return SendRow(data, row, kScheduleRow);
}
int KovXPORTP_RDBundleQueryFunc(void* data, void* row) {
    return SendRow(data, row, kBundleRow);
}
int KovXPORTP_RDDistQueryFunc(void* data, void* row) {
    return SendRow(data, row, kDistRow);
}
int KovXPORTP_RDRecipQueryFunc(void* data, void* row) {
    return SendRow(data, row, kRecipRow);
}
int KovXPORTP_RDLoadQueryFunc(void* data, void* row) {
    return SendRow(data, row, kLoadInfoRow);
}
int KovXPORTP_RdExeQueryFunc(void* data, void* row) {
    return SendRow(data, row, kExecRow);
}

int KovXPORTP_QueryIdFunc(void* data, int32_t id) {
    return SendRow(data, &id, kIdRow);
}

namespace {

// Hits that follow each other closer than this travel together.
constexpr auto kHitBurst = std::chrono::microseconds(1000);

// When the previous hit of this thread's search went out.
thread_local std::chrono::steady_clock::time_point t_last_hit;

// Whether the next hit may wait in the stream's buffer for the ones behind
// it. Every hit stays a message of its own, with the same bytes; only the
// sends are fewer. The first hit of each acknowledgement interval leaves at
// once (the client is idle, waiting for it), and so does the one the client
// acknowledges, before the server waits: nothing is ever held across a wait.
// A hit that comes after a pause leaves at once too, taking the held ones
// with it, so that a slow search shows its hits as they are found.
bool HoldHit(const KovXportPri* o) {
    const auto now = std::chrono::steady_clock::now();
    const bool burst = now - t_last_hit < kHitBurst;
    t_last_hit = now;
    const uint32_t n = o->resp_ack;
    if (n < 2 || o->stream == nullptr || o->stream->record == nullptr) return false;
    const uint32_t position = o->ack_count % n;  // hits sent since the last acknowledgement
    return burst && o->ack_count != 0 && position + 1 != n;
}

}  // namespace

int KovXPORTP_DocQueryFunc(void* data, void* hit) {
    KovXportPri* o = Object(data);
    if (o == nullptr) return 1;
    KovXPortResponse response;
    NewResponse(&response, o->saved_func);
    response.applgroup = o->saved_applgroup;
    response.body.doc = static_cast<KovDoc*>(hit);
    if (HoldHit(o)) {
        // A held hit touches no socket: the connection loop's send callback,
        // which guards a send against signals and a cancel, is kept for the
        // hit that takes it out. After a cancel that one sends nothing and
        // the held bytes are dropped with the request.
        KovXPortResponse* saved = o->cur_response;
        o->cur_response = &response;
        o->response_mode = kKovXportModeOwn;
        o->stream->record->hold = 1;
        KovXPORTP_ServerResponseSend(o, kKovXportModeOwn);
        o->stream->record->hold = 0;
        o->cur_response = saved;
    } else {
        KovXPORTP_ServerResponseSendCont(o, &response, kKovXportModeOwn);
    }
    KovXPORTP_SendRespAck(o);
    return 1;
}

// ---------------------------------------------------------------------------
// Data senders.

int KovXPORTP_DocGetFunc(void* data, char* bytes, uint32_t length) {
    KovXportPri* o = Object(data);
    return o == nullptr ? 1 : SendChunks(o, bytes, length, o->saved_func, DocChunk);
}

int KovXPORTP_ResGetFunc(void* data, char* bytes, uint32_t length) {
    KovXportPri* o = Object(data);
    return o == nullptr ? 1 : SendChunks(o, bytes, length, o->saved_func, ResChunk);
}

int KovXPORTP_SMRetrieveFunc(void* data, char* bytes, uint32_t length) {
    KovXportPri* o = Object(data);
    return o == nullptr ? 1 : SendChunks(o, bytes, length, o->saved_func, PlainChunk);
}

int KovXPORTP_FileGetFunc(void* data, char* bytes, uint32_t length) {
    KovXportPri* o = Object(data);
    return o == nullptr ? 1 : SendChunks(o, bytes, length, XPORT_FILE_GET, FileChunk);
}

int KovXPORTP_SendFunc(void* data, char* bytes, uint32_t length) {
    KovXportPri* o = Object(data);
    if (o == nullptr) return 1;
    if (o->bulk_pending != 0) {
        // The document's header ends the message it is in, ahead of its data.
        KovXPORTP_ServerResponseSendCont(o, &o->bulk_response, kKovXportModeEnd);
        o->bulk_pending = 0;
    }
    return SendChunks(o, bytes, length, o->bulk_func, BulkChunk);
}

uint32_t KovXPORT_ServerResponseBufferSize(void* data, KovCSDataCallback sender) {
    KovXportPri* o = Object(data);
    if (o == nullptr) return 0;
    if (sender == KovXPORTP_SendFunc || sender == KovXPORTP_DocGetFunc ||
        sender == KovXPORTP_ResGetFunc || sender == KovXPORTP_SMRetrieveFunc) {
        return ChunkSize(o);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Upload and bulk readers.

int KovXPORTP_DocAddFunc(void* data, char** bytes, uint32_t* length) {
    return ReadUpload(data, bytes, length, {XPORT_DOC_ADD, XPORT_DOC_ADD1, XPORT_DOC_ADD2});
}

int KovXPORTP_SMStoreFunc(void* data, char** bytes, uint32_t* length) {
    return ReadUpload(data, bytes, length, {XPORT_SM_STORE});
}

int KovXPORTP_SysLogAddFunc(void* data, char** bytes, uint32_t* length) {
    return ReadUpload(data, bytes, length, {XPORT_SYSLOG_ADD});
}

int KovXPORTP_DocFunc(void* data, KovApplGroup** group, KovDoc** doc, uint32_t* value) {
    KovXportPri* o = Object(data);
    if (o == nullptr) return 1;
    return ReadBulk(data, o->bulk_func, true, group, nullptr, doc, value);
}

int KovXPORTP_DocPrtFunc(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc) {
    KovXportPri* o = Object(data);
    if (o == nullptr) return 1;
    return ReadBulk(data, o->saved_func, true, group, appl, doc, nullptr);
}

int KovXPORTP_DocSearchFunc(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc,
                            uint32_t* value) {
    return ReadBulk(data, 104, false, group, appl, doc, value);
}

// ---------------------------------------------------------------------------
// Bulk retrieval stream and bulk search results.

int KovXPORTP_HandleFunc(void* data, uint32_t offset, uint32_t length, char annot, uint32_t index) {
    KovXportPri* o = Object(data);
    if (o == nullptr) return 0;
    // Acknowledgements are counted per document.
    o->ack_count = 0;
    if (o->bulk_pending != 0) {
        // A document without data: its header joins the next one's message.
        KovXPORTP_ServerResponseSendCont(o, &o->bulk_response, kKovXportModeAppend);
    } else {
        o->bulk_pending = 1;
    }
    NewResponse(&o->bulk_response, o->bulk_func);
    o->bulk_response.body.kind = 1;
    o->bulk_response.body.u1 = offset;
    o->bulk_response.body.u2 = length;
    o->bulk_response.body.b1 = annot;
    o->bulk_response.body.u3 = index;
    return o->bulk_func;
}

int KovXPORTP_CompFunc(void* data, KovCompressType type) {
    KovXportPri* o = Object(data);
    if (o != nullptr) o->bulk_type = type;
    return 0;
}

int KovXPORTP_DocSearchFoundFunc(void* data, uint32_t value1, int32_t value2) {
    KovXportPri* o = Object(data);
    if (o == nullptr) return 1;
    if (o->first_call != 0) {
        o->first_call = 0;
        o->ack_count = 0;
    }
    KovXPortResponse response;
    NewResponse(&response, 104);
    response.body.i1 = value2;
    response.body.u1 = value1;
    KovXPORTP_ServerResponseSendCont(o, &response, kKovXportModeOwn);
    KovXPORTP_SendRespAck(o);
    return 1;
}

void KovXPORTP_BulkReset(KovXportPri* o) {
    if (o == nullptr) return;
    o->bulk_request.body.applgroup = nullptr;  // the operation's
    ZelXDR_Free(KovXPORTP_XDRRequestProc, &o->bulk_request);
    std::memset(&o->bulk_request, 0, sizeof o->bulk_request);
    KovXPORTP_InitResponse(&o->bulk_response);
    o->bulk_pending = 0;
    o->bulk_type = 'D';
    o->first_call = 1;
}
