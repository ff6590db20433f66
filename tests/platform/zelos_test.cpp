// The operating-system layer: the calls with behaviour of their own
// (spawning, option parsing, directories, libraries, the process title,
// threads, user lookups, the locale tables) and the mended faults.

#include "platform/zelos.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/platform/testutil.h"

namespace zelos_test {

namespace {

// Without O_TRUNC an existing file keeps its contents. The function returns void because the gtest
// ASSERT macros can only be used in a void function; a failure ends Touch and is recorded, but the
// calling test goes on.
void Touch(const std::string& path) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

// ---------------------------------------------------------------------------
// Programs

TEST(ZelOSSpawn, ReportsTheChildsExitStatus) {
    // The words are writable arrays because argv holds char*, to which a string literal does not
    // convert in C++.
    char sh[] = "/bin/sh", c[] = "-c", script[] = "exit 7";
    char* argv[] = {sh, c, script, nullptr};
    pid_t pid = 0;
    int status = 0;
    // The second argument, 1, asks for the wait. The status comes back in waitpid's encoding, so
    // it has to go through the W macros: on Linux exit 7 arrives as 7 * 256 = 1792.
    ASSERT_EQ(ZelOS_spawnStatus(&pid, 1, "/bin/sh", argv, nullptr, &status), 0);
    EXPECT_GT(pid, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);

    // The plain form waits too and reports only the start.
    EXPECT_EQ(ZelOS_spawn(&pid, 1, "/bin/sh", nullptr, nullptr, nullptr, argv, nullptr), 0);
}

TEST(ZelOSSpawn, PassesTheGivenEnvironment) {
    // The shell does the checking: its test command exits with 0 only if ZELX reached the child as
    // abc, so the exit status carries the answer back.
    char sh[] = "/bin/sh", c[] = "-c", script[] = "test \"$ZELX\" = abc";
    char* argv[] = {sh, c, script, nullptr};
    char setting[] = "ZELX=abc";
    char* envp[] = {setting, nullptr};
    int status = -1;
    // A caller that waits may pass null for the pid. The status starts at -1, which WIFEXITED does
    // not accept, so a call that stored nothing could not pass as exit 0.
    ASSERT_EQ(ZelOS_spawnStatus(nullptr, 1, "/bin/sh", argv, envp, &status), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ZelOSSpawn, FailureToStartAndNoWait) {
    char prog[] = "missing";
    char* argv[] = {prog, nullptr};
    pid_t pid = 0;
    // A program that cannot be started is reported by the error number as the return value, not by
    // -1 with errno.
    EXPECT_EQ(
        ZelOS_spawn(&pid, 1, "/nonexistent/zel-program", nullptr, nullptr, nullptr, argv, nullptr),
        ENOENT);

    char sh[] = "/bin/sh", c[] = "-c", script[] = "exit 3";
    char* argv2[] = {sh, c, script, nullptr};
    int status = 0;
    // With 0 as the second argument the call does not wait, so it races with the child's exit and
    // both outcomes are valid. The branches below differ in who still has to reap the child.
    ASSERT_EQ(ZelOS_spawnStatus(&pid, 0, "/bin/sh", argv2, nullptr, &status), 0);
    // Not waited for: the status is unknown unless the child was already gone.
    if (status == -1) {
        // The child is still unreaped here, so waitpid must return its pid. In the other branch
        // its status has already been taken, and a second wait would fail.
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_EQ(WEXITSTATUS(st), 3);
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 3);
    }
}

// A server ignores SIGCHLD, and another of its threads may reap with
// waitpid(-1): neither takes the status of a program it waits for, nor of an
// owned child with its output on a pipe.
TEST(ZelOSSpawn, TheStatusIsKeptWhenSigchldIsIgnoredAndOthersReap) {
    // This object lives until the end of the test, so the spawned program and the owned child both
    // run while it is in force.
    zeltest::ServerReaping reaping;
    // Both a zero and a non-zero code are needed: a lost status that was reported as plain success
    // would still pass with 0 alone.
    for (int code : {0, 5}) {
        SCOPED_TRACE(code);
        // The short sleep gives the parent time to reach its wait before the child exits. The
        // echoed line matters only for the second half, where it is read from the pipe.
        const std::string script = "sleep 0.05; echo out; exit " + std::to_string(code);
        char sh[] = "/bin/sh", c[] = "-c";
        // The cast only satisfies the char* element type. The script string outlives both children
        // started in this round, so the pointer stays valid for the second spawn.
        char* argv[] = {sh, c, const_cast<char*>(script.c_str()), nullptr};
        int status = -1;
        ASSERT_EQ(ZelOS_spawnStatus(nullptr, 1, "/bin/sh", argv, nullptr, &status), 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), code);

        int fds[2];
        // O_CLOEXEC keeps both of these descriptors from staying open across an exec. The child
        // gets the write end only because it is named as the last argument of
        // ZelOS_SpawnOwnedChild.
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        pid_t pid = 0;
        ASSERT_EQ(ZelOS_SpawnOwnedChild(&pid, "/bin/sh", argv, nullptr, fds[1]), 0);
        // The parent must drop its own write end before reading. Otherwise a child that exited
        // without output would leave the read blocked for good instead of returning 0.
        close(fds[1]);
        char text[16] = {};
        // "out" and its newline make four bytes. The array is zero-filled and larger than that, so
        // the text is terminated for the string comparison.
        EXPECT_EQ(read(fds[0], text, sizeof text), 4);
        EXPECT_STREQ(text, "out\n");
        close(fds[0]);
        ASSERT_EQ(ZelOS_WaitOwnedChild(pid, &status), 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), code);
    }
}

TEST(ZelOSSpawn, AnOwnedChildGetsNoOtherDescriptorAndReportsAFailedStart) {
    const int extra = open("/dev/null", O_RDONLY);  // inheritable
    // Descriptors 0 to 2 are the standard streams, which a child may have open anyway, so the
    // probe is only meaningful for a number from 3 upwards.
    ASSERT_GE(extra, 3);
    // The child looks for the number in its own descriptor table. If extra is 5, it runs "test -e
    // /proc/self/fd/5", which exits with 1 when 5 is not open; status 1 is therefore the good
    // result.
    const std::string script = "test -e /proc/self/fd/" + std::to_string(extra);
    char sh[] = "/bin/sh", c[] = "-c";
    char* argv[] = {sh, c, const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = 0;
    int status = -1;
    ASSERT_EQ(ZelOS_SpawnOwnedChild(&pid, "/bin/sh", argv, nullptr, -1), 0);
    ASSERT_EQ(ZelOS_WaitOwnedChild(pid, &status), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    close(extra);
    // pid still holds the number of the child reaped above, so finding 0 afterwards shows that a
    // failed start resets it and leaves no stale pid to wait for.
    EXPECT_EQ(ZelOS_SpawnOwnedChild(&pid, "/nonexistent/zel-program", argv, nullptr, -1), ENOENT);
    EXPECT_EQ(pid, 0);
}

TEST(ZelOSSpawn, ExeclPassesItsArguments) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // After "sh -c script" the next word becomes $0 and is not counted in $#. Of "sh", "a" and
        // "b" only the last two count, hence the expected status 2.
        ZelOS_execl("/bin/sh", "sh", "-c", "exit $#", "sh", "a", "b", nullptr);
        // This is reached only if the exec fails. _exit ends the forked copy without running the
        // test program's exit handlers or flushing its copied stdio buffers, and 99 cannot be
        // mistaken for 2.
        _exit(99);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_EQ(WEXITSTATUS(st), 2);
}

// ---------------------------------------------------------------------------
// Option parsing

struct Step {
    // The option letter, '?' for an unknown option, ':' for an option whose argument is missing,
    // or -1 at the end of the options.
    int result;
    const char* argument;  // expected option argument, null for none
    int index;             // expected index after the call
};

struct GetoptCase {
    const char* name;
    std::vector<std::string> args;  // without the program name
    // One entry for each successive call on the same state, so a case also checks what one call
    // leaves behind for the next.
    std::vector<Step> steps;
};

TEST(ZelOSGetopt, FollowsThePosixRulesWithCallerState) {
    // The option string is "a:b": a takes an argument, b does not. In "-ab" the b is therefore a's
    // argument and the index moves on to 2. In "-bb" the index stays at 1 after the first b,
    // because letters of that word remain, and becomes 2 after the second.
    const GetoptCase cases[] = {
        {"argument in the same word", {"-ab"}, {{'a', "b", 2}, {-1, nullptr, 2}}},
        {"argument in the next word", {"-a", "x"}, {{'a', "x", 3}, {-1, nullptr, 3}}},
        {"argument missing", {"-a"}, {{':', nullptr, 2}, {-1, nullptr, 2}}},
        {"double dash ends", {"--", "-b"}, {{-1, nullptr, 2}}},
        {"unknown option", {"-z"}, {{'?', nullptr, 2}, {-1, nullptr, 2}}},
        {"grouped flags", {"-bb", "-b"}, {{'b', nullptr, 1}, {'b', nullptr, 2}, {'b', nullptr, 3}}},
        {"unknown inside a group", {"-zb"}, {{'?', nullptr, 1}, {'b', nullptr, 2}}},
        {"colon is never an option", {"-:"}, {{'?', nullptr, 2}}},
        {"lone dash is an operand", {"-", "-b"}, {{-1, nullptr, 1}}},
        {"operand stops", {"file", "-b"}, {{-1, nullptr, 1}}},
        {"flag then argument option",
         {"-ba", "v", "rest"},
         {{'b', nullptr, 1}, {'a', "v", 3}, {-1, nullptr, 3}}},
    };
    for (const GetoptCase& c : cases) {
        // The program name takes position 0, so the expected indexes count it: the first real
        // argument is at 1.
        std::vector<std::string> storage = {"prog"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers are taken only once storage is complete. Adding a string later could move
        // the others and leave argv pointing at freed memory.
        for (auto& s : storage) argv.push_back(s.data());
        // The vector ends in a null pointer like main's, and argc, taken from storage, does not
        // count it.
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());

        // A zeroed state is a valid start for a new parse. The "lone dash" case shows that the
        // first call turns it into index 1 even when it finds no option.
        ZelOSGetoptState st = {};
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step& want = c.steps[i];
            int got = ZelOS_getopt(argc, argv.data(), "a:b", &st);
            EXPECT_EQ(got, want.result) << c.name << " step " << i;
            if (want.argument != nullptr) {
                ASSERT_NE(st.argument, nullptr) << c.name << " step " << i;
                EXPECT_STREQ(st.argument, want.argument) << c.name << " step " << i;
            } else if (got != -1) {
                // An option without an argument must clear the field, so that the argument of an
                // earlier option cannot be taken for its own. At the end of the options, -1, the
                // field is not checked.
                EXPECT_EQ(st.argument, nullptr) << c.name << " step " << i;
            }
            EXPECT_EQ(st.index, want.index) << c.name << " step " << i;
        }
    }
}

TEST(ZelOSGetopt, TwoParsersDoNotDisturbEachOther) {
    char p[] = "prog", a[] = "-b", b[] = "-a", x[] = "x";
    char* argv[] = {p, a, b, x, nullptr};
    // The calls are interleaved on one argv, so the position must live in the state passed in. A
    // parser that kept it in a global, as the C library's getopt does, would mix the two up.
    ZelOSGetoptState one = {}, two = {};
    EXPECT_EQ(ZelOS_getopt(4, argv, "a:b", &one), 'b');
    EXPECT_EQ(ZelOS_getopt(4, argv, "a:b", &two), 'b');
    EXPECT_EQ(ZelOS_getopt(4, argv, "a:b", &one), 'a');
    EXPECT_EQ(one.option, 'a');
    EXPECT_STREQ(one.argument, "x");
    // The second parser has read only "-b", so it stays at 2 although the first has gone on
    // through "-a" and "x".
    EXPECT_EQ(two.index, 2);
}

// ---------------------------------------------------------------------------
// Directories

TEST(ZelOSDir, ReadsDotFilesButNotDotEntries) {
    std::string dir = zeltest::MakeScratchDir("zelos.dir");
    for (const char* n : {".profile", "a", "bb"}) Touch(dir + "/" + n);

    ZelOSDirHandle* h = ZelOS_DirOpen(dir.c_str(), dir.c_str());
    ASSERT_NE(h, nullptr);
    // Directory order is not fixed, so the names are collected in a set before they are compared.
    std::set<std::string> names;
    // ZelOS_DirRead is given no size, so its buffer must have room for kZelOSNameMax bytes;
    // ZelOS_DirReadN is the form for smaller ones.
    char name[kZelOSNameMax];
    while (ZelOS_DirRead(h, name) == 0) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{".profile", "a", "bb"}));
    // Reading again after the end is allowed and gives the same -1, for as long as the handle is
    // open.
    EXPECT_EQ(ZelOS_DirRead(h, name), -1);
    EXPECT_EQ(ZelOS_DirClose(h), 0);

    // errno is cleared first so that ENOENT can only come from the failed open.
    errno = 0;
    EXPECT_EQ(ZelOS_DirOpen((dir + "/missing").c_str(), nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(ZelOSDir, BoundedReadNeverOverruns) {
    std::string dir = zeltest::MakeScratchDir("zelos.dirn");
    Touch(dir + "/a-rather-long-name");
    Touch(dir + "/s");

    ZelOSDirHandle* h = ZelOS_DirOpen(dir.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    char name[8];
    // The filler makes a stray write visible: the reads below are told 4 bytes, so positions 4 to
    // 7 must still hold 'x'.
    memset(name, 'x', sizeof name);
    std::set<std::string> fitted, cut;
    for (;;) {
        // 0 means the name fitted, -1 the end of the directory, and any other value a cut name. A
        // size of 4 leaves three characters and the terminator, so "a-rather-long-name" becomes
        // "a-r" while "s" fits whole. A cut entry still counts as read, so the loop moves on.
        int rc = ZelOS_DirReadN(h, name, 4);
        if (rc == -1) break;
        EXPECT_EQ(name[4], 'x');  // nothing written past the given size
        (rc == 0 ? fitted : cut).insert(name);
    }
    EXPECT_EQ(fitted, std::set<std::string>{"s"});
    EXPECT_EQ(cut, std::set<std::string>{"a-r"});
    EXPECT_EQ(ZelOS_DirClose(h), 0);
}

// ---------------------------------------------------------------------------
// Libraries

int Builtin() {
    // The tests use its address, as the fallback they hand to ZelOS_GetProcAddress.
    return 7;
}

TEST(ZelOSLibrary, EmptyPathGivesTheBuiltinFunction) {
    // Null and the empty string must behave alike. The cast gives both list elements the type
    // const char*, which the loop's braced list needs.
    for (const char* path : {"", static_cast<const char*>(nullptr)}) {
        ZelOSLibHandle* h = ZelOS_LoadLibrary(path, path);
        ASSERT_NE(h, nullptr);
        // The symbol name plays no part here: with a handle made from an empty path the lookup
        // returns the fallback pointer it was given.
        EXPECT_EQ(ZelOS_GetProcAddress(h, "anything", nullptr, reinterpret_cast<void*>(&Builtin)),
                  reinterpret_cast<void*>(&Builtin));
        EXPECT_EQ(ZelOS_FreeLibrary(h), 0);
    }
}

TEST(ZelOSLibrary, LoadsASystemLibrary) {
    // A setting inherited from the environment would change how the library is bound, so the test
    // starts from the default.
    unsetenv("ZEL_DLL_LOAD_FLAGS");
    ZelOSLibHandle* h = ZelOS_LoadLibrary("libm.so.6", nullptr);
    ASSERT_NE(h, nullptr);
    // A fallback is offered here too, but the library has the symbol and must win; the result
    // cos(0) = 1.0 shows that it did.
    auto cosine = reinterpret_cast<double (*)(double)>(
        ZelOS_GetProcAddress(h, "cos", nullptr, reinterpret_cast<void*>(&Builtin)));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    // A symbol that the library does not have, with no fallback given, yields null.
    EXPECT_EQ(ZelOS_GetProcAddress(h, "no_such_symbol_zel", nullptr, nullptr), nullptr);
    EXPECT_EQ(ZelOS_FreeLibrary(h), 0);

    EXPECT_EQ(ZelOS_LoadLibrary("/nonexistent/libzel.so", nullptr), nullptr);
}

TEST(ZelOSLibrary, LoadFlagsComeFromTheEnvironment) {
    // Lazy binding (the default, mode 1) loads a module with an unresolved
    // call; immediate binding (mode 2) refuses it.
    unsetenv("ZEL_DLL_LOAD_FLAGS");
    ZelOSLibHandle* h = ZelOS_LoadLibrary(ZELOS_TESTMOD, nullptr);
    ASSERT_NE(h, nullptr);
    auto value = reinterpret_cast<int (*)()>(
        ZelOS_GetProcAddress(h, "zelos_testmod_value", nullptr, nullptr));
    ASSERT_NE(value, nullptr);
    // Under lazy binding a function is resolved when it is first called, so this one runs although
    // another call in the module has no target.
    EXPECT_EQ(value(), 42);
    // The module is released before the next attempt, so that immediate binding is tried on a
    // fresh load and not on a copy already in the process.
    EXPECT_EQ(ZelOS_FreeLibrary(h), 0);

    // The variable is changed between loads and each change takes effect, so it has to be read
    // again at every load and not kept from the first one.
    setenv("ZEL_DLL_LOAD_FLAGS", "2", 1);
    EXPECT_EQ(ZelOS_LoadLibrary(ZELOS_TESTMOD, nullptr), nullptr);
    setenv("ZEL_DLL_LOAD_FLAGS", "1", 1);
    h = ZelOS_LoadLibrary(ZELOS_TESTMOD, nullptr);
    EXPECT_NE(h, nullptr);
    ZelOS_FreeLibrary(h);
    // The environment belongs to the whole process, so the setting is removed before other tests
    // load libraries.
    unsetenv("ZEL_DLL_LOAD_FLAGS");
}

// ---------------------------------------------------------------------------
// Process title

// Runs body in a child process and returns what the child wrote to the pipe.
template <typename Body>
std::string InChild(Body body) {
    // The fork gives the body its own copy of the argument area, so the titles and vectors it sets
    // vanish with the child. A gtest failure recorded in the child would not reach the parent,
    // which is why bodies return text to be compared here.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out = body();
        // A short or failed write becomes exit status 1, which the parent checks, so truncated
        // text is not judged as if it were complete.
        ssize_t w = write(fds[1], out.data(), out.size());
        _exit(w == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    // The read loop ends only when every write end is closed, and the parent's own copy would keep
    // it waiting forever.
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, n);
    close(fds[0]);
    int st = 0;
    // The wait comes after the pipe has been drained. The other way round, a child with more
    // output than the pipe can hold would block in write while the parent blocked here.
    EXPECT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    return got;
}

// What process listings show: /proc/self/cmdline with trailing NULs removed.
std::string CommandLine() {
    // Only the NULs at the end are dropped. Those between arguments stay, so an old argument left
    // behind the title would show up in the comparison.
    int fd = open("/proc/self/cmdline", O_RDONLY);
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, n);
    close(fd);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

TEST(ZelOSProcTitle, ProcessListingsShowTheTitle) {
    std::string got = InChild([] {
        // "rc" differs from the expected title, so a refused title appears in the parent as a
        // plain mismatch.
        if (ZelOS_SetProcTitle("%s: (%s)", "ARCHIVE", "accepting") != 0) return std::string("rc");
        return CommandLine();
    });
    EXPECT_EQ(got, "ARCHIVE: (accepting)");
}

TEST(ZelOSProcTitle, LongTitleUsesTheEnvironmentAreaAndKeepsGetenv) {
    const char* path = getenv("PATH");
    ASSERT_NE(path, nullptr);
    std::string want_path = path;
    // 300 characters are meant to outgrow a short argument list, so that the title runs on into
    // the memory where the environment strings began.
    std::string title(300, 't');
    std::string got = InChild([&] {
        ZelOS_SetProcTitle("%s", title.c_str());
        // The lookup comes after the title was written: PATH must survive even where the title now
        // covers the original environment strings.
        const char* p = getenv("PATH");
        return CommandLine() + "|" + (p != nullptr ? p : "");
    });
    // The title may be cut to the size of the area but shows from its start.
    size_t bar = got.find('|');
    ASSERT_NE(bar, std::string::npos);
    std::string shown = got.substr(0, bar);
    // The room depends on how the test program was started, so the exact length is not fixed. At
    // least 20 characters must show, and they must match the start of the title.
    EXPECT_GE(shown.size(), 20u);
    EXPECT_EQ(shown, title.substr(0, shown.size()));
    EXPECT_EQ(got.substr(bar + 1), want_path);
}

TEST(ZelOSProcTitle, CutToTheBufferAndRefusedWithoutVector) {
    std::string got = InChild([] {
        std::string result;
        // The strings lie back to back, as in main's own area: "prog" and its terminator take
        // bytes 0 to 4, so the second argument begins at offset 5.
        char area[] = "prog\0one";
        char* argv[] = {area, area + 5, nullptr};
        // The child inherits the vector that main registered. Passing null drops it, and the next
        // title has no area to go to and returns -1.
        ZelOS_SetProcTitleInit(0, nullptr);
        result += std::to_string(ZelOS_SetProcTitle("x")) + ",";
        // A vector that is not main's: the title replaces its strings.
        ZelOS_SetProcTitleInit(2, argv);
        // A title of 2000 characters still returns 0: cutting it to the area is not an error.
        result += std::to_string(ZelOS_SetProcTitle("%s", std::string(2000, 'y').c_str())) + ",";
        result += std::to_string(strlen(argv[0])) + ",";
        // The second pointer is expected to be null afterwards, because the title has overwritten
        // the string it pointed to.
        result += argv[1] == nullptr ? "null" : "set";
        return result;
    });
    // "prog\0one\0" is nine bytes: eight characters of the title fit.
    EXPECT_EQ(got, "-1,0,8,null");
}

// A title clears only what the titles before it wrote: whatever the order of
// long and short titles, the area holds the last one and zeros behind it.
TEST(ZelOSProcTitle, EachTitleLeavesOnlyZerosBehindIt) {
    // Each row is a sequence of titles set in one child. The rows shrink, grow, repeat, exceed the
    // area and use empty titles, because the amount to be cleared depends on what was written
    // before.
    const std::vector<std::vector<std::string>> cases = {
        {"abcdefghijk", "ab"},
        {"ab", "abcdefghijk", "a"},
        {"abc", "abc"},
        {"abcdefghijklmnopqrstuvwxyz", "xy"},
        {"abcdef", ""},
        {"", "abcd", "", "ab"},
    };
    for (const auto& titles : cases) {
        // A fresh child for each sequence means each one starts from the untouched argument text.
        std::string got = InChild([&] {
            char area[] = "prog\0one\0more";  // 14 bytes with the last terminator
            char* argv[] = {area, area + 5, area + 9, nullptr};
            ZelOS_SetProcTitleInit(3, argv);
            for (const std::string& title : titles) ZelOS_SetProcTitle("%s", title.c_str());
            // The length is passed explicitly because the zeros are part of what is checked;
            // building the string from the pointer alone would stop at the first one.
            return std::string(area, sizeof area);
        });
        // One of the 14 bytes is kept for the terminator, which leaves 13 for text. After
        // "abcdefghijk" and "ab" the area must hold two letters and twelve zeros, so any of
        // "cdefghijk" left behind fails.
        std::string want = titles.back().substr(0, 13);
        want.resize(14, '\0');
        EXPECT_EQ(got, want) << titles.front() << " .. " << titles.back();
    }
}

// ---------------------------------------------------------------------------
// Threads and mutexes

TEST(ZelOSThread, StackSizeIsHonoured) {
    // The thread writes this object and the test reads it only after the join, so it needs no
    // lock, and it outlives the thread.
    struct Probe {
        size_t stack = 0;
    } probe;
    ZelOSThreadId id;
    ASSERT_EQ(ZelOS_ThreadCreateJoinable(
                  [](void* arg) -> void* {
                      pthread_attr_t attr;
                      // This GNU call fills attr with the real attributes of the running thread,
                      // not with those requested. The attr it fills has to be destroyed
                      // afterwards.
                      pthread_getattr_np(pthread_self(), &attr);
                      pthread_attr_getstacksize(&attr, &static_cast<Probe*>(arg)->stack);
                      pthread_attr_destroy(&attr);
                      return nullptr;
                  },
                  2 * 1024 * 1024, &probe, &id),
              0);
    ASSERT_EQ(ZelOS_ThreadJoin(id), 0);
    // The system may round the size up, so an exact match is not required. The limit of 3 MiB
    // keeps a larger default stack, commonly 8 MiB on Linux, from passing.
    EXPECT_GE(probe.stack, 2u * 1024 * 1024);
    EXPECT_LT(probe.stack, 3u * 1024 * 1024);

    // A stack too small to set is reported by its error number.
    EXPECT_EQ(ZelOS_ThreadCreateJoinable([](void*) -> void* { return nullptr; }, 16, nullptr, &id),
              EINVAL);
}

TEST(ZelOSThread, DetachedThreadsAndMutex) {
    ZelOSMutex* mutex = ZelOS_CreateMutex();
    ASSERT_NE(mutex, nullptr);
    struct Shared {
        ZelOSMutex* mutex;
        // A plain long on purpose: only the mutex protects it, so an exclusion that did not work
        // could lose increments and leave the total below 6 * 10000 = 60000.
        long counter = 0;
        // Atomic because the test polls it without taking the mutex. These threads are detached
        // and cannot be joined, so this count is how their end is noticed.
        std::atomic<int> done{0};
    } shared{mutex};

    constexpr int kThreads = 6;
    for (int i = 0; i < kThreads; i++) {
        ZelOSThreadId id;
        ASSERT_EQ(ZelOS_ThreadCreate(
                      [](void* arg) -> void* {
                          auto* s = static_cast<Shared*>(arg);
                          for (int k = 0; k < 10000; k++) {
                              ZelOS_WaitForMutex(s->mutex);
                              s->counter++;
                              ZelOS_ReleaseMutex(s->mutex);
                          }
                          // This must stay the thread's last use of the shared object. Once the
                          // count reaches kThreads the test destroys the mutex and lets the object
                          // go out of scope.
                          s->done++;
                          return nullptr;
                      },
                      0, &shared, &id),
                  0);
    }
    while (shared.done.load() < kThreads) usleep(1000);
    // Reading the counter without the mutex is sound here, because each thread's atomic increment
    // comes after its last update and the loop above has seen all of them.
    EXPECT_EQ(shared.counter, kThreads * 10000L);
    EXPECT_EQ(ZelOS_DestroyMutex(mutex), mutex);
}

// ---------------------------------------------------------------------------
// Users, system and file systems

TEST(ZelOSUser, LooksUpUsers) {
    // 12345 differs from root's 0, so the checks can tell a stored result from an untouched
    // variable. The failing lookup below uses the same values to show that it stores nothing.
    uid_t uid = 12345;
    gid_t gid = 12345;
    EXPECT_EQ(ZelOS_GetUserIDFromUserName("root", nullptr, &uid, &gid), 0);
    EXPECT_EQ(uid, 0u);
    EXPECT_EQ(gid, 0u);

    uid = 12345;
    gid = 12345;
    EXPECT_NE(ZelOS_GetUserIDFromUserName("no-such-user-zel", nullptr, &uid, &gid), 0);
    EXPECT_EQ(uid, 12345u);
    EXPECT_EQ(gid, 12345u);

    char name[64] = "untouched", second[8] = "kept";
    // A length of 0 is refused with 1 before either buffer is written.
    EXPECT_EQ(ZelOS_GetUserName(name, second, 0), 1);
    EXPECT_STREQ(name, "untouched");
    EXPECT_STREQ(second, "kept");

    ASSERT_EQ(ZelOS_GetUserName(name, second, sizeof name), 0);
    struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(name, pw->pw_name);
    EXPECT_STREQ(second, "");

    // Three bytes hold two characters and the terminator. Cutting the name still counts as
    // success, and the second buffer may be null.
    char cut[3];
    ASSERT_EQ(ZelOS_GetUserName(cut, nullptr, sizeof cut), 0);
    EXPECT_EQ(std::string(cut), std::string(pw->pw_name).substr(0, 2));
}

TEST(ZelOSSystem, OsLevelAndFileSystemSizes) {
    char level[512];
    ASSERT_EQ(ZelOS_GetOSLevel(level, nullptr, sizeof level), 0);
    struct utsname u;
    uname(&u);
    EXPECT_EQ(std::string(level), std::string(u.version) + "." + u.release);
    // Four bytes leave room for three characters; here too a cut text returns 0.
    char small[4];
    ASSERT_EQ(ZelOS_GetOSLevel(small, nullptr, sizeof small), 0);
    EXPECT_EQ(strlen(small), 3u);

    std::string dir = zeltest::MakeScratchDir("zelos.fs");
    ZelOSStatvfs fs = {};
    ASSERT_EQ(ZelOS_statvfs(dir.c_str(), dir.c_str(), &fs), 0);
    EXPECT_GT(fs.total_blocks, 0u);
    EXPECT_GT(fs.block_size, 0u);
    EXPECT_LE(fs.free_blocks, fs.total_blocks);
    EXPECT_EQ(fs.reserved, 0u);
    EXPECT_NE(ZelOS_statvfs((dir + "/missing").c_str(), nullptr, &fs), 0);
}

// The level is asked of the kernel once per process; every later call,
// whatever its buffer, reports the same text, cut as before.
TEST(ZelOSSystem, OsLevelKeptAcrossCalls) {
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    const std::string expected = std::string(u.version) + "." + u.release;
    struct Case {
        uint32_t length;
        int rc;
        std::string text;
    };
    // The order matters: the short calls stand between two full ones, so the last row shows that a
    // small buffer cuts only its own copy and not the kept text.
    const Case cases[] = {
        {512, 0, expected},
        {1, 0, ""},
        {5, 0, expected.substr(0, 4)},
        {512, 0, expected},
    };
    for (const Case& c : cases) {
        // The initial "x" makes the case of length 1 meaningful: the call must write the
        // terminator to turn it into an empty string.
        char text[512] = "x";
        EXPECT_EQ(ZelOS_GetOSLevel(text, nullptr, c.length), c.rc) << c.length;
        EXPECT_EQ(std::string(text), c.text) << c.length;
    }
    char untouched[4] = "abc";
    // A length of 0 has no room even for the terminator, so the call returns 1 and leaves the
    // buffer alone.
    EXPECT_EQ(ZelOS_GetOSLevel(untouched, nullptr, 0), 1);
    EXPECT_STREQ(untouched, "abc");
}

TEST(ZelOSSystem, StatvfsLooksAgainWhenAllCountsAreZero) {
    // procfs reports no blocks at all, like an automounted file system that
    // is not mounted yet, so the layer looks again through "path/.".
    struct statvfs sv;
    // These two checks establish the premise: the system call itself succeeds on this path and
    // reports no blocks, so the -1 further down can only come from the second look.
    ASSERT_EQ(statvfs("/proc/version", &sv), 0);
    ASSERT_EQ(sv.f_blocks, 0u);
    ZelOSStatvfs fs = {};
    ASSERT_EQ(ZelOS_statvfs("/proc", nullptr, &fs), 0);  // "/proc/." exists
    EXPECT_EQ(fs.total_blocks, 0u);
    errno = 0;
    // A regular file cannot be followed by "/.", so the second look fails, and its ENOTDIR must
    // reach the caller.
    EXPECT_EQ(ZelOS_statvfs("/proc/version", nullptr, &fs), -1);  // "/proc/version/." does not
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(ZelOSSystem, UnlinkAndTempnam) {
    std::string dir = zeltest::MakeScratchDir("zelos.files");
    std::string file = dir + "/f";
    Touch(file);
    EXPECT_EQ(ZelOS_unlink(file.c_str(), nullptr), 0);
    errno = 0;
    EXPECT_EQ(ZelOS_unlink(file.c_str(), nullptr), -1);
    EXPECT_EQ(errno, ENOENT);

    // Set to 5 so that the 0 checked later is known to have been stored. The second call passes
    // null there, which is allowed.
    int rc = 5;
    char* a = ZelOS_tempnam(dir.c_str(), nullptr, "zelprefix", nullptr, &rc);
    char* b = ZelOS_tempnam(dir.c_str(), nullptr, "zelprefix", nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_STRNE(a, b);
    // Only the first five characters of the prefix are used, so "zelprefix" gives "zelpr".
    // Searching backwards from position 0 makes rfind a test for how the string starts.
    EXPECT_EQ(std::string(a).rfind(dir + "/zelpr", 0), 0u) << a;
    // The name is taken: the file exists, private to its owner.
    struct stat st;
    ASSERT_EQ(lstat(a, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The caller owns the returned names and releases them with free.
    free(a);
    free(b);
}

// The process's mask is shared by every thread, and a request on one may
// have set it to anything when another creates a file: the created files
// and directories get their modes all the same, and existing ones keep
// theirs.
TEST(ZelOSSystem, CreatedFilesAndDirectoriesGetTheirModesWhateverTheMask) {
    const std::string dir = zeltest::MakeScratchDir("zelos.modes");
    // umask returns the mask it replaces, which is kept here so that it can be put back at the
    // end.
    const mode_t before = umask(022);
    auto mode = [](const std::string& path) {
        struct stat st {};
        // 07777 keeps the set-id and sticky bits in the comparison. 01 stands for a failed lstat
        // and matches none of the modes expected below.
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01;
    };
    int n = 0;
    // The stricter masks would show in a plain create: 0640 under 0277 would become 0400, and
    // under 0777 nothing would be left.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        umask(mask);
        const std::string base = dir + "/m" + std::to_string(n++);
        // O_CREAT is not among the flags, yet the file must come into being: the call supplies it.
        int fd = ZelOS_CreateFile((base + "x").c_str(), O_WRONLY | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(mode(base + "x"), 0600u);
        fd = ZelOS_CreateFile((base + "a").c_str(), O_WRONLY | O_APPEND, 0640);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(mode(base + "a"), 0640u);
        // An existing file is opened as it is.
        ASSERT_EQ(chmod((base + "a").c_str(), 0604), 0);
        fd = ZelOS_CreateFile((base + "a").c_str(), O_WRONLY | O_APPEND, 0640);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(mode(base + "a"), 0604u);
        errno = 0;
        EXPECT_EQ(ZelOS_CreateFile((base + "a").c_str(), O_WRONLY | O_EXCL, 0600), -1);
        EXPECT_EQ(errno, EEXIST);
        ASSERT_EQ(ZelOS_MakeDir((base + "d").c_str(), 0700), 0);
        EXPECT_EQ(mode(base + "d"), 0700u);
        // Making a directory that already exists fails, and the 0750 asked for must not replace
        // its 0700.
        EXPECT_EQ(ZelOS_MakeDir((base + "d").c_str(), 0750), -1);
        EXPECT_EQ(mode(base + "d"), 0700u);
        char* temp = ZelOS_tempnam(dir.c_str(), nullptr, "zelm", nullptr, nullptr);
        ASSERT_NE(temp, nullptr);
        EXPECT_EQ(mode(temp), 0600u);
        free(temp);
    }
    // The mask is process-wide, so the last one set in the loop, 0777, would otherwise strip all
    // permissions from files that later tests create.
    umask(before);
    std::filesystem::remove_all(dir);
}

// A generator seeded from the clock in seconds could return the same bytes for two calls this
// close together; by chance 32 equal bytes are practically impossible.
TEST(ZelOSSystem, RandomBytesAreNotTimeSeeded) {
    unsigned char one[32] = {}, two[32] = {};
    ASSERT_EQ(ZelOS_RandomBytes(one, sizeof one), 0);
    ASSERT_EQ(ZelOS_RandomBytes(two, sizeof two), 0);
    EXPECT_NE(memcmp(one, two, sizeof one), 0);
    // A request for no bytes is a success, not an error.
    EXPECT_EQ(ZelOS_RandomBytes(one, 0), 0);
}

// ---------------------------------------------------------------------------
// Formatting and conversions

TEST(ZelOSFormat, BoundedFormatsReportCutText) {
    char buf[8];
    EXPECT_EQ(ZelOS_snprintf(buf, sizeof buf, "%s", "abc"), 3);
    EXPECT_STREQ(buf, "abc");
    // Cut text gives -1, unlike the C function, which would return the full length 10. The buffer
    // still holds seven characters and a terminator.
    EXPECT_EQ(ZelOS_snprintf(buf, sizeof buf, "%s", "abcdefghij"), -1);
    EXPECT_STREQ(buf, "abcdefg");
    // With size 0 not even the terminator fits, which also counts as cut.
    EXPECT_EQ(ZelOS_snprintf(buf, 0, "x"), -1);
    char wide[32];
    // This form takes no size, so the caller must provide a buffer large enough for the whole
    // result.
    EXPECT_EQ(ZelOS_sprintf(wide, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(wide, "12-ab");
}

TEST(ZelOSFormat, ThirtyTwoBitConversions) {
    int rc = 9;
    errno = 0;
    EXPECT_EQ(ZelOS_strtol("123", nullptr, nullptr, &rc, 10), 123);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(errno, 0);
    // The input is 2^32, which fits a 64-bit long. Merely narrowing that value would give 0, so
    // the range must be checked at 32 bits and the result clamped.
    EXPECT_EQ(ZelOS_strtol("4294967296", nullptr, nullptr, nullptr, 10), INT32_MAX);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(ZelOS_strtol("-4294967296", nullptr, nullptr, nullptr, 10), INT32_MIN);
    EXPECT_EQ(ZelOS_strtoul("0xFFFFFFFF", nullptr, nullptr, nullptr, 16), UINT32_MAX);
    EXPECT_EQ(ZelOS_strtoul("-1", nullptr, nullptr, nullptr, 10), UINT32_MAX);
    // A minus sign wraps at 32 bits: -5 becomes 2^32 - 5 = 4294967291, which is UINT32_MAX - 4. A
    // positive 2^32, below, is out of range instead and sets ERANGE.
    EXPECT_EQ(ZelOS_strtoul("-5", nullptr, nullptr, nullptr, 10), UINT32_MAX - 4);
    errno = 0;
    EXPECT_EQ(ZelOS_strtoul("4294967296", nullptr, nullptr, nullptr, 10), UINT32_MAX);
    EXPECT_EQ(errno, ERANGE);
    char* end = nullptr;
    // This is the largest 64-bit value, 2^64 - 1, and is accepted as it is. Parsing stops at the
    // "x", and end points to it.
    EXPECT_EQ(ZelOS_strtoul64("18446744073709551615x", nullptr, &end, nullptr, 10), UINT64_MAX);
    EXPECT_STREQ(end, "x");
}

// ---------------------------------------------------------------------------
// Case and search helpers

TEST(ZelOSText, MemicmpComparesWithoutCopying) {
    EXPECT_EQ(ZelOS_memicmp("Hello", "hELLO", 5), 0);
    EXPECT_LT(ZelOS_memicmp("abc", "abd", 3), 0);
    EXPECT_GT(ZelOS_memicmp("abd", "ABC", 3), 0);
    // Only the first two bytes count, so the differing third one is not looked at.
    EXPECT_EQ(ZelOS_memicmp("abX", "abY", 2), 0);
    // A zero byte in both ends the comparison, as before.
    EXPECT_EQ(ZelOS_memicmp("ab\0X", "AB\0Y", 4), 0);
    // A zero byte on one side only is an ordinary difference: the third bytes are 0 and 'c'.
    EXPECT_NE(ZelOS_memicmp("ab\0X", "ABcY", 4), 0);
    // Long inputs that differ only at the end are not "equal".
    std::string a(100000, 'q'), b(100000, 'Q');
    b.back() = 'r';
    EXPECT_NE(ZelOS_memicmp(a.data(), b.data(), static_cast<uint32_t>(a.size())), 0);
    b.back() = 'Q';
    EXPECT_EQ(ZelOS_memicmp(a.data(), b.data(), static_cast<uint32_t>(a.size())), 0);
}

TEST(ZelOSText, CaseFoldingAndSearch) {
    char text[] = "Mixed Case 123 ok";
    // The text is changed in place and the same buffer is returned, so the next call works on the
    // result of this one.
    EXPECT_STREQ(ZelOS_strupr(text), "MIXED CASE 123 OK");
    EXPECT_STREQ(ZelOS_strlwr(text), "mixed case 123 ok");

    const char* hay = "The Quick Brown Fox";
    // The result points into the searched text, not to a copy; "Quick" starts at offset 4.
    EXPECT_EQ(ZelOS_stristr(hay, "quick"), hay + 4);
    EXPECT_EQ(ZelOS_stristr(hay, "FOX"), hay + 16);
    EXPECT_EQ(ZelOS_stristr(hay, "cat"), nullptr);
    EXPECT_EQ(ZelOS_strnistr(hay, "brown", 9), nullptr);  // match ends past n
    // "Brown" covers offsets 10 to 14, so a limit of 15 is the smallest that still finds it.
    EXPECT_EQ(ZelOS_strnistr(hay, "brown", 15), hay + 10);
    // For this function a limit of 0 does not mean an empty range: the match at offset 16 is still
    // found.
    EXPECT_EQ(ZelOS_strnistr(hay, "FOX", 0), hay + 16);
    EXPECT_EQ(ZelOS_strnstr(hay, "Brown", 15), hay + 10);
    EXPECT_EQ(ZelOS_strnstr(hay, "brown", 0), nullptr);
    // "Fox" ends at offset 18 and needs a limit of 19, so 18 falls one character short.
    EXPECT_EQ(ZelOS_strnstr(hay, "Fox", 18), nullptr);
}

TEST(ZelOSText, CaseFoldingUnderUtf8) {
    const char* old = setlocale(LC_CTYPE, nullptr);
    // The string returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale is changed.
    std::string saved = old != nullptr ? old : "C";
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    // The literal is split because a hex escape takes in every hex digit after it: "\x9f" followed
    // directly by "e" would be read as one longer escape.
    char text[] =
        "stra\xc3\x9f"
        "e \xc3\xa9t\xc3\xa9";  // "straße été"
    // The sharp s has no single capital letter in this mapping and stays as it is. The accented
    // letter changes only its second byte, a9 to 89, so the length is the same and the text can be
    // changed in place.
    EXPECT_STREQ(ZelOS_strupr(text),
                 "STRA\xc3\x9f"
                 "E \xc3\x89T\xc3\x89");
    // Text that is not valid in the locale falls back to byte mapping.
    char bad[] =
        "ab\xff"
        "cd";
    // The byte ff cannot occur in UTF-8. The letters on both sides are still raised and the byte
    // itself is kept.
    EXPECT_STREQ(ZelOS_strupr(bad),
                 "AB\xff"
                 "CD");
    setlocale(LC_CTYPE, saved.c_str());
}

TEST(ZelOSText, VariantCharactersAndFixedAnswers) {
    const char want[] = "\\][}{^~!#|$@`><";
    // The valid positions are 0 to 14. Outside them the character form returns a zero character
    // and the string form an empty string, not null.
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(ZelOS_VariantGetChar(i), want[i]) << i;
        EXPECT_EQ(std::string(ZelOS_VariantGetStr(i)), std::string(1, want[i])) << i;
    }
    EXPECT_EQ(ZelOS_VariantGetChar(15), '\0');
    EXPECT_STREQ(ZelOS_VariantGetStr(-1), "");

    const char* s = "abc";
    // The first argument is the start of the string, and stepping back from there stays there.
    EXPECT_EQ(ZelOS_PrevChar(s, s), s);
    EXPECT_EQ(ZelOS_PrevChar(s, s + 2), s + 1);
    EXPECT_EQ(ZelOS_NextChar(s), s + 1);
    EXPECT_EQ(ZelOS_OperatingSystemType(), 10);
    EXPECT_EQ(ZelOS_SetThreadTitle("x"), -1);
    // A value wider than a byte must be answered like its low byte: 0x161 like 0x61. The C isalpha
    // is undefined for such a value.
    EXPECT_EQ(ZelOS_isalpha(0x100 + 'a'), ZelOS_isalpha('a'));
}

// ---------------------------------------------------------------------------
// Locale tables

TEST(ZelOSLocale, CodePageOfCodeSet) {
    // The spelling must match exactly: "UTF-8" and "utf8" are known but "utf-8" is not, and
    // "iso88599" is known but "ISO8859-9" is not. An unknown name gives 0.
    const struct {
        const char* name;
        int code_page;
    } cases[] = {
        {"646", 923},        {"646-EXT", 923},    {"1252", 1252},        {"0", 0},
        {"ISO8859-1", 923},  {"iso88591", 923},   {"ISO8859-2", 912},    {"iso88595", 915},
        {"ISO8859-6", 1089}, {"iso88597", 813},   {"ISO8859-8", 916},    {"iso88599", 920},
        {"ISO8859-15", 923}, {"iso885915", 923},  {"QMV-eucJP", 954},    {"QMV-eucKR", 970},
        {"eucTW", 964},      {"QMV-eucCN", 1383}, {"QMV-850", 858},      {"QMV-856", 856},
        {"QMV-932", 932},    {"QMV-1046", 1046},  {"QMV-1047", 1047},    {"UTF-8", 1208},
        {"utf8", 1208},      {"roman8", 1051},    {"tis620", 874},       {"TIS-620", 874},
        {"TIS620", 874},     {"hp15CN", 1383},    {"QMV-273", 273},      {"QMV-937", 937},
        {"QMV-1140", 1140},  {"QMV-1149", 1149},  {"QMV-875", 875},      {"QMV-1150", 0},
        {"utf-8", 0},        {"ISO8859-9", 0},    {"ANSI_X3.4-1968", 0}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ZelOS_CodePageOfCodeSet(c.name), c.code_page) << c.name;
}

TEST(ZelOSLocale, CodePageOfTheProcessLocale) {
    const char* old = setlocale(LC_CTYPE, nullptr);
    std::string saved = old != nullptr ? old : "C";
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_EQ(ZelOS_GetCodePage(), 1208);
    ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);  // "ANSI_X3.4-1968": not in the table
    // The table lookup alone gives 0 for this code set, as the test above shows; ZelOS_GetCodePage
    // replaces that with its default, 923.
    EXPECT_EQ(ZelOS_GetCodePage(), 923);
    setlocale(LC_CTYPE, saved.c_str());
}

TEST(ZelOSLocale, LanguageOfLocale) {
    // Letter case does not matter, as "ZH_cn" and "De_DE" show. "zh_CN.big5tw" gives CHT although
    // its country is CN, so the text after the dot counts as well. Names without an entry, the
    // empty string and null fall back to ENU.
    const struct {
        const char* locale;
        const char* language;
    } cases[] = {
        {"ar_SA", "ARA"}, {"zh_TW.UTF-8", "CHT"}, {"zh_CN.big5tw", "CHT"},
        {"ZH_cn", "CHS"}, {"hr_HR", "HRV"},       {"cz_CZ", "CZE"},
        {"da_DK", "DAN"}, {"nl_NL", "NLD"},       {"fi_FI", "FIN"},
        {"fr_FR", "FRA"}, {"De_DE", "DEU"},       {"gr_GR", "ELL"},
        {"hu_HU", "HUN"}, {"it_IT", "ITA"},       {"ja_JP", "JPN"},
        {"ko_KR", "KOR"}, {"no_NO", "NOR"},       {"pl_PL", "PLK"},
        {"pt_BR", "PTB"}, {"ru_RU", "RUS"},       {"sk_SK", "SKY"},
        {"si_SI", "SLO"}, {"es_ES", "ESP"},       {"sv_SE", "SVE"},
        {"en_US", "ENU"}, {"C", "ENU"},           {"", "ENU"},
        {nullptr, "ENU"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ZelOS_LanguageOfLocale(c.locale), c.language)
            << (c.locale != nullptr ? c.locale : "(none)");
    }
}

TEST(ZelOSLocale, LanguageNeedsTheCatalogueSwitch) {
    // The language is set while the switch is still absent, so the ENU answers show that it is
    // ignored until the switch is "1"; the value "0" counts as off. Each change is seen by the
    // next call, so nothing is kept between calls.
    unsetenv("ZEL_USE_MSG_CATALOG");
    setenv("ZEL_MSGS_LANGUAGE", "FRA", 1);
    EXPECT_STREQ(ZelOS_GetLanguage(), "ENU");
    setenv("ZEL_USE_MSG_CATALOG", "0", 1);
    EXPECT_STREQ(ZelOS_GetLanguage(), "ENU");
    setenv("ZEL_USE_MSG_CATALOG", "1", 1);
    EXPECT_STREQ(ZelOS_GetLanguage(), "FRA");
    // An empty language counts as none given, and the choice passes to the locale.
    setenv("ZEL_MSGS_LANGUAGE", "", 1);
    // The C locale of the test process has no language of its own.
    EXPECT_STREQ(ZelOS_GetLanguage(), "ENU");
    unsetenv("ZEL_MSGS_LANGUAGE");
    unsetenv("ZEL_USE_MSG_CATALOG");
}

}  // namespace
}  // namespace zelos_test

// The process title can only be shown by rewriting main's own argument area,
// so this test program hands its vector over before the tests run.
int main(int argc, char** argv) {
    ZelOS_SetProcTitleInit(argc, argv);
    // InitGoogleTest removes its own options by moving the pointers in the vector it is given. It
    // gets a copy, so the vector handed to ZelOS_SetProcTitleInit still matches the argument area.
    std::vector<char*> copy(argv, argv + argc);
    // argv[argc] is null in a real argument vector, and the copied range stops just before it.
    copy.push_back(nullptr);
    int copy_argc = argc;
    ::testing::InitGoogleTest(&copy_argc, copy.data());
    return RUN_ALL_TESTS();
}
