// Documents of hits and resource groups against scripted retrievals: what
// an open fetches and hands the application, a large object's descriptor
// taken off the front over several chunks, cancelling, data that is not
// available, documents that share their hit's descriptor and notes,
// segments, storage sets, and the resource-group cache.

#include "client/zelcsvdc.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/zelcsvht.h"
#include "content/zelparms.h"
#include "request/zelcs_largeobjects.h"
#include "tests/client/csvfolderkit.h"
#include "tests/client/csvtest.h"

// The view engine's offsets of the view description (csvdoc_view_layout.cpp).
std::vector<std::size_t> ClvViewDescriptionLayout();

namespace zelcsvdc_test {

namespace {

using zelcsvtest::FolderSpec;
using zelcsvtest::FolderTest;
using zelcsvtest::HandMadeHit;
using zelcsvtest::S;
using zelcsvtest::ScriptedTest;

// Descriptor bytes, item by item (32-bit numbers big-endian, lengths one
// byte).
struct Bytes {
    // A std::string keeps zero bytes, so the numbers' leading zeros stay in the buffer and size()
    // is the true descriptor length.
    std::string b;
    Bytes& U32(std::uint32_t v) {
        // The shifts 24, 16, 8 and 0 put the high byte first, and the cast keeps the low eight
        // bits: 4096 (0x1000) becomes 00 00 10 00. The counter has to be signed, because the loop
        // ends when it reaches -8.
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(v >> shift));
        return *this;
    }
    Bytes& Byte(unsigned v) {
        b.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes& Text(const std::string& t) {
        // The length goes first and no terminator follows. One byte holds it, so a text can have
        // at most 255 characters.
        Byte(static_cast<unsigned>(t.size()));
        b += t;
        return *this;
    }
};

// A descriptor of 25 pages in segments of 10 (three segments), one
// attribute "Account" and two page entries.
std::string Descriptor() {
    Bytes b;
    // 25 pages in segments of 10 give segments of 10, 10 and 5 pages; the tests expect a segment
    // count of 3 and 5 pages in the last one. The whole descriptor is 69 bytes long, which matters
    // to the tests that cut it at given offsets.
    b.U32(kKovLOFirstOffset).U32(25).U32(10);
    b.U32(4096).U32(100).Text("AB").U32(200).Text("AC");
    b.Byte(1).Text("Account");
    // A page entry is the page number, the count of its values, and then for each value a byte, a
    // 32-bit number and the text. This one says that from page 1 on the value is "A1" with number
    // 5.
    b.U32(1).Byte(1).Byte(0).U32(5).Text("A1");
    b.U32(11).Byte(1).Byte(0).U32(6).Text("B2");
    // A page number of 0 ends the entries and is not counted, so the reader reports a page_count
    // of 2.
    b.U32(0);
    return b.b;
}

// What the application's data call-back got, and what it answers.
std::string g_received;
// 1 lets the retrieval go on and 0 asks for a cancel. SetUp puts it back to 1, because the global
// outlives each test.
int g_answer = 1;
int Receive(CsvFolder*, const char* data, std::uint32_t length) {
    // The chunk is taken by its length, not as a terminated string, and appended, so a test sees
    // the joined chunks in the order they arrived.
    g_received.append(data, length);
    return g_answer;
}

// What a scripted retrieval was asked for.
struct Asked {
    // Serves fills this struct by position from a braced list, so the order of the fields here
    // must match the order in that list.
    KovResHandle* res = nullptr;
    char type = 0;
    char comp = 0;
    char ann = 0;
    KovLargeObject* descriptor = nullptr;
    std::uint32_t segment = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// A hit of a group of one application of type T, and the documents
// opened for it.
class Docs : public FolderTest, protected HandMadeHit {
  protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        g_received.clear();
        g_answer = 1;
        s_ = LogOn();
        group_.agid = 5001;
        group_.id_applgroup.ann_perms = 0x0F;
        appl_.aid = 7;
        appl_.doc_type = 'T';
        handle_.annot = 'N';
        std::strcpy(handle_.doc_name, "1FAA1");
        handle_.doc_len = 100;
        // The stored compression. Retrievals ask for 'N' unless the session option is set, so a
        // test can tell from the letter which of the two was used.
        handle_.comp_type = 'F';
        // The hit points at itself, so a plain copy still points at the old one; a test that
        // copies the hit has to set self again.
        hit_.self = &hit_;
        hit_.appl = &appl_;
    }
    void TearDown() override {
        // Many tests leave their documents open, so the session goes first, while the hit, the
        // application record and the script it may still refer to exist.
        if (s_ != nullptr) CsvLogoff(s_, 0);
        std::free(appl_.id_appl.user_view);  // the application record's, made empty at open
        ScriptedTest::TearDown();
    }

    // The server delivers `chunks` in order (stopping at a cancel) and then
    // answers `rc`; what it was asked goes to `asked_`.
    void Serves(std::vector<std::string> chunks, KovCS rc = 0) {
        // The chunks and the result are captured by value, because the script runs long after the
        // arguments of Serves are gone. Only the fixture is captured by pointer, for asked_.
        script_.doc_get = [this, chunks, rc](KovServer* c, KovApplGroup*, KovAppl*, KovStorageSet*,
                                             KovDoc*, KovResHandle* res, char type, char comp,
                                             char ann, KovCSDataCallback data, KovLargeObject* lo,
                                             std::uint32_t segment, std::uint32_t offset,
                                             std::uint32_t length) -> KovCS {
            // Each retrieval overwrites the record, so asked_ describes the latest one only.
            asked_ = {res, type, comp, ann, lo, segment, offset, length};
            // The loop copies each chunk, which gives the client a writable buffer and leaves the
            // captured chunks unchanged for the next retrieval.
            for (std::string chunk : chunks) {
                data(c->row_user_data, chunk.data(), static_cast<std::uint32_t>(chunk.size()));
                // The cancel count covers the whole test and is not reset here, so after one
                // cancel a later retrieval would also stop behind its first chunk.
                if (S().calls["cancel"] > 0) return 1;
            }
            return rc;
        };
    }

    // Makes the hit a large object whose descriptor arrives in the first
    // `cuts` pieces, the data after it in the last chunk.
    std::vector<std::string> LargeObject(const std::vector<std::size_t>& cuts,
                                         const std::string& data,
                                         const std::string& head = Descriptor()) {
        std::strcpy(handle_.doc_name, "ABC1AAA$");
        // For a large object the handle's length is that of the descriptor, not of the data. It
        // marks where the descriptor ends within the stream, so it must follow whatever head is
        // passed in.
        handle_.doc_len = static_cast<std::uint32_t>(head.size());
        std::vector<std::string> chunks;
        std::size_t at = 0;
        // The cuts are ascending offsets into the head, not piece lengths. With {5, 17} and the
        // 69-byte descriptor the pieces are 5 and 12 bytes, and the last chunk holds the other 52
        // bytes plus the data.
        for (std::size_t cut : cuts) {
            chunks.push_back(head.substr(at, cut - at));
            at = cut;
        }
        // This chunk is added even when there are no cuts, so an empty list yields the whole head
        // and the data in a single chunk.
        chunks.push_back(head.substr(at) + data);
        return chunks;
    }

    // This hides the Open of FolderTest, which opens a folder; a test that needs that one has to
    // name the class. The null argument means that the hit is opened without a folder.
    CsvStatus Open(CsvDoc** doc, int no_data = 0, CsvYieldFunction yield = nullptr) {
        return CsvOpenDoc(s_, nullptr, &hit_, doc, no_data, 0, Receive, yield, 0, 0);
    }

    CsvServer* s_ = nullptr;
    Asked asked_;
};

TEST_F(Docs, AHitWithoutResourcesOpensAndStreamsItsBytes) {
    Serves({"first ", "second"});
    CsvDoc* doc = nullptr;
    const CsvStatus st = Open(&doc);
    ASSERT_EQ(st.rc, 0) << st.reason;
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(g_received, "first second");
    // The hit's handle names no resource, so the open has no reason to ask the server for a
    // resource handle, and the retrieval gets a null one.
    EXPECT_EQ(script_.calls["res_handle_get_info"], 0);
    EXPECT_EQ(doc->has_resources, 0);
    EXPECT_EQ(asked_.res, nullptr);
    EXPECT_EQ(asked_.type, 'T');
    // The handle says 'F', but without the session option the data is asked for as 'N'.
    EXPECT_EQ(asked_.comp, 'N');
    EXPECT_EQ(asked_.ann, 'N');
    EXPECT_EQ(doc->doc_type, 'T');
    EXPECT_EQ(doc->type_class, 'A');
    // The document's copies are its own.
    EXPECT_NE(doc->doc.handle, &handle_);
    EXPECT_STREQ(doc->handle.doc_name, "1FAA1");
    EXPECT_EQ(CsvGetNumDocs(s_), 1);
    EXPECT_EQ(CsvGetFirstDoc(s_), doc);
    EXPECT_EQ(CsvGetDocForHit(s_, &hit_), doc);
    EXPECT_EQ(CsvGetHitForDoc(doc), &hit_);
    // The document stays open after this call; it is only passed over when a document is looked up
    // by its hit.
    CsvIgnoreDocDuringHitTest(doc);
    EXPECT_EQ(CsvGetDocForHit(s_, &hit_), nullptr);
    CsvCloseDoc(doc);
    EXPECT_EQ(CsvGetNumDocs(s_), 0);
    EXPECT_EQ(CsvGetFirstDoc(s_), nullptr);
}

TEST_F(Docs, TheStoredCompressionIsAskedForWithTheOption) {
    Serves({"x"});
    CsvSetDataRetrievalOptions(s_, CSV_RETRIEVE_STORED_COMPRESSION, 1);
    EXPECT_EQ(s_->retrieval_options, CSV_RETRIEVE_STORED_COMPRESSION | CSV_RETRIEVE_OPTIONS_SET);
    CsvDoc* doc = nullptr;
    ASSERT_EQ(Open(&doc).rc, 0);
    EXPECT_EQ(asked_.comp, 'F');
    CsvSetDataRetrievalOptions(s_, CSV_RETRIEVE_STORED_COMPRESSION, 0);
    // Switching the option off clears its own bit only. The bit saying that options were set at
    // all stays.
    EXPECT_EQ(s_->retrieval_options, CSV_RETRIEVE_OPTIONS_SET);
}

// The call-back takes "a" and answers 0, which the client turns into a cancel of the request. The
// scripted server sees that after the chunk and stops, so "b" and "c" are never delivered.
TEST_F(Docs, ACallbackAnsweringZeroCancelsWithoutADocument) {
    Serves({"a", "b", "c"});
    g_answer = 0;
    CsvDoc* doc = nullptr;
    const CsvStatus st = Open(&doc);
    EXPECT_EQ(st.rc, CSV_RC_CANCELLED);
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(g_received, "a");
    EXPECT_EQ(CsvGetNumDocs(s_), 0);
}

// A fetch whose data is not available names the hit by its display name:
// the values of the folder's name fields (user mask 0x08) in display
// order, trailing blanks removed, joined by a blank and cut to 199
// characters.
TEST_F(Docs, DataNotAvailableCarriesTheDisplayNameAsInsert) {
    FolderSpec loans;
    loans.Field("Account", 'S');
    // Only Name and Branch get the mask bit. Account lacks it, so its value "A1" must not show up
    // in the display name.
    loans.Field("Name", 'S').id_info.usr_mask |= 0x08;
    loans.Field("Branch", 'S').id_info.usr_mask |= 0x08;
    const int g = loans.Group("Stmts", 5001);
    loans.GroupField(g, "acct", 'S', 10);
    // The two name fields are wide enough for values of 150 characters, so that their joined text
    // can pass the limit of 199.
    loans.GroupField(g, "name", 'S', 250);
    loans.GroupField(g, "branch", 'S', 250);
    loans.Appl(g, "STMT", 'T');
    for (int f = 0; f < 3; ++f) loans.Map(g, f, static_cast<std::uint16_t>(f));
    Serve(&loans);
    CsvFolder* folder = FolderTest::Open(s_);
    ASSERT_NE(folder, nullptr);
    KovApplGroup* group = &CsFolderRecord(folder)->applgroups[0];
    // The server delivers no chunk and answers 10, which the open reports as data that is not
    // available.
    Serves({}, 10);
    // 150 characters of the name and one blank leave 199 - 151 = 48 characters for the branch,
    // hence the substr(0, 48) in the expected text.
    const std::string long_name(150, 'n');
    const std::string long_branch(150, 'b');
    const struct {
        std::string name, branch, shown;
    } cases[] = {
        {"Smith   ", "North", "Smith North"},
        {long_name, long_branch, long_name + " " + long_branch.substr(0, 48)},
    };
    for (const auto& c : cases) {
        KovDoc* kov = zelcsvtest::MakeDoc(group, [&](KovDoc* d) {
            // The sizes are the field widths plus one for the terminator: 11 for width 10 and 251
            // for width 250.
            std::snprintf(d->values[0].str, 11, "A1");
            std::snprintf(d->values[1].str, 251, "%s", c.name.c_str());
            std::snprintf(d->values[2].str, 251, "%s", c.branch.c_str());
            std::strcpy(d->handle->doc_name, "1FAA1");
        });
        CsvHit* hit = CsMakeHit(kov, group, 0, &group->appls[0]);
        CsvDoc* doc = nullptr;
        const CsvStatus st = CsvOpenDoc(s_, folder, hit, &doc, 0, 0, Receive, nullptr, 0, 0);
        EXPECT_EQ(st.rc, CSV_RC_DATA_NOT_AVAILABLE);
        EXPECT_EQ(st.reason, CSV_REASON_DATA_NOT_AVAILABLE);
        EXPECT_EQ(doc, nullptr);
        ASSERT_NE(st.inserts, nullptr);
        EXPECT_EQ(st.inserts->insert[0].kind, CSV_INSERT_TEXT);
        ASSERT_NE(st.inserts->insert[0].value.text, nullptr);
        EXPECT_EQ(std::string(st.inserts->insert[0].value.text), c.shown);
        EXPECT_LE(std::strlen(st.inserts->insert[0].value.text), 199u);
        // 200 bytes hold the 199 characters and the terminator. The buffer starts as "x" so that a
        // call that wrote nothing would be noticed.
        char name[200] = "x";
        CsvGetDocNameForHit(s_, folder, hit, name, sizeof name);
        EXPECT_EQ(std::string(name), c.shown);
        CsFreeKovDoc(kov, group);
    }
}

TEST_F(Docs, WithoutADescriptorADocumentHasOneSegment) {
    Serves({"plain"});
    CsvDoc* doc = nullptr;
    ASSERT_EQ(Open(&doc).rc, 0);
    EXPECT_EQ(CsvDocIsLargeObject(doc), 0);
    CsvLargeObjectInfo info{};
    CsvGetLargeObjectInfoForDoc(doc, &info);
    EXPECT_EQ(info.descriptor, nullptr);
    EXPECT_EQ(info.segment_count, 1);
    EXPECT_EQ(info.pages_per_segment, 0);
    EXPECT_EQ(info.pages_in_last_segment, 0);
    // Segments are numbered from 0, so a document with one segment has no segment 1. The request
    // is refused before the server is asked, which the count of one doc_get below shows.
    const CsvStatus st = CsvGetDocSegment(doc, 1, Receive, nullptr);
    EXPECT_EQ(st.rc, CSV_RC_FAILURE);
    EXPECT_EQ(st.reason, CSV_REASON_BAD_SEGMENT);
    EXPECT_EQ(script_.calls["doc_get"], 1);
}

// The descriptor arrives in three chunks, the last of which also starts
// the data: the application gets the data alone.
TEST_F(Docs, ADescriptorOverThreeChunksIsAssembledAndOnlyTheDataArrives) {
    // Both cuts fall inside a number: offset 5 is one byte into the page count and offset 17 one
    // byte into the number 100. The client therefore has to collect bytes across chunks before it
    // reads anything.
    auto chunks = LargeObject({5, 17}, "DATA-");
    chunks.push_back("MORE");
    Serves(chunks);
    CsvDoc* doc = nullptr;
    const CsvStatus st = Open(&doc);
    ASSERT_EQ(st.rc, 0) << st.reason;
    EXPECT_EQ(g_received, "DATA-MORE");
    ASSERT_EQ(CsvDocIsLargeObject(doc), 1);
    const KovLargeObject* lo = CsvGetLargeObjectPointer(doc);
    EXPECT_EQ(lo->value1, 25u);
    EXPECT_EQ(lo->page_count, 2u);
    EXPECT_EQ(doc->segment_count, 3);
    EXPECT_EQ(doc->pages_per_segment, 10);
    // Two full segments take 20 of the 25 pages, which leaves 5.
    EXPECT_EQ(doc->pages_in_last_segment, 5);

    // A segment is fetched with the descriptor and goes straight through.
    g_received.clear();
    Serves({"segment two"});
    ASSERT_EQ(CsvGetDocSegment(doc, 2, Receive, nullptr).rc, 0);
    EXPECT_EQ(g_received, "segment two");
    // The retrieval is handed the document's own descriptor, not a copy, so the pointers are
    // equal.
    EXPECT_EQ(asked_.descriptor, lo);
    EXPECT_EQ(asked_.segment, 2u);
    // With three segments the valid numbers are 0, 1 and 2, so 3 is the first one refused.
    EXPECT_EQ(CsvGetDocSegment(doc, 3, Receive, nullptr).reason, CSV_REASON_BAD_SEGMENT);
}

TEST_F(Docs, ADescriptorThatCannotBeReadEndsTheOpenWithItsOwnResult) {
    // Pages per segment 0 is refused by the reader.
    Bytes bad;
    bad.U32(0).U32(25).U32(0).Byte(0).U32(0);
    std::strcpy(handle_.doc_name, "ABC1AAA$");
    // The length must match these 17 bytes exactly; then the descriptor is complete within the
    // first chunk and the reader runs while the retrieval is still going on.
    handle_.doc_len = static_cast<std::uint32_t>(bad.b.size());
    Serves({bad.b + "DATA"});
    CsvDoc* doc = nullptr;
    const CsvStatus st = Open(&doc);
    EXPECT_NE(st.rc, CSV_RC_SUCCESS);
    // The open has to report why the descriptor was refused; a plain "cancelled" would look as if
    // the application had stopped it.
    EXPECT_NE(st.rc, CSV_RC_CANCELLED);
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(g_received, "");
}

TEST_F(Docs, DocumentsOfOneHitShareTheirDescriptorAndNotes) {
    Serves(LargeObject({9}, "D"));
    CsvDoc* first = nullptr;
    ASSERT_EQ(Open(&first).rc, 0);
    // Without data nothing is fetched; the descriptor is the first one's.
    CsvDoc* second = nullptr;
    // The argument 1 opens the document without data, so the count of retrievals stays at one and
    // the descriptor can only come from the first document.
    ASSERT_EQ(Open(&second, 1).rc, 0);
    EXPECT_EQ(script_.calls["doc_get"], 1);
    EXPECT_EQ(second->large_object, first->large_object);
    EXPECT_EQ(second->notes, first->notes);
    EXPECT_EQ(second->segment_count, 3);
    EXPECT_EQ(CsvGetNextDoc(first), second);
    EXPECT_EQ(CsvGetPrevDoc(second), first);
    // Closing one leaves the other's descriptor and notes whole.
    CsvCloseDoc(first);
    EXPECT_EQ(CsvGetLargeObjectPointer(second)->value1, 25u);
    EXPECT_EQ(CsvGetNumNotes(second), 0);
    CsvCloseDoc(second);
}

// An open document outlives its hit, so it holds copies of the texts of
// every text type ('S', 'T', 'A'), never the hit's own.
TEST_F(Docs, ADocumentCopiesTheTextsOfEveryTextType) {
    KovFieldFixedInfo fields[4]{};
    // 'I' is the counter-example: a number lives in the value itself and has no text to copy.
    const char types[] = {'S', 'T', 'A', 'I'};
    for (int f = 0; f < 4; ++f) fields[f].type = types[f];
    group_.fields = fields;
    group_.field_count = 4;
    char acct[] = "acct", memo[] = "memo", code[] = "ab";
    KovField values[4]{};
    values[0].str = acct;
    values[1].str = memo;
    values[2].str = code;
    values[3].i32 = 7;
    kov_.values = values;
    CsvDoc* doc = CsAllocateDoc(s_, &hit_, &group_, &appl_, &kov_);
    ASSERT_NE(doc, nullptr);
    for (int f = 0; f < 3; ++f) {
        // Different pointers with equal contents prove a real copy; either check alone would also
        // pass for a shared or an empty text.
        EXPECT_NE(doc->doc.values[f].str, values[f].str) << types[f];
        EXPECT_STREQ(doc->doc.values[f].str, values[f].str) << types[f];
    }
    EXPECT_EQ(doc->doc.values[3].i32, 7);
    CsFreeDoc(doc);
    // The arrays are locals of this test while the records belong to the fixture, so they are
    // detached here, before TearDown runs.
    kov_.values = nullptr;
    group_.fields = nullptr;
    group_.field_count = 0;
}

// The documents keep sharing their notes once their hit is gone: the
// last to close frees them, once.
TEST_F(Docs, DocumentsWhoseHitIsGoneStillShareTheirNotes) {
    Serves({"a"});
    CsvDoc* first = nullptr;
    CsvDoc* second = nullptr;
    ASSERT_EQ(Open(&first).rc, 0);
    ASSERT_EQ(Open(&second).rc, 0);
    // This clears the hit in every open document that came from it. From then on the two can find
    // their shared notes only through each other, not through the hit.
    CsForgetHitsInOpenDocs(s_, nullptr, &hit_);
    EXPECT_EQ(CsvGetHitForDoc(first), nullptr);
    EXPECT_EQ(CsvGetHitForDoc(second), nullptr);
    CsvCloseDoc(first);
    EXPECT_EQ(CsvGetNumNotes(second), 0);
    CsvCloseDoc(second);
    EXPECT_EQ(CsvGetNumDocs(s_), 0);
}

TEST_F(Docs, TheFirstSegmentOfAHitHandsItsDescriptorToTheCaller) {
    Serves(LargeObject({3, 8}, "xyz"));
    CsvLargeObjectInfo info{};
    const CsvStatus st = CsvGetFirstDocSegmentForHit(s_, nullptr, &hit_, &info, Receive);
    ASSERT_EQ(st.rc, 0) << st.reason;
    EXPECT_EQ(g_received, "xyz");
    ASSERT_NE(info.descriptor, nullptr);
    EXPECT_EQ(info.segment_count, 3);
    EXPECT_EQ(info.pages_in_last_segment, 5);
    // No document is left behind by this call, so nothing in the session owns the descriptor. The
    // caller keeps it for further segment requests and has to free it, as the last line does.
    EXPECT_EQ(CsvGetNumDocs(s_), 0);
    g_received.clear();
    Serves({"seg1"});
    ASSERT_EQ(CsvGetDocSegmentForHit(s_, nullptr, &hit_, info.descriptor, 1, Receive).rc, 0);
    EXPECT_EQ(asked_.descriptor, info.descriptor);
    EXPECT_EQ(g_received, "seg1");
    CsvFreeLargeObjectData(info.descriptor);
}

// The request polls the yield function given to the open, on this
// thread, and only while it runs.
TEST_F(Docs, TheOpensYieldFunctionIsPolledWhileItRuns) {
    // It is static so that the yield lambda can count without a capture, and it is set to 0 apart
    // from its definition because a static keeps its value when the test is repeated.
    static int yields;
    yields = 0;
    script_.doc_get = [](KovServer* c, KovApplGroup*, KovAppl*, KovStorageSet*, KovDoc*,
                         KovResHandle*, char, char, char, KovCSDataCallback, KovLargeObject*,
                         std::uint32_t, std::uint32_t, std::uint32_t) -> KovCS {
        EXPECT_NE(c->cancel_poll, nullptr);
        // A failed EXPECT does not end the function, so the pointer is tested again before the
        // call.
        if (c->cancel_poll != nullptr) c->cancel_poll();
        return 0;
    };
    CsvDoc* doc = nullptr;
    ASSERT_EQ(Open(&doc, 0, [] { ++yields; }).rc, 0);
    EXPECT_EQ(yields, 1);
    // The slot is cleared when the open returns, so a later request on this connection cannot call
    // a function whose caller has moved on.
    EXPECT_EQ(s_->conn.cancel_poll, nullptr);
    CsYieldControlCallback();  // nothing installed any more
    EXPECT_EQ(yields, 1);
}

// A gate one thread waits at until another opens it.
class Gate {
  public:
    // Once open, a gate stays open, so a thread that comes late passes at once and it does not
    // matter which side arrives first.
    void Open() {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> hold(lock_);
        // The predicate covers both a spurious wake-up and a gate that was opened before the wait
        // began.
        cv_.wait(hold, [&] { return open_; });
    }

  private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool open_ = false;
};

// PollingDocGet goes into the table as a plain function and cannot capture anything, so it reaches
// the gates through globals. They are set before the threads start and only read by them, so they
// need no lock.
Gate* g_a_fetching;
Gate* g_b_fetching;
Gate* g_a_polled;
Gate* g_b_done;
CsvServer* g_session_a;

// A retrieval that polls its connection's yield slot: the first session's
// polls once while the second session's open runs and once after it has
// gone; the second session's polls while the first one's waits.
KovCS PollingDocGet(KovServer* c, KovApplGroup*, KovAppl*, KovStorageSet*, KovDoc*, KovResHandle*,
                    char, char, char, std::int32_t, std::uint32_t, KovCSDataCallback,
                    KovLargeObject*, std::uint32_t, std::uint32_t, std::uint32_t) {
    // The connection tells the sessions apart. The first announces its fetch and waits until the
    // second is fetching too, polls, lets the second poll and finish its open, and then polls
    // again. That makes two polls for the first session and one for the second.
    if (c == CsvGetKovServer(g_session_a)) {
        g_a_fetching->Open();
        g_b_fetching->Wait();
        c->cancel_poll();
        g_a_polled->Open();
        // This gate opens only after the second open has returned and taken its function away. If
        // both sessions shared one slot, the poll that follows would no longer find the first
        // session's function.
        g_b_done->Wait();
        c->cancel_poll();
    } else {
        g_b_fetching->Open();
        g_a_polled->Wait();
        c->cancel_poll();
    }
    return 0;
}

// Sessions on two threads each poll their own open's yield function,
// whatever the other thread's open installs and clears meanwhile.
TEST_F(Docs, EachThreadsOpenYieldsToItsOwnFunction) {
    static std::atomic<int> yields_a, yields_b;
    yields_a = 0;
    yields_b = 0;
    // The scripted table is copied and one entry replaced. The copy is a local that the client is
    // pointed at, so the standard table must be put back before the test ends.
    CsOpTable table = zelcsvtest::ScriptTable();
    table.doc_get = PollingDocGet;
    CsSetOps(&table);
    CsvServer* b = LogOn();
    g_session_a = s_;
    Gate a_fetching, b_fetching, a_polled, b_done;
    g_a_fetching = &a_fetching;
    g_b_fetching = &b_fetching;
    g_a_polled = &a_polled;
    g_b_done = &b_done;
    // Each thread its own hit and application record.
    KovAppl appl_b = appl_;
    CsvHit hit_b = hit_;
    hit_b.self = &hit_b;
    hit_b.appl = &appl_b;
    CsvDoc* doc_a = nullptr;
    CsvDoc* doc_b = nullptr;
    // The retrieval here delivers no data, so neither thread calls Receive and the unguarded
    // g_received is not touched by both.
    std::thread first([&] {
        EXPECT_EQ(CsvOpenDoc(
                      s_, nullptr, &hit_, &doc_a, 0, 0, Receive, [] { ++yields_a; }, 0, 0)
                      .rc,
                  0);
    });
    std::thread second([&] {
        a_fetching.Wait();
        EXPECT_EQ(CsvOpenDoc(
                      b, nullptr, &hit_b, &doc_b, 0, 0, Receive, [] { ++yields_b; }, 0, 0)
                      .rc,
                  0);
        b_done.Open();
    });
    first.join();
    second.join();
    CsSetOps(&zelcsvtest::ScriptTable());
    EXPECT_EQ(yields_a.load(), 2);
    EXPECT_EQ(yields_b.load(), 1);
    CsvLogoff(b, 0);
    std::free(appl_b.id_appl.user_view);
}

// The failure is remembered like a success: both opens still return 0, and the second does not ask
// for the storage set again.
TEST_F(Docs, AStorageSetIsReadOncePerSetAndLinkEvenWhenItFails) {
    group_.sid = 3;
    script_.storage_set_get_info = [](KovServer*, KovSid, KovServer*, KovStorageSet**) -> KovCS {
        return 11;
    };
    Serves({"a"});
    CsvDoc* doc = nullptr;
    ASSERT_EQ(Open(&doc).rc, 0);
    ASSERT_EQ(Open(&doc).rc, 0);
    EXPECT_EQ(script_.calls["storage_set_get_info"], 1);
    EXPECT_EQ(s_->storage_sets.count, 1);
    KovApplGroup other = group_;
    other.sid = 4;
    // Set 4 is new and costs one request, while set 3 is answered from the list, so the total
    // becomes 2 whichever operand is evaluated first.
    EXPECT_NE(CsGetStorageSet(s_, &other), CsGetStorageSet(s_, &group_));
    EXPECT_EQ(script_.calls["storage_set_get_info"], 2);
}

// The head of an open document is the view description the line-data
// view engine reads.
TEST(DocLayout, TheHeadOfAnOpenDocumentIsTheViewEnginesDescription) {
    // The entries are compared by position, so a member added or moved here needs the same change
    // in the view engine's list. The last entry is a size rather than an offset.
    const std::vector<std::size_t> doc = {
        offsetof(CsvDoc, has_resources),
        offsetof(CsvDoc, resgrp),
        offsetof(CsvDoc, doc_type),
        offsetof(CsvDoc, type_class),
        offsetof(CsvDoc, segment_count),
        offsetof(CsvDoc, pages_in_last_segment),
        offsetof(CsvDoc, orientation),
        offsetof(CsvDoc, print_options),
        offsetof(CsvDoc, paper_width),
        offsetof(CsvDoc, record_format),
        offsetof(CsvDoc, record_delimiter),
        offsetof(CsvDoc, carriage_control),
        offsetof(CsvDoc, code_page),
        offsetof(CsvDoc, convert_columns),
        offsetof(CsvDoc, page_selection),
        offsetof(CsvDoc, validation_value),
        offsetof(CsvDoc, field_count),
        offsetof(CsvDoc, fields),
        offsetof(CsvDoc, highlight),
        offsetof(CsvDoc, page_identifiers),
        offsetof(CsvDoc, view),
        offsetof(CsvDoc, appl_name),
        offsetof(CsvDoc, edited_view),
        sizeof(CsvViewField),
    };
    EXPECT_EQ(doc, ClvViewDescriptionLayout());
}

TEST_F(Docs, ApplicationTypeLettersBecomeApiLettersAndClasses) {
    const struct {
        char appl, api, cls;
    } cases[] = {{'A', 'A', 'A'}, {'J', 'F', 'A'}, {'K', 'D', 'L'}, {'P', 'X', 'A'},
                 {'R', 'P', 'P'}, {'X', 'C', 'A'}, {'U', 'U', 'N'}, {'Z', 'N', 'N'}};
    for (const auto& c : cases) {
        char api = 0;
        char cls = 0;
        CsDocTypeLetters(c.appl, &api, &cls);
        EXPECT_EQ(api, c.api) << c.appl;
        EXPECT_EQ(cls, c.cls) << c.appl;
        appl_.doc_type = c.appl;
        EXPECT_EQ(CsvGetDocTypeForHit(&hit_), c.api) << c.appl;
    }
}

// --- Resource groups -------------------------------------------------------------------

// The hit's load has resources (id 7); the server knows their handle.
class ResGroups : public Docs {
  protected:
    void SetUp() override {
        Docs::SetUp();
        handle_.resource = 7;
        appl_.doc_type = 'A';
        script_.res_handle_get_info = [](KovServer*, KovAgid agid, KovServer*, KovRid rid,
                                         KovResHandle** out) -> KovCS {
            // calloc leaves every member that is not set below at zero.
            auto* h = static_cast<KovResHandle*>(std::calloc(1, sizeof(KovResHandle)));
            h->agid = agid;
            h->rid = rid;
            h->comp_type = 'O';
            *out = h;
            return 0;
        };
        script_.res_get = [](KovServer* c, KovApplGroup*, KovStorageSet*, char, KovResHandle*,
                             KovCSDataCallback data) -> KovCS {
            std::string bytes = "resources";
            data(c->row_user_data, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            // The bytes are delivered before the result, so a failing call has already handed data
            // to the application. The count includes the current call: 1 makes the first retrieval
            // fail, and 0 matches none.
            return S().calls["res_get"] == g_failing_call ? 6 : 0;
        };
        g_failing_call = 0;
        Serves({"doc"});
    }
    CsvDoc* OpenOn(CsvServer* s) {
        CsvDoc* doc = nullptr;
        // The helper returns a value, so it cannot use ASSERT, which needs a void function. After
        // a failed open the caller gets a null document.
        EXPECT_EQ(CsvOpenDoc(s, nullptr, &hit_, &doc, 0, 0, Receive, nullptr, 0, 0).rc, 0);
        return doc;
    }
    static inline int g_failing_call = 0;
};

TEST_F(ResGroups, OneLoadOnOneServerNameIsOneGroupRetrievedOnce) {
    CsvDoc* first = OpenOn(s_);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->has_resources, 1);
    // Opening learns only the resource handle; the group itself stays unset until CsvGetResGrp
    // retrieves it.
    EXPECT_EQ(first->resgrp, nullptr);
    EXPECT_EQ(first->res_handle.rid, 7);
    // The open has already put "doc" into the buffer; clearing it leaves only the bytes of the
    // resource retrieval to compare.
    g_received.clear();
    ASSERT_EQ(CsvGetResGrp(first, Receive, nullptr).rc, 0);
    EXPECT_EQ(g_received, "resources");
    ASSERT_NE(first->resgrp, nullptr);
    EXPECT_EQ(CsGlobals().resgrp_count, 1);

    // Another document of the load finds the group at open.
    CsvDoc* second = OpenOn(s_);
    EXPECT_EQ(second->resgrp, first->resgrp);
    // The document already has its group, so this succeeds without another res_get, as the count
    // on the next line shows.
    EXPECT_EQ(CsvGetResGrp(second, Receive, nullptr).rc, 0);
    EXPECT_EQ(script_.calls["res_get"], 1);
    EXPECT_EQ(script_.calls["res_handle_get_info"], 1);  // the second open took the cached one
    EXPECT_EQ(CsGlobals().resgrp_count, 1);

    // And so does a second session to the same server name.
    CsvServer* again = LogOn();
    CsvDoc* third = OpenOn(again);
    EXPECT_EQ(third->resgrp, first->resgrp);
    CsvLogoff(again, 0);
}

// Both sessions use the same application group and the same resource id 7, so the server name is
// all that separates the two groups.
TEST_F(ResGroups, TwoServerNamesNeverShareAGroup) {
    CsvDoc* here = OpenOn(s_);
    ASSERT_EQ(CsvGetResGrp(here, Receive, nullptr).rc, 0);
    CsvServer* there = LogOn("other:1445");
    CsvDoc* doc = OpenOn(there);
    EXPECT_EQ(doc->resgrp, nullptr);
    ASSERT_EQ(CsvGetResGrp(doc, Receive, nullptr).rc, 0);
    EXPECT_NE(doc->resgrp, here->resgrp);
    EXPECT_EQ(CsGlobals().resgrp_count, 2);
    EXPECT_EQ(script_.calls["res_get"], 2);
    CsvLogoff(there, 0);
}

TEST_F(ResGroups, AFailedRetrievalIsFollowedByANewRecordOnRetry) {
    g_failing_call = 1;
    CsvDoc* doc = OpenOn(s_);
    EXPECT_EQ(CsvGetResGrp(doc, Receive, nullptr).rc, CSV_RC_FAILURE);
    EXPECT_EQ(doc->resgrp, nullptr);
    ASSERT_EQ(CsGlobals().resgrp_count, 1);
    CsvResourceGroup* failed = CsGlobals().resgrp_first;
    // The failed record stays in the cache, but its id is changed to -1, so a search for 7 passes
    // over it and the retry builds a new record. That is why the count is 2 at the end.
    EXPECT_EQ(failed->rid, -1);
    EXPECT_EQ(CsGetResGrp(s_, &group_, 7), nullptr);

    ASSERT_EQ(CsvGetResGrp(doc, Receive, nullptr).rc, 0);
    ASSERT_NE(doc->resgrp, nullptr);
    EXPECT_NE(doc->resgrp, failed);
    EXPECT_EQ(doc->resgrp->rid, 7);
    EXPECT_EQ(CsGlobals().resgrp_count, 2);
}

// The application receives the same bytes, but no record is made, and the document is not given a
// group either.
TEST_F(ResGroups, RetrievingWithoutTheCacheLeavesItUnchanged) {
    CsvDoc* doc = OpenOn(s_);
    g_received.clear();
    ASSERT_EQ(CsvGetResGrpNoCache(doc, Receive, nullptr).rc, 0);
    EXPECT_EQ(g_received, "resources");
    EXPECT_EQ(CsGlobals().resgrp_count, 0);
    EXPECT_EQ(doc->resgrp, nullptr);
}

TEST_F(ResGroups, FreeingTheOnlyGroupEmptiesTheCacheAndTheDocumentsLoseIt) {
    static CsvResourceGroup* dropped;
    dropped = nullptr;
    // The exit is told about each group that is destroyed. It is installed for the whole client,
    // not for this session, so it is taken out again at the end of the test.
    CsvSetResGrpDestructExit([](CsvResourceGroup* g) { dropped = g; });
    CsvDoc* doc = OpenOn(s_);
    ASSERT_EQ(CsvGetResGrp(doc, Receive, nullptr).rc, 0);
    CsvResourceGroup* g = doc->resgrp;
    CsvFreeResGrp(s_, g);
    // The group is gone by now; its address is compared, but nothing is read through it.
    EXPECT_EQ(dropped, g);
    EXPECT_EQ(CsGlobals().resgrp_count, 0);
    EXPECT_EQ(CsGlobals().resgrp_first, nullptr);
    EXPECT_EQ(CsGlobals().resgrp_last, nullptr);
    EXPECT_EQ(doc->resgrp, nullptr);
    CsvSetResGrpDestructExit(nullptr);
}

TEST_F(ResGroups, AnOpenForResourceInformationFetchesNothing) {
    CsvDoc* doc = nullptr;
    ASSERT_EQ(CsvOpenDocForResInfo(s_, nullptr, &hit_, &doc).rc, 0);
    EXPECT_EQ(script_.calls["doc_get"], 0);
    EXPECT_EQ(doc->has_resources, 1);
    // has_resources comes from the hit, while the handle is still empty. The call to
    // CsvGetResHandleInfo below is what fills it, and only then is there a resource compression to
    // report.
    EXPECT_EQ(doc->res_handle.agid, 0);
    ASSERT_EQ(CsvGetResHandleInfo(s_, &hit_, doc).rc, 0);
    EXPECT_EQ(doc->res_handle.rid, 7);
    char res = 0;
    char comp = 0;
    CsvGetCompressionTypes(doc, &res, &comp);
    EXPECT_EQ(res, 'O');
    // The two letters have different sources: 'O' is from the resource handle the server returned,
    // 'F' from the hit's document handle.
    EXPECT_EQ(comp, 'F');
}

// --- Attributes and page identifiers --------------------------------------------------

// A descriptor of 25 pages with page identifiers: entries for pages 1 and
// 11 carry a value of "Account", the entry of page 20 none.
std::string DescriptorWithPageIds() {
    Bytes b;
    // With the page-names flag each page entry carries one more text, the identifier, directly
    // behind its page number.
    b.U32(kKovLOFirstOffset | kKovLOPageNames).U32(25).U32(10);
    b.U32(4096).U32(100).Text("AB").U32(200).Text("AC");
    b.Byte(1).Text("Account");
    b.U32(1).Text("P-1").Byte(1).Byte(0).U32(5).Text("A1");
    b.U32(11).Text("P-11").Byte(1).Byte(0).U32(6).Text("B2");
    // An entry without values is not the same as no entry: it ends the value "B2" that holds from
    // page 11, so pages 20 to 25 have none in effect.
    b.U32(20).Text("P-20").Byte(0);
    b.U32(0);
    return b.b;
}

class Attributes : public Docs {
  protected:
    void SetUp() override {
        Docs::SetUp();
        // The setting is written into the parameter text that the application record then points
        // at. The buffer is a member so that it lives as long as the record; the open reads it and
        // sets page_identifiers to 1.
        ParmsSetLoadPageIdentifier(third_, 1);
        appl_.preprocessor = third_;
    }
    CsvDoc* OpenLarge() {
        Serves(LargeObject({4}, "", DescriptorWithPageIds()));
        CsvDoc* doc = nullptr;
        EXPECT_EQ(Open(&doc).rc, 0);
        return doc;
    }
    char third_[32700] = "";
};

TEST_F(Attributes, ADocumentWithoutADescriptorHasNone) {
    Serves({"plain"});
    CsvDoc* doc = nullptr;
    ASSERT_EQ(Open(&doc).rc, 0);
    EXPECT_EQ(CsvGetNumDocAttributes(doc), 0);
    EXPECT_EQ(CsvGetFirstDocAttribute(doc), nullptr);
    EXPECT_EQ(CsvGetFirstDocAttributeValue(doc, "Account"), nullptr);
    EXPECT_EQ(CsvGetPageIdentifierForPage(doc, 1), nullptr);
    const char* name = "x";
    CsvAttributeValue value{};
    EXPECT_EQ(CsvGetAttributeAndValueForPage(doc, 1, &name, &value), 0);
}

TEST_F(Attributes, TheNamesAndTheValuesOfAnAttributeInPageOrder) {
    CsvDoc* doc = OpenLarge();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->page_identifiers, 1);
    EXPECT_EQ(CsvGetNumDocAttributes(doc), 1);
    EXPECT_STREQ(CsvGetFirstDocAttribute(doc), "Account");
    EXPECT_EQ(CsvGetNextDocAttribute(doc), nullptr);
    EXPECT_EQ(CsvGetFirstDocAttributeValue(doc, "Nope"), nullptr);
    // Asking for the first value starts the walk again, even after a name that was not found; the
    // calls for the next value continue from there until they return null.
    CsvAttributeValue* v = CsvGetFirstDocAttributeValue(doc, "Account");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->text, "A1");
    EXPECT_EQ(v->page, 1u);
    EXPECT_EQ(v->number, 5);
    v = CsvGetNextDocAttributeValue(doc);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->text, "B2");
    EXPECT_EQ(v->page, 11u);
    EXPECT_EQ(CsvGetNextDocAttributeValue(doc), nullptr);
}

TEST_F(Attributes, PagesFindTheirIdentifierAndTheValueInEffect) {
    CsvDoc* doc = OpenLarge();
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(CsvGetFirstDocAttribute(doc), nullptr);  // converts the texts
    // An identifier belongs to its exact page, but a value holds until the next entry: page 5 has
    // no identifier and still shows "A1" from page 1. Pages 0 and 26 lie outside the document's 1
    // to 25 and find nothing.
    const struct {
        std::uint32_t page;
        const char* id;     // null: none
        const char* value;  // null: none in effect
        std::uint32_t from;
    } cases[] = {
        {1, "P-1", "A1", 1},      {5, nullptr, "A1", 1},     {11, "P-11", "B2", 11},
        {15, nullptr, "B2", 11},  {20, "P-20", nullptr, 0},  {25, nullptr, nullptr, 0},
        {0, nullptr, nullptr, 0}, {26, nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const char* id = CsvGetPageIdentifierForPage(doc, c.page);
        if (c.id == nullptr) {
            EXPECT_EQ(id, nullptr);
        } else {
            EXPECT_STREQ(id, c.id);
        }
        const char* name = nullptr;
        CsvAttributeValue value{};
        const int found = CsvGetAttributeAndValueForPage(doc, c.page, &name, &value);
        if (c.value == nullptr) {
            EXPECT_EQ(found, 0);
        } else {
            ASSERT_EQ(found, 1);
            EXPECT_STREQ(name, "Account");
            EXPECT_STREQ(value.text, c.value);
            EXPECT_EQ(value.page, c.from);
        }
    }
}

// Documents that share a descriptor share its converted texts: closing the
// one that converted them leaves them whole for the other.
TEST_F(Attributes, SharedDescriptorsKeepTheirConvertedTexts) {
    CsvDoc* first = OpenLarge();
    CsvDoc* second = nullptr;
    ASSERT_EQ(Open(&second, 1).rc, 0);
    // This first call converts the texts in the shared descriptor. The second document must then
    // read them as they are, not convert them once more.
    ASSERT_STREQ(CsvGetFirstDocAttribute(first), "Account");
    EXPECT_STREQ(CsvGetFirstDocAttribute(second), "Account");
    CsvCloseDoc(first);
    CsvAttributeValue* v = CsvGetFirstDocAttributeValue(second, "Account");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->text, "A1");
    EXPECT_STREQ(CsvGetPageIdentifierForPage(second, 11), "P-11");
}

TEST_F(Attributes, AnotherCodePageReopensTheSessionsConverter) {
    CsvDoc* first = OpenLarge();
    ASSERT_NE(CsvGetFirstDocAttribute(first), nullptr);
    EXPECT_EQ(s_->converter_codepage, 850);  // a descriptor without one
    Bytes b;
    // With the code-page flag the code page follows the flags, before the page count. Five pages
    // fit into one segment of 10, so no segment entries come before the attribute names.
    b.U32(kKovLOFirstOffset | kKovLOCodePage).U32(1252).U32(5).U32(10);
    b.Byte(1).Text("Region").U32(1).Byte(1).Byte(0).U32(1).Text("North").U32(0);
    Serves(LargeObject({}, "", b.b));
    // This has to come after LargeObject, which writes the first document's name into the handle.
    std::strcpy(handle_.doc_name, "XYZ1AAA$");  // another document
    CsvDoc* second = nullptr;
    ASSERT_EQ(Open(&second).rc, 0);
    EXPECT_STREQ(CsvGetFirstDocAttribute(second), "Region");
    EXPECT_EQ(s_->converter_codepage, 1252);
    EXPECT_STREQ(CsvGetFirstDocAttributeValue(second, "Region")->text, "North");
}

// What the find list's search was asked for.
struct Searched {
    // The -1 shows that no search has run, since the test expects 1. FindLines assigns the whole
    // struct by position, so the field order matters.
    std::int32_t all = -1;
    std::uint32_t first = 0;
    char comp = 0;
    std::string term;
    std::int32_t option = 0;
    KovLargeObject* descriptor = nullptr;
} g_searched;

KovCS FindLines(KovServer*, KovApplGroup*, KovAppl*, std::int32_t all, std::uint32_t first,
                KovStorageSet*, KovDoc*, KovResHandle*, char, char comp, KovTextSearch* search,
                std::int32_t option, KovLargeObject* lo, KovFoundLine** lines,
                std::uint32_t* size) {
    // A search without a text structure is recorded as an empty term instead of being read through
    // a null pointer.
    g_searched = {all, first, comp, search != nullptr ? search->term : "", option, lo};
    *lines = static_cast<KovFoundLine*>(std::calloc(2, sizeof(KovFoundLine)));
    *size = 2 * sizeof(KovFoundLine);
    return 0;
}

TEST_F(Attributes, AFindListSearchesTheSegmentsFromTheFirstOneAsked) {
    CsvDoc* doc = OpenLarge();
    ASSERT_NE(doc, nullptr);
    CsOpTable table = zelcsvtest::ScriptTable();
    table.req.large_object_search = FindLines;
    CsSetOps(&table);
    KovFoundLine* lines = nullptr;
    std::uint32_t size = 0;
    const CsvStatus st = CsvCreateFindList(s_, doc, "BALANCE", 0, 2, 1, &lines, &size);
    // The standard table goes back before the first check, because a failing ASSERT leaves the
    // test at once and would otherwise leave the client pointing at a dead local.
    CsSetOps(&zelcsvtest::ScriptTable());
    EXPECT_EQ(st.rc, 0);
    EXPECT_EQ(g_searched.all, 1);
    EXPECT_EQ(g_searched.first, 2u);
    EXPECT_EQ(g_searched.comp, 'N');
    EXPECT_EQ(g_searched.term, "BALANCE");
    EXPECT_EQ(g_searched.option, 1);
    EXPECT_EQ(g_searched.descriptor, doc->large_object);
    EXPECT_EQ(size, 2 * sizeof(KovFoundLine));
    ASSERT_NE(lines, nullptr);
    // The list was allocated with calloc by the search and handed through to the caller, who frees
    // it.
    std::free(lines);
}

// --- The retrieval message -------------------------------------------------------------

std::vector<std::string> g_logged;
int g_logged_index = 0;
int LogMsg(KovServer*, int index, KovDocHandle*, char, KovCSGetDataFunc, int kind,
           std::va_list args) {
    g_logged_index = index;
    g_logged.clear();
    // Each argument is preceded by its kind: the first kind is the named parameter, and every
    // value is followed by the kind of the next one, until 'V'. For the message below that reads
    // 'S', "Statements", 'I', 5001 and so on.
    while (kind != 'V') {
        switch (kind) {
            case 'S':
                g_logged.emplace_back(va_arg(args, const char*));
                break;
            case 'I':
                g_logged.push_back(std::to_string(va_arg(args, int)));
                break;
            case 'D':
                g_logged.push_back(std::to_string(va_arg(args, double)));
                break;
            default:
                g_logged.emplace_back("?");
                // The size of an argument of unknown kind is unknown too, so the rest of the list
                // cannot be read and the walk has to stop.
                return 6;
        }
        kind = va_arg(args, int);
    }
    return 0;
}

TEST_F(Docs, TheRetrievalMessageNamesNoNodeAndTheFixedServer) {
    CsOpTable table = zelcsvtest::ScriptTable();
    table.handle_msgv = LogMsg;
    CsSetOps(&table);
    std::strcpy(group_.name, "Statements");
    std::strcpy(appl_.name, "Monthly");
    const CsvStatus st = CsvLogDocGetToSystemLog(s_, &hit_);
    CsSetOps(&zelcsvtest::ScriptTable());
    EXPECT_EQ(st.rc, 0);
    EXPECT_EQ(g_logged_index, 49);
    // Seven of the eleven values are compared one by one before and after the gap; the others are
    // only counted.
    ASSERT_EQ(g_logged.size(), 11u);
    EXPECT_EQ(g_logged[0], "Statements");
    EXPECT_EQ(g_logged[1], "5001");
    EXPECT_EQ(g_logged[2], "Monthly");
    EXPECT_EQ(g_logged[3], "7");
    // There is no node to name, so its text is empty and its number 0, but both still hold their
    // places in the message.
    EXPECT_EQ(g_logged[4], "");
    EXPECT_EQ(g_logged[5], "0");
    EXPECT_EQ(g_logged[6], "-Wexo-");
    EXPECT_EQ(g_logged[9], "zelcsvdc");
    EXPECT_EQ(s_->conn.conn.flags1 & 0x800000, 0u);
}

}  // namespace

}  // namespace zelcsvdc_test
