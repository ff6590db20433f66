// Tests of the compression front end: the size rules, pipelines between every
// pair of types through buffers of many sizes, windows, the zlib headers,
// in-place buffers and damaged input.
#include "platform/zelcomp.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/testutil.h"

namespace zelcomp_test {

namespace {

using Bytes = std::vector<unsigned char>;

using zeltest::RandomBytes;
using zeltest::TextBytes;

// Outcome of one complete Pipe run. Bytes reported before a failure stay in out, so a failed run
// can still hold partial data; when Init itself refuses, rc is Init's code and out is empty.
struct PipeRun {
    int rc = 0;  // 3 when the stream ended, else the failing state
    Bytes out;
};

// Feeds `data` through a pipeline in pieces of `inChunk` bytes (then the
// empty piece that ends it) into outputs of `outSize` bytes.
PipeRun Pipe(char from, char to, const Bytes& data, size_t inChunk = 65536,
             uint32_t outSize = 32767, uint32_t offset = 0, uint32_t length = 0) {
    KovCompContext* ctx = nullptr;
    PipeRun run;
    run.rc = KovCOMP_CompressInit(from, to, offset, length, nullptr, &ctx);
    // No Term on this path: a refused Init leaves the context pointer null, as
    // InvalidLettersAreRefused checks.
    if (run.rc != 0) return run;
    std::vector<unsigned char> out(outSize);
    size_t pos = 0;
    for (;;) {
        // Once pos reaches the end, len is 0 and a null pointer goes in, which marks the end of
        // the data. With 70000 bytes and the default chunk the pieces are 65536, 4464 and 0; empty
        // data starts with the ending call straight away.
        const uint32_t len = static_cast<uint32_t>(std::min(inChunk, data.size() - pos));
        uint32_t made = 0;
        const int rc = KovCOMP_CompressData(ctx, len ? data.data() + pos : nullptr, len, out.data(),
                                            outSize, &made);
        // Output ready does not mean that the piece is used up. pos stays where it is, so the same
        // piece is offered again until the pipeline asks for more input.
        if (rc == KOVCOMP_OUTPUT_READY) {
            run.out.insert(run.out.end(), out.begin(), out.begin() + made);
            continue;
        }
        // A call that returns anything other than output ready must report no bytes, because this
        // loop would drop them.
        EXPECT_EQ(made, 0u);
        if (rc != KOVCOMP_MORE_INPUT) {
            run.rc = rc;
            break;
        }
        // Without this stop the loop would offer the empty piece forever. run.rc keeps the 0 from
        // Init here, so a caller that compares it with KOVCOMP_ENDED fails too.
        if (len == 0) {
            ADD_FAILURE() << "more input wanted after the end";
            break;
        }
        pos += len;
    }
    // The context is released after a failed stream as well as after a finished one, and Term is
    // expected to return 0 in both cases.
    EXPECT_EQ(KovCOMP_CompressTerm(ctx), 0);
    return run;
}

// Decodes with zlib's own uncompress instead of the front end, so an error shared by the front
// end's two directions cannot hide itself.
Bytes Inflate(const Bytes& z, size_t expected) {
    // The spare byte keeps the buffer non-empty when nothing is expected, and lets a stream that
    // holds one byte too many show up as a longer result.
    Bytes out(expected + 1);
    // In and out value: uncompress reads the room from len and leaves the decoded length there,
    // which the resize below relies on.
    uLongf len = out.size();
    EXPECT_EQ(uncompress(out.data(), &len, z.data(), z.size()), Z_OK);
    out.resize(len);
    return out;
}

// ---- Size rules ------------------------------------------------------------

TEST(CompSizeRules, DoICompress) {
    // The expected answers are 1 for compress, 0 for leave alone and -1 for an unknown letter. The
    // limit lies between 199 and 200 bytes for the compressing letters, while N and D give 0 at
    // any size listed. Letters are case sensitive, so 'l' is unknown.
    struct Case {
        char letter;
        uint32_t size;
        int expect;
    } cases[] = {
        {'L', 199, 0},      {'L', 200, 1},  {'N', 100000, 0}, {'D', 5000, 0},
        {'X', 0, -1},       {'X', 500, -1}, {'O', 200, 1},    {'F', 199, 0},
        {'Z', 1u << 30, 1}, {'3', 200, 1},  {'l', 500, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KovCOMP_DoICompressWithSize(c.letter, c.size), c.expect)
            << c.letter << " " << c.size;
    }
    // Without a size the letter alone decides: each compressing type answers 1, even though a
    // short input would get 0 from the variant with a size.
    for (char c : std::string("L345ZOF")) EXPECT_EQ(KovCOMP_DoICompress(c), 1) << c;
    EXPECT_EQ(KovCOMP_DoICompress('N'), 0);
    EXPECT_EQ(KovCOMP_DoICompress('D'), 0);
    EXPECT_EQ(KovCOMP_DoICompress('?'), -1);
}

TEST(CompSizeRules, BitsAndDetermineCompType) {
    // Only the LZW letters have a code width. The zlib type, the plain type and even an unknown
    // letter give 0, so 0 cannot be used to detect a bad letter.
    const std::pair<char, int> bits[] = {{'L', 12}, {'3', 13}, {'4', 14}, {'5', 15},
                                         {'Z', 16}, {'O', 0},  {'N', 0},  {'q', 0}};
    for (const auto& [letter, n] : bits) EXPECT_EQ(KovCOMP_Bits(letter), n) << letter;

    // Each limit belongs to the larger class: 29999 is still 'L' and 30000 is already '3'. Size 0
    // does not count as small but gets 'Z', the widest type.
    const std::pair<uint32_t, char> sizes[] = {{199, 'N'},    {200, 'L'},    {29999, 'L'},
                                               {30000, '3'},  {60000, '4'},  {90000, '5'},
                                               {119999, '5'}, {120000, 'Z'}, {0, 'Z'}};
    for (const auto& [size, letter] : sizes) {
        char got = '?';
        // The function returns the pointer it was given, so the call can be used directly as an
        // expression.
        EXPECT_EQ(KovCOMP_DetermineCompType(&got, size), &got);
        EXPECT_EQ(got, letter) << size;
    }
}

// Checks how the stored type, the requested type and the size settle the type that is sent.
// Requesting 'N' lets the size choose: 50000 lies between 30000 and 60000 and gives '3'. With
// stored 'O' and size 0 the stored letter is kept. Below 200 bytes the transfer type is 'D',
// whatever compressing type was requested.
TEST(CompSizeRules, CompType) {
    struct Case {
        char stored, requested;
        uint32_t size;
        char wantRequested, wantTransfer;
    } cases[] = {
        {'O', 'N', 50000, '3', '3'},  {'O', 'N', 0, 'O', 'O'},    {'F', 'N', 150, 'N', 'D'},
        {'L', 'N', 130000, 'Z', 'Z'}, {'Z', 'N', 1000, 'L', 'L'}, {'O', 'L', 5, 'L', 'D'},
        {'N', 'L', 0, 'L', 'D'},      {'Z', 'O', 99, 'O', 'D'},   {'N', 'N', 50000, '3', '3'},
        {'N', 'N', 100, 'N', 'D'},    {'D', 'N', 5000, 'N', 'D'}, {'X', 'N', 5000, 'N', '-'},
        {'O', 'Q', 5000, 'Q', '-'},
    };
    for (const auto& c : cases) {
        char requested = c.requested;
        // The two rows with an unknown letter expect this same '-' back, along with an unchanged
        // request.
        char transfer = '-';
        KovCOMP_CompType(c.stored, &requested, &transfer, c.size);
        EXPECT_EQ(requested, c.wantRequested) << c.stored << c.requested << c.size;
        EXPECT_EQ(transfer, c.wantTransfer) << c.stored << c.requested << c.size;
    }
}

// ---- Pipelines -------------------------------------------------------------

TEST(CompPipeline, EveryTypeRoundTrips) {
    // The sizes cover no data, one byte, both sides of the 200 byte limit, a text that needs four
    // input pieces of 65536 bytes, and random data that hardly shrinks.
    const std::vector<Bytes> inputs = {
        Bytes{},           Bytes{'x'},           TextBytes(199, 1),
        TextBytes(200, 2), TextBytes(250000, 3), RandomBytes(70000, 4)};
    for (char type : std::string("NDL345ZOF")) {
        for (const Bytes& data : inputs) {
            SCOPED_TRACE(std::string(1, type) + " " + std::to_string(data.size()));
            // The size rules play no part here: a pipeline packs even empty or one byte input when
            // told to, and the way back must restore it.
            const PipeRun packed = Pipe('N', type, data);
            ASSERT_EQ(packed.rc, KOVCOMP_ENDED);
            const PipeRun back = Pipe(type, 'N', packed.out);
            ASSERT_EQ(back.rc, KOVCOMP_ENDED);
            EXPECT_TRUE(back.out == data);
        }
    }
}

// Varies how the same data is cut on its way in and out. Only the restored data is compared, so
// the packed bytes themselves may differ from one buffer size to another.
TEST(CompPipeline, BufferSizesDoNotChangeTheData) {
    const Bytes data = TextBytes(120000, 5);
    const size_t chunks[] = {1, 199, 4096, 65535, 200000};
    const uint32_t outs[] = {17, 100, 4096, 32767, 70000};
    for (const char* pair : {"NL", "LN", "ZO", "OF", "FZ", "NO", "ON", "5N", "NN", "ND"}) {
        const char from = pair[0], to = pair[1];
        // Pairs that start from a packed type need a packed source, made here with the default
        // buffer sizes.
        const Bytes source = from == 'N' ? data : Pipe('N', from, data).out;
        const PipeRun reference = Pipe(from, to, source);
        ASSERT_EQ(reference.rc, KOVCOMP_ENDED) << pair;
        for (size_t i = 0; i < std::size(chunks); ++i) {
            SCOPED_TRACE(std::string(pair) + " in " + std::to_string(chunks[i]));
            // Shifting the index by two pairs small inputs with large outputs and the reverse: 1
            // byte pieces go with 4096 byte outputs, and 65535 byte pieces with outputs of 17
            // bytes.
            const PipeRun r = Pipe(from, to, source, chunks[i], outs[(i + 2) % std::size(outs)]);
            ASSERT_EQ(r.rc, KOVCOMP_ENDED);
            // The way back uses the next chunk size in the list, so a stream is not read in the
            // same pieces its source was fed in.
            const PipeRun back = Pipe(to, 'N', r.out, chunks[(i + 1) % std::size(chunks)]);
            EXPECT_TRUE(back.out == data);
        }
    }
}

TEST(CompPipeline, ZlibTypesUseTheirLevelsHeader) {
    const Bytes data = TextBytes(50000, 6);
    const PipeRun o = Pipe('N', 'O', data);
    const PipeRun f = Pipe('N', 'F', data);
    ASSERT_GE(o.out.size(), 2u);
    ASSERT_GE(f.out.size(), 2u);
    // The two header bytes, read as one number, must divide by 31: 0x789C is 30876 or 31 times
    // 996, and 0x7801 is 30721 or 31 times 991. A changed level therefore changes the second byte
    // as a whole.
    EXPECT_EQ(o.out[0], 0x78);
    EXPECT_EQ(o.out[1], 0x9C);  // default level
    EXPECT_EQ(f.out[0], 0x78);
    EXPECT_EQ(f.out[1], 0x01);  // fastest level
    EXPECT_TRUE(Inflate(o.out, data.size()) == data);
    EXPECT_TRUE(Inflate(f.out, data.size()) == data);

    // And zlib's own streams come back through the front end.
    uLongf len = compressBound(data.size());
    // compressBound gives the worst case size, so compress2 cannot run out of room; it then
    // replaces len with the real size for the resize.
    Bytes z(len);
    ASSERT_EQ(compress2(z.data(), &len, data.data(), data.size(), 9), Z_OK);
    z.resize(len);
    // Level 9 is neither of the levels that the front end writes, so reading must not depend on
    // the level noted in the header. The odd piece sizes make the stream cross many calls.
    EXPECT_TRUE(Pipe('O', 'N', z, 333, 1000).out == data);
}

TEST(CompPipeline, WindowsEqualTheSliceOfTheOriginal) {
    const Bytes data = TextBytes(100000, 7);
    // A length of 0 means up to the end of the data. The rows at 32766 and 32767 sit at the edge
    // of the 32767 byte output buffer, and the last ones start or end at or beyond the 100000
    // bytes.
    struct Win {
        uint32_t offset, length;
    } windows[] = {
        {0, 0},      {0, 5},      {10, 5},        {10, 0},     {1, 1},
        {32766, 2},  {32767, 1},  {40000, 30000}, {99990, 10}, {99990, 0},
        {99999, 50}, {100000, 0}, {150000, 10},   {0, 100000}, {0, 200000},
    };
    for (const char* pair : {"LN", "ON", "NN", "ZF", "NL", "FO"}) {
        const char from = pair[0], to = pair[1];
        const Bytes source = from == 'N' ? data : Pipe('N', from, data).out;
        for (const auto& w : windows) {
            for (size_t chunk : {size_t{1000}, size_t{65536}}) {
                SCOPED_TRACE(std::string(pair) + " " + std::to_string(w.offset) + "+" +
                             std::to_string(w.length) + " in " + std::to_string(chunk));
                // Offset and length count bytes of the expanded data, not of the packed source,
                // whatever the source type is.
                const PipeRun r = Pipe(from, to, source, chunk, 32767, w.offset, w.length);
                ASSERT_EQ(r.rc, KOVCOMP_ENDED);
                // A packed result holds only the window, so it is expanded without a window of its
                // own before the comparison.
                const Bytes got = to == 'N' ? r.out : Pipe(to, 'N', r.out).out;
                // An offset past the end is no error but yields an empty result: for 150000+10
                // both begin and end become 100000.
                const size_t begin = std::min<size_t>(w.offset, data.size());
                // The sum is made in size_t so that it cannot wrap at 32 bits. For 99999+50 it is
                // 100049, which is cut to 100000 and leaves one byte.
                const size_t end = w.length == 0
                                       ? data.size()
                                       : std::min<size_t>(size_t{w.offset} + w.length, data.size());
                EXPECT_TRUE(got == Bytes(data.begin() + begin, data.begin() + end));
            }
        }
    }
}

TEST(CompPipeline, PassThroughAndInPlaceBuffers) {
    // Starts at a value that is neither answer, so an Init that does not write the flag fails the
    // check.
    int passThrough = -1;
    KovCompContext* ctx = nullptr;
    ASSERT_EQ(KovCOMP_CompressInit('N', 'N', 0, 0, &passThrough, &ctx), 0);
    EXPECT_EQ(passThrough, 1);
    Bytes buf = TextBytes(5000, 8);
    const Bytes original = buf;
    uint32_t made = 0;
    // One buffer as input and output: the data is reported where it lies.
    EXPECT_EQ(KovCOMP_CompressData(ctx, buf.data(), 5000, buf.data(), 5000, &made),
              KOVCOMP_OUTPUT_READY);
    EXPECT_EQ(made, 5000u);
    EXPECT_TRUE(buf == original);
    // The same input comes in a second time after its output was reported. This call only
    // acknowledges that output, so it must ask for more input and not report the data twice.
    EXPECT_EQ(KovCOMP_CompressData(ctx, buf.data(), 5000, buf.data(), 5000, &made),
              KOVCOMP_MORE_INPUT);
    EXPECT_EQ(KovCOMP_CompressData(ctx, nullptr, 0, buf.data(), 5000, &made), KOVCOMP_ENDED);
    EXPECT_EQ(KovCOMP_CompressTerm(ctx), 0);

    ctx = nullptr;
    ASSERT_EQ(KovCOMP_CompressInit('L', 'N', 0, 0, &passThrough, &ctx), 0);
    EXPECT_EQ(passThrough, 0);
    EXPECT_EQ(KovCOMP_CompressTerm(ctx), 0);
    ctx = nullptr;
    ASSERT_EQ(KovCOMP_CompressInit('N', 'D', 3, 0, &passThrough, &ctx), 0);
    EXPECT_EQ(passThrough, 0);
    // A window that ends before the data does is cut out, not passed on.
    passThrough = -1;
    // ctx still holds the context of the N to D call, so this Init takes over a live one and the
    // single Term below covers both.
    ASSERT_EQ(KovCOMP_CompressInit('N', 'N', 0, 5, &passThrough, &ctx), 0);
    EXPECT_EQ(passThrough, 0);
    EXPECT_EQ(KovCOMP_CompressTerm(ctx), 0);
    // A window that starts at the first byte is still cut at its length.
    ctx = nullptr;
    ASSERT_EQ(KovCOMP_CompressInit('N', 'N', 0, 100, &passThrough, &ctx), 0);
    EXPECT_EQ(passThrough, 0);
    Bytes window(5000);
    EXPECT_EQ(KovCOMP_CompressData(ctx, original.data(), 5000, window.data(), 5000, &made),
              KOVCOMP_OUTPUT_READY);
    // The output has room for all 5000 bytes, so only the window's length can be what limits the
    // result to 100.
    EXPECT_EQ(made, 100u);
    EXPECT_TRUE(std::equal(window.begin(), window.begin() + 100, original.begin()));
    // Term also succeeds in mid-stream, before the end of the data was signalled.
    EXPECT_EQ(KovCOMP_CompressTerm(ctx), 0);

    // Expanding and compressing in place: the input is copied before the
    // output overwrites it.
    for (const char* pair : {"LN", "NO", "ZF", "NL"}) {
        const char from = pair[0], to = pair[1];
        const Bytes data = TextBytes(20000, 9);
        Bytes source = from == 'N' ? data : Pipe('N', from, data).out;
        // The one buffer must also hold the expanded output, so it grows to 70000 bytes. Its size
        // no longer tells the length of the source, which is why that is worked out separately
        // below.
        source.resize(70000);
        const uint32_t sourceLen =
            from == 'N' ? 20000 : static_cast<uint32_t>(Pipe('N', from, data).out.size());
        ctx = nullptr;
        ASSERT_EQ(KovCOMP_CompressInit(from, to, 0, 0, nullptr, &ctx), 0);
        Bytes result;
        int rc;
        // The arguments stay the same on every turn although the first output may already have
        // overwritten the source. This works only because the pipeline no longer reads the input
        // from the buffer by then.
        while ((rc = KovCOMP_CompressData(ctx, source.data(), sourceLen, source.data(), 70000,
                                          &made)) == KOVCOMP_OUTPUT_READY) {
            // The bytes are taken out before the next call, which writes to the same place.
            result.insert(result.end(), source.begin(), source.begin() + made);
        }
        ASSERT_EQ(rc, KOVCOMP_MORE_INPUT) << pair;
        // Output not yet reported stays in the buffer: the same one goes on.
        while ((rc = KovCOMP_CompressData(ctx, nullptr, 0, source.data(), 70000, &made)) ==
               KOVCOMP_OUTPUT_READY) {
            result.insert(result.end(), source.begin(), source.begin() + made);
        }
        EXPECT_EQ(rc, KOVCOMP_ENDED);
        EXPECT_EQ(KovCOMP_CompressTerm(ctx), 0);
        const Bytes back = to == 'N' ? result : Pipe(to, 'N', result).out;
        EXPECT_TRUE(back == data) << pair;
    }
}

TEST(CompPipeline, OutputKeptByTheCallerIsNotReportedAgain) {
    // A caller that keeps each reported buffer passes a new one next: data
    // expanded straight into the output must come out once.
    for (const char* pair : {"ON", "OD", "FN"}) {
        const char from = pair[0], to = pair[1];
        const Bytes data = TextBytes(1024, 5);
        const Bytes source = Pipe('N', from, data).out;
        KovCompContext* ctx = nullptr;
        ASSERT_EQ(KovCOMP_CompressInit(from, to, 0, 0, nullptr, &ctx), 0);
        Bytes result;
        const unsigned char* input = source.data();
        auto input_length = static_cast<uint32_t>(source.size());
        int rc = 0;
        // Growing the outer vector moves the inner ones without moving their storage, so the
        // addresses of earlier buffers stay valid and distinct. The reference to the newest one is
        // used only until the next emplace_back.
        std::vector<Bytes> kept;  // each reported buffer stays with the caller
        // The limit turns a pipeline that reports the same data over and over into a failed check
        // instead of an endless loop.
        for (int calls = 0; calls < 100; ++calls) {
            Bytes& output = kept.emplace_back(65536);  // a new buffer on every call
            uint32_t made = 0;
            rc = KovCOMP_CompressData(ctx, input, input_length, output.data(), 65536, &made);
            if (rc == KOVCOMP_OUTPUT_READY) {
                result.insert(result.end(), output.begin(), output.begin() + made);
            } else if (rc == KOVCOMP_MORE_INPUT && input != nullptr) {
                // The first request for more input switches to the ending call. A second such
                // request falls through to the break and then fails the check for KOVCOMP_ENDED.
                input = nullptr;
                input_length = 0;
            } else {
                break;
            }
        }
        EXPECT_EQ(rc, KOVCOMP_ENDED) << pair;
        EXPECT_TRUE(result == data) << pair << ": " << result.size() << " bytes";
        EXPECT_EQ(KovCOMP_CompressTerm(ctx), 0);
    }
}

TEST(CompPipeline, EveryCallAfterTheEndReportsEnded) {
    KovCompContext* ctx = nullptr;
    ASSERT_EQ(KovCOMP_CompressInit('N', 'L', 0, 0, nullptr, &ctx), 0);
    const Bytes data = TextBytes(1000, 10);
    Bytes out(4096);
    uint32_t made = 0;
    // The compressor holds on to what it makes from these 1000 bytes, so the first call reports
    // nothing and the output comes with the ending call.
    EXPECT_EQ(KovCOMP_CompressData(ctx, data.data(), 1000, out.data(), 4096, &made),
              KOVCOMP_MORE_INPUT);
    EXPECT_EQ(KovCOMP_CompressData(ctx, nullptr, 0, out.data(), 4096, &made), KOVCOMP_OUTPUT_READY);
    EXPECT_GT(made, 0u);
    for (int i = 0; i < 3; ++i) {
        // A leftover value shows that the call itself sets the count to 0. Real input is passed as
        // well, and must be ignored after the end.
        made = 77;
        EXPECT_EQ(KovCOMP_CompressData(ctx, data.data(), 1000, out.data(), 4096, &made),
                  KOVCOMP_ENDED);
        EXPECT_EQ(made, 0u);
    }
    EXPECT_EQ(KovCOMP_CompressTerm(ctx), 0);
}

TEST(CompPipeline, ResetReusesTheContext) {
    KovCompContext* ctx = nullptr;
    const Bytes data = TextBytes(40000, 11);
    // Repeated pairs test starting the same type over, and the changes between them test switching
    // the type. The context passes through all six Inits, with one Term after the last.
    for (const char* pair : {"NO", "NO", "NL", "NL", "NF", "NN"}) {
        ASSERT_EQ(KovCOMP_CompressInit(pair[0], pair[1], 0, 0, nullptr, &ctx), 0);
        KovCompContext* const kept = ctx;
        Bytes out(100000);
        uint32_t made = 0, total = 0;
        // The output has room for everything, so this one call takes the whole input and the loop
        // below can go straight to the empty piece, even if output was reported here.
        int rc = KovCOMP_CompressData(ctx, data.data(), 40000, out.data(), 100000, &made);
        total += rc == KOVCOMP_OUTPUT_READY ? made : 0;
        // Each call writes behind what was already reported, and the room shrinks by the same
        // amount, so the stream ends up in one piece at the start of out.
        while ((rc = KovCOMP_CompressData(ctx, nullptr, 0, out.data() + total, 100000 - total,
                                          &made)) == KOVCOMP_OUTPUT_READY) {
            total += made;
        }
        EXPECT_EQ(rc, KOVCOMP_ENDED);
        out.resize(total);
        EXPECT_TRUE(Pipe(pair[1], 'N', out).out == data) << pair;
        EXPECT_EQ(ctx, kept);
    }
    EXPECT_EQ(KovCOMP_CompressTerm(ctx), 0);
}

// ---- Callback driver --------------------------------------------------------

struct Feed {
    // GetPiece hands out pointers into these vectors, so they must not change while the driver
    // runs.
    std::vector<Bytes> pieces;
    // Below pieces.size() it is the next piece to give, equal to it means that the end marker is
    // due, and above it nothing is left.
    size_t next = 0;
    Bytes collected;
    // Counts down the puts still accepted. Zero or a negative value means no limit, so the default
    // of -1 takes everything.
    int stopAfterPuts = -1;
};
// The callbacks have no parameter for the caller's own data, so they reach their feed through this
// pointer. Each test run must set it before it calls the driver.
Feed* g_feed = nullptr;

int GetPiece(unsigned char** data, uint32_t* length) {
    if (g_feed->next > g_feed->pieces.size()) return 1;
    if (g_feed->next == g_feed->pieces.size()) {
        // Stepping past the end makes any later call return 1, so the end marker is given once.
        ++g_feed->next;
        *data = nullptr;
        *length = 0;  // the end of the data
        return 0;
    }
    Bytes& p = g_feed->pieces[g_feed->next++];
    *data = p.data();
    *length = static_cast<uint32_t>(p.size());
    return 0;
}

int PutPiece(unsigned char* data, uint32_t length) {
    g_feed->collected.insert(g_feed->collected.end(), data, data + length);
    // The count is checked after the bytes were collected, so the put that stops the driver still
    // keeps its data.
    if (g_feed->stopAfterPuts > 0 && --g_feed->stopAfterPuts == 0) return 1;
    return 0;
}

TEST(CompPipeline, CallbackDriver) {
    const Bytes data = TextBytes(90000, 12);
    Feed feed;
    // 90000 bytes make twelve pieces of 7000 and a last one of 6000, which is why the end of each
    // piece is limited to the data.
    for (size_t i = 0; i < data.size(); i += 7000) {
        feed.pieces.emplace_back(data.begin() + i, data.begin() + std::min(data.size(), i + 7000));
    }
    g_feed = &feed;
    KovCompContext* ctx = nullptr;
    ASSERT_EQ(KovCOMP_CompressInit('N', 'O', 0, 0, nullptr, &ctx), 0);
    // The output is smaller than a piece, so one piece can lead to several puts.
    Bytes out(1000);
    EXPECT_EQ(KovCOMP_CompressDataWFunc(ctx, out.data(), 1000, GetPiece, PutPiece), KOVCOMP_ENDED);
    EXPECT_EQ(KovCOMP_CompressTerm(ctx), 0);
    EXPECT_TRUE(Inflate(feed.collected, data.size()) == data);

    // A put callback that says stop ends the loop with 2.
    Feed stopping;
    // Only the pieces are copied; a new feed is needed because the position of the first is
    // already past its end.
    stopping.pieces = feed.pieces;
    stopping.stopAfterPuts = 2;
    g_feed = &stopping;
    ctx = nullptr;
    ASSERT_EQ(KovCOMP_CompressInit('N', 'N', 0, 0, nullptr, &ctx), 0);
    EXPECT_EQ(KovCOMP_CompressDataWFunc(ctx, out.data(), 1000, GetPiece, PutPiece),
              KOVCOMP_OUTPUT_READY);
    // Two puts of 1000 bytes each, the second of which answered stop.
    EXPECT_EQ(stopping.collected.size(), 2000u);
    KovCOMP_CompressTerm(ctx);

    // A get callback with nothing to give ends the loop with 1.
    Feed empty;
    // With no pieces, position 0 would still give the end marker. Position 1 is already past it,
    // so the very first get returns 1.
    empty.next = 1;
    g_feed = &empty;
    ctx = nullptr;
    ASSERT_EQ(KovCOMP_CompressInit('N', 'L', 0, 0, nullptr, &ctx), 0);
    EXPECT_EQ(KovCOMP_CompressDataWFunc(ctx, out.data(), 1000, GetPiece, PutPiece),
              KOVCOMP_MORE_INPUT);
    KovCOMP_CompressTerm(ctx);
    // The feeds are locals of this test, so the pointer must not outlive them.
    g_feed = nullptr;
}

// ---- Bad input --------------------------------------------------------------

TEST(CompPipeline, InvalidLettersAreRefused) {
    KovCompContext* ctx = nullptr;
    EXPECT_EQ(KovCOMP_CompressInit('X', 'N', 0, 0, nullptr, &ctx), KOVCOMP_BAD_TYPE);
    EXPECT_EQ(ctx, nullptr);
    ASSERT_EQ(KovCOMP_CompressInit('N', 'O', 0, 0, nullptr, &ctx), 0);
    // A refusal while a live context is passed in sets the caller's pointer to null, so nothing is
    // left here to pass to Term.
    EXPECT_EQ(KovCOMP_CompressInit('N', 'x', 0, 0, nullptr, &ctx), KOVCOMP_BAD_TYPE);
    EXPECT_EQ(ctx, nullptr);
}

TEST(CompPipeline, DamagedStreamsEndWithAnError) {
    const Bytes data = TextBytes(80000, 13);
    const Bytes lzw16 = Pipe('N', 'Z', data).out;
    const Bytes lzw12 = Pipe('N', 'L', data).out;
    const Bytes zlib = Pipe('N', 'O', data).out;

    Bytes flipped = zlib;
    flipped[flipped.size() / 2] ^= 0x55;
    // The last byte belongs to the checksum at the end of the zlib stream. The data before it is
    // intact, so the error can only appear once everything has been expanded.
    Bytes badCheck = zlib;
    badCheck.back() ^= 1;
    Bytes notLzw = lzw12;
    notLzw[0] = 0x1F;
    Bytes badCode = {0xF1, 0xD9, 0x8C, 0x61, 0x04, 0x02};

    // The letter sets the widest code that is accepted, not the exact width: 'L' allows 12 bits
    // and refuses a 16-bit stream, while 'Z' reads a 12-bit one to its normal end. For a zlib
    // type, no bytes at all are an error too.
    struct Case {
        const char* name;
        char from;
        Bytes stream;
        int rc;
    } cases[] = {
        {"16-bit stream as L", 'L', lzw16, KOVCOMP_LZW_TOO_WIDE},
        {"12-bit stream as Z", 'Z', lzw12, KOVCOMP_ENDED},
        {"no signature", 'L', notLzw, KOVCOMP_BAD_LZW},
        {"impossible code", '4', badCode, KOVCOMP_BAD_LZW},
        {"header only", '4', Bytes(lzw12.begin(), lzw12.begin() + 3), KOVCOMP_BAD_LZW},
        {"zlib cut short", 'O', Bytes(zlib.begin(), zlib.begin() + zlib.size() / 2),
         KOVCOMP_ZLIB_FAILED},
        {"zlib without its check value", 'F', Bytes(zlib.begin(), zlib.end() - 2),
         KOVCOMP_ZLIB_FAILED},
        {"zlib flipped", 'O', flipped, KOVCOMP_ZLIB_FAILED},
        {"zlib bad check value", 'O', badCheck, KOVCOMP_ZLIB_FAILED},
        {"zlib empty", 'O', Bytes{}, KOVCOMP_ZLIB_FAILED},
        {"gzip is not zlib", 'O', Bytes{0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3},
         KOVCOMP_ZLIB_FAILED},
    };
    for (const auto& c : cases) {
        // With 'O' as the target a compressing stage follows the expanding one, and the error must
        // come through it unchanged.
        for (const char* to : {"N", "O"}) {
            SCOPED_TRACE(std::string(c.name) + " to " + to);
            KovCompContext* ctx = nullptr;
            ASSERT_EQ(KovCOMP_CompressInit(c.from, to[0], 0, 0, nullptr, &ctx), 0);
            Bytes out(5000);
            int rc = KOVCOMP_MORE_INPUT;
            uint32_t made = 0;
            // The same exchange as in Pipe: pos moves on only when more input is wanted, and
            // output is thrown away since only the final state matters.
            for (size_t pos = 0; rc == KOVCOMP_MORE_INPUT || rc == KOVCOMP_OUTPUT_READY;) {
                const uint32_t len =
                    static_cast<uint32_t>(std::min<size_t>(3000, c.stream.size() - pos));
                rc = KovCOMP_CompressData(ctx, len ? c.stream.data() + pos : nullptr, len,
                                          out.data(), 5000, &made);
                if (rc == KOVCOMP_MORE_INPUT) {
                    // Leaves rc at KOVCOMP_MORE_INPUT, which no case expects, so a pipeline that
                    // wants more after the end fails the check below.
                    if (len == 0) break;
                    pos += len;
                }
            }
            EXPECT_EQ(rc, c.rc);
            // The failure stays.
            EXPECT_EQ(KovCOMP_CompressData(ctx, nullptr, 0, out.data(), 5000, &made), c.rc);
            KovCOMP_CompressTerm(ctx);
        }
    }
}

TEST(CompPipeline, ExactlyFilledOutputIsDrainedNotAnError) {
    // Output buffers that the inflater fills exactly as its input runs out.
    const Bytes data = TextBytes(64000, 14);
    const Bytes zlib = Pipe('N', 'O', data).out;
    // Each size divides 64000 without a remainder: 64, 40, 1 and 2 full buffers. The last buffer
    // is therefore full just when the data ends, and the stream's end is still to be found.
    for (uint32_t out : {1000u, 1600u, 64000u, 32000u}) {
        // The whole stream goes in as one piece, so the cut between calls comes from the output
        // size alone.
        const PipeRun r = Pipe('O', 'N', zlib, zlib.size(), out);
        EXPECT_EQ(r.rc, KOVCOMP_ENDED) << out;
        EXPECT_TRUE(r.out == data) << out;
    }
    // The other extreme, one byte in and one byte out, where each stage has to keep its state
    // between almost all bytes.
    const PipeRun tiny = Pipe('O', 'N', zlib, 1, 1);
    EXPECT_TRUE(tiny.out == data);
}

// ---- Small messages in one call --------------------------------------------

TEST(CompSmall, StreamsAreReadByTheFTypesPipeline) {
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"nothing", {}},
        {"one byte", {'x'}},
        {"text", TextBytes(96, 3)},
        {"random", RandomBytes(700, 4)},
        {"repeated", Bytes(kKovCompSmallMax, 'a')},
        {"longest text", TextBytes(kKovCompSmallMax, 7)},
    };
    // Twice over: the thread's encoder is made at the first call and set up
    // anew for each one after it.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " in round " + std::to_string(round));
            Bytes out(compressBound(c.data.size()) + 64);
            uint32_t made = 0;
            // In the first case the input is an empty vector, whose data pointer may be null. A
            // length of 0 must still give a complete stream.
            ASSERT_EQ(KovCOMP_DeflateSmall(c.data.data(), static_cast<uint32_t>(c.data.size()),
                                           out.data(), static_cast<uint32_t>(out.size()), &made),
                      0);
            out.resize(made);
            ASSERT_GE(out.size(), 2u);
            // The header of an "F" stream: window bits 15, fastest level.
            EXPECT_EQ(out[0], 0x78);
            EXPECT_EQ(out[1], 0x01);
            const PipeRun back = Pipe('F', 'N', out, 7, 100);
            EXPECT_EQ(back.rc, KOVCOMP_ENDED);
            EXPECT_TRUE(back.out == c.data);
            EXPECT_TRUE(Inflate(out, c.data.size()) == c.data);
        }
    }
}

// Inputs of every shape the encoder treats apart: too short for a repeat,
// repeats at the shortest and longest lengths and distances, runs, binary
// records, text and data that does not shrink (which goes stored).
TEST(CompSmall, EveryShapeOfInputReadsBackAndNeverGrowsPastStored) {
    std::vector<std::pair<std::string, Bytes>> inputs;
    // 258 is the longest repeat that deflate can express. A run of zeros is one literal and then
    // repeats, so 259 takes exactly one full repeat, 260 leaves a byte over, and 517 takes two
    // full ones.
    for (uint32_t n : {1u, 2u, 3u, 4u, 17u, 257u, 258u, 259u, 260u, 517u, 2047u, 2048u}) {
        inputs.emplace_back("zeros " + std::to_string(n), Bytes(n, 0));
        inputs.emplace_back("random " + std::to_string(n), RandomBytes(n, n));
        inputs.emplace_back("text " + std::to_string(n), TextBytes(n, n));
    }
    // The short periods make a repeat overlap the bytes it is copying. The long ones from 300 on
    // exceed the longest repeat, so one period has to be covered by several.
    for (uint32_t period : {2u, 3u, 5u, 258u, 300u, 1024u, 2047u}) {
        // A random block repeated: every repeat lies `period` back.
        const Bytes block = RandomBytes(period, period + 1);
        Bytes data;
        while (data.size() < kKovCompSmallMax) data.push_back(block[data.size() % period]);
        inputs.emplace_back("period " + std::to_string(period), data);
    }
    // Records of small numbers and short names, as a message's body is.
    Bytes records;
    // Stops while a whole record still fits, so the input stays within the limit for small
    // messages and has no partial record at its end.
    for (uint32_t i = 0; records.size() + 24 <= kKovCompSmallMax; ++i) {
        const unsigned char record[24] = {0,
                                          0,
                                          0,
                                          static_cast<unsigned char>(i),
                                          0,
                                          0,
                                          1,
                                          0,
                                          'u',
                                          's',
                                          'e',
                                          'r',
                                          static_cast<unsigned char>('0' + i % 10),
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          static_cast<unsigned char>(i * 7),
                                          0xFF,
                                          0xFF,
                                          0,
                                          2};
        records.insert(records.end(), record, record + sizeof record);
    }
    inputs.emplace_back("records", records);
    // Bytes from small alphabets repeat at every length and distance.
    std::mt19937 random(17);
    for (int i = 0; i < 200; ++i) {
        // The length runs from 0 to the limit, both included. The generator has a fixed seed, so
        // the same 200 inputs come up on every run.
        const uint32_t n = random() % (kKovCompSmallMax + 1);
        const uint32_t letters = 2 + random() % 40;
        Bytes data(n);
        for (auto& byte : data) byte = static_cast<unsigned char>(random() % letters);
        inputs.emplace_back("alphabet of " + std::to_string(letters) + ", " + std::to_string(n),
                            data);
    }

    for (const auto& [what, data] : inputs) {
        SCOPED_TRACE(what);
        // Storing the data as it is costs 2 bytes of zlib header, 5 for the stored block's header
        // and 4 for the checksum, 11 in all. The 64 spare bytes lie well above that, so room is
        // never the reason for a failure here.
        Bytes out(data.size() + 64);
        uint32_t made = 0;
        ASSERT_EQ(KovCOMP_DeflateSmall(data.data(), static_cast<uint32_t>(data.size()), out.data(),
                                       static_cast<uint32_t>(out.size()), &made),
                  0);
        // No longer than the data stored as it is (11 bytes of framing).
        EXPECT_LE(made, data.size() + 11);
        out.resize(made);
        EXPECT_TRUE(Inflate(out, data.size()) == data);
        EXPECT_TRUE(Pipe('F', 'N', out, 5, 64).out == data);
        // Exactly the stream's room is enough; a byte less is refused.
        Bytes exact(made);
        uint32_t again = 0;
        ASSERT_EQ(KovCOMP_DeflateSmall(data.data(), static_cast<uint32_t>(data.size()),
                                       exact.data(), made, &again),
                  0);
        // Besides showing that the exact room is enough, this holds the encoder to the same bytes
        // for the same input, whatever the size of the output buffer.
        EXPECT_TRUE(exact == out);
        EXPECT_EQ(KovCOMP_DeflateSmall(data.data(), static_cast<uint32_t>(data.size()),
                                       exact.data(), made - 1, &again),
                  KOVCOMP_ZLIB_FAILED);
    }
}

// What messages shrink to against zlib's fastest level, which chooses the
// message's own codes where they pay: about as small for a short message;
// for a long text up to half as large again, since the fixed codes give
// each letter eight bits; a run of one byte a few bytes whatever its length.
TEST(CompSmall, ShrinksNearlyLikeTheFastestLevel) {
    const struct {
        Bytes data;
        // A factor on zlib's size. It is highest for the run of one letter, because zlib's own
        // stream is tiny there and a few more bytes already weigh heavily.
        double most;  // of zlib's size
    } cases[] = {
        {TextBytes(96, 11), 1.1},
        {TextBytes(kKovCompSmallMax, 11), 1.5},
        {Bytes(kKovCompSmallMax, 'a'), 2.5},
    };
    for (const auto& c : cases) {
        const auto n = static_cast<uint32_t>(c.data.size());
        SCOPED_TRACE(n);
        Bytes zlib(compressBound(n));
        uLongf zlib_size = zlib.size();
        // Level 1 is the fastest level, the one the 'F' type stands for. compress2 replaces
        // zlib_size with the real length, which the limit below is multiplied from.
        ASSERT_EQ(compress2(zlib.data(), &zlib_size, c.data.data(), n, 1), Z_OK);
        Bytes out(n + 64);
        uint32_t made = 0;
        ASSERT_EQ(KovCOMP_DeflateSmall(c.data.data(), n, out.data(),
                                       static_cast<uint32_t>(out.size()), &made),
                  0);
        EXPECT_LE(made, c.most * static_cast<double>(zlib_size)) << zlib_size;
    }
}

TEST(CompSmall, TooLongInputOrTooSmallOutputIsRefused) {
    const Bytes data = RandomBytes(kKovCompSmallMax + 1, 9);
    // Twice the input is ample room, so the first refusal can only come from the length, which is
    // one byte over the limit.
    Bytes out(2 * data.size());
    // Any value other than 0 would do: a refused call must clear the count so that the caller does
    // not take old bytes for a stream.
    uint32_t made = 99;
    EXPECT_EQ(KovCOMP_DeflateSmall(data.data(), static_cast<uint32_t>(data.size()), out.data(),
                                   static_cast<uint32_t>(out.size()), &made),
              KOVCOMP_ZLIB_FAILED);
    EXPECT_EQ(made, 0u);
    // Here the length is just allowed and the room is the obstacle, since random data does not
    // shrink into 100 bytes.
    EXPECT_EQ(KovCOMP_DeflateSmall(data.data(), kKovCompSmallMax, out.data(), 100, &made),
              KOVCOMP_ZLIB_FAILED);
    EXPECT_EQ(made, 0u);
    // The encoder is fit for the next message after a refusal.
    const Bytes text = TextBytes(500, 2);
    ASSERT_EQ(KovCOMP_DeflateSmall(text.data(), 500, out.data(), static_cast<uint32_t>(out.size()),
                                   &made),
              0);
    out.resize(made);
    EXPECT_TRUE(Inflate(out, text.size()) == text);
}

}  // namespace
}  // namespace zelcomp_test
