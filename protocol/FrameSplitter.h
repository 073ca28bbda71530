#pragma once

#include <cstdint>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/ResultCodes.h"

// Cuts the frames of one direction of a line out of a byte stream, without
// taking anything away from it: every byte fed comes out in exactly one
// piece, in stream order. Used where bytes are watched or served as they
// arrive (the simulator's requests, the tap's two directions) rather than
// read with time-outs by AcceptReply.

// What differs between the two directions of a line.
struct SplitRules {
    uint8_t startByte;       // FRAME_REQUEST_START or FRAME_REPLY_START
    uint8_t endByte;         // FRAME_REQUEST_END or FRAME_REPLY_END
    int maxData;             // a header announcing more data is not a frame
    ResultCode endByteError; // the result of a frame whose last byte is wrong
};

// Requests as a terminal takes them; replies as the host's receive buffer
// holds them (600 bytes, with room for the reader's closing zero).
extern const SplitRules REQUEST_SPLIT;
extern const SplitRules REPLY_SPLIT;

// How bytes outside any frame are cut into pieces.
enum class NoiseCut {
    // The skipped bytes of each Feed are one piece (the simulator logs what
    // each read brought).
    NOISE_PER_FEED,
    // A run of skipped bytes is one piece, however many reads it spans; it
    // ends at the next start byte, after the idle time, or at Flush. A run
    // that reaches NOISE_RUN_MAX bytes is given up at that size: a line that
    // carries nothing but noise still gives lines and packets of bounded size.
    NOISE_RUNS,
};
constexpr int NOISE_RUN_MAX = 1024;

class CFrameSplitter {
  public:
    enum Kind { FRAME, SKIPPED, DROPPED };
    struct Piece {
        Kind kind;
        // FRAME: its length when checksum and end byte are right, else
        // RES_CHECKSUM or the rules' endByteError. SKIPPED: PIECE_SKIPPED (0).
        // DROPPED (a partial frame): RES_INTER_TIMEOUT.
        int nResult;
        bool bAck;        // the frame is the terminal's acknowledgement (AckFrame)
        uint64_t firstMs; // tick at which the piece's first byte was fed
        std::vector<uint8_t> bytes;
        int64_t firstUs = 0; // wall time of the first byte, as the feeder gave it
    };

    CFrameSplitter(const SplitRules& rules, NoiseCut noise, int idleMs);

    // Takes n bytes that arrived at tick nowMs and appends what they
    // complete to out, in stream order.
    void Feed(const uint8_t* p, int n, uint64_t nowMs, std::vector<Piece>& out) {
        Feed(p, n, nowMs, 0, out);
    }
    // The same, for a feeder that stamps pieces with wall time (WallUs):
    // each piece carries the wallUs of the feed its first byte came in.
    void Feed(const uint8_t* p, int n, uint64_t nowMs, int64_t wallUs, std::vector<Piece>& out);

    // Gives up a partial frame (and, with NOISE_RUNS, a run of noise) that
    // has waited longer than the idle time.
    void Expire(uint64_t nowMs, std::vector<Piece>& out);

    // Gives up whatever waits at once (the end of a datagram, a closed
    // connection).
    void Flush(std::vector<Piece>& out);

    // Milliseconds until Expire would give something up; -1 when nothing
    // waits.
    int MsUntilExpiry(uint64_t nowMs) const;

  private:
    // When a byte was fed: tick and wall time.
    struct Stamp {
        uint64_t ms;
        int64_t us;
    };

    void Take(uint8_t b, Stamp at, std::vector<Piece>& out);
    void Skip(uint8_t b, Stamp at, std::vector<Piece>& out);
    void EmitSkipped(std::vector<Piece>& out);
    void EmitFrame(std::vector<Piece>& out);
    bool Waiting() const;

    SplitRules m_rules;
    NoiseCut m_noise;
    int m_nIdleMs;
    uint64_t m_nLastMs = 0; // tick of the last feed that brought bytes
    std::vector<uint8_t> m_frame;
    // When each header byte came: a header that proves to be noise is
    // scanned again, and a frame may start at any of its bytes.
    Stamp m_head[FRAME_HEADER] = {};
    std::vector<uint8_t> m_skipped;
    Stamp m_skippedAt = {};
};
