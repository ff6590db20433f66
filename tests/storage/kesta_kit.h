// Shared by the tests of the archive storage bridge and of the archive
// plug-in: a fixture with a scratch archive root, the plug-in's settings
// cleared but for that root, a local connection record whose system-log
// lines go to a console file of the fixture's own (read back as message
// numbers and texts), and the plug-in started through the bridge from the
// tree or from a test build's directory.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "server/zelmsg.h"
#include "storage/zelsmsms_bridge.h"
#include "tests/platform/testutil.h"

namespace kestatest {

// The installed plug-in's directory and the test builds' directories.
inline std::string TreeExits() {
    return ZEL_BUILD_TREE "/bin/exits/";
}
inline std::string VariantDir(const char* variant) {
    return std::string(ZEL_KESTA_VARIANTS "/") + variant + "/";
}

inline constexpr const char* kSettings[] = {"ZEL_SMS_ROOT",           "ZEL_SMS_FSYNC",
                                            "ZEL_SMS_RETENTION_DAYS", "ZEL_SMS_THREAD_SAFE",
                                            "ZEL_SMS_SERVER_KIND",    "ZEL_SMS_FAULTS"};

// One system-log message: its number and text.
struct Posted {
    int number;
    std::string text;
};

// Every file (not directory) below `dir`, as sorted paths relative to it.
inline std::vector<std::string> FilesBelow(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory()) files.push_back(it->path().string().substr(dir.size() + 1));
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline int Mode(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class ArchiveTest : public ::testing::Test {
  protected:
    static constexpr const char* kInstance = "INST";
    static constexpr const char* kGroupName = "Statements";

    void SetUp() override {
        dir_ = zeltest::MakeScratchDir("kesta");
        root_ = dir_ + "/root";
        ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
        for (const char* name : kSettings) unsetenv(name);
        setenv("ZEL_SMS_ROOT", root_.c_str(), 1);
        console_ = dir_ + "/console";
        std::ofstream(console_).flush();
        KovMsgP_SetConsolePath(console_.c_str());

        server_ = std::make_unique<KovServer>();
        server_->conn.kind = kKovConnLocal;
        server_->conn.instance = instance_.data();
        std::strcpy(server_->msg_info.user_id, "U");
        std::strcpy(server_->msg_info.identity, "T");
        // The texts returned to a client are read back from the log.
        server_->msg_callback = [](void*, const char*) { return 0; };
    }

    void TearDown() override {
        KovSMS_Term(server_.get(), &session_);
        KovSMS_Shutdown(server_.get(), &state_);
        KovMsgP_SetConsolePath(nullptr);
        for (const char* name : kSettings) unsetenv(name);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Starts the plug-in that ZEL_STORAGE_MANAGER `manager` names, from
    // `exit_dir`.
    int Start(const std::string& manager = "KESTA", const std::string& exit_dir = TreeExits()) {
        cfg_ = "[CFG]\nZEL_STORAGE_MANAGER=" + manager + "\n";
        server_->conn.cfg = cfg_.data();
        return KovSMSPri_StartupFrom(server_.get(), &state_, exit_dir.c_str());
    }

    // Opens the archive session of the fixture on node "NODE1".
    int Open(int node_kind = 0, const char* logon = "node1") {
        return KovSMS_Init(server_.get(), &state_, &session_, node_kind, "U", "NODE1", logon,
                           "secret");
    }

    // A session of the started plug-in, built directly.
    std::unique_ptr<SMS> Build(int node_kind = 0, const char* logon = "node1",
                               SMSError* error = nullptr) {
        SMSError ignored;
        SMSError* e = error ? error : &ignored;
        return std::unique_ptr<SMS>(state_.sms->funcs[0].KovSMSP_BuildSMS(
            node_kind, logon, "secret", "", e, "U", state_.sms));
    }

    // The path of an object's active version under the root.
    std::string Path(const std::string& node, const std::string& group, const std::string& location,
                     const std::string& object) const {
        return root_ + "/" + kInstance + "/" + node + "/" + group + "/" + location + "/" + object;
    }

    // The messages logged since the last call.
    std::vector<Posted> Messages() {
        std::vector<Posted> posted;
        std::ifstream in(console_);
        std::string line;
        // "... <user> <identity> <severity> <number> <text>"
        while (std::getline(in, line)) {
            std::size_t at = line.find(" U T ");
            if (at == std::string::npos) continue;
            std::istringstream fields(line.substr(at + 5));
            int severity = 0, number = 0;
            fields >> severity >> number;
            std::string text;
            std::getline(fields, text);
            posted.push_back({number, text.empty() ? text : text.substr(1)});
        }
        std::ofstream(console_, std::ios::trunc).flush();
        return posted;
    }

    // The numbers of the messages logged since the last call.
    std::vector<int> Numbers() {
        std::vector<int> numbers;
        for (const Posted& p : Messages()) numbers.push_back(p.number);
        return numbers;
    }

    std::string dir_, root_, console_, cfg_;
    std::string instance_ = kInstance;
    std::unique_ptr<KovServer> server_;
    KovCSSMState state_{};
    KovStorageSession session_{};
};

}  // namespace kestatest
