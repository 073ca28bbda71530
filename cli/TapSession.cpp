// The tap's loop, its serial and UDP lines, and what the view gets.
#include "cli/TapSession.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/CliText.h"
#include "comm/CaptureTap.h"
#include "comm/Clock.h"
#include "comm/NetAddress.h"
#include "comm/NetDriver.h"
#include "comm/SerialPort.h"
#include "comm/WholeFile.h"
#include "protocol/Channel.h"
#include "protocol/StatusText.h"

namespace {

constexpr char PROGRAM[] = "quillmark-cli tap";
constexpr int EXIT_LINE_FAILED = 1;

// Returns -1 when nothing is queued, since nothing can stall; otherwise the ms left before the
// flow has been stalled for SEND_STALL_MS, never below 0, so a flow already past the limit makes
// poll return at once and CheckTimers end the tap.
int64_t StallLeftMs(const CTapFlow& flow, int64_t nowMs) {
    return flow.Empty() ? -1 : std::max<int64_t>(0, SEND_STALL_MS - flow.StalledMs(nowMs));
}

// The shorter of two waits, -1 meaning none.
int64_t Sooner(int64_t a, int64_t b) {
    // Sooner(-1, 50) is 50, Sooner(30, -1) is 30, Sooner(30, 50) is 30; two -1 give -1.
    if (a < 0)
        return b;
    return b < 0 ? a : std::min(a, b);
}

} // namespace

// Text for messages: "-" gives "on standard output", an empty file name gives the descriptor, e.g.
// "on descriptor 5".
std::string TapCaptureName(const TapOptions& o) {
    if (o.strCapture == "-")
        return "on standard output";
    return o.strCapture.empty() ? "on descriptor " + std::to_string(o.nCaptureFd) : o.strCapture;
}

std::string TapReason(int err) {
    // Takes either sign, so both -errno results and plain errno values give the same text.
    return std::strerror(err < 0 ? -err : err);
}

// ---- opening ------------------------------------------------------------

int CTapSession::Open() {
    // CheckOptions has already made sure exactly one terminal side is set and its ADDR:PORT
    // parses, so the results of ParseEndpoint are not checked here.
    if (!m_opt.strSerial.empty())
        return OpenSerial();
    if (!m_opt.strTcp.empty()) {
        ParseEndpoint(m_opt.strTcp, m_strTermAddr, m_nTermPort);
        return OpenTcp();
    }
    ParseEndpoint(m_opt.strUdp, m_strTermAddr, m_nTermPort);
    return OpenUdp();
}

int CTapSession::OpenSerial() {
    m_strDevice = m_opt.strSerial;
    // A device with no number is bound as number 0; that number then goes into the messages and
    // the capture's channel name.
    int com = ComNumberOfDevice(m_strDevice.c_str());
    if (com < 0) {
        com = 0;
        ComBindDevice(com, m_strDevice.c_str());
    }
    const int err = ComOpenDevice(m_strDevice.c_str(), m_opt.nBaud, m_nPortFd);
    if (err != 0) {
        std::fprintf(stderr, "%s (%s)%s\n", OpenPortFailedText(com).c_str(), m_strDevice.c_str(),
                     OsReasonText(err).c_str());
        return EXIT_LINE_FAILED;
    }
    bool bTookOver = false;
    // The pseudo-terminal is made at the same speed as the real port, so the host starts with the
    // settings the port already has.
    const int rc = TapOpenPty(m_opt.strLink, m_opt.nBaud, m_pty, bTookOver);
    if (rc != 0) {
        const std::string& link = m_opt.strLink;
        if (rc == -EEXIST)
            std::fprintf(stderr,
                         "%s: %s exists; --link needs a path that does not (a link left by a "
                         "tap that was killed is taken over)\n",
                         PROGRAM, link.c_str());
        else if (rc == -ENOENT || rc == -ENOTDIR)
            std::fprintf(stderr, "%s: cannot create the link %s: the folder %s does not exist\n",
                         PROGRAM, link.c_str(),
                         std::filesystem::path(link).parent_path().string().c_str());
        else
            std::fprintf(stderr, "%s: cannot create the link %s (%s)\n", PROGRAM, link.c_str(),
                         TapReason(rc).c_str());
        return EXIT_LINE_FAILED;
    }
    // Matches what the pseudo-terminal was made with (one stop bit), so MirrorSettings applies
    // only what the host really changes.
    m_settings = {m_opt.nBaud, false};
    int captureRc = 0;
    // A capture that fails to record the new link is reported through Viewed but does not stop the
    // tap.
    m_nLink = m_view.AddLink(CaptureChannelName(CH_SERIAL, com, {}, m_opt.nBaud),
                             "host side: " + m_pty.link + " -> " + m_pty.slavePath, captureRc);
    Viewed(captureRc);
    if (bTookOver)
        Note("took over " + m_pty.link + ", left by a tap that ended");
    Note("link " + m_pty.link + " -> " + m_pty.slavePath);
    return 0;
}

int CTapSession::OpenTcp() {
    std::string addr;
    int port = 0;
    ParseEndpoint(m_opt.strListen, addr, port);
    TapPeer bound;
    m_nListenFd = TapListenTcp(addr, port, bound);
    if (m_nListenFd < 0) {
        std::fprintf(stderr, "%s: cannot listen on %s (%s)\n", PROGRAM, m_opt.strListen.c_str(),
                     TapReason(m_nListenFd).c_str());
        return EXIT_LINE_FAILED;
    }
    return WritePortFile(bound);
}

int CTapSession::OpenUdp() {
    std::string addr;
    int port = 0;
    ParseEndpoint(m_opt.strListen, addr, port);
    TapPeer bound;
    // The host side is a bound socket that takes datagrams from any host; the terminal side is
    // connected, so reads on it come only from the terminal and its refusals come back as
    // -ECONNREFUSED.
    m_nHostSock = TapBindUdp(addr, port, bound);
    if (m_nHostSock < 0) {
        std::fprintf(stderr, "%s: cannot bind %s (%s)\n", PROGRAM, m_opt.strListen.c_str(),
                     TapReason(m_nHostSock).c_str());
        return EXIT_LINE_FAILED;
    }
    // On failure here the host socket stays open until Close closes it.
    m_nTermSock = TapConnectUdp(m_strTermAddr, m_nTermPort);
    if (m_nTermSock < 0) {
        std::fprintf(stderr, "%s: cannot open a socket to %s (%s)\n", PROGRAM, m_opt.strUdp.c_str(),
                     TapReason(m_nTermSock).c_str());
        return EXIT_LINE_FAILED;
    }
    int captureRc = 0;
    m_nLink = m_view.AddLink(CaptureChannelName(CH_UDP, m_nTermPort, m_strTermAddr, 0),
                             "host side: " + TapPeerText(bound), captureRc);
    Viewed(captureRc);
    return WritePortFile(bound);
}

// The file is written only after the socket is bound, so a script that reads it can use the
// address at once.
int CTapSession::WritePortFile(const TapPeer& bound) {
    const std::string text = TapPeerText(bound);
    if (!m_opt.strPortFile.empty()) {
        std::string line = text;
        line[line.rfind(':')] = ' ';
        const int rc = WriteWholeFile(m_opt.strPortFile, line + "\n");
        if (rc != 0) {
            std::fprintf(stderr, "%s: cannot write %s (%s)\n", PROGRAM, m_opt.strPortFile.c_str(),
                         TapReason(rc).c_str());
            return EXIT_LINE_FAILED;
        }
    }
    Note("listening on " + text);
    return 0;
}

// ---- the loop -------------------------------------------------------------

int CTapSession::Run(int stopFd, int captureFd) {
    // The list is rebuilt on each pass because the descriptors and the events asked for depend on
    // how full the queues are.
    std::vector<pollfd> fds;
    while (!m_bEnd) {
        fds.clear();
        // The stop pipe is always at index 0 and the capture at index 1; the tests below rely on
        // these places.
        fds.push_back({stopFd, POLLIN, 0});
        // A pipe whose reader has gone reports an error: no need to wait
        // for traffic to find out.
        fds.push_back({captureFd, 0, 0});
        AddPolls(fds);
        // poll's time-out is the nearest deadline, so expiry and stall checks run on time even
        // with no traffic.
        const int64_t wait = WaitMs(NowMs());
        const int rc = poll(fds.data(), fds.size(), static_cast<int>(wait));
        // EINTR comes from a signal: the loop goes on, and the stop byte the handler wrote is seen
        // on the next poll.
        if (rc < 0 && errno != EINTR) {
            Fail(std::string("poll: ") + std::strerror(errno));
            break;
        }
        // A stop ends the loop with m_nStatus unchanged, 0 unless a fault was recorded.
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents != 0) {
            Viewed(-EPIPE);
            break;
        }
        // After a time-out or EINTR no descriptor is handled, but partial frames still expire and
        // timers are still checked.
        if (rc > 0)
            Handle(fds);
        const int64_t now = NowMs();
        Viewed(m_view.Expire(static_cast<uint64_t>(now), WallUs()));
        CheckTimers(now);
    }
    return m_nStatus;
}

void CTapSession::AddPolls(std::vector<pollfd>& fds) {
    // With neither a serial port nor a UDP terminal socket, the session is in TCP mode.
    if (m_nPortFd < 0 && m_nTermSock < 0)
        return AddClientPolls(fds);
    // Indexed by Side. Serial: the port is the terminal and the pseudo-terminal master the host.
    // UDP: the connected socket is the terminal and the bound one the host.
    const int sideFds[2] = {m_nPortFd >= 0 ? m_nPortFd : m_nTermSock,
                            m_nPortFd >= 0 ? m_pty.master : m_nHostSock};
    for (Side side : {TERM, HOST}) {
        m_poll[side] = fds.size();
        // m_toward[side] holds bytes going to side. A side is read only while the queue toward the
        // other side has room, so a slow destination holds its source back. A side is polled for
        // writing only while bytes wait for it.
        const short ev = static_cast<short>((m_toward[Other(side)].Room() > 0 ? POLLIN : 0) |
                                            (m_toward[side].Empty() ? 0 : POLLOUT));
        fds.push_back({sideFds[side], ev, 0});
    }
}

void CTapSession::Handle(const std::vector<pollfd>& fds) {
    // HandleUdp takes the host's events first, the reverse of HandleSerial.
    if (m_nPortFd >= 0)
        return HandleSerial(fds[m_poll[TERM]].revents, fds[m_poll[HOST]].revents);
    if (m_nTermSock >= 0)
        return HandleUdp(fds[m_poll[HOST]].revents, fds[m_poll[TERM]].revents);
    // Once a client's fault has ended the tap, the remaining clients are skipped. Finished clients
    // are removed only after the loop, so the list is not changed while it is walked.
    for (TcpClient& c : m_clients) {
        if (!m_bEnd)
            HandleClient(c, fds[c.poll[HOST]].revents, fds[c.poll[TERM]].revents);
    }
    m_clients.remove_if([](const TcpClient& c) { return c.bDone; });
    if (!m_bEnd && fds[m_nListenPoll].revents != 0)
        Accept();
}

// The poll's time-out: the next partial frame to show, the next stall or
// connect to give up; -1 (none) when nothing waits.
int64_t CTapSession::WaitMs(int64_t nowMs) const {
    // Each wait is combined with Sooner, so any -1 (nothing waiting) is passed over.
    int64_t wait = m_view.MsUntilExpiry(static_cast<uint64_t>(nowMs));
    for (const CTapFlow& f : m_toward)
        wait = Sooner(wait, StallLeftMs(f, nowMs));
    if (nowMs < m_nAcceptPausedUntilMs)
        wait = Sooner(wait, m_nAcceptPausedUntilMs - nowMs);
    for (const TcpClient& c : m_clients) {
        if (c.bConnecting)
            wait = Sooner(wait, std::max<int64_t>(0, c.connectDeadlineMs - nowMs));
        for (const CTapFlow& f : c.toward)
            wait = Sooner(wait, StallLeftMs(f, nowMs));
    }
    return wait;
}

std::string CTapSession::StalledText() {
    return " has taken nothing for " + std::to_string(SEND_STALL_MS) + " ms";
}

void CTapSession::CheckTimers(int64_t nowMs) {
    for (Side side : {TERM, HOST}) {
        // A queue stalled for SEND_STALL_MS or more ends the tap; returning at once also skips the
        // client checks.
        if (m_toward[side].StalledMs(nowMs) >= SEND_STALL_MS)
            return Fail(std::string(SIDE_NAMES[side]) + StalledText() + ": the tap ends");
    }
    CheckClients(nowMs);
}

// ---- serial -------------------------------------------------------------

void CTapSession::HandleSerial(short portEvents, short masterEvents) {
    const int64_t now = NowMs();
    // Queued bytes are written before anything new is read, so bytes go out in the order they
    // came.
    if ((masterEvents & POLLOUT) && m_toward[HOST].Drain(TapWriteTo(m_pty.master), now) != 0)
        return Fail("the pseudo-terminal " + m_pty.slavePath + " failed");
    if ((portEvents & POLLOUT) && m_toward[TERM].Drain(TapWriteTo(m_nPortFd), now) != 0)
        return Fail("the serial port " + m_strDevice + " failed: the tap ends");

    if (portEvents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        // The read is capped at the room left toward the host, so Forward is never given more than
        // its queue takes, and at READ_MAX.
        const int n = TapRead(m_nPortFd, m_buf, std::min(m_toward[HOST].Room(), READ_MAX));
        if (n > 0) {
            if (m_toward[HOST].Forward(m_buf, n, TapWriteTo(m_pty.master), now) != 0)
                return Fail("the pseudo-terminal " + m_pty.slavePath + " failed");
            // Bytes are forwarded before they are shown, so showing them never delays the line.
            Show(m_nLink, TAP_TO_HOST, m_buf, n);
        } else if ((n < 0 && n != -EAGAIN) || (portEvents & (POLLHUP | POLLERR | POLLNVAL))) {
            // A hung-up tty reads 0 forever; without the hang-up, 0 is no data.
            return Fail("the serial port " + m_strDevice + " hung up: the tap ends" +
                        (n < 0 && n != -EAGAIN ? " (" + TapReason(n) + ")" : ""));
        }
    }
    if (masterEvents & POLLIN) {
        bool bSettings = false;
        // One more than the room, for packet mode's lead byte: a room of 10 asks for 11 and gets
        // at most 10 data bytes.
        const int room = std::min(m_toward[TERM].Room(), READ_MAX) + 1;
        const int n = TapReadMaster(m_pty, m_buf, room, bSettings);
        // A settings report comes back with n of 0, so it is handled before the data test.
        if (bSettings)
            MirrorSettings();
        if (n > 0) {
            if (m_toward[TERM].Forward(m_buf, n, TapWriteTo(m_nPortFd), now) != 0)
                return Fail("the serial port " + m_strDevice + " failed: the tap ends");
            Show(m_nLink, TAP_TO_TERMINAL, m_buf, n);
        } else if (n < 0 && n != -EAGAIN) {
            return Fail("the pseudo-terminal " + m_pty.slavePath + " failed (" + TapReason(n) +
                        ")");
        }
    }
}

void CTapSession::MirrorSettings() {
    TapLineSettings s;
    const int rc = TapReadHostSettings(m_pty, s);
    if (rc != 0)
        return Note("cannot read the settings of " + m_pty.slavePath + " (" + TapReason(rc) + ")",
                    true);
    // A report that leaves speed and stop bits as they were changes nothing on the real port.
    if (s == m_settings)
        return;
    // Stored before applying, so settings the port refuses are noted once and not tried again on
    // each later report.
    m_settings = s;
    const std::string text =
        std::to_string(s.nBaud) + " baud, " + (s.bTwoStopBits ? "2 stop bits" : "1 stop bit");
    const int applied = TapApplySettings(m_nPortFd, s);
    if (applied != 0)
        return Note(m_strDevice + " refuses " + text + " (" + TapReason(applied) + ")", true);
    Note("host set " + text + ": " + m_strDevice + " follows");
}

// ---- UDP ------------------------------------------------------------------

void CTapSession::HandleUdp(short hostEvents, short termEvents) {
    const int64_t now = NowMs();
    // Replies go to the last host a datagram came from.
    const CTapFlow::Put toHost = [this](const uint8_t* p, int n) {
        return TapSendTo(m_nHostSock, p, n, m_host);
    };
    // A connected datagram socket reports the refusal of an earlier
    // datagram on its next call: a send failing so is tried once more.
    const CTapFlow::Put toTerm = [this](const uint8_t* p, int n) {
        const int rc = TapWrite(m_nTermSock, p, n);
        return rc == -ECONNREFUSED ? TapWrite(m_nTermSock, p, n) : rc;
    };
    // A send that fails is one datagram lost on a line that may lose
    // datagrams: said, and the tap goes on.
    if ((hostEvents & POLLOUT) && m_toward[HOST].Drain(toHost, now) != 0)
        Note("a datagram to the host " + TapPeerText(m_host) + " failed", true);
    if ((termEvents & POLLOUT) && m_toward[TERM].Drain(toTerm, now) != 0)
        Note("a datagram to the terminal " + m_opt.strUdp + " failed", true);

    if (termEvents & (POLLIN | POLLERR)) {
        const int n = TapRead(m_nTermSock, m_buf, READ_MAX);
        // 0 is an empty datagram, not an end; Show skips it because it has no bytes.
        if (n >= 0) {
            // With no host known there is no address to send to, so the datagram is dropped but
            // still shown.
            if (!m_bHostKnown)
                Note("a datagram from the terminal before any from a host: not forwarded", true);
            else if (m_toward[HOST].Forward(m_buf, n, toHost, now) != 0)
                Note("a datagram to the host " + TapPeerText(m_host) + " failed", true);
            Show(m_nLink, TAP_TO_HOST, m_buf, n, true);
        } else if (n == -ECONNREFUSED) {
            // The refusal of an earlier datagram, reported by ICMP.
            Note("the terminal " + m_opt.strUdp + " refused a datagram: nobody listens there",
                 true);
        } else if (n != -EAGAIN) {
            Note("a datagram from the terminal " + m_opt.strUdp + " failed (" + TapReason(n) + ")",
                 true);
        }
    }
    if (hostEvents & (POLLIN | POLLERR)) {
        TapPeer from;
        const int n = TapRecvFrom(m_nHostSock, m_buf, READ_MAX, from);
        if (n >= 0) {
            // The latest sender becomes the host, and each change of host is noted.
            if (!m_bHostKnown || from.ip != m_host.ip || from.port != m_host.port)
                Note("host " + TapPeerText(from));
            m_host = from;
            m_bHostKnown = true;
            const int rc = m_toward[TERM].Forward(m_buf, n, toTerm, now);
            // toTerm has already tried once more, so a refusal here came twice in a row.
            if (rc == -ECONNREFUSED)
                Note("the terminal " + m_opt.strUdp + " refused a datagram: nobody listens there",
                     true);
            else if (rc != 0)
                Note("a datagram to the terminal " + m_opt.strUdp + " failed (" + TapReason(rc) +
                         ")",
                     true);
            Show(m_nLink, TAP_TO_TERMINAL, m_buf, n, true);
        } else if (n != -EAGAIN) {
            Note("the host " + TapPeerText(m_host) + " refused a datagram (" + TapReason(n) + ")",
                 true);
        }
    }
}

// ---- the view and faults ---------------------------------------------------

void CTapSession::Show(int link, TapDirection dir, const uint8_t* p, int n, bool bDatagram) {
    // Zero bytes give nothing to show.
    if (n > 0)
        Viewed(m_view.Bytes(link, dir, p, n, static_cast<uint64_t>(NowMs()), WallUs(), bDatagram));
}

void CTapSession::Viewed(int rc) {
    // Success, and anything after the tap has ended, are passed over.
    if (rc >= 0 || m_bEnd)
        return;
    // The tap ends with m_nStatus unchanged, so a capture reader that went away still gives status
    // 0.
    if (rc == -EPIPE) {
        Note("the capture's reader went away: the tap ends");
        m_bEnd = true;
        return;
    }
    // Other capture faults are reported once; later ones are not.
    if (m_bCaptureFailed)
        return;
    m_bCaptureFailed = true;
    const std::string name = TapCaptureName(m_opt);
    Note(CaptureWriteFailedText(name, rc) + "; forwarding goes on", true);
}

void CTapSession::Fail(const std::string& text) {
    Note(text, true);
    // When the lines already go to standard error the fault is not printed twice.
    if (m_nLinesFd != STDERR_FILENO)
        std::fprintf(stderr, "%s: %s\n", PROGRAM, text.c_str());
    m_nStatus = EXIT_LINE_FAILED;
    m_bEnd = true;
}

void CTapSession::Close() {
    // Each queue gets one last drain, without waiting for its destination to take more.
    const int64_t now = NowMs();
    // What the destinations take now still goes; nothing waits for more.
    if (m_nPortFd >= 0) {
        m_toward[HOST].Drain(TapWriteTo(m_pty.master), now);
        m_toward[TERM].Drain(TapWriteTo(m_nPortFd), now);
    }
    if (m_nLink >= 0)
        Viewed(m_view.CloseLink(m_nLink, static_cast<uint64_t>(now), WallUs()));
    // A client still connecting has no working connection, so nothing is drained to it.
    for (TcpClient& c : m_clients) {
        for (Side side : {TERM, HOST})
            if (!c.bConnecting)
                c.toward[side].Drain(TapWriteTo(c.fd[side]), now);
        EndClient(c, "closed: the tap ends", false);
    }
    m_clients.clear();
    TapClosePty(m_pty);
    if (m_nPortFd >= 0)
        ComCloseDevice(m_nPortFd);
    // Set to -1 so a second Close closes nothing again.
    m_nPortFd = -1;
    for (int* fd : {&m_nListenFd, &m_nHostSock, &m_nTermSock}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}
