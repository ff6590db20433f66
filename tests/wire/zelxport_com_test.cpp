// Call-table tests: the built-in table, and which alternative transport
// libraries are accepted (all 16 entries, version 7, KovCOM_GetFuncs
// exported) or refused, with the table left empty and nothing loaded after a
// refusal. The libraries are variants of xport_testlib.cpp.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wire/zelsock.h"
#include "wire/zelxport.h"

namespace zelxport_com_test {

namespace {

// Views the table as an array of pointers, so that an entry can be reached by number: slot 0 is
// the library member, slots 1 to 16 are the functions. This holds only while the struct is a plain
// run of pointer-sized members in that order.
void** Slots(KovCOMFuncs* t) {
    return reinterpret_cast<void**>(t);
}

KovConnectInfo Block(uint16_t kind) {
    KovConnectInfo info{};
    info.kind = kind;
    return info;
}

TEST(XportCallTable, BuiltInFillsSixteenEntriesAndLeavesSlotZeroEmpty) {
    for (uint16_t kind : {kKovConnLocal, kKovConnTcpIp}) {
        KovConnectInfo info = Block(kind);
        KovCOMFuncs table;
        // The fill pattern makes a slot that KovXPORTP_InitFunc leaves untouched show up in the
        // comparison below. The second table is not filled first, so KovCOM_GetFuncs has to write
        // every slot, slot 0 included.
        std::memset(&table, 0xAB, sizeof table);
        ASSERT_EQ(KovXPORTP_InitFunc(&info, &table, kind == kKovConnLocal ? 1 : 0), 0);
        KovCOMFuncs builtin;
        KovCOM_GetFuncs(&builtin);
        EXPECT_EQ(table.library, nullptr);
        EXPECT_EQ(std::memcmp(&table, &builtin, sizeof table), 0);
        for (int slot = 1; slot <= 16; ++slot) {
            EXPECT_NE(Slots(&table)[slot], nullptr) << kKovCOMSlotNames[slot];
        }
        EXPECT_EQ(table.Version(), 7);
        EXPECT_EQ(table.Init(), 6);
        EXPECT_EQ(table.Term(), 6);
        KovXPORTP_TermFunc(&table);
        // Recv is the sample that shows the function entries are cleared as well, since library
        // was already null before the call.
        EXPECT_EQ(table.Recv, nullptr);
    }
}

TEST(XportCallTable, LibraryNameComesFromTheFieldOfTheConnectionKind) {
    KovConnectInfo local = Block(kKovConnLocal);
    KovConnectInfo remote = Block(kKovConnTcpIp);
    KovXPORTP_SetLibraryName(&local, "a.so");
    KovXPORTP_SetLibraryName(&remote, "b.so");
    EXPECT_STREQ(KovXPORTP_LibraryName(&local), "a.so");
    EXPECT_STREQ(KovXPORTP_LibraryName(&remote), "b.so");
    // A local connection's name must not reach reserved2, nor a TCP/IP connection's name
    // reserved1; a mix-up of the two kinds would leave one of them nonzero.
    EXPECT_EQ(local.reserved2, 0);
    EXPECT_EQ(remote.reserved1, 0);
}

struct LibraryCase {
    const char* what;
    const char* path;
    int result;
};

TEST(XportCallTable, AlternativeLibraryAcceptedOnlyWhenCompleteAndVersionSeven) {
    const LibraryCase cases[] = {
        {"complete, Options found by name", TESTLIB_GOOD, 0},
        {"no KovCOM_GetFuncs", TESTLIB_NOGETFUNCS, 4},
        {"version 6", TESTLIB_VERSION6, 4},
        {"version 8", TESTLIB_VERSION8, 4},
        {"Options neither filled nor exported", TESTLIB_NOOPTIONS, 4},
        {"cannot be loaded", "/nonexistent/libnothing.so", 4},
    };
    for (const LibraryCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint16_t kind : {kKovConnLocal, kKovConnTcpIp}) {
            KovConnectInfo info = Block(kind);
            KovXPORTP_SetLibraryName(&info, c.path);
            KovCOMFuncs table;
            // The table starts as garbage, so a refusal has to clear it; returning 4 without
            // touching it would fail the comparison with an empty table.
            std::memset(&table, 0xCD, sizeof table);
            ASSERT_EQ(KovXPORTP_InitFunc(&info, &table, 0), c.result);
            if (c.result != 0) {
                // Nothing of a refused library stays in the table.
                KovCOMFuncs empty{};
                EXPECT_EQ(std::memcmp(&table, &empty, sizeof table), 0);
                continue;
            }
            ASSERT_NE(table.library, nullptr);
            // No built-in entry is mixed into a library's table.
            KovCOMFuncs builtin;
            KovCOM_GetFuncs(&builtin);
            for (int slot = 1; slot <= 16; ++slot) {
                // The library brings its own functions, so an address equal to the built-in one
                // would mean that a gap had been filled from the built-in table.
                EXPECT_NE(Slots(&table)[slot], Slots(&builtin)[slot]) << kKovCOMSlotNames[slot];
            }
            EXPECT_EQ(table.Version(), 7);
            EXPECT_EQ(table.HostInfo(nullptr, nullptr, nullptr), 6);
            KovXPORTP_TermFunc(&table);
            EXPECT_EQ(table.library, nullptr);
        }
    }
}

TEST(XportCallTable, BareLibraryNameIsLookedForInTheExitDirectory) {
    std::string path = TESTLIB_GOOD;
    // Splits the path at its last slash: "/x/lib.so" gives the directory "/x" and the bare name
    // "lib.so". TESTLIB_GOOD therefore has to contain a slash.
    const size_t slash = path.rfind('/');
    KovConnectInfo info = Block(kKovConnTcpIp);
    std::snprintf(info.exit_dir, sizeof info.exit_dir, "%s", path.substr(0, slash).c_str());
    const std::string name = path.substr(slash + 1);
    KovXPORTP_SetLibraryName(&info, name.c_str());
    KovCOMFuncs table;
    ASSERT_EQ(KovXPORTP_InitFunc(&info, &table, 0), 0);
    EXPECT_NE(table.library, nullptr);
    KovXPORTP_TermFunc(&table);

    info.exit_dir[0] = '\0';
    // The same bare name with another directory is refused, which shows that the first call found
    // the library through exit_dir.
    std::snprintf(info.exit_dir, sizeof info.exit_dir, "/nonexistent");
    EXPECT_EQ(KovXPORTP_InitFunc(&info, &table, 0), 4);
}

}  // namespace
}  // namespace zelxport_com_test
