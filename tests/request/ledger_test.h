// The fixture of the document request tests on the ledger group
// (docq_kit.h): a real catalogue with its tables installed, the request
// layer's subsystems and group catalogue registered, a local connection of
// user 12 ("USER12", security-id list "= 12") whose system parameters
// store every class of message, and the system log kept in `log_` instead
// of a "System Log" group. A test sets `group_` up as it needs before
// `Open` adds it to the catalogue.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "catalog/zelag.h"
#include "request/zelcs.h"
#include "server/zelcsx.h"
#include "server/zelmsg.h"
#include "tests/catalog/cattest.h"
#include "tests/request/docq_kit.h"

namespace ledgertest {

class LedgerTest : public ::testing::Test {
  protected:
    // Opens a catalogue named after `name` and the connection on it; the
    // group goes into the catalogue unless `add_group` is false (a test
    // that stores it later).
    void Open(const char* name, bool add_group = true) {
        cat_ = std::make_unique<cattest::Catalog>(name);
        KovCS_RegisterSubsystems();
        KovDB_RegisterApplGroupCatalog();
        docqkit::g_log = &log_;
        KovMsg_SetLogOps(&docqkit::kLogOps);
        if (add_group) {
            ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_ApplGroupAdd(s, &group_.g); }),
                      0);
        }
        rec_ = std::make_unique<dbtest::Record>("", cat_->path.c_str());
        cattest::ActAsUser12(server(), &user_, list_);
        system_.min_gid = 1000;
        system_.syslog_mask = 0xFFFFFFFF;
        server()->system = &system_;
    }

    // Has the log write its console lines to `console_`, a file of the
    // catalogue's folder.
    void KeepConsole() {
        console_ = cat_->dir + "/console";
        std::ofstream(console_).close();  // the log appends to an existing console only
        KovMsgP_SetConsolePath(console_.c_str());
    }

    // Undoes what Open and KeepConsole set outside the fixture.
    void TearDown() override {
        if (rec_) {
            server()->sec_id = nullptr;
            server()->system = nullptr;
        }
        KovMsgP_SetConsolePath(nullptr);
        KovMsg_SetLogOps(nullptr);
        docqkit::g_log = nullptr;
        KovCS_SetApplGroupCatalog(nullptr);
        KovCS_SetSubsystems(nullptr);
    }

    KovServer* server() const { return rec_->server; }

    std::unique_ptr<cattest::Catalog> cat_;
    std::unique_ptr<dbtest::Record> rec_;
    std::string console_;
    docqkit::Ledger group_;
    char list_[8] = "= 12";
    KovSecId user_{};
    KovSystem system_{};
    docqkit::LogStore log_;
};

}  // namespace ledgertest
