#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameUtil.h"
#include "protocol/FrameReader.h"
#include "protocol/FrameSplitter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Pieces = std::vector<CFrameSplitter::Piece>;

Bytes Request(uint8_t machine, uint8_t command, const Bytes& data = {}) {
    Bytes out(data.size() + FRAME_OVERHEAD);
    const int len = static_cast<int>(data.size());
    out.resize(static_cast<size_t>(BuildFrame(machine, command, data.data(), len, out.data())));
    return out;
}

Pieces FeedAll(CFrameSplitter& a, const Bytes& b, uint64_t at, int64_t wallUs = 0) {
    Pieces out;
    a.Feed(b.data(), static_cast<int>(b.size()), at, wallUs, out);
    return out;
}

CFrameSplitter RequestSplitter(int idleMs) {
    return CFrameSplitter(REQUEST_SPLIT, NoiseCut::NOISE_PER_FEED, idleMs);
}

// The simulator's cut: skipped bytes per read, a partial frame dropped.

TEST(FrameSplitter, CutsFramesOutOfAStream) {
    const Bytes req = Request(1, 0x55, {0xC0, 0xC1, 0x00});
    CFrameSplitter a = RequestSplitter(1000);

    // Garbage first, a frame split over three reads, a second frame behind it.
    auto out = FeedAll(a, Concat({0x41, 0x54, 0x0D}, Bytes(req.begin(), req.begin() + 3)), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, CFrameSplitter::SKIPPED);
    EXPECT_EQ(out[0].bytes, (Bytes{0x41, 0x54, 0x0D}));
    EXPECT_TRUE(FeedAll(a, Bytes(req.begin() + 3, req.begin() + 7), 10).empty());
    out = FeedAll(a, Concat(Bytes(req.begin() + 7, req.end()), req), 20);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind, CFrameSplitter::FRAME);
    EXPECT_EQ(out[0].bytes, req);
    EXPECT_EQ(out[0].firstMs, 0u) << "a frame is stamped with its first byte's feed";
    EXPECT_EQ(out[1].bytes, req);
    EXPECT_EQ(out[1].firstMs, 20u);
}

TEST(FrameSplitter, OverlongLengthResynchronises) {
    const Bytes req = Request(1, 0xE4);
    CFrameSplitter a = RequestSplitter(1000);
    // C0 announcing 0x0121 (289) data bytes is noise; the real frame hides behind it.
    const auto out = FeedAll(a, Concat({0xC0, 0x01, 0x02, 0x01, 0x21}, req), 0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind, CFrameSplitter::SKIPPED);
    EXPECT_EQ(out[0].bytes, (Bytes{0xC0, 0x01, 0x02, 0x01, 0x21}));
    EXPECT_EQ(out[1].kind, CFrameSplitter::FRAME);
    EXPECT_EQ(out[1].bytes, req);

    const auto hidden =
        FeedAll(a, Concat({0xC0, 0xC0, 0x01}, Bytes(req.begin() + 2, req.end())), 0);
    ASSERT_EQ(hidden.size(), 2u) << "a start byte inside the noise header starts the frame";
    EXPECT_EQ(hidden[0].bytes, (Bytes{0xC0}));
    EXPECT_EQ(hidden[1].bytes, req);
}

TEST(FrameSplitter, PartialFrameIsDroppedAfterSilence) {
    const Bytes req = Request(1, 0xE4);
    CFrameSplitter a = RequestSplitter(500);
    FeedAll(a, Bytes(req.begin(), req.begin() + 4), 100);
    EXPECT_EQ(a.MsUntilExpiry(100), 501);
    Pieces out;
    a.Expire(600, out);
    EXPECT_TRUE(out.empty());
    a.Expire(601, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, CFrameSplitter::DROPPED);
    EXPECT_EQ(out[0].nResult, RES_INTER_TIMEOUT);
    EXPECT_EQ(a.MsUntilExpiry(601), -1);

    // A late tail of the dropped frame is garbage; a whole frame after it is fine.
    out = FeedAll(a, Concat(Bytes(req.begin() + 4, req.end()), req), 2000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind, CFrameSplitter::SKIPPED);
    EXPECT_EQ(out[1].bytes, req);
}

// What each rule set makes of a stream fed in one read and flushed.

struct Expected {
    CFrameSplitter::Kind kind;
    int nResult;
    bool bAck;
    size_t size;
};

struct VerdictCase {
    const char* name;
    const SplitRules* rules;
    Bytes stream;
    std::vector<Expected> pieces;
};

TEST(FrameSplitter, EachPieceCarriesItsVerdict) {
    using S = CFrameSplitter;
    const Bytes reply = MakeReply(1, 0, {0x11, 0x22});
    const Bytes req = Request(1, 0xE4, {0x33});
    // Fills the host's 600-byte receive buffer but for the reader's closing zero.
    const Bytes largest = MakeReply(1, 0, Bytes(591, 0x11));
    const Bytes badCrc = WithByte(reply, 8, static_cast<uint8_t>(reply[8] ^ 1));
    const Bytes badEnd = WithByte(reply, 9, 0x00);
    const Bytes oversize = {0xC2, 0x01, 0x00, 0x02, 0x50}; // announces 592 data bytes
    const VerdictCase cases[] = {
        {"good reply", &REPLY_SPLIT, reply, {{S::FRAME, 10, false, 10}}},
        {"acknowledgement and reply in one read",
         &REPLY_SPLIT,
         Concat(AckBytes(), reply),
         {{S::FRAME, 9, true, 9}, {S::FRAME, 10, false, 10}}},
        {"transfer error is no acknowledgement",
         &REPLY_SPLIT,
         Bytes(TransferErrorFrame, TransferErrorFrame + 9),
         {{S::FRAME, 9, false, 9}}},
        {"bad checksum", &REPLY_SPLIT, badCrc, {{S::FRAME, RES_CHECKSUM, false, 10}}},
        {"bad end byte", &REPLY_SPLIT, badEnd, {{S::FRAME, RES_NOT_FRAME, false, 10}}},
        {"noise before a reply",
         &REPLY_SPLIT,
         Concat({0x00, 0xC3, 0x7F}, reply),
         {{S::SKIPPED, PIECE_SKIPPED, false, 3}, {S::FRAME, 10, false, 10}}},
        {"largest reply the host takes",
         &REPLY_SPLIT,
         largest,
         {{S::FRAME, static_cast<int>(largest.size()), false, largest.size()}}},
        {"a header one data byte over is noise",
         &REPLY_SPLIT,
         Concat(oversize, reply),
         {{S::SKIPPED, PIECE_SKIPPED, false, 5}, {S::FRAME, 10, false, 10}}},
        {"a request is noise to the reply rules",
         &REPLY_SPLIT,
         req,
         {{S::SKIPPED, PIECE_SKIPPED, false, req.size()}}},
        {"partial reply at the end",
         &REPLY_SPLIT,
         Head(reply, 6),
         {{S::DROPPED, RES_INTER_TIMEOUT, false, 6}}},
        {"good request", &REQUEST_SPLIT, req, {{S::FRAME, 9, false, 9}}},
        {"request with a bad end byte",
         &REQUEST_SPLIT,
         WithByte(req, 8, 0xC3),
         {{S::FRAME, RES_NOT_FRAME, false, 9}}},
        {"a reply is noise to the request rules",
         &REQUEST_SPLIT,
         AckBytes(),
         {{S::SKIPPED, PIECE_SKIPPED, false, 9}}},
        {"a reply-sized request header is noise",
         &REQUEST_SPLIT,
         Concat({0xC0, 0x01, 0xE4, 0x01, 0x21}, req),
         {{S::SKIPPED, PIECE_SKIPPED, false, 5}, {S::FRAME, 9, false, 9}}},
    };
    for (const VerdictCase& c : cases) {
        for (NoiseCut noise : {NoiseCut::NOISE_PER_FEED, NoiseCut::NOISE_RUNS}) {
            CFrameSplitter s(*c.rules, noise, 100);
            Pieces out = FeedAll(s, c.stream, 5);
            s.Flush(out);
            ASSERT_EQ(out.size(), c.pieces.size()) << c.name;
            for (size_t i = 0; i < out.size(); ++i) {
                EXPECT_EQ(out[i].kind, c.pieces[i].kind) << c.name << " piece " << i;
                EXPECT_EQ(out[i].nResult, c.pieces[i].nResult) << c.name << " piece " << i;
                EXPECT_EQ(out[i].bAck, c.pieces[i].bAck) << c.name << " piece " << i;
                EXPECT_EQ(out[i].bytes.size(), c.pieces[i].size) << c.name << " piece " << i;
            }
        }
    }
}

// The tap's cut: a run of noise is one piece however many reads it spans.

TEST(FrameSplitter, NoiseRunSpansReadsUntilAStartByte) {
    const Bytes reply = MakeReply(1, 0, {});
    CFrameSplitter s(REPLY_SPLIT, NoiseCut::NOISE_RUNS, 100);
    EXPECT_TRUE(FeedAll(s, {0x01, 0x02}, 10, 10'000).empty());
    EXPECT_EQ(s.MsUntilExpiry(10), 101);
    EXPECT_TRUE(FeedAll(s, {0x03}, 50, 50'000).empty());
    const Pieces out = FeedAll(s, Concat({0x04}, reply), 90, 90'000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind, CFrameSplitter::SKIPPED);
    EXPECT_EQ(out[0].bytes, (Bytes{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(out[0].firstMs, 10u);
    EXPECT_EQ(out[0].firstUs, 10'000);
    EXPECT_EQ(out[1].bytes, reply);
    EXPECT_EQ(out[1].firstUs, 90'000);
    EXPECT_EQ(s.MsUntilExpiry(90), -1);
}

TEST(FrameSplitter, NoiseRunEndsAfterTheIdleTimeOrAtFlush) {
    CFrameSplitter s(REPLY_SPLIT, NoiseCut::NOISE_RUNS, 100);
    FeedAll(s, {0x01}, 0);
    FeedAll(s, {0x02}, 40);
    Pieces out;
    s.Expire(140, out);
    EXPECT_TRUE(out.empty()) << "the idle time counts from the last byte";
    EXPECT_EQ(s.MsUntilExpiry(140), 1);
    s.Expire(141, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, (Bytes{0x01, 0x02}));

    // Bytes that come after the idle time start a new run, and the old one
    // goes first even when no Expire came between.
    FeedAll(s, {0x03}, 200);
    out = FeedAll(s, {0x04}, 400);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, (Bytes{0x03}));
    out.clear();
    s.Flush(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, (Bytes{0x04}));
    EXPECT_EQ(s.MsUntilExpiry(400), -1);

    // Endless noise comes out in pieces of at most NOISE_RUN_MAX.
    out = FeedAll(s, Bytes(2 * NOISE_RUN_MAX + 10, 0x55), 500);
    s.Flush(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].bytes.size(), static_cast<size_t>(NOISE_RUN_MAX));
    EXPECT_EQ(out[1].bytes.size(), static_cast<size_t>(NOISE_RUN_MAX));
    EXPECT_EQ(out[2].bytes.size(), 10u);
}

TEST(FrameSplitter, AFrameHiddenInANoiseHeaderKeepsItsOwnTime) {
    // The bogus header comes over two reads; the real frame starts at its
    // third byte, so it is stamped with the second read. Machine 3 makes the
    // bogus length 0x0300.
    const Bytes reply = MakeReply(3, 0, {0xAA});
    CFrameSplitter s(REPLY_SPLIT, NoiseCut::NOISE_RUNS, 1000);
    EXPECT_TRUE(FeedAll(s, {0xC2, 0x07}, 10, 10'000).empty());
    // The header is refused as its fifth byte comes; the noise run ends at
    // the start byte behind it.
    const Pieces noise = FeedAll(s, Head(reply, 3), 20, 20'000);
    ASSERT_EQ(noise.size(), 1u);
    EXPECT_EQ(noise[0].bytes, (Bytes{0xC2, 0x07}));
    EXPECT_EQ(noise[0].firstUs, 10'000);
    const Pieces out = FeedAll(s, Tail(reply, 3), 30, 30'000);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, CFrameSplitter::FRAME);
    EXPECT_EQ(out[0].bytes, reply);
    EXPECT_EQ(out[0].nResult, static_cast<int>(reply.size()));
    EXPECT_EQ(out[0].firstMs, 20u);
    EXPECT_EQ(out[0].firstUs, 20'000);
}

} // namespace
