// Internal to the dispatcher units (zelxport_disp*.cpp): the state one
// dispatched request is carried out with, the per-code table of adapters,
// and which row sender serves which request code. The adapters pass the
// streaming callbacks of zelxport_cb.h to the operations as they are: both
// sides name them with the types of zelxport_cbtypes.h.
#pragma once

#include <cstdint>

#include "wire/zelxport_body.h"
#include "wire/zelxport_cbtypes.h"

struct KovXportPri;
struct KovXportOps;

namespace zeldisp {

// The row sender of a request code's rows, the hit sender of the document
// queries among them; null for codes without rows (zelxport_disp_cb.cpp).
KovCSRowCallback RowSender(KovXPortFunc func);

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

// The adapter of every code, null for the codes answered with 8
// (zelxport_disp_ops.cpp). What the dispatcher does around an adapter
// follows the code's row in the code table (zelxport_codes.h).
extern const Adapter* const kAdapters;  // kKovXPortFuncCount entries

// Special cases kept with the dispatcher itself (zelxport_disp.cpp).
KovCS Version(Call& call);
KovCS Logon(Call& call);

// Records an operation cannot run without. A client may send any record of
// a body as absent, and most operations, which serve the server's own
// callers too, take theirs as given; a code whose row names one of these
// is answered with 8 when its body lacks it, before its operation runs.
enum Need : std::uint32_t {
    kNeedGroup = 1u << 0,   // applgroup
    kNeedDoc = 1u << 1,     // doc
    kNeedNewDoc = 1u << 2,  // doc_new
    kNeedAnn = 1u << 3,     // ann
    kNeedNode = 1u << 4,    // node
    kNeedSet = 1u << 5,     // storage_set
    kNeedLoad = 1u << 6,    // load
    kNeedSystem = 1u << 7,  // system
};

// Whether `body` lacks a record that code `func` needs (zelxport_disp_ops.cpp).
bool Lacks(KovXPortFunc func, const KovXPortBody& body);

// The data-follows word of an upload request's first piece.
std::int32_t DataFollows(KovXPortFunc func, const KovXPortBody& body);

}  // namespace zeldisp
