// The tap's per-direction flow: what a slow destination leaves waits, in
// order and bounded, and a failed destination is said.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "cli/TapFlow.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A destination that takes at most `take` bytes a call, and nothing on
// every `refuseEvery`-th call.
struct SlowSink {
    int take;
    int refuseEvery;
    int calls = 0;
    Bytes got;

    // Each callback it returns points back at this sink, so the sink must outlive the flow calls
    // it is given; calls is shared by all of them, so the refusal rhythm carries on across Put()
    // calls.
    CTapFlow::Put Put() {
        return [this](const uint8_t* p, int n) {
            if (++calls % refuseEvery == 0)
                return -EAGAIN;
            // A short write, which the flow must hold the rest of: taking 5 of a 7-byte chunk
            // leaves 2 pending.
            const int k = std::min(n, take);
            got.insert(got.end(), p, p + k);
            return k;
        };
    }
};

TEST(TapFlow, BytesReachASlowDestinationWholeAndInOrder) {
    struct Case {
        int take;
        int refuseEvery;
        int chunk;
    };
    // The cases run from a sink that takes one byte and refuses every second call, far slower than
    // 7-byte chunks, to one that takes nearly anything.
    for (const Case c : {Case{1, 2, 7}, Case{5, 3, 5}, Case{100, 4, 3}, Case{4096, 1000, 1500}}) {
        SlowSink sink{c.take, c.refuseEvery, 0, {}};
        CTapFlow flow;
        Bytes sent;
        int64_t now = 0;
        for (int i = 0; i < 200; ++i) {
            Bytes chunk(static_cast<size_t>(c.chunk));
            // Each byte is its offset in the whole sent stream, mod 256, so a lost, doubled or
            // reordered byte changes sink.got.
            for (uint8_t& b : chunk)
                b = static_cast<uint8_t>(sent.size() + (&b - chunk.data()));
            // A chunk that does not fit is skipped and never added to sent, so sent stays exactly
            // what the flow accepted.
            if (flow.Room() >= c.chunk) {
                ASSERT_EQ(flow.Forward(chunk.data(), c.chunk, sink.Put(), ++now), 0);
                sent.insert(sent.end(), chunk.begin(), chunk.end());
            }
            ASSERT_EQ(flow.Drain(sink.Put(), ++now), 0);
            EXPECT_LE(flow.Pending(), CTapFlow::PENDING_MAX);
        }
        while (!flow.Empty())
            ASSERT_EQ(flow.Drain(sink.Put(), ++now), 0);
        EXPECT_EQ(sink.got, sent) << c.take << " " << c.refuseEvery;
    }
}

TEST(TapFlow, StallsCountFromTheLastByteTakenAndAFailureClearsTheFlow) {
    CTapFlow flow;
    const Bytes bytes = {1, 2, 3, 4};
    const CTapFlow::Put none = [](const uint8_t*, int) { return -EAGAIN; };
    const CTapFlow::Put one = [](const uint8_t*, int) { return 1; };
    const CTapFlow::Put gone = [](const uint8_t*, int) { return -EPIPE; };
    EXPECT_EQ(flow.StalledMs(1000), 0);
    ASSERT_EQ(flow.Forward(bytes.data(), 4, none, 1000), 0);
    EXPECT_EQ(flow.Pending(), 4);
    // The stall counts from the first held byte at 1000: 2999 - 1000 = 1999.
    EXPECT_EQ(flow.StalledMs(2999), 1999);
    // One byte taken at 3000 restarts the stall clock, so at 3500 it reads 500.
    flow.Drain(one, 3000);
    EXPECT_EQ(flow.StalledMs(3000), 0);
    EXPECT_EQ(flow.StalledMs(3500), 500);
    // A failure other than -EAGAIN is passed back and drops what was pending, and a Forward into a
    // failed destination keeps nothing either.
    EXPECT_EQ(flow.Drain(gone, 3600), -EPIPE);
    EXPECT_TRUE(flow.Empty());
    EXPECT_EQ(flow.Forward(bytes.data(), 4, gone, 3700), -EPIPE);
    EXPECT_TRUE(flow.Empty());
}

} // namespace
