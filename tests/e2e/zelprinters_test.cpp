// Printer and cabinet requests against the real server program over
// TCP/IP: the administrator adds a printer and allows a user on it (a
// second identical row is refused), the user lists its holders and fills
// its connection's group and printer lists with the special query; a new
// cabinet comes back with its number and update stamp and is listed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "request/zelcs_cabinets.h"
#include "request/zelcs_groups.h"
#include "request/zelcs_printers.h"
#include "request/zelcs_session.h"
#include "request/zelcs_userlists.h"
#include "request/zelcs_users.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/e2e_kit.h"

namespace zelprinters_test {

namespace {

using zele2e::Client;
using zele2e::ReadFile;

// A started server and its administrator, logged on.
class PrintersAndCabinets : public zele2e::AdminOnServer {};

TEST_F(PrintersAndCabinets, AUserAllowedOnAPrinterListsItInItsConnection) {
    KovServer* s = &admin_.server;

    KovUser user{};
    user.uid = 402;
    std::strcpy(user.userid, "printing");
    std::strcpy(user.passwd, "print123");
    KovPasswdRC status = 0;
    ASSERT_EQ(KovCS_UserAdd(s, &user, &status), 0);

    KovPrinter printer{};
    std::strcpy(printer.name, "laser");
    std::strcpy(printer.queue, "lp0");
    printer.type = 'P';
    ASSERT_EQ(KovCS_PrinterAdd(s, &printer), 0);
    EXPECT_GT(printer.pid, 0);
    EXPECT_STREQ(printer.upd_userid, "admin");
    EXPECT_EQ(KovCS_PrinterIdAdd(s, &printer, &user, nullptr), 0);
    EXPECT_EQ(KovCS_PrinterIdAdd(s, &printer, &user, nullptr), kKovCSExists);

    Client plain(inst_.port);
    ASSERT_EQ(zele2e::LogOnAs(plain, "printing", "print123"), 12);
    std::vector<KovId> holders;
    plain.server.row_user_data = &holders;
    ASSERT_EQ(KovCS_PrinterIdQuery(&plain.server, &printer,
                                   [](void* data, std::int32_t id) {
                                       static_cast<std::vector<KovId>*>(data)->push_back(id);
                                       return 0;
                                   }),
              0);
    plain.server.row_user_data = nullptr;
    EXPECT_EQ(holders, std::vector<KovId>{402});
    // A plain user changes no printer.
    EXPECT_EQ(KovCS_PrinterUpdate(&plain.server, &printer), kKovCSNotAuthorised);

    ASSERT_EQ(KovCS_GroupQuerySpecial(&plain.server), 0);
    EXPECT_EQ(plain.server.groups, nullptr);
    ASSERT_NE(plain.server.printers, nullptr);
    EXPECT_EQ(plain.server.printers->printer->pid, printer.pid);
    EXPECT_STREQ(plain.server.printers->printer->queue, "lp0");
    EXPECT_EQ(plain.server.printers->next, nullptr);
    KovCS_PrinterListFree(&plain.server);
}

TEST_F(PrintersAndCabinets, ANewCabinetComesBackNumberedAndIsListed) {
    KovServer* s = &admin_.server;

    KovCabinet cabinet{};
    std::strcpy(cabinet.name, "ledgers");
    cabinet.id_perms.perms = 0x1;
    ASSERT_EQ(KovCS_CabinetAdd(s, &cabinet), 0);
    EXPECT_GT(cabinet.cid, 0);
    EXPECT_STREQ(cabinet.upd_userid, "admin");
    EXPECT_NE(cabinet.upd_date, 0);
    ASSERT_EQ(KovCS_CabinetFolderAdd(s, &cabinet, 10), 0);

    struct Seen {
        KovCid cid;
        std::string name;
        std::vector<KovFid> folders;
    };
    std::vector<Seen> seen;
    s->row_user_data = &seen;
    ASSERT_EQ(
        KovCS_CabinetQuery(s, 0, nullptr, s->sec_id->list,
                           [](void* data, void* row) {
                               const auto* c = static_cast<KovCabinet*>(row);
                               static_cast<std::vector<Seen>*>(data)->push_back(
                                   {c->cid, c->name,
                                    std::vector<KovFid>(c->folders, c->folders + c->num_folders)});
                               return 1;
                           }),
        0);
    s->row_user_data = nullptr;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].cid, cabinet.cid);
    EXPECT_EQ(seen[0].name, "ledgers");
    EXPECT_EQ(seen[0].folders, std::vector<KovFid>{10});
}

}  // namespace
}  // namespace zelprinters_test
