// The archive storage classes: full names as ObjectName composes them,
// equality of names, errors that own their explanation, results copied
// deeply, and the query-order values outside 1 to 5.
#include "storage/zelsmsms.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zelsmsms_test {

namespace {

TEST(ObjectNameTest, FullNames) {
    struct Case {
        ObjectName name;
        const char* full;
    } cases[] = {
        {ObjectName(), "///"},
        {ObjectName("AAA", "DOC", "1FAA1", nullptr, "INST"), "/AAA/DOC/1FAA1"},
        // A part that already begins with the separator gets none before it.
        {ObjectName("/AAA", "DOC", "1FAA1"), "/AAA/DOC/1FAA1"},
        {ObjectName("AAA", "/RES", "/5"), "/AAA/RES/5"},
        // An absent part counts as empty.
        {ObjectName("AAA", nullptr, nullptr, nullptr, nullptr), "/AAA//"},
        {ObjectName(nullptr, "DOC", "X"), "//DOC/X"},
        // Another separator.
        {ObjectName("AAA", "DOC", "1FAA1", "", "", '|'), "|AAA|DOC|1FAA1"},
    };
    for (auto& c : cases) EXPECT_STREQ(c.name.name(), c.full);
}

TEST(ObjectNameTest, NameRecomposesAfterAPartChanges) {
    ObjectName name("AAA", "DOC", "1FAA1");
    EXPECT_STREQ(name.name(), "/AAA/DOC/1FAA1");
    name.object("2FAA7");
    EXPECT_STREQ(name.name(), "/AAA/DOC/2FAA7");
    name.location("RES");
    name.object("");
    EXPECT_STREQ(name.name(), "/AAA/RES/");
    name.object(nullptr);
    EXPECT_STREQ(name.name(), "/AAA/RES/");

    // A copy forgets the composed name and composes its own.
    ObjectName copy = name;
    name.object("9");
    EXPECT_STREQ(copy.name(), "/AAA/RES/");
    copy = name;
    EXPECT_STREQ(copy.name(), "/AAA/RES/9");
}

TEST(ObjectNameTest, Equality) {
    const ObjectName base("AAA", "DOC", "1FAA1", nullptr, "INST");
    struct Case {
        ObjectName other;
        bool equal;
    } cases[] = {
        {ObjectName("AAA", "DOC", "1FAA1", nullptr, "INST"), true},
        // The separator is not compared.
        {ObjectName("AAA", "DOC", "1FAA1", nullptr, "INST", '|'), true},
        {ObjectName("AAB", "DOC", "1FAA1", nullptr, "INST"), false},
        {ObjectName("AAA", "RES", "1FAA1", nullptr, "INST"), false},
        {ObjectName("AAA", "DOC", "1FAA2", nullptr, "INST"), false},
        {ObjectName("AAA", "DOC", "1FAA1", nullptr, "OTHER"), false},
        // A part that is none equals only a part that is none.
        {ObjectName("AAA", "DOC", "1FAA1", "", "INST"), false},
        {ObjectName("AAA", "DOC", "1FAA1", nullptr, nullptr), false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(base == c.other, c.equal) << c.other.name();
        EXPECT_EQ(c.other == base, c.equal) << c.other.name();
    }
}

TEST(SMSErrorTest, OwnsItsExplanation) {
    SMSError error(kSMSRCStorageManager, 2, 28);
    EXPECT_EQ(error.explanation(), nullptr);
    error.explanation("no room");
    error.reason(5);
    EXPECT_STREQ(error.explanation(), "no room");
    EXPECT_EQ(error.rc(), 2);
    EXPECT_EQ(error.reason(), 5);

    SMSError copy = error;
    error.explanation("changed");
    EXPECT_STREQ(copy.explanation(), "no room");

    // Assigning an error without explanation leaves none.
    copy = SMSError(kSMSRCStorageManager, 124, 2);
    EXPECT_EQ(copy.explanation(), nullptr);
    EXPECT_EQ(copy.rc(), 124);
    // Assigning an error to itself keeps it.
    const SMSError& same = copy;
    copy = same;
    EXPECT_EQ(copy.rc(), 124);
}

TEST(SMSResultTest, CopiesAreDeep) {
    SMSError error(kSMSRCStorageManager, 2, 5);
    error.explanation("disk error");
    StoreResult* stored = new StoreResult(ObjectName("AAA", "DOC", "1FAA1"), 100);
    stored->error(error);
    StoreResult copy = *stored;
    delete stored;
    EXPECT_EQ(copy.storedBytes(), 100u);
    EXPECT_STREQ(copy.error().explanation(), "disk error");

    RetrieveResult retrieved(ObjectName(), 7);
    RetrieveResult other;
    other = retrieved;
    EXPECT_EQ(other.retrievedBytes(), 7u);
    EXPECT_EQ(other.error().rc(), 0);
    EXPECT_EQ(TransactionResult(1, 0).error().rc(), 0);
    EXPECT_EQ(RemoveResult().error().explanation(), nullptr);
}

TEST(QueryResultTest, QueryOrderValues) {
    const QueryResult result(ObjectName(), 11, 12, 13, 14, 15, kKovSMSLocationOnline);
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(result.getQOrder(n), static_cast<unsigned>(10 + n));
    EXPECT_EQ(result.getQOrder(0), 0u);
    EXPECT_EQ(result.getQOrder(6), 0u);
    EXPECT_EQ(result.getQOrder(-1), 0u);
}

}  // namespace
}  // namespace zelsmsms_test
