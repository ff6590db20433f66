// Tests of the utilities: the wildcard matcher, the elapsed-time timer and
// the small text helpers.
#include "platform/zelutils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace zelutils_test {

namespace {

TEST(Substring, MatchesWholeTexts) {
    struct Case {
        const char* pattern;
        const char* text;
        int expected;
    } cases[] = {
        {"a%c", "ac", 1},
        {"a%c", "abbbc", 1},
        {"a%c", "abcbc", 1},
        {"a%c", "abcb", 0},
        {"a%c", "ab", 0},
        {"%b%", "abc", 1},
        {"%b%", "ac", 0},
        {"a*", "axyz", 1},
        {"a*", "xa", 0},
        {"*", "", 1},
        {"%", "anything", 1},
        {"abc", "abc", 1},
        {"abc", "abd", 0},
        {"abc", "ABC", 0},  // case matters
        {"abc", "abcd", 0},
        {"abc", "ab", 0},
        {"", "", 1},
        {"", "a", 0},
        // A run of single wildcards before '%' or '*' joins the any-run.
        {"a_%", "a", 1},
        {"a_%", "abc", 1},
        {"?*", "", 1},
        {"%_%", "", 1},
        {"a%%b", "ab", 1},
        // '_' and '?' alone stand for exactly one character each.
        {"a?c", "abc", 1},
        {"a?c", "ac", 0},
        {"a?c", "abbc", 0},
        {"a__c", "abbc", 1},
        {"a__c", "abc", 0},
        {"_", "", 0},
        {"?", "x", 1},
        {"a?", "a", 0},  // never reads past the end of the text
        {"%a?", "xab", 1},
        // Any-runs that must try later occurrences of their literal.
        {"%ab", "aab", 1},
        {"%a", "bba", 1},
        {"%a", "bbab", 0},
        {"a%b%c", "aXbYc", 1},
        {"a%b%c", "aXcYb", 0},
        {"%ab%ab", "xabyaab", 1},
        {"%a?c%", "xabdabcz", 1},
        {"%a_c", "abcabd", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KovUTIL_Substring(c.pattern, c.text), c.expected)
            << "'" << c.pattern << "' ~ '" << c.text << "'";
}

TEST(Substring, NullAndLongPatterns) {
    EXPECT_EQ(KovUTIL_Substring(nullptr, "a"), 0);
    EXPECT_EQ(KovUTIL_Substring("a", nullptr), 0);
    // Patterns longer than any fixed element table.
    const std::string long_text(300, 'a');
    EXPECT_EQ(KovUTIL_Substring(long_text.c_str(), long_text.c_str()), 1);
    EXPECT_EQ(KovUTIL_Substring(long_text.c_str(), long_text.substr(1).c_str()), 0);
    // Many any-runs over a long text that almost matches: a backtracking
    // matcher takes exponential time here.
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += "%a";
    pattern += "%b";
    const std::string text(20000, 'a');
    EXPECT_EQ(KovUTIL_Substring(pattern.c_str(), text.c_str()), 0);
    EXPECT_EQ(KovUTIL_Substring(pattern.c_str(), (text + "b").c_str()), 1);
}

TEST(StripTrailingSpaces, CutsAndTrims) {
    struct Case {
        const char* text;
        size_t length;
        const char* expected;
    } cases[] = {
        {"abcdef", 3, "abc"}, {"   ", 0, ""},     {"ab  ", 0, "ab"}, {"ab  cd ", 0, "ab  cd"},
        {"ab   ", 3, "ab"},   {"abc", 10, "abc"}, {"", 0, ""},       {"ab\t ", 0, "ab\t"},
        {" a", 0, " a"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%s", c.text);
        EXPECT_EQ(KovUTIL_StripTrailingSpaces(buffer, c.length), buffer);
        EXPECT_STREQ(buffer, c.expected) << "'" << c.text << "' " << c.length;
    }
    EXPECT_EQ(KovUTIL_StripTrailingSpaces(nullptr, 3), nullptr);

    // A fixed-width value that fills its field without a terminator.
    char field[7] = {'a', 'b', ' ', ' ', 'X', 'Y', 'Z'};
    EXPECT_STREQ(KovUTIL_StripTrailingSpaces(field, 4), "ab");
    EXPECT_EQ(field[5], 'Y');
}

TEST(GetNextChar, StepsTheCode) {
    EXPECT_EQ(KovUTIL_GetNextChar('A'), 'B');
    EXPECT_EQ(KovUTIL_GetNextChar('Z'), '[');
    EXPECT_EQ(KovUTIL_GetNextChar('\x7f'), -128);
    EXPECT_EQ(KovUTIL_GetNextChar('\xff'), 0);
}

TEST(Timer, MeasuresElapsedSeconds) {
    KovTimer timer;
    EXPECT_EQ(KovUTIL_StartTime(&timer), &timer);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double short_wait = KovUTIL_StopTime(&timer);
    EXPECT_GE(short_wait, 0.019);
    EXPECT_LT(short_wait, 5.0);

    // A start 1.5 seconds back, without waiting for it.
    KovUTIL_StartTime(&timer);
    timer.milliseconds -= 500;
    timer.seconds -= 1;
    if (timer.milliseconds < 0) {
        timer.milliseconds += 1000;
        timer.seconds -= 1;
    }
    const double elapsed = KovUTIL_StopTime(&timer);
    EXPECT_NEAR(elapsed, 1.5, 0.05);
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", 1.5);
    EXPECT_STREQ(text, "1.500");
}

}  // namespace
}  // namespace zelutils_test
