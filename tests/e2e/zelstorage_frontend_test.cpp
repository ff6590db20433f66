// The storage front end in the real server program: an instance set to the
// archive plug-in starts it for its requests and names it in the server
// version; without the plug-in in the exit directory the server does not
// start, and says so on the console (message 160).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "request/zelcs_session.h"
#include "server/zelcs_info.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "wire/zelxport_client.h"

namespace zelstorage_frontend_test {

namespace {

using zele2e::Client;
using zele2e::ReadFile;
using zele2e::Server;
using zele2e::WriteFile;

class StorageFrontEnd : public ::testing::Test {
  protected:
    // Makes and starts an instance whose storage manager is the archive
    // plug-in, with the plug-in installed or not.
    void Start(bool with_plugin) {
        server_ = std::make_unique<Server>();
        ASSERT_TRUE(server_->UseArchiveStorage(with_plugin));
        // The console is a file the server appends to, as to a device.
        console_ = server_->root + "/console";
        WriteFile(console_, "");
    }
    void TearDown() override {
        if (server_ && server_->child > 0) {
            EXPECT_TRUE(server_->Stop());
        }
    }
    std::unique_ptr<Server> server_;
    std::string console_;
};

TEST_F(StorageFrontEnd, TheServerVersionNamesThePlugInItStarts) {
    Start(true);
    ASSERT_TRUE(server_->StartForeground(true, {"ZEL_CONSOLE=" + console_}));
    Client client(server_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "admin", zele2e::kAdminPassword), 0) << ReadFile(console_);
    KovXPORT_ClientClose(&client.server);
    KovServerVersion* version = nullptr;
    ASSERT_EQ(KovCS_ServerVersion(&client.server, &version), 0);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version->sm_name, "KESTA");
    EXPECT_STREQ(version->sm_version, "5.4.0");
    KovCS_ServerVersionFree(version);
    KovXPORT_ClientClose(&client.server);
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

TEST_F(StorageFrontEnd, WithoutThePlugInTheServerDoesNotStart) {
    Start(false);
    const zele2e::Result run = server_->Exec(server_->root + "/bin/zelsockd", {server_->instance},
                                             {"ZEL_RUN_AS_DAEMON=0", "ZEL_CONSOLE=" + console_});
    EXPECT_GT(run.status, 0) << run.err;
    // Message 160 names the plug-in the bridge could not load, on the
    // console: there is no "System Log" group to store it in before the
    // server has started.
    const std::string console = ReadFile(console_);
    EXPECT_NE(
        console.find(" 160 Unable to load module >" + server_->root + "/bin/exits/zelsmkesta<."),
        std::string::npos)
        << console << run.err;
}

}  // namespace
}  // namespace zelstorage_frontend_test
