// The tap's TCP line: each client of the listen socket and its own
// connection to the terminal.
#include "cli/TapSession.h"

#include <unistd.h>

#include <cerrno>

#include "comm/CaptureTap.h"
#include "comm/Clock.h"
#include "comm/NetDriver.h"
#include "protocol/Channel.h"

namespace {

// What the flow of bytes read from the host or the terminal is called in
// the view.
TapDirection FromHost(bool bHost) {
    // The direction names where the bytes go, not where they came from: bytes read from the host
    // travel to the terminal, so a host read shows as TAP_TO_TERMINAL.
    return bHost ? TAP_TO_TERMINAL : TAP_TO_HOST;
}

} // namespace

// Each entry's index is recorded as it is pushed: the listen socket's in m_nListenPoll, then two
// per client in TERM, HOST order in c.poll. A side is polled for input only while its read has not
// ended and the flow toward its peer has room, so a slow reader holds back reads from the other
// side instead of growing the buffer. Output is asked for only while bytes wait for that side.
void CTapSession::AddClientPolls(std::vector<pollfd>& fds) {
    m_nListenPoll = fds.size();
    const bool bPaused = NowMs() < m_nAcceptPausedUntilMs;
    // While accepts are paused the listen socket stays in the set with no events, so the indices
    // after it keep their places; the pause lapses on its own once NowMs passes
    // m_nAcceptPausedUntilMs.
    fds.push_back({m_nListenFd, static_cast<short>(bPaused ? 0 : POLLIN), 0});
    for (TcpClient& c : m_clients) {
        for (Side side : {TERM, HOST}) {
            c.poll[side] = fds.size();
            const CTapFlow& from = c.toward[Other(side)];
            short ev = static_cast<short>((!c.bEnded[side] && from.Room() > 0 ? POLLIN : 0) |
                                          (c.toward[side].Empty() ? 0 : POLLOUT));
            // Until the connect is done: its outcome, and a host that goes.
            if (c.bConnecting)
                ev = side == TERM ? POLLOUT : 0;
            // During a connect the host side asks for no events, yet poll still reports POLLHUP
            // and POLLERR on it, which is how HandleClient sees a host that leaves early.
            fds.push_back({c.fd[side], ev, 0});
        }
    }
}

void CTapSession::Accept() {
    // Takes every waiting client in one call and stops at -EAGAIN, an empty backlog, or
    // -ECONNABORTED, a client that left before it was taken.
    for (;;) {
        TapPeer host;
        const int fd = TapAccept(m_nListenFd, host);
        if (fd == -EAGAIN || fd == -ECONNABORTED)
            return;
        if (fd < 0) {
            // Out of descriptors, say: the client waits in the backlog a while.
            m_nAcceptPausedUntilMs = NowMs() + ACCEPT_PAUSE_MS;
            return Note("cannot take a client (" + TapReason(fd) + ")", true);
        }
        // The view link is added before the connect starts, so even a connect that fails at once
        // is shown and closed under the client's own number.
        TcpClient& c = m_clients.emplace_back();
        c.fd[HOST] = fd;
        c.host = host;
        int captureRc = 0;
        c.link = m_view.AddLink(CaptureChannelName(CH_TCP, m_nTermPort, m_strTermAddr, 0),
                                "host " + TapPeerText(host), captureRc);
        Viewed(captureRc);
        Note("#" + std::to_string(c.link) + " host " + TapPeerText(host) + " connected");
        c.fd[TERM] = TapConnectStart(m_strTermAddr, m_nTermPort);
        // The connect does not block: its outcome arrives later as POLLOUT on the terminal's side,
        // handled in HandleClient, and CheckClients gives it up once connectDeadlineMs has passed.
        c.connectDeadlineMs = NowMs() + TCP_CONNECT_TIMEOUT_MS;
        // A connect that fails at once ends the client here; it stays in m_clients marked bDone
        // until CheckClients removes it, and the loop goes on to the next waiting client.
        if (c.fd[TERM] < 0) {
            const int err = c.fd[TERM];
            c.fd[TERM] = -1;
            EndClient(c,
                      "no connection to the terminal " + m_opt.strTcp + " (" + TapReason(err) +
                          "): host connection closed",
                      true);
        }
    }
}

// Writes come first, so waiting bytes drain before new reads add to them; then reads, host first;
// PassEnds runs last, after this round's drains may have emptied a flow. Lost and EndClient can
// end the client at any step, hence each bDone check.
void CTapSession::HandleClient(TcpClient& c, short hostEvents, short termEvents) {
    if (c.bConnecting) {
        if (hostEvents & (POLLHUP | POLLERR))
            return EndClient(c, "the host went away before the terminal answered", false);
        if (termEvents == 0)
            return;
        const int rc = TapConnectResult(c.fd[TERM]);
        if (rc != 0)
            return EndClient(c,
                             "no connection to the terminal " + m_opt.strTcp + " (" +
                                 TapReason(rc) + "): host connection closed",
                             true);
        c.bConnecting = false;
        return;
    }
    const int64_t now = NowMs();
    // Indexed by Side, TERM = 0 and HOST = 1, so events[side] belongs to c.fd[side].
    const short events[2] = {termEvents, hostEvents};
    for (Side side : {TERM, HOST}) {
        if (c.bDone)
            return;
        if (events[side] & POLLOUT) {
            const int rc = c.toward[side].Drain(TapWriteTo(c.fd[side]), now);
            if (rc != 0)
                Lost(c, side, rc);
        }
    }
    for (Side side : {HOST, TERM}) {
        if (c.bDone)
            return;
        const short ev = events[side];
        // A hang-up on a side whose read already ended is a loss. Before that, POLLHUP goes to
        // ReadClient so the last bytes and the end of the stream are still read.
        if ((ev & POLLERR) || (c.bEnded[side] && (ev & POLLHUP)))
            Lost(c, side, TapConnectResult(c.fd[side]));
        else if (!c.bEnded[side] && (ev & (POLLIN | POLLHUP)))
            ReadClient(c, side);
    }
    if (!c.bDone)
        PassEnds(c);
}

void CTapSession::ReadClient(TcpClient& c, Side side) {
    const Side other = Other(side);
    CTapFlow& flow = c.toward[other];
    // At least one byte is asked for even when Room is 0, which happens when POLLHUP alone brings
    // this call, so the end of the stream can still be seen.
    const int n = TapRead(c.fd[side], m_buf, std::max(1, std::min(flow.Room(), READ_MAX)));
    if (n == -EAGAIN)
        return;
    if (n < 0)
        return Lost(c, side, n);
    // A read of 0 is the end of the stream; firstEnded is only set while the other side has not
    // ended, so it keeps the side that ended first for the closing note.
    if (n == 0) {
        if (!c.bEnded[other])
            c.firstEnded = side;
        c.bEnded[side] = true;
        return;
    }
    // Forward comes before Show, so the view sees the bytes only after they went on; a failed
    // write is a loss of the side written to, not the side read.
    const int rc = flow.Forward(m_buf, n, TapWriteTo(c.fd[other]), NowMs());
    Show(c.link, FromHost(side == HOST), m_buf, n);
    if (rc != 0)
        Lost(c, other, rc);
}

// An end read on one side goes to the other once the bytes before it have.
void CTapSession::PassEnds(TcpClient& c) {
    for (Side side : {TERM, HOST}) {
        const Side other = Other(side);
        // The shutdown waits until the flow toward the other side is empty, so every byte read
        // before the end reaches it first; bShut keeps it to one shutdown per side.
        if (c.bEnded[side] && !c.bShut[other] && c.toward[other].Empty()) {
            TapShutdownWrite(c.fd[other]);
            c.bShut[other] = true;
        }
    }
    // Both directions shut is a normal end, e.g. "closed by the host" when the host's read ended
    // first.
    if (c.bShut[TERM] && c.bShut[HOST])
        EndClient(c, std::string("closed by ") + SIDE_NAMES[c.firstEnded], false);
}

// side failed (reset, gone): the other side is reset too.
void CTapSession::Lost(TcpClient& c, Side side, int err) {
    const Side other = Other(side);
    // The other side is reset and dropped here; the failing side keeps its descriptor, which
    // EndClient then closes or resets.
    TapReset(c.fd[other]);
    c.fd[other] = -1;
    std::string text = std::string(SIDE_NAMES[side]) + " lost the connection";
    if (err != 0)
        text += " (" + TapReason(err) + ")";
    // A peer's reset is passed on as it came; any other loss is a fault.
    const bool bReset = err == -ECONNRESET || err == -EPIPE;
    EndClient(c, text + ": the connection of " + SIDE_NAMES[other] + " reset", !bReset);
}

void CTapSession::EndClient(TcpClient& c, const std::string& text, bool bError) {
    const int64_t now = NowMs();
    // CloseLink shows what the link's splitters still hold, and it must run before the descriptors
    // go so no piece is lost.
    Viewed(m_view.CloseLink(c.link, static_cast<uint64_t>(now), WallUs()));
    for (Side side : {TERM, HOST}) {
        if (c.fd[side] < 0)
            continue;
        // A connection given up is reset, one that ended is closed.
        if (bError || c.bConnecting)
            TapReset(c.fd[side]);
        else
            close(c.fd[side]);
        c.fd[side] = -1;
    }
    // The entry stays in m_clients until CheckClients removes it, so callers that still hold c can
    // test bDone.
    c.bDone = true;
    Note("#" + std::to_string(c.link) + " " + text, bError);
}

// Gives up connects that took too long and connections a side stopped
// reading.
void CTapSession::CheckClients(int64_t nowMs) {
    for (TcpClient& c : m_clients) {
        // Only a client still connecting has a deadline; one that already ended also has its
        // descriptors at -1, and EndClient would close its link a second time.
        if (c.bConnecting && nowMs >= c.connectDeadlineMs) {
            EndClient(c,
                      "no connection to the terminal " + m_opt.strTcp + " within " +
                          std::to_string(TCP_CONNECT_TIMEOUT_MS) + " ms: host connection closed",
                      true);
            continue;
        }
        for (Side side : {TERM, HOST}) {
            // The bDone check keeps a second stalled flow from ending the same client twice.
            if (!c.bDone && c.toward[side].StalledMs(nowMs) >= SEND_STALL_MS)
                EndClient(c, std::string(SIDE_NAMES[side]) + StalledText() + ": connection ended",
                          true);
        }
    }
    // Clients are removed only here, after the loop over them has finished.
    m_clients.remove_if([](const TcpClient& c) { return c.bDone; });
}
