/*
 * Splits a byte stream into frame, noise and dropped pieces one byte at a time. Take collects
 * bytes from a start byte onward, and any other byte goes to the current noise run through Skip.
 * Once five header bytes are in, the length field either completes the frame at its announced size
 * or exposes the start byte as noise, in which case the header is scanned again. The idle clock
 * m_nLastMs, which Feed sets, lets Expire and Flush give up whatever is still waiting.
 */
#include "protocol/FrameSplitter.h"

#include <algorithm>
#include <cstring>

#include "protocol/FrameReader.h"
#include "protocol/Limits.h"

namespace {

// The largest reply the host takes: its receive buffer holds the frame and
// the reader's closing zero.
constexpr int REPLY_MAX_DATA = FRAME_BUF_SIZE - 1 - FRAME_OVERHEAD;

} // namespace

const SplitRules REQUEST_SPLIT = {FRAME_REQUEST_START, FRAME_REQUEST_END, FRAME_MAX_DATA,
                                  RES_NOT_FRAME};
const SplitRules REPLY_SPLIT = {FRAME_REPLY_START, FRAME_REPLY_END, REPLY_MAX_DATA, RES_NOT_FRAME};

CFrameSplitter::CFrameSplitter(const SplitRules& rules, NoiseCut noise, int idleMs)
    : m_rules(rules), m_noise(noise), m_nIdleMs(std::max(idleMs, 0)) {}

void CFrameSplitter::EmitSkipped(std::vector<Piece>& out) {
    if (m_skipped.empty())
        return;
    // Stamped with the time of the run's first byte.
    out.push_back({SKIPPED, PIECE_SKIPPED, false, m_skippedAt.ms, m_skipped, m_skippedAt.us});
    m_skipped.clear();
}

void CFrameSplitter::EmitFrame(std::vector<Piece>& out) {
    const int len = static_cast<int>(m_frame.size());
    const int result =
        CheckFrame(m_frame.data(), len, m_rules.startByte, m_rules.endByte, m_rules.endByteError);
    const bool bAck =
        len == static_cast<int>(sizeof AckFrame) && std::memcmp(m_frame.data(), AckFrame, len) == 0;
    out.push_back({FRAME, result, bAck, m_head[0].ms, m_frame, m_head[0].us});
    m_frame.clear();
}

void CFrameSplitter::Skip(uint8_t b, Stamp at, std::vector<Piece>& out) {
    if (m_skipped.empty())
        m_skippedAt = at;
    m_skipped.push_back(b);
    // For example, 2500 noise bytes come out as runs of 1024, 1024 and 452 bytes; the last ends at
    // the next start byte, at expiry or at Flush.
    if (m_noise == NoiseCut::NOISE_RUNS && static_cast<int>(m_skipped.size()) >= NOISE_RUN_MAX)
        EmitSkipped(out);
}

void CFrameSplitter::Take(uint8_t b, Stamp at, std::vector<Piece>& out) {
    if (m_frame.empty()) {
        if (b != m_rules.startByte) {
            Skip(b, at, out);
            return;
        }
        // Closing the noise run here puts its piece in out ahead of the frame that follows.
        EmitSkipped(out);
    }
    if (m_frame.size() < FRAME_HEADER)
        m_head[m_frame.size()] = at;
    m_frame.push_back(b);
    if (m_frame.size() < FRAME_HEADER)
        return;
    // For example, length bytes 0x01 0x20 give 288.
    const int n = (m_frame[3] << 8) | m_frame[4];
    if (n > m_rules.maxData) {
        // Not a frame after all: the start byte was noise, and a real start
        // byte may hide in the header behind it.
        const std::vector<uint8_t> rest(m_frame.begin() + 1, m_frame.end());
        Stamp restAt[FRAME_HEADER - 1];
        std::copy(m_head + 1, m_head + FRAME_HEADER, restAt);
        const uint8_t front = m_frame.front();
        m_frame.clear();
        Skip(front, m_head[0], out);
        for (size_t i = 0; i < rest.size(); ++i)
            Take(rest[i], restAt[i], out);
        return;
    }
    // Emitted as soon as the announced length is reached; a wrong end byte only changes the
    // piece's result.
    if (static_cast<int>(m_frame.size()) == n + FRAME_OVERHEAD)
        EmitFrame(out);
}

void CFrameSplitter::Feed(const uint8_t* p, int n, uint64_t nowMs, int64_t wallUs,
                          std::vector<Piece>& out) {
    // Runs before the new bytes are taken, so a partial frame that has waited too long is dropped
    // ahead of them and stream order is kept.
    Expire(nowMs, out);
    for (int i = 0; i < n; ++i)
        Take(p[i], {nowMs, wallUs}, out);
    if (m_noise == NoiseCut::NOISE_PER_FEED)
        EmitSkipped(out);
    // An empty feed does not restart the idle clock.
    if (n > 0)
        m_nLastMs = nowMs;
}

bool CFrameSplitter::Waiting() const {
    return !m_frame.empty() || !m_skipped.empty();
}

void CFrameSplitter::Expire(uint64_t nowMs, std::vector<Piece>& out) {
    // A tick that goes back gives nothing up.
    if (Waiting() && nowMs > m_nLastMs && nowMs - m_nLastMs > static_cast<uint64_t>(m_nIdleMs))
        Flush(out);
}

void CFrameSplitter::Flush(std::vector<Piece>& out) {
    if (!m_frame.empty()) {
        out.push_back({DROPPED, RES_INTER_TIMEOUT, false, m_head[0].ms, m_frame, m_head[0].us});
        m_frame.clear();
    }
    EmitSkipped(out);
}

int CFrameSplitter::MsUntilExpiry(uint64_t nowMs) const {
    if (!Waiting())
        return -1;
    // The + 1 matches Expire's strict comparison. For example, with a last feed at 1000 and an
    // idle time of 50, due is 1051, and at tick 1040 the result is 11.
    const uint64_t due = m_nLastMs + static_cast<uint64_t>(m_nIdleMs) + 1;
    return due <= nowMs ? 0 : static_cast<int>(std::min<uint64_t>(due - nowMs, INT32_MAX));
}
