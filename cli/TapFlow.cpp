/*
 * Implements CTapFlow's bounded queue and the raw read and write helpers behind a Put. Forward
 * hands new bytes straight to the destination when nothing waits, and otherwise queues them behind
 * the waiting bytes. Drain empties the queue front first, keeping a partial offset into the first
 * chunk. TapRead and TapWrite map EWOULDBLOCK and EINTR to -EAGAIN, which both methods treat as
 * "try later".
 */
#include "cli/TapFlow.h"

#include <unistd.h>

#include <cerrno>

int CTapFlow::Forward(const uint8_t* p, int n, const Put& put, int64_t nowMs) {
    // While bytes wait, new ones go behind them and never past them, so order is kept.
    if (!Empty()) {
        Keep(p, n, nowMs);
        return Drain(put, nowMs);
    }
    const int took = put(p, n);
    if (took == -EAGAIN) {
        Keep(p, n, nowMs);
        return 0;
    }
    if (took < 0)
        return took;
    // A short take keeps only the rest, for example n = 10 and took = 4 keep 6 bytes.
    if (took < n)
        Keep(p + took, n - took, nowMs);
    return 0;
}

int CTapFlow::Drain(const Put& put, int64_t nowMs) {
    while (!m_chunks.empty()) {
        const std::vector<uint8_t>& front = m_chunks.front();
        const int left = static_cast<int>(front.size() - m_nFrontDone);
        const int took = put(front.data() + m_nFrontDone, left);
        // A take of 0 is treated like -EAGAIN, so Drain stops instead of looping.
        if (took == -EAGAIN || took == 0)
            return 0;
        if (took < 0) {
            Clear();
            return took;
        }
        // Only real progress resets the stall clock that StalledMs reads.
        m_nLastMoveMs = nowMs;
        m_nBytes -= took;
        m_nFrontDone += static_cast<size_t>(took);
        if (m_nFrontDone < front.size())
            return 0;
        m_chunks.pop_front();
        m_nFrontDone = 0;
    }
    return 0;
}

void CTapFlow::Clear() {
    m_chunks.clear();
    m_nFrontDone = 0;
    m_nBytes = 0;
}

void CTapFlow::Keep(const uint8_t* p, int n, int64_t nowMs) {
    // The stall clock starts when the queue goes from empty to non-empty; adding to a queue that
    // already holds bytes leaves it alone.
    if (Empty())
        m_nLastMoveMs = nowMs;
    m_chunks.emplace_back(p, p + n);
    m_nBytes += n;
}

int TapRead(int fd, uint8_t* buf, int max) {
    const ssize_t n = read(fd, buf, static_cast<size_t>(max));
    if (n >= 0)
        return static_cast<int>(n);
    return errno == EWOULDBLOCK || errno == EINTR ? -EAGAIN : -errno;
}

int TapWrite(int fd, const uint8_t* p, int n) {
    const ssize_t put = write(fd, p, static_cast<size_t>(n));
    if (put >= 0)
        return static_cast<int>(put);
    return errno == EWOULDBLOCK || errno == EINTR ? -EAGAIN : -errno;
}

CTapFlow::Put TapWriteTo(int fd) {
    return [fd](const uint8_t* p, int n) { return TapWrite(fd, p, n); };
}
