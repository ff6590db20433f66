// Table names, table spaces and engine literals.
#include "db/zeldbdef.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zeldbdef_test {

TEST(DbDef, NamesAndTablespaces) {
    struct Case {
        int index;
        const char* table;
        const char* space;
    } cases[] = {
        {0, "ZELAG", "ZELAGT"},          {3, "ZELAGFLDALIAS", "ZELAGFAT"},
        {22, "ZELPRTUSR", "ZELPRUST"},   {26, "ZELSYS", "ZELSYST"},
        {29, "ZELUSRGRPID", "ZELUSGIT"}, {30, "ZELRDBUNDT", "ZELRBUNT"},
        {42, "ZELRDLMT", "ZELRLMTT"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(KovDBDEF_GetTable(c.index), c.table) << c.index;
        EXPECT_STREQ(KovDBDEF_GetTablespace(c.index), c.space) << c.index;
    }
    for (int i = 0; i < kKovTblCount; ++i) EXPECT_LE(std::strlen(KovDBDEF_GetTablespace(i)), 8u);
    EXPECT_EQ(KovDBDEF_GetTable(-1), nullptr);
    EXPECT_EQ(KovDBDEF_GetTable(43), nullptr);
    EXPECT_EQ(KovDBDEF_GetTablespace(43), nullptr);
}

TEST(DbDef, EngineLiterals) {
    struct Case {
        int kind;
        unsigned char byte;
        const char* text;
    } cases[] = {
        {0, 0, "x'00'"},   {0, 0xAB, "x'AB'"}, {1, 0, "0x20"},
        {1, 0x41, "0x41"}, {2, 0x0F, "'0F'"},  {3, 'Q', "Q"},
    };
    for (const Case& c : cases) {
        char buffer[kKovDBDEFBitStringSize];
        EXPECT_EQ(KovDBDEF_BitString(c.kind, c.byte, buffer), c.kind);
        EXPECT_STREQ(buffer, c.text) << c.kind << " " << int(c.byte);
    }

    const char *uid, *start, *stop, *res;
    EXPECT_EQ(KovDBDEF_ReservedNames(2, &uid, &start, &stop, &res), 2);
    EXPECT_EQ(std::string(uid) + start + stop + res, "user_uidstart_datestop_dateres_id");
    EXPECT_EQ(KovDBDEF_ReservedNames(0, &uid, nullptr, nullptr, &res), 0);
    EXPECT_STREQ(uid, "uid");
    EXPECT_STREQ(res, "resource");

    char byte = 'x';
    char blank[2];
    EXPECT_EQ(KovDBDEF_BlankString(7, &byte, blank), 7);
    EXPECT_EQ(byte, 0);
    EXPECT_STREQ(blank, " ");

    char small[4];
    EXPECT_EQ(KovDBDEF_MakeEmptyString(3, small, sizeof small, "abcdef"), 3);
    EXPECT_STREQ(small, "abc");  // cut to the buffer, never past it
    KovDBDEF_MakeEmptyString(3, small, sizeof small, nullptr);
    EXPECT_STREQ(small, "");
}
}  // namespace zeldbdef_test
