// A scratch database of the embedded driver module for the database
// benchmarks: made in /tmp, with a local connection record started on it
// and a unit of work open, and removed with the object.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/zelsys.h"

namespace benchdb {

[[noreturn]] inline void Die(const char* what, int rc) {
    std::fprintf(stderr, "setup failed: %s (%d)\n", what, rc);
    std::exit(1);
}

class Database {
  public:
    explicit Database(const char* tag) {
        setenv("ZEL_USER_EXITS_DIR", ZEL_BUILD_TREE "/bin/exits", 1);
        path_ = std::string("/tmp/") + tag + "_" + std::to_string(getpid()) + ".db";
        unlink(path_.c_str());
        server_ = new KovServer{};
        server_->conn.kind = kKovConnLocal;
        server_->conn.instance = strdup(path_.c_str());
        if (int rc = KovDB_Startup(server_); rc != 0) Die("start-up", rc);
        KovDBContext* ctx = server_->conn.db;
        if (int rc = ctx->funcs.KovDBMS_DatabaseCreate(nullptr, path_.c_str(), "ROOT", nullptr))
            Die("database", rc);
        if (int rc = KovDB_Init(server_); rc != 0) Die("connect", rc);
    }
    ~Database() {
        KovDB_Term(server_, 0);
        KovDB_Shutdown(server_);
        std::free(server_->conn.instance);
        delete server_;
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((path_ + suffix).c_str());
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    KovServer* server() const { return server_; }
    KovDBContext* ctx() const { return server_->conn.db; }

  private:
    KovServer* server_ = nullptr;
    std::string path_;
};

}  // namespace benchdb
