// The conversion path: the converter runs by an argument vector with its
// output through a pipe, a converter that is missing, fails or is killed
// fails the retrieval with its message, shell characters in its parameters
// are plain words, its status decides even where SIGCHLD is ignored, and
// the document read splits into early bytes and the temporary file. The
// converters are small scripts written by the tests, except in the whole
// retrievals at the end, which run the installation's viewer (the zelview
// stand-in) as the server finds it: in the bin/ beside the program. Those
// tests stage a copy of this program (a hard link) and the viewer in a
// scratch bin/ and run the copy, in which they do their work.

#include "storage/zelcssm_convert.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/zelparms.h"
#include "platform/zelpriv.h"
#include "platform/zelvt.h"
#include "server/zelmsg.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_docget.h"
#include "storage/zelcssm_object.h"
#include "storage/zelsmsms_bridge.h"
#include "tests/platform/testutil.h"
#include "tests/storage/cachetest.h"
#include "wire/zelcs_results.h"

extern char** environ;

namespace zelcssm_convert_test {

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
        EXPECT_EQ(Run(), kKovCSFailed);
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
              kKovCSFailed);
    EXPECT_TRUE(output.bytes.empty());
}

// ---- Whole retrievals through the viewer ----------------------------------

// A small AFP document: structured fields (0x5A, length, type, flags,
// sequence number, data) and presentation text in EBCDIC.
std::string Field(std::uint32_t type, const std::string& data) {
    const std::size_t length = 8 + data.size();
    std::string f{'\x5A',
                  static_cast<char>(length >> 8),
                  static_cast<char>(length & 0xFF),
                  static_cast<char>(type >> 16),
                  static_cast<char>(type >> 8),
                  static_cast<char>(type),
                  '\0',
                  '\0',
                  '\0'};
    return f + data;
}

// Capitals and blanks in EBCDIC.
std::string Ebcdic(const std::string& text) {
    std::string out;
    for (char c : text) {
        unsigned char e = 0x40;
        if (c >= 'A' && c <= 'I') e = 0xC1 + (c - 'A');
        if (c >= 'J' && c <= 'R') e = 0xD1 + (c - 'J');
        if (c >= 'S' && c <= 'Z') e = 0xE2 + (c - 'S');
        out += static_cast<char>(e);
    }
    return out;
}

// A presentation text field of one line.
std::string TextField(const std::string& line) {
    const std::string text = Ebcdic(line);
    return Field(0xD3EE9B, std::string{'\x2B', '\xD3', '\x04', '\xD3', '\x00', '\x64',
                                       static_cast<char>(text.size() + 2), '\xDA'} +
                               text);
}

std::string AfpDocument(const std::vector<std::string>& pages) {
    std::string doc = Field(0xD3A8A8, "DOC");
    for (const std::string& page : pages) {
        doc += Field(0xD3A8AF, "PAGE") + TextField(page) + Field(0xD3A9AF, "");
    }
    return doc + Field(0xD3A9A8, "");
}

// A resource group whose overlay carries a line of text of its own, so
// that the viewer's output shows where the resources went.
const std::string kResources = Field(0xD3A8C6, "RES") + Field(0xD3A8DF, "OVLY") +
                               TextField("FROM THE RESOURCES") + Field(0xD3A9DF, "") +
                               Field(0xD3A9C6, "");

KovCS HandResources(KovServer* server, KovApplGroup*, KovStorageNode*, char, KovResHandle*,
                    std::uint32_t, KovCSDataCallback data) {
    std::string bytes = kResources;
    data(server->row_user_data, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return 0;
}

int HandOut(void* data, char** chunk, std::uint32_t* length) {
    auto* text = static_cast<std::string*>(data);
    *length = static_cast<std::uint32_t>(text->size());
    *chunk = nullptr;
    if (!text->empty()) {
        *chunk = static_cast<char*>(std::malloc(text->size()));
        std::memcpy(*chunk, text->data(), text->size());
        text->clear();
    }
    return 1;
}

int Append(void* data, char* piece, std::uint32_t n) {
    if (piece != nullptr) static_cast<std::string*>(data)->append(piece, n);
    return 1;
}

constexpr const char* kStaged = "ZEL_CONVERT_STAGED";

// An AFP application's document in the disk cache, retrieved as line data.
// Runs only in the staged copy, where the viewer is in place.
class ViewerConversion : public cachetest::CacheTest {
  protected:
    void SetUp() override {
        if (std::getenv(kStaged) == nullptr) GTEST_SKIP() << "runs in the staged copy";
        CacheTest::SetUp();
        auto* state = static_cast<KovCSSMState*>(std::calloc(1, sizeof(KovCSSMState)));
        server_->conn.sm = state;
        ASSERT_EQ(KovCACHE_Startup(server_, &state->cache), 0);
        state->flags |= kKovCSSMCacheStarted;
        std::strcpy(server_->msg_info.user_id, "U");
        std::strcpy(group_.name, "Statements");
        std::strcpy(group_.agid_name, "AAA");
        group_.sm_cache_doc = 30;
        group_.sm_cache_delta = 2;
        group_.mgrt_cache_date = -1;
        node_.nid = 2;
        node_.status = 0x10;  // cache only
        parms_.assign(PARMS_BUFFER_SIZE, '\0');
        appl_.doc_type = 'A';
        appl_.fixed_view = parms_.data();
        cachetest::TakeMessages();
    }
    void TearDown() override {
        if (server_ != nullptr) KovCSSM_Shutdown(server_);
        KovCSSM_SetRequestCalls(nullptr);
        CacheTest::TearDown();
    }

    void Store(const std::string& bytes) {
        std::string source = bytes;
        server_->row_user_data = &source;
        KovSMLocationFlags flags = 0x01;
        std::uint32_t stored = 0;
        ASSERT_EQ(KovCSSM_ObjectStore(server_, &group_, &node_, nullptr, &flags, "ABC2AAA", 'N',
                                      'O', 1000, &stored, HandOut),
                  0);
        std::memcpy(handle_.doc_name, "ABC2AAA", 7);
        handle_.doc_len = static_cast<std::uint32_t>(bytes.size());
        handle_.comp_len = stored;
        handle_.comp_type = 'O';
        doc_.handle = &handle_;
    }

    // The bytes the retrieval as line data delivers.
    std::string AsLineData(KovResHandle* resources, KovCS* rc) {
        std::string got;
        server_->row_user_data = &got;
        *rc = KovCSSM_DocGet(server_, &group_, &appl_, &node_, &doc_, 'L', 'N', resources, 1, 0, 0,
                             nullptr, nullptr, Append);
        return got;
    }

    // No temporary file of the conversion is left.
    void ExpectNoTemporaryFile() {
        char tmp[ZELVT_PATH_SIZE];
        ASSERT_NE(KovPRIV_CreateTmpFileName(tmp, sizeof tmp, "CONVERT", nullptr), nullptr);
        EXPECT_FALSE(std::filesystem::exists(tmp)) << tmp;
    }

    KovApplGroup group_{};
    KovStorageNode node_{};
    KovAppl appl_{};
    KovDocHandle handle_{};
    KovDoc doc_{};
    std::string parms_;
};

TEST_F(ViewerConversion, AfpAskedAsLineDataConverts) {
    Store(AfpDocument({"FIRST PAGE", "SECOND PAGE"}));
    KovCS rc = -1;
    EXPECT_EQ(AsLineData(nullptr, &rc), "FIRST PAGE\n\fSECOND PAGE\n");
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(cachetest::TakeMessages().empty());
    ExpectNoTemporaryFile();
}

TEST_F(ViewerConversion, TheResourcesGoAheadOfTheDocument) {
    static const KovCSSMRequestCalls calls = {nullptr, nullptr, nullptr, HandResources};
    KovCSSM_SetRequestCalls(&calls);
    Store(AfpDocument({"THE DOCUMENT"}));
    KovResHandle resources{};
    resources.rid = 4;
    KovCS rc = -1;
    EXPECT_EQ(AsLineData(&resources, &rc), "FROM THE RESOURCES\nTHE DOCUMENT\n");
    EXPECT_EQ(rc, 0);
    ExpectNoTemporaryFile();
}

TEST_F(ViewerConversion, ShellWordsInTheConverterParametersRunNothing) {
    const std::string planted = dir_ + "/planted";
    ParmsSetAfpToLineCommand(parms_.data(), ("; touch " + planted).c_str());
    Store(AfpDocument({"TEXT"}));
    KovCS rc = -1;
    EXPECT_EQ(AsLineData(nullptr, &rc), "TEXT\n");
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST_F(ViewerConversion, AViewerThatFailsFailsTheRetrievalAndLeavesNoFile) {
    // Structured fields that stop being ones: the viewer exits with 1.
    const std::string whole = AfpDocument({"CUT SHORT"});
    Store(whole.substr(0, whole.size() - 12));
    KovCS rc = -1;
    AsLineData(nullptr, &rc);
    EXPECT_EQ(rc, kKovCSFailed);
    EXPECT_EQ(cachetest::TakeMessages(), std::vector<int>{105});
    ExpectNoTemporaryFile();
}

// Stages bin/ with this program and the viewer and runs the retrievals
// above in the staged copy.
TEST(ViewerConversionStaged, RetrievalsRunWithTheViewerInPlace) {
    const std::string root = zeltest::MakeScratchDir("zelconvstage");
    const std::string bin = root + "/bin";
    ASSERT_TRUE(std::filesystem::create_directory(bin));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    for (const auto& [from, to] :
         {std::pair{self, bin + "/storage_tests"},
          std::pair{std::string(ZEL_BUILD_TREE "/bin/zelview"), bin + "/zelview"}}) {
        if (link(from.c_str(), to.c_str()) != 0) std::filesystem::copy_file(from, to);
    }
    const std::string program = bin + "/storage_tests";
    const std::string filter = "--gtest_filter=ViewerConversion.*";
    const std::string out = root + "/out";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    setenv(kStaged, "1", 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    unsetenv(kStaged);
    ASSERT_EQ(err, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string report = zeltest::ReadFile(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    EXPECT_NE(report.find("[  PASSED  ] 4 tests"), std::string::npos) << report;
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zelcssm_convert_test
