// The archive plug-in zelsmkesta, through the sessions it builds: the
// files it keeps and their modes, versions and what each kind of removal
// takes, names that are refused before anything is written, retention
// protection, whole objects for nodes that cannot return parts, many
// threads on one object, a store killed half way, its settings, and its
// root named by zelinit and found from its own place in an install tree.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/storage/kesta_kit.h"

namespace zelsmkesta_test {

namespace {

using kestatest::FilesBelow;
using kestatest::Mode;

// The group text handed to each SMS call below. It shows up in no expected path, so the place of a
// file depends on the instance, node, group and location only.
constexpr const char* kGroup = "Statements";

// The location comes before the group here, although ObjectName takes the group first. An empty
// object gives a name ending in a slash, "/AAA/DOC/", which the refusal test compares against. The
// "INST" passed here does not choose the directory: with no instance in the server record, the
// same name ends up below "_".
ObjectName Name(const char* object, const char* location = "DOC", const char* group = "AAA") {
    return ObjectName(group, location, object, nullptr, "INST");
}

// The stored size is compared only on success, so a test that expects a refusal can use this
// helper too. The length is passed in 32 bits, which limits the data to less than 4 GiB.
SMSError Store(SMS& sms, const ObjectName& name, const std::string& data) {
    StoreResult r =
        sms.store(kGroup, name, data.data(), static_cast<std::uint32_t>(data.size()), 1);
    if (r.error().rc() == 0) {
        EXPECT_EQ(r.storedBytes(), data.size());
    }
    return r.error();
}

// The bytes read, or the error's rc and reason as "rc/reason".
std::string Retrieve(SMS& sms, const ObjectName& name, std::uint32_t offset = 0,
                     std::uint32_t length = 0) {
    // A null pointer goes in, so the buffer comes from the call and belongs to this function
    // afterwards. Freeing null does nothing, so the one free below also serves a retrieve that
    // gave no buffer.
    char* data = nullptr;
    RetrieveResult r = sms.retrieve(kGroup, name, &data, offset, length, 0);
    std::string out = r.error().rc() == 0 ? std::string(data ? data : "", r.retrievedBytes())
                                          : std::to_string(r.error().rc()) + "/" +
                                                std::to_string(r.error().reason());
    std::free(data);
    return out;
}

// "rc/reason count" of a removal.
std::string Remove(SMS& sms, const ObjectName& name, const char* option = nullptr) {
    // A start value that no test expects: a count of 0 in the result shows that the call set it,
    // on refusals too.
    std::uint32_t count = 99;
    RemoveResult r = sms.remove(kGroup, name, option, &count);
    return std::to_string(r.error().rc()) + "/" + std::to_string(r.error().reason()) + " " +
           std::to_string(count);
}

// Fixture for tests that go through whole sessions. Start loads the plug-in into state_, and Build
// makes a session from it. A test that changes a ZEL_SMS_ setting or the instance half way ends
// its sessions, calls KovSMS_Shutdown and starts again, so that the new value is taken up.
class KestaTest : public kestatest::ArchiveTest {
  protected:
    // Starts the plug-in with the settings as they are and builds a session.
    std::unique_ptr<SMS> Session(int node_kind = 0, const char* logon = "node1") {
        EXPECT_EQ(Start(), 0);
        // ASSERT macros work only in functions that return void, so a failed start is handed on as
        // null, and the caller's ASSERT_TRUE ends the test.
        if (!state_.sms) return nullptr;
        SMSError error;
        auto sms = Build(node_kind, logon, &error);
        EXPECT_EQ(error.rc(), 0);
        return sms;
    }
    // Holds only for the logon "node1" and the instance "INST". Current objects lie directly in
    // this directory, superseded ones in its ".old" as name.number.
    std::string Doc() const { return root_ + "/INST/node1/AAA/DOC"; }
    std::string Res() const { return root_ + "/INST/node1/AAA/RES"; }
};

TEST_F(KestaTest, StoreRetrieveQueryRemove) {
    auto sms = Session();
    ASSERT_TRUE(sms);
    EXPECT_EQ(Store(*sms, Name("1FAA1"), "0123456789").rc(), 0);
    const std::string file = Path("node1", "AAA", "DOC", "1FAA1");
    EXPECT_EQ(zeltest::ReadFile(file), "0123456789");
    EXPECT_EQ(Mode(file), 0400);
    EXPECT_EQ(Mode(Doc()), 0700);
    EXPECT_EQ(Mode(root_ + "/INST"), 0700);

    // The arguments are offset and length, and a length of 0 means up to the end: from offset 4 of
    // these ten bytes come the last six. A range is not cut to fit: 8 + 3 = 11 is past 10, so it
    // fails as a whole.
    EXPECT_EQ(Retrieve(*sms, Name("1FAA1"), 2, 3), "234");
    EXPECT_EQ(Retrieve(*sms, Name("1FAA1"), 4), "456789");
    EXPECT_EQ(Retrieve(*sms, Name("1FAA1"), 0, 10), "0123456789");
    EXPECT_EQ(Retrieve(*sms, Name("1FAA1"), 8, 3), "2/" + std::to_string(ERANGE));
    EXPECT_EQ(Retrieve(*sms, Name("1FAA1"), 11), "2/" + std::to_string(ERANGE));
    // A range that holds no byte is no success either.
    EXPECT_EQ(Retrieve(*sms, Name("1FAA1"), 10), "2/" + std::to_string(ERANGE));

    // Taken while the file is still there, since the removal below deletes it. The query's order
    // words must match its device and inode.
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    QueryResult q = sms->query(kGroup, Name("1FAA1"), 0, 0);
    EXPECT_EQ(q.error().rc(), 0);
    EXPECT_EQ(q.getQOrder(1), 1u);
    EXPECT_EQ(q.getQOrder(2), static_cast<std::uint32_t>(st.st_dev));
    // The inode is split into a high word and a low word, so 0x100000002 gives 1 and then 2.
    // Widening to 64 bits first keeps the shift by 32 defined even where ino_t is narrower.
    EXPECT_EQ(q.getQOrder(3),
              static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_ino) >> 32));
    EXPECT_EQ(q.getQOrder(4), static_cast<std::uint32_t>(st.st_ino));
    EXPECT_EQ(q.getQOrder(5), 0u);

    EXPECT_EQ(Remove(*sms, Name("1FAA1")), "0/0 1");
    // FilesBelow lists files with their paths relative to the given directory. Directories as such
    // do not appear, so an empty list does not say that they are gone.
    EXPECT_EQ(FilesBelow(root_), std::vector<std::string>{});
    // Missing: 124, and the session's last error says so however often
    // it is asked.
    EXPECT_EQ(sms->query(kGroup, Name("1FAA1"), 0, 0).error().rc(), 124);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sms->lastError().rc(), 124);
    EXPECT_EQ(Retrieve(*sms, Name("1FAA1")), "124/" + std::to_string(ENOENT));
    EXPECT_EQ(sms->beginTransaction().error().rc(), 0);
    // A call that succeeds replaces the error kept from the failed one before it.
    EXPECT_EQ(sms->lastError().rc(), 0);
    EXPECT_EQ(sms->endTransaction(1).error().rc(), 0);
}

TEST_F(KestaTest, VersionsAndWhatEachRemovalTakes) {
    auto sms = Session();
    ASSERT_TRUE(sms);
    // Each store over an existing object moves the earlier copy to ".old" under the next number.
    // After three stores v1 is number 1, v2 is number 2, and v3 is the current file.
    for (const char* v : {"v1", "v2", "v3"}) EXPECT_EQ(Store(*sms, Name("1FAA1"), v).rc(), 0);
    for (const char* v : {"w1", "w2"}) EXPECT_EQ(Store(*sms, Name("2FAA1"), v).rc(), 0);
    for (const char* v : {"r1", "r2"}) EXPECT_EQ(Store(*sms, Name("5", "RES"), v).rc(), 0);
    EXPECT_EQ(Retrieve(*sms, Name("1FAA1")), "v3");
    EXPECT_EQ(zeltest::ReadFile(Doc() + "/.old/1FAA1.1"), "v1");
    EXPECT_EQ(zeltest::ReadFile(Doc() + "/.old/1FAA1.2"), "v2");
    EXPECT_EQ(Mode(Doc() + "/.old/1FAA1.2"), 0400);

    // An option text takes superseded versions only: of the object...
    EXPECT_EQ(Remove(*sms, Name("1FAA1"), ""), "0/0 0");
    // The count above is 0 although versions 1 and 2 of 1FAA1 went: it counts objects, not
    // superseded copies. The old copy of 2FAA1 is not touched.
    EXPECT_EQ(FilesBelow(Doc()), (std::vector<std::string>{".old/2FAA1.1", "1FAA1", "2FAA1"}));
    // ...or, with an empty object part, of the whole group.
    EXPECT_EQ(Remove(*sms, Name(""), ""), "0/0 0");
    // The name said DOC, yet the old copy of resource 5 is gone as well: a removal for the whole
    // group covers both locations.
    EXPECT_EQ(FilesBelow(root_ + "/INST/node1/AAA"),
              (std::vector<std::string>{"DOC/1FAA1", "DOC/2FAA1", "RES/5"}));
    EXPECT_EQ(Retrieve(*sms, Name("5", "RES")), "r2");

    // Without one, the object goes with all its versions.
    EXPECT_EQ(Store(*sms, Name("1FAA1"), "v4").rc(), 0);
    // Two files go here, v4 and the v3 it superseded, but they are one object, so the count is 1.
    EXPECT_EQ(Remove(*sms, Name("1FAA1")), "0/0 1");
    EXPECT_EQ(FilesBelow(Doc()), (std::vector<std::string>{"2FAA1"}));
    // A missing object is no failure.
    EXPECT_EQ(Remove(*sms, Name("1FAA1")), "0/0 0");
    EXPECT_EQ(Remove(*sms, Name("1FAA1", "DOC", "ZZZ")), "0/0 0");
}

TEST_F(KestaTest, AGapAmongTheVersionsOverwritesNone) {
    auto sms = Session();
    ASSERT_TRUE(sms);
    // Leaves v1 to v3 in ".old" as numbers 1 to 3, with v4 as the current file.
    for (const char* v : {"v1", "v2", "v3", "v4"}) EXPECT_EQ(Store(*sms, Name("1FAA1"), v).rc(), 0);
    // A removal that failed half way could leave versions 1 and 3 only.
    ASSERT_EQ(unlink((Doc() + "/.old/1FAA1.2").c_str()), 0);
    // With number 2 gone, two old files are left. A next number worked out from how many there are
    // would be 3 and would overwrite v3; the stores of v5 and v6 must add v4 and v5 without that.
    EXPECT_EQ(Store(*sms, Name("1FAA1"), "v5").rc(), 0);
    EXPECT_EQ(Store(*sms, Name("1FAA1"), "v6").rc(), 0);
    // Compares contents and not file names, so the test does not fix which numbers are used after
    // a gap. Only v2, deleted by hand above, may be absent.
    std::vector<std::string> kept;
    for (const std::string& f : FilesBelow(Doc() + "/.old"))
        kept.push_back(zeltest::ReadFile(Doc() + "/.old/" + f));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"v1", "v3", "v4", "v5"}));
    EXPECT_EQ(Retrieve(*sms, Name("1FAA1")), "v6");
}

TEST_F(KestaTest, PatternsAndTheWholeGroup) {
    auto sms = Session();
    ASSERT_TRUE(sms);
    // 1FAB1 differs from the pattern "1FAA*" only in its fourth character, so it shows that the
    // whole prefix is compared.
    for (const char* o : {"1FAA1", "1FAA2", "1FAB1", "2FAA1"}) {
        EXPECT_EQ(Store(*sms, Name(o), "old").rc(), 0);
        EXPECT_EQ(Store(*sms, Name(o), "new").rc(), 0);
    }
    EXPECT_EQ(Store(*sms, Name("5", "RES"), "res").rc(), 0);
    EXPECT_EQ(Store(*sms, Name("12", "RES"), "res").rc(), 0);
    EXPECT_EQ(Store(*sms, Name("1", "DOC", "BBB"), "other group").rc(), 0);

    // Four files go, a current and an old one for each of 1FAA1 and 1FAA2, and they count as two
    // objects.
    EXPECT_EQ(Remove(*sms, Name("1FAA*")), "0/0 2");
    EXPECT_EQ(FilesBelow(Doc()),
              (std::vector<std::string>{".old/1FAB1.1", ".old/2FAA1.1", "1FAB1", "2FAA1"}));
    EXPECT_EQ(Remove(*sms, Name("9*")), "0/0 0");

    // "*" reaches the resources too, and a store left unfinished.
    ASSERT_EQ(
        close(open((Doc() + "/.tmp.3FAA1.0123456789abcdef").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    // The four are 1FAB1, 2FAA1 and the resources 5 and 12. Their old copies and the unfinished
    // file go too but are not counted, and group BBB is left alone.
    EXPECT_EQ(Remove(*sms, Name("*")), "0/0 4");
    EXPECT_EQ(FilesBelow(root_), (std::vector<std::string>{"INST/node1/BBB/DOC/1"}));
}

TEST_F(KestaTest, NamesThatAreNotTheServersAreRefused) {
    auto sms = Session();
    ASSERT_TRUE(sms);
    // Covers separators and dot names in each part, empty and overlong parts, a location other
    // than DOC or RES, and the names the plug-in itself uses for old and unfinished files.
    const ObjectName names[] = {
        Name("a/b"),
        Name(".."),
        Name("../x"),
        Name("ABCDEFGHIJKL"),
        Name(""),
        Name("1FAA1", "XYZ"),
        Name("1FAA1", "DOC/.."),
        Name("1FAA1", "DOC", "AB/C"),
        Name("1FAA1", "DOC", ".."),
        Name("1FAA1", "DOC", ""),
        Name("1FAA1", "DOC", "ABCDEFGHI"),
        Name(".old"),
        Name(".tmp.1FAA1.x"),
    };
    // EINVAL, and not the ENOENT of a missing object, shows that the name itself was refused.
    const std::string einval = "2/" + std::to_string(EINVAL);
    for (const ObjectName& name : names) {
        SCOPED_TRACE(name.name());
        SMSError e = Store(*sms, name, "data");
        EXPECT_EQ(std::to_string(e.rc()) + "/" + std::to_string(e.reason()), einval);
        EXPECT_EQ(Retrieve(*sms, name), einval);
        EXPECT_EQ(sms->query(kGroup, name, 0, 0).error().rc(), 2);
        EXPECT_EQ(sms->lastError().reason(), EINVAL);
        // An empty object part with an option text is the whole group.
        if (std::string(name.name()) != "/AAA/DOC/") {
            EXPECT_EQ(Remove(*sms, name, ""), einval + " 0");
        }
        // Without an option text the empty object part is refused as well, so it cannot take a
        // group's current objects; that needs the pattern "*".
        EXPECT_EQ(Remove(*sms, name), einval + " 0");
    }
    // A pattern names objects for a removal only.
    EXPECT_EQ(Store(*sms, Name("1FAA*"), "data").reason(), EINVAL);
    EXPECT_EQ(Retrieve(*sms, Name("1FAA*")), einval);
    // A pattern and an option text do not go together, and a star is accepted only as the last
    // character.
    EXPECT_EQ(Remove(*sms, Name("1FAA*"), ""), einval + " 0");
    EXPECT_EQ(Remove(*sms, Name("1*2*")), einval + " 0");
    EXPECT_EQ(FilesBelow(root_), std::vector<std::string>{});

    // Node logons that are no directory names: no session.
    std::string long_name(65, 'n');
    // The last logon points into long_name, which has to outlive the loop.
    for (const char* logon : {"../x", ".hidden", "a/b", "..", long_name.c_str()}) {
        SMSError error;
        EXPECT_EQ(Build(0, logon, &error), nullptr) << logon;
        EXPECT_EQ(error.rc(), 2);
        EXPECT_EQ(error.reason(), EINVAL);
        // Building a std::string from null is undefined, so this check must end the test first.
        // The explanation must not repeat the refused logon.
        ASSERT_NE(error.explanation(), nullptr);
        EXPECT_EQ(std::string(error.explanation()).find(logon), std::string::npos);
    }
    // No logon: the node "default".
    auto plain = Build(0, "");
    ASSERT_TRUE(plain);
    EXPECT_EQ(Store(*plain, Name("1FAA1"), "x").rc(), 0);
    EXPECT_EQ(FilesBelow(root_), (std::vector<std::string>{"INST/default/AAA/DOC/1FAA1"}));
}

TEST_F(KestaTest, AnInstanceTextThatIsNoDirectoryName) {
    instance_ = "../up";
    // The server record points into instance_, so the string must stay unchanged while this
    // pointer is in use. The start accepts the text; it is refused only when a session is built.
    server_->conn.instance = instance_.data();
    ASSERT_EQ(Start(), 0);
    SMSError error;
    EXPECT_EQ(Build(0, "node1", &error), nullptr);
    EXPECT_EQ(error.reason(), EINVAL);
    // An empty one is "_".
    instance_ = "";
    // Set to null because the pointer into the old text must not be used once instance_ has been
    // assigned. Null counts as an empty instance.
    server_->conn.instance = nullptr;
    KovSMS_Shutdown(server_.get(), &state_);
    ASSERT_EQ(Start(), 0);
    auto sms = Build();
    ASSERT_TRUE(sms);
    EXPECT_EQ(Store(*sms, Name("1FAA1"), "x").rc(), 0);
    EXPECT_EQ(FilesBelow(root_), (std::vector<std::string>{"_/node1/AAA/DOC/1FAA1"}));
}

TEST_F(KestaTest, RetentionRefusesEveryRemoval) {
    {
        // The inner block ends this session before the shutdown further down, just as sms.reset()
        // does later.
        auto sms = Session();
        ASSERT_TRUE(sms);
        for (const char* v : {"v1", "v2"}) {
            EXPECT_EQ(Store(*sms, Name("1FAA1"), v).rc(), 0);
            EXPECT_EQ(Store(*sms, Name("5", "RES"), v).rc(), 0);
        }
    }
    const auto before = FilesBelow(root_);
    // With -1 even objects stored a moment ago are refused, whatever their age. The setting takes
    // effect only through the shutdown and new start that follow.
    setenv("ZEL_SMS_RETENTION_DAYS", "-1", 1);
    KovSMS_Shutdown(server_.get(), &state_);
    auto sms = Session();
    ASSERT_TRUE(sms);
    const std::string refused = "2302/248 0";
    EXPECT_EQ(Remove(*sms, Name("1FAA1")), refused);
    EXPECT_EQ(Remove(*sms, Name("1FAA*")), refused);
    EXPECT_EQ(Remove(*sms, Name("*")), refused);
    EXPECT_EQ(Remove(*sms, Name("1FAA1"), ""), refused);
    EXPECT_EQ(Remove(*sms, Name(""), ""), refused);
    EXPECT_EQ(Remove(*sms, Name("5", "RES")), refused);
    // A refused removal takes nothing at all, not even the superseded versions.
    EXPECT_EQ(FilesBelow(root_), before);
    EXPECT_EQ(Retrieve(*sms, Name("1FAA1")), "v2");
    // Nothing to remove is nothing to refuse.
    EXPECT_EQ(Remove(*sms, Name("7FAA1")), "0/0 0");
    // A store keeps the version it supersedes.
    EXPECT_EQ(Store(*sms, Name("1FAA1"), "v3").rc(), 0);
    EXPECT_EQ(Retrieve(*sms, Name("1FAA1")), "v3");

    // Server kind 3 has a code of its own.
    setenv("ZEL_SMS_SERVER_KIND", "3", 1);
    sms.reset();
    KovSMS_Shutdown(server_.get(), &state_);
    sms = Session();
    ASSERT_TRUE(sms);
    EXPECT_EQ(Remove(*sms, Name("1FAA1")), "15/248 0");
}

TEST_F(KestaTest, RetentionByAge) {
    // Two days are 172,800 seconds. The files start out younger than that and are later set back
    // by 259,200.
    setenv("ZEL_SMS_RETENTION_DAYS", "2", 1);
    auto sms = Session();
    ASSERT_TRUE(sms);
    EXPECT_EQ(Store(*sms, Name("1FAA1"), "v1").rc(), 0);
    EXPECT_EQ(Store(*sms, Name("1FAA1"), "v2").rc(), 0);
    EXPECT_EQ(Store(*sms, Name("2FAA1"), "x").rc(), 0);
    EXPECT_EQ(Remove(*sms, Name("1FAA1")), "2302/248 0");

    // Three days old: no longer protected. 2FAA1 is still young.
    const timespec old[2] = {{time(nullptr) - 3 * 86400, 0}, {time(nullptr) - 3 * 86400, 0}};
    // The age comes from the file's times, so the current file and its old version are both set
    // back.
    for (const char* f : {"/1FAA1", "/.old/1FAA1.1"})
        ASSERT_EQ(utimensat(AT_FDCWD, (Doc() + f).c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(Remove(*sms, Name("*")), "2302/248 0");
    // The count of 1 also shows that the refused "*" had spared 1FAA1, though it was old enough:
    // one young object stops the whole pattern.
    EXPECT_EQ(Remove(*sms, Name("1FAA1")), "0/0 1");
    EXPECT_EQ(FilesBelow(Doc()), (std::vector<std::string>{"2FAA1"}));
}

TEST_F(KestaTest, NodesThatCannotReturnPartsGetWholeObjects) {
    // The rounds share one root, so each store supersedes the copy of the round before. The
    // content is the same each time, so that does not affect the reads.
    for (int kind : {0, 1, 2, 3, 5, 6}) {
        auto sms = Session(kind);
        ASSERT_TRUE(sms);
        EXPECT_EQ(Store(*sms, Name("1FAA1"), "0123456789").rc(), 0);
        const bool whole = kind == 2 || kind == 3 || kind == 5;
        EXPECT_EQ(Retrieve(*sms, Name("1FAA1"), 2, 3), whole ? "0123456789" : "234") << kind;
        // Offset 50 is past the ten bytes. The kinds that get whole objects succeed even so,
        // because their range is ignored; the others get ERANGE.
        EXPECT_EQ(Retrieve(*sms, Name("1FAA1"), 50, 3),
                  whole ? "0123456789" : "2/" + std::to_string(ERANGE))
            << kind;
        sms.reset();
        KovSMS_Shutdown(server_.get(), &state_);
    }
}

TEST_F(KestaTest, ManyThreadsOnOneObject) {
    setenv("ZEL_SMS_FSYNC", "0", 1);
    // The plug-in is started once for all threads, and each thread then builds a session of its
    // own.
    ASSERT_EQ(Start(), 0);
    constexpr int kThreads = 16;
    constexpr int kRounds = 5;
    constexpr std::size_t kShared = 256 * 1024;
    std::vector<std::thread> threads;
    // One slot per thread, made before any thread starts, so the references stay valid and no two
    // threads write the same string. The threads note failures here because an ASSERT would only
    // leave the lambda, not the test.
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The things captured by
        // reference outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            auto sms = Build();
            std::string& failure = failures[t];
            if (!sms) {
                failure = "no session";
                return;
            }
            // "1FAAA" to "1FAAP": document names, which the server files under DOC.
            const std::string own_name = "1FAA" + std::string(1, static_cast<char>('A' + t));
            for (int round = 0; round < kRounds && failure.empty(); ++round) {
                // The size differs for each thread and round: thread 3 in round 2 writes 1302
                // bytes of 'd'. A copy from another round or thread therefore cannot pass as this
                // one.
                const std::string own(1000 + t * 100 + round, static_cast<char>('a' + t));
                const std::string shared(kShared, static_cast<char>('A' + t));
                if (Store(*sms, Name(own_name.c_str()), own).rc() != 0 ||
                    Store(*sms, Name("9FAA9"), shared).rc() != 0)
                    failure = "store failed";
                if (Retrieve(*sms, Name(own_name.c_str())) != own) failure = "own object differs";
                // The shared object is always one whole version.
                const std::string seen = Retrieve(*sms, Name("9FAA9"));
                // Each thread fills the shared object with its own letter, so a mix of two
                // threads' copies would hold two letters. The size is compared first, which also
                // catches an error text and keeps seen[0] from being read on an empty string.
                if (seen.size() != kShared || seen.find_first_not_of(seen[0]) != std::string::npos)
                    failure = "torn read of the shared object";
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;

    auto sms = Build();
    ASSERT_TRUE(sms);
    const std::string last = Retrieve(*sms, Name("9FAA9"));
    ASSERT_EQ(last.size(), kShared);
    EXPECT_EQ(last.find_first_not_of(last[0]), std::string::npos);
    // No version was lost: every store but the first left one behind.
    auto files = FilesBelow(Doc() + "/.old");
    // 16 threads times 5 rounds are 80 stores, so 79 superseded copies must be there. The prefix
    // with its dot leaves out the threads' own objects, whose old copies lie in the same
    // directory.
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::string& f) { return f.rfind("9FAA9.", 0) == 0; }),
              kThreads * kRounds - 1);
}

TEST_F(KestaTest, AStoreKilledHalfWayLeavesThePreviousVersion) {
    setenv("ZEL_SMS_FSYNC", "0", 1);
    auto sms = Session();
    ASSERT_TRUE(sms);
    // Large enough that the temporary file stays for a while and the polling below can catch it.
    constexpr std::size_t kSize = 4 * 1024 * 1024;
    ASSERT_EQ(Store(*sms, Name("1FAA1"), std::string(kSize, 'A')).rc(), 0);

    int started[2];
    ASSERT_EQ(pipe(started), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Stores version after version, telling the parent as each begins.
        close(started[0]);
        // Each letter is sent before its store begins, so the last one sent names the store under
        // way. _exit leaves without running the destructors and exit handlers copied from the
        // parent.
        for (char v = 'B';; ++v) {
            if (write(started[1], &v, 1) != 1) _exit(2);
            if (Store(*sms, Name("1FAA1"), std::string(kSize, v)).rc() != 0) _exit(1);
        }
    }
    // The parent must give up its own write end, or the loop that drains the pipe after the kill
    // would wait for ever.
    close(started[1]);
    // Killed while its third store writes its new version.
    char v = 0;
    // Returns once 'D' has been read, when the third store is about to begin.
    for (int stores = 0; stores < 3; ++stores) ASSERT_EQ(read(started[0], &v, 1), 1);
    auto writing = [&] {
        for (const std::string& f : FilesBelow(Doc()))
            if (f.rfind(".tmp.1FAA1.", 0) == 0) return true;
        return false;
    };
    // Waits for at least 10 seconds (100,000 times 100 microseconds) at most polls. If no
    // temporary file is seen, the child is killed anyway, and the checks below still hold.
    for (int polls = 0; polls < 100000 && !writing(); ++polls) usleep(100);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Once the child is reaped, its write end is closed, so the loop below takes the letters left
    // in the pipe and then meets the end.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The store it was killed in is the last one it announced: the third
    // may have ended before the kill, the temporary file seen then being
    // the next one's.
    for (char next = 0; read(started[0], &next, 1) == 1;) v = next;
    close(started[0]);
    // A store that failed in the child would have ended it through _exit, not by the signal.
    EXPECT_TRUE(WIFSIGNALED(status));

    // The version before, whole; or the new one, if it was made in time.
    auto fresh = Build();
    ASSERT_TRUE(fresh);
    const std::string seen = Retrieve(*fresh, Name("1FAA1"));
    ASSERT_EQ(seen.size(), kSize);
    EXPECT_EQ(seen.find_first_not_of(seen[0]), std::string::npos);
    // A temporary file still there means that store v had not finished, so the object must be the
    // one before: with v at 'D', all 'C'. Without one, the kill came either before the file was
    // made or after it took its place, and both letters are right.
    if (writing()) {
        EXPECT_EQ(seen[0], v - 1);
    } else {
        EXPECT_TRUE(seen[0] == v - 1 || seen[0] == v) << seen[0] << " " << v;
    }
    EXPECT_EQ(Mode(Doc() + "/1FAA1"), 0400);
}

// The entry points of the installed plug-in, called directly.
class KestaEntryTest : public kestatest::ArchiveTest {
  protected:
    // If an ASSERT fails here, gtest skips the test body but still runs TearDown, which is why
    // library_ is checked for null there.
    void SetUp() override {
        ArchiveTest::SetUp();
        library_ = dlopen((kestatest::TreeExits() + "zelsmkesta").c_str(), RTLD_NOW);
        ASSERT_NE(library_, nullptr) << dlerror();
        auto get = reinterpret_cast<KovSMSP_GetFuncsFn>(dlsym(library_, "KovSMSP_GetFuncs"));
        ASSERT_NE(get, nullptr);
        ASSERT_EQ(get(&f_), 0);
    }
    void TearDown() override {
        // The pointers in f_ lead into the library and must not be called after this.
        if (library_) dlclose(library_);
        ArchiveTest::TearDown();
    }
    // Starts on `record`; the error as "rc/reason", and the answer.
    std::string Startup(int* answer = nullptr) {
        SMSError error;
        int a = f_.KovSMSP_Startup(&error, &record_);
        if (answer) *answer = a;
        // The shutdown gets an error object of its own, so it cannot change the result returned
        // below. It runs only after a successful start.
        SMSError ignored;
        if (error.rc() == 0) f_.KovSMSP_Shutdown(&ignored, &record_);
        return std::to_string(error.rc()) + "/" + std::to_string(error.reason());
    }
    void* library_ = nullptr;
    KovSMSPFuncs f_{};
    KovSMSPlugin record_{};
};

TEST_F(KestaEntryTest, Settings) {
    EXPECT_EQ(f_.KovSMSP_Version(), 5);
    int answer = 0;
    EXPECT_EQ(Startup(&answer), "0/0");
    // The answer is 1 by default and 0 when ZEL_SMS_THREAD_SAFE is "0", as the end of this test
    // shows.
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(f_.KovSMSP_Server(), 0);
    // Startup has already shut the plug-in down again, and nothing may be left in the record.
    EXPECT_EQ(record_.plugin_word, nullptr);

    std::string file = dir_ + "/file";
    // Makes an empty regular file, which serves below as a root that is not a directory.
    std::ofstream(file).flush();
    // A setting that is not accepted gives 10001 with an errno value as the reason. A startup
    // fault gives the very rc and reason written in its setting.
    struct Case {
        const char* name;
        const char* value;
        std::string expected;
    } cases[] = {
        {"ZEL_SMS_ROOT", "/nonexistent/kesta", "10001/" + std::to_string(ENOENT)},
        {"ZEL_SMS_ROOT", file.c_str(), "10001/" + std::to_string(ENOTDIR)},
        {"ZEL_SMS_ROOT", "relative", "10001/" + std::to_string(EINVAL)},
        {"ZEL_SMS_FSYNC", "yes", "10001/" + std::to_string(EINVAL)},
        {"ZEL_SMS_RETENTION_DAYS", "-2", "10001/" + std::to_string(EINVAL)},
        {"ZEL_SMS_FAULTS", "stir=2", "10001/" + std::to_string(EINVAL)},
        {"ZEL_SMS_FAULTS", "store=x", "10001/" + std::to_string(EINVAL)},
        {"ZEL_SMS_FAULTS", "startup=10000/3", "10000/3"},
        {"ZEL_SMS_THREAD_SAFE", "0", "0/0"},
        {"ZEL_SMS_SERVER_KIND", "4", "0/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // Copied before setenv, which may invalidate the pointer getenv returned. The old value is
        // put back after each case, so one bad setting cannot spoil the next; an empty one is put
        // back as unset.
        const std::string saved = std::getenv(c.name) ? std::getenv(c.name) : "";
        setenv(c.name, c.value, 1);
        EXPECT_EQ(Startup(&answer), c.expected);
        zeltest::PutEnv(c.name, saved.empty() ? nullptr : saved.c_str());
    }
    // The kind comes from the latest startup and outlasts both the shutdown and the restored
    // setting, so the ZEL_SMS_SERVER_KIND case has to stay last in the table.
    EXPECT_EQ(f_.KovSMSP_Server(), 4);
    setenv("ZEL_SMS_THREAD_SAFE", "0", 1);
    EXPECT_EQ(Startup(&answer), "0/0");
    EXPECT_EQ(answer, 0);

    // A session needs a started plug-in.
    SMSError error;
    // The record is shut down at this point, because the helper ends each start that succeeds.
    EXPECT_EQ(f_.KovSMSP_BuildSMS(0, "n", "pw", "", &error, "U", &record_), nullptr);
    EXPECT_EQ(error.rc(), 2);
}

// zelinit names the plug-in's root; the plug-in finds it from its own
// place in the install tree.
TEST_F(KestaTest, RootNamedByZelinit) {
    namespace fs = std::filesystem;
    const std::string tree = dir_ + "/tree";
    fs::create_directories(tree + "/bin/exits");
    fs::create_directories(tree + "/config");
    for (const char* f : {"bin/zelinit", "bin/exits/zelorvex.so", "bin/exits/zelsmkesta"}) {
        // A hard link gives the file a real place in the new tree without copying it. Linking
        // fails across file systems, and then a copy is made.
        const std::string from = std::string(ZEL_BUILD_TREE "/") + f;
        if (link(from.c_str(), (tree + "/" + f).c_str()) != 0) fs::copy_file(from, tree + "/" + f);
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        unsetenv("ZEL_USER_EXITS_DIR");
        setenv("ZEL_ADMIN_PASSWORD", "secret1", 1);
        execl((tree + "/bin/zelinit").c_str(), "zelinit", "KESTA1", static_cast<char*>(nullptr));
        // Reached only if execl fails; the status 98 then shows in the message of the check below.
        _exit(98);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string archive = tree + "/data/KESTA1/archive";
    EXPECT_EQ(zeltest::ReadFile(tree + "/config/zelsmkesta.cfg"), "ROOT=" + archive + "\n");
    EXPECT_EQ(Mode(archive), 0700);

    // Without the variable, the root can only come from the configuration file that zelinit wrote.
    unsetenv("ZEL_SMS_ROOT");
    ASSERT_EQ(Start("KESTA", tree + "/bin/exits/"), 0);
    auto sms = Build();
    ASSERT_TRUE(sms);
    EXPECT_EQ(Store(*sms, Name("1FAA1"), "data").rc(), 0);
    EXPECT_EQ(FilesBelow(archive), (std::vector<std::string>{"INST/node1/AAA/DOC/1FAA1"}));

    // Without ROOT= the plug-in does not start.
    sms.reset();
    KovSMS_Shutdown(server_.get(), &state_);
    std::ofstream(tree + "/config/zelsmkesta.cfg", std::ios::trunc) << "# no root\n";
    EXPECT_EQ(Start("KESTA", tree + "/bin/exits/"), 2);
    auto posted = Messages();
    // Ends the test before posted[0] is read if there is no message.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].text.find("RC=10001, Reason=2,"), std::string::npos) << posted[0].text;
}

}  // namespace
}  // namespace zelsmkesta_test
