// The bulk log: report pages of 60 lines with the group shown again on a
// new page, the line of a group with logging disabled, the fields and
// handle of a document line, texts converted to UTF-8, reading the report
// back in pieces, a private file that is removed at the end, and a first
// failure that sticks while close and end still run.

#include "storage/zelcssm_bulklog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zelicu.h"
#include "server/zelmsg.h"
#include "tests/storage/cachetest.h"
#include "wire/zelcs_results.h"

namespace zelcssm_bulklog_test {

namespace {

using cachetest::TakeMessages;

// The startup runs once, on the first call, and every later test shares the result, since a
// function-local static is initialised a single time. A failed startup is therefore reported only
// in the test that happens to come first.
KovIcuStartup* Icu() {
    static KovIcuStartup* icu = [] {
        KovIcuStartup* s = nullptr;
        EXPECT_EQ(KovICU_Startup(&s, ZEL_BUILD_TREE "/locale"), 0);
        return s;
    }();
    return icu;
}

// Tests compare whole report texts against this, so every blank and the empty line after the title
// count.
constexpr const char kHeader[] =
    "BULK DOCUMENT RETRIEVAL\n\n"
    "Application Group                                            Agid         Flds->Handle\n"
    "--------------------------------------------------------------------------------------\n";

// The name and id columns of a line: 60 and 12 characters, each followed
// by a blank.
std::string Columns(const std::string& name, const std::string& id) {
    // The name may have at most 60 characters and the id at most 12: the subtractions are unsigned
    // and would wrap for anything longer. "Payroll" (7) gets 53 blanks and "5001" (4) gets 8. With
    // the two separators the result has 74 characters whatever the contents.
    return name + std::string(60 - name.size(), ' ') + " " + id + std::string(12 - id.size(), ' ') +
           " ";
}

// Gives each test a server with a converter cache, a message link whose output the test can read,
// one group without fields and a zeroed log. The log points at server_, so a test that resets log_
// has to set that pointer again before Start.
class BulkLog : public ::testing::Test {
  protected:
    void SetUp() override {
        static const KovMsgLogOps kCatch = {cachetest::CatchForward, nullptr, nullptr};
        KovMsg_SetLogOps(&kCatch);
        server_.conn.kind = kKovConnLocal;
        // Instance and configuration are heap copies owned by the fixture; TearDown frees both.
        server_.conn.instance = strdup("inst1");
        server_.conn.cfg = strdup("[CFG]\nZEL_DISABLE_ZELLOG=1\n");
        link_.conn.kind = kKovConnTcpIp;  // messages go where the test sees them
        server_.library = &link_;
        server_.os.code_page = 819;
        server_.cvt_cache = Icu();
        KovMsg_Init(&server_, 1);
        // Drops whatever is already queued, so the message lists that tests compare hold only what
        // the log itself caused.
        TakeMessages();
        std::strcpy(group_.name, "Payroll");
        group_.agid = 5001;
        log_.server = &server_;
    }
    // Close and end run here even when the test already ran them or failed halfway, so no report
    // file is left behind. Their results are ignored because a failed log returns its failure from
    // these steps too.
    void TearDown() override {
        KovCSSMP_BulkLogProcess(&log_, kKovBulkLogClose);
        KovCSSMP_BulkLogProcess(&log_, kKovBulkLogEnd);
        KovMsg_Term();
        KovMsg_SetLogOps(nullptr);
        std::free(server_.conn.cfg);
        std::free(server_.conn.instance);
    }

    // Init comes first because it chooses the file name that open then uses. An ASSERT in here
    // leaves only this helper, so the calling test still goes on after a failure.
    void Start() {
        ASSERT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogInit), 0);
        ASSERT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogOpen), 0);
    }

    // Rewinds the log and reads it back through the supplier; the pieces'
    // lengths go to `pieces` when given.
    std::string ReadBack(std::vector<std::uint32_t>* pieces = nullptr) {
        EXPECT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogRewind), 0);
        std::string text;
        // The bound keeps a supplier that never reports its end from hanging the test.
        for (int i = 0; i < 1000; ++i) {
            char* data = nullptr;
            std::uint32_t length = 0;
            EXPECT_EQ(KovCSSMP_BulkLogFunc(&log_, &data, &length), 0);
            // The length is recorded before the end check, so the final 0 shows up in the list as
            // well.
            if (pieces != nullptr) pieces->push_back(length);
            if (data == nullptr || length == 0) break;
            text.append(data, length);
        }
        return text;
    }

    KovServer server_{};
    KovServer link_{};
    KovApplGroup group_{};
    KovBulkLog log_{};
};

TEST_F(BulkLog, TheSixtyFirstLineStartsANewPageThatShowsTheGroupAgain) {
    Start();
    for (int i = 0; i < 61; ++i) EXPECT_EQ(KovCSSMP_BulkLogPrint(&log_, &group_, nullptr, 1), 0);
    const std::string first = Columns("Payroll", "5001") + "--LOGGING DISABLED--\n";
    const std::string later = Columns("", "") + "--LOGGING DISABLED--\n";
    std::string want = kHeader + first;
    // The first line shows the group, so 59 lines with empty columns complete the page of 60.
    for (int i = 1; i < 60; ++i) want += later;
    want += std::string("\f") + kHeader + first;
    EXPECT_EQ(ReadBack(), want);
    // Headings and form feeds are not counted as lines.
    EXPECT_EQ(log_.lines, 61u);
}

TEST_F(BulkLog, AnotherGroupShowsItsNameAndIdOnItsFirstLine) {
    Start();
    KovApplGroup other{};
    // A name of 60 characters fills its column completely, leaving just the separating blank
    // before the id.
    std::strcpy(other.name, std::string(60, 'G').c_str());
    other.agid = -7;
    KovCSSMP_BulkLogPrint(&log_, &group_, nullptr, 1);
    KovCSSMP_BulkLogPrint(&log_, &other, nullptr, 1);
    KovCSSMP_BulkLogPrint(&log_, &other, nullptr, 1);
    // Payroll is shown again although it appeared earlier: what matters is the group of the line
    // before, not whether the group was seen at all.
    KovCSSMP_BulkLogPrint(&log_, &group_, nullptr, 1);
    const std::string end = "--LOGGING DISABLED--\n";
    EXPECT_EQ(ReadBack(), kHeader + Columns("Payroll", "5001") + end +
                              Columns(std::string(60, 'G'), "-7") + end + Columns("", "") + end +
                              Columns("Payroll", "5001") + end);
}

TEST_F(BulkLog, ALineWithoutDocumentSaysLoggingIsDisabledAndCounts) {
    Start();
    // A zeroed handle stands for a document that has no name. The group has no fields, so the
    // document needs no values.
    KovDocHandle handle{};
    KovDoc doc{};
    doc.handle = &handle;
    EXPECT_EQ(KovCSSMP_BulkLogPrint(&log_, &group_, nullptr, 1), 0);
    EXPECT_EQ(KovCSSMP_BulkLogPrint(&log_, &group_, &doc, 1), 0);
    EXPECT_EQ(KovCSSMP_BulkLogPrint(&log_, &group_, nullptr, 0), 0);
    EXPECT_EQ(log_.lines, 3u);
    // Each of the three calls adds a line, but only two add to this counter, so the two totals can
    // differ.
    EXPECT_EQ(log_.disabled_lines, 2u);
    const std::string text = ReadBack();
    // The id is padded with 8 blanks and followed by one separator, which makes the 9 blanks here.
    EXPECT_NE(text.find("5001         --LOGGING DISABLED--\n"), std::string::npos);
}

// A group whose fields are, in order: the types below, each named in
// system-log messages unless the case says otherwise.
struct FieldCase {
    const char* name;
    // Entry i of types, in_log and values describes the same field, so the three lists need equal
    // lengths.
    std::vector<char> types;
    std::vector<bool> in_log;
    std::vector<KovField> values;
    int processed;
    const char* want;  // the line after the two columns, up to the handle
};

TEST_F(BulkLog, ADocumentLineShowsTheLoggedFieldsThenTheHandle) {
    char text[] = "abc";
    std::vector<FieldCase> cases = {
        {"every number type",
         {'N', 'I', 'B', 'D'},
         {true, true, true, true},
         {},
         1,
         "-3,42,123456789012,3.14"},
        {"a text and a missing text", {'S', 'S'}, {true, true}, {}, 1, "'abc',''"},
        {"fields not in the log are left out", {'I', 'I', 'S'}, {false, true, false}, {}, 1, "42"},
        {"another type writes nothing but a separator", {'T', 'I'}, {true, true}, {}, 1, ",42"},
        {"not processed", {'I'}, {true}, {}, 0, "--NOT PROCESSED-- 42"},
        {"no fields", {}, {}, {}, 1, ""},
    };
    cases[0].values = {KovField{.i16 = -3}, KovField{.i32 = 42}, KovField{.i64 = 123456789012},
                       KovField{.dbl = 3.14159}};
    cases[1].values = {KovField{.str = text}, KovField{.str = nullptr}};
    // The first value, 1, must not appear, and no separator may remain in its place.
    cases[2].values = {KovField{.i32 = 1}, KovField{.i32 = 42}, KovField{.str = text}};
    cases[3].values = {KovField{.str = text}, KovField{.i32 = 42}};
    cases[4].values = {KovField{.i32 = 42}};

    KovDocHandle handle{};
    std::memcpy(handle.doc_name, "1FAAA123456B", 12);  // all 12 bytes, no terminator
    handle.doc_off = 10;
    // Larger than a signed 32-bit number can hold, so it comes out right only when printed as
    // unsigned.
    handle.doc_len = 3000000000u;
    handle.comp_off = 20;
    handle.comp_len = 30;
    handle.annot = 'Y';
    // Negative where char is signed; the expected 0xC6 shows that the byte is printed without sign
    // extension.
    handle.comp_type = static_cast<char>(0xC6);
    handle.resource = 77;
    handle.pri_nid = 2;
    handle.sec_nid = -1;
    const std::string tail = "->1FAAA123456B,10,3000000000,20,30,0x59,0xC6,77,2,-1\n";

    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KovFieldFixedInfo> fields(c.types.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            fields[i].type = c.types[i];
            // Bit 0x20 decides whether a field is logged. Fields left out still carry 0x1, so a
            // test for a mask that is merely non-zero would wrongly include them.
            fields[i].mask = c.in_log[i] ? 0x20 | 0x1 : 0x1;
        }
        KovApplGroup group = group_;
        group.field_count = static_cast<std::uint16_t>(fields.size());
        group.fields = fields.data();
        std::vector<KovField> values = c.values;
        KovDoc doc{};
        doc.values = values.data();
        doc.handle = &handle;

        // Each case starts a new report, otherwise the heading and the group columns would be
        // missing from the second case on. The previous case has already closed and ended its log,
        // so no stream or file name is lost here.
        log_ = KovBulkLog{};
        log_.server = &server_;
        Start();
        EXPECT_EQ(KovCSSMP_BulkLogPrint(&log_, &group, &doc, c.processed), 0);
        EXPECT_EQ(ReadBack(), kHeader + Columns("Payroll", "5001") + c.want + tail);
        EXPECT_EQ(log_.disabled_lines, 0u);
        KovCSSMP_BulkLogProcess(&log_, kKovBulkLogClose);
        EXPECT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogEnd), 0);
    }
}

TEST_F(BulkLog, TextsAreWrittenInUtf8) {
    Start();
    // The byte E9 is an e with acute accent in code page 819 and becomes the two bytes C3 A9 in
    // UTF-8. No heading is expected, since a plain write adds none.
    EXPECT_EQ(KovCSSMP_BulkLogWrite(&log_, "caf\xE9 %d\n", 5), 0);
    EXPECT_EQ(ReadBack(), "caf\xC3\xA9 5\n");
}

TEST_F(BulkLog, ALogOfOnePieceReadsBackAsThatPieceThenNothing) {
    Start();
    // Exactly one full piece: its length alone does not show that the log is finished, so a second
    // read has to return 0. The text also passes through the format buffer uncut, which requires
    // the read size to be below the format size.
    const std::string text(kKovBulkLogReadSize, 'x');
    EXPECT_EQ(KovCSSMP_BulkLogWrite(&log_, "%s", text.c_str()), 0);
    std::vector<std::uint32_t> pieces;
    EXPECT_EQ(ReadBack(&pieces), text);
    EXPECT_EQ(pieces, (std::vector<std::uint32_t>{kKovBulkLogReadSize, 0}));
    EXPECT_EQ(log_.eof, 1);
    EXPECT_EQ(log_.status, 0);
    // At its end the supplier hands out nothing again.
    char* data = reinterpret_cast<char*>(1);
    // Both variables start non-zero to prove that the supplier clears them itself.
    std::uint32_t length = 1;
    EXPECT_EQ(KovCSSMP_BulkLogFunc(&log_, &data, &length), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(BulkLog, ALongerTextIsCutToTheFormatBuffer) {
    Start();
    const std::string text(kKovBulkLogFormatSize + 100, 'y');
    EXPECT_EQ(KovCSSMP_BulkLogWrite(&log_, "%s", text.c_str()), 0);
    // One byte of the buffer goes to the terminator, so size - 1 characters remain. The cut is not
    // a failure: the write returned 0.
    EXPECT_EQ(ReadBack(), std::string(kKovBulkLogFormatSize - 1, 'y'));
}

TEST_F(BulkLog, TheFileIsPrivateAndRemovedAtTheEnd) {
    Start();
    ASSERT_NE(log_.file_name, nullptr);
    // A copy is needed because the end step resets file_name to null, and the name is checked once
    // more afterwards.
    const std::string name = log_.file_name;
    EXPECT_NE(name.find("BULKLOG"), std::string::npos);
    struct stat st {};
    // lstat does not follow links, so a link at this name would fail the regular-file check.
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogClose), 0);
    EXPECT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogEnd), 0);
    EXPECT_EQ(log_.file_name, nullptr);
    EXPECT_NE(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(BulkLog, ALinkPlantedAtTheNameIsNeverOpened) {
    // Only init runs here: the name is already known while the file does not exist yet, which
    // leaves room to place the link before open.
    ASSERT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogInit), 0);
    const std::string name = log_.file_name;
    const std::string target = name + ".target";
    // The target does not exist. An open that followed the link and created the file would make it
    // appear, which the later lstat on the target would reveal.
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
    EXPECT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogOpen), kKovCSFailed);
    EXPECT_EQ(TakeMessages(), std::vector<int>{114});
    EXPECT_EQ(log_.file_name, nullptr);  // dropped: nothing of ours to remove
    struct stat st {};
    EXPECT_NE(lstat(target.c_str(), &st), 0);
    // The failure sticks for writes, reads and rewinds; close and end run.
    EXPECT_EQ(KovCSSMP_BulkLogWrite(&log_, "%s", "text"), kKovCSFailed);
    EXPECT_EQ(KovCSSMP_BulkLogPrint(&log_, &group_, nullptr, 1), kKovCSFailed);
    EXPECT_EQ(log_.lines, 0u);
    EXPECT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogRewind), kKovCSFailed);
    EXPECT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogRead), kKovCSFailed);
    char* data = nullptr;
    std::uint32_t length = 0;
    // The supplier returns 0 even on a failed log and hands out no data, so its caller sees an
    // ordinary end and learns of the failure only from the log's status.
    EXPECT_EQ(KovCSSMP_BulkLogFunc(&log_, &data, &length), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogClose), kKovCSFailed);
    EXPECT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogEnd), kKovCSFailed);
    EXPECT_EQ(lstat(name.c_str(), &st), 0);  // the planted link is not ours to remove
    unlink(name.c_str());
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(BulkLog, AFailedWriteOrRewindSticksWithItsMessage) {
    struct Case {
        const char* name;
        int operation;  // the one that fails
        int message;
    };
    const Case cases[] = {
        {"write to a stream that cannot be written", kKovBulkLogWrite, 119},
        {"rewind of a stream that cannot seek", kKovBulkLogRewind, 115},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_ = KovBulkLog{};
        log_.server = &server_;
        Start();
        // Swaps the healthy stream for one on which the chosen operation must fail, while the
        // log's status is still good.
        std::fclose(log_.file);
        int fds[2] = {-1, -1};
        if (c.operation == kKovBulkLogWrite) {
            // Opened for reading only, so the write fails.
            log_.file = std::fopen("/dev/null", "r");
        } else {
            ASSERT_EQ(pipe(fds), 0);
            // A pipe cannot be repositioned, so the rewind fails. The stream now owns the write
            // end and closing the log closes it; the read end stays with the test.
            log_.file = fdopen(fds[1], "w");
        }
        ASSERT_NE(log_.file, nullptr);
        const KovCS rc = c.operation == kKovBulkLogWrite
                             ? KovCSSMP_BulkLogWrite(&log_, "%s", "text")
                             : KovCSSMP_BulkLogProcess(&log_, c.operation);
        EXPECT_EQ(rc, kKovCSFailed);
        EXPECT_EQ(TakeMessages(), std::vector<int>{c.message});
        EXPECT_EQ(KovCSSMP_BulkLogWrite(&log_, "%s", "more"), kKovCSFailed);
        EXPECT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogRewind), kKovCSFailed);
        EXPECT_TRUE(TakeMessages().empty());  // the first failure only
        // Close and end still run: the file is removed.
        const std::string name = log_.file_name;
        EXPECT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogClose), kKovCSFailed);
        EXPECT_EQ(KovCSSMP_BulkLogProcess(&log_, kKovBulkLogEnd), kKovCSFailed);
        struct stat st {};
        EXPECT_NE(lstat(name.c_str(), &st), 0);
        if (fds[0] >= 0) close(fds[0]);
    }
}

TEST_F(BulkLog, WithoutAConverterLinesAreCountedButNothingIsWritten) {
    // Has to happen before Start, because the converter is obtained during init or open.
    server_.cvt_cache = nullptr;
    Start();
    // Start has asserted that both steps return 0, so the missing converter is reported by a
    // message but does not count as a failure.
    EXPECT_EQ(TakeMessages(), std::vector<int>{1122});
    EXPECT_EQ(log_.converter, nullptr);
    EXPECT_EQ(log_.format_buffer, nullptr);
    EXPECT_EQ(KovCSSMP_BulkLogWrite(&log_, "%s", "text"), 0);
    EXPECT_EQ(KovCSSMP_BulkLogPrint(&log_, &group_, nullptr, 1), 0);
    EXPECT_EQ(log_.lines, 1u);
    EXPECT_EQ(log_.disabled_lines, 1u);
    EXPECT_EQ(ReadBack(), "");
    EXPECT_EQ(log_.status, 0);
}

TEST_F(BulkLog, InitialiseStartsAfreshKeepingTheServer) {
    Start();
    KovCSSMP_BulkLogPrint(&log_, &group_, nullptr, 1);
    KovCSSMP_BulkLogProcess(&log_, kKovBulkLogClose);
    KovCSSMP_BulkLogProcess(&log_, kKovBulkLogEnd);
    // log_ is deliberately not zeroed before this second start: init itself has to clear the
    // counters and the remembered group while leaving the server pointer alone.
    Start();
    EXPECT_EQ(log_.server, &server_);
    EXPECT_EQ(log_.lines, 0u);
    EXPECT_EQ(log_.disabled_lines, 0u);
    EXPECT_EQ(ReadBack(), "");
}

}  // namespace
}  // namespace zelcssm_bulklog_test
