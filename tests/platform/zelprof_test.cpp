// Profiles: lookups and changes on one profile text that holds the awkward
// cases (spaced keys, comments, quoted values, a section ending in blank and
// comment lines, names in mixed case), then the file forms.

#include "platform/zelprof.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/platform/testutil.h"

namespace zelprof_test {

namespace fs = std::filesystem;

namespace {

const std::string kProfile =
    "; instance profile\n"
    "[Global]\n"
    "Name=global\n"
    "\n"
    "[ARCHIVE]\n"
    "HOST=localhost\n"
    "KEY = spaced\n"
    " LEAD=leading blank\n"
    ";HIDDEN=1\n"
    " ;NOTCOMMENT=2\n"
    "Quoted=  'a b'  \n"
    "Half='a\n"
    "Double=\"x y\"\n"
    "MixedCase=Value\n"
    "Dup=first\n"
    "Dup=second\n"
    "no equals sign here\n"
    "CR=v\r\n"
    "\n"
    "; about the next section\n"
    "[ CFG ]\n"
    "PORT=1\n"
    "[cfg]\n"
    "PORT=2\n"
    "[Last]\n"
    "A=1\n"
    "; trailing comment\n";

// A heap copy, as the module's own buffers are.
KovProfileBuffer Copy(const std::string& text) {
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

std::string Get(const char* section, const char* key, const char* def, const char* buffer,
                std::size_t size = 256) {
    char dest[256];
    std::memset(dest, '#', sizeof dest);
    int n = KovPROF_BufferGetPrivateProfileString(section, key, def, dest, size, buffer);
    EXPECT_EQ(n, static_cast<int>(std::strlen(dest)));
    return dest;
}

TEST(KovPROF, Lookups) {
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* want;
    } cases[] = {
        {"archive", "host", nullptr, "localhost"},  // names in any case
        {"ARCHIVE", "KEY", "dflt", "dflt"},         // the key part is "KEY "
        {"ARCHIVE", "key ", nullptr, "spaced"},
        {"ARCHIVE", " LEAD", nullptr, "leading blank"},
        {"ARCHIVE", "LEAD", "dflt", "dflt"},
        {"ARCHIVE", ";HIDDEN", "dflt", "dflt"},    // a comment
        {"ARCHIVE", " ;NOTCOMMENT", "dflt", "2"},  // not in the first column
        {"ARCHIVE", "Quoted", nullptr, "a b"},
        {"ARCHIVE", "Half", nullptr, "'a"},
        {"ARCHIVE", "Double", nullptr, "x y"},
        {"ARCHIVE", "mixedcase", nullptr, "Value"},
        {"ARCHIVE", "Dup", nullptr, "first"},
        {"ARCHIVE", "CR", nullptr, "v"},
        {"ARCHIVE", "PORT", "dflt", "dflt"},  // the next section ends the search
        {"CFG", "PORT", nullptr, "2"},        // "[ CFG ]" does not name CFG
        {" CFG ", "port", nullptr, "1"},
        {"Global", "HOST", "dflt", "dflt"},
        {"Last", "A", nullptr, "1"},
        {"ARCHIVE", nullptr, "dflt", "1"},  // does the section exist?
        {"Missing", nullptr, "dflt", "0"},
        {"Missing", nullptr, nullptr, ""},
        {"Missing", "HOST", "dflt", "dflt"},
        {"Missing", "HOST", nullptr, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Get(c.section, c.key, c.def, kProfile.c_str()), c.want)
            << "[" << c.section << "] " << (c.key ? c.key : "(null)");
    }
}

TEST(KovPROF, LookupEdges) {
    // An empty profile gives the preset.
    EXPECT_EQ(Get("S", "K", "dflt", nullptr), "dflt");
    EXPECT_EQ(Get("S", nullptr, "dflt", nullptr), "0");
    EXPECT_EQ(Get("S", "K", "dflt", ""), "dflt");

    // The destination takes at most size - 1 characters.
    EXPECT_EQ(Get("ARCHIVE", "HOST", nullptr, kProfile.c_str(), 4), "loc");
    EXPECT_EQ(Get("ARCHIVE", "NONE", "default", kProfile.c_str(), 4), "def");
    EXPECT_EQ(Get("ARCHIVE", "HOST", nullptr, kProfile.c_str(), 1), "");
    char untouched[4] = "abc";
    EXPECT_EQ(KovPROF_BufferGetPrivateProfileString("ARCHIVE", "HOST", nullptr, untouched, 0,
                                                    kProfile.c_str()),
              0);
    EXPECT_STREQ(untouched, "abc");

    // A line longer than the work buffer is cut, and its rest is not taken
    // for a line of its own.
    std::string longline = "[S]\nK=" + std::string(40000, 'x') + "\nJ=1\n";
    char* big = static_cast<char*>(std::malloc(40000));
    int n = KovPROF_BufferGetPrivateProfileString("S", "K", nullptr, big, 40000, longline.c_str());
    EXPECT_EQ(n, 32766 - 2);
    std::free(big);
    EXPECT_EQ(Get("S", "J", nullptr, longline.c_str()), "1");
}

// One change to the profile: the result code and the text afterwards, given
// as the fixture with `from` replaced by `to` (`from` empty: appended).
struct Edit {
    const char* section;
    const char* key;
    const char* value;
    int rc;
    std::string from;
    std::string to;
};

std::string Expected(const Edit& e) {
    std::string text = kProfile;
    if (e.from.empty()) return text + e.to;
    auto at = text.find(e.from);
    EXPECT_NE(at, std::string::npos) << e.from;
    return text.replace(at, e.from.size(), e.to);
}

TEST(KovPROF, Changes) {
    const Edit edits[] = {
        // The key part is trimmed before it is compared; the line is written
        // back with the caller's key.
        {"ARCHIVE", "KEY", "newvalue", 0, "KEY = spaced\n", "KEY=newvalue\n"},
        {"ARCHIVE", "LEAD", "x", 0, " LEAD=leading blank\n", "LEAD=x\n"},
        {"archive", "mixedcase", "x", 0, "MixedCase=Value\n", "mixedcase=x\n"},
        {"ARCHIVE", "Dup", "z", 0, "Dup=first\n", "Dup=z\n"},
        {"ARCHIVE", ";NOTCOMMENT", nullptr, 0, " ;NOTCOMMENT=2\n", ""},
        {"cfg", "PORT", "3", 0, "[cfg]\nPORT=2\n", "[cfg]\nPORT=3\n"},
        {" CFG ", "PORT", "9", 0, "[ CFG ]\nPORT=1\n", "[ CFG ]\nPORT=9\n"},
        // A new key follows the section's last other line, before the blank
        // and comment lines that lead to the next section.
        {"ARCHIVE", "NEW", "1", 0, "CR=v\r\n\n; about", "CR=v\r\nNEW=1\n\n; about"},
        {"Global", "Name2", "x", 0, "Name=global\n\n[ARCHIVE]",
         "Name=global\nName2=x\n\n[ARCHIVE]"},
        // A section that runs to the end gets the key at the very end.
        {"Last", "B", "2", 0, "", "B=2\n"},
        {"Missing", "K", "v", 0, "", "[Missing]\nK=v\n\n"},
        // Deletions.
        {"ARCHIVE", "Dup", nullptr, 0, "Dup=first\n", ""},
        {"ARCHIVE", "Absent", nullptr, 1, "", ""},
        {"Missing", "HOST", nullptr, 0, "", ""},
        {"Missing", nullptr, nullptr, 0, "", ""},
        {"Missing", "K", nullptr, 0, "", ""},
        {"ARCHIVE", nullptr, nullptr, 0,
         kProfile.substr(kProfile.find("[ARCHIVE]"),
                         kProfile.find("[ CFG ]") - kProfile.find("[ARCHIVE]")),
         ""},
        {"LAST", nullptr, nullptr, 0, "[Last]\nA=1\n; trailing comment\n", ""},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(std::string("[") + e.section + "] " + (e.key ? e.key : "(null)") + " = " +
                     (e.value ? e.value : "(null)"));
        KovProfileBuffer buf = Copy(kProfile);
        EXPECT_EQ(KovPROF_BufferWritePrivateProfileString(e.section, e.key, e.value, &buf), e.rc);
        EXPECT_EQ(std::string(buf), Expected(e));
        std::free(buf);
    }
}

TEST(KovPROF, ChangeThenLookUp) {
    KovProfileBuffer buf = Copy(kProfile);
    ASSERT_EQ(KovPROF_BufferWritePrivateProfileString("ARCHIVE", "KEY", "newvalue", &buf), 0);
    EXPECT_EQ(Get("ARCHIVE", "KEY", nullptr, buf), "newvalue");
    ASSERT_EQ(KovPROF_BufferWritePrivateProfileString("ARCHIVE", "Dup", nullptr, &buf), 0);
    EXPECT_EQ(Get("ARCHIVE", "Dup", nullptr, buf), "second");
    ASSERT_EQ(KovPROF_BufferWritePrivateProfileString("ARCHIVE", "NEW", "'q'", &buf), 0);
    EXPECT_EQ(Get("archive", "new", nullptr, buf), "q");
    std::free(buf);
}

TEST(KovPROF, ChangesOfTextsWithoutAFinalLineFeed) {
    struct Case {
        const char* text;  // null: an empty profile
        const char* section;
        const char* key;
        const char* value;
        const char* want;
    } cases[] = {
        {nullptr, "S", "K", "v", "[S]\nK=v\n\n"},
        {"[S]\nK=v", "S", "N", "1", "[S]\nK=v\nN=1\n"},
        {"[S]\nK=v", "T", "N", "1", "[S]\nK=v\n[T]\nN=1\n\n"},
        {"[S]\nK=v", "S", "K", "w", "[S]\nK=w\n"},
        {"[S]\nK=v", "S", "K", nullptr, "[S]\n"},
        {"[A]\n[S]\nK=v\n", "A", nullptr, nullptr, "[S]\nK=v\n"},
    };
    for (const Case& c : cases) {
        KovProfileBuffer buf = c.text ? Copy(c.text) : nullptr;
        EXPECT_EQ(KovPROF_BufferWritePrivateProfileString(c.section, c.key, c.value, &buf), 0);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(std::string(buf), c.want) << (c.text ? c.text : "(null)");
        std::free(buf);
    }
}

// Profile files in a scratch directory of this test.
class ProfileFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = zeltest::MakeScratchDir("prof");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/zel.ini";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void Put(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
    std::string path_;
};

TEST_F(ProfileFile, Read) {
    char sentinel[] = "x";
    KovProfileBuffer buf = sentinel;
    EXPECT_EQ(KovPROF_ReadBuffer(path_.c_str(), &buf, 0), 0);  // missing: empty profile
    EXPECT_EQ(buf, nullptr);

    EXPECT_EQ(KovPROF_ReadBuffer(dir_.c_str(), &buf, 0), EISDIR);
    EXPECT_EQ(buf, nullptr);

    Put("[S]\r\nK=v\r\n");
    ASSERT_EQ(KovPROF_ReadBuffer(path_.c_str(), &buf, 0), 0);
    EXPECT_EQ(std::string(buf), "[S]\r\nK=v\r\n");
    std::free(buf);
    ASSERT_EQ(KovPROF_ReadBuffer(path_.c_str(), &buf, 1), 0);
    EXPECT_EQ(std::string(buf), "[S]\nK=v\n");
    std::free(buf);

    std::string big = "[S]\n";
    for (int i = 0; i < 5000; ++i) big += "KEY" + std::to_string(i) + "=value\n";
    Put(big);
    ASSERT_EQ(KovPROF_ReadBuffer(path_.c_str(), &buf, 1), 0);
    EXPECT_EQ(std::string(buf), big);
    std::free(buf);

    Put("");
    ASSERT_EQ(KovPROF_ReadBuffer(path_.c_str(), &buf, 0), 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_STREQ(buf, "");
    std::free(buf);
}

TEST_F(ProfileFile, LookUp) {
    char dest[64] = "unchanged";
    EXPECT_EQ(KovPROF_GetPrivateProfileString("S", "K", "dflt", dest, sizeof dest, path_.c_str()),
              4);
    EXPECT_STREQ(dest, "dflt");

    Put("[S]\r\nK = x\r\nK= quoted \r\n");
    EXPECT_EQ(KovPROF_XGetPrivateProfileString("s", "k", "", dest, sizeof dest, path_.c_str()), 6);
    EXPECT_STREQ(dest, "quoted");

    // A file that exists but cannot be read leaves the destination alone.
    std::strcpy(dest, "unchanged");
    EXPECT_EQ(KovPROF_GetPrivateProfileString("S", "K", "dflt", dest, sizeof dest, dir_.c_str()),
              0);
    EXPECT_STREQ(dest, "unchanged");
}

TEST_F(ProfileFile, WriteWithCarriageReturnsOrWithout) {
    ASSERT_EQ(KovPROF_WritePrivateProfileString("S", "K", "v", path_.c_str()), 0);
    EXPECT_EQ(Read(path_), "[S]\r\nK=v\r\n\r\n");
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    ASSERT_EQ(KovPROF_XWritePrivateProfileString("S", "N", "1", path_.c_str()), 0);
    // The section runs to the end of the text, so the key goes at the end.
    EXPECT_EQ(Read(path_), "[S]\r\nK=v\r\n\r\nN=1\r\n");

    ASSERT_EQ(KovPROF_WritePrivateProfileStringOS("S", "K", "w", path_.c_str()), 0);
    EXPECT_EQ(Read(path_), "[S]\nK=w\n\nN=1\n");
    ASSERT_EQ(KovPROF_XWritePrivateProfileStringOS("S", "N", nullptr, path_.c_str()), 0);
    EXPECT_EQ(Read(path_), "[S]\nK=w\n\n");
}

TEST_F(ProfileFile, WriteKeepsTheFileWholeAndItsMode) {
    Put("[S]\nK=v\n");
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    std::string link = dir_ + "/link.ini";
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);

    ASSERT_EQ(KovPROF_WritePrivateProfileStringOS("S", "K", "w", link.c_str()), 0);
    EXPECT_TRUE(fs::is_symlink(link));  // the file it names was replaced
    EXPECT_EQ(Read(path_), "[S]\nK=w\n");
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Nothing to do: the file is not touched.
    EXPECT_EQ(KovPROF_WritePrivateProfileString("S", "Absent", nullptr, path_.c_str()), 1);
    EXPECT_EQ(Read(path_), "[S]\nK=w\n");

    // No leftovers beside the profile.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2);

    // A directory that does not exist: the error number.
    std::string nowhere = dir_ + "/none/zel.ini";
    EXPECT_EQ(KovPROF_WritePrivateProfileString("S", "K", "v", nowhere.c_str()), ENOENT);
}

}  // namespace
}  // namespace zelprof_test
