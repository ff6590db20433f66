// The security-id checks that need no catalogue: finding a number in the
// caller's security-id list, whether the caller sees a group row, and the
// holders decided by number and authority alone (no catalogue table is
// installed here, so any read would fail with 6).

#include "request/zelcs_secid.h"

#include <gtest/gtest.h>

#include <cstring>

#include "request/zelcs_session.h"

namespace zelcs_secid_test {

namespace {

struct Caller {
    explicit Caller(const char* list, std::int32_t user = 12, std::uint16_t authority = 0) {
        if (list != nullptr) std::strcpy(text, list);
        id.user = user;
        id.list = list != nullptr ? text : nullptr;
        id.authority = authority;
        server.sec_id = &id;
    }
    char text[64] = {};
    KovSecId id{};
    KovServer server{};
};

TEST(SecIds, NumberInTheCallersList) {
    const struct {
        const char* list;
        std::int32_t id;
        KovCS result;
    } cases[] = {
        {"IN (12, 80001)", 12, 0},
        {"IN (12, 80001)", 80001, 0},
        {"IN (12, 80001)", 1, kKovCSNotAuthorised},
        {"IN (12, 80001)", 800, kKovCSNotAuthorised},
        {"IN (12, 80001)", 8000, kKovCSNotAuthorised},
        {"IN (12, 80001)", 2, kKovCSNotAuthorised},
        {"IN (112, 80012, 12)", 12, 0},
        {"IN (12, 80001, 80002)", 80002, 0},
        {"= 12", 12, 0},
        {"= 12", 1, kKovCSNotAuthorised},
        {"= 12", 123, kKovCSNotAuthorised},
        {"=12", 12, kKovCSNotAuthorised},
        {"", 12, kKovCSNotAuthorised},
    };
    for (const auto& c : cases) {
        Caller caller(c.list);
        EXPECT_EQ(KovCSP_CheckSecIdToId(&caller.server, c.id), c.result) << c.list << " / " << c.id;
    }
    Caller none(nullptr);
    EXPECT_EQ(KovCSP_CheckSecIdToId(&none.server, 12), kKovCSNotAuthorised);
    KovServer logged_off{};
    EXPECT_EQ(KovCSP_CheckSecIdToId(&logged_off, 12), kKovCSNotAuthorised);
}

TEST(SecIds, CallerSeesGroupRow) {
    const std::int32_t mine[] = {80001, 80005};
    const struct {
        std::int32_t gid;
        std::int32_t owner;
        std::uint16_t authority;
        int visible;
    } cases[] = {
        {80001, 0, 0, 1},      // a member
        {80009, 80005, 0, 1},  // owned by one of the caller's groups
        {80009, 12, 0, 1},     // owned by the caller, not a member
        {80009, 13, 0, 0},     // someone else's
        {80009, 13, 0x20, 1},  // group administrator
        {80009, 13, 0x4, 1},   // system administrator
        {80009, 13, 0x8, 0},   // user administrator sees users only
    };
    for (const auto& c : cases) {
        Caller caller("IN (12, 80001, 80005)", 12, c.authority);
        KovGroup group{};
        group.gid = c.gid;
        group.id = c.owner;
        EXPECT_EQ(KovCSP_AccessGroup(&caller.server, &group, 2, mine), c.visible)
            << c.gid << " owner " << c.owner << " authority " << c.authority;
    }
}

TEST(SecIds, HoldersDecidedWithoutTheCatalogue) {
    KovCS_SetLogonReads(nullptr);
    const struct {
        std::int32_t holder;
        std::uint16_t authority;
        int visible;
    } cases[] = {
        {0, 0, 1},         // everybody
        {12, 0, 1},        // the caller
        {13, 0x8, 1},      // user administrator
        {13, 0x4, 1},      // system administrator
        {80007, 0x20, 1},  // group administrator
    };
    for (const auto& c : cases) {
        Caller caller("= 12", 12, c.authority);
        int visible = -1;
        EXPECT_EQ(KovCSP_IdAccess(&caller.server, c.holder, 0, nullptr, &visible), 0) << c.holder;
        EXPECT_EQ(visible, c.visible) << c.holder;
    }
    // Anything further needs the catalogue, which is missing here.
    Caller caller("= 12");
    int visible = -1;
    EXPECT_EQ(KovCSP_IdAccess(&caller.server, 13, 0, nullptr, &visible), kKovCSFailed);
    EXPECT_EQ(visible, 0);
}

TEST(SecIds, FirstGroupIdDefault) {
    KovServer server{};
    EXPECT_EQ(KovCSP_MinGid(&server), 80001);
    KovSystem system{};
    server.system = &system;
    EXPECT_EQ(KovCSP_MinGid(&server), 80001);
    system.min_gid = 90000;
    EXPECT_EQ(KovCSP_MinGid(&server), 90000);
}

}  // namespace
}  // namespace zelcs_secid_test
