// Segment files in the "System Migration" group: the generic index file of
// an export, the loader's argument vector and environment, the loader
// credential at logon (one use, one user, ten minutes, this machine), the
// import's search, order and output, and segment import (request 106)
// against a real catalogue. The group lookup, the search, the retrieval and
// the loader's run are replaced by the unit's own seam.

#include "request/zelcs_impexp.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_bulk.h"
#include "request/zelcs_docs_int.h"
#include "server/zelmsg.h"
#include "server/zelsrvr_token.h"
#include "tests/catalog/cattest.h"
#include "tests/platform/testutil.h"
#include "tests/request/docq_kit.h"
#include "tests/request/ledger_test.h"
#include "wire/zelxdr.h"

namespace zelcs_impexp_test {

namespace {

using docqkit::Ledger;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// --- The seam --------------------------------------------------------------------

// The "System Migration" group the fake lookup finds: the four fields and
// the application "D".
struct Migration {
    // The object points into itself: g.fields at the vector's buffer, g.appls at appl, alias.str
    // at the array. It is therefore used in place; a copied Migration would still point at the one
    // it came from, and resizing fields would leave g.fields dangling.
    Migration() {
        const char* names[] = {"obj_name", "sequence", "agid", "appl_id"};
        const char types[] = {'S', 'N', 'I', 'S'};
        fields.resize(4);
        for (int i = 0; i < 4; ++i) {
            std::strcpy(fields[i].name, names[i]);
            fields[i].type = types[i];
            fields[i].mask = 0x1 | 0x2;
            if (types[i] == 'S') {
                fields[i].fixed_info.string_type = 'V';
                fields[i].fixed_info.string_len = 18;
            }
        }
        fields[3].mask |= 0x8;
        appl.aid = 7;
        std::strcpy(appl.name, "System Migration DB Table");
        appl.alias.str = alias;
        appl.doc_type = 'B';
        g.agid = 5001;
        std::strcpy(g.name, "System Migration");
        g.field_count = 4;
        g.fields = fields.data();
        g.appl_count = 1;
        g.appls = &appl;
    }
    std::vector<KovFieldFixedInfo> fields;
    KovAppl appl{};
    char alias[2] = "D";
    KovApplGroup g{};
};

// One stored piece: its sequence and its bytes.
struct Stored {
    int sequence;
    std::string bytes;
};

// Both directions of the exchange with the fakes: a test sets what they return and reads back what
// they were given. A test that needs a fresh start assigns SeamState{} to the fixture's object,
// which keeps its address, so g_seam stays valid.
struct SeamState {
    bool group_found = true;
    std::vector<Stored> stored;  // in stored order
    std::string where;           // the search condition last given
    std::uint16_t authority_seen = 0;
    bool had_sec_id = false;
    // The loader's run.
    int run_errno = 0;
    int exit_code = 0;
    std::vector<std::string> argv;
    std::vector<std::string> envp;
    std::string index_seen;
    std::string path;
};
// The fakes are plain function pointers and cannot capture the fixture, so they reach its data
// through these two. They are set only between SetUp and TearDown, and the fakes use them without
// a null check.
SeamState* g_seam = nullptr;
Migration* g_migration = nullptr;

// A missing group is success without a row, so the import has to conclude "not found" from the
// absence of a row and not from the return code.
KovCS FakeGroupQuery(KovServer* server, const char* name_cond, KovCSRowCallback row) {
    g_seam->had_sec_id = server->sec_id != nullptr;
    g_seam->authority_seen = server->sec_id != nullptr ? server->sec_id->authority : 0;
    EXPECT_STREQ(name_cond, "= 'System Migration'");
    if (!g_seam->group_found) return 0;
    // The row goes out as a heap copy: a callback that returns 0 has taken it over, and one that
    // returns anything else leaves it to be freed here. The fixture's own group is not handed out,
    // since its parts were not allocated for KovCS_ApplGroupFree.
    auto* g = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
    EXPECT_NE(ZelXDR_Copy(ZelXDR_KovApplGroup, &g_migration->g, g), 0);
    if (row(server->row_user_data, g) != 0) KovCS_ApplGroupFree(g);
    return 0;
}

KovCS FakeSetInfo(KovServer*, KovSid, KovStorageSet** set) {
    *set = nullptr;
    return 0;
}

// Hands out one row per stored piece in the order the test stored them, without sorting and
// without applying the condition, which is only recorded. Ascending output can thus come only from
// the import itself.
KovCS FakeDocQuery(KovServer* server, KovApplGroup* group, const char* where,
                   KovCSRowCallback row) {
    g_seam->where = where;
    for (std::size_t i = 0; i < g_seam->stored.size(); ++i) {
        KovField values[4] = {};
        char name[] = "SEG";
        char id[] = "D";
        values[0].str = name;
        values[1].i16 = static_cast<std::int16_t>(g_seam->stored[i].sequence);
        // 5002 is the number of the group that owns the segment, not of the migration group, which
        // is 5001.
        values[2].i32 = 5002;
        values[3].str = id;
        KovDocHandle handle{};
        handle.doc_off = static_cast<std::uint32_t>(i);  // which stored piece
        KovDoc doc{};
        doc.values = values;
        doc.handle = &handle;
        // The values, the handle and the strings live on this pass's stack, so the row is
        // duplicated before the callback may keep it. As with the group, a non-zero return leaves
        // the duplicate to be freed here.
        KovDoc* hit = &doc;
        EXPECT_EQ(KovCS_DocAllocate(group, &hit, 0, ZEL_DOC_ALLOC_DUPLICATE), 0);
        if (row(server->row_user_data, hit) != 0) KovCS_DocFree(group, hit);
    }
    return 0;
}

KovCS FakeDocGet(KovServer* server, KovApplGroup*, KovAppl* appl, KovStorageSet*, KovDoc* doc,
                 KovCSDataCallback data) {
    EXPECT_STREQ(appl->name, "System Migration DB Table");
    std::string bytes = g_seam->stored.at(doc->handle->doc_off).bytes;
    // In two pieces, as a retrieval hands them out.
    const std::size_t half = bytes.size() / 2;
    // Integer halving lets the second piece take the odd byte: "third" goes out as 2 and 3 bytes,
    // and a one-byte piece as an empty call followed by one byte. The import has to append
    // whatever it gets.
    data(server->row_user_data, bytes.data(), static_cast<std::uint32_t>(half));
    data(server->row_user_data, bytes.data() + half,
         static_cast<std::uint32_t>(bytes.size() - half));
    return 0;
}

// Records the call in place of starting a process. The strings are copied because the arrays
// belong to the caller, and they are appended, so two runs on one SeamState would pile up in the
// same lists.
int FakeRun(const char* path, char* const argv[], char* const envp[], int, int* status) {
    g_seam->path = path;
    for (char* const* a = argv; *a != nullptr; ++a) g_seam->argv.emplace_back(*a);
    for (char* const* e = envp; *e != nullptr; ++e) g_seam->envp.emplace_back(*e);
    // The index file lies next to the segment file while the loader runs.
    g_seam->index_seen = ReadAll(g_seam->argv.back() + ".ind");
    // A start failure is returned as an errno value and leaves the status untouched; otherwise the
    // exit code goes into the second byte, where WEXITSTATUS looks for it, so exit code 1 becomes
    // status 256.
    if (g_seam->run_errno != 0) return g_seam->run_errno;
    *status = g_seam->exit_code << 8;
    return 0;
}

const KovCSIMPEXPCalls kFakeCalls = {
    .applgroup_query = FakeGroupQuery,
    .storage_set_get_info = FakeSetInfo,
    .doc_query = FakeDocQuery,
    .doc_get = FakeDocGet,
    .run = FakeRun,
};

// Puts the unit's seam on top of the ledger fixture: SetUp builds a scratch directory, opens the
// catalogue and installs the fakes, and TearDown takes these apart before the base class's own
// TearDown runs.
class SegmentFiles : public ledgertest::LedgerTest {
  protected:
    void SetUp() override {
        dir_ = zeltest::MakeScratchDir("zelcs_impexp");
        zeltest::PutEnv("ZEL_TMP", dir_.c_str());
        ASSERT_EQ(KovSERVP_TokenInit(0), 0);
        group_.g.db_seg = 'M';
        group_.g.id_applgroup.id_perms = 0x2;
        group_.g.id_applgroup.doc_perms = 0x0F;
        Open("zelcs_impexp_db");
        std::strcpy(server()->instance, "ARCHIVE");
        // Messages for the client are kept with the logged ones.
        server()->msg_callback = [](void* data, const char* text) {
            static_cast<std::vector<std::string>*>(data)->emplace_back(text);
            return 0;
        };
        server()->msg_user_data = &log_.texts;
        g_seam = &seam_;
        g_migration = &migration_;
        KovCSIMPEXPP_SetCalls(&kFakeCalls);
    }
    void TearDown() override {
        KovCSIMPEXPP_SetCalls(nullptr);
        g_seam = nullptr;
        g_migration = nullptr;
        server()->msg_callback = nullptr;
        server()->msg_user_data = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        LedgerTest::TearDown();
    }
    bool Logged(const std::string& what) const {
        for (const std::string& text : log_.texts)
            if (text.find(what) != std::string::npos) return true;
        return false;
    }
    // Only the size matters, since the fakes do not read the content. The stream is closed on
    // return, so the export sees the full size. Each call in a test overwrites the same file.
    std::string MakeSegmentFile(std::size_t size) {
        const std::string path = dir_ + "/SEG1.exp";
        std::ofstream out(path, std::ios::binary);
        out << std::string(size, 'x');
        return path;
    }
    std::string dir_;
    Migration migration_;
    SeamState seam_;
};

bool Has(const std::vector<std::string>& list, const std::string& entry) {
    for (const std::string& e : list)
        if (e == entry) return true;
    return false;
}

std::string EnvValue(const std::vector<std::string>& env, const std::string& name) {
    for (const std::string& e : env)
        if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    return "";
}

// --- The index file ------------------------------------------------------------------

TEST(SegmentIndex, PiecesOfAMillionBytesWithTheRestInTheLast) {
    const std::string dir = zeltest::MakeScratchDir("zelcs_impexp_ind");
    const std::string header =
        "FIELD NAMES BEGIN:\nobj_name\nsequence\nagid\nappl_id\nFIELD NAMES END:\n";
    // Each record is seven lines: name, sequence from 1, group number, application, path, offset
    // and length. For 2,500,000 bytes the offsets are 0, 1,000,000 and 2,000,000 and the last
    // length is the remaining 500,000. An exact multiple gets no empty last record, and an empty
    // file none at all.
    const struct {
        long long size;
        std::string records;
    } cases[] = {
        {0, ""},
        {2500000,
         "SEG1\n1\n5002\nD\n/x/SEG1\n0\n1000000\n"
         "SEG1\n2\n5002\nD\n/x/SEG1\n1000000\n1000000\n"
         "SEG1\n3\n5002\nD\n/x/SEG1\n2000000\n500000\n"},
        {1000000, "SEG1\n1\n5002\nD\n/x/SEG1\n0\n1000000\n"},
        {1000001,
         "SEG1\n1\n5002\nD\n/x/SEG1\n0\n1000000\n"
         "SEG1\n2\n5002\nD\n/x/SEG1\n1000000\n1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The same path serves each case, so the one record for 1,000,000 bytes has to replace the
        // three written before it; a file that was not truncated would show leftovers.
        const std::string path = dir + "/SEG1.ind";
        bool opened = false;
        ASSERT_EQ(KovCSIMPEXPP_WriteIndex(path.c_str(), "SEG1", 5002, "/x/SEG1", c.size, &opened),
                  0);
        EXPECT_TRUE(opened);
        EXPECT_EQ(ReadAll(path), header + c.records);
    }
    bool opened = true;
    EXPECT_NE(
        KovCSIMPEXPP_WriteIndex((dir + "/none/SEG1.ind").c_str(), "SEG1", 5002, "/x", 1, &opened),
        0);
    EXPECT_FALSE(opened);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// --- Export ----------------------------------------------------------------------------

TEST_F(SegmentFiles, ExportRunsTheLoaderByArgumentsWithTheCredentialOnlyInItsEnvironment) {
    const std::string file = MakeSegmentFile(2500000);
    ASSERT_EQ(getenv("ZELSYSMIGR"), nullptr);
    ASSERT_EQ(KovCSIMPEXP_SegmentExport(server(), &group_.g, "SEG1", file.c_str()), 0);

    // The loader itself, no shell, and the arguments in their order.
    EXPECT_EQ(seam_.argv.at(0), seam_.path);
    EXPECT_EQ(std::filesystem::path(seam_.path).filename(), "zelload");
    // Taken from the arguments themselves, as the test cannot know it beforehand. The comparison
    // therefore proves only its place, after -P and before the file; its length is checked
    // separately.
    const std::string nonce = seam_.argv.at(15);
    const std::vector<std::string> expected = {seam_.path, "-h",
                                               "ARCHIVE",  "-f",
                                               "-n",       "-v",
                                               "-a",       "System Migration DB Table",
                                               "-g",       "System Migration",
                                               "-u",       "USER12",
                                               "-p",       "",
                                               "-P",       nonce,
                                               file};
    EXPECT_EQ(seam_.argv, expected);
    EXPECT_EQ(nonce.size(), kKovLoaderNonceHex);
    for (const std::string& a : seam_.argv) {
        EXPECT_NE(a, "/bin/sh");
        EXPECT_NE(a, "-c");
        EXPECT_EQ(a.find('>'), std::string::npos);
    }
    // The mark and the credential go to the child only; the credential is
    // nowhere in the arguments.
    EXPECT_TRUE(Has(seam_.envp, "ZELSYSMIGR=1"));
    const std::string token = EnvValue(seam_.envp, "ZEL_LOADER_TOKEN");
    EXPECT_EQ(token.size(), kKovLoaderTokenHex);
    for (const std::string& a : seam_.argv) EXPECT_EQ(a.find(token), std::string::npos);
    EXPECT_EQ(getenv("ZELSYSMIGR"), nullptr);
    EXPECT_EQ(getenv("ZEL_LOADER_TOKEN"), nullptr);

    // The index file the loader read: header and three pieces; removed now.
    const std::string header =
        "FIELD NAMES BEGIN:\nobj_name\nsequence\nagid\nappl_id\nFIELD NAMES END:\n";
    EXPECT_EQ(seam_.index_seen,
              header + "SEG1\n1\n5002\nD\n" + file + "\n0\n1000000\nSEG1\n2\n5002\nD\n" + file +
                  "\n1000000\n1000000\nSEG1\n3\n5002\nD\n" + file + "\n2000000\n500000\n");
    EXPECT_FALSE(std::filesystem::exists(file + ".ind"));
    // An unused credential is worthless once the export is over.
    EXPECT_EQ(KovCSIMPEXP_LoaderLogon(
                  (std::string(kKovLoaderPasswordPrefix) + nonce + ":" + token).c_str(), 12,
                  "USER12", std::time(nullptr), true),
              kKovCSNotAuthorised);
}

TEST_F(SegmentFiles, ExportFailuresGiveSixAndLeaveNoIndexFile) {
    const std::string file = MakeSegmentFile(10);
    const struct {
        const char* title;
        int run_errno;
        int exit_code;
        const char* message;
    } cases[] = {
        {"loader cannot start", ENOENT, 0, "System command failed >"},
        {"loader fails", 0, 1,
         "ApplGroup Segment Migration Failed: Name(LEDGER) Agid(5002) "
         "SegName(SEG1).  rc=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        seam_ = SeamState{};
        seam_.run_errno = c.run_errno;
        seam_.exit_code = c.exit_code;
        log_.texts.clear();
        EXPECT_EQ(KovCSIMPEXP_SegmentExport(server(), &group_.g, "SEG1", file.c_str()),
                  kKovCSFailed);
        EXPECT_TRUE(Logged(c.message));
        EXPECT_FALSE(std::filesystem::exists(file + ".ind"));
    }
    log_.texts.clear();
    EXPECT_EQ(KovCSIMPEXP_SegmentExport(server(), &group_.g, "SEG1", (dir_ + "/gone").c_str()),
              kKovCSFailed);
    EXPECT_TRUE(Logged("Unable to stat file >" + dir_ + "/gone<"));
}

TEST_F(SegmentFiles, ASecondExportLeavesTheServersEnvironmentAlone) {
    const std::string file = MakeSegmentFile(10);
    zeltest::PutEnv("ZELSYSMIGR", "7");
    ASSERT_EQ(KovCSIMPEXP_SegmentExport(server(), &group_.g, "SEG1", file.c_str()), 0);
    EXPECT_STREQ(getenv("ZELSYSMIGR"), "7");
    // The child still gets exactly one mark, set to 1.
    int marks = 0;
    // Passing on the inherited entry beside the new one would give two, and which of them a
    // program then finds is nothing to rely on.
    for (const std::string& e : seam_.envp) marks += e.rfind("ZELSYSMIGR=", 0) == 0 ? 1 : 0;
    EXPECT_EQ(marks, 1);
    EXPECT_TRUE(Has(seam_.envp, "ZELSYSMIGR=1"));
    unsetenv("ZELSYSMIGR");
}

// --- The loader credential ---------------------------------------------------------------

TEST_F(SegmentFiles, TheLoaderCredentialHoldsOnceForItsUserFromThisMachineForTenMinutes) {
    const std::int64_t now = std::time(nullptr);
    // Builds the password in the form the logon takes: prefix, nonce, colon, token. Each call
    // issues a new credential, which the cases need because a successful logon uses one up.
    auto issue = [&](std::int64_t at) {
        std::string nonce, token;
        EXPECT_EQ(KovCSIMPEXPP_LoaderTokenIssue(12, "USER12", at, &nonce, &token), 0);
        return std::string(kKovLoaderPasswordPrefix) + nonce + ":" + token;
    };
    // Each refused case differs from the first in one respect only, so the rc points at the rule
    // that was broken. The expired one is a single second older than the lifetime allows.
    const struct {
        const char* title;
        std::int32_t user;
        const char* user_id;
        std::int64_t issued;
        bool loopback;
        KovCS rc;
    } cases[] = {
        {"its user", 12, "USER12", now, true, 0},
        {"another user number", 13, "USER12", now, true, kKovCSNotAuthorised},
        {"another user id", 12, "USER13", now, true, kKovCSNotAuthorised},
        {"expired", 12, "USER12", now - kKovLoaderTokenLifetime - 1, true, kKovCSNotAuthorised},
        {"from another machine", 12, "USER12", now, false, kKovCSNotAuthorised},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string password = issue(c.issued);
        EXPECT_EQ(KovCSIMPEXP_LoaderLogon(password.c_str(), c.user, c.user_id, now, c.loopback),
                  c.rc);
    }
    // Replayed: the second logon with the same credential is refused.
    const std::string password = issue(now);
    EXPECT_EQ(KovCSIMPEXP_LoaderLogon(password.c_str(), 12, "USER12", now, true), 0);
    EXPECT_EQ(KovCSIMPEXP_LoaderLogon(password.c_str(), 12, "USER12", now, true),
              kKovCSNotAuthorised);
    // Upper case (a logon's case rule) changes nothing; a changed digit does.
    std::string upper = issue(now);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(KovCSIMPEXP_LoaderLogon(upper.c_str(), 12, "USER12", now, true), 0);
    std::string forged = issue(now);
    // The last digit is swapped for another valid one: "0" becomes "1" and anything else becomes
    // "0", so the result is well formed and always differs from the issued token.
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(KovCSIMPEXP_LoaderLogon(forged.c_str(), 12, "USER12", now, true),
              kKovCSNotAuthorised);
    // A credential made for longer than ten minutes is not one of ours.
    EXPECT_EQ(KovCSIMPEXP_LoaderLogon(issue(now + 3600).c_str(), 12, "USER12", now, true),
              kKovCSNotAuthorised);
    EXPECT_FALSE(KovCSIMPEXP_IsLoaderPassword("secret"));
    EXPECT_FALSE(KovCSIMPEXP_IsLoaderPassword(nullptr));
}

// --- Import ------------------------------------------------------------------------------

TEST_F(SegmentFiles, ImportWritesThePiecesByAscendingSequenceWhateverTheStoredOrder) {
    const std::vector<std::vector<Stored>> orders = {
        {{1, "first-"}, {2, "second-"}, {3, "third"}},
        {{3, "third"}, {1, "first-"}, {2, "second-"}},
        {{2, "second-"}, {3, "third"}, {1, "first-"}},
    };
    for (const auto& stored : orders) {
        seam_.stored = stored;
        const std::string out = dir_ + "/SEG1.imp";
        std::filesystem::remove(out);
        ASSERT_EQ(KovCSIMPEXP_SegmentImport(server(), &group_.g, "SEG1", out.c_str()), 0);
        EXPECT_EQ(ReadAll(out), "first-second-third");
    }
    EXPECT_EQ(seam_.where, "obj_name = 'SEG1' AND agid = 5002 AND appl_id = 'D'");
}

TEST_F(SegmentFiles, ANeverExportedSegmentIsUnknownAndNoFileIsMade) {
    // Nothing is stored, so the search succeeds with no row, which is not an error of the query.
    // The output file may thus be created only after rows were found.
    const std::string out = dir_ + "/SEG9.imp";
    EXPECT_EQ(KovCSIMPEXP_SegmentImport(server(), &group_.g, "SEG9", out.c_str()), kKovCSFailed);
    EXPECT_TRUE(Logged("Segment >SEG9< unknown in System Migration"));
    EXPECT_FALSE(std::filesystem::exists(out));

    seam_.group_found = false;
    EXPECT_EQ(KovCSIMPEXP_SegmentImport(server(), &group_.g, "SEG9", out.c_str()), kKovCSNotFound);
    EXPECT_TRUE(Logged("Unable to query System Migration Application Group.  rc=11"));
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(SegmentFiles, ASegmentNameWithAQuoteIsSearchedLiterally) {
    seam_.stored = {{1, "x"}};
    const std::string out = dir_ + "/q.imp";
    // Each of the five quotes in the name is doubled, so the OR stays inside the literal and the
    // conditions on agid and appl_id still apply.
    ASSERT_EQ(KovCSIMPEXP_SegmentImport(server(), &group_.g, "O'SEG' OR '1'='1", out.c_str()), 0);
    EXPECT_EQ(seam_.where, "obj_name = 'O''SEG'' OR ''1''=''1' AND agid = 5002 AND appl_id = 'D'");
}

TEST_F(SegmentFiles, TheLookupRaisesTheAuthorityOnlyWhileItRuns) {
    seam_.stored = {{1, "x"}};
    const std::string out = dir_ + "/a.imp";
    // 0 and 0x1 lack the bit 0x4 that the lookup raises and must lose it again; 0x4 has it already
    // and must keep it.
    for (std::uint16_t before : {std::uint16_t{0}, std::uint16_t{0x1}, std::uint16_t{0x4}}) {
        user_.authority = before;
        std::filesystem::remove(out);
        ASSERT_EQ(KovCSIMPEXP_SegmentImport(server(), &group_.g, "SEG1", out.c_str()), 0);
        EXPECT_EQ(seam_.authority_seen & 0x4, 0x4);
        EXPECT_EQ(user_.authority, before);
        EXPECT_EQ(server()->sec_id, &user_);
    }
    // Without a logged-on user the lookup has an identity of its own, which
    // is gone afterwards.
    server()->sec_id = nullptr;
    std::filesystem::remove(out);
    ASSERT_EQ(KovCSIMPEXP_SegmentImport(server(), &group_.g, "SEG1", out.c_str()), 0);
    EXPECT_TRUE(seam_.had_sec_id);
    EXPECT_EQ(server()->sec_id, nullptr);
    server()->sec_id = &user_;
}

TEST_F(SegmentFiles, CallbacksKeepEveryRowAndOrderBySixteenBitSequence) {
    KovCSIMPEXPDocs docs;
    docs.group = &migration_.g;
    docs.sequence_field = 1;
    std::vector<KovField> values(4 * 250);
    std::vector<KovDoc> rows(250);
    for (int i = 0; i < 250; ++i) {
        // Rows arrive in falling order, 250 down to 1, so rows[249] has the lowest sequence. 250
        // also tells the widths apart: read as a signed 8-bit number it would be -6 and sort
        // before 1.
        values[4 * i + 1].i16 = static_cast<std::int16_t>(250 - i);
        rows[i].values = &values[4 * i];
        ASSERT_EQ(KovCSIMPEXPP_DocQueryFunc(&docs, &rows[i]), 0);
    }
    EXPECT_EQ(docs.count, 250u);
    EXPECT_GE(docs.alloc, 250u);
    EXPECT_LT(KovCSIMPEXPP_DocsCompare(&docs, &rows[249], &rows[0]), 0);
    EXPECT_GT(KovCSIMPEXPP_DocsCompare(&docs, &rows[0], &rows[249]), 0);
    EXPECT_EQ(KovCSIMPEXPP_DocsCompare(&docs, &rows[3], &rows[3]), 0);
    // The rows belong to the test: only the list is freed here.
    std::free(docs.docs);
    // A list that could not grow refuses later rows.
    KovCSIMPEXPDocs full;
    full.rc = kKovCSNoMemory;
    // The return value 1 tells the query that the row was not taken, so that the query keeps the
    // duty to free it.
    EXPECT_EQ(KovCSIMPEXPP_DocQueryFunc(&full, &rows[0]), 1);
}

// --- Segment import (request 106) -----------------------------------------------------------

TEST_F(SegmentFiles, ImportOfAPresentTableOrOfNoRowIsRefusedAndLogged) {
    // A real load comes first because the import looks the table up in the catalogue; the table's
    // name is assigned by the load and read from seg.
    docqkit::Load docs("1FAA", 1, 3);
    KovLoad load{};
    load.agid = docqkit::kSearchAgid;
    load.pri_nid = 1;
    std::strcpy(load.name, "1FAA");
    load.first_date = 1;
    load.last_date = 3;
    KovSegment seg{};
    std::uint32_t rows = 0;
    ASSERT_EQ(KovCS_DocLoad(server(), &group_.g, docs.list.data(), nullptr, &seg, &load, &rows), 0);
    const std::string table = seg.table_name;
    ASSERT_FALSE(table.empty());

    // The message text speaks of an existing segment in both refusals; rc tells them apart, 5 for
    // a table that is present and 11 for one without a row.
    EXPECT_EQ(KovCS_SegmentImport(server(), &group_.g, table.c_str()), kKovCSExists);
    EXPECT_TRUE(
        Logged("ApplGroup Segment Exists: Name(LEDGER) Agid(5002) SegName(" + table + ").  rc=5"));
    EXPECT_EQ(KovCS_SegmentImport(server(), &group_.g, "NOSUCHSEG"), kKovCSNotFound);
    EXPECT_TRUE(
        Logged("ApplGroup Segment Exists: Name(LEDGER) Agid(5002) "
               "SegName(NOSUCHSEG).  rc=11"));

    // An exported segment whose pieces are not in System Migration.
    ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELSEG SET mask = 2 WHERE table_name = '" + table + "'"), 0);
    log_.texts.clear();
    EXPECT_EQ(KovCS_SegmentImport(server(), &group_.g, table.c_str()), kKovCSFailed);
    EXPECT_TRUE(Logged("Segment >" + table + "< unknown in System Migration"));
    EXPECT_TRUE(Logged("SegName(" + table + ").  rc=6"));

    // Without either administration right in the group: 13.
    group_.g.id_applgroup.id_perms = 0x1;
    // The segment is still marked as exported, so the change from 6 to 13 is due to the rights
    // alone.
    EXPECT_EQ(KovCS_SegmentImport(server(), &group_.g, table.c_str()), kKovCSNotAuthorised);
}

}  // namespace
}  // namespace zelcs_impexp_test
