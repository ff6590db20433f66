// Internal to the dispatcher units (zelxport_disp*.cpp): the state one
// dispatched request is carried out with, the per-code table of adapters,
// and the streaming callbacks as the adapters hand them to operations.
//
// The callbacks are spelled here with plain function types instead of the
// typedef names of zelxport_ops.h and zelxport_cb.h: the two headers name
// some callback forms alike with different parameter types, so no unit can
// include both. zelxport_disp_cb.cpp includes only the callbacks' header and
// fills `kSenders` (bridging the forms that differ); the adapters include
// only the operation table and take the callbacks from `kSenders`.
#pragma once

#include <cstdint>

#include "wire/zelxport_body.h"

struct KovXportPri;
struct KovXportOps;

namespace zeldisp {

// Callback forms, in the operation table's terms.
using RowFn = int (*)(void* data, void* row);
using DataFn = int (*)(void* data, char* bytes, std::uint32_t length);
using GetDataFn = int (*)(void* data, char** bytes, std::uint32_t* length);
using IdFn = int (*)(void* data, std::int32_t id);
using BulkDocFn = int (*)(void* data, KovApplGroup** group, KovDoc** doc, std::uint32_t* value);
using BulkPrintFn = int (*)(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc);
using BulkSearchFn = int (*)(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc,
                             std::uint32_t* value);
using BulkHandleFn = int (*)(void* data, std::uint32_t offset, std::uint32_t length, char annot,
                             std::uint32_t index);
using BulkCompFn = int (*)(void* data, char type);
using BulkFoundFn = int (*)(void* data, std::uint32_t value1, std::int32_t value2);

// The streaming callbacks of the server (zelxport_cb.h), one slot each.
struct Senders {
    // Row senders by request code (null for codes without rows); the hit
    // sender of the document queries is among them.
    RowFn rows[kKovXPortFuncCount];
    IdFn query_id;  // printer permission holders (115)
    DataFn doc_get, res_get, sm_retrieve, file_get, bulk_send;
    GetDataFn doc_add, sm_store, syslog_add;
    BulkDocFn bulk_doc;
    BulkPrintFn bulk_print_doc;
    BulkSearchFn bulk_search_doc;
    BulkHandleFn bulk_handle;
    BulkCompFn bulk_comp;
    BulkFoundFn bulk_found;
};
extern const Senders kSenders;

// Resets the bulk state of a transport object for a new bulk request.
void BulkReset(KovXportPri* pri);

// One request in the hands of the dispatcher.
struct Call {
    KovServer* server;
    KovXportPri* pri;
    const KovXportOps* ops;
    KovXPortFunc func;
    KovXPortBody& in;   // the request body (records may be moved out of it)
    KovXPortBody& out;  // the final response's body
    int* end_connection;
};

// Carries out one request code: calls its operation with the body's
// members and the code's defaults, and fills the response body. The
// operation's result.
using Adapter = KovCS (*)(Call& call);

// What the dispatcher does around an adapter.
enum Flag : std::uint16_t {
    kNoCompress = 0x1,    // responses of the code are never deflated
    kDoneIfNoData = 0x2,  // done at set-up only when the body's data-follows word is 0
    kDoneLater = 0x4,     // the streaming callbacks report the end of the request
    kDocQuery = 0x8,      // hits uncompressed when the client asks (0x400 of flags2)
    kEndsConnection = 0x10,
};

struct Entry {
    Adapter run;  // null: answered with 8
    std::uint16_t flags;
};

// The adapters of every code (zelxport_disp_ops.cpp).
extern const Entry* const kEntries;  // kKovXPortFuncCount entries

// Special cases kept with the dispatcher itself (zelxport_disp.cpp).
KovCS Version(Call& call);
KovCS Logon(Call& call);

// The data-follows word of an upload request's first piece.
std::int32_t DataFollows(KovXPortFunc func, const KovXPortBody& body);

}  // namespace zeldisp
