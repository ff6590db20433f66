// The large-object descriptor: a document without a segment table, offsets
// derived from the entries before them, the end of the page list, segment
// blocks, a descriptor written and read back whole and byte by byte, the
// same record from pieces of any size and from storage other readers gave
// back, and descriptors the reader refuses without a crash.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/zelicu.h"
#include "request/zelcs.h"

namespace zelcs_lodesc_test {

namespace {

// Descriptor bytes, item by item.
struct Bytes {
    std::string b;
    // High byte first: 4096 goes in as 00 00 10 00. Each method returns the object, so a whole
    // descriptor can be written as one expression.
    Bytes& U32(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(v >> shift));
        return *this;
    }
    Bytes& Byte(unsigned v) {
        b.push_back(static_cast<char>(v));
        return *this;
    }
    // One length byte and then the characters, without a terminator. The length is cut to 8 bits,
    // so 255 is the longest text that can be written: with 256 the length byte would be 0 and the
    // reader would take the text for the next items.
    Bytes& Text(const std::string& t) {
        Byte(static_cast<unsigned>(t.size()));
        b += t;
        return *this;
    }
};

// Every part of a record as text, to compare two records.
std::string Dump(const KovLargeObject* o) {
    std::string d = std::to_string(o->version) + ' ' + std::to_string(o->value1) + ' ' +
                    std::to_string(o->value2) + ' ' + std::to_string(o->value3) + ' ' +
                    std::to_string(o->seg_count) + ' ' + std::to_string(o->segs_per_block) + ' ' +
                    std::to_string(o->pages_per_block) + '\n';
    // seg_count is one more than the number of table entries, because the last segment has none.
    // Adding 1 on the left, and not subtracting on the right, keeps a count of 0 from wrapping
    // round to 2^32 - 1.
    for (std::uint32_t i = 0; i + 1 < o->seg_count; ++i) {
        const KovLargeObjectSegment* s = KovCS_LargeObjectSegment(o, i);
        d += "s " + std::to_string(s->value1) + ' ' + std::to_string(s->value2) + ' ' + s->text +
             '\n';
    }
    for (int i = 0; i < o->idx_count; ++i) d += std::string("n ") + o->idx_names[i] + '\n';
    for (std::uint32_t i = 0; i < o->page_count; ++i) {
        const KovLargeObjectPageInfo* p = KovCS_LargeObjectPage(o, i);
        d += "p " + std::to_string(p->value) + ' ' + (p->text ? p->text : "(none)") + ' ' +
             std::to_string(static_cast<unsigned char>(p->kind));
        for (unsigned v = 0; v < static_cast<unsigned char>(p->kind); ++v) {
            const KovLargeObjectPageValue& value = p->page_value[v];
            d += " v " + std::to_string(static_cast<unsigned char>(value.kind)) + ' ' +
                 std::to_string(value.value) + ' ' + value.text;
        }
        d += '\n';
    }
    return d;
}

// A descriptor with a segment table, index names and `pages` pages of two
// values each: its page storage fills chunks of the largest size.
std::string LargeDescriptor(std::uint32_t pages) {
    Bytes b;
    b.U32(kKovLOFirstOffset).U32(pages).U32(10);
    // Segments are counted by rounding up and the last has no entry: 40,000 pages give 4,000
    // segments and 3,999 entries. Only the first entry carries an offset, as kKovLOFirstOffset
    // asks.
    for (std::uint32_t s = 1; s < (pages + 9) / 10; ++s) {
        if (s == 1) b.U32(4096);
        // A suffix is written at entries 1, 101, 201 and so on, alternating between "AB" and "AC";
        // the empty ones between take over the suffix before them.
        b.U32(4096 + s).Text(s % 100 == 1 ? (s % 200 == 1 ? "AB" : "AC") : "");
    }
    b.Byte(2).Text("Account").Text("Date");
    for (std::uint32_t p = 1; p <= pages; ++p) {
        // Page number, value count 2, then kind, number and text for each value. The first text
        // differs from page to page, so a mixed-up page shows in a dump; each fifth page has an
        // empty second text.
        b.U32(p).Byte(2).Byte(0).U32(p).Text(std::to_string(p * 7919u)).Byte(1).U32(p / 30);
        b.Text(p % 5 == 0 ? "" : "2026-12-14");
    }
    b.U32(0);
    return b.b;
}

class LargeObjectDescriptor : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(KovICU_Startup(&icu_, ZEL_BUILD_TREE "/locale"), 0); }
    void TearDown() override {
        KovCS_LargeObjectFree(object_, 1);
        KovICU_Shutdown(icu_);
    }
    // Reads `bytes` in pieces of `piece` bytes (0: all at once).
    KovCS Read(const std::string& bytes, std::size_t piece = 0) {
        // The record before is freed first, so a test may read several times. A result of 0 means
        // only that no piece was refused; whether the descriptor was complete shows in
        // object_->reserved, which is null once the reader is done.
        KovCS_LargeObjectFree(object_, 1);
        object_ = nullptr;
        // A piece size of at least 1 keeps the loop moving. Empty input still makes one call, with
        // length 0, because the condition is tested at the end.
        if (piece == 0) piece = bytes.size() > 0 ? bytes.size() : 1;
        std::size_t at = 0;
        bool first = true;
        do {
            const std::size_t n = std::min(piece, bytes.size() - at);
            const KovCS rc = KovCS_DocGetLargeObject(
                icu_, bytes.data() + at, static_cast<std::uint32_t>(n), first, &object_);
            if (rc != 0) return rc;
            first = false;
            at += n;
        } while (at < bytes.size());
        return 0;
    }
    static void Collect(void* user, const char* bytes, std::uint32_t length) {
        // The bytes hold zeros, so they are copied by length and not as a C string; each call
        // becomes one entry, which lets a test check where the writer cuts.
        auto* out = static_cast<std::vector<std::string>*>(user);
        out->emplace_back(bytes, length);
    }
    std::string Write(const KovLargeObject* o, std::vector<std::string>* pieces = nullptr) {
        std::vector<std::string> got;
        EXPECT_EQ(KovCS_DocPutLargeObject(icu_, o, &got, Collect), 0);
        std::string all;
        for (const std::string& p : got) all += p;
        if (pieces) *pieces = got;
        return all;
    }

    KovIcuStartup* icu_ = nullptr;
    KovLargeObject* object_ = nullptr;
};

TEST_F(LargeObjectDescriptor, WithoutASegmentTableTheIndexNamesFollowTheHead) {
    // Total pages 0, and a single segment of 10 pages.
    for (std::uint32_t total : {0u, 10u}) {
        // 10 pages at 10 to a segment make one segment, which needs no table entry, so in both
        // cases the index names come right after the three numbers of the head.
        const std::string bytes =
            Bytes().U32(0).U32(total).U32(10).Byte(1).Text("Account").U32(0).b;
        ASSERT_EQ(Read(bytes), 0) << total;
        ASSERT_NE(object_, nullptr);
        EXPECT_EQ(object_->seg_count, total == 0 ? 0u : 1u);
        EXPECT_EQ(object_->seg_blocks, nullptr);
        // Without kKovLOCodePage the head has no code page and value3 becomes 850; with the flag
        // it is the number after the flags, 37 or 1252 in other tests.
        EXPECT_EQ(object_->value3, 850u);
        ASSERT_EQ(object_->idx_count, 1);
        EXPECT_STREQ(object_->idx_names[0], "Account");
        EXPECT_EQ(object_->page_count, 0u);
        EXPECT_EQ(object_->reserved, nullptr);  // done
    }
}

TEST_F(LargeObjectDescriptor, OffsetsFollowTheEntryBeforeUntilTheSuffixChanges) {
    // 40 pages of 10: three entries; only the first carries its offset.
    const std::string bytes = Bytes()
                                  .U32(kKovLOFirstOffset | kKovLOCodePage)
                                  .U32(37)
                                  .U32(40)
                                  .U32(10)
                                  .U32(100)
                                  .U32(50)
                                  .Text("AA")
                                  .U32(70)
                                  .Text("")
                                  .U32(30)
                                  .Text("AB")
                                  .Byte(0)
                                  .U32(0)
                                  .b;
    ASSERT_EQ(Read(bytes), 0);
    EXPECT_EQ(object_->value3, 37u);
    ASSERT_EQ(object_->seg_count, 4u);
    // The second entry starts at 100 + 50 = 150, and its empty suffix stands for the "AA" before
    // it. The third brings a new suffix, so its offset begins again at 0 and not at 220.
    const struct {
        std::uint32_t offset, length;
        const char* suffix;
    } want[] = {{100, 50, "AA"}, {150, 70, "AA"}, {0, 30, "AB"}};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const KovLargeObjectSegment* seg = KovCS_LargeObjectSegment(object_, i);
        ASSERT_NE(seg, nullptr);
        EXPECT_EQ(seg->value1, want[i].offset) << i;
        EXPECT_EQ(seg->value2, want[i].length) << i;
        EXPECT_STREQ(seg->text, want[i].suffix) << i;
    }
    // There are four segments but only three entries, so an index below seg_count can still give
    // null.
    EXPECT_EQ(KovCS_LargeObjectSegment(object_, 3), nullptr);
}

TEST_F(LargeObjectDescriptor, PageNumberZeroEndsTheListThoughBytesFollow) {
    const std::string bytes = Bytes()
                                  .U32(0)
                                  .U32(5)
                                  .U32(5)
                                  .Byte(0)
                                  .U32(3)
                                  .Byte(1)
                                  .Byte(0)
                                  .U32(42)
                                  .Text("value")
                                  .U32(0)
                                  .U32(4)  // after the end mark
                                  .Byte(9)
                                  .b;
    ASSERT_EQ(Read(bytes), 0);
    ASSERT_EQ(object_->page_count, 1u);
    EXPECT_EQ(object_->pages_per_block, 1);  // one block, shrunk to its use
    const KovLargeObjectPageInfo* page = KovCS_LargeObjectPage(object_, 0);
    EXPECT_EQ(page->value, 3u);
    ASSERT_EQ(page->kind, 1);
    EXPECT_EQ(page->page_value[0].value, 42u);
    EXPECT_STREQ(page->page_value[0].text, "value");
    // A reader that is done takes nothing more.
    EXPECT_EQ(KovCS_DocGetLargeObject(icu_, bytes.data(), 4, 0, &object_), 0);
    EXPECT_EQ(object_->page_count, 1u);
}

TEST_F(LargeObjectDescriptor, SegmentEntriesComeInBlocksOfTwoThousand) {
    Bytes b;
    b.U32(kKovLOEveryOffset).U32(2501).U32(1);
    for (std::uint32_t i = 0; i < 2500; ++i) b.U32(i * 10).U32(10).Text(i == 0 ? "AA" : "");
    b.Byte(0).U32(0);
    ASSERT_EQ(Read(b.b), 0);
    EXPECT_EQ(object_->seg_count, 2501u);
    EXPECT_EQ(object_->segs_per_block, 2000);
    // Index 1999 is the last entry of the first block; 2499 is 2000 + 499 and so lands at place
    // 499 of the second. The addresses are compared, not the content.
    EXPECT_EQ(KovCS_LargeObjectSegment(object_, 1999), &object_->seg_blocks[0][1999]);
    EXPECT_EQ(KovCS_LargeObjectSegment(object_, 2499), &object_->seg_blocks[1][499]);
    EXPECT_EQ(object_->seg_blocks[1][499].value1, 24990u);
    EXPECT_STREQ(object_->seg_blocks[1][499].text, "AA");
    // The writer hands the head with the first block, then the second.
    std::vector<std::string> pieces;
    const std::string written = Write(object_, &pieces);
    ASSERT_GE(pieces.size(), 3u);
    // 12 bytes of head, then 2,000 entries of 4 + 4 + 1 bytes, and the two letters of the first
    // suffix: 18,014. The other 500 entries take 4,500.
    EXPECT_EQ(pieces[0].size(), 12u + 2000 * 9 + 2);
    EXPECT_EQ(pieces[1].size(), 500u * 9);
    EXPECT_EQ(written, b.b);
}

TEST_F(LargeObjectDescriptor, WrittenAndReadBackWholeAndByteByByte) {
    // A descriptor read from bytes is the record to write: every part of it.
    Bytes b;
    // The head is four numbers here, as the code page comes after the flags. 25 pages at 4 to a
    // segment round up to 7 segments, hence the six entries.
    b.U32(kKovLOEveryOffset | kKovLOPageNames | kKovLOCodePage).U32(1252).U32(25).U32(4);
    const char* suffixes[] = {"AA", "AA", "AB", "ABC", "", "B"};
    for (std::uint32_t i = 0; i < 6; ++i) {
        b.U32(1000 * i).U32(500 + i);
        // A suffix equal to the one before is written as empty, because the writer does so too and
        // its output is compared byte for byte with this text.
        const bool same = i > 0 && std::string(suffixes[i]) == suffixes[i - 1];
        b.Text(same ? "" : suffixes[i]);
    }
    b.Byte(2).Text("Account").Text("");
    b.U32(1).Text("Cover").Byte(2).Byte(0).U32(7).Text("A-1").Byte(1).U32(0xFFFFFFFF).Text("");
    // Pages are found by position, not by number: page 7 is at index 1. 255 is the longest text a
    // one-byte length can announce.
    b.U32(7).Text("").Byte(1).Byte(0).U32(8).Text(std::string(255, 'x'));
    b.U32(0);
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
        ASSERT_EQ(Read(b.b, piece), 0) << piece;
        ASSERT_EQ(object_->reserved, nullptr);
        EXPECT_EQ(object_->value3, 1252u);
        EXPECT_EQ(object_->seg_count, 7u);
        EXPECT_STREQ(KovCS_LargeObjectSegment(object_, 3)->text, "ABC");
        EXPECT_STREQ(KovCS_LargeObjectSegment(object_, 4)->text, "ABC");
        EXPECT_STREQ(object_->idx_names[1], "");
        ASSERT_EQ(object_->page_count, 2u);
        EXPECT_STREQ(KovCS_LargeObjectPage(object_, 0)->text, "Cover");
        EXPECT_EQ(KovCS_LargeObjectPage(object_, 0)->page_value[1].value, 0xFFFFFFFFu);
        EXPECT_EQ(std::strlen(KovCS_LargeObjectPage(object_, 1)->page_value[0].text), 255u);
        EXPECT_EQ(Write(object_), b.b) << piece;
    }
}

TEST_F(LargeObjectDescriptor, ManyPagesKeepTheirNamesAndValues) {
    // 2,500 named pages with long texts: three page blocks, the texts
    // spread over many storage chunks. Read whole, in odd pieces, and
    // given up half-way (the fixture frees what was read).
    Bytes b;
    b.U32(kKovLOPageNames).U32(2500).U32(2500).Byte(0);
    auto text = [](std::uint32_t page, char c) {
        // At most 250 letters and four digits, 254 in all, so the length fits in its byte; the
        // number at the end shows which page a text was made for.
        return std::string(page % 250 + 1, c) + std::to_string(page);
    };
    for (std::uint32_t p = 1; p <= 2500; ++p) {
        // Every third page has no value. It still has a name, so the writer keeps it, unlike the
        // bare page in the test of pages that are not written.
        b.U32(p).Text(text(p, 'n')).Byte(p % 3);
        for (std::uint32_t v = 0; v < p % 3; ++v) b.Byte(v).U32(p * 10 + v).Text(text(p + v, 'v'));
    }
    b.U32(0);
    for (std::size_t piece : {std::size_t{0}, std::size_t{777}}) {
        ASSERT_EQ(Read(b.b, piece), 0) << piece;
        ASSERT_EQ(object_->reserved, nullptr);
        ASSERT_EQ(object_->page_count, 2500u);
        for (std::uint32_t i = 0; i < 2500; ++i) {
            const KovLargeObjectPageInfo* page = KovCS_LargeObjectPage(object_, i);
            const std::uint32_t p = i + 1;
            ASSERT_EQ(page->value, p);
            ASSERT_EQ(page->text, text(p, 'n'));
            ASSERT_EQ(static_cast<unsigned>(page->kind), p % 3);
            for (std::uint32_t v = 0; v < p % 3; ++v) {
                ASSERT_EQ(page->page_value[v].value, p * 10 + v);
                ASSERT_EQ(page->page_value[v].text, text(p + v, 'v'));
            }
        }
        EXPECT_EQ(Write(object_), b.b) << piece;
    }
    // The first half alone is accepted without an error; reserved stays set because the end mark
    // has not come.
    ASSERT_EQ(Read(b.b.substr(0, b.b.size() / 2), 1000), 0);
    EXPECT_NE(object_->reserved, nullptr);
    EXPECT_GT(object_->page_count, 1000u);
}

TEST_F(LargeObjectDescriptor, PiecesOfAnySizeGiveTheSameRecord) {
    // Whole, and split at every byte, at odd places and as storage sends
    // it; each read after the first takes the storage the one before gave
    // back, with its old bytes. The second descriptor has thousands of
    // pages without values or names, so that the first storage it takes
    // is for a page block.
    Bytes bare;
    bare.U32(0).U32(2500).U32(2500).Byte(0);
    for (std::uint32_t p = 1; p <= 2500; ++p) bare.U32(p).Byte(0);
    bare.U32(0);
    const struct {
        const char* name;
        std::string bytes;
        std::uint32_t pages;
    } cases[] = {
        {"40,000 pages", LargeDescriptor(40000), 40000},
        {"pages without values", bare.b, 2500},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Read(c.bytes), 0) << c.name;
        ASSERT_EQ(object_->reserved, nullptr) << c.name;
        ASSERT_EQ(object_->page_count, c.pages) << c.name;
        const std::string whole = Dump(object_);
        // Only the large descriptor is written back: the writer leaves out pages without values or
        // names, so the bare one would not come back the same.
        if (c.pages == 40000) {
            EXPECT_EQ(Write(object_), c.bytes);
            EXPECT_EQ(KovCS_LargeObjectPage(object_, 39999)->page_value[0].text,
                      std::to_string(40000 * 7919u));
        }
        // Pieces of 1 and 7 bytes cut through numbers and texts, so an item has to be carried over
        // from one call to the next.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            ASSERT_EQ(Read(c.bytes, piece), 0) << c.name << ' ' << piece;
            ASSERT_EQ(object_->reserved, nullptr) << c.name << ' ' << piece;
            EXPECT_EQ(Dump(object_), whole) << c.name << ' ' << piece;
        }
    }
}

TEST_F(LargeObjectDescriptor, ReadersOnManyThreadsShareTheGivenBackStorage) {
    const std::string bytes = LargeDescriptor(30000);
    ASSERT_EQ(Read(bytes), 0);
    // This record stays alive while the threads run, so its storage is not among what they pass
    // round; the two rounds let a thread take what it or another has just freed.
    const std::string whole = Dump(object_);
    // Sized before the threads start, so each writes to an element of its own without a lock. The
    // join below comes before the comparison, which keeps the checks on the main thread.
    std::vector<std::string> dumps(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < dumps.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round) {
                KovLargeObject* o = nullptr;
                if (KovCS_DocGetLargeObject(icu_, bytes.data(),
                                            static_cast<std::uint32_t>(bytes.size()), 1, &o) == 0 &&
                    o != nullptr) {
                    dumps[t] = Dump(o);
                }
                KovCS_LargeObjectFree(o, 1);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& d : dumps) EXPECT_EQ(d, whole);
}

TEST_F(LargeObjectDescriptor, PagesWithoutValuesOrNamesAreNotWritten) {
    // Page 5 has neither values nor, without kKovLOPageNames, a name. The reader counts it, so
    // page_count is 2, but the writer skips it and only page 6 comes out.
    ASSERT_EQ(Read(Bytes()
                       .U32(0)
                       .U32(1)
                       .U32(1)
                       .Byte(0)
                       .U32(5)
                       .Byte(0)
                       .U32(6)
                       .Byte(1)
                       .Byte(2)
                       .U32(3)
                       .Text("v")
                       .U32(0)
                       .b),
              0);
    ASSERT_EQ(object_->page_count, 2u);
    EXPECT_EQ(
        Write(object_),
        Bytes().U32(0).U32(1).U32(1).Byte(0).U32(6).Byte(1).Byte(2).U32(3).Text("v").U32(0).b);
}

TEST_F(LargeObjectDescriptor, RefusesWhatItCannotHoldWithoutACrash) {
    // The segment count is the page total divided by the pages per segment, so a 0 there has to be
    // refused before the division. The long suffix sits in the first entry of a table for 30 / 10
    // = 3 segments.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"pages per segment 0", Bytes().U32(0).U32(30).U32(0).Byte(0).U32(0).b},
        {"suffix length 200",
         Bytes().U32(0).U32(30).U32(10).U32(0).U32(5).Byte(200).b + std::string(200, 'S')},
        {"128 index names", Bytes().U32(0).U32(0).U32(1).Byte(128).b},
    };
    for (const auto& c : cases) {
        // Byte by byte, the bad item arrives after earlier calls have already succeeded and built
        // a part of the record; the caller must still end up with a null pointer.
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            EXPECT_EQ(Read(c.bytes, piece), kKovCSFailed) << c.name;
            EXPECT_EQ(object_, nullptr) << c.name;
        }
    }
    // Without a code-page layer the suffixes cannot be converted.
    KovLargeObject* o = nullptr;
    // 20 pages at 10 to a segment give one entry, so there is a suffix and the reader gets as far
    // as needing the conversion.
    const std::string bytes = Bytes().U32(0).U32(20).U32(10).U32(0).U32(5).Text("AA").b;
    EXPECT_EQ(KovCS_DocGetLargeObject(nullptr, bytes.data(), bytes.size(), 1, &o),
              kKovCSConvertFailed);
    EXPECT_EQ(o, nullptr);
}

TEST_F(LargeObjectDescriptor, AHugeSegmentCountSizesNothingBeforeItsEntries) {
    // 2^32 - 1 segments announced; three entries arrive, then the caller
    // gives up and frees the half-read record.
    Bytes b;
    // At 1 page to a segment the announced count is 4,294,967,295; a table sized from it at once
    // would need gigabytes for a few bytes of input.
    b.U32(kKovLOEveryOffset).U32(0xFFFFFFFF).U32(1);
    for (int i = 0; i < 3; ++i) b.U32(i).U32(1).Text("");
    ASSERT_EQ(Read(b.b), 0);
    EXPECT_NE(object_->reserved, nullptr);  // more wanted
    // What arrived (the first segment, three entries and the one begun), not
    // what was announced.
    EXPECT_EQ(object_->seg_count, 5u);
    EXPECT_EQ(object_->segs_per_block, 2000);
}

TEST_F(LargeObjectDescriptor, FreeingThePagesKeepsTheSegmentTable) {
    ASSERT_EQ(Read(Bytes()
                       .U32(kKovLOEveryOffset)
                       .U32(2)
                       .U32(1)
                       .U32(9)
                       .U32(4)
                       .Text("AA")
                       .Byte(1)
                       .Text("N")
                       .U32(1)
                       .Byte(1)
                       .Byte(0)
                       .U32(1)
                       .Text("v")
                       .U32(0)
                       .b),
              0);
    // 0 frees the pages and the index names and leaves the segment table in use; 1, as in
    // TearDown, gives up the whole record.
    KovCS_LargeObjectFree(object_, 0);
    EXPECT_EQ(object_->page_count, 0u);
    EXPECT_EQ(object_->idx_names, nullptr);
    EXPECT_EQ(KovCS_LargeObjectSegment(object_, 0)->value1, 9u);
    KovCS_LargeObjectFree(nullptr, 1);
}

TEST(LargeObjectHandles, ADollarInTheObjectNameMarksALargeObject) {
    KovDocHandle handle{};
    std::memcpy(handle.doc_name, "1FAAA", 5);
    EXPECT_EQ(KovCS_DocIsLargeObject(&handle), 0);
    std::memcpy(handle.doc_name, "1FAAA$", 6);
    EXPECT_EQ(KovCS_DocIsLargeObject(&handle), 1);
    EXPECT_EQ(KovCS_DocIsLargeObject(nullptr), 0);
}

}  // namespace
}  // namespace zelcs_lodesc_test
