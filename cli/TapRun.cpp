// The tap's forwarder: one poll loop over non-blocking descriptors, no
// threads. Bytes go on to the other side first and to the view after.
#include "cli/TapRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <vector>

#include "cli/CliText.h"
#include "cli/TapFlow.h"
#include "cli/TapLink.h"
#include "cli/TapNet.h"
#include "cli/TapView.h"
#include "comm/CaptureTap.h"
#include "comm/CaptureWriter.h"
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
constexpr int EXIT_BAD_OPTIONS = 2;
// One read takes at most this much: a whole datagram.
constexpr int READ_MAX = 65536;

// ---- SIGINT and SIGTERM: a byte in a pipe the loop polls ----------------

int g_stopWrite = -1;

void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_stopWrite, &byte, 1);
    errno = saved;
}

class CStopSignals {
  public:
    CStopSignals() {
        if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        g_stopWrite = m_pipe[1];
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &m_oldInt);
        sigaction(SIGTERM, &sa, &m_oldTerm);
        // A side that goes away mid-write is an error code, not the end.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &m_oldPipe);
    }
    ~CStopSignals() {
        if (m_pipe[0] < 0)
            return;
        sigaction(SIGINT, &m_oldInt, nullptr);
        sigaction(SIGTERM, &m_oldTerm, nullptr);
        sigaction(SIGPIPE, &m_oldPipe, nullptr);
        g_stopWrite = -1;
        close(m_pipe[0]);
        close(m_pipe[1]);
    }
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // The descriptor that turns readable at a stop signal; -1 when none.
    int Fd() const { return m_pipe[0]; }

  private:
    int m_pipe[2] = {-1, -1};
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
    struct sigaction m_oldPipe {};
};

// ---- plain reads and writes -------------------------------------------

// One read: the count, 0 at the end (or no data on a tty), -EAGAIN, -errno.
int ReadFd(int fd, uint8_t* buf, int max) {
    const ssize_t n = read(fd, buf, static_cast<size_t>(max));
    if (n >= 0)
        return static_cast<int>(n);
    return errno == EWOULDBLOCK || errno == EINTR ? -EAGAIN : -errno;
}

// One write, as CTapFlow::Put counts it.
int WriteFd(int fd, const uint8_t* p, int n) {
    const ssize_t put = write(fd, p, static_cast<size_t>(n));
    if (put >= 0)
        return static_cast<int>(put);
    return errno == EWOULDBLOCK || errno == EINTR ? -EAGAIN : -errno;
}

CTapFlow::Put PutTo(int fd) {
    return [fd](const uint8_t* p, int n) { return WriteFd(fd, p, n); };
}

int64_t StallLeftMs(const CTapFlow& flow, int64_t nowMs) {
    return flow.Empty() ? -1 : std::max<int64_t>(0, SEND_STALL_MS - flow.StalledMs(nowMs));
}

// The shorter of two waits, -1 meaning none.
int64_t Sooner(int64_t a, int64_t b) {
    if (a < 0)
        return b;
    return b < 0 ? a : std::min(a, b);
}

std::string Reason(int err) {
    return std::strerror(err < 0 ? -err : err);
}

const char* const SIDE_NAMES[] = {"the terminal", "the host"};

// ---- one TCP client and its connection to the terminal ----------------

enum Side { TERM = 0, HOST = 1 };

struct TcpClient {
    int link = -1;
    int fd[2] = {-1, -1}; // by Side
    TapPeer host;
    bool bConnecting = true;
    int64_t connectDeadlineMs = 0;
    CTapFlow toward[2];              // bytes for the side, by Side
    bool bEnded[2] = {false, false}; // the side's read reached the end
    bool bShut[2] = {false, false};  // the end passed on to the side
    Side firstEnded = HOST;
    bool bDone = false;
    size_t poll[2] = {0, 0}; // the sides' entries in the poll set
};

// What the flow of bytes read from side is called in the view.
TapDirection FromSide(Side side) {
    return side == HOST ? TAP_TO_TERMINAL : TAP_TO_HOST;
}

class CTap {
  public:
    CTap(const TapOptions& o, CTapView& view, int linesFd)
        : m_opt(o), m_view(view), m_nLinesFd(linesFd) {}

    // Opens the line. Returns 0, or the exit status after saying why not.
    int Open();

    // Forwards until a stop signal (stopFd readable), the capture's reader
    // going away (also seen on captureFd, a pipe the capture goes to, or -1),
    // or a fault that ends the line. Returns the exit status.
    int Run(int stopFd, int captureFd);

    // Hands on what waits, closes every side and removes the link.
    void Close();

  private:
    int OpenSerial();
    int OpenTcp();
    int OpenUdp();
    int WritePortFile(const TapPeer& bound);

    void AddPolls(std::vector<pollfd>& fds);
    void Handle(const std::vector<pollfd>& fds);
    int64_t WaitMs(int64_t nowMs) const;
    void CheckTimers(int64_t nowMs);

    void HandleSerial(short portEvents, short masterEvents);
    void MirrorSettings();
    void HandleUdp(short hostEvents, short termEvents);
    void Accept();
    void HandleClient(TcpClient& c, short hostEvents, short termEvents);
    void ReadClient(TcpClient& c, Side side);
    void PassEnds(TcpClient& c);
    void Lost(TcpClient& c, Side side, int err);
    void EndClient(TcpClient& c, const std::string& text, bool bError);

    // The bytes went on; now the view sees them.
    void Show(int link, TapDirection dir, const uint8_t* p, int n, bool bDatagram = false);
    // Takes a result of the view: ends the tap when the capture's reader
    // went away, says once that the capture failed.
    void Viewed(int rc);
    void Note(const std::string& text, bool bError = false) { m_view.Note(text, bError); }
    // A fault that ends the line: said, and the tap ends with status 1.
    void Fail(const std::string& text);

    const TapOptions& m_opt;
    CTapView& m_view;
    int m_nLinesFd;
    bool m_bEnd = false;
    int m_nStatus = 0;
    bool m_bCaptureFailed = false;
    std::string m_strTermAddr;
    int m_nTermPort = 0;
    uint8_t m_buf[READ_MAX + 1];

    // Serial: the real port and the host's pseudo-terminal.
    int m_nPortFd = -1;
    std::string m_strDevice;
    TapPty m_pty;
    TapLineSettings m_settings;
    // Serial and UDP: the one link and its two flows, by Side.
    int m_nLink = -1;
    CTapFlow m_toward[2];
    size_t m_poll[2] = {0, 0};
    // UDP: the socket the host sends to, the one to the terminal, and the
    // host as its last datagram named it.
    int m_nHostSock = -1;
    int m_nTermSock = -1;
    TapPeer m_host;
    bool m_bHostKnown = false;
    // TCP.
    int m_nListenFd = -1;
    size_t m_nListenPoll = 0;
    std::list<TcpClient> m_clients;
};

// ---- opening ------------------------------------------------------------

int CTap::Open() {
    if (!m_opt.strSerial.empty())
        return OpenSerial();
    if (!m_opt.strTcp.empty()) {
        ParseEndpoint(m_opt.strTcp, m_strTermAddr, m_nTermPort);
        return OpenTcp();
    }
    ParseEndpoint(m_opt.strUdp, m_strTermAddr, m_nTermPort);
    return OpenUdp();
}

int CTap::OpenSerial() {
    m_strDevice = m_opt.strSerial;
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
                         Reason(rc).c_str());
        return EXIT_LINE_FAILED;
    }
    m_settings = {m_opt.nBaud, false};
    m_nLink = m_view.AddLink(CaptureChannelName(CH_SERIAL, com, {}, m_opt.nBaud),
                             "host side: " + m_pty.link + " -> " + m_pty.slavePath);
    Viewed(m_nLink);
    if (bTookOver)
        Note("took over " + m_pty.link + ", left by a tap that ended");
    Note("link " + m_pty.link + " -> " + m_pty.slavePath);
    return 0;
}

int CTap::OpenTcp() {
    std::string addr;
    int port = 0;
    ParseEndpoint(m_opt.strListen, addr, port);
    TapPeer bound;
    m_nListenFd = TapListenTcp(addr, port, bound);
    if (m_nListenFd < 0) {
        std::fprintf(stderr, "%s: cannot listen on %s (%s)\n", PROGRAM, m_opt.strListen.c_str(),
                     Reason(m_nListenFd).c_str());
        return EXIT_LINE_FAILED;
    }
    return WritePortFile(bound);
}

int CTap::OpenUdp() {
    std::string addr;
    int port = 0;
    ParseEndpoint(m_opt.strListen, addr, port);
    TapPeer bound;
    m_nHostSock = TapBindUdp(addr, port, bound);
    if (m_nHostSock < 0) {
        std::fprintf(stderr, "%s: cannot bind %s (%s)\n", PROGRAM, m_opt.strListen.c_str(),
                     Reason(m_nHostSock).c_str());
        return EXIT_LINE_FAILED;
    }
    m_nTermSock = TapConnectUdp(m_strTermAddr, m_nTermPort);
    if (m_nTermSock < 0) {
        std::fprintf(stderr, "%s: cannot open a socket to %s (%s)\n", PROGRAM, m_opt.strUdp.c_str(),
                     Reason(m_nTermSock).c_str());
        return EXIT_LINE_FAILED;
    }
    m_nLink = m_view.AddLink(CaptureChannelName(CH_UDP, m_nTermPort, m_strTermAddr, 0),
                             "host side: " + TapPeerText(bound));
    Viewed(m_nLink);
    return WritePortFile(bound);
}

int CTap::WritePortFile(const TapPeer& bound) {
    const std::string text = TapPeerText(bound);
    if (!m_opt.strPortFile.empty()) {
        std::string line = text;
        line[line.rfind(':')] = ' ';
        const int rc = WriteWholeFile(m_opt.strPortFile, line + "\n");
        if (rc != 0) {
            std::fprintf(stderr, "%s: cannot write %s (%s)\n", PROGRAM, m_opt.strPortFile.c_str(),
                         Reason(rc).c_str());
            return EXIT_LINE_FAILED;
        }
    }
    Note("listening on " + text);
    return 0;
}

// ---- the loop -------------------------------------------------------------

int CTap::Run(int stopFd, int captureFd) {
    std::vector<pollfd> fds;
    while (!m_bEnd) {
        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        // A pipe whose reader has gone reports an error: no need to wait
        // for traffic to find out.
        fds.push_back({captureFd, 0, 0});
        AddPolls(fds);
        const int64_t wait = WaitMs(NowMs());
        const int rc = poll(fds.data(), fds.size(), static_cast<int>(wait));
        if (rc < 0 && errno != EINTR) {
            Fail(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents != 0) {
            Viewed(-EPIPE);
            break;
        }
        if (rc > 0)
            Handle(fds);
        const int64_t now = NowMs();
        Viewed(m_view.Expire(static_cast<uint64_t>(now), WallUs()));
        CheckTimers(now);
    }
    return m_nStatus;
}

void CTap::AddPolls(std::vector<pollfd>& fds) {
    const auto events = [](const CTapFlow& from, const CTapFlow& to, bool bRead) {
        return static_cast<short>((bRead && from.Room() > 0 ? POLLIN : 0) |
                                  (to.Empty() ? 0 : POLLOUT));
    };
    if (m_nPortFd >= 0 || m_nTermSock >= 0) {
        const int termFd = m_nPortFd >= 0 ? m_nPortFd : m_nTermSock;
        const int hostFd = m_nPortFd >= 0 ? m_pty.master : m_nHostSock;
        m_poll[TERM] = fds.size();
        fds.push_back({termFd, events(m_toward[HOST], m_toward[TERM], true), 0});
        m_poll[HOST] = fds.size();
        fds.push_back({hostFd, events(m_toward[TERM], m_toward[HOST], true), 0});
        return;
    }
    m_nListenPoll = fds.size();
    fds.push_back({m_nListenFd, POLLIN, 0});
    for (TcpClient& c : m_clients) {
        for (Side side : {TERM, HOST}) {
            c.poll[side] = fds.size();
            const Side other = side == TERM ? HOST : TERM;
            short ev = events(c.toward[other], c.toward[side], !c.bEnded[side]);
            if (c.bConnecting)
                ev = side == TERM ? POLLOUT : 0;
            fds.push_back({c.fd[side], ev, 0});
        }
    }
}

void CTap::Handle(const std::vector<pollfd>& fds) {
    if (m_nPortFd >= 0)
        return HandleSerial(fds[m_poll[TERM]].revents, fds[m_poll[HOST]].revents);
    if (m_nTermSock >= 0)
        return HandleUdp(fds[m_poll[HOST]].revents, fds[m_poll[TERM]].revents);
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
int64_t CTap::WaitMs(int64_t nowMs) const {
    int64_t wait = m_view.MsUntilExpiry(static_cast<uint64_t>(nowMs));
    for (const CTapFlow& f : m_toward)
        wait = Sooner(wait, StallLeftMs(f, nowMs));
    for (const TcpClient& c : m_clients) {
        if (c.bConnecting)
            wait = Sooner(wait, std::max<int64_t>(0, c.connectDeadlineMs - nowMs));
        for (const CTapFlow& f : c.toward)
            wait = Sooner(wait, StallLeftMs(f, nowMs));
    }
    return wait;
}

void CTap::CheckTimers(int64_t nowMs) {
    const std::string stalled = " has taken nothing for " + std::to_string(SEND_STALL_MS) + " ms";
    for (Side side : {TERM, HOST}) {
        if (m_toward[side].StalledMs(nowMs) >= SEND_STALL_MS)
            return Fail(std::string(SIDE_NAMES[side]) + stalled + ": the tap ends");
    }
    for (TcpClient& c : m_clients) {
        if (c.bConnecting && nowMs >= c.connectDeadlineMs) {
            EndClient(c,
                      "no connection to the terminal " + m_opt.strTcp + " within " +
                          std::to_string(TCP_CONNECT_TIMEOUT_MS) + " ms: host connection closed",
                      true);
            continue;
        }
        for (Side side : {TERM, HOST}) {
            if (!c.bDone && c.toward[side].StalledMs(nowMs) >= SEND_STALL_MS)
                EndClient(c, std::string(SIDE_NAMES[side]) + stalled + ": connection ended", true);
        }
    }
    m_clients.remove_if([](const TcpClient& c) { return c.bDone; });
}

// ---- serial -------------------------------------------------------------

void CTap::HandleSerial(short portEvents, short masterEvents) {
    const int64_t now = NowMs();
    if ((masterEvents & POLLOUT) && m_toward[HOST].Drain(PutTo(m_pty.master), now) != 0)
        return Fail("the pseudo-terminal " + m_pty.slavePath + " failed");
    if ((portEvents & POLLOUT) && m_toward[TERM].Drain(PutTo(m_nPortFd), now) != 0)
        return Fail("the serial port " + m_strDevice + " failed: the tap ends");

    if (portEvents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        const int n = ReadFd(m_nPortFd, m_buf, std::min(m_toward[HOST].Room(), READ_MAX));
        if (n > 0) {
            if (m_toward[HOST].Forward(m_buf, n, PutTo(m_pty.master), now) != 0)
                return Fail("the pseudo-terminal " + m_pty.slavePath + " failed");
            Show(m_nLink, TAP_TO_HOST, m_buf, n);
        } else if ((n < 0 && n != -EAGAIN) || (portEvents & (POLLHUP | POLLERR | POLLNVAL))) {
            // A hung-up tty reads 0 forever; without the hang-up, 0 is no data.
            return Fail("the serial port " + m_strDevice + " hung up: the tap ends" +
                        (n < 0 && n != -EAGAIN ? " (" + Reason(n) + ")" : ""));
        }
    }
    if (masterEvents & POLLIN) {
        bool bSettings = false;
        const int room = std::min(m_toward[TERM].Room(), READ_MAX) + 1;
        const int n = TapReadMaster(m_pty, m_buf, room, bSettings);
        if (bSettings)
            MirrorSettings();
        if (n > 0) {
            if (m_toward[TERM].Forward(m_buf, n, PutTo(m_nPortFd), now) != 0)
                return Fail("the serial port " + m_strDevice + " failed: the tap ends");
            Show(m_nLink, TAP_TO_TERMINAL, m_buf, n);
        } else if (n < 0 && n != -EAGAIN) {
            return Fail("the pseudo-terminal " + m_pty.slavePath + " failed (" + Reason(n) + ")");
        }
    }
}

void CTap::MirrorSettings() {
    TapLineSettings s;
    const int rc = TapReadHostSettings(m_pty, s);
    if (rc != 0)
        return Note("cannot read the settings of " + m_pty.slavePath + " (" + Reason(rc) + ")",
                    true);
    if (s == m_settings)
        return;
    m_settings = s;
    const std::string text =
        std::to_string(s.nBaud) + " baud, " + (s.bTwoStopBits ? "2 stop bits" : "1 stop bit");
    const int applied = TapApplySettings(m_nPortFd, s);
    if (applied != 0)
        return Note(m_strDevice + " refuses " + text + " (" + Reason(applied) + ")", true);
    Note("host set " + text + ": " + m_strDevice + " follows");
}

// ---- UDP ------------------------------------------------------------------

void CTap::HandleUdp(short hostEvents, short termEvents) {
    const int64_t now = NowMs();
    const CTapFlow::Put toHost = [this](const uint8_t* p, int n) {
        return TapSendTo(m_nHostSock, p, n, m_host);
    };
    // A connected datagram socket reports the refusal of an earlier
    // datagram on its next call: a send failing so is tried once more.
    const CTapFlow::Put toTerm = [this](const uint8_t* p, int n) {
        const int rc = WriteFd(m_nTermSock, p, n);
        return rc == -ECONNREFUSED ? WriteFd(m_nTermSock, p, n) : rc;
    };
    // A send that fails is one datagram lost on a line that may lose
    // datagrams: said, and the tap goes on.
    if ((hostEvents & POLLOUT) && m_toward[HOST].Drain(toHost, now) != 0)
        Note("a datagram to the host " + TapPeerText(m_host) + " failed", true);
    if ((termEvents & POLLOUT) && m_toward[TERM].Drain(toTerm, now) != 0)
        Note("a datagram to the terminal " + m_opt.strUdp + " failed", true);

    if (termEvents & (POLLIN | POLLERR)) {
        const int n = ReadFd(m_nTermSock, m_buf, READ_MAX);
        if (n >= 0) {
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
            Note("a datagram from the terminal " + m_opt.strUdp + " failed (" + Reason(n) + ")",
                 true);
        }
    }
    if (hostEvents & (POLLIN | POLLERR)) {
        TapPeer from;
        const int n = TapRecvFrom(m_nHostSock, m_buf, READ_MAX, from);
        if (n >= 0) {
            if (!m_bHostKnown || from.ip != m_host.ip || from.port != m_host.port)
                Note("host " + TapPeerText(from));
            m_host = from;
            m_bHostKnown = true;
            const int rc = m_toward[TERM].Forward(m_buf, n, toTerm, now);
            if (rc == -ECONNREFUSED)
                Note("the terminal " + m_opt.strUdp + " refused a datagram: nobody listens there",
                     true);
            else if (rc != 0)
                Note("a datagram to the terminal " + m_opt.strUdp + " failed (" + Reason(rc) + ")",
                     true);
            Show(m_nLink, TAP_TO_TERMINAL, m_buf, n, true);
        } else if (n != -EAGAIN) {
            Note("the host " + TapPeerText(m_host) + " refused a datagram (" + Reason(n) + ")",
                 true);
        }
    }
}

// ---- TCP --------------------------------------------------------------------

void CTap::Accept() {
    for (;;) {
        TapPeer host;
        const int fd = TapAccept(m_nListenFd, host);
        if (fd == -EAGAIN || fd == -ECONNABORTED)
            return;
        if (fd < 0)
            return Note("cannot take a client (" + Reason(fd) + ")", true);
        TcpClient& c = m_clients.emplace_back();
        c.fd[HOST] = fd;
        c.host = host;
        c.link = m_view.AddLink(CaptureChannelName(CH_TCP, m_nTermPort, m_strTermAddr, 0),
                                "host " + TapPeerText(host));
        Viewed(c.link);
        Note("#" + std::to_string(c.link) + " host " + TapPeerText(host) + " connected");
        c.fd[TERM] = TapConnectStart(m_strTermAddr, m_nTermPort);
        c.connectDeadlineMs = NowMs() + TCP_CONNECT_TIMEOUT_MS;
        if (c.fd[TERM] < 0) {
            const int err = c.fd[TERM];
            c.fd[TERM] = -1;
            EndClient(c,
                      "no connection to the terminal " + m_opt.strTcp + " (" + Reason(err) +
                          "): host connection closed",
                      true);
        }
    }
}

void CTap::HandleClient(TcpClient& c, short hostEvents, short termEvents) {
    if (c.bConnecting) {
        if (hostEvents & (POLLHUP | POLLERR))
            return EndClient(c, "the host went away before the terminal answered", false);
        if (termEvents == 0)
            return;
        const int rc = TapConnectResult(c.fd[TERM]);
        if (rc != 0)
            return EndClient(c,
                             "no connection to the terminal " + m_opt.strTcp + " (" + Reason(rc) +
                                 "): host connection closed",
                             true);
        c.bConnecting = false;
        return;
    }
    const int64_t now = NowMs();
    const short events[2] = {termEvents, hostEvents};
    for (Side side : {TERM, HOST}) {
        if (c.bDone)
            return;
        if (events[side] & POLLOUT) {
            const int rc = c.toward[side].Drain(PutTo(c.fd[side]), now);
            if (rc != 0)
                Lost(c, side, rc);
        }
    }
    for (Side side : {HOST, TERM}) {
        if (c.bDone)
            return;
        const short ev = events[side];
        if ((ev & POLLERR) || (c.bEnded[side] && (ev & POLLHUP)))
            Lost(c, side, TapConnectResult(c.fd[side]));
        else if (!c.bEnded[side] && (ev & (POLLIN | POLLHUP)))
            ReadClient(c, side);
    }
    if (!c.bDone)
        PassEnds(c);
}

void CTap::ReadClient(TcpClient& c, Side side) {
    const Side other = side == TERM ? HOST : TERM;
    CTapFlow& flow = c.toward[other];
    const int n = ReadFd(c.fd[side], m_buf, std::max(1, std::min(flow.Room(), READ_MAX)));
    if (n == -EAGAIN)
        return;
    if (n < 0)
        return Lost(c, side, n);
    if (n == 0) {
        if (!c.bEnded[other])
            c.firstEnded = side;
        c.bEnded[side] = true;
        return;
    }
    const int rc = flow.Forward(m_buf, n, PutTo(c.fd[other]), NowMs());
    Show(c.link, FromSide(side), m_buf, n);
    if (rc != 0)
        Lost(c, other, rc);
}

// An end read on one side goes to the other once the bytes before it have.
void CTap::PassEnds(TcpClient& c) {
    for (Side side : {TERM, HOST}) {
        const Side other = side == TERM ? HOST : TERM;
        if (c.bEnded[side] && !c.bShut[other] && c.toward[other].Empty()) {
            TapShutdownWrite(c.fd[other]);
            c.bShut[other] = true;
        }
    }
    if (c.bShut[TERM] && c.bShut[HOST])
        EndClient(c, std::string("closed by ") + SIDE_NAMES[c.firstEnded], false);
}

// side failed (reset, gone): the other side is reset too.
void CTap::Lost(TcpClient& c, Side side, int err) {
    const Side other = side == TERM ? HOST : TERM;
    TapReset(c.fd[other]);
    c.fd[other] = -1;
    std::string text = std::string(SIDE_NAMES[side]) + " lost the connection";
    if (err != 0)
        text += " (" + Reason(err) + ")";
    // A peer's reset is passed on as it came; any other loss is a fault.
    const bool bReset = err == -ECONNRESET || err == -EPIPE;
    EndClient(c, text + ": the connection of " + SIDE_NAMES[other] + " reset", !bReset);
}

void CTap::EndClient(TcpClient& c, const std::string& text, bool bError) {
    const int64_t now = NowMs();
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
    c.bDone = true;
    Note("#" + std::to_string(c.link) + " " + text, bError);
}

// ---- the view and faults ---------------------------------------------------

void CTap::Show(int link, TapDirection dir, const uint8_t* p, int n, bool bDatagram) {
    if (n > 0)
        Viewed(m_view.Bytes(link, dir, p, n, static_cast<uint64_t>(NowMs()), WallUs(), bDatagram));
}

void CTap::Viewed(int rc) {
    if (rc >= 0 || m_bEnd)
        return;
    if (rc == -EPIPE) {
        Note("the capture's reader went away: the tap ends");
        m_bEnd = true;
        return;
    }
    if (m_bCaptureFailed)
        return;
    m_bCaptureFailed = true;
    const std::string name = m_opt.strCapture.empty() ? "the capture" : m_opt.strCapture;
    Note(CaptureWriteFailedText(name, rc) + "; forwarding goes on", true);
}

void CTap::Fail(const std::string& text) {
    Note(text, true);
    if (m_nLinesFd != STDERR_FILENO)
        std::fprintf(stderr, "%s: %s\n", PROGRAM, text.c_str());
    m_nStatus = EXIT_LINE_FAILED;
    m_bEnd = true;
}

void CTap::Close() {
    const int64_t now = NowMs();
    // What the destinations take now still goes; nothing waits for more.
    if (m_nPortFd >= 0) {
        m_toward[HOST].Drain(PutTo(m_pty.master), now);
        m_toward[TERM].Drain(PutTo(m_nPortFd), now);
    }
    if (m_nLink >= 0)
        Viewed(m_view.CloseLink(m_nLink, static_cast<uint64_t>(now), WallUs()));
    for (TcpClient& c : m_clients) {
        for (Side side : {TERM, HOST})
            if (!c.bConnecting)
                c.toward[side].Drain(PutTo(c.fd[side]), now);
        EndClient(c, "closed: the tap ends", false);
    }
    m_clients.clear();
    TapClosePty(m_pty);
    if (m_nPortFd >= 0)
        ComCloseDevice(m_nPortFd);
    m_nPortFd = -1;
    for (int* fd : {&m_nListenFd, &m_nHostSock, &m_nTermSock}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// ---- options ---------------------------------------------------------------

// What is wrong with the options; empty when nothing.
std::string CheckOptions(const TapOptions& o) {
    const int terminals = !o.strSerial.empty() + !o.strTcp.empty() + !o.strUdp.empty();
    if (terminals != 1)
        return "give the terminal's side: one of --serial, --tcp and --udp";
    std::string addr;
    int port = 0;
    if (!o.strSerial.empty()) {
        if (o.strLink.empty() || !o.strListen.empty())
            return "--serial needs --link PATH (and no --listen)";
        if (o.nBaud <= 0)
            return "bad speed " + std::to_string(o.nBaud);
    } else {
        if (o.strListen.empty() || !o.strLink.empty())
            return "--tcp and --udp need --listen ADDR:PORT (and no --link)";
        const std::string& peer = o.strTcp.empty() ? o.strUdp : o.strTcp;
        if (!ParseEndpoint(peer, addr, port) || port == 0)
            return "expected ADDR:PORT, got " + peer;
        if (!ParseEndpoint(o.strListen, addr, port))
            return "expected ADDR:PORT, got " + o.strListen;
    }
    if (o.nFrameTimeoutMs < TAP_FRAME_TIMEOUT_MIN_MS ||
        o.nFrameTimeoutMs > TAP_FRAME_TIMEOUT_MAX_MS)
        return "--frame-timeout out of range: " + std::to_string(o.nFrameTimeoutMs);
    if (!o.strCapture.empty() && o.nCaptureFd >= 0)
        return "a capture file or a capture descriptor, not both";
    return {};
}

// The descriptor the capture goes to when it is a pipe or fifo; -1 else.
int CapturePipe(const TapOptions& o) {
    const int fd = o.strCapture == "-" ? STDOUT_FILENO : o.nCaptureFd;
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) ? fd : -1;
}

} // namespace

int RunTap(const TapOptions& options) {
    const std::string bad = CheckOptions(options);
    if (!bad.empty()) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, bad.c_str());
        return EXIT_BAD_OPTIONS;
    }
    CStopSignals stop;
    if (stop.Fd() < 0) {
        std::fprintf(stderr, "%s: pipe: %s\n", PROGRAM, std::strerror(errno));
        return EXIT_LINE_FAILED;
    }

    CCaptureWriter capture;
    const bool bToStdout = options.strCapture == "-";
    int opened = 0;
    if (bToStdout)
        opened = capture.OpenFd(STDOUT_FILENO, CAPTURE_SIDE_HOST, PROGRAM);
    else if (options.nCaptureFd >= 0)
        opened = capture.OpenFd(options.nCaptureFd, CAPTURE_SIDE_HOST, PROGRAM);
    else if (!options.strCapture.empty())
        opened = capture.Open(options.strCapture, CAPTURE_SIDE_HOST, PROGRAM);
    if (opened != 0) {
        std::fprintf(stderr, "%s\n", CaptureOpenFailedText(options.strCapture, opened).c_str());
        return EXIT_LINE_FAILED;
    }

    TapViewOptions viewOptions;
    viewOptions.linesFd = bToStdout ? STDERR_FILENO : STDOUT_FILENO;
    viewOptions.bQuiet = options.bQuiet;
    viewOptions.frameTimeoutMs = options.nFrameTimeoutMs;
    viewOptions.pCapture = capture.IsOpen() ? &capture : nullptr;
    CTapView view(viewOptions);
    CTap tap(options, view, viewOptions.linesFd);
    int status = tap.Open();
    if (status == 0)
        status = tap.Run(stop.Fd(), CapturePipe(options));
    tap.Close();

    const int closed = capture.Close();
    if (closed != 0 && closed != -EPIPE) {
        std::fprintf(stderr, "%s\n", CaptureWriteFailedText(options.strCapture, closed).c_str());
        if (status == 0)
            status = EXIT_LINE_FAILED;
    }
    return status;
}
