// Document retrieval on a local connection, with a stand-in for the storage
// layer's pipeline that records what it was asked and says where it read
// the data: the view right and the record exit, the hit's stored-object
// status, the retrieval message and its node label, the annotation flag;
// the routing to the hit's nodes and the swap to a large object's segment
// handle; and the segment handle itself, with the ends of its range.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_docs_int.h"
#include "request/zelcs_largeobjects.h"
#include "server/zelcsx.h"
#include "server/zelmsg.h"
#include "tests/catalog/cattest.h"
#include "tests/platform/testutil.h"
#include "tests/request/docq_kit.h"
#include "tests/server/zelcsx_testexit.h"

namespace {

using docqkit::Entry;
using docqkit::Ledger;

// --- The segment handle -----------------------------------------------------------

// A descriptor of `count` segments whose table (count - 1 entries) is held
// in blocks of `per_block`; entry i has offset 1000 + i, length 10 + i and
// the suffix "A" followed by the letter 'A' + i.
struct Descriptor {
    Descriptor(std::uint32_t count, std::uint16_t per_block) {
        lo.seg_count = count;
        lo.segs_per_block = per_block;
        const std::uint32_t entries = count - 1;
        for (std::uint32_t b = 0; b * per_block < entries; ++b)
            blocks.emplace_back(per_block, KovLargeObjectSegment{});
        for (std::uint32_t i = 0; i < entries; ++i) {
            KovLargeObjectSegment& e = blocks[i / per_block][i % per_block];
            e.value1 = 1000 + i;
            e.value2 = 10 + i;
            e.text[0] = 'A';
            e.text[1] = static_cast<char>('A' + i);
        }
        for (auto& block : blocks) pointers.push_back(block.data());
        lo.seg_blocks = pointers.data();
    }
    std::vector<std::vector<KovLargeObjectSegment>> blocks;
    std::vector<KovLargeObjectSegment*> pointers;
    KovLargeObject lo{};
};

KovDocHandle Handle(const char* name) {
    KovDocHandle h{};
    std::strncpy(h.doc_name, name, sizeof h.doc_name - 1);
    h.doc_off = 500;
    h.doc_len = 70;
    h.comp_off = 1;
    h.comp_len = 2;
    h.annot = 'U';
    h.comp_type = 'O';
    return h;
}

TEST(SegmentHandle, EntryNameAndRange) {
    // Six segments: five entries in blocks of 3 (not a power of two).
    const Descriptor d(6, 3);
    const struct {
        const char* what;
        const char* name;
        std::uint32_t segment;
        KovCS rc;
        const char* out_name;
        std::uint32_t comp_off, comp_len;
    } cases[] = {
        {"segment 1 uses entry 0", "ABC1AAA$", 1, 0, "ABCAA", 1000, 10},
        {"the last segment: entry 4, second block by division", "ABC1AAA$", 5, 0, "ABCAE", 1004,
         14},
        {"entry 3 opens the second block", "12B4567$", 4, 0, "12B45AD", 1003, 13},
        {"no letter in the first 8 characters", "12345678A$", 2, 0, "12345678A$", 1001, 11},
        {"a letter at index 6 just fits", "123456A$", 1, 0, "123456A$\0AA", 1000, 10},
        {"a letter at index 7 does not", "1234567A$", 1, 6, nullptr, 0, 0},
        {"segment 0", "ABC1AAA$", 0, 6, nullptr, 0, 0},
        {"beyond the count", "ABC1AAA$", 6, 6, nullptr, 0, 0},
        {"far beyond the count", "ABC1AAA$", 0xFFFFFFFF, 6, nullptr, 0, 0},
        {"index 7 and segment 0", "1234567A$", 0, 6, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const KovDocHandle in = Handle(c.name);
        KovDocHandle out = Handle("UNTOUCHED");
        EXPECT_EQ(KovCS_DocHandleSegmentInfo(&d.lo, c.segment, &in, &out), c.rc);
        if (c.rc != 0) {
            EXPECT_STREQ(out.doc_name, "UNTOUCHED");
            EXPECT_EQ(out.doc_off, 500u);
            continue;
        }
        if (std::strcmp(c.name, "123456A$") == 0) {
            // Suffix at 9 and 10 (after the terminator the name keeps at
            // 8), the terminator at 11: the last byte of the name.
            EXPECT_EQ(std::memcmp(out.doc_name, "123456A$", 8), 0);
            EXPECT_EQ(out.doc_name[9], 'A');
            EXPECT_EQ(out.doc_name[10], 'A');
            EXPECT_EQ(out.doc_name[11], '\0');
        } else {
            EXPECT_STREQ(out.doc_name, c.out_name);
        }
        EXPECT_EQ(out.doc_off, 0u);
        EXPECT_EQ(out.doc_len, 0u);
        EXPECT_EQ(out.comp_off, c.comp_off);
        EXPECT_EQ(out.comp_len, c.comp_len);
        EXPECT_EQ(out.comp_type, 'O');
        EXPECT_EQ(out.annot, 'U');
    }
}

TEST(SegmentHandle, AnEmptyOrBrokenTableGivesSix) {
    const KovDocHandle in = Handle("ABC1AAA$");
    KovDocHandle out{};
    Descriptor one(1, 1);
    EXPECT_EQ(KovCS_DocHandleSegmentInfo(&one.lo, 1, &in, &out), 6);
    Descriptor no_size(3, 2);
    no_size.lo.segs_per_block = 0;
    EXPECT_EQ(KovCS_DocHandleSegmentInfo(&no_size.lo, 1, &in, &out), 6);
    Descriptor no_blocks(3, 2);
    no_blocks.lo.seg_blocks = nullptr;
    EXPECT_EQ(KovCS_DocHandleSegmentInfo(&no_blocks.lo, 1, &in, &out), 6);
    EXPECT_EQ(KovCS_DocHandleSegmentInfo(nullptr, 1, &in, &out), 6);
}

TEST(SegmentHandle, ALargeObjectHasADollarInItsName) {
    KovDocHandle h = Handle("ABC1AAA$");
    EXPECT_EQ(KovCS_DocIsLargeObject(&h), 1);
    h = Handle("ABC1AAA");
    EXPECT_EQ(KovCS_DocIsLargeObject(&h), 0);
    EXPECT_EQ(KovCS_DocIsLargeObject(nullptr), 0);
}

// --- The request operation -----------------------------------------------------------

// What the storage stand-in answers, and what it was asked.
struct FakeReader {
    KovCS rc = 0;
    KovSMLocationFlags read_from = 0x01;
    char set_annot = 0;  // written into the handle it reads when not 0
    int calls = 0;
    KovStorageNode* node = nullptr;
    std::string name;
    std::uint32_t comp_off = 0, comp_len = 0;
    char data_type = 0, transfer = 0;
    int no_exit = -1;
    std::uint32_t offset = 0, length = 0, option = 0;
    KovSMLocationFlags flags_in = 0x7F;
};
FakeReader* g_reader = nullptr;

KovCS FakeDocGet(KovServer* server, KovApplGroup*, KovAppl*, KovStorageNode* node, KovDoc* doc,
                 char data_type, char transfer, KovResHandle*, int no_exit, std::uint32_t offset,
                 std::uint32_t length, void* bridge, KovSMLocationFlags* flags,
                 KovCSDataCallback out) {
    FakeReader& r = *g_reader;
    ++r.calls;
    r.node = node;
    r.name.assign(doc->handle->doc_name, strnlen(doc->handle->doc_name, 12));
    r.comp_off = doc->handle->comp_off;
    r.comp_len = doc->handle->comp_len;
    r.data_type = data_type;
    r.transfer = transfer;
    r.no_exit = no_exit;
    r.offset = offset;
    r.length = length;
    r.option = bridge != nullptr ? *static_cast<std::uint32_t*>(bridge) : 0;
    r.flags_in = *flags;
    if (r.set_annot != 0) doc->handle->annot = r.set_annot;
    if (r.rc != 0) return r.rc;
    char bytes[] = "document";
    out(server->row_user_data, bytes, 8);
    *flags = r.read_from;
    return 0;
}

// The system log of the tests: every message stored, with whether a
// document handle came with it.
struct LogStore {
    std::vector<std::string> texts;
    std::vector<std::string> handles;
};
LogStore* g_log = nullptr;

int FindLogGroup(KovServer*, KovApplGroup** group, KovStorageSet** set) {
    auto* g = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
    std::strcpy(g->name, "System Log");
    g->appl_count = 1;
    g->appls = static_cast<KovAppl*>(std::calloc(1, sizeof(KovAppl)));
    g->appls[0].doc_type = 'T';
    *group = g;
    *set = nullptr;
    return 0;
}

int StoreLog(KovServer*, KovApplGroup*, KovStorageSet*, const KovMsgLogRow* row,
             KovDocHandle* handle, char, char, KovCSGetDataFunc) {
    g_log->texts.emplace_back(row->text);
    g_log->handles.emplace_back(handle != nullptr ? handle->doc_name : "");
    return 0;
}
const KovMsgLogOps kLogOps = {.forward = nullptr, .find_group = FindLogGroup, .store = StoreLog};

int Collect(void* data, char* bytes, std::uint32_t length) {
    if (bytes != nullptr) static_cast<std::string*>(data)->append(bytes, length);
    return 1;
}

class DocRetrieval : public ::testing::Test {
  protected:
    void SetUp() override {
        cat_ = std::make_unique<cattest::Catalog>("zelcs_docget");
        KovCS_RegisterSubsystems();
        KovDB_RegisterApplGroupCatalog();
        g_log = &log_;
        KovMsg_SetLogOps(&kLogOps);
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_ApplGroupAdd(s, &group_.g); }), 0);
        console_ = cat_->dir + "/console";
        std::ofstream(console_).close();
        KovMsgP_SetConsolePath(console_.c_str());
        rec_ = std::make_unique<dbtest::Record>("", cat_->path.c_str());
        server()->conn.owner_uid = geteuid();
        server()->conn.owner_gid = getegid();
        std::strcpy(server()->msg_info.user_id, "USER12");
        user_.user = 12;
        user_.list = list_;
        server()->sec_id = &user_;
        system_.min_gid = 1000;
        system_.syslog_mask = 0xFFFFFFFF;
        server()->system = &system_;
        server()->row_user_data = &got_;
        g_reader = &reader_;
        KovCS_SetDocReader(FakeDocGet);
        std::strcpy(node_.name, "HERE");
        node_.nid = 1;
        node_.status = 0x01 | 0x04 | 0x08;
    }
    void TearDown() override {
        KovCS_SetDocReader(nullptr);
        g_reader = nullptr;
        server()->sec_id = nullptr;
        server()->system = nullptr;
        server()->row_user_data = nullptr;
        KovMsgP_SetConsolePath(nullptr);
        KovMsg_SetLogOps(nullptr);
        g_log = nullptr;
        KovCS_SetApplGroupCatalog(nullptr);
        KovCS_SetSubsystems(nullptr);
    }
    KovServer* server() const { return rec_->server; }
    KovCS Get(KovDoc* doc, char ann_wanted = 'N', KovStorageNode* node = nullptr) {
        return KovCSP_DocGet(server(), &group_.g, &group_.appls[0], node != nullptr ? node : &node_,
                             doc, nullptr, 'A', 'N', ann_wanted, 1, 7, 9, 3, Collect);
    }
    // The retrieval messages stored.
    std::vector<std::string> Retrievals() const {
        std::vector<std::string> found;
        for (const std::string& text : log_.texts)
            if (text.find("ApplGroup DocGet:") != std::string::npos) found.push_back(text);
        return found;
    }
    // Loads the test exit library as the record exit.
    void Exits() {
        ZelTestExit = {};
        exit_dir_ = zeltest::MakeScratchDir("zelcs_docget_exit");
        std::filesystem::create_symlink(ZEL_BUILD_TREE "/bin/exits/zelorvex.so",
                                        exit_dir_ + "/zelorvex.so");
        zeltest::PutEnv("ZEL_USER_EXITS_DIR", exit_dir_.c_str());
        std::filesystem::create_symlink(ZELCSX_TESTEXIT, exit_dir_ + "/zelufrm");
        ASSERT_EQ(KovCSX_Startup(server()), 0);
    }
    void NoExits() {
        KovCSX_Shutdown();
        dbtest::UseBuiltModule();
    }

    std::unique_ptr<cattest::Catalog> cat_;
    std::unique_ptr<dbtest::Record> rec_;
    std::string console_;
    std::string exit_dir_;
    Ledger group_;
    char list_[8] = "= 12";
    KovSecId user_{};
    KovSystem system_{};
    LogStore log_;
    FakeReader reader_;
    KovStorageNode node_{};
    std::string got_;
};

TEST_F(DocRetrieval, TheArgumentsReachTheStorageLayerAndTheDataTheCaller) {
    Entry hit("A1", 4, "note");
    ASSERT_EQ(Get(&hit.doc), 0);
    EXPECT_EQ(got_, "document");
    EXPECT_EQ(reader_.calls, 1);
    EXPECT_EQ(reader_.node, &node_);
    EXPECT_EQ(reader_.name, "4FAA1");
    EXPECT_EQ(reader_.data_type, 'A');
    EXPECT_EQ(reader_.transfer, 'N');
    EXPECT_EQ(reader_.no_exit, 1);
    EXPECT_EQ(reader_.offset, 7u);
    EXPECT_EQ(reader_.length, 9u);
    EXPECT_EQ(reader_.option, 3u);
    EXPECT_EQ(reader_.flags_in, 0);
}

TEST_F(DocRetrieval, TheStatusFollowsWhereTheDataWasRead) {
    const struct {
        KovSMLocationFlags read_from;
        std::uint8_t location;
    } cases[] = {{0x01, 1}, {0x11, 1}, {0x10, 4}, {0x02, 2}, {0x04, 2}, {0x00, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.read_from));
        reader_.read_from = c.read_from;
        Entry hit("A1", 4, "note");
        hit.doc.location = 9;
        ASSERT_EQ(Get(&hit.doc), 0);
        EXPECT_EQ(hit.doc.location, c.location);
    }
}

TEST_F(DocRetrieval, WithoutTheViewRightNothingIsRead) {
    group_.g.id_applgroup.doc_perms = 0x2 | 0x4;
    Entry hit("A1", 4, "note");
    EXPECT_EQ(Get(&hit.doc), kKovCSNotAuthorised);
    EXPECT_EQ(reader_.calls, 0);
    EXPECT_TRUE(got_.empty());
}

TEST_F(DocRetrieval, AStorageFailureIsReturnedAndNotLogged) {
    group_.g.log = 0x2;
    reader_.rc = 11;
    Entry hit("A1", 4, "note");
    EXPECT_EQ(Get(&hit.doc, 'Y'), 11);
    EXPECT_TRUE(Retrievals().empty());
    EXPECT_EQ(hit.handle.annot, 'U');  // no refresh after a failure
}

TEST_F(DocRetrieval, ACacheReadIsLoggedAsTheCacheWithTheHitsHandle) {
    group_.g.log = 0x2;
    group_.fields[1].mask |= 0x20;  // DAY is logged
    Entry hit("A1", 4, "note");
    ASSERT_EQ(Get(&hit.doc), 0);
    const std::vector<std::string> logged = Retrievals();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Name(LEDGER) Agid(5002)"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("Aid(1) NodeName(-CACHE-) Nid(1)"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("Flds(4)"), std::string::npos) << logged[0];
    EXPECT_EQ(log_.handles.back(), "4FAA1");

    // Read from the node: its own name.
    reader_.read_from = 0x02;
    ASSERT_EQ(Get(&hit.doc), 0);
    ASSERT_EQ(Retrievals().size(), 2u);
    EXPECT_NE(Retrievals()[1].find("NodeName(HERE) Nid(1)"), std::string::npos);
}

TEST_F(DocRetrieval, WithoutTheLogFlagNoMessageIsWritten) {
    group_.g.log = 0x1 | 0x40;
    Entry hit("A1", 4, "note");
    ASSERT_EQ(Get(&hit.doc), 0);
    EXPECT_TRUE(Retrievals().empty());
}

TEST_F(DocRetrieval, AnUnknownAnnotationFlagIsSettledWhenWanted) {
    const struct {
        const char* what;
        char before;
        char wanted;
        KovNodeStatus node_status;
        char after;
    } cases[] = {
        {"unknown and wanted: no annotation", 'U', 'Y', 0x01, 'N'},
        {"not wanted", 'U', 'N', 0x01, 'U'},
        {"already known", 'Y', 'Y', 0x01, 'Y'},
        {"a node whose flags are not refreshed", 'U', 'Y', 0x01 | 0x80, 'U'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        node_.status = c.node_status;
        Entry hit("A1", 4, "note");
        hit.handle.annot = c.before;
        ASSERT_EQ(Get(&hit.doc, c.wanted), 0);
        EXPECT_EQ(hit.handle.annot, c.after);
    }
}

TEST_F(DocRetrieval, TheRecordExitIsAskedAndMayRefuse) {
    Exits();
    group_.g.type |= 0x100;
    Entry hit("A1", 4, "note");
    ASSERT_EQ(Get(&hit.doc), 0);
    EXPECT_EQ(ZelTestExit.action, 8);
    EXPECT_EQ(ZelTestExit.calls, 1);
    EXPECT_EQ(reader_.calls, 1);

    ZelTestExit.frm_refuses = 1;
    EXPECT_EQ(Get(&hit.doc), kKovCSNotAuthorised);
    EXPECT_EQ(reader_.calls, 1);

    ZelTestExit.frm_refuses = 0;
    ZelTestExit.answer = 4;
    EXPECT_EQ(Get(&hit.doc), kKovCSFailed);
    EXPECT_EQ(reader_.calls, 1);

    // Without the group's type bit the exit is not asked.
    ZelTestExit = {};
    group_.g.type = 0;
    ASSERT_EQ(Get(&hit.doc), 0);
    EXPECT_EQ(ZelTestExit.calls, 0);
    NoExits();
}

// --- The routing -----------------------------------------------------------------------

TEST_F(DocRetrieval, TheHitsNodeIsChosenAndAMissingOneIs11) {
    KovStorageNode nodes[2] = {node_, node_};
    nodes[1].nid = 2;
    std::strcpy(nodes[1].name, "OTHER");
    KovStorageSet set{};
    set.sid = 7;
    set.num_nodes = 2;
    set.nodes = nodes;
    Entry hit("A1", 4, "note");
    hit.handle.pri_nid = 2;
    ASSERT_EQ(KovCS_DocGet(server(), &group_.g, &group_.appls[0], &set, &hit.doc, nullptr, 'A', 'N',
                           'N', 1, 1, Collect, nullptr, 0, 0, 0),
              0);
    EXPECT_EQ(reader_.node, &nodes[1]);
    EXPECT_EQ(reader_.option, 1u);

    hit.handle.pri_nid = 3;
    EXPECT_EQ(KovCS_DocGet(server(), &group_.g, &group_.appls[0], &set, &hit.doc, nullptr, 'A', 'N',
                           'N', 1, 1, Collect, nullptr, 0, 0, 0),
              kKovCSNotFound);
    EXPECT_EQ(reader_.calls, 1);
}

TEST_F(DocRetrieval, ASegmentIsReadThroughItsOwnHandleAndTheHitsComesBack) {
    const Descriptor d(4, 2);
    Entry hit("A1", 4, "note");
    std::strcpy(hit.handle.doc_name, "ABC1AAA$");
    KovDocHandle* own = hit.doc.handle;
    reader_.set_annot = 'Y';
    ASSERT_EQ(KovCS_DocGet(server(), &group_.g, &group_.appls[0], nullptr, &hit.doc, nullptr, 'A',
                           'N', 'N', 1, 1, Collect, const_cast<KovLargeObject*>(&d.lo), 3, 0, 0),
              0);
    EXPECT_EQ(reader_.name, "ABCAC");
    EXPECT_EQ(reader_.comp_off, 1002u);
    EXPECT_EQ(reader_.comp_len, 12u);
    EXPECT_EQ(hit.doc.handle, own);
    EXPECT_STREQ(hit.handle.doc_name, "ABC1AAA$");
    EXPECT_EQ(hit.handle.doc_off, 40u);
    EXPECT_EQ(hit.handle.annot, 'Y');

    // A segment outside the table reads nothing and leaves the hit as it was.
    reader_ = FakeReader{};
    hit.handle.annot = 'U';
    EXPECT_EQ(KovCS_DocGet(server(), &group_.g, &group_.appls[0], nullptr, &hit.doc, nullptr, 'A',
                           'N', 'N', 1, 1, Collect, const_cast<KovLargeObject*>(&d.lo), 4, 0, 0),
              kKovCSFailed);
    EXPECT_EQ(reader_.calls, 0);
    EXPECT_EQ(hit.doc.handle, own);
    EXPECT_EQ(hit.handle.annot, 'U');
}

}  // namespace
