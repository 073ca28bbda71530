// The frame splitter, both rule sets and both noise cuts, fed the same bytes
// in arbitrary chunks at arbitrary ticks: the pieces join back to the input
// in order, every frame is whole by its length and carries the verdict the
// frame checker gives, and nothing stays waiting past its time.
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "protocol/Frame.h"
#include "protocol/FrameReader.h"
#include "protocol/FrameSplitter.h"

namespace {

constexpr int IDLE_MS = 50;

struct Run {
    const SplitRules& rules;
    NoiseCut noise;
    CFrameSplitter splitter;
    std::vector<uint8_t> joined;
    uint64_t lastFirstMs = 0;

    Run(const SplitRules& r, NoiseCut n) : rules(r), noise(n), splitter(r, n, IDLE_MS) {}

    void Check(std::vector<CFrameSplitter::Piece>& pieces, uint64_t now) {
        for (const CFrameSplitter::Piece& p : pieces) {
            const int len = static_cast<int>(p.bytes.size());
            FUZZ_CHECK(len > 0);
            FUZZ_CHECK(p.firstMs >= lastFirstMs && p.firstMs <= now);
            lastFirstMs = p.firstMs;
            joined.insert(joined.end(), p.bytes.begin(), p.bytes.end());
            switch (p.kind) {
            case CFrameSplitter::FRAME: {
                FUZZ_CHECK(p.bytes[0] == rules.startByte);
                FUZZ_CHECK(len >= FRAME_OVERHEAD);
                const int data = p.bytes[3] << 8 | p.bytes[4];
                FUZZ_CHECK(data <= rules.maxData && data + FRAME_OVERHEAD == len);
                FUZZ_CHECK(p.nResult == CheckFrame(p.bytes.data(), len, rules.startByte,
                                                   rules.endByte, rules.endByteError));
                FUZZ_CHECK(p.bAck == (len == static_cast<int>(sizeof AckFrame) &&
                                      std::memcmp(p.bytes.data(), AckFrame, len) == 0));
                break;
            }
            case CFrameSplitter::SKIPPED:
                FUZZ_CHECK(p.nResult == PIECE_SKIPPED && !p.bAck);
                FUZZ_CHECK(noise == NoiseCut::NOISE_PER_FEED || len <= NOISE_RUN_MAX);
                break;
            case CFrameSplitter::DROPPED:
                FUZZ_CHECK(p.nResult == RES_INTER_TIMEOUT && !p.bAck);
                FUZZ_CHECK(p.bytes[0] == rules.startByte);
                FUZZ_CHECK(len < FRAME_HEADER ||
                           len < (p.bytes[3] << 8 | p.bytes[4]) + FRAME_OVERHEAD);
                break;
            }
        }
        pieces.clear();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    std::vector<Run> runs;
    for (const SplitRules* rules : {&REQUEST_SPLIT, &REPLY_SPLIT})
        for (NoiseCut noise : {NoiseCut::NOISE_PER_FEED, NoiseCut::NOISE_RUNS})
            runs.emplace_back(*rules, noise);
    std::vector<uint8_t> fed;
    std::vector<CFrameSplitter::Piece> pieces;
    uint64_t now = 0;

    // Chunks: a time step (ms), an operation, then for a feed its length and
    // bytes. The time step's top bit makes it a long one.
    while (in.Left() > 0) {
        const uint8_t step = in.Byte();
        now += step & 0x80 ? (step & 0x7F) * 10 : step;
        const uint8_t op = in.Byte();
        const uint8_t* p = nullptr;
        size_t n = 0;
        if (op % 8 < 6) {
            n = in.Take(op & 0x08 ? in.Word() % 2048 : in.Byte(), p);
            fed.insert(fed.end(), p, p + n);
        }
        for (Run& r : runs) {
            if (op % 8 < 6) {
                r.splitter.Feed(p, static_cast<int>(n), now, static_cast<int64_t>(now) * 1000,
                                pieces);
                if (op % 8 == 5)
                    r.splitter.Flush(pieces); // a datagram
            } else if (op % 8 == 6) {
                r.splitter.Expire(now, pieces);
                FUZZ_CHECK(r.splitter.MsUntilExpiry(now) != 0);
            } else {
                r.splitter.Flush(pieces);
                FUZZ_CHECK(r.splitter.MsUntilExpiry(now) == -1);
            }
            r.Check(pieces, now);
            const int wait = r.splitter.MsUntilExpiry(now);
            FUZZ_CHECK(wait == -1 || (wait >= 0 && wait <= IDLE_MS + 1));
        }
    }
    for (Run& r : runs) {
        r.splitter.Flush(pieces);
        r.Check(pieces, now);
        FUZZ_CHECK(r.splitter.MsUntilExpiry(now) == -1);
        FUZZ_CHECK(r.joined == fed);
    }
    return 0;
}
