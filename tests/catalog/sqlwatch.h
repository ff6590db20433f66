// A watch on the statement texts a catalogue call hands the driver
// (prepared or run directly), for the tests that check a statement's form
// or how many statements a call makes. The real driver still does the work.
#pragma once

#include <string>
#include <vector>

#include "db/zelsys.h"

namespace cattest {

class SqlWatch {
  public:
    explicit SqlWatch(KovDBContext* ctx) : ctx_(ctx), real_(ctx->funcs) {
        Current() = this;
        ctx->funcs.ZelSQLExecDirect = ExecDirect;
        ctx->funcs.ZelSQLPrepare = Prepare;
    }
    ~SqlWatch() {
        ctx_->funcs = real_;
        Current() = nullptr;
    }
    SqlWatch(const SqlWatch&) = delete;
    SqlWatch& operator=(const SqlWatch&) = delete;

    // Every text, in the order the driver got them.
    std::vector<std::string> texts;

  private:
    static SqlWatch*& Current() {
        static SqlWatch* watch = nullptr;
        return watch;
    }
    static ZelSQLRETURN ExecDirect(ZelSQLHSTMT s, ZelSQLCHAR* text, ZelSQLINTEGER length) {
        Current()->texts.emplace_back(reinterpret_cast<const char*>(text));
        return Current()->real_.ZelSQLExecDirect(s, text, length);
    }
    static ZelSQLRETURN Prepare(ZelSQLHSTMT s, ZelSQLCHAR* text, ZelSQLINTEGER length) {
        Current()->texts.emplace_back(reinterpret_cast<const char*>(text));
        return Current()->real_.ZelSQLPrepare(s, text, length);
    }

    KovDBContext* ctx_;
    KovDBMSFuncs real_;
};

}  // namespace cattest
