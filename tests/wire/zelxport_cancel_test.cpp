// The client's cancel exchange against a fake server, data delivery through
// the decompression pipeline, and the asynchronous cancel from another
// thread.
#include "wire/zelxport_cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/wire/xport_testkit.h"

namespace zelxport_cancel_test {

namespace {

using namespace xportkit;

// A stream at levels 2114 and 2208 on both sides.
struct Stream : ChanStream {
    Stream() {
        ZelXDR_SetVersion2114(s, 1);
        ZelXDR_SetVersion2208(s, 1);
        s->record->levels[kKovLv2114] = 1;
        s->record->levels[kKovLv2208] = 1;
    }
};

// One response as a message of its own under `id`.
void Respond(Stream& server, uint32_t id, KovXPortFunc func, KovXPortResponseFlags flags) {
    // Encodes the response into the stream's outgoing bytes, which a test then copies to the
    // reading side's input. Successive calls append messages in the order the client will meet
    // them.
    KovXPortResponse r;
    KovXPORTP_InitResponse(&r);
    r.func = func;
    r.flags = flags;
    static char data[] = "stale data";
    if (func == 60) {
        r.body.data = data;
        // sizeof counts the terminating zero, so the body is 11 bytes long. The array is static
        // and is not freed here.
        r.body.data_len = sizeof data;
    }
    server.s->op = ZEL_XDR_ENCODE;
    // A failed assertion returns from this helper alone; the calling test carries on with whatever
    // has been written so far.
    ASSERT_EQ(KovXPORTP_XDRNewRecord(server.s, id), 1);
    ASSERT_EQ(KovXPORTP_XDRResponse(server.s, &r), 1);
    ASSERT_EQ(KovXPORTP_XDREndRecord(server.s), 1);
}

TEST(XportCancel, ExchangeSkipsTheOldResponsesUntilTheCancelAnswer) {
    struct Case {
        KovXPortResponseFlags flags;
        int cancelled;
    };
    // The close flag on the cancel's answer is what turns into cancelled = 1; an answer with flags
    // 0 still succeeds but reports 0.
    for (const Case c : {Case{kKovXPortRespClose, 1}, Case{0, 0}}) {
        Stream server;
        // Two responses of the interrupted exchange still on the wire, one
        // already under the cancel's id, then the answer.
        Respond(server, 1, 60, 0);
        Respond(server, 1, 60, 0);
        // A matching id is not enough to end the skipping: this message already carries id 2 but
        // has func 60, so the exchange must read on to the XPORT_CANCEL answer.
        Respond(server, 2, 60, 0);
        Respond(server, 2, XPORT_CANCEL, c.flags);

        Stream client;
        // The interrupted request went out under id 1, so the cancel takes id 2, the id used for
        // the last two messages above.
        client.s->record->write_id = 1;
        client.chan.in = server.chan.out;
        auto record = NewServer();
        int cancelled = 0;
        EXPECT_EQ(KovXPORTP_CancelRequest(record.get(), client.s, &cancelled, nullptr), 1);
        EXPECT_EQ(cancelled, c.cancelled);
        // All four messages must be consumed, otherwise a leftover would be read as the answer to
        // the next request.
        EXPECT_EQ(client.chan.pos, client.chan.in.size());

        // The cancel went out as request 2 under the next id.
        EXPECT_EQ(client.s->record->write_id, 2u);
        // Guards the read of the leading id word below against a short output.
        ASSERT_GE(client.chan.out.size(), 8u);
        EXPECT_EQ(ZelXDR_GetU32(client.chan.out.data()), 2u);
        Stream reader;
        // The reader is set to the id the cancel was sent under before it decodes the message.
        reader.s->record->write_id = 2;
        reader.chan.in = client.chan.out;
        KovXPortRequest request{};
        reader.s->op = ZEL_XDR_DECODE;
        ASSERT_EQ(KovXPORTP_XDRRequest(reader.s, &request), 1);
        EXPECT_EQ(request.func, XPORT_CANCEL);
        ZelXDR_Free(KovXPORTP_XDRRequestProc, &request);
    }
}

TEST(XportCancel, ExchangeWithoutAnswerFails) {
    Stream server;
    Respond(server, 1, 60, 0);
    Stream client;
    client.s->record->write_id = 1;
    client.chan.in = server.chan.out;
    auto record = NewServer();
    int cancelled = 0;
    // The input ends after one old response under id 1, so no answer is found: the result is 2 and
    // cancelled keeps its 0.
    EXPECT_EQ(KovXPORTP_CancelRequest(record.get(), client.s, &cancelled, nullptr), 2);
    EXPECT_EQ(cancelled, 0);
}

// ---------------------------------------------------------------------------
// Data delivery.

struct Sink {
    // Addresses as delivered, kept for comparison; they may no longer be valid once the delivery
    // call has returned.
    std::vector<void*> buffers;
    std::vector<uint32_t> sizes;
    Bytes data;
    int keep = 0;  // 1: keep every buffer (and free it here)
};

// Copies the bytes during the call, because the buffer may be reused afterwards. The return value
// settles ownership: 0 means the sink took the buffer, 1 leaves it with the caller.
int SinkFunc(void* d, void* bytes, uint32_t length) {
    auto* s = static_cast<Sink*>(d);
    s->buffers.push_back(bytes);
    s->sizes.push_back(length);
    const auto* p = static_cast<const unsigned char*>(bytes);
    s->data.insert(s->data.end(), p, p + length);
    return s->keep != 0 ? 0 : 1;
}

// Compresses from type 'N' to type 'O' in one run. The same input pointer is passed again after
// each filled buffer, until the compressor asks for more.
Bytes Deflate(const Bytes& plain) {
    KovCompContext* ctx = nullptr;
    EXPECT_EQ(KovCOMP_CompressInit('N', 'O', 0, 0, nullptr, &ctx), 0);
    Bytes out;
    unsigned char buf[4096];
    const unsigned char* in = plain.data();
    uint32_t in_len = static_cast<uint32_t>(plain.size());
    for (;;) {
        uint32_t n = 0;
        const int st = KovCOMP_CompressData(ctx, in, in_len, buf, sizeof buf, &n);
        if (st == KOVCOMP_OUTPUT_READY) {
            out.insert(out.end(), buf, buf + n);
            continue;
        }
        // The first request for more input is answered with null and length 0, which marks the end
        // of the data. A second request would drop through to the check for KOVCOMP_ENDED and fail
        // it.
        if (st == KOVCOMP_MORE_INPUT && in != nullptr) {
            in = nullptr;
            in_len = 0;
            continue;
        }
        EXPECT_EQ(st, KOVCOMP_ENDED);
        break;
    }
    KovCOMP_CompressTerm(ctx);
    return out;
}

TEST(XportDeliver, PlainDataIsHandedOverInPlace) {
    for (int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        void* source = std::malloc(5);
        std::memcpy(source, "hello", 5);
        void* owner = source;
        void* buffer = nullptr;
        KovCompContext* pipeline = nullptr;
        // Starts at a value the call is not expected to store, so the check below shows that it
        // was written.
        int kept = -1;
        uint32_t produced = 0;
        Sink sink;
        sink.keep = keep;
        EXPECT_EQ(KovXPORTP_DecompressData('N', source, 5, &produced, &sink, SinkFunc, 1, &pipeline,
                                           &owner, &buffer, 0, &kept),
                  0);
        ASSERT_EQ(sink.buffers.size(), 1u);
        EXPECT_EQ(sink.buffers[0], source);
        EXPECT_EQ(produced, 5u);
        EXPECT_EQ(buffer, nullptr);  // never the source
        EXPECT_EQ(kept, keep != 0 ? 0 : 1);
        // When the sink keeps the buffer, the owner pointer is cleared so that the caller will not
        // free it as well.
        EXPECT_EQ(owner, keep != 0 ? nullptr : source);
        // The local pointer still holds the address in both cases, so the block is freed exactly
        // once here.
        std::free(source);
        KovCOMP_CompressTerm(pipeline);
    }
}

TEST(XportDeliver, DeflatedDataExpandsIntoBuffersOfTheDefaultSize) {
    Bytes plain(100000);
    // A repeating run of 'a' to 'g', which deflates well and makes a misplaced byte show in the
    // comparison.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>('a' + i % 7);
    Bytes packed = Deflate(plain);
    // This memory belongs to a vector, so the sink must not take it over; keep stays 0 here.
    void* owner = packed.data();
    void* buffer = nullptr;
    KovCompContext* pipeline = nullptr;
    int kept = -1;
    uint32_t produced = 0;
    Sink sink;
    EXPECT_EQ(KovXPORTP_DecompressData('O', packed.data(), static_cast<uint32_t>(packed.size()),
                                       &produced, &sink, SinkFunc, 1, &pipeline, &owner, &buffer, 0,
                                       &kept),
              0);
    EXPECT_EQ(sink.data, plain);
    EXPECT_EQ(produced, 100000u);
    ASSERT_FALSE(sink.sizes.empty());
    // At 32767 bytes a buffer, 100000 bytes need at least four deliveries, as three hold 98301.
    // The first size alone is checked.
    EXPECT_EQ(sink.sizes[0], 32767u);
    EXPECT_EQ(kept, 1);
    EXPECT_NE(buffer, nullptr);
    // The expansion buffer is handed back through this pointer and is the caller's to free.
    std::free(buffer);
    KovCOMP_CompressTerm(pipeline);
}

TEST(XportDeliver, FailuresAreMapped) {
    struct Case {
        KovCompressType type;
        int rc;
    };
    // The twelve bytes not listed are zero. Both types must reject this input with the same code,
    // 6.
    unsigned char junk[16] = {0x01, 0x02, 0x03, 0x04};
    for (const Case c : {Case{'Z', 6}, Case{'O', 6}}) {
        SCOPED_TRACE(c.type);
        void* owner = junk;
        void* buffer = nullptr;
        KovCompContext* pipeline = nullptr;
        int kept = -1;
        uint32_t produced = 0;
        Sink sink;
        EXPECT_EQ(KovXPORTP_DecompressData(c.type, junk, sizeof junk, &produced, &sink, SinkFunc, 1,
                                           &pipeline, &owner, &buffer, 0, &kept),
                  c.rc);
        // Freeing is valid whether or not the call got as far as allocating, since the pointer
        // began as null.
        std::free(buffer);
        KovCOMP_CompressTerm(pipeline);
    }
}

// ---------------------------------------------------------------------------
// Asynchronous cancel.

std::atomic<int> g_cancels{0};
// Stands in for the transport's Cancel. The counter is atomic because the cancelling thread raises
// it while the test thread reads it.
int CountCancel(void*) {
    g_cancels.fetch_add(1);
    return 0;
}

TEST(XportClientCancel, WithoutAMutexOnlyTheBitMoves) {
    auto record = NewServer();
    KovXPORT_ClientCancel(record.get());
    // Checked after the call has returned, so this shows that no cancel is left marked as in
    // progress.
    EXPECT_FALSE(KovXPORTP_CancelInProgress(record.get()));
}

TEST(XportClientCancel, InterruptsTheTransportFromAnotherThread) {
    auto record = NewServer();
    Stream client;
    client.s->record->funcs.Cancel = CountCancel;
    // Set beforehand so that the check at the end can tell that the cancel reset it.
    client.s->invert = 1;
    ZelOSMutex* mutex = ZelOS_CreateMutex();
    ASSERT_NE(mutex, nullptr);
    KovXPORTP_SetClientStream(record.get(), client.s);
    KovXPORTP_SetClientMutex(record.get(), mutex);
    g_cancels = 0;

    // While the exchange holds the mutex the cancel announces itself and
    // waits; once released it interrupts the transport and clears its bit.
    ZelOS_WaitForMutex(mutex);
    // The loop below waits for the bit rather than for a fixed time, so the count of 0 is read
    // when the cancel is known to have begun. It would spin forever if the bit were set only after
    // the mutex was obtained.
    std::thread canceller([&] { KovXPORT_ClientCancel(record.get()); });
    while (!KovXPORTP_CancelInProgress(record.get())) std::this_thread::yield();
    EXPECT_EQ(g_cancels.load(), 0);
    ZelOS_ReleaseMutex(mutex);
    // The join must come before the final checks and the cleanup, as the thread works on the
    // record, the stream and the mutex.
    canceller.join();
    EXPECT_EQ(g_cancels.load(), 1);
    EXPECT_EQ(client.s->invert, 0);
    EXPECT_FALSE(KovXPORTP_CancelInProgress(record.get()));

    // Detach both before they go away: the mutex is destroyed below, and the stream, declared
    // after the record, is destroyed before it.
    KovXPORTP_SetClientMutex(record.get(), nullptr);
    KovXPORTP_SetClientStream(record.get(), nullptr);
    ZelOS_DestroyMutex(mutex);
}

}  // namespace
}  // namespace zelxport_cancel_test
