// The statement type of the database core, its fetch buffers and query
// cursors, and the statement texts of column tables (see zelstmt.h).
//
// Every driver call on a statement handle is made here, and every failure
// of one is classified here, by KovDBP_ErrorCheck with the handle that holds
// its diagnostics: the connection's for an allocation or a free, the
// statement's for everything else.

#include "db/zelstmt.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "db/zeldbdef.h"
#include "db/zelsys.h"
#include "db/zelsys_trace.h"
#include "wire/zelcs_results.h"

namespace {

// The driver takes text through a non-const pointer. The string's data ends in a zero byte, which
// is what lets the callers pass ZEL_SQL_NTS instead of a length.
ZelSQLCHAR* Text(std::string& text) {
    return reinterpret_cast<ZelSQLCHAR*>(text.data());
}

// How a failed binding of a buffer of call-level type `c_type` shows it.
KovDBShown ShownByBuffer(ZelSQLSMALLINT c_type) {
    switch (c_type) {
        case ZEL_SQL_C_LONG:
        case ZEL_SQL_C_SLONG:
            return kKovDBShowInt32;
        case ZEL_SQL_C_SHORT:
        case ZEL_SQL_C_SSHORT:
            return kKovDBShowInt16;
        case ZEL_SQL_C_DOUBLE:
            return kKovDBShowDouble;
        case ZEL_SQL_C_SBIGINT:
            return kKovDBShowInt64;
        case ZEL_SQL_C_CHAR:
            return kKovDBShowText;
        default:
            return kKovDBShowUnknown;
    }
}

// The call-level buffer of a kind, and its width in a record.
ZelSQLSMALLINT BufferType(KovDBType type) {
    // A date travels as a 64-bit integer and a single byte as raw binary. An unlisted kind counts
    // as a 32-bit integer, in step with the defaults of NumberWidth and BindParam; a new kind has
    // to be added to all three.
    switch (type) {
        case kKovDBShort:
            return ZEL_SQL_C_SHORT;
        case kKovDBByte:
            return ZEL_SQL_C_BINARY;
        case kKovDBDate:
            return ZEL_SQL_C_SBIGINT;
        case kKovDBText:
        case kKovDBLongText:
            return ZEL_SQL_C_CHAR;
        case kKovDBInt:
        default:
            return ZEL_SQL_C_LONG;
    }
}

// Text kinds would fall into the default and get 4, so callers ask IsText first. The widths must
// match the buffers chosen by BufferType, because they decide how many bytes the driver may write
// and how many are copied or zeroed.
std::size_t NumberWidth(KovDBType type) {
    switch (type) {
        case kKovDBShort:
            return 2;
        case kKovDBByte:
            return 1;
        case kKovDBDate:
            return 8;
        default:
            return 4;
    }
}

bool IsText(KovDBType type) {
    return type == kKovDBText || type == kKovDBLongText;
}

}  // namespace

// --- The handle ------------------------------------------------------------------

KovDBStmt::KovDBStmt(KovServer* server, const char* unit, const char* function, ZelSrcLoc at)
    : server_(server),
      unit_(unit ? unit : ""),
      function_(function ? function : ""),
      line_(static_cast<int>(at.line())) {}

KovDBStmt::~KovDBStmt() {
    Close(0);
}

// The assignment closes its target first, so this relies on the members starting out with no
// handle.
KovDBStmt::KovDBStmt(KovDBStmt&& other) noexcept {
    *this = std::move(other);
}

KovDBStmt& KovDBStmt::operator=(KovDBStmt&& other) noexcept {
    if (this == &other) return *this;
    // The old handle has to go while server_ is still the old one, because Close finds the driver
    // functions through it.
    Close(0);
    server_ = other.server_;
    unit_ = other.unit_;
    function_ = other.function_;
    line_ = other.line_;
    // Taking the handle out of the source keeps its destructor from freeing it a second time.
    handle_ = std::exchange(other.handle_, nullptr);
    fail_rc_ = other.fail_rc_;
    cancellable_ = other.cancellable_;
    next_ = std::exchange(other.next_, 0);
    sql_ = std::move(other.sql_);
    // Only ownership of the blocks moves and their addresses stay the same, so pointers already
    // bound in the driver remain valid.
    kept_ = std::move(other.kept_);
    kept_used_ = std::exchange(other.kept_used_, 0);
    kept_size_ = std::exchange(other.kept_size_, 0);
    other.kept_.clear();
    return *this;
}

int KovDBStmt::Alloc() {
    KovDBContext* ctx = KovDBP_Context(server_);
    if (!ctx || !ctx->hdbc) return kKovCSFailed;
    // An earlier handle is freed before a new one is asked for. The test above comes first, so
    // without a connection the old handle stays as it is.
    Close(0);
    ZelSQLHSTMT handle = nullptr;
    ZelSQLRETURN r = ctx->funcs.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &handle);
    if (Ok(r)) {
        handle_ = handle;
        return 0;
    }
    // handle_ is still null here, which makes Check read the connection's diagnostics.
    return Check(r, fail_rc_, kKovDBModePlain);
}

int KovDBStmt::Close(int rc) {
    // Clearing the member first makes a second Close harmless and directs Check to the
    // connection's handle, since the statement's own can no longer be asked.
    ZelSQLHSTMT handle = std::exchange(handle_, nullptr);
    Drop();
    if (!handle) return rc;
    KovDBContext* ctx = KovDBP_Context(server_);
    if (!ctx) return rc;
    ZelSQLRETURN r = ctx->funcs.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, handle);
    if (Ok(r)) return rc;
    // After a cancel the free's own failure is one as well.
    int freed = Check(r, rc == 1 ? 1 : fail_rc_, kKovDBModePlain);
    // An earlier failure wins over that of the free: Close(5) returns 5 whatever the driver says,
    // while Close(0) returns the classified result of a failed free.
    return rc != 0 ? rc : freed;
}

// Lets go of the handle without a driver call, so neither Close nor the destructor will free it
// later. The kept values are released all the same.
void KovDBStmt::Forget() {
    handle_ = nullptr;
    Drop();
}

// The counters must go to zero together with the blocks: Keep trusts them to tell whether the
// front block exists and has room.
void KovDBStmt::Drop() {
    next_ = 0;
    kept_.clear();
    kept_used_ = 0;
    kept_size_ = 0;
}

// --- Settings ----------------------------------------------------------------------

const char* KovDBStmt::Rename(const char* function) {
    // Returns the previous name so that a caller can put it back afterwards. Only the pointer is
    // stored, so the text must outlive its use here; null becomes an empty name.
    return std::exchange(function_, function ? function : "");
}

// Hands back the raw driver code, neither traced nor classified, for callers that decide
// themselves what a refusal means. The integer value travels in the pointer argument, as the
// call-level interface expects.
ZelSQLRETURN KovDBStmt::TrySetAttr(ZelSQLINTEGER attribute, std::intptr_t value,
                                   ZelSQLINTEGER length) {
    KovDBContext* ctx = KovDBP_Context(server_);
    if (!ctx || !handle_) return ZEL_SQL_INVALID_HANDLE;
    return ctx->funcs.ZelSQLSetStmtAttr(handle_, attribute, reinterpret_cast<ZelSQLPOINTER>(value),
                                        length);
}

int KovDBStmt::SetAttr(ZelSQLINTEGER attribute, std::intptr_t value, ZelSQLINTEGER length) {
    // Without this test a missing handle would reach Check, which would then read the connection's
    // diagnostics for a call that was never made.
    if (!handle_) return kKovCSFailed;
    ZelSQLRETURN r = TrySetAttr(attribute, value, length);
    return Ok(r) ? 0 : Check(r, 6, kKovDBModePlain);
}

// --- Text and runs -------------------------------------------------------------------

// The one classification of the type: with the statement's handle, or
// with the connection's while there is none (an allocation, a free).
int KovDBStmt::Check(ZelSQLRETURN rc, int default_rc, int mode) {
    KovDBContext* ctx = KovDBP_Context(server_);
    // With no context there are no diagnostics to read, but the caller still gets a failure: a
    // default of 0 is replaced by kKovCSFailed.
    if (!ctx) return default_rc != 0 ? default_rc : kKovCSFailed;
    // One of the two handles is passed and the other is null, so the records come from the handle
    // the failed call used. If this yields 0 for an error code and default_rc is 0 as well, the
    // result becomes 6; for ZEL_SQL_SUCCESS_WITH_INFO the 0 stands.
    int result = KovDBP_ErrorCheck(server_, nullptr, handle_ ? nullptr : ctx->hdbc, handle_, rc,
                                   default_rc, mode, line_, unit_);
    // A warning record may leave 0; a call that failed stays a failure.
    if (result == 0 && rc != ZEL_SQL_SUCCESS_WITH_INFO) result = default_rc != 0 ? default_rc : 6;
    return result;
}

int KovDBStmt::Prepare(std::string sql) {
    // The text is stored as a member because Run traces it when a later Execute fails, long after
    // the caller's string is gone.
    sql_ = std::move(sql);
    KovDBContext* ctx = KovDBP_Context(server_);
    if (!ctx || !handle_) return kKovCSFailed;
    ZelSQLRETURN r = ctx->funcs.ZelSQLPrepare(handle_, Text(sql_), ZEL_SQL_NTS);
    if (Ok(r)) return 0;
    KovDBP_TracePrepare(function_, r, sql_.c_str());
    return Check(r, 6, kKovDBModePlain);
}

// The driver reads the bound values during this call, so kept values and buffers given to
// BindBuffer must still exist. The text is the one last given to Prepare.
int KovDBStmt::Execute(const KovDBRun& run) {
    return Run(false, run);
}

int KovDBStmt::ExecDirect(std::string sql, const KovDBRun& run) {
    sql_ = std::move(sql);
    return Run(true, run);
}

int KovDBStmt::Run(bool direct, const KovDBRun& run) {
    KovDBContext* ctx = KovDBP_Context(server_);
    if (!ctx || !handle_) return kKovCSFailed;
    // A nonzero answer ends the run before the driver is called, and then KovDBP_EndStatement is
    // not called either.
    if (cancellable_ && KovDBP_BeginStatement(server_, handle_)) return kKovCSCancelled;
    ZelSQLRETURN r = direct ? ctx->funcs.ZelSQLExecDirect(handle_, Text(sql_), ZEL_SQL_NTS)
                            : ctx->funcs.ZelSQLExecute(handle_);
    if (cancellable_) {
        KovDBP_EndStatement(server_);
        // A cancel noticed after the call wins over the driver's result, even over a success. A
        // caller must therefore not take kKovCSCancelled as proof that nothing was executed.
        if (ctx->cancel.load()) return kKovCSCancelled;
    }
    // A success with information passes unread only if the caller allows it. Otherwise its records
    // go through Check, which may still return 0.
    if (r == ZEL_SQL_SUCCESS || (r == ZEL_SQL_SUCCESS_WITH_INFO && run.info_ok)) return 0;
    // An UPDATE or DELETE that matches no row can end this way, so the caller chooses the result
    // for it. With kKovDBClassify the code is handled by Check like a failure.
    if (r == ZEL_SQL_NO_DATA && run.no_data != kKovDBClassify) return run.no_data;
    int rc = Check(r, run.default_rc, run.mode);
    // kKovDBTraceByResult traces whatever was classified, even when the outcome is 0; the other
    // two modes trace failures only, at a fixed level. Runs that returned above are not traced.
    switch (run.trace) {
        case kKovDBTraceByResult:
            KovDBP_TraceExecute(function_, r, rc, sql_.c_str());
            break;
        case kKovDBTraceError:
            if (rc != 0) KovDBP_TraceExecuteAt(function_, kKovTraceError, r, rc, sql_.c_str());
            break;
        case kKovDBTraceWarn:
            if (rc != 0) KovDBP_TraceExecuteAt(function_, kKovTraceWarn, r, rc, sql_.c_str());
            break;
    }
    return rc;
}

int KovDBStmt::CursorName(std::string* name) {
    KovDBContext* ctx = KovDBP_Context(server_);
    if (!ctx || !handle_) return kKovCSFailed;
    // The driver is told of 32 bytes while the buffer has 33 zeroed ones, so a terminator remains
    // even if all 32 are filled.
    char buffer[33] = {};
    ZelSQLSMALLINT length = 0;
    ZelSQLRETURN r =
        ctx->funcs.ZelSQLGetCursorName(handle_, reinterpret_cast<ZelSQLCHAR*>(buffer), 32, &length);
    if (!Ok(r)) return Check(r, 6, kKovDBModePlain);
    *name = buffer;
    return 0;
}

// The row count function is optional in a driver library. RowCount fails without it, so a caller
// that can manage without a count asks here first.
bool KovDBStmt::CountsRows() const {
    const KovDBContext* ctx = KovDBP_Context(server_);
    return ctx && KovDBMS_OptionalFuncs(ctx->library).ZelSQLRowCount;
}

int KovDBStmt::RowCount(std::int32_t* rows) {
    *rows = 0;
    KovDBContext* ctx = KovDBP_Context(server_);
    if (!ctx || !handle_) return kKovCSFailed;
    ZelSQLRowCountFn count = KovDBMS_OptionalFuncs(ctx->library).ZelSQLRowCount;
    if (!count) return kKovCSFailed;
    // Starting at -1 makes a driver that leaves the value untouched look like one that has no
    // count, which ends as a failure below and not as zero rows.
    ZelSQLLEN n = -1;
    ZelSQLRETURN r = count(handle_, &n);
    if (!Ok(r)) return Check(r, 6, kKovDBModePlain);
    // -1: the last run was no INSERT, UPDATE or DELETE.
    if (n < 0) return kKovCSFailed;
    *rows = n;
    return 0;
}

// --- Parameters ----------------------------------------------------------------------

void* KovDBStmt::Keep(const void* bytes, std::size_t size) {
    // Numbers are read in their own width: room for the widest one at least,
    // and every value starts where any of them may.
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    // Rounds up to a multiple of the alignment, which is a power of two. With an alignment of 16,
    // a size of 4 is first raised to 8 and then gives (8 + 15) & ~15 = 16; a size of 20 gives 32.
    const std::size_t room = (std::max<std::size_t>(size, 8) + kAlign - 1) & ~(kAlign - 1);
    // A value is never split between blocks. With 480 of 512 bytes used, a 40-byte value needs 48,
    // so a new block is opened and the remaining 32 bytes stay unused. Older blocks remain held
    // because the driver still points into them.
    if (kept_size_ - kept_used_ < room) {  // also when no block is held yet
        // A block holds the binds of a usual statement; a longer value gets
        // one of its own size.
        constexpr std::size_t kBlock = 512;
        const std::size_t block = std::max(room, kBlock);
        // Both this allocation and the list's own can fail. Either one ends as a null pointer,
        // which BindParam turns into kKovCSNoMemory, so no exception leaves the function.
        std::unique_ptr<unsigned char[]> fresh(new (std::nothrow) unsigned char[block]);
        if (!fresh) return nullptr;
        try {
            kept_.push_front(std::move(fresh));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        kept_used_ = 0;
        kept_size_ = block;
    }
    unsigned char* value = kept_.front().get() + kept_used_;
    kept_used_ += room;
    // Clearing the whole room first means that a null `bytes` yields a zero value, and that a
    // driver reading a wider number than was given finds zeros behind it.
    std::memset(value, 0, room);
    if (bytes && size) std::memcpy(value, bytes, size);
    return value;
}

// The driver keeps the address of an indicator and reads it at execution, so it needs the same
// lifetime as the value it belongs to.
ZelSQLLEN* KovDBStmt::KeepIndicator(ZelSQLLEN value) {
    return static_cast<ZelSQLLEN*>(Keep(&value, sizeof value));
}

// Binds a copy made by Keep, so the caller's memory may change or go away before the statement
// runs. The copy lives until ResetParams, Close or Forget; a changed value has to be bound again.
int KovDBStmt::BindParam(int number, const KovDBParam& p) {
    KovDBContext* ctx = KovDBP_Context(server_);
    if (!ctx || !handle_) return kKovCSFailed;
    ZelSQLSMALLINT c_type = BufferType(p.type);
    ZelSQLSMALLINT sql_type = ZEL_SQL_INTEGER;
    ZelSQLULEN size = 0;
    ZelSQLLEN length = 0;
    ZelSQLLEN* indicator = nullptr;
    KovDBShown shown = kKovDBShowInt32;
    void* value = nullptr;
    switch (p.type) {
        case kKovDBShort:
            value = Keep(p.value, 2);
            sql_type = ZEL_SQL_SMALLINT;
            shown = kKovDBShowInt16;
            break;
        case kKovDBByte:
            value = Keep(p.value, 1);
            sql_type = ZEL_SQL_BINARY;
            size = 1;
            length = 1;
            // Binary data has no terminator, so the driver needs the indicator to learn that
            // exactly one byte is meant.
            indicator = KeepIndicator(1);
            // Folding a failed indicator into `value` lets the single test after the switch cover
            // both allocations.
            if (!indicator) value = nullptr;
            shown = kKovDBShowByte;
            break;
        case kKovDBDate:
            value = Keep(p.value, 8);
            // The SQL type of a 64-bit number is taken from the context and not fixed here,
            // because it may differ between connections.
            sql_type = ctx->bigint_sql_type;
            shown = kKovDBShowInt64;
            break;
        case kKovDBText:
        case kKovDBLongText: {
            // Cut at the column's length: a field need not be terminated
            // within it.
            const char* text = p.value ? static_cast<const char*>(p.value) : "";
            const std::size_t n = strnlen(text, p.size > 0 ? static_cast<std::size_t>(p.size) : 0);
            value = Keep(text, n + 1);
            if (value) static_cast<char*>(value)[n] = '\0';
            sql_type = p.type == kKovDBText ? ZEL_SQL_VARCHAR : ZEL_SQL_LONGVARCHAR;
            size = static_cast<ZelSQLULEN>(p.size);
            length = p.size;
            // Tells the driver to find the end of the text by its terminator; `size` and `length`
            // describe the column, not this value.
            indicator = KeepIndicator(ZEL_SQL_NTS);
            if (!indicator) value = nullptr;
            shown = kKovDBShowText;
            break;
        }
        case kKovDBInt:
        default:
            value = Keep(p.value, 4);
            break;
    }
    if (!value) return kKovCSNoMemory;
    ZelSQLRETURN r = ctx->funcs.ZelSQLBindParameter(handle_, static_cast<ZelSQLUSMALLINT>(number),
                                                    ZEL_SQL_PARAM_INPUT, c_type, sql_type, size, 0,
                                                    value, length, indicator);
    if (!Ok(r)) {
        // The trace gets the value's address together with how to show it. A field marked secret
        // overrides the kind chosen in the switch, so it is traced as kKovDBShowSecret.
        KovDBP_TraceBind(function_, number, p.secret ? kKovDBShowSecret : shown, value, r);
        return Check(r, 6, kKovDBModePlain);
    }
    // The number moves on only after a successful bind, so next_ names the last parameter the
    // driver accepted.
    next_ = number;
    return 0;
}

// Stops at the first failure. Parameters bound before it stay bound until ResetParams or Close.
int KovDBStmt::BindParams(std::span<const KovDBParam> params) {
    for (const KovDBParam& p : params)
        if (int rc = BindParam(p); rc != 0) return rc;
    return 0;
}

// Binds one parameter per column in array order, which fits the markers of KovDBP_InsertSql.
// `secret` is an index counted from 0, and a value outside the array, such as -1, hides nothing.
int KovDBStmt::BindFields(std::span<const KovDBColumn> columns, const void* record, int secret) {
    const auto* base = static_cast<const unsigned char*>(record);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const KovDBColumn& c = columns[i];
        const bool hidden = static_cast<int>(i) == secret;
        if (int rc = BindParam({c.type, base + c.offset, c.size, hidden}); rc != 0) return rc;
    }
    return 0;
}

// Unlike BindParam this copies nothing: the driver gets the caller's own addresses, so `value` and
// `indicator` must stay in place until the last run that uses them. In return, new contents can be
// run without binding again.
int KovDBStmt::BindBuffer(int number, ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type,
                          ZelSQLULEN size, void* value, ZelSQLLEN length, ZelSQLLEN* indicator) {
    KovDBContext* ctx = KovDBP_Context(server_);
    if (!ctx || !handle_) return kKovCSFailed;
    ZelSQLRETURN r = ctx->funcs.ZelSQLBindParameter(handle_, static_cast<ZelSQLUSMALLINT>(number),
                                                    ZEL_SQL_PARAM_INPUT, c_type, sql_type, size, 0,
                                                    value, length, indicator);
    if (!Ok(r)) {
        KovDBP_TraceBind(function_, number, ShownByBuffer(c_type), value, r);
        return Check(r, 6, kKovDBModePlain);
    }
    next_ = number;
    return 0;
}

int KovDBStmt::ResetParams() {
    KovDBContext* ctx = KovDBP_Context(server_);
    if (!ctx || !handle_) return kKovCSFailed;
    ZelSQLRETURN r = ctx->funcs.ZelSQLFreeStmt(handle_, ZEL_SQL_RESET_PARAMS);
    // On failure the kept values are not dropped, because the driver may still hold their
    // addresses.
    if (!Ok(r)) return Check(r, 6, kKovDBModePlain);
    // The driver no longer reads the values bound so far.
    Drop();
    return 0;
}

// --- Results ---------------------------------------------------------------------------

int KovDBStmt::BindResult(int number, ZelSQLSMALLINT c_type, void* value, ZelSQLLEN length,
                          ZelSQLLEN* indicator) {
    KovDBContext* ctx = KovDBP_Context(server_);
    if (!ctx || !handle_) return kKovCSFailed;
    // The driver remembers both addresses and writes to them on every later fetch, so they must
    // outlive the fetching and not only this call.
    ZelSQLRETURN r = ctx->funcs.ZelSQLBindCol(handle_, static_cast<ZelSQLUSMALLINT>(number), c_type,
                                              value, length, indicator);
    return Ok(r) ? 0 : Check(r, 6, kKovDBModePlain);
}

int KovDBStmt::BindResults(std::span<const KovDBColumn> columns, void* row, ZelSQLLEN* indicators) {
    auto* base = static_cast<unsigned char*>(row);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const KovDBColumn& c = columns[i];
        // A text field takes one byte more than the column's length, for the terminator: a column
        // of 32 needs a 33-byte field in the record.
        const ZelSQLLEN length =
            IsText(c.type) ? c.size + 1 : static_cast<ZelSQLLEN>(NumberWidth(c.type));
        // Result columns are numbered from 1 while the arrays start at 0. `indicators` needs one
        // element for each column.
        int rc = BindResult(static_cast<int>(i + 1), BufferType(c.type), base + c.offset, length,
                            &indicators[i]);
        if (rc != 0) return rc;
    }
    return 0;
}

int KovDBStmt::Fetch(int no_data) {
    KovDBContext* ctx = KovDBP_Context(server_);
    // A missing handle reads as the end of the rows and not as a failure, unlike in the other
    // calls, so a loop over a closed statement simply ends.
    if (!ctx || !handle_) return kKovCSNotFound;
    if (cancellable_ && KovDBP_BeginStatement(server_, handle_)) return kKovCSCancelled;
    ZelSQLRETURN r = ctx->funcs.ZelSQLFetch(handle_);
    if (cancellable_) KovDBP_EndStatement(server_);
    // The end of the rows is answered before the cancel flag is looked at, so a query that was
    // read to its end is not reported as cancelled.
    if (r == ZEL_SQL_NO_DATA && no_data != kKovDBClassify) return no_data;
    if (cancellable_ && ctx->cancel.load()) return kKovCSCancelled;
    if (Ok(r)) return 0;
    // ZEL_SQL_NO_DATA gets this far only when the caller asked for kKovDBClassify, and it is not
    // traced as a failed fetch.
    if (r != ZEL_SQL_NO_DATA) KovDBP_TraceFetch(function_, r);
    return Check(r, 6, kKovDBModePlain);
}

// --- Fetch buffers and cursors -------------------------------------------------------

int KovDBRow::Make(std::span<const KovDBColumn> columns, std::size_t record_size) {
    // Drops the old column list and indicators, and an oversized buffer with them; a smaller
    // buffer survives and is used again if the new record fits.
    Clear();
    // The bytes are left as allocated (or as the last query left them):
    // zeroing them would cost more than the first fetch (an annotation's
    // buffer is over 1 MB), and no reader looks at a byte the fetch did not
    // write (see the class comment).
    if (capacity_ < record_size) {
        bytes_.reset(new (std::nothrow) unsigned char[record_size]);
        // The capacity follows the outcome of the allocation, so a failed one is not taken for a
        // usable buffer next time.
        capacity_ = bytes_ ? record_size : 0;
    }
    // The extra element keeps the array from being empty for an empty column list. The indicators
    // start at zero, so no column counts as NULL before the first fetch.
    ind_.reset(new (std::nothrow) ZelSQLLEN[columns.size() + 1]());
    if (!bytes_ || !ind_) {
        Clear();
        return kKovCSNoMemory;
    }
    // Only a view of the columns is stored, so the caller's array must live as long as this row is
    // in use.
    columns_ = columns;
    return 0;
}

// A buffer of up to kKeptBytes is held for the next query, which saves an allocation; a larger one
// is given back at once.
void KovDBRow::Clear() {
    if (capacity_ > kKeptBytes) {
        bytes_.reset();
        capacity_ = 0;
    }
    ind_.reset();
    columns_ = {};
}

// The driver gets addresses inside this row's buffers, so Make or Clear must not be followed by a
// fetch until the row has been bound again.
int KovDBRow::Bind(KovDBStmt* stmt) {
    if (!made()) return kKovCSNoMemory;
    return stmt->BindResults(columns_, bytes_.get(), ind_.get());
}

// Copies the columns from `first` up to but not including `end`; a negative `end` means through
// the last. Of five columns, (1, 3) copies columns 1 and 2, and (1, -1) copies 1 to 4. Fields of
// other columns in the record are left alone.
void KovDBRow::CopyTo(void* record, int first, int end) const {
    auto* to = static_cast<unsigned char*>(record);
    const std::size_t last = end < 0 ? columns_.size() : static_cast<std::size_t>(end);
    for (std::size_t i = static_cast<std::size_t>(first); i < last && i < columns_.size(); ++i) {
        const KovDBColumn& c = columns_[i];
        if (IsText(c.type)) {
            KovDBP_CopyText(reinterpret_cast<char*>(to + c.offset),
                            static_cast<std::size_t>(c.size) + 1,
                            reinterpret_cast<const char*>(bytes_.get() + c.offset), ind_[i]);
        } else if (ind_[i] == ZEL_SQL_NULL_DATA) {
            // For NULL the driver sets only the indicator, so the buffer may still hold an earlier
            // row's bytes, and zero is stored in their place.
            std::memset(to + c.offset, 0, NumberWidth(c.type));
        } else {
            std::memcpy(to + c.offset, bytes_.get() + c.offset, NumberWidth(c.type));
        }
    }
}

std::int32_t KovDBRow::Int(int i) const {
    // A negative index turns into a very large one here, so the range test below catches it too
    // and returns 0.
    const std::size_t k = static_cast<std::size_t>(i);
    if (k >= columns_.size() || ind_[k] == ZEL_SQL_NULL_DATA) return 0;
    const unsigned char* at = bytes_.get() + columns_[k].offset;
    if (columns_[k].type == kKovDBShort) {
        // A short column has only two valid bytes; they are read as such and widened with their
        // sign. The copy through memcpy avoids any demand on the alignment of the column's offset.
        std::int16_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    std::int32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// `size` is the whole room including the terminator: with 5, a fetched "abcdef" becomes "abcd".
// The source need not be terminated within that room.
void KovDBP_CopyText(char* out, std::size_t size, const char* fetched, ZelSQLLEN indicator) {
    if (size == 0) return;
    if (indicator == ZEL_SQL_NULL_DATA) {
        out[0] = '\0';
        return;
    }
    std::size_t n = strnlen(fetched, size - 1);
    // Source and target may be the same field, as in KovDBP_SettleRow, which memcpy would not
    // permit.
    std::memmove(out, fetched, n);
    out[n] = '\0';
}

// Does the work of KovDBRow::CopyTo for rows fetched straight into the caller's record: text is
// terminated in place and NULL becomes an empty text or zero. Other numbers are already where they
// belong.
void KovDBP_SettleRow(std::span<const KovDBColumn> columns, void* record,
                      const ZelSQLLEN* indicators) {
    auto* to = static_cast<unsigned char*>(record);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const KovDBColumn& c = columns[i];
        char* field = reinterpret_cast<char*>(to + c.offset);
        if (IsText(c.type)) {
            KovDBP_CopyText(field, static_cast<std::size_t>(c.size) + 1, field, indicators[i]);
        } else if (indicators[i] == ZEL_SQL_NULL_DATA) {
            std::memset(field, 0, NumberWidth(c.type));
        }
    }
}

int KovDBQueryCursor::Fetch() {
    int rc = stmt.Fetch();
    // Only rows actually delivered are counted; the end of the rows and failures leave the count
    // alone.
    if (rc == 0) ++rows;
    return rc;
}

// The row count is not reset, so it can still be read after closing. `rc` passes through
// KovDBStmt::Close, which keeps an earlier failure.
int KovDBQueryCursor::Close(int rc) {
    state = 0;
    ahead = 0;
    row.Clear();
    return stmt.Close(rc);
}

// --- Statement texts -------------------------------------------------------------------

const char* KovDBP_ColumnName(KovServer* server, const KovDBColumn& column) {
    // A column without a name is one whose name depends on the database kind. It is looked up by
    // the connection's kind, with "uid" as the answer when there is no context.
    if (column.name) return column.name;
    const char* uid = "uid";
    if (KovDBContext* ctx = KovDBP_Context(server))
        KovDBDEF_ReservedNames(ctx->kind, &uid, nullptr, nullptr, nullptr);
    return uid;
}

// A count of 3 gives "INSERT INTO t VALUES (?, ?, ?)". No columns are named, so the values must be
// bound in the table's own column order and must cover all of its columns.
std::string KovDBP_InsertSql(const char* table, int count) {
    std::string sql = std::string("INSERT INTO ") + table + " VALUES (";
    for (int i = 0; i < count; ++i) sql += i ? ", ?" : "?";
    return sql + ")";
}

// Names follow the array's order, so a query selecting this list can be bound with BindResults
// over the same columns.
std::string KovDBP_ColumnList(KovServer* server, std::span<const KovDBColumn> columns) {
    std::string list;
    for (const KovDBColumn& c : columns) {
        if (!list.empty()) list += ", ";
        list += KovDBP_ColumnName(server, c);
    }
    return list;
}

// The first `keys` columns form the condition and the rest are set: for a, b, c with one key the
// text is "UPDATE t SET b = ?, c = ? WHERE a = ?". Parameters must be bound in that order, with
// the keys last, which is not the array's order. With no keys there is no WHERE and every row is
// updated.
std::string KovDBP_UpdateSql(KovServer* server, const char* table,
                             std::span<const KovDBColumn> columns, int keys) {
    std::string sql = std::string("UPDATE ") + table + " SET ";
    for (std::size_t i = static_cast<std::size_t>(keys); i < columns.size(); ++i) {
        if (i > static_cast<std::size_t>(keys)) sql += ", ";
        sql += std::string(KovDBP_ColumnName(server, columns[i])) + " = ?";
    }
    for (int k = 0; k < keys; ++k)
        sql += std::string(k ? " AND " : " WHERE ") +
               KovDBP_ColumnName(server, columns[static_cast<std::size_t>(k)]) + " = ?";
    return sql;
}
