// The storage front end's version: the archive storage bridge's fixed text,
// written over whatever the buffer held, with no storage configured at all.

#include "storage/zelcssm.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(StorageVersion, IsTheBridgesFixedTextWithNoStorageConfigured) {
    KovServer server{};
    char version[kKovCSSMVersionSize];
    std::memset(version, 'x', sizeof version);
    EXPECT_EQ(KovCSSM_Version(&server, version), 0);
    EXPECT_STREQ(version, "5.4.0");
    EXPECT_EQ(KovCSSM_Version(&server, nullptr), 6);
}

}  // namespace
