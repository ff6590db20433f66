// Settings and server information: the capability words later logons and
// single sessions carry, what a server reports, the version comparison
// and the shorthand helpers.
#include <limits>

#include "tests/client/csvtest.h"

namespace zelcsvlg_settings_test {

using namespace zelcsvtest;

class Settings : public ScriptedTest {
  protected:
    // The first capability word the next logon's connection carries.
    KovConnectFlags1 LogonWord1() {
        // Gets the word by putting a recording login script in front of the accepting one and
        // logging on. The word is read before Accepts runs, so it is what the connection carried
        // into the logon.
        KovConnectFlags1 seen = 0;
        script_.login = [&](KovServer* c, const char* u, const char* p, KovUser* row) {
            seen = c->conn.flags1;
            return Accepts()(c, u, p, row);
        };
        LogOn();
        // The recording script refers to the local variable seen, so it must be replaced before
        // this method returns.
        script_.login = Accepts();
        return seen;
    }
};

TEST_F(Settings, ModesWithoutASessionGoToLaterLogonsWithOneToThatSessionOnly) {
    CsvSetServerDebugMode(nullptr, 1);
    EXPECT_NE(LogonWord1() & 0x40000, 0u);
    // The mode is switched off again so that the two sessions below start without the bit. The
    // last logon then shows that setting it on one session does not reach later logons.
    CsvSetServerDebugMode(nullptr, 0);
    CsvServer* s = LogOn();
    CsvServer* other = LogOn();
    EXPECT_EQ(s->conn.conn.flags1 & 0x40000, 0u);
    CsvSetServerDebugMode(s, 1);
    EXPECT_NE(s->conn.conn.flags1 & 0x40000, 0u);
    EXPECT_EQ(other->conn.conn.flags1 & 0x40000, 0u);
    EXPECT_EQ(LogonWord1() & 0x40000, 0u);

    CsvSetServerNoLoginMsgMode(1);
    CsvSetServerNoLogoffMsgMode(1);
    // The mask covers two bits, 0x800 and 0x1000. Comparing with the whole mask requires both,
    // where a test for nonzero would pass with one.
    EXPECT_EQ(LogonWord1() & 0x1800, 0x1800u);
    CsvSetServerDisconnectMode(s, 1);
    EXPECT_NE(s->conn.conn.flags1 & 0x1, 0u);
    CsvSetServerSingleNodeLogin(s, 1);
    EXPECT_NE(s->conn.conn.flags2 & 0x8, 0u);
}

TEST_F(Settings, CompressionBitsSayWhichCompressionIsOff) {
    CsvServer* s = LogOn();
    s->conn.conn.flags1 |= 0x80000;
    s->conn.conn.flags2 |= 0x400;
    // A set bit means off: the second argument, 0, sets 0x80000000, while the first and third,
    // both 1, clear 0x80000 and 0x400. Those two were set by hand above so that the clearing can
    // be seen.
    CsvSetServerCompressionMode(s, 1, 0, 1);
    EXPECT_NE(s->conn.conn.flags1 & 0x80000000u, 0u);
    EXPECT_EQ(s->conn.conn.flags1 & 0x80000u, 0u);
    EXPECT_EQ(s->conn.conn.flags2 & 0x400u, 0u);
    CsvSetServerCompressionMode(s, 0, 1, 0);
    EXPECT_EQ(s->conn.conn.flags1 & 0x80000000u, 0u);
    EXPECT_NE(s->conn.conn.flags1 & 0x80000u, 0u);
    EXPECT_NE(s->conn.conn.flags2 & 0x400u, 0u);
}

TEST_F(Settings, VersionsCompareNumberByNumber) {
    const struct {
        const char* a;
        const char* b;
        int at_least;
    } cases[] = {
        {"8.4.0.1", "8.3.9.9", 1},  {"8.4.0.1", "8.4.0.1", 1}, {"8.4.0.0", "8.4.0.1", 0},
        {"8.4.0", "8.4.0.1", 0},    {"8.4.0.1", "8.4.0", 0},   {"10.1.0.0", "9.9.9.9", 1},
        {"8.4.0.10", "8.4.0.9", 1}, {"", "8.4.0.1", 0},        {"9.0.0.0.5", "9.0.0.0", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvCompareVersions(c.a, c.b), c.at_least) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(CsvCompareVersions(CsvGetProductVersionString(), "8.4.0.1"), 1);
    // The positions start at zero and each call moves them on, so successive calls compare 3 with
    // 3, then 10 with 9, and then find both strings used up.
    std::size_t pa = 0, pb = 0;
    EXPECT_EQ(CsCompareDigit("3.10", "3.9", &pa, &pb), 0);
    EXPECT_EQ(CsCompareDigit("3.10", "3.9", &pa, &pb), 1);
    EXPECT_EQ(CsCompareDigit("3.10", "3.9", &pa, &pb), -1);  // both have no more
}

TEST_F(Settings, TheServersOperatingSystemIsNumberedOrTheDefault) {
    CsvServer* s = LogOn();
    // The default of -5 lies outside the mapped numbers, so it shows clearly that kinds 3 and 99
    // have none; 0 would not do, as it is the number of kind 0.
    const struct {
        KovOS kind;
        int number;
    } cases[] = {{0, 0},   {4, 3},   {15, 9}, {21, 10}, {18, 11},
                 {20, 12}, {19, 13}, {3, -5}, {99, -5}};
    for (const auto& c : cases) {
        s->conn.peer_os.os = c.kind;
        EXPECT_EQ(CsvGetServerOS(s, 0, -5), c.number) << c.kind;
    }
    EXPECT_EQ(CsvGetServerOS(nullptr, 0, -5), -5);
}

TEST_F(Settings, SupportBitsOfTheSessionsServer) {
    CsvServer* s = LogOn();
    s->conn.server_support = 0x40 | 0x400;
    EXPECT_EQ(CsvServerSupport(s, 0), 1);
    EXPECT_EQ(CsvServerSupport(s, 1), 0);
    EXPECT_EQ(CsvServerSupport(s, 2), 0);
    EXPECT_EQ(CsvServerSupport(s, 3), 0);
    EXPECT_EQ(CsvServerSupport(s, 4), 0);
    // The assignment replaces the whole word, so the bits of the first round are gone and the
    // answers for 1, 2 and 3 change from 0 to 1.
    s->conn.server_support = 0x80 | 0x100;
    EXPECT_EQ(CsvServerSupport(s, 1), 1);
    EXPECT_EQ(CsvServerSupport(s, 2), 1);
    EXPECT_EQ(CsvServerSupport(s, 3), 1);

    s->conn.conn.flags2 |= 0x80000;
    EXPECT_EQ(CsvServerSupportsTextSearch(s), 1);
    EXPECT_EQ(CsvServerSupportsTokenizedSQL(s), 1);
    // Assigned rather than added, so that 0x100000 stands alone. With 0x10000000 beside it the
    // answer below turns to 0.
    s->conn.conn.flags1 = 0x100000;
    EXPECT_EQ(CsvIsVardaV2(s), 1);
    s->conn.conn.flags1 = 0x100000 | 0x10000000;
    EXPECT_EQ(CsvIsVardaV2(s), 0);
}

TEST_F(Settings, NoteSharingRulesComeFromTheSecondSystemMask) {
    std::uint32_t mask2 = 0;
    // The script refers to mask2, so each logon in the loop below picks up the mask set just
    // before it.
    script_.login = [&](KovServer* c, const char* u, const char* p, KovUser* row) -> KovCS {
        c->system = static_cast<KovSystem*>(std::calloc(1, sizeof(KovSystem)));
        c->system->sys_mask2 = mask2;
        return Accepts()(c, u, p, row);
    };
    const struct {
        std::uint32_t mask;
        int share_default;
    } cases[] = {{0x8 | 0x10, 0}, {0x10 | 0x20, 1}, {0x20, 2}, {0, 0}};
    // The bits have an order of precedence: 0x8 beats 0x10 and gives 0, 0x10 beats 0x20 and gives
    // 1, and 0x20 alone gives 2. No bit at all also gives 0.
    for (const auto& c : cases) {
        mask2 = c.mask;
        CsvServer* s = LogOn();
        EXPECT_EQ(CsvGetAnnAddShareDefault(s), c.share_default) << c.mask;
        EXPECT_EQ(CsvGetSysMask2(s), c.mask);
    }
}

TEST_F(Settings, LogIdMasksAliasAndIdleTime) {
    CsvServer* s = LogOn();
    CsvSetLogId(s, 99);
    EXPECT_EQ(CsvGetLogId(s), 99);
    EXPECT_EQ(s->conn.msg_info.pid, 99);

    // The last argument decides which masks take effect: 0 leaves the system log mask at zero, 1
    // stores the first two masks but not the third, and -1 stores the third as well.
    CsvSetMsgLogMask(s, 1, 2, 3, 0);
    EXPECT_EQ(s->conn.msg_info.syslog_mask, 0u);
    CsvSetMsgLogMask(s, 1, 2, 3, 1);
    EXPECT_EQ(s->conn.msg_info.syslog_mask, 1u);
    EXPECT_EQ(s->conn.msg_info.exitlog_mask, 2u);
    EXPECT_EQ(s->conn.msg_info.applgrp_log_mask, 0u);
    CsvSetMsgLogMask(s, 4, 5, 6, -1);
    EXPECT_EQ(s->conn.msg_info.log_override, -1);
    EXPECT_EQ(s->conn.msg_info.applgrp_log_mask, 6u);

    CsvSetUserAlias(s, "night shift");
    EXPECT_STREQ(CsvGetUserAlias(s), "night shift");
    // An empty alias is ignored and the previous one stays; one that is too long is cut to 128
    // characters, as the 200 letters below show.
    CsvSetUserAlias(s, "");
    EXPECT_STREQ(CsvGetUserAlias(s), "night shift");
    const std::string long_alias(200, 'a');
    CsvSetUserAlias(s, long_alias.c_str());
    EXPECT_EQ(std::string(CsvGetUserAlias(s)), long_alias.substr(0, 128));

    CsvSetServerLastUsed(s, 12345);
    EXPECT_EQ(CsvGetServerLastUsed(s), 12345);
    // A nonzero limit is set first so that its reset to 0 is visible. The last use also moves to
    // the largest 64-bit value, which no later clock reading can exceed.
    s->conn.sec_id->time_out = 60;
    CsvSetServerNoTimeOut(s);
    EXPECT_EQ(CsvGetServerLastUsed(s), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(s->conn.sec_id->time_out, 0);

    // Only the scripted result 15 is reported as a timeout here; another nonzero result, 1, is
    // not.
    script_.timeout = [](KovServer*) -> KovCS { return 15; };
    EXPECT_EQ(CsvServerHasTimedout(s), 1);
    script_.timeout = [](KovServer*) -> KovCS { return 1; };
    EXPECT_EQ(CsvServerHasTimedout(s), 0);
}

TEST_F(Settings, ProcessOptionsAndTheDocumentTypeTable) {
    CsState& g = CsGlobals();
    // The defaults must be checked before the setter below changes the delimiter, which is passed
    // as one character and kept as a string.
    EXPECT_TRUE(g.tokenize_sql);
    EXPECT_EQ(g.col_sep_chars, 3);
    EXPECT_STREQ(g.in_delimiter, " ");
    CsvSetInOperatorDelimiter(',');
    EXPECT_STREQ(g.in_delimiter, ",");

    CsvDocumentTypeString rows[2] = {};
    rows[0].type = 'A';
    std::strcpy(rows[0].text, "AFP");
    rows[1].type = 'L';
    std::memset(rows[1].text, 'x', sizeof rows[1].text);  // not ended: cut in the copy
    CsvSetDocumentTypeStrings(rows, 2);
    ASSERT_EQ(g.doc_type_string_count, 2);
    EXPECT_STREQ(g.doc_type_strings[0].text, "AFP");
    EXPECT_EQ(std::strlen(g.doc_type_strings[1].text), 100u);
    // A count of 0 removes the table even though rows is not null.
    CsvSetDocumentTypeStrings(rows, 0);
    EXPECT_EQ(g.doc_type_string_count, 0);
    EXPECT_EQ(g.doc_type_strings, nullptr);
}

TEST_F(Settings, ShorthandLettersAndCharacterSets) {
    const char* rest = nullptr;
    // The letter matches in either case, and rest then points just behind it in the caller's text.
    EXPECT_EQ(CsShorthandCharacter("t-3", 'T', &rest), 1);
    EXPECT_STREQ(rest, "-3");
    EXPECT_EQ(CsShorthandCharacter("x-3", 'T', &rest), 0);
    EXPECT_EQ(CsShorthandCharacter("", 'T', &rest), 0);
    const char* set = "+-";
    // The result points into the set itself, so the position of the character can be read from it.
    EXPECT_EQ(CsCharInSet('-', set), set + 1);
    EXPECT_EQ(CsCharInSet('*', set), nullptr);
}

}  // namespace zelcsvlg_settings_test
