// Document retrieval on a local connection, with a stand-in for the storage
// layer's pipeline that records what it was asked and says where it read
// the data: the view right and the record exit, the hit's stored-object
// status, the retrieval message and its node label, the annotation flag;
// the routing to the hit's nodes and the swap to a large object's segment
// handle; and the segment handle itself, with the ends of its range. Then
// the large-object search over the same stand-in, with a stand-in for the
// text search: the segments it reads, its batches and their first page
// numbers, the found-line limit, the ranges it refuses, and which failure
// it reports. Last, the failure messages of the bulk print and search
// requests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "db/zelseg.h"
#include "platform/zelicu.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_bulk.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_docs_int.h"
#include "request/zelcs_largeobjects.h"
#include "server/zelcsx.h"
#include "server/zelmsg.h"
#include "tests/catalog/cattest.h"
#include "tests/platform/testutil.h"
#include "tests/request/docq_kit.h"
#include "tests/request/ledger_test.h"
#include "tests/server/zelcsx_testexit.h"

namespace zelcs_docget_test {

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
    // When set, delivers the data (and answers) in place of "document".
    std::function<KovCS(KovServer*, KovDoc*, KovCSDataCallback)> deliver;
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
    if (r.deliver) return r.deliver(server, doc, out);
    char bytes[] = "document";
    out(server->row_user_data, bytes, 8);
    *flags = r.read_from;
    return 0;
}

// The system log of the tests: every message stored, with whether a
// document handle came with it.
int Collect(void* data, char* bytes, std::uint32_t length) {
    if (bytes != nullptr) static_cast<std::string*>(data)->append(bytes, length);
    return 1;
}

// The check of the bytes asked for, for the tests of the retrieval's other
// steps: their hits stand for rows of a catalogue they do not fill.
KovCS AnyBytes(KovServer*, KovApplGroup*, KovAppl*, KovStorageNode*, const KovDoc*, std::uint32_t,
               std::uint32_t) {
    return 0;
}

class DocRetrieval : public ledgertest::LedgerTest {
  protected:
    void SetUp() override {
        Open("zelcs_docget");
        KeepConsole();
        server()->row_user_data = &got_;
        g_reader = &reader_;
        KovCS_SetDocReader(FakeDocGet);
        KovCSP_SetDocBytesCheck(AnyBytes);
        std::strcpy(node_.name, "HERE");
        node_.nid = 1;
        node_.status = 0x01 | 0x04 | 0x08;
    }
    void TearDown() override {
        KovCSP_SetDocBytesCheck(nullptr);
        KovCS_SetDocReader(nullptr);
        g_reader = nullptr;
        server()->row_user_data = nullptr;
        LedgerTest::TearDown();
    }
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

    std::string exit_dir_;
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

// --- The bytes a caller may have ----------------------------------------------------

// Retrieval with the real check over rows of the catalogue: the ledger's
// documents in one object, two the caller's restriction lets through and
// one it hides, and a large object with its descriptor.
class BytesOfRows : public DocRetrieval {
  protected:
    void SetUp() override {
        DocRetrieval::SetUp();
        KovCSP_SetDocBytesCheck(nullptr);
        ASSERT_EQ(KovICU_Startup(&icu_, ZEL_BUILD_TREE "/locale"), 0);
        server()->cvt_cache = icu_;
        // Four one-page segments; entry i: offset 1000 + i, length 10 + i,
        // suffix "A" 'A' + i (Descriptor).
        descriptor_.lo.version = kKovLOEveryOffset;
        descriptor_.lo.value1 = 4;
        descriptor_.lo.value2 = 1;
        ASSERT_EQ(KovCS_DocPutLargeObject(icu_, &descriptor_.lo, &descriptor_bytes_,
                                          [](void* data, const char* bytes, std::uint32_t length) {
                                              static_cast<std::string*>(data)->append(bytes,
                                                                                      length);
                                          }),
                  0);
        mine_.handle = Handle("1FAA", 0, 10);
        also_mine_.handle = Handle("1FAA", 10, 10);
        other_.handle = Handle("1FAA", 20, 10);
        large_.handle = Handle("ABC1AAA$", 0, static_cast<std::uint32_t>(descriptor_bytes_.size()));
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            KovSegment seg{};
            seg.agid = group_.g.agid;
            std::strcpy(seg.table_name, "LDG1");
            seg.mask = kKovSegPresent;
            int rc = KovDB_SegmentAdd(s, &group_.g, 0, nullptr, &seg);
            KovDocList list[4] = {{mine_.doc, &list[1]},
                                  {also_mine_.doc, &list[2]},
                                  {other_.doc, &list[3]},
                                  {large_.doc, nullptr}};
            std::int32_t committed = 0;
            if (rc == 0) rc = KovDB_DocLoad(s, &group_.g, &seg, list, nullptr, 0, 4, &committed);
            return rc;
        }),
                  0);
        group_.g.id_applgroup.q_restrict = restriction_;
        // The large object's own bytes begin with its descriptor.
        reader_.deliver = [this](KovServer* s, KovDoc* doc, KovCSDataCallback out) -> KovCS {
            std::string bytes = std::strchr(doc->handle->doc_name, '$') != nullptr
                                    ? descriptor_bytes_ + "[0]"
                                    : std::string("document");
            out(s->row_user_data, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            return 0;
        };
    }
    void TearDown() override {
        group_.g.id_applgroup.q_restrict = nullptr;
        server()->cvt_cache = nullptr;
        KovICU_Shutdown(icu_);
        DocRetrieval::TearDown();
    }
    static KovDocHandle Handle(const char* name, std::uint32_t off, std::uint32_t len) {
        KovDocHandle h{};
        std::strcpy(h.doc_name, name);
        h.doc_off = off;
        h.doc_len = len;
        h.comp_off = 0;
        h.comp_len = 30;
        h.annot = 'N';
        h.comp_type = 'N';
        return h;
    }
    struct Row {
        explicit Row(const char* note) : entry("A1", 4, note) {}
        Entry entry;
        KovDocHandle& handle = entry.handle;
        KovDoc& doc = entry.doc;
    };
    KovCS GetWindow(const KovDocHandle& handle, std::uint32_t offset, std::uint32_t length) {
        Entry hit("A1", 4, "mine");
        hit.handle = handle;
        return KovCSP_DocGet(server(), &group_.g, &group_.appls[0], &node_, &hit.doc, nullptr, 'A',
                             'N', 'N', 1, offset, length, 1, Collect);
    }

    KovIcuStartup* icu_ = nullptr;
    Descriptor descriptor_{4, 2};
    std::string descriptor_bytes_;
    char restriction_[16] = "NOTE = 'mine'";
    Row mine_{"mine"};
    Row also_mine_{"mine"};
    Row other_{"other"};
    Row large_{"mine"};
};

TEST_F(BytesOfRows, OnlyWhatARowTheCallerMaySeePointsAtIsRead) {
    KovDocHandle whole = mine_.handle;
    whole.doc_len = 30;
    KovDocHandle shifted = other_.handle;
    shifted.doc_off = 15;
    const struct {
        const char* what;
        KovDocHandle handle;
        std::uint32_t offset, length;
        bool restricted;
        KovCS rc;
    } cases[] = {
        {"a row it may see", mine_.handle, 0, 0, true, 0},
        {"another it may see in the same object", also_mine_.handle, 0, 0, true, 0},
        {"a row its restriction hides", other_.handle, 0, 0, true, kKovCSNotAuthorised},
        {"the same row without the restriction", other_.handle, 0, 0, false, 0},
        {"the whole object in one made-up document", whole, 0, 0, true, kKovCSNotAuthorised},
        {"a document no row holds", shifted, 0, 0, false, kKovCSNotAuthorised},
        {"a window inside its document", mine_.handle, 2, 8, true, 0},
        {"a window up to its end", mine_.handle, 9, 1, true, 0},
        {"a window past its end", mine_.handle, 5, 6, true, kKovCSNotAuthorised},
        {"the whole length from an offset", mine_.handle, 1, 0, true, kKovCSNotAuthorised},
        {"a window far past it", mine_.handle, 0xFFFFFFF0u, 0x20, true, kKovCSNotAuthorised},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        group_.g.id_applgroup.q_restrict = c.restricted ? restriction_ : nullptr;
        reader_.calls = 0;
        EXPECT_EQ(GetWindow(c.handle, c.offset, c.length), c.rc);
        EXPECT_EQ(reader_.calls, c.rc == 0 ? 1 : 0);
    }
    // The hit's table is looked in first, but a table that is not the
    // group's does not make a row out of nothing.
    Entry hit("A1", 4, "mine");
    hit.handle = other_.handle;
    std::strcpy(hit.doc.table_name, "ZELUSER");
    group_.g.id_applgroup.q_restrict = restriction_;
    EXPECT_EQ(KovCSP_DocGet(server(), &group_.g, &group_.appls[0], &node_, &hit.doc, nullptr, 'A',
                            'N', 'N', 1, 0, 0, 1, Collect),
              kKovCSNotAuthorised);
    hit.handle = mine_.handle;
    EXPECT_EQ(KovCSP_DocGet(server(), &group_.g, &group_.appls[0], &node_, &hit.doc, nullptr, 'A',
                            'N', 'N', 1, 0, 0, 1, Collect),
              0);
}

TEST_F(BytesOfRows, ASegmentIsReadWhenTheDescriptorOfALargeObjectItMaySeeListsIt) {
    Entry hit("A1", 4, "mine");
    hit.handle = large_.handle;
    for (std::uint32_t segment = 1; segment <= 3; ++segment) {
        SCOPED_TRACE(segment);
        reader_.calls = 0;
        EXPECT_EQ(KovCS_DocGet(server(), &group_.g, &group_.appls[0], nullptr, &hit.doc, nullptr,
                               'A', 'N', 'N', 1, 1, Collect,
                               const_cast<KovLargeObject*>(&descriptor_.lo), segment, 0, 0),
                  0);
        // The descriptor, then the segment.
        EXPECT_EQ(reader_.calls, 2);
        EXPECT_EQ(reader_.comp_off, 1000 + segment - 1);
    }
    // A descriptor of the client's that names other bytes of the objects
    // is not the stored one.
    Descriptor forged(4, 2);
    forged.lo.seg_blocks[0][1].value1 = 0;
    forged.lo.seg_blocks[0][1].value2 = 30;
    reader_.calls = 0;
    EXPECT_EQ(KovCS_DocGet(server(), &group_.g, &group_.appls[0], nullptr, &hit.doc, nullptr, 'A',
                           'N', 'N', 1, 1, Collect, &forged.lo, 2, 0, 0),
              kKovCSNotAuthorised);
    EXPECT_EQ(reader_.calls, 1);  // the stored descriptor only
    // A large object the restriction hides lends its segments to nobody.
    char other_note[] = "NOTE = 'other'";
    group_.g.id_applgroup.q_restrict = other_note;
    reader_.calls = 0;
    EXPECT_EQ(
        KovCS_DocGet(server(), &group_.g, &group_.appls[0], nullptr, &hit.doc, nullptr, 'A', 'N',
                     'N', 1, 1, Collect, const_cast<KovLargeObject*>(&descriptor_.lo), 1, 0, 0),
        kKovCSNotAuthorised);
    EXPECT_EQ(reader_.calls, 0);
}

// --- The large-object search -------------------------------------------------------

// Segment data of the search tests: segment n (0 when the hit's own
// handle is read, else the descriptor's entry n - 1, whose compressed
// offset is 999 + n) is "[n]"; segment 0 begins with the 10 bytes of the
// hit's document length, which the search skips, sent in two pieces so
// that the skip runs across them.
KovCS SegmentData(KovServer* server, KovDoc* doc, KovCSDataCallback out) {
    const std::uint32_t off = doc->handle->comp_off;
    const std::uint32_t n = off == 0 ? 0 : off - 999;
    std::string data = "[" + std::to_string(n) + "]";
    if (n == 0) {
        char head[] = "DESCR";
        out(server->row_user_data, head, 5);
        data = "IPTOR" + data;
    }
    out(server->row_user_data, data.data(), static_cast<std::uint32_t>(data.size()));
    return 0;
}

// What the text-search stand-in was given, batch by batch; it finds one
// line per batch (page base, 0, the batch's text) unless it answers
// otherwise for that batch.
struct FakeSearch {
    std::vector<std::string> batches;
    std::vector<std::uint32_t> bases;
    std::vector<KovCS> answers;     // by batch; 0 beyond
    std::int32_t line_length = -1;  // the found line's length when set
};
FakeSearch* g_search = nullptr;

KovCS SearchStandIn(KovIcuStartup*, const KovApplGroup*, const KovAppl*, const KovTextSearch*,
                    const char* path, const char* buffer, std::uint32_t length,
                    std::int32_t lines_wanted, std::int32_t, std::uint32_t page_base,
                    std::int32_t* found, KovFoundLine** lines, std::uint32_t* bytes) {
    FakeSearch& f = *g_search;
    const std::size_t at = f.batches.size();
    f.batches.emplace_back(buffer, length);
    f.bases.push_back(page_base);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(lines_wanted, 1);
    if (at < f.answers.size() && f.answers[at] != 0) return f.answers[at];
    *found = 1;
    const std::uint32_t count = *bytes / sizeof(KovFoundLine);
    auto* grown =
        static_cast<KovFoundLine*>(std::realloc(*lines, (count + 1) * sizeof(KovFoundLine)));
    if (grown == nullptr) return kKovCSNoMemory;
    grown[count] = {page_base, 0,
                    f.line_length >= 0 ? f.line_length : static_cast<std::int32_t>(length),
                    strndup(buffer, length)};
    *lines = grown;
    *bytes += sizeof(KovFoundLine);
    return 0;
}

class LargeObjectSearch : public DocRetrieval {
  protected:
    void SetUp() override {
        DocRetrieval::SetUp();
        reader_.deliver = SegmentData;
        g_search = &search_;
        KovCS_SetTextSearch(SearchStandIn);
        std::strcpy(hit_.handle.doc_name, "ABC1AAA$");
    }
    void TearDown() override {
        KovCS_SetTextSearch(nullptr);
        g_search = nullptr;
        KovCS_KovFoundLineFree(&lines_, size_);
        DocRetrieval::TearDown();
    }
    KovCS Search(std::int32_t all, std::uint32_t start, const Descriptor* d) {
        KovCS_KovFoundLineFree(&lines_, size_);
        size_ = 0;
        KovTextSearch text{0, const_cast<char*>("X"), nullptr};
        return KovCS_LargeObjectSearch(server(), &group_.g, &group_.appls[0], all, start, nullptr,
                                       &hit_.doc, nullptr, 'A', 'N', &text, 0,
                                       d != nullptr ? const_cast<KovLargeObject*>(&d->lo) : nullptr,
                                       &lines_, &size_);
    }
    // The found lines' texts and first numbers, "text@page ".
    std::string Found() const {
        std::string text;
        for (std::uint32_t i = 0; i < size_ / sizeof(KovFoundLine); ++i)
            text += std::string(lines_[i].line) + "@" + std::to_string(lines_[i].value1) + " ";
        return text;
    }

    Entry hit_{"A1", 4, "note"};
    FakeSearch search_;
    KovFoundLine* lines_ = nullptr;
    std::uint32_t size_ = 0;
};

// A descriptor of `count` segments with 10 pages per segment.
Descriptor PagedDescriptor(std::uint32_t count) {
    Descriptor d(count, 3);
    d.lo.value2 = 10;
    return d;
}

TEST_F(LargeObjectSearch, OneSegmentAloneIsReadAndSearched) {
    const Descriptor d = PagedDescriptor(4);
    ASSERT_EQ(Search(0, 3, &d), 0);
    EXPECT_EQ(reader_.calls, 1);
    EXPECT_EQ(reader_.name, "ABCAC");
    EXPECT_EQ(search_.batches, std::vector<std::string>({"[3]"}));
    EXPECT_EQ(Found(), "[3]@30 ");
    EXPECT_EQ(size_, 24u);
    // Segment 0 alone is the hit's own object, without its descriptor.
    ASSERT_EQ(Search(0, 0, &d), 0);
    EXPECT_EQ(reader_.name, "ABC1AAA$");
    EXPECT_EQ(Found(), "[0]@0 ");
    // What retrieval needs reaches it: no annotations, option word 1.
    EXPECT_EQ(reader_.option, 1u);
    EXPECT_EQ(reader_.data_type, 'A');
}

TEST_F(LargeObjectSearch, TenSegmentsAreSearchedInBatchesOfZeroOneToFourFiveToEightAndNine) {
    const Descriptor d = PagedDescriptor(10);
    ASSERT_EQ(Search(1, 0, &d), 0);
    EXPECT_EQ(reader_.calls, 10);
    EXPECT_EQ(search_.batches,
              std::vector<std::string>({"[0]", "[1][2][3][4]", "[5][6][7][8]", "[9]"}));
    EXPECT_EQ(search_.bases, std::vector<std::uint32_t>({0, 10, 50, 90}));
    EXPECT_EQ(size_, 4 * 24u);
    // From segment 3: the first batch ends at 4.
    search_ = FakeSearch{};
    ASSERT_EQ(Search(1, 3, &d), 0);
    EXPECT_EQ(search_.batches, std::vector<std::string>({"[3][4]", "[5][6][7][8]", "[9]"}));
    EXPECT_EQ(search_.bases, std::vector<std::uint32_t>({30, 50, 90}));
}

TEST_F(LargeObjectSearch, AListOverTheLimitIsDroppedWithOne) {
    const Descriptor d = PagedDescriptor(10);
    // One line of 1,048,556 bytes counts 1,048,576: over.
    search_.line_length = 1048556;
    EXPECT_EQ(Search(1, 0, &d), kKovCSCancelled);
    EXPECT_EQ(lines_, nullptr);
    EXPECT_EQ(size_, 0u);
    EXPECT_EQ(search_.batches.size(), 1u);  // nothing searched after it
}

TEST(FoundLines, TheLimitCountsEachTextAndTwenty) {
    struct Case {
        std::vector<std::int32_t> lengths;
        std::int32_t over;
    };
    const Case cases[] = {
        {{}, 0},
        {{1048555}, 0},  // 1,048,575 exactly
        {{1048556}, 1},
        {{524268, 524267}, 0},  // 1,048,575
        {{524268, 524268}, 1},
        {{-5, 0}, 0},  // a negative length counts nothing
    };
    for (const Case& c : cases) {
        std::vector<KovFoundLine> list;
        for (const std::int32_t length : c.lengths) list.push_back({0, 0, length, nullptr});
        EXPECT_EQ(KovCSP_isFoundListOverLimit(
                      list.data(), static_cast<std::uint32_t>(list.size() * sizeof(KovFoundLine))),
                  c.over)
            << c.lengths.size();
    }
    EXPECT_EQ(KovCSP_isFoundListOverLimit(nullptr, 0), 0);

    auto* list = static_cast<KovFoundLine*>(std::calloc(2, sizeof(KovFoundLine)));
    list[0].line = strdup("one");
    list[1].line = strdup("two");
    std::uint32_t size = 2 * sizeof(KovFoundLine);
    KovCSP_resetFoundList(&list, &size);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(size, 0u);
    KovCS_KovFoundLineFree(&list, 48);  // null is accepted
    KovCS_KovFoundLineFree(nullptr, 0);
}

TEST(FoundLines, TheGatheringCallbackSkipsTheDescriptorOfSegmentZeroAcrossPieces) {
    struct Case {
        std::uint32_t segment, skip;
        std::vector<std::string> pieces;
        std::string gathered;
        std::uint32_t left;
    };
    const Case cases[] = {
        {0, 6, {"abcd", "efgh", "ij"}, "ghij", 0},
        {0, 6, {"abc"}, "", 3},
        {0, 0, {"abc", "de"}, "abcde", 0},
        {2, 6, {"abcd", "efgh"}, "abcdefgh", 6},  // other segments skip nothing
    };
    for (const Case& c : cases) {
        KovCSSearchSegmentData batch{0, nullptr, c.segment, c.skip, 0};
        for (std::string piece : c.pieces)
            EXPECT_EQ(KovCSP_GetSearchSegmentDataCallBack(&batch, piece.data(),
                                                          static_cast<std::uint32_t>(piece.size())),
                      1);
        EXPECT_EQ(std::string(batch.data != nullptr ? batch.data : "", batch.size), c.gathered);
        EXPECT_EQ(batch.skip, c.left);
        std::free(batch.data);
    }
}

TEST_F(LargeObjectSearch, RangesWithoutADescriptorOrBeyondTheCount) {
    const Descriptor d = PagedDescriptor(10);
    // Every segment without a descriptor: nothing to search.
    EXPECT_EQ(Search(1, 0, nullptr), 0);
    EXPECT_EQ(reader_.calls, 0);
    EXPECT_TRUE(search_.batches.empty());
    EXPECT_EQ(size_, 0u);
    // A start beyond the count.
    EXPECT_EQ(Search(1, 10, &d), kKovCSFailed);
    EXPECT_EQ(Search(1, 0xFFFFFFFF, &d), kKovCSFailed);
    // A segment after the first without a descriptor cannot be found.
    EXPECT_EQ(Search(0, 2, nullptr), kKovCSFailed);
    EXPECT_EQ(reader_.calls, 0);
    EXPECT_TRUE(search_.batches.empty());
    // Without the found-lines output: 9.
    KovTextSearch text{0, const_cast<char*>("X"), nullptr};
    EXPECT_EQ(KovCS_LargeObjectSearch(server(), &group_.g, &group_.appls[0], 1, 0, nullptr,
                                      &hit_.doc, nullptr, 'A', 'N', &text, 0,
                                      const_cast<KovLargeObject*>(&d.lo), nullptr, &size_),
              kKovCSNoMemory);
}

TEST_F(LargeObjectSearch, AFailedSegmentIsLeftOutAndTheFirstFailedSearchIsReported) {
    const Descriptor d = PagedDescriptor(10);
    reader_.deliver = [](KovServer* server, KovDoc* doc, KovCSDataCallback out) -> KovCS {
        if (doc->handle->comp_off == 999 + 2) return kKovCSNotAvailable;
        return SegmentData(server, doc, out);
    };
    search_.answers = {0, 0, kKovCSNoMemory, 0};
    // The middle batch's search fails; the last one succeeds, yet the
    // answer is the failure, with the lines of the other batches.
    EXPECT_EQ(Search(1, 0, &d), kKovCSNoMemory);
    EXPECT_EQ(search_.batches,
              std::vector<std::string>({"[0]", "[1][3][4]", "[5][6][7][8]", "[9]"}));
    EXPECT_EQ(Found(), "[0]@0 [1][3][4]@10 [9]@90 ");

    // Only a retrieval failed: the lines are complete for what was read.
    search_ = FakeSearch{};
    EXPECT_EQ(Search(1, 0, &d), 0);
    // Without the text search installed a batch's search is a failure.
    KovCS_SetTextSearch(nullptr);
    EXPECT_EQ(Search(0, 3, &d), kKovCSFailed);
    EXPECT_EQ(size_, 0u);
}

// A supplier for the bulk requests: stops at once, or hands over a
// document without its group and application (the run fails with 6).
int g_bulk_stop = 0;
KovDocHandle g_bulk_handle{};
KovDoc g_bulk_doc{};

int BulkPrintSupplier(void*, KovApplGroup** group, KovAppl** appl, KovDoc** doc) {
    *group = nullptr;
    *appl = nullptr;
    *doc = nullptr;
    if (g_bulk_stop) return 1;
    g_bulk_doc.handle = &g_bulk_handle;
    *doc = &g_bulk_doc;
    return 0;
}
int BulkSearchSupplier(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc,
                       std::uint32_t* index) {
    *index = 0;
    return BulkPrintSupplier(data, group, appl, doc);
}
int BulkFound(void*, std::uint32_t, std::int32_t) {
    return 0;
}

TEST_F(DocRetrieval, ABulkPrintOrSearchThatFailsIsReportedAndAStopIsNot) {
    struct Case {
        const char* what;
        bool search;
        int stop;
        KovCS result;
        const char* message;  // the text stored, or null for none
    };
    const Case cases[] = {
        {"print fails", false, 0, 6, "BulkPrint Failed"},
        {"print stopped", false, 1, 1, nullptr},
        {"search fails", true, 0, 6, "BulkTextSearch Failed"},
        {"search stopped", true, 1, 1, nullptr},
    };
    std::strcpy(g_bulk_handle.doc_name, "1FAA1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.texts.clear();
        g_bulk_stop = c.stop;
        KovPrinter printer{};
        KovTextSearch text{0, const_cast<char*>("TEXT"), nullptr};
        const KovCS rc =
            c.search
                ? KovCS_DocBulkSearch(server(), &text, BulkSearchSupplier, BulkFound)
                : KovCS_DocBulkPrint(server(), &printer, nullptr, nullptr, 0, BulkPrintSupplier);
        EXPECT_EQ(rc, c.result);
        // The message goes to the system log when the log takes it, and to
        // the console.
        std::ifstream in(console_);
        std::vector<std::string> written = log_.texts;
        for (std::string line; std::getline(in, line);) written.push_back(line);
        std::ofstream(console_).close();
        int reported = 0;
        for (const std::string& t : written) {
            if (t.find("BulkPrint Failed") != std::string::npos ||
                t.find("BulkTextSearch Failed") != std::string::npos) {
                ++reported;
                if (c.message != nullptr) {
                    EXPECT_NE(t.find(c.message), std::string::npos) << t;
                }
            }
        }
        EXPECT_EQ(reported, c.message != nullptr ? 1 : 0);
    }
}

}  // namespace
}  // namespace zelcs_docget_test
