// A database file damaged under the real server program: cut short from
// outside while a search is reading it, it fails the search with a
// database error, which the server logs on its console, and the server
// goes on serving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "catalog/zelag.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_session.h"
#include "server/zelcs_info.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "tests/request/docq_kit.h"

namespace zeldbfile_test {

namespace {

using docqkit::kSearchAgid;
using docqkit::Ledger;
using zele2e::Client;
using zele2e::ReadFile;

// Enough documents that their table fills the second half of the file.
constexpr int kDocuments = 20000;

// What the search's callback sees; at the first hit, while the server is
// in the middle of its statement, half of the file goes, with most of the
// documents' table.
struct Search {
    std::string db;
    int hits = 0;
    bool cut = false;
};

int CutAtFirstHit(void* data, void*) {
    auto* search = static_cast<Search*>(data);
    if (search->hits++ == 0) {
        struct stat st {};
        search->cut =
            stat(search->db.c_str(), &st) == 0 && truncate(search->db.c_str(), st.st_size / 2) == 0;
    }
    return 1;
}

TEST(DamagedDatabase, AFileCutShortUnderTheServerFailsTheRequestAndTheServerServesOn) {
    zele2e::StoppedServer inst;
    zele2e::ChangeCatalog(inst, [](KovServer* s) {
        Ledger group;
        int rc = KovDB_ApplGroupAdd(s, &group.g);
        KovIdApplGroup everybody{0, 0x1, 0x1, 0x0, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 0, &everybody);
        KovSegment seg{};
        seg.agid = kSearchAgid;
        std::strcpy(seg.table_name, "LDG1");
        seg.stop_date = 99;
        seg.mask = kKovSegPresent;
        if (rc == 0) rc = KovDB_SegmentAdd(s, &group.g, 0, nullptr, &seg);
        const docqkit::Load load("LDG1", 0, kDocuments);
        std::int32_t committed = 0;
        if (rc == 0)
            rc = KovDB_DocLoad(s, &group.g, &seg, load.list.data(), nullptr, 0, kDocuments,
                               &committed);
        return rc;
    });
    ASSERT_TRUE(inst.StartWithConsole());
    const std::string console = inst.root + "/console.txt";
    Client client(inst.port);
    ASSERT_EQ(zele2e::LogOn(client), 0);

    Ledger group;
    Search search;
    search.db = zele2e::DatabaseOf(inst);
    client.server.row_user_data = &search;
    const KovCS rc = KovCS_DocQuery(&client.server, &group.g, nullptr, nullptr, nullptr, nullptr,
                                    0, 'N', nullptr, 0, nullptr, 72, CutAtFirstHit);
    client.server.row_user_data = nullptr;
    ASSERT_TRUE(search.cut);
    EXPECT_NE(rc, 0);
    EXPECT_LT(search.hits, kDocuments);
    // The server lives and answers, and its console names the error.
    int status = 0;
    EXPECT_EQ(waitpid(inst.child, &status, WNOHANG), 0) << inst.Output();
    Client again(inst.port);
    KovServerVersion* version = nullptr;
    EXPECT_EQ(KovCS_ServerVersion(&again.server, &version), 0);
    KovCS_ServerVersionFree(version);
    EXPECT_NE(ReadFile(console).find("DB Error:"), std::string::npos) << ReadFile(console);
}

}  // namespace
}  // namespace zeldbfile_test
