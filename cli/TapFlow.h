#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

// One direction of the tap's forward: what its source gave and its
// destination has not taken yet, in order and bounded. The source is read
// only while there is room, so a destination that cannot keep up slows its
// source down instead of losing bytes; one that takes nothing for a while
// shows as stalled.
class CTapFlow {
  public:
    // Bytes a flow holds at most before its source is left unread.
    static constexpr int PENDING_MAX = 65536;

    // Takes up to count bytes, returns how many it took (a datagram: all
    // or nothing), -EAGAIN when it takes none now, or -errno.
    using Put = std::function<int(const uint8_t* data, int count)>;

    // Sends n bytes that came from the source: to put at once when nothing
    // waits before them, what put leaves kept for Drain. Returns 0 or put's
    // -errno (the destination failed; nothing is kept then).
    int Forward(const uint8_t* p, int n, const Put& put, int64_t nowMs);

    // Hands the kept bytes to put, oldest first, until all are gone or put
    // takes nothing more. Returns 0 or put's -errno.
    int Drain(const Put& put, int64_t nowMs);

    bool Empty() const { return m_nBytes == 0; }
    int Pending() const { return m_nBytes; }
    // How many bytes the source may give now.
    int Room() const { return m_nBytes < PENDING_MAX ? PENDING_MAX - m_nBytes : 0; }

    // Milliseconds the destination has taken nothing while bytes waited;
    // 0 when nothing waits.
    int64_t StalledMs(int64_t nowMs) const { return Empty() ? 0 : nowMs - m_nLastMoveMs; }

    // Drops what waits (the connection was reset).
    void Clear();

  private:
    void Keep(const uint8_t* p, int n, int64_t nowMs);

    std::deque<std::vector<uint8_t>> m_chunks;
    size_t m_nFrontDone = 0; // bytes of the first chunk already taken
    int m_nBytes = 0;
    int64_t m_nLastMoveMs = 0;
};

// One plain read of fd: the count, 0 at the end (on a tty: nothing waits),
// -EAGAIN, or -errno.
int TapRead(int fd, uint8_t* buf, int max);

// One plain write to fd, as a Put counts it.
int TapWrite(int fd, const uint8_t* p, int n);

// A Put that writes to fd.
CTapFlow::Put TapWriteTo(int fd);
