// The status conversion: every request-layer result by operation kind into
// the library's result and reason, the inserts a result fills, and the
// server message a status points at.
#include <cstring>

#include "tests/client/csvtest.h"
#include "wire/zelxport.h"

namespace zelcsvlg_status_test {

using namespace zelcsvtest;

// One row of the conversion table: a request-layer result and an operation kind go in, and the
// expected rc and reason come out.
struct Case {
    KovCS result;
    int kind;
    long rc;
    long reason;
};

class Conversion : public ScriptedTest {};

TEST_F(Conversion, ResultsByKindBecomeResultAndReason) {
    // The kind often decides the reason: 6 gives 8 for kind 1, 85 for kind 42 and 0 for kind 0. It
    // can change rc too, as 10 gives 4 for kind 12 but 9 for kind 2. Some nonzero results, such as
    // 17 and -3 with kind 3, count as success.
    const Case cases[] = {
        {0, 1, 0, 0},    {17, 3, 0, 0},  {-3, 3, 0, 0},  {160, 14, 0, 0}, {1, 2, 2, 0},
        {10, 12, 4, 49}, {10, 2, 9, 50}, {5, 4, 9, 93},  {5, 3, 9, 7},    {5, 24, 9, 12},
        {5, 56, 9, 93},  {6, 64, 9, 9},  {6, 2, 9, 9},   {6, 0, 9, 0},    {6, 1, 9, 8},
        {8, 12, 9, 13},  {8, 63, 9, 94}, {8, -1, 9, 9},  {12, 1, 3, 0},   {13, 1, 6, 35},
        {15, 7, 7, 6},   {16, 3, 9, 2},  {3, 3, 9, 34},  {7, 3, 9, 33},   {9, 3, 9, 1},
        {11, 3, 9, 7},   {14, 3, 9, 36}, {6, 42, 9, 85}, {6, 48, 9, 87},  {6, 36, 9, 25},
    };
    CsvServer* s = LogOn();
    for (const Case& c : cases) {
        CsvStatus st{};
        const CsvStatus back = CsConvertReturnCode(&st, s, c.result, c.kind);
        EXPECT_EQ(st.rc, c.rc) << c.result << " kind " << c.kind;
        EXPECT_EQ(st.reason, c.reason) << c.result << " kind " << c.kind;
        EXPECT_EQ(back.rc, st.rc);
        // The inserts belong to the session and the status only points at them, so they must not
        // be used after the session is gone.
        EXPECT_EQ(st.inserts, &s->inserts);
        EXPECT_EQ(st.decimal_position, 0);
    }
}

TEST_F(Conversion, NoConnectionNamesTheServerInTheFirstInsert) {
    CsvServer* s = LogOn("archive-one:1445");
    CsvStatus st{};
    CsConvertReturnCode(&st, s, 2, 3);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 4);
    ASSERT_NE(st.inserts, nullptr);
    EXPECT_EQ(st.inserts->insert[0].kind, CSV_INSERT_TEXT);
    // The port is left out: "archive-one:1445" was given at logon, but the insert holds only the
    // host.
    EXPECT_STREQ(st.inserts->insert[0].value.text, "archive-one");
}

TEST_F(Conversion, AMissingTransportNamesItsLibraryInACopy) {
    CsvServer* s = LogOn();
    char name[] = "libmytransport.so";
    KovXPORTP_SetLibraryName(&s->conn.conn, name);
    CsvStatus st{};
    CsConvertReturnCode(&st, s, 4, 3);
    // The name is taken off the connection and then overwritten before the insert is read, so the
    // check passes only if the conversion made its own copy.
    KovXPORTP_SetLibraryName(&s->conn.conn, nullptr);
    std::memset(name, 'x', sizeof name - 1);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 5);
    EXPECT_STREQ(st.inserts->insert[0].value.text, "libmytransport.so");
}

// The rc and reason do not need a session; 13 with kind 1 gives the same 6 and 35 as in the table
// above.
TEST_F(Conversion, AStatusWithoutASessionHasNullPointers) {
    CsvStatus st{};
    CsConvertReturnCode(&st, nullptr, 13, 1);
    EXPECT_EQ(st.rc, 6);
    EXPECT_EQ(st.reason, 35);
    EXPECT_EQ(st.inserts, nullptr);
    EXPECT_EQ(st.server_message, nullptr);
    CsConvertReturnCode(&st, nullptr, 2, 1);  // no session to name the server
    EXPECT_EQ(st.reason, 4);
    EXPECT_EQ(st.inserts, nullptr);
}

TEST_F(Conversion, TheServerMessageIsTheSessionsCopyUntilTheNextConversion) {
    CsvServer* s = LogOn();
    std::strcpy(s->conn.msg_text, "first message");
    CsvStatus first{};
    CsConvertReturnCode(&first, s, 0, 3);
    // Changing the connection's text after the conversion must not show through the status.
    std::strcpy(s->conn.msg_text, "changed on the connection");
    ASSERT_NE(first.server_message, nullptr);
    EXPECT_STREQ(first.server_message, "first message");
    // A message of the full length is copied whole and ended.
    std::memset(s->conn.msg_text, 'm', sizeof s->conn.msg_text - 1);
    s->conn.msg_text[sizeof s->conn.msg_text - 1] = '\0';
    CsvStatus second{};
    CsConvertReturnCode(&second, s, 6, 3);
    // Both statuses point at the same buffer, so after the second conversion the first status
    // shows the second message. A caller who needs the earlier text must copy it before converting
    // again.
    EXPECT_EQ(second.server_message, first.server_message);
    EXPECT_EQ(std::strlen(second.server_message), 1024u);
}

}  // namespace zelcsvlg_status_test
