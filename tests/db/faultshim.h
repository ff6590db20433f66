// A faulting driver shim for the tests of statements: it wraps the
// statement entries of a context's call table (the real driver still does
// the work), counts their calls and the statement handles open, and fails
// the Nth call of one entry with a chosen driver code, and optionally a
// diagnostic record (SQLSTATE and native code) that the failing handle then
// reports. A failed free still frees the handle, so that nothing leaks.
#pragma once

#include <array>
#include <cstring>
#include <string>

#include "db/zelsys.h"

namespace dbtest {

class FaultShim {
  public:
    enum Entry {
        kAlloc,
        kFree,
        kPrepare,
        kBindParameter,
        kExecute,
        kExecDirect,
        kBindCol,
        kFetch,
        kCursorName,
        kEntries
    };

    explicit FaultShim(KovDBContext* ctx) : ctx_(ctx), real_(ctx->funcs) {
        Current() = this;
        KovDBMSFuncs& f = ctx->funcs;
        f.ZelSQLAllocHandle = Alloc;
        f.ZelSQLFreeHandle = Free;
        f.ZelSQLPrepare = Prepare;
        f.ZelSQLBindParameter = BindParameter;
        f.ZelSQLExecute = Execute;
        f.ZelSQLExecDirect = ExecDirect;
        f.ZelSQLBindCol = BindCol;
        f.ZelSQLFetch = Fetch;
        f.ZelSQLGetCursorName = CursorName;
        f.ZelSQLGetDiagRec = DiagRec;
    }
    ~FaultShim() {
        ctx_->funcs = real_;
        Current() = nullptr;
    }
    FaultShim(const FaultShim&) = delete;
    FaultShim& operator=(const FaultShim&) = delete;

    // Fails call `nth` (from 1, counted from now) of `entry` with `rc`; with
    // a state, the failing handle reports that record.
    void Fail(Entry entry, int nth, ZelSQLRETURN rc, const char* state = nullptr, int native = 0) {
        fail_entry_ = entry;
        fail_at_ = calls_[entry] + nth;
        fail_rc_ = rc;
        state_ = state ? state : "";
        native_ = native;
    }
    int Calls(Entry entry) const { return calls_[entry]; }
    // Statement handles allocated and not yet freed.
    int Open() const { return open_; }
    const KovDBMSFuncs& Real() const { return real_; }

  private:
    static FaultShim*& Current() {
        static FaultShim* shim = nullptr;
        return shim;
    }
    // Counts a call; true when this one is to fail.
    static bool Failing(Entry entry, ZelSQLHANDLE handle) {
        FaultShim* s = Current();
        if (++s->calls_[entry] != s->fail_at_ || entry != s->fail_entry_) return false;
        s->failed_ = handle;
        return true;
    }
    static ZelSQLRETURN Rc() { return Current()->fail_rc_; }

    static ZelSQLRETURN Alloc(ZelSQLSMALLINT type, ZelSQLHANDLE in, ZelSQLHANDLE* out) {
        if (type != ZEL_SQL_HANDLE_STMT) return Current()->real_.ZelSQLAllocHandle(type, in, out);
        if (Failing(kAlloc, in)) return Rc();
        ZelSQLRETURN rc = Current()->real_.ZelSQLAllocHandle(type, in, out);
        if (rc == 0) ++Current()->open_;
        return rc;
    }
    static ZelSQLRETURN Free(ZelSQLSMALLINT type, ZelSQLHANDLE handle) {
        if (type != ZEL_SQL_HANDLE_STMT) return Current()->real_.ZelSQLFreeHandle(type, handle);
        const bool failing = Failing(kFree, Current()->ctx_->hdbc);
        ZelSQLRETURN rc = Current()->real_.ZelSQLFreeHandle(type, handle);
        if (rc == 0) --Current()->open_;
        return failing ? Rc() : rc;
    }
    static ZelSQLRETURN Prepare(ZelSQLHSTMT s, ZelSQLCHAR* text, ZelSQLINTEGER len) {
        if (Failing(kPrepare, s)) return Rc();
        return Current()->real_.ZelSQLPrepare(s, text, len);
    }
    static ZelSQLRETURN BindParameter(ZelSQLHSTMT s, ZelSQLUSMALLINT n, ZelSQLSMALLINT io,
                                      ZelSQLSMALLINT c, ZelSQLSMALLINT sql, ZelSQLULEN size,
                                      ZelSQLSMALLINT digits, ZelSQLPOINTER v, ZelSQLLEN len,
                                      ZelSQLLEN* ind) {
        if (Failing(kBindParameter, s)) return Rc();
        return Current()->real_.ZelSQLBindParameter(s, n, io, c, sql, size, digits, v, len, ind);
    }
    static ZelSQLRETURN Execute(ZelSQLHSTMT s) {
        if (Failing(kExecute, s)) return Rc();
        return Current()->real_.ZelSQLExecute(s);
    }
    static ZelSQLRETURN ExecDirect(ZelSQLHSTMT s, ZelSQLCHAR* text, ZelSQLINTEGER len) {
        if (Failing(kExecDirect, s)) return Rc();
        return Current()->real_.ZelSQLExecDirect(s, text, len);
    }
    static ZelSQLRETURN BindCol(ZelSQLHSTMT s, ZelSQLUSMALLINT n, ZelSQLSMALLINT c, ZelSQLPOINTER v,
                                ZelSQLLEN len, ZelSQLLEN* ind) {
        if (Failing(kBindCol, s)) return Rc();
        return Current()->real_.ZelSQLBindCol(s, n, c, v, len, ind);
    }
    static ZelSQLRETURN Fetch(ZelSQLHSTMT s) {
        if (Failing(kFetch, s)) return Rc();
        return Current()->real_.ZelSQLFetch(s);
    }
    static ZelSQLRETURN CursorName(ZelSQLHSTMT s, ZelSQLCHAR* name, ZelSQLSMALLINT size,
                                   ZelSQLSMALLINT* len) {
        if (Failing(kCursorName, s)) return Rc();
        return Current()->real_.ZelSQLGetCursorName(s, name, size, len);
    }
    static ZelSQLRETURN DiagRec(ZelSQLSMALLINT type, ZelSQLHANDLE handle, ZelSQLSMALLINT number,
                                ZelSQLCHAR* state, ZelSQLINTEGER* native, ZelSQLCHAR* text,
                                ZelSQLSMALLINT size, ZelSQLSMALLINT* len) {
        FaultShim* s = Current();
        if (s->state_.empty() || handle != s->failed_)
            return s->real_.ZelSQLGetDiagRec(type, handle, number, state, native, text, size, len);
        if (number != 1) return ZEL_SQL_NO_DATA;
        std::strcpy(reinterpret_cast<char*>(state), s->state_.c_str());
        *native = s->native_;
        std::strcpy(reinterpret_cast<char*>(text), "injected");
        *len = 8;
        return ZEL_SQL_SUCCESS;
    }

    KovDBContext* ctx_;
    KovDBMSFuncs real_;
    std::array<int, kEntries> calls_{};
    int open_ = 0;
    Entry fail_entry_ = kEntries;
    int fail_at_ = 0;
    ZelSQLRETURN fail_rc_ = ZEL_SQL_ERROR;
    std::string state_;
    int native_ = 0;
    ZelSQLHANDLE failed_ = nullptr;
};

}  // namespace dbtest
