// Server files and the message of the day: a file get streams the file's
// bytes unchanged and then the end of data, refuses what is not a regular
// file without waiting (a FIFO above all) and reports a file that shrinks
// while it is read; the message of the day is loaded whole up to 1,024
// bytes, cut and terminated beyond, and a missing file gives message 114.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/zelmsg.h"
#include "storage/zelcssm.h"
#include "tests/platform/testutil.h"
#include "tests/storage/cachetest.h"
#include "wire/zelcs_results.h"

namespace zelcssm_files_test {

namespace {

using cachetest::TakeMessages;

// What the data function of a file get saw.
struct Received {
    std::string bytes;
    int pieces = 0;
    std::string shrink;  // truncate this file after the first piece
    off_t shrink_to = 0;
};

Received* g_received = nullptr;

int Collect(void*, char* data, std::uint32_t length) {
    Received* r = g_received;
    r->bytes.append(data, length);
    if (++r->pieces == 1 && !r->shrink.empty()) {
        EXPECT_EQ(truncate(r->shrink.c_str(), r->shrink_to), 0);
    }
    return 1;
}

class ServerFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = zeltest::MakeScratchDir("zelfiles");
        static const KovMsgLogOps kCatch = {cachetest::CatchForward, nullptr, nullptr};
        KovMsg_SetLogOps(&kCatch);
        server_.conn.kind = kKovConnLocal;
        server_.conn.instance = strdup("inst1");
        server_.conn.cfg = strdup("[CFG]\nZEL_DISABLE_ZELLOG=1\n");
        link_.conn.kind = kKovConnTcpIp;  // messages go where the test sees them
        server_.library = &link_;
        KovMsg_Init(&server_, 1);
        TakeMessages();
        g_received = &received_;
    }
    void TearDown() override {
        g_received = nullptr;
        KovMsg_Term();
        KovMsg_SetLogOps(nullptr);
        std::free(server_.conn.cfg);
        std::free(server_.conn.instance);
        std::filesystem::remove_all(dir_);
    }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Names `path` as the message of the day.
    void UseMotd(const std::string& path) {
        std::free(server_.conn.cfg);
        server_.conn.cfg =
            strdup(("[CFG]\nZEL_DISABLE_ZELLOG=1\nZEL_MESSAGE_OF_THE_DAY=" + path + "\n").c_str());
    }

    std::string dir_;
    KovServer server_{};
    KovServer link_{};
    Received received_;
};

// A text of `n` bytes that shows where it was cut.
std::string Text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

TEST_F(ServerFiles, AFileComesUnchangedInPiecesThenTheEnd) {
    struct Case {
        const char* name;
        std::size_t size;
    };
    const Case cases[] = {{"empty", 0},
                          {"small", 100},
                          {"exactly one piece", kKovFileGetPiece},
                          {"several pieces", 3 * kKovFileGetPiece + 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = Text(c.size);
        if (c.size > 10) bytes[5] = '\0';  // binary data passes too
        const std::string path = Write("file", bytes);
        received_ = Received{};
        EXPECT_EQ(KovCSSM_FileGet(&server_, path.c_str(), Collect), 0);
        EXPECT_EQ(received_.bytes, bytes);
        EXPECT_TRUE(TakeMessages().empty());
    }
}

TEST_F(ServerFiles, WhatCannotBeReadGivesItsMessage) {
    const std::string file = Write("file", "text");
    const std::string link = dir_ + "/link";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        int message;
    };
    const Case cases[] = {
        {"missing", dir_ + "/missing", 114},
        {"a link at the last step", link, 114},
        {"a directory", dir_, 114},
        // Opened without waiting for a writer, then refused.
        {"a FIFO", fifo, 114},
        {"a device", "/dev/zero", 114},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received_ = Received{};
        EXPECT_EQ(KovCSSM_FileGet(&server_, c.path.c_str(), Collect), kKovCSFailed);
        EXPECT_EQ(received_.pieces, 0);
        EXPECT_EQ(TakeMessages(), std::vector<int>{c.message});
    }
}

TEST_F(ServerFiles, AFileThatShrinksWhileItIsReadGivesMessage118) {
    const std::string bytes = Text(3 * kKovFileGetPiece);
    const std::string path = Write("file", bytes);
    received_.shrink = path;
    received_.shrink_to = kKovFileGetPiece + 10;
    EXPECT_EQ(KovCSSM_FileGet(&server_, path.c_str(), Collect), kKovCSFailed);
    EXPECT_EQ(TakeMessages(), std::vector<int>{118});
    // The end of data never came: what did is no more than the file held.
    EXPECT_GE(received_.bytes.size(), std::size_t{kKovFileGetPiece});
    EXPECT_LE(received_.bytes.size(), std::size_t{kKovFileGetPiece} + 10);
    EXPECT_TRUE(bytes.compare(0, received_.bytes.size(), received_.bytes) == 0);
}

TEST_F(ServerFiles, TheMessageOfTheDayIsLoadedUpTo1024BytesAndTerminated) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t kept;
    };
    const Case cases[] = {{"empty", 0, 0},
                          {"short", 10, 10},
                          {"exactly 1,024", 1024, 1024},
                          {"1,025 cut", 1025, 1024},
                          {"much longer cut", 5000, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseMotd(Write("motd", Text(c.size)));
        std::memset(server_.msg_text, 'z', sizeof server_.msg_text);
        EXPECT_EQ(KovCSSM_GetMessageOfTheDay(&server_), 0);
        EXPECT_EQ(std::string(server_.msg_text), Text(c.kept));
        EXPECT_EQ(server_.msg_text[sizeof server_.msg_text - 1], '\0');
        EXPECT_TRUE(TakeMessages().empty());
    }
}

TEST_F(ServerFiles, NoMessageOfTheDaySettingLeavesTheMessageAlone) {
    std::strcpy(server_.msg_text, "notes");
    EXPECT_EQ(KovCSSM_GetMessageOfTheDay(&server_), 0);
    EXPECT_STREQ(server_.msg_text, "notes");
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ServerFiles, AMissingMessageOfTheDayGivesMessage114AndSix) {
    UseMotd(dir_ + "/missing");
    std::strcpy(server_.msg_text, "notes");
    EXPECT_EQ(KovCSSM_GetMessageOfTheDay(&server_), kKovCSFailed);
    EXPECT_EQ(TakeMessages(), std::vector<int>{114});
    EXPECT_STREQ(server_.msg_text, "notes");
}

TEST_F(ServerFiles, AMessageOfTheDayFifoDoesNotHoldTheLogonUp) {
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    UseMotd(fifo);
    std::strcpy(server_.msg_text, "notes");
    EXPECT_EQ(KovCSSM_GetMessageOfTheDay(&server_), 0);
    EXPECT_STREQ(server_.msg_text, "");
}

}  // namespace
}  // namespace zelcssm_files_test
