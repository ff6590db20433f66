// The data pipeline: pass-through without a copy, cutting and recompressing
// a window, output chunk sizes, and one test per ownership transition of
// chunks, output buffers and gathered data. Readers and data functions are
// fakes that record what they hand out; AddressSanitizer reports any chunk
// freed twice, freed while borrowed, or never freed.

#include "storage/zelcssm_data.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/testutil.h"
#include "wire/zelcs_results.h"

namespace zelcssm_data_test {

namespace {

using Bytes = std::vector<unsigned char>;

// --- Compression helpers --------------------------------------------------------------

// `data` of type "N" converted to `to` (and back with Expand).
Bytes Convert(char from, char to, const Bytes& data) {
    KovCompContext* ctx = nullptr;
    EXPECT_EQ(KovCOMP_CompressInit(from, to, 0, 0, nullptr, &ctx), 0);
    Bytes out, buffer(65536);
    bool fed = false;
    for (;;) {
        std::uint32_t made = 0;
        const int rc = KovCOMP_CompressData(ctx, fed ? nullptr : data.data(),
                                            fed ? 0 : static_cast<std::uint32_t>(data.size()),
                                            buffer.data(), buffer.size(), &made);
        if (rc == KOVCOMP_OUTPUT_READY) {
            out.insert(out.end(), buffer.begin(), buffer.begin() + made);
        } else if (rc == KOVCOMP_MORE_INPUT && !fed) {
            fed = true;
        } else {
            EXPECT_EQ(rc, KOVCOMP_ENDED);
            break;
        }
    }
    KovCOMP_CompressTerm(ctx);
    return out;
}

// --- A fake reader --------------------------------------------------------------------

// The pieces the reader delivers, each in a new malloc block (the pipeline
// owns them), followed by the empty piece that ends the data.
std::vector<Bytes> g_pieces;
std::vector<const char*> g_delivered;

KovCS FakeReader(KovServer* server, KovApplGroup*, KovStorageNode*, KovStorageNode*,
                 KovSMLocationFlags*, KovDoc*, const char*, const char*, std::uint32_t,
                 std::uint32_t, void*, KovCSDataCallback sink) {
    for (const Bytes& piece : g_pieces) {
        char* block = static_cast<char*>(std::malloc(piece.size()));
        std::memcpy(block, piece.data(), piece.size());
        g_delivered.push_back(block);
        sink(server->row_user_data, block, static_cast<std::uint32_t>(piece.size()));
    }
    sink(server->row_user_data, nullptr, 0);
    return 0;
}

// --- A collecting output function -----------------------------------------------------

struct Collector {
    int answer = 0;  // 0: take every buffer over (and free it); else leave it
    Bytes bytes;
    std::vector<std::uint32_t> sizes;
    std::vector<const char*> buffers;
};

int Collect(void* data, char* buffer, std::uint32_t length) {
    auto* c = static_cast<Collector*>(data);
    c->bytes.insert(c->bytes.end(), buffer, buffer + length);
    c->sizes.push_back(length);
    c->buffers.push_back(buffer);
    if (c->answer == 0) std::free(buffer);
    return c->answer;
}

std::uint32_t Largest(const std::vector<std::uint32_t>& sizes) {
    std::uint32_t m = 0;
    for (std::uint32_t s : sizes) m = std::max(m, s);
    return m;
}

class DataPipeline : public ::testing::Test {
  protected:
    void SetUp() override {
        g_pieces.clear();
        g_delivered.clear();
        server_.row_user_data = &collector_;
    }
    KovCS Get(char stored, char output, std::uint32_t offset = 0, std::uint32_t length = 0) {
        KovCS rc =
            KovCSSMP_DataGet(&server_, nullptr, nullptr, nullptr, nullptr, "ABC1", nullptr, offset,
                             length, 0, 0, stored, output, nullptr, &flags_, FakeReader, Collect);
        EXPECT_EQ(server_.row_user_data, &collector_);  // restored
        return rc;
    }
    KovServer server_{};
    Collector collector_;
    KovSMLocationFlags flags_ = 0;
};

TEST_F(DataPipeline, WholeZlibDataPassesByteForByteWithoutACopy) {
    const Bytes stored = Convert('N', 'O', zeltest::TextBytes(20000, 1));
    g_pieces = {stored};
    ASSERT_EQ(Get('O', 'F'), 0);
    EXPECT_EQ(collector_.bytes, stored);
    // The reader's block itself reached the output function.
    ASSERT_EQ(collector_.buffers.size(), 1u);
    EXPECT_EQ(collector_.buffers[0], g_delivered[0]);
    EXPECT_EQ(flags_, 0x17);
}

TEST_F(DataPipeline, AWholeChunkTheOutputLeavesGivesWayToTheNextOne) {
    // Adopted pieces, each left with the pipeline after it went out whole:
    // the next piece replaces it (the left one is freed) and passes as it
    // is too; the pipeline frees the last at the end.
    collector_.answer = 1;
    const Bytes a = zeltest::RandomBytes(1000, 2), b = zeltest::RandomBytes(1000, 3),
                c = zeltest::RandomBytes(10, 4);
    g_pieces = {a, b, c};
    ASSERT_EQ(Get('N', 'N'), 0);
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    EXPECT_EQ(collector_.bytes, all);
    EXPECT_EQ(collector_.buffers, g_delivered);
}

TEST_F(DataPipeline, ABufferTheOutputLeavesIsReusedForWhatCannotPassWhole) {
    // A piece above the chunk limit cannot pass as it is: it is copied into
    // the buffer the output left, in chunks of that buffer's size, and the
    // pipeline frees that buffer at the end.
    collector_.answer = 1;
    const Bytes a = zeltest::RandomBytes(1000, 2);
    const Bytes b = zeltest::RandomBytes(kKovDataChunkLimit + 500, 3);
    g_pieces = {a, b};
    ASSERT_EQ(Get('N', 'N'), 0);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(collector_.bytes, both);
    ASSERT_GE(collector_.buffers.size(), 3u);
    for (const char* buffer : collector_.buffers) EXPECT_EQ(buffer, g_delivered[0]);
}

TEST_F(DataPipeline, APieceAboveTheChunkLimitIsCutIntoChunks) {
    const Bytes data = zeltest::RandomBytes(300000, 4);
    g_pieces = {data};
    ASSERT_EQ(Get('N', 'N'), 0);
    EXPECT_EQ(collector_.bytes, data);
    EXPECT_EQ(Largest(collector_.sizes), kKovDataChunkLimit);
}

TEST_F(DataPipeline, AWindowIsCutOutAndRecompressed) {
    const Bytes plain = zeltest::TextBytes(300000, 5);
    const Bytes stored = Convert('N', 'O', plain);
    // The stored object in three pieces, as a reader may deliver it.
    const std::size_t third = stored.size() / 3;
    g_pieces = {Bytes(stored.begin(), stored.begin() + third),
                Bytes(stored.begin() + third, stored.begin() + 2 * third),
                Bytes(stored.begin() + 2 * third, stored.end())};
    for (int answer : {0, 1}) {
        collector_ = Collector{};
        collector_.answer = answer;
        ASSERT_EQ(Get('O', 'Z', 100000, 50000), 0);
        EXPECT_LE(Largest(collector_.sizes), kKovDataChunkLimit);
        EXPECT_EQ(Convert('Z', 'N', collector_.bytes),
                  Bytes(plain.begin() + 100000, plain.begin() + 150000));
    }
}

TEST_F(DataPipeline, LzwDataComesOutByteExactAcrossManyOutputBuffers) {
    // Enough LZW data for many output buffers, delivered in uneven pieces;
    // each output buffer is taken over by the output function (answer 0) or
    // left with the pipeline (answer 1).
    const Bytes plain = zeltest::TextBytes(1500000, 9);
    for (char stored : {'Z', 'L'}) {
        const Bytes data = Convert('N', stored, plain);
        g_pieces.clear();
        for (std::size_t at = 0, step = 7001; at < data.size(); at += step, step += 9000) {
            g_pieces.emplace_back(data.begin() + at,
                                  data.begin() + std::min(data.size(), at + step));
        }
        const struct {
            char output;
            std::uint32_t offset, length;
        } cases[] = {{'N', 0, 0},      {'O', 0, 0}, {'Z', 0, 0},
                     {'N', 0, 700000}, {'N', 1, 0}, {'Z', 300000, 900000}};
        for (const auto& c : cases) {
            for (int answer : {0, 1}) {
                SCOPED_TRACE(testing::Message() << stored << " -> " << c.output << " at "
                                                << c.offset << ", answer " << answer);
                collector_ = Collector{};
                collector_.answer = answer;
                g_delivered.clear();
                ASSERT_EQ(Get(stored, c.output, c.offset, c.length), 0);
                EXPECT_GT(collector_.sizes.size(), c.output == 'Z' ? 1u : 2u);
                const std::uint32_t end = c.length == 0 ? plain.size() : c.offset + c.length;
                const Bytes want(plain.begin() + c.offset, plain.begin() + end);
                const Bytes got =
                    c.output == 'N' ? collector_.bytes : Convert(c.output, 'N', collector_.bytes);
                EXPECT_TRUE(got == want) << got.size() << " bytes, " << want.size() << " wanted";
            }
        }
    }
}

TEST_F(DataPipeline, DamagedDataFailsWithSixAndFreesEveryPiece) {
    g_pieces = {zeltest::RandomBytes(5000, 6), zeltest::RandomBytes(5000, 7)};
    EXPECT_EQ(Get('O', 'N', 10, 10), kKovCSFailed);
}

TEST_F(DataPipeline, ABadTypeFailsBeforeTheReaderRuns) {
    g_pieces = {zeltest::RandomBytes(10, 8)};
    EXPECT_EQ(Get('Q', 'N', 1, 1), kKovCSFailed);
    EXPECT_TRUE(g_delivered.empty());
}

// --- Output limits ---------------------------------------------------------------------

TEST(DataPipelineLimits, GatheringGrowsInLargeStepsExceptForTheSystemLog) {
    KovApplGroup log{}, other{};
    std::strcpy(log.name, "System Log");
    std::strcpy(other.name, "Statements");
    const struct {
        const KovApplGroup* group;
        KovCSDataCallback out;
        std::uint32_t limit;
    } cases[] = {{&other, KovCSSMP_GetDataBufferFunc, kKovDataGatherLimit},
                 {&log, KovCSSMP_GetDataBufferFunc, kKovDataChunkLimit},
                 {nullptr, KovCSSMP_GetDataBufferFunc, kKovDataChunkLimit},
                 {&other, Collect, kKovDataChunkLimit}};
    for (const auto& c : cases) {
        KovDataProcessCtx* ctx = nullptr;
        ASSERT_EQ(KovCSSMP_DataProcessInit(nullptr, 'N', 'O', 0, 0, c.group, c.out, &ctx), 0);
        EXPECT_EQ(ctx->limit, c.limit);
        EXPECT_EQ(ctx->buffer_mark, 1);  // a converting pipeline's buffers are its own
        EXPECT_EQ(kKovDataGatherLimit, 2097088u);
        KovCSSMP_DataProcessTerm(ctx);
    }
}

// --- Gathering for a store -----------------------------------------------------------

// A data function handing out `pieces` in turn with mark `mark`, then the
// empty piece. Mark 1 pieces are new malloc blocks; 0 and -1 pieces point
// into `pieces` itself, which must then stay unchanged.
struct Producer {
    std::vector<std::string> pieces;
    int mark = 1;
    int answer_at_end = 0;  // what the empty piece comes with (0: the mark)
    std::size_t next = 0;
    std::vector<const char*> handed;
};

int Produce(void* data, char** chunk, std::uint32_t* length) {
    auto* p = static_cast<Producer*>(data);
    if (p->next == p->pieces.size()) {
        *chunk = nullptr;
        *length = 0;
        return p->answer_at_end != 0 ? p->answer_at_end : p->mark;
    }
    std::string& piece = p->pieces[p->next++];
    if (p->mark == 1) {
        *chunk = static_cast<char*>(std::malloc(piece.size()));
        std::memcpy(*chunk, piece.data(), piece.size());
    } else {
        *chunk = piece.data();
    }
    *length = static_cast<std::uint32_t>(piece.size());
    p->handed.push_back(*chunk);
    return p->mark;
}

struct Gathered {
    KovCS rc = 0;
    KovCS status = 0;
    std::string data;
    const char* block = nullptr;
    std::int32_t mark = 0;
};

// Gathers the producer's data through a pipeline from `in` to `out`, as a
// store does.
Gathered Gather(Producer* producer, char in, char out, const char* group_name = "Statements") {
    KovServer server{};
    KovApplGroup group{};
    std::strcpy(group.name, group_name);
    server.row_user_data = producer;
    KovDataBuffer buffer;
    KovCSSMP_GetDataFuncInit(&server, Produce, &buffer);
    EXPECT_EQ(buffer.user_data, producer);
    server.row_user_data = &buffer;
    Gathered g;
    g.rc = KovCSSMP_DataGet(&server, &group, nullptr, nullptr, nullptr, "ABC1", nullptr, 0, 0, 0, 0,
                            in, out, nullptr, nullptr, KovCSSMP_GetDataFuncProcess,
                            KovCSSMP_GetDataBufferFunc);
    g.status = buffer.status;
    if (buffer.data != nullptr) g.data.assign(buffer.data, buffer.length);
    g.block = buffer.data;
    g.mark = buffer.data_mark;
    KovCSSMP_GetDataFuncTerm(&buffer);
    return g;
}

std::string Joined(const Producer& p) {
    std::string all;
    for (const std::string& piece : p.pieces) all += piece;
    return all;
}

TEST(DataGathering, EachMarkOfTheDataFunctionGathersTheSameBytes) {
    // mark, pieces, whether the first piece is adopted as the gathered block,
    // and the gathered data's mark at the end.
    const struct {
        int mark;
        int pieces;
        int adopted;  // -1: not told (an adopted block may move as it grows)
        std::int32_t final_mark;
    } cases[] = {
        {1, 1, 1, 1},    // handed over: adopted, freed by the gatherer
        {1, 3, -1, 1},   // later pieces appended to the adopted block
        {0, 1, 0, 0},    // the producer keeps it: copied
        {0, 3, 0, 0},    //
        {-1, 1, 1, -1},  // borrowed: referenced, never freed
        {-1, 3, 0, 0},   // a borrowed block is copied before appending
    };
    for (const auto& c : cases) {
        Producer p;
        p.mark = c.mark;
        for (int i = 0; i < c.pieces; ++i)
            p.pieces.push_back(std::string(1000 + i, static_cast<char>('a' + i)));
        const std::string before = Joined(p);
        const Gathered g = Gather(&p, 'N', 'N');
        SCOPED_TRACE(testing::Message() << "mark " << c.mark << ", " << c.pieces << " pieces");
        EXPECT_EQ(g.rc, 0);
        EXPECT_EQ(g.data, before);
        EXPECT_EQ(Joined(p), before);  // pieces the producer keeps are never written
        if (c.adopted >= 0) {
            EXPECT_EQ(g.block == p.handed[0], c.adopted == 1);
        }
        EXPECT_EQ(g.mark, c.final_mark);
    }
}

TEST(DataGathering, AConvertingStoreOwnsItsOutputWhateverTheMark) {
    for (int mark : {1, 0, -1}) {
        Producer p;
        p.mark = mark;
        p.pieces = {std::string(70000, 'x'), std::string(70000, 'y')};
        const Gathered g = Gather(&p, 'N', 'O');
        EXPECT_EQ(g.rc, 0);
        EXPECT_EQ(g.mark, 1);
        const Bytes plain = Convert('O', 'N', Bytes(g.data.begin(), g.data.end()));
        EXPECT_EQ(std::string(plain.begin(), plain.end()), Joined(p));
    }
}

TEST(DataGathering, StoredLzwDataIsGatheredByteExactAcrossManyOutputBuffers) {
    // The gatherer adopts the first output buffer and copies the later ones
    // into it; every one must hold the right bytes.
    const Bytes plain = zeltest::TextBytes(1500000, 10);
    const Bytes data = Convert('N', 'Z', plain);
    for (const char* group : {"System Log", "Statements"}) {
        for (int mark : {1, 0, -1}) {
            for (char out : {'N', 'O'}) {
                SCOPED_TRACE(testing::Message() << group << ", mark " << mark << ", to " << out);
                Producer p;
                p.mark = mark;
                for (std::size_t at = 0; at < data.size(); at += 50000) {
                    p.pieces.emplace_back(data.begin() + at,
                                          data.begin() + std::min(data.size(), at + 50000));
                }
                const Gathered g = Gather(&p, 'Z', out, group);
                EXPECT_EQ(g.rc, 0);
                const Bytes got(g.data.begin(), g.data.end());
                EXPECT_TRUE((out == 'N' ? got : Convert(out, 'N', got)) == plain);
            }
        }
    }
}

TEST(DataGathering, AnUnknownAnswerOfTheDataFunctionEndsTheStoreWithOne) {
    Producer p;
    p.pieces = {"abc"};
    p.answer_at_end = 2;
    EXPECT_EQ(Gather(&p, 'N', 'N').rc, 1);
}

TEST(DataGathering, BorrowedPiecesAreNeverCopiedByThePipelineItself) {
    // A borrowed piece is the pipeline's output buffer at most once: it is
    // never written, so the second piece lands in a block of the gatherer.
    Producer p;
    p.mark = -1;
    p.pieces = {std::string(200000, 'p'), std::string(10, 'q')};
    const Gathered g = Gather(&p, 'N', 'N', "System Log");
    EXPECT_EQ(g.rc, 0);
    EXPECT_EQ(g.data, Joined(p));
    EXPECT_EQ(p.pieces[0], std::string(200000, 'p'));
}

TEST(DataGathering, ATotalPastFourGibibytesFailsWithNine) {
    KovDataBuffer buffer{};
    char piece[0x100] = {};
    buffer.total = 0xFFFFFFFFull - sizeof piece;
    EXPECT_EQ(KovCSSMP_GetDataBufferFunc(&buffer, piece, sizeof piece), 1);  // copied
    EXPECT_EQ(buffer.status, 0);
    EXPECT_EQ(buffer.total, 0xFFFFFFFFull);
    EXPECT_EQ(KovCSSMP_GetDataBufferFunc(&buffer, piece, 1), 1);
    EXPECT_EQ(buffer.status, 9);
    EXPECT_EQ(buffer.length, sizeof piece);  // nothing more was kept
    KovCSSMP_GetDataFuncTerm(&buffer);
}

// --- The thread's stock of piece blocks --------------------------------------------

TEST(PieceStock, KeepsBlocksOfAPiecesSizeOnlyAndAtMostEight) {
    KovCSSMP_PieceStockRelease();
    const struct {
        std::size_t size;
        bool kept;
    } cases[] = {
        {1000, false},               // cheap to make again
        {16384, true},               // the smallest kept
        {kKovDataChunkLimit, true},  // a piece of the output limit
        {1u << 20, false},           // too dear to hold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const int before = KovCSSMP_PieceStockCount();
        KovCSSMP_PiecePut(static_cast<char*>(std::malloc(c.size)), c.size);
        EXPECT_EQ(KovCSSMP_PieceStockCount(), before + (c.kept ? 1 : 0));
    }
    KovCSSMP_PieceStockRelease();
    EXPECT_EQ(KovCSSMP_PieceStockCount(), 0);
    // Eight are kept; the ninth is freed.
    for (int i = 0; i < 9; ++i)
        KovCSSMP_PiecePut(KovCSSMP_PieceGet(kKovDataChunkLimit), kKovDataChunkLimit);
    EXPECT_EQ(KovCSSMP_PieceStockCount(), 1);  // each get took the block put back
    std::vector<char*> made;
    for (int i = 0; i < 9; ++i) made.push_back(static_cast<char*>(std::malloc(kKovDataChunkLimit)));
    for (char* block : made) KovCSSMP_PiecePut(block, kKovDataChunkLimit);
    EXPECT_EQ(KovCSSMP_PieceStockCount(), 8);
    KovCSSMP_PieceStockRelease();
    KovCSSMP_PiecePut(nullptr, 0);
    EXPECT_EQ(KovCSSMP_PieceStockCount(), 0);
}

TEST(PieceStock, ABlockServesOnlyAPieceOfMoreThanHalfItsSize) {
    KovCSSMP_PieceStockRelease();
    char* block = static_cast<char*>(std::malloc(kKovDataChunkLimit));
    KovCSSMP_PiecePut(block, kKovDataChunkLimit);
    const struct {
        std::uint32_t size;
        bool served;
    } cases[] = {
        {1000, false},
        {kKovDataChunkLimit / 2 - 100, false},
        {kKovDataChunkLimit / 4 * 3, true},
        {kKovDataChunkLimit, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        char* got = KovCSSMP_PieceGet(c.size);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got == block, c.served);
        std::memset(got, 'x', c.size);  // all of it is writable
        if (got == block)
            KovCSSMP_PiecePut(got, kKovDataChunkLimit);  // back for the next case
        else
            std::free(got);
    }
    KovCSSMP_PieceStockRelease();
}

TEST_F(DataPipeline, PiecesTheOutputLeavesAreStockedAndThoseItTakesAreNot) {
    for (int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        KovCSSMP_PieceStockRelease();
        g_delivered.clear();
        collector_ = Collector{};
        collector_.answer = answer;
        g_pieces = {zeltest::RandomBytes(40000, 5), zeltest::RandomBytes(40000, 6),
                    zeltest::RandomBytes(30000, 7)};
        ASSERT_EQ(Get('N', 'N'), 0);
        EXPECT_EQ(collector_.buffers, g_delivered);
        // Taken over: the output function freed them, none may be kept.
        // Left: each went to the stock when the next replaced it, the last
        // at the end.
        EXPECT_EQ(KovCSSMP_PieceStockCount(), answer == 0 ? 0 : 3);
        if (answer == 1) {
            char* reused = KovCSSMP_PieceGet(40000);
            EXPECT_NE(std::find(g_delivered.begin(), g_delivered.end(), reused), g_delivered.end());
            KovCSSMP_PiecePut(reused, 40000);
        }
    }
    KovCSSMP_PieceStockRelease();
}

}  // namespace
}  // namespace zelcssm_data_test
