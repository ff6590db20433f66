// The conversion path: the converter runs by an argument vector with its
// output through a pipe, a converter that is missing, fails or is killed
// fails the retrieval with its message, shell characters in its parameters
// are plain words, its status decides even where SIGCHLD is ignored, and
// the document read splits into early bytes and the temporary file. The
// converters are small scripts written by the tests.

#include "storage/zelcssm_convert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/zelmsg.h"
#include "tests/platform/testutil.h"
#include "tests/storage/cachetest.h"

namespace {

using cachetest::TakeMessages;

struct Output {
    std::string bytes;
};

int CollectOutput(void* data, char* buffer, std::uint32_t length) {
    static_cast<Output*>(data)->bytes.append(buffer, length);
    return 1;
}

class DocConversion : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = zeltest::MakeScratchDir("zelconvert");
        static const KovMsgLogOps kCatch = {cachetest::CatchForward, nullptr, nullptr};
        KovMsg_SetLogOps(&kCatch);
        server_.conn.kind = kKovConnLocal;
        server_.conn.instance = strdup("inst1");
        server_.conn.cfg = strdup("[CFG]\nZEL_DISABLE_ZELLOG=1\n");
        link_.conn.kind = kKovConnTcpIp;  // messages go where the test sees them
        server_.library = &link_;
        KovMsg_Init(&server_, 1);
        TakeMessages();

        conversion_ = static_cast<KovDocConvertCtx*>(std::calloc(1, sizeof(KovDocConvertCtx)));
        conversion_->server = &server_;
        server_.row_user_data = &output_;
        ASSERT_EQ(KovCSSMP_DataProcessInit(&server_, 'N', 'N', 0, 0, nullptr, CollectOutput,
                                           &conversion_->output),
                  0);
        ASSERT_EQ(KovCSSMP_DocConvertProcess(conversion_, kKovConvertName), 0);
        ASSERT_EQ(KovCSSMP_DocConvertProcess(conversion_, kKovConvertOpen), 0);
    }
    void TearDown() override {
        KovCSSMP_DocConvertProcess(conversion_, kKovConvertClose);
        KovCSSMP_DocConvertProcess(conversion_, kKovConvertRemove);
        KovCSSMP_DataProcessTerm(conversion_->output);
        std::free(conversion_->parms);
        std::free(conversion_);
        KovMsg_Term();
        KovMsg_SetLogOps(nullptr);
        std::free(server_.conn.cfg);
        std::free(server_.conn.instance);
        std::filesystem::remove_all(dir_);
    }

    // Writes `text` into the temporary file and closes it.
    void WriteDocument(const std::string& text) {
        conversion_->piece = text.data();
        conversion_->piece_length = static_cast<std::uint32_t>(text.size());
        ASSERT_EQ(KovCSSMP_DocConvertProcess(conversion_, kKovConvertWrite), 0);
        ASSERT_EQ(KovCSSMP_DocConvertProcess(conversion_, kKovConvertClose), 0);
    }

    // Makes the converter a script with `body`, and gives it `parms`.
    void UseConverter(const std::string& body, const char* parms = nullptr) {
        const std::string path = dir_ + "/converter";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0700);
        std::snprintf(conversion_->program, sizeof conversion_->program, "%s", path.c_str());
        conversion_->parms = parms != nullptr ? strdup(parms) : nullptr;
    }

    KovCS Run() { return KovCSSMP_DocConvertProcess(conversion_, kKovConvertRun); }

    std::string dir_;
    KovServer server_{};
    KovServer link_{};
    Output output_;
    KovDocConvertCtx* conversion_ = nullptr;
};

// The converter's last argument is the temporary file; it writes the
// converted document to its standard output.
constexpr const char* kUpperCase = "for a; do last=$a; done; tr a-z A-Z < \"$last\"";

TEST_F(DocConversion, TheConverterOutputGoesToTheOutputPipeline) {
    WriteDocument(std::string(12000, 'x') + "end");
    UseConverter(kUpperCase, "-a -b");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(output_.bytes, std::string(12000, 'X') + "END");
    EXPECT_EQ(conversion_->status, 0);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(DocConversion, AConverterThatDoesNotEndWellFailsWithSix) {
    struct Case {
        const char* name;
        const char* body;  // null: the program is missing
        int message;
    };
    const Case cases[] = {
        {"missing", nullptr, 104},
        {"not found by its script (127)", "exit 127", 105},
        {"fails after writing", "echo part; exit 2", 105},
        {"killed", "echo part; kill -9 $$", 105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        conversion_->status = 0;
        std::free(conversion_->parms);
        conversion_->parms = nullptr;
        if (c.body != nullptr) {
            UseConverter(c.body);
        } else {
            std::snprintf(conversion_->program, sizeof conversion_->program, "%s/none",
                          dir_.c_str());
        }
        EXPECT_EQ(Run(), 6);
        EXPECT_EQ(conversion_->status, 6);
        EXPECT_EQ(TakeMessages(), std::vector<int>{c.message});
    }
}

// As the server runs it: SIGCHLD ignored (the system reaps its children at
// once) and its accept loop reaping with waitpid(-1) in another thread. The
// converter's exit status still decides.
TEST_F(DocConversion, TheConvertersStatusDecidesInAServerThatIgnoresSigchld) {
    zeltest::ServerReaping reaping;
    WriteDocument("doc");
    const struct {
        const char* body;
        KovCS rc;
        std::vector<int> messages;
    } cases[] = {
        {"sleep 0.05; echo converted", 0, {}},
        {"sleep 0.05; echo part; exit 4", 6, {105}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        conversion_->status = 0;
        std::free(conversion_->parms);
        UseConverter(c.body);
        EXPECT_EQ(Run(), c.rc);
        EXPECT_EQ(TakeMessages(), c.messages);
    }
}

TEST_F(DocConversion, ShellCharactersInTheParametersArePlainWords) {
    WriteDocument("doc");
    const std::string args = dir_ + "/args";
    UseConverter("for a; do echo \"$a\" >> " + args + "; done", "");
    const std::string parms = "; touch " + dir_ + "/x $(touch " + dir_ + "/y) |`touch z`";
    std::free(conversion_->parms);
    conversion_->parms = strdup(parms.c_str());
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/x"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/y)"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/y"));
    const std::string expected = ";\ntouch\n" + dir_ + "/x\n$(touch\n" + dir_ +
                                 "/y)\n|`touch\nz`\n" + conversion_->tmp_path + "\n";
    EXPECT_EQ(zeltest::ReadFile(args), expected);
}

TEST_F(DocConversion, EarlyBytesPassOnAndTheRestGoesToTheFile) {
    conversion_->early = 3;
    char first[] = "abcdefgh";
    char second[] = "ij";
    EXPECT_EQ(KovCSSMP_DocConvertProcessFunc(conversion_, first, 8), 1);
    EXPECT_EQ(KovCSSMP_DocConvertProcessFunc(conversion_, second, 2), 1);
    ASSERT_EQ(KovCSSMP_DocConvertProcess(conversion_, kKovConvertClose), 0);
    KovCSSMP_DataProcess(conversion_->output, nullptr, 0);
    EXPECT_EQ(output_.bytes, "abc");
    EXPECT_EQ(zeltest::ReadFile(conversion_->tmp_path), "defghij");
}

TEST_F(DocConversion, AFileStreamsIntoTheOutputPipeline) {
    WriteDocument(std::string(6000, 'q'));
    EXPECT_EQ(KovCSSMP_ProcessData(conversion_), 0);
    EXPECT_EQ(output_.bytes, std::string(6000, 'q'));
}

TEST_F(DocConversion, TheTemporaryFileIsRemoved) {
    const std::string path = conversion_->tmp_path;
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(KovCSSMP_DocConvertProcess(conversion_, kKovConvertRemove), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(conversion_->tmp_path, nullptr);
}

TEST(DocConvert, LineDataAskedAsAfpWithoutTheExitFailsWithSix) {
    KovServer server{};
    KovAppl appl{};
    appl.doc_type = 'L';
    KovDocHandle handle{};
    KovDoc doc{};
    doc.handle = &handle;
    Output output;
    EXPECT_EQ(KovCSSMP_DocConvert(&server, nullptr, &appl, nullptr, &doc, 'A', 'N', nullptr, 0,
                                  nullptr, nullptr, CollectOutput),
              6);
    EXPECT_TRUE(output.bytes.empty());
}

}  // namespace
