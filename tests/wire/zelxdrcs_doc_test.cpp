// Document, segment, annotation, load, found-line and large-object records,
// and one-block hits: byte-exact wire forms at two levels, round trips
// across the level matrix, arrays of hits decoded in blocks, chains too long
// for recursion, hits decoded into the slots of a prepared block, hit
// blocks that cannot be allocated, and peers whose counts promise more than
// they send.
#include "wire/zelxdrcs_doc.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "zelxdrcs_agdoc_support.h"

namespace zelxdrcs_doc_test {

namespace {

// snprintf cuts the text to size - 1 characters and terminates it, so a text longer than its field
// stays out of the member behind it.
void SetText(char* field, size_t size, const char* text) {
    std::snprintf(field, size, "%s", text);
}

// A group with one field per letter; 'S' fields are defined 10 long.
struct Group {
    KovApplGroup g{};
    std::vector<KovFieldFixedInfo> fields;
    // string_len goes to every field whatever its letter. Tests that need other lengths write
    // fields[i].fixed_info afterwards.
    explicit Group(const char* types, uint16_t string_len = 10) {
        for (const char* t = types; *t; ++t) {
            KovFieldFixedInfo f{};
            std::snprintf(f.name, sizeof f.name, "f%zu", fields.size());
            f.type = *t;
            f.fixed_info.string_len = string_len;
            fields.push_back(f);
        }
        // The pointer is taken after the loop because push_back may move the vector's storage. It
        // points into this object's own vector, so a copy of a Group would still refer to the
        // original's fields.
        g.field_count = static_cast<uint16_t>(fields.size());
        g.fields = fields.data();
    }
};

// A decoded-style hit of the "SID" group, every part on its own.
KovDoc MakeDoc(int i) {
    KovDoc d{};
    d.location = 0x12;
    std::snprintf(d.table_name, sizeof d.table_name, "AAA%d", i);
    // Handle, texts and values are separate heap pieces, so a release can free them one by one.
    // The tests below also free or resize some of them by hand.
    d.handle = Alloc<KovDocHandle>(1);
    SetText(d.handle->doc_name, sizeof d.handle->doc_name, "1FAAA");
    d.handle->doc_off = static_cast<uint32_t>(i);
    d.handle->doc_len = 100;
    d.handle->comp_off = 7;
    d.handle->comp_len = 50;
    d.handle->annot = 'N';
    d.handle->comp_type = 'O';
    d.handle->resource = 3;
    d.handle->pri_nid = 1;
    d.handle->sec_nid = -1;
    d.handle->text = Dup("handle text");
    // The members set here must agree with the letters of the group: 'S' reads str, 'I' reads i32,
    // 'D' reads dbl. A group with another order would take, say, the number for a pointer.
    d.values = Alloc<KovField>(3);
    d.values[0].str = Dup(("name " + std::to_string(i)).c_str());
    d.values[1].i32 = i;
    // Quarters are exact in binary floating point: i = 3 gives 0.75 and loses nothing on the way
    // through the wire.
    d.values[2].dbl = i / 4.0;
    return d;
}

using DocRecords = XdrMem;

// Round trips of records shaped by a group: the stream carries the group,
// the release too.
class ShapedDocs : public XdrMem {
  protected:
    template <typename T>
    Bytes RoundTripShaped(ZelXdrProc routine, T* record, KovApplGroup* g, uint32_t level) {
        // Encoder and Decoder both work on the fixture's xdr_, so this one assignment shapes the
        // encode, the decode and the second encode.
        xdr_.applgroup = g;
        Bytes first = Encode(routine, record, level);
        EXPECT_FALSE(first.empty()) << "encode at " << level;
        T back{};
        EXPECT_EQ(routine(Decoder(first, level), &back, 0), 1) << "decode at " << level;
        EXPECT_EQ(pos_, first.size());
        // Bytes are compared, not structs. A level may narrow or leave out members, so back can
        // differ from the record, but what it encodes to at that level must be the same.
        EXPECT_EQ(Encode(routine, &back, level), first) << "re-encode at " << level;
        // The values are bare slots without a type of their own. The release needs the group to
        // tell which of them hold strings to free and which hold numbers.
        ZelXdrStream f;
        f.op = ZEL_XDR_FREE;
        f.applgroup = g;
        routine(&f, &back, 0);
        // The group belongs to the caller, so xdr_ must not keep pointing at it. A test that goes
        // on using xdr_ with a shaped record has to set the group again.
        xdr_.applgroup = nullptr;
        return first;
    }
};

// ---------------------------------------------------------------------------
// Wire forms.

TEST_F(DocRecords, HandlesAtTwoLevels) {
    KovDocHandle h{};
    SetText(h.doc_name, sizeof h.doc_name, "1FAAA");
    h.doc_off = 1;
    h.doc_len = 2;
    h.comp_off = 3;
    h.comp_len = 4;
    h.annot = 'N';
    h.comp_type = 'O';
    h.resource = -1;
    h.pri_nid = 5;
    h.sec_nid = -2;
    // A literal will do because this record is only encoded. A release would try to free it.
    h.text = const_cast<char*>("t");
    Bytes old;
    Text(old, "1FAAA");
    for (uint32_t v : {1u, 2u, 3u, 4u}) W(old, v);
    // A single byte takes a whole four-byte word on the wire, the value first and padding behind
    // it.
    Byte(old, 'N');
    Byte(old, 'O');
    // Negative numbers fill the word with their sign: the resource of -1 becomes 0xFFFFFFFF and
    // sec_nid -2 becomes 0xFFFFFFFE.
    W(old, 0xFFFFFFFF);
    W(old, 5);
    W(old, 0xFFFFFFFE);
    EXPECT_EQ(Encode(ZelXDR_KovDocHandle, &h, 0), old);
    // The text is left out at level 0 and follows the other members at 2114, so the older form is
    // an exact prefix of the newer one.
    Bytes with_text = old;
    Text(with_text, "t");
    EXPECT_EQ(Encode(ZelXDR_KovDocHandle, &h, 2114), with_text);

    // A resource below 7100: 13 bytes of values in 20 on the wire.
    KovResHandle r{5001, 9, 1, 2, 'L', 3, 4, 5, nullptr};
    Bytes res;
    W(res, 5001);
    W(res, 9);
    W(res, 1);
    W(res, 2);
    Byte(res, 'L');
    EXPECT_EQ(Encode(ZelXDR_KovResHandle, &r, 2219), res);
    // The longer form adds 8 + 4 + 4 bytes behind the 20 already there, 36 in all. Nothing before
    // them moves.
    W64(res, 3);
    W(res, 4);
    W(res, 5);
    EXPECT_EQ(Encode(ZelXDR_KovResHandle, &r, 7128), res);
}

TEST_F(ShapedDocs, DocumentOfAThreeFieldGroup) {
    Group grp("SID");
    KovDoc d{};
    d.location = 0x22;
    SetText(d.table_name, sizeof d.table_name, "AAA1");
    KovField values[3];
    values[0].str = const_cast<char*>("x");
    values[1].i32 = 7;
    values[2].dbl = 1.0;
    d.values = values;

    // All that follows the location byte is the same at both levels, so it is built once and used
    // for both expectations.
    Bytes tail;
    Text(tail, "AAA1");
    // The markers tell absence: 1 means the pointer is null and nothing follows, 0 means the part
    // comes next.
    W(tail, 1);  // no handle
    W(tail, 0);  // values present
    Text(tail, "x");
    W(tail, 7);
    // The bits of 1.0 as an IEEE 754 double.
    W64(tail, 0x3FF0000000000000);
    Bytes at2114;
    Byte(at2114, 0x22);
    at2114.insert(at2114.end(), tail.begin(), tail.end());

    xdr_.applgroup = &grp.g;
    EXPECT_EQ(Encode(ZelXDR_KovDoc, &d, 0), tail);  // no location byte below 2114
    EXPECT_EQ(Encode(ZelXDR_KovDoc, &d, 2114), at2114);
    for (uint32_t level : kMatrix) RoundTripShaped(ZelXDR_KovDoc, &d, &grp.g, level);

    // Without a group there is no shape.
    xdr_.applgroup = nullptr;
    // The group alone says how many values there are and of what type. Without it both directions
    // must return 0 rather than pass on a document with its values missing.
    EXPECT_EQ(ZelXDR_KovDoc(Encoder(2114), &d, 0), 0);
    KovDoc back{};
    EXPECT_EQ(ZelXDR_KovDoc(Decoder(at2114, 2114), &back, 0), 0);

    // A group without fields sends the marker alone.
    Group none("");
    xdr_.applgroup = &none.g;
    Bytes only_marker;
    Text(only_marker, "AAA1");
    // The second marker reports that d.values is set, not that values follow. It is 0 here
    // although the group has no fields and the record ends with it.
    W(only_marker, 1);
    W(only_marker, 0);
    EXPECT_EQ(Encode(ZelXDR_KovDoc, &d, 0), only_marker);
}

TEST_F(DocRecords, SixtyFourBitSelectionsNarrowBelow2210WithoutTouchingTheRecord) {
    KovDBSeg seg{};
    SetText(seg.name, sizeof seg.name, "ldate");
    seg.type = 'B';
    seg.reserved = 3;
    // Both limits have a bit above the low 32, so narrowing shows: 2^32 + 5 must arrive as 5 and
    // 2^32 + 9 as 9.
    seg.low.i64 = (int64_t{1} << 32) + 5;
    seg.high.i64 = (int64_t{1} << 32) + 9;
    Bytes narrow;
    Text(narrow, "ldate");
    // The type letter changes together with the width. A peer below 2210 that was told 'B' would
    // read eight bytes for each limit where four were sent.
    Byte(narrow, 'I');
    W(narrow, 3);
    W(narrow, 5);
    W(narrow, 9);
    EXPECT_EQ(Encode(ZelXDR_KovDBSeg, &seg, 2209), narrow);
    // The change of type and width has to happen on the way out. An encoder that narrowed the
    // caller's record in place would pass the byte check above and fail here.
    EXPECT_EQ(seg.type, 'B');
    EXPECT_EQ(seg.low.i64, (int64_t{1} << 32) + 5);
    KovDBSeg back{};
    ASSERT_EQ(ZelXDR_KovDBSeg(Decoder(narrow, 2209), &back, 0), 1);
    // Decoding does not widen again: the record keeps the type 'I', and its limits are to be read
    // through i32.
    EXPECT_EQ(back.type, 'I');
    EXPECT_EQ(back.low.i32, 5);

    Bytes wide;
    Text(wide, "ldate");
    Byte(wide, 'B');
    W(wide, 3);
    W64(wide, (uint64_t{1} << 32) + 5);
    W64(wide, (uint64_t{1} << 32) + 9);
    // 2210 is the first level that takes the 64-bit form, so 2209 and 2210 together pin down the
    // boundary.
    EXPECT_EQ(Encode(ZelXDR_KovDBSeg, &seg, 2210), wide);
}

// ---------------------------------------------------------------------------
// Arrays and chains of hits.

TEST_F(DocRecords, ArrayOf2500HitsDecodesInBlocksOf1000) {
    Group grp("SID");
    auto* src = Alloc<KovDocArray>(1);
    src->count = 2500;
    src->block_size = 700;  // any block size encodes; a decoder uses 1000
    // Four blocks of 700 give 2800 slots for 2500 hits, so the last block uses only 2500 - 2100 =
    // 400 of them.
    src->blocks = Alloc<KovDoc*>(4);
    for (uint32_t b = 0; b < 4; ++b) src->blocks[b] = Alloc<KovDoc>(700);
    for (uint32_t i = 0; i < 2500; ++i)
        src->blocks[i / 700][i % 700] = MakeDoc(static_cast<int>(i));

    xdr_.applgroup = &grp.g;
    Bytes wire = Encode(ZelXDR_KovDocArray, src, 2114);
    ASSERT_FALSE(wire.empty());
    auto* back = Alloc<KovDocArray>(1);
    // The group set on xdr_ before the encode still serves this decode, as Decoder hands out the
    // same stream.
    ZelXdrStream* s = Decoder(wire, 2114);
    ASSERT_EQ(ZelXDR_KovDocArray(s, back, 0), 1);
    ASSERT_EQ(back->count, 2500u);
    EXPECT_EQ(back->block_size, 1000);
    // Each block holds its entries; the last one only the 500 that remain.
    EXPECT_GE(malloc_usable_size(back->blocks[0]), 1000 * sizeof(KovDoc));
    // malloc_usable_size may report more than was asked for, never less. So the lower bounds prove
    // there is enough room, and the upper bound on the last block proves that it was not allocated
    // at the full 1000.
    EXPECT_GE(malloc_usable_size(back->blocks[1]), 1000 * sizeof(KovDoc));
    EXPECT_GE(malloc_usable_size(back->blocks[2]), 500 * sizeof(KovDoc));
    EXPECT_LT(malloc_usable_size(back->blocks[2]), 1000 * sizeof(KovDoc));
    // These are the first hit, both sides of the first block boundary and the last hit, which is
    // slot 499 of block 2.
    for (uint32_t i : {0u, 999u, 1000u, 2499u}) {
        const KovDoc& d = back->blocks[i / 1000][i % 1000];
        EXPECT_EQ(d.values[1].i32, static_cast<int32_t>(i));
        EXPECT_EQ(d.handle->doc_off, i);
        EXPECT_EQ(std::string(d.values[0].str), "name " + std::to_string(i));
    }
    // Blocks of 1000 must give the same bytes as blocks of 700 did: how the hits are divided in
    // memory leaves no trace on the wire.
    EXPECT_EQ(Encode(ZelXDR_KovDocArray, back, 2114), wire);
    xdr_.applgroup = nullptr;
    // The two arrays differ in block size, 1000 and 700, so the release has to walk each by its
    // own block_size.
    ZelXDR_FreeDocArray(back, &grp.g);
    ZelXDR_FreeDocArray(src, &grp.g);
}

TEST_F(DocRecords, ChainsTooLongForRecursion) {
    // A routine that called itself for each node would need 200000 nested stack frames, far more
    // than a usual stack holds.
    constexpr int kNodes = 200000;
    Group grp("");
    Bytes wire;
    {
        // The source nodes belong to vectors in a scope of their own. They are gone before the
        // decode starts and must not be released as a chain, since no node is a heap block of its
        // own.
        std::vector<KovDocList> docs(kNodes);
        std::vector<KovTextSearch> terms(kNodes);
        for (int i = 0; i < kNodes; ++i) {
            docs[i].next = i + 1 < kNodes ? &docs[i + 1] : nullptr;
            // The cast wraps after 65535, so node 65536 carries 0 again. The check after decoding
            // masks its counter with 0xFFFF to match.
            terms[i].options = static_cast<uint16_t>(i);
            terms[i].next = i + 1 < kNodes ? &terms[i + 1] : nullptr;
        }
        xdr_.applgroup = &grp.g;
        wire = Encode(ZelXDR_KovDocList, docs.data(), 0);
        ASSERT_EQ(wire.size(), size_t{kNodes} * 20);
        // The second chain is encoded apart and joined on. Decoding both from one stream shows
        // that the first stops at its own end marker, exactly where the second begins.
        Bytes more = Encode(ZelXDR_KovTextSearch, terms.data(), 0);
        wire.insert(wire.end(), more.begin(), more.end());
    }
    auto* list = Alloc<KovDocList>(1);
    KovTextSearch search{};
    ZelXdrStream* s = Decoder(wire, 0);
    ASSERT_EQ(ZelXDR_KovDocList(s, list, 0), 1);
    ASSERT_EQ(ZelXDR_KovTextSearch(s, &search, 0), 1);
    EXPECT_EQ(pos_, wire.size());
    int n = 0;
    for (KovTextSearch* t = &search; t; t = t->next) EXPECT_EQ(t->options, n++ & 0xFFFF);
    // Counting the nodes as well makes sure the chain was not cut short, since the loop above
    // would pass on any correct beginning.
    EXPECT_EQ(n, kNodes);
    ZelXDR_FreeDocList(list, &grp.g);
    ZelXDR_Free(ZelXDR_KovTextSearch, &search);
    // The head is a local variable, so the release takes the nodes behind it and must leave its
    // next null instead of pointing at freed memory.
    EXPECT_EQ(search.next, nullptr);
}

// ---------------------------------------------------------------------------
// Every record across the matrix; releases of populated records.

TEST_F(ShapedDocs, EveryRecordRoundTripsAtEveryLevel) {
    Group grp("SIDNBTA");
    KovDoc d = MakeDoc(3);
    // MakeDoc shapes three values; this group has seven.
    d.values = static_cast<KovField*>(std::realloc(d.values, 7 * sizeof(KovField)));
    // realloc keeps the first three values but leaves the four new slots uninitialised, so each
    // has to be set before the record is encoded.
    d.values[3].i16 = -4;
    d.values[4].i64 = int64_t{1} << 50;
    d.values[5].str = Dup("tee");
    d.values[6].str = Dup("ay");
    auto* list = Alloc<KovDocList>(1);
    // This copies the pointers, not what they point to. From here on list and d share their
    // handle, values and texts; the release of list at the end covers both, and d must not be
    // released itself.
    list->doc = d;
    list->next = Alloc<KovDocList>(1);
    list->next->doc = MakeDoc(4);
    // A hit without values (MakeDoc's three would not fit this group).
    std::free(list->next->doc.values[0].str);
    std::free(list->next->doc.values);
    list->next->doc.values = nullptr;

    KovSegment seg{5001, "AAA1", 1, 2, 3, 4, 5, 6, 7, 8, 0x10, 1, 2, 3, 4, 5, "DB1"};
    KovDBSeg dbseg{"name", 'S', 1, {}, {}};
    // With type 'S' the limits are strings. The type stands in the record, so its release manages
    // without a group.
    dbseg.low.str = Dup("a");
    dbseg.high.str = Dup("z");
    auto* terms = Alloc<KovTextSearch>(1);
    terms->options = 1;
    terms->term = Dup("needle");
    terms->next = Alloc<KovTextSearch>(1);
    terms->next->term = Dup("haystack");
    KovAnnSearch ann_search{3, 'Y', Dup("note")};
    KovAnn ann{};
    ann.id = 8;
    SetText(ann.userid, sizeof ann.userid, "a user id longer than twenty characters");
    ann.type = 2;
    ann.time_stamp = 1700000000;
    ann.page = 4;
    ann.text_buf = Dup("annotation");
    ann.x_off = -1;
    ann.y_off = 1;
    std::memset(ann.reserved, 0xAB, sizeof ann.reserved);
    // The length counts the terminator: four characters and a zero byte make 5, all within the
    // copy that Dup made.
    ann.image_len = 5;
    ann.image_buf = Dup("imag");
    SetText(ann.table_name, sizeof ann.table_name, "AAA1");
    ann.doc_exp_date = 99;
    KovLoad load{5001, 1, 2, "1FAAA", 10, 20, 30, 6};
    KovResHandle res{5001, 9, 1, 2, 'L', 3, 4, 5, nullptr};
    KovFoundLine line{1, 2, 3, Dup("found")};

    for (uint32_t level : kMatrix) {
        // The level is added to every failure message inside this scope; without it a failing
        // record would not tell at which level it broke.
        SCOPED_TRACE(level);
        RoundTripShaped(ZelXDR_KovDoc, &d, &grp.g, level);
        RoundTripShaped(ZelXDR_KovDocList, list, &grp.g, level);
        RoundTrip(ZelXDR_KovDocHandle, d.handle, level);
        RoundTrip(ZelXDR_KovResHandle, &res, level);
        RoundTrip(ZelXDR_KovSegment, &seg, level);
        RoundTrip(ZelXDR_KovDBSeg, &dbseg, level);
        RoundTrip(ZelXDR_KovTextSearch, terms, level);
        RoundTrip(ZelXDR_KovAnnSearch, &ann_search, level);
        RoundTrip(ZelXDR_KovAnn, &ann, level);
        RoundTrip(ZelXDR_KovLoad, &load, level);
        RoundTrip(ZelXDR_KovFoundLine, &line, level);
    }
    ZelXDR_FreeDocList(list, &grp.g);
    ZelXDR_Free(ZelXDR_KovDBSeg, &dbseg);
    // ZelXDR_Free takes what hangs from a record, not the record. The head of this chain came from
    // Alloc and needs the std::free that follows; the other records released this way are local
    // variables.
    ZelXDR_Free(ZelXDR_KovTextSearch, terms);
    std::free(terms);
    ZelXDR_Free(ZelXDR_KovAnnSearch, &ann_search);
    ZelXDR_Free(ZelXDR_KovAnn, &ann);
    ZelXDR_Free(ZelXDR_KovFoundLine, &line);
}

TEST_F(DocRecords, FoundLinesAreCountedByTheCallersSize) {
    auto* lines = Alloc<KovFoundLine>(3);
    for (int i = 0; i < 3; ++i) lines[i] = {1, 2, i, Dup(std::to_string(i).c_str())};
    // 72 is a size in bytes, not a count: three lines of 24 bytes each.
    ASSERT_EQ(ZelXDR_KovFoundLineArray(Encoder(2114), 72, &lines), 1);
    Bytes wire = out_;
    EXPECT_EQ(ZelXDR_GetU32(wire.data()), 72u);
    // The size word read here is not the count: the caller's size is.
    ZelXDR_PutU32(wire.data(), 0x7FFFFFFF);
    KovFoundLine* back = nullptr;
    ASSERT_EQ(ZelXDR_KovFoundLineArray(Decoder(wire, 2114), 72, &back), 1);
    EXPECT_EQ(pos_, wire.size());
    EXPECT_STREQ(back[2].line, "2");
    // The release is given the same size, since the pointer alone does not tell how many lines it
    // leads to. It also sets the pointer to null, as checked below for back.
    ZelXdrStream f;
    f.op = ZEL_XDR_FREE;
    ZelXDR_KovFoundLineArray(&f, 72, &back);
    ZelXDR_KovFoundLineArray(&f, 72, &lines);
    EXPECT_EQ(back, nullptr);

    // A size far beyond what arrives fails and keeps nothing.
    KovFoundLine* none = nullptr;
    ZelXdrStream* s = Decoder(wire, 2114);
    // 0xFFFFFFF0 bytes would be 178956970 lines of 24 bytes, while the wire holds three.
    EXPECT_EQ(ZelXDR_KovFoundLineArray(s, 0xFFFFFFF0, &none), 0);
    EXPECT_EQ(none, nullptr);
    // alloc_left counts down from the limit for one message. Less than 64 KiB may be charged here,
    // which rules out a decoder that allocates for the promised size before reading.
    EXPECT_GT(s->alloc_left, ZEL_XDR_MESSAGE_ALLOC_MAX - (64u << 10));
}

// ---------------------------------------------------------------------------
// Large objects.

KovLargeObject* MakeLargeObject(uint32_t segs, uint16_t per, uint32_t pages, uint16_t qper,
                                int8_t names) {
    // The counts are stored as given and the tables are built to match them, so a test that wants
    // a contradiction has to change a count afterwards.
    auto* o = Alloc<KovLargeObject>(1);
    o->version = 1;
    o->value1 = 2;
    o->value2 = 3;
    o->seg_count = segs;
    o->segs_per_block = per;
    o->value3 = 4;
    o->page_count = pages;
    o->pages_per_block = qper;
    o->idx_count = names;
    o->reserved = std::calloc(1, 8);
    // seg_count is one more than the number of entries in the table: 5 segments give 4 entries,
    // while 0 or 1 give none. In that case the division below is not reached, which lets callers
    // pass a block size of 0.
    uint32_t entries = segs < 2 ? 0 : segs - 1;
    if (entries > 0) {
        // Rounds up: 4 entries in blocks of 3 give (4 + 3 - 1) / 3 = 2 blocks.
        uint32_t blocks = (entries + per - 1) / per;
        o->seg_blocks = Alloc<KovLargeObjectSegment*>(blocks);
        for (uint32_t b = 0; b < blocks; ++b) {
            // The last block is allocated for what remains: with 4 entries in blocks of 3, block 1
            // gets min(3, 4 - 3) = 1.
            uint32_t n = std::min<uint32_t>(per, entries - b * per);
            o->seg_blocks[b] = Alloc<KovLargeObjectSegment>(n);
            for (uint32_t i = 0; i < n; ++i) o->seg_blocks[b][i] = {b, i, "ab"};
        }
    }
    if (pages > 0) {
        uint32_t blocks = (pages + qper - 1) / qper;
        o->page_blocks = Alloc<KovLargeObjectPageInfo*>(blocks);
        for (uint32_t b = 0; b < blocks; ++b) {
            uint32_t n = std::min<uint32_t>(qper, pages - b * qper);
            o->page_blocks[b] = Alloc<KovLargeObjectPageInfo>(n);
            for (uint32_t i = 0; i < n; ++i) {
                auto& p = o->page_blocks[b][i];
                p = {i, Dup("page"), 'P', nullptr};
                // Pages at even positions of a block get a value and odd ones keep null, so both
                // the present and the absent form pass through the routines.
                if (i % 2 == 0) {
                    p.page_value = Alloc<KovLargeObjectPageValue>(1);
                    *p.page_value = {'V', i, Dup("value")};
                }
            }
        }
    }
    if (names > 0) {
        o->idx_names = Alloc<char*>(names);
        for (int i = 0; i < names; ++i) o->idx_names[i] = Dup(("idx" + std::to_string(i)).c_str());
    }
    return o;
}

// Tests also call this after a decode or an encode that failed, so a record left half filled, or
// one whose counts do not fit its tables, must still be releasable.
void FreeLargeObject(KovLargeObject* o) {
    ZelXDR_Free(ZelXDR_KovLargeObject, o);
    std::free(o);
}

TEST_F(DocRecords, LargeObjectTablesInBlocks) {
    // S = 5, B = 3: two segment blocks of 3 and 1 entries.
    KovLargeObject* o = MakeLargeObject(5, 3, 4, 3, 2);
    Bytes wire = Encode(ZelXDR_KovLargeObject, o, 2114);
    // Nine words come first: version, value1, value2, seg_count, segs_per_block, value3,
    // page_count, pages_per_block and idx_count. The offsets in the next test count in the same
    // order.
    const size_t head = 9 * 4;
    EXPECT_EQ(ZelXDR_GetU32(&wire[head]), 0u);               // the 8-byte block is there
    EXPECT_EQ(ZelXDR_GetU32(&wire[head + 4]), 3u);           // first segment block
    // From the end of the head this skips the marker and the first block's count, 8 bytes, and
    // then three entries of 20 bytes, which leads to byte 36 + 8 + 60 = 104.
    EXPECT_EQ(ZelXDR_GetU32(&wire[head + 8 + 3 * 20]), 1u);  // second: the remainder
    for (uint32_t level : kMatrix) RoundTrip(ZelXDR_KovLargeObject, o, level);
    FreeLargeObject(o);

    // S = 1: no segment blocks; P = 0: no page table, whatever Q is.
    KovLargeObject* small = MakeLargeObject(1, 0, 0, 0, 0);
    Bytes tiny = Encode(ZelXDR_KovLargeObject, small, 2114);
    EXPECT_EQ(tiny.size(), 9u * 4 + 4 + 4);  // head, block marker, names marker
    RoundTrip(ZelXDR_KovLargeObject, small, 2114);
    FreeLargeObject(small);

    // No block size to divide by.
    KovLargeObject* bad = MakeLargeObject(1, 0, 0, 0, 0);
    // Two segments mean one table entry, but segs_per_block is still 0. The encoder has to return
    // 0 before it works out the number of blocks.
    bad->seg_count = 2;
    EXPECT_EQ(ZelXDR_KovLargeObject(Encoder(2114), bad, 0), 0);
    FreeLargeObject(bad);
}

TEST_F(DocRecords, LargeObjectsThatLieAboutTheirTables) {
    KovLargeObject* o = MakeLargeObject(5, 3, 4, 3, 2);
    Bytes wire = Encode(ZelXDR_KovLargeObject, o, 2114);
    FreeLargeObject(o);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // Each case overwrites one word of a good message. The last finds its word from the end: two
    // names of 16 bytes with a four-byte marker in front, where 1 denies the names that idx_count
    // still promises.
    const Case cases[] = {
        {"zero block size", 4 * 4, 0},
        {"four billion segments", 3 * 4, 0xFFFFFFFF},
        {"a block count off the shape", 9 * 4 + 4, 2},
        {"four billion pages", 6 * 4, 0xFFFFFFFF},
        {"index names without their block", wire.size() - 2 * 16 - 4, 1},
    };
    for (const Case& c : cases) {
        Bytes bad = wire;
        ZelXDR_PutU32(&bad[c.at], c.value);
        auto* back = Alloc<KovLargeObject>(1);
        ZelXdrStream* s = Decoder(bad, 2114);
        EXPECT_EQ(ZelXDR_KovLargeObject(s, back, 0), 0) << c.what;
        // Refusing is not enough: counts of four billion must be turned down before memory is set
        // aside for them.
        EXPECT_GT(s->alloc_left, ZEL_XDR_MESSAGE_ALLOC_MAX - (64u << 10)) << c.what;
        FreeLargeObject(back);
    }
}

// ---------------------------------------------------------------------------
// One-block hits.

// Where each part of a prepared block lies.
size_t Offset(const KovDoc* d, const void* p) {
    // Byte distance from the start of the hit. It means something only for parts that lie in the
    // same block as the hit.
    return static_cast<size_t>(static_cast<const char*>(p) - reinterpret_cast<const char*>(d));
}

TEST_F(DocRecords, PreparedBlocksReserveRoomForEachText) {
    Group grp("SIS");
    grp.fields[0].fixed_info.string_len = 200;
    grp.fields[2].fixed_info.string_len = 10;
    for (uint32_t extra : {72u, 1u}) {
        KovDoc* hit = nullptr;
        ASSERT_EQ(KovCS_DocAllocate(&grp.g, &hit, extra, ZEL_DOC_ALLOC_PREPARE), 0);
        EXPECT_EQ(hit->one_block, ZEL_DOC_BLOCK);
        // An extra area of 1 byte is rounded up to 8, which keeps the handle and the slots behind
        // it aligned; 72 is a multiple of 8 already.
        const size_t area = extra == 72 ? 72 : 8;
        EXPECT_EQ(Offset(hit, hit->handle), sizeof(KovDoc) + area);
        EXPECT_EQ(Offset(hit, hit->values), sizeof(KovDoc) + area + sizeof(KovDocHandle));
        const size_t texts = Offset(hit, hit->values) + 3 * 8;
        // The texts lie one after another in field order, right behind the three slots of 8 bytes.
        // The 'I' field between them reserves nothing, so the second text starts where the first
        // one's 255 bytes end.
        EXPECT_EQ(Offset(hit, hit->values[0].str), texts);
        EXPECT_EQ(Offset(hit, hit->values[2].str), texts + 255);  // 200 long reserves 255
        EXPECT_GE(malloc_usable_size(hit), texts + 255 + 21);     // 10 long reserves 21
        KovCS_DocFree(&grp.g, hit);
    }
}

TEST_F(DocRecords, HitsDecodeIntoTheRealCapacityOfTheirSlots) {
    Group grp("SIS");
    grp.fields[0].fixed_info.string_len = 10;  // 21 bytes
    grp.fields[2].fixed_info.string_len = 200;
    // Twenty characters of three UTF-8 bytes each: 60 bytes once converted.
    std::string wide;
    for (int i = 0; i < 20; ++i) wide += "\xE6\x96\x87";
    KovDoc src{};
    SetText(src.table_name, sizeof src.table_name, "AAA1");
    src.handle = Alloc<KovDocHandle>(1);
    src.handle->text = Dup("kept apart");
    KovField values[3];
    values[0].str = wide.data();
    values[1].i32 = 5;
    values[2].str = wide.data();
    src.values = values;
    xdr_.applgroup = &grp.g;
    Bytes wire = Encode(ZelXDR_KovDoc, &src, 2114);
    // Only the handle and its text are on the heap. The values are a local array whose strings
    // point into wide, so releasing src as a document would free memory that was never allocated.
    std::free(src.handle->text);
    std::free(src.handle);

    KovDoc* hit = nullptr;
    ASSERT_EQ(KovCS_DocAllocate(&grp.g, &hit, 16, ZEL_DOC_ALLOC_PREPARE), 0);
    // The second round decodes into the block prepared again at the end of the first, which shows
    // that one block can serve row after row.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(ZelXDR_KovDoc(Decoder(wire, 2114), hit, 0), 1);
        // The slot of 21 bytes holds 20 and a terminator. Cutting at 20 would split the seventh
        // character, so the text ends at 6 * 3 = 18.
        EXPECT_EQ(std::strlen(hit->values[0].str), 18u);  // six whole characters
        EXPECT_EQ(hit->values[0].str, wide.substr(0, 18));
        EXPECT_EQ(hit->values[2].str, wide);
        EXPECT_STREQ(hit->handle->text, "kept apart");
        // Prepared again for the next row: the handle's text goes.
        ASSERT_EQ(KovCS_DocAllocate(&grp.g, &hit, 16, ZEL_DOC_ALLOC_PREPARE), 0);
        EXPECT_EQ(hit->handle->text, nullptr);
        EXPECT_STREQ(hit->values[0].str, "");
    }
    ASSERT_EQ(ZelXDR_KovDoc(Decoder(wire, 2114), hit, 0), 1);

    // Duplicate: a block sized for the texts present, handle text copied.
    KovDoc* copy = hit;
    // The pointer serves both ways: it brings the source in and takes the new hit out. The source
    // stays valid under the caller's other pointer, so two hits are to be freed afterwards.
    ASSERT_EQ(KovCS_DocAllocate(&grp.g, &copy, 16, ZEL_DOC_ALLOC_DUPLICATE), 0);
    ASSERT_NE(copy, hit);
    EXPECT_EQ(copy->one_block, ZEL_DOC_COMPACT);
    EXPECT_EQ(copy->values[2].str, wide);
    EXPECT_STREQ(copy->handle->text, "kept apart");
    EXPECT_NE(copy->handle->text, hit->handle->text);
    // A prepared block of this group would reserve 21 + 255 for its texts.
    const size_t prepared = Offset(copy, copy->values) + 24 + 21 + 255;
    // The copy needs 19 + 61 = 80 bytes for its texts, terminators included, where a prepared
    // block reserves 21 + 255 = 276.
    EXPECT_GE(malloc_usable_size(copy), Offset(copy, copy->values) + 24 + 19 + 61);
    EXPECT_LT(malloc_usable_size(copy), prepared);

    // Compact: the texts pack behind the slots and the block shrinks (and,
    // under AddressSanitizer, moves).
    hit->values[2].str[0] = 0;  // an empty text gets no room
    ASSERT_EQ(KovCS_DocAllocate(&grp.g, &hit, 16, ZEL_DOC_ALLOC_COMPACT), 0);
    EXPECT_EQ(hit->one_block, ZEL_DOC_COMPACT);
    EXPECT_EQ(hit->values[0].str, wide.substr(0, 18));
    EXPECT_EQ(hit->values[1].i32, 5);
    // A text that was empty before compacting comes back as a null pointer, not as "", so readers
    // of a compacted hit must check for null.
    EXPECT_EQ(hit->values[2].str, nullptr);
    EXPECT_EQ(Offset(hit, hit->values[0].str), Offset(hit, hit->values) + 24);
    EXPECT_GE(malloc_usable_size(hit), Offset(hit, hit->values) + 24 + 19);
    EXPECT_LT(malloc_usable_size(hit), prepared);
    // A compacted block is not reused for the next row: a new one comes.
    ASSERT_EQ(KovCS_DocAllocate(&grp.g, &hit, 16, ZEL_DOC_ALLOC_PREPARE), 0);
    EXPECT_EQ(hit->one_block, ZEL_DOC_BLOCK);
    // Nor is a compacted one decoded into.
    EXPECT_EQ(ZelXDR_KovDoc(Decoder(wire, 2114), copy, 0), 0);

    KovCS_DocFree(&grp.g, hit);
    KovCS_DocFree(nullptr, copy);  // a block needs no group
    KovCS_DocFree(&grp.g, nullptr);
}

// Makes every hit-block allocation fail while it lives.
class FailingBlockAllocator {
  public:
    FailingBlockAllocator() : saved_(ZelXdrDocBlockCalloc) {
        // ZelXdrDocBlockCalloc is a function pointer shared by the whole program, so the
        // replacement reaches every caller until the destructor puts the saved one back. That also
        // happens when an assertion leaves the test early.
        ZelXdrDocBlockCalloc = [](size_t, size_t) -> void* { return nullptr; };
    }
    ~FailingBlockAllocator() { ZelXdrDocBlockCalloc = saved_; }

  private:
    void* (*saved_)(size_t, size_t);
};

TEST_F(DocRecords, OutOfMemoryGives9AndANullHit) {
    Group grp("SID");
    KovDoc* block = nullptr;
    // Both hits are made before the allocator is replaced, since a block could no longer be had
    // afterwards.
    ASSERT_EQ(KovCS_DocAllocate(&grp.g, &block, 8, ZEL_DOC_ALLOC_PREPARE), 0);
    KovDoc* parts = Alloc<KovDoc>(1);
    *parts = MakeDoc(1);
    {
        FailingBlockAllocator failing;
        KovDoc* hit = nullptr;
        EXPECT_EQ(KovCS_DocAllocate(&grp.g, &hit, 8, ZEL_DOC_ALLOC_PREPARE), 9);
        EXPECT_EQ(hit, nullptr);
        // A hit of parts is released before its block is sought, so nothing
        // of it is left behind when the block cannot be had.
        hit = parts;
        // From here on parts is a dangling pointer: the failed call has released the hit, and the
        // test must not free it again.
        EXPECT_EQ(KovCS_DocAllocate(&grp.g, &hit, 8, ZEL_DOC_ALLOC_PREPARE), 9);
        EXPECT_EQ(hit, nullptr);
        // A copy that cannot be made leaves the source with the caller.
        hit = block;
        EXPECT_EQ(KovCS_DocAllocate(&grp.g, &hit, 8, ZEL_DOC_ALLOC_DUPLICATE), 9);
        EXPECT_EQ(hit, nullptr);
        // A prepared block is prepared again in place: nothing to allocate.
        hit = block;
        EXPECT_EQ(KovCS_DocAllocate(&grp.g, &hit, 8, ZEL_DOC_ALLOC_PREPARE), 0);
        EXPECT_EQ(hit, block);
    }
    // The block has outlived a failed copy and a second preparation in place, and is still the
    // caller's to free, once.
    KovCS_DocFree(&grp.g, block);
}

TEST_F(DocRecords, HostileHitCountsCostOnlyWhatArrives) {
    // The group describes only the first two of MakeDoc's three values. The third is a plain
    // number, so leaving it out loses no memory on release.
    Group grp("SI");
    KovDoc d = MakeDoc(1);
    xdr_.applgroup = &grp.g;
    Bytes one = Encode(ZelXDR_KovDoc, &d, 2114);
    // ZelXDR_FreeDoc is given a hit on the heap, so d's pointers are moved into one. Afterwards d
    // still holds them but they are dead, and only the encoded bytes are used.
    KovDoc* heap = Alloc<KovDoc>(1);
    *heap = d;
    ZelXDR_FreeDoc(heap, &grp.g);  // leaves nothing of MakeDoc's parts
    Bytes wire;
    // The array's count comes first. It promises 4294967295 hits, of which three follow.
    W(wire, 0xFFFFFFFF);
    for (int i = 0; i < 3; ++i) wire.insert(wire.end(), one.begin(), one.end());
    auto* back = Alloc<KovDocArray>(1);
    ZelXdrStream* s = Decoder(wire, 2114);
    EXPECT_EQ(ZelXDR_KovDocArray(s, back, 0), 0);
    // The count covers the hit that was begun, so the release below also reaches whatever the
    // decoder had attached to it before the data ran out.
    EXPECT_EQ(back->count, 4u);  // three decoded, the fourth begun
    EXPECT_GT(s->alloc_left, ZEL_XDR_MESSAGE_ALLOC_MAX - (1u << 20));
    ZelXDR_FreeDocArray(back, &grp.g);
}

}  // namespace
}  // namespace zelxdrcs_doc_test
