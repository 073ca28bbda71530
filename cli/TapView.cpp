/*
 * Turns forwarded bytes into shown lines and capture packets. Each link keeps one frame splitter
 * per direction: Bytes feeds them, Expire takes what has waited past the frame time-out, and
 * CloseLink flushes what is left before marking the link closed. Show makes every piece a capture
 * packet, when the link has an interface, and a text line, when not quiet. AddLink's return value
 * is the index into m_links that every later call names; links are only marked closed, never
 * removed, so numbers stay unique for the whole run.
 */
#include "cli/TapView.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

// The longest WriteLine waits on a reader that is not taking lines before the rest of the line is
// dropped.
constexpr int LINE_WAIT_MS = 1000;

const char* DirectionText(TapDirection dir) {
    return dir == TAP_TO_TERMINAL ? "host>term" : "term>host";
}

// A whole frame with a positive result reads "ack" or "ok"; anything else takes the same text the
// capture packet gets as its comment.
std::string Verdict(const CFrameSplitter::Piece& piece) {
    if (piece.kind == CFrameSplitter::FRAME && piece.nResult > 0)
        return piece.bAck ? "ack" : "ok";
    return CapturePieceComment(piece.nResult);
}

} // namespace

std::string TapLine(int64_t wallUs, int link, TapDirection dir,
                    const CFrameSplitter::Piece& piece) {
    time_t seconds = static_cast<time_t>(wallUs / 1000000);
    int64_t micros = wallUs % 1000000;
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder: e.g.
    // wallUs = -1 gives seconds 0, micros -1, corrected to seconds -1, micros 999999.
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    tm local{};
    localtime_r(&seconds, &local);
    const int len = static_cast<int>(piece.bytes.size());
    char head[64];
    std::snprintf(head, sizeof head, "%02d:%02d:%02d.%06lld #%d %s %4d ", local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<long long>(micros), link,
                  DirectionText(dir), len);
    return head + HexCells(piece.bytes.data(), len) + "  " + Verdict(piece);
}

CTapView::CTapView(const TapViewOptions& options) : m_options(options) {}

int CTapView::AddLink(const std::string& name, const std::string& description, int& captureRc) {
    int iface = -1;
    captureRc = 0;
    if (m_options.pCapture != nullptr) {
        iface = m_options.pCapture->AddInterface(name, description);
        // A capture that cannot add the interface leaves iface at -1: the link is still added and
        // shown, and Show then records nothing for it.
        captureRc = iface < 0 ? iface : 0;
    }
    const int idle = m_options.frameTimeoutMs;
    m_links.push_back({iface,
                       true,
                       {CFrameSplitter(REQUEST_SPLIT, NoiseCut::NOISE_RUNS, idle),
                        CFrameSplitter(REPLY_SPLIT, NoiseCut::NOISE_RUNS, idle)}});
    // Links are numbered from 0 in the order they were added.
    return static_cast<int>(m_links.size()) - 1;
}

int CTapView::Bytes(int link, TapDirection dir, const uint8_t* p, int n, uint64_t nowMs,
                    int64_t wallUs, bool bDatagram) {
    if (link < 0 || link >= static_cast<int>(m_links.size()) || !m_links[link].bOpen ||
        (dir != TAP_TO_TERMINAL && dir != TAP_TO_HOST) || n < 0 || (n > 0 && p == nullptr))
        return -EINVAL;
    // Nothing would show or record the pieces: the bytes are not cut at all.
    if (m_options.bQuiet && m_options.pCapture == nullptr)
        return 0;
    // Splitters are indexed by TapDirection: 0, toward the terminal, cuts requests; 1 cuts
    // replies.
    CFrameSplitter& splitter = m_links[link].splitters[dir];
    std::vector<CFrameSplitter::Piece> pieces;
    splitter.Feed(p, n, nowMs, wallUs, pieces);
    // A datagram is whole, so a frame it leaves open is flushed at once instead of waiting for the
    // time-out.
    if (bDatagram)
        splitter.Flush(pieces);
    return Show(link, dir, pieces);
}

int CTapView::Expire(uint64_t nowMs, int64_t) {
    int rc = 0;
    std::vector<CFrameSplitter::Piece> pieces;
    for (int link = 0; link < static_cast<int>(m_links.size()); ++link) {
        if (!m_links[link].bOpen)
            continue;
        for (TapDirection dir : {TAP_TO_TERMINAL, TAP_TO_HOST}) {
            pieces.clear();
            m_links[link].splitters[dir].Expire(nowMs, pieces);
            const int shown = Show(link, dir, pieces);
            // The first capture error is kept while the remaining links and directions are still
            // shown.
            rc = rc != 0 ? rc : shown;
        }
    }
    return rc;
}

int CTapView::CloseLink(int link, uint64_t, int64_t) {
    if (link < 0 || link >= static_cast<int>(m_links.size()) || !m_links[link].bOpen)
        return -EINVAL;
    int rc = 0;
    for (TapDirection dir : {TAP_TO_TERMINAL, TAP_TO_HOST}) {
        std::vector<CFrameSplitter::Piece> pieces;
        m_links[link].splitters[dir].Flush(pieces);
        const int shown = Show(link, dir, pieces);
        rc = rc != 0 ? rc : shown;
    }
    // Closed only after the flush, because Bytes and Show would refuse nothing, but the flushed
    // pieces must still be shown under this link.
    m_links[link].bOpen = false;
    return rc;
}

int CTapView::MsUntilExpiry(uint64_t nowMs) const {
    int least = -1;
    for (const Link& l : m_links) {
        if (!l.bOpen)
            continue;
        for (const CFrameSplitter& s : l.splitters) {
            const int ms = s.MsUntilExpiry(nowMs);
            // -1 stands for nothing waiting, so the smallest non-negative value over all open
            // splitters wins.
            if (ms >= 0 && (least < 0 || ms < least))
                least = ms;
        }
    }
    return least;
}

void CTapView::Note(const std::string& text, bool bError) {
    if (m_options.bQuiet && !bError)
        return;
    WriteLine("# " + text);
}

int CTapView::Show(int link, TapDirection dir, const std::vector<CFrameSplitter::Piece>& pieces) {
    int rc = 0;
    const Link& l = m_links[link];
    for (const CFrameSplitter::Piece& piece : pieces) {
        // nIface is 0 or more only when a capture exists and took the interface, so pCapture is
        // set whenever this branch runs.
        if (l.nIface >= 0) {
            const int recorded = m_options.pCapture->Packet(
                l.nIface, dir == TAP_TO_TERMINAL ? CAPTURE_OUT : CAPTURE_IN, piece.firstUs,
                piece.bytes.data(), static_cast<int>(piece.bytes.size()),
                CapturePieceComment(piece.nResult));
            rc = rc != 0 ? rc : recorded;
        }
        if (!m_options.bQuiet)
            WriteLine(TapLine(piece.firstUs, link, dir, piece));
    }
    return rc;
}

void CTapView::WriteLine(std::string line) {
    line += '\n';
    // One write as a rule; a pipe that takes the line in parts gets the
    // rest. Lines are no part of the line being tapped: a reader that does
    // not take one within LINE_WAIT_MS loses it rather than hold the
    // forwarding up.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(m_options.linesFd, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // An interrupted write is retried at once.
        if (n < 0 && errno == EINTR)
            continue;
        pollfd p{m_options.linesFd, POLLOUT, 0};
        // EAGAIN waits up to LINE_WAIT_MS for room and then tries again. A zero write, any other
        // error or a poll that times out drops the rest of the line.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || poll(&p, 1, LINE_WAIT_MS) != 1)
            return;
    }
}
