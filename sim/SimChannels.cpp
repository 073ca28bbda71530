/*
 * Runs the simulator's serial, pseudo-terminal, UDP and TCP lines from one poll loop. Each round,
 * Run sends every open line's due writes, polls the stop and parent descriptors, the event log,
 * the listening socket and the open lines, then reads whatever arrived. Bytes read pass through
 * the line's splitter into pieces. OnPieces logs each piece, hands frames to the responder and
 * records the pieces in the capture, and Schedule queues the reply's writes with due times on the
 * line's out queue for Flush to send. A closed serial or UDP line keeps its Line with nFd set to
 * -1, while closed TCP clients are erased only at the end of a round.
 */
#include "sim/SimChannels.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "comm/Clock.h"
#include "protocol/Frame.h"

namespace {

// A UDP datagram is one request however much junk it carries, so reads
// take the largest datagram whole.
constexpr size_t READ_MAX = 65536;

} // namespace

// m_events writes to the log's own descriptor. The read buffer is sized once to READ_MAX and
// reused by every read, whether a datagram or a stream read.
SimServer::SimServer(SimResponder& responder, FILE* log, int frameTimeoutMs,
                     CCaptureWriter* capture)
    : m_responder(responder), m_log(log), m_pCapture(capture), m_events(fileno(log)),
      m_nFrameTimeoutMs(frameTimeoutMs), m_readBuf(READ_MAX) {}

// Only open lines are closed here; CloseLine and CloseClient set nFd to -1, so they drop out of
// OpenLines. The pty slave is in no Line, so it is closed on its own.
SimServer::~SimServer() {
    for (Line* line : OpenLines())
        close(line->nFd);
    if (m_nListenFd >= 0)
        close(m_nListenFd);
    if (m_nSlaveFd >= 0)
        close(m_nSlaveFd);
}

// Each event is one line of the form "KIND NAME TEXT"; for example, Log("SKIP", "udp", "01 02")
// gives "SKIP udp 01 02".
void SimServer::Log(const char* kind, const char* name, const std::string& text) {
    m_events.Line(std::string(kind) + " " + name + " " + text);
}

// Produces one text line per kind of line, in std::map key order: tcp at 3 in and 3 out with udp
// at 1 and 1 gives "tcp 3 3\nudp 1 1\n". An entry exists only once the ++ in OnPieces or Flush has
// touched it.
std::string SimServer::Counts() const {
    std::string text;
    for (const auto& [name, count] : m_counts)
        text +=
            name + " " + std::to_string(count.first) + " " + std::to_string(count.second) + "\n";
    return text;
}

// Without a capture, nCaptureIface stays -1 and every capture call below returns early.
void SimServer::CaptureLine(Line& line, const std::string& name, const std::string& description) {
    if (m_pCapture != nullptr)
        line.nCaptureIface = m_pCapture->AddInterface(name, description);
}

// The bytes of one reply write collect in captureOut, stamped with the wall time of their first
// byte. This way a write sent in several partial pieces is still one packet. On a datagram line
// each send is a whole datagram, so it is cut off at once with no comment.
void SimServer::CaptureWritten(Line& line, const uint8_t* p, int n, bool bEnd) {
    if (m_pCapture == nullptr)
        return;
    if (line.captureOut.empty())
        line.nCaptureOutUs = WallUs();
    line.captureOut.insert(line.captureOut.end(), p, p + n);
    // A datagram is a packet of its own.
    if (bEnd || line.bDatagram)
        CaptureCutOff(line, {});
}

// Emits the collected outgoing bytes as one packet and empties the buffer. An empty why means a
// finished write and gets no comment; any other why becomes "cut off: " plus why. Because an empty
// buffer is a no-op, the close paths can call this whatever state the line is in.
void SimServer::CaptureCutOff(Line& line, const std::string& why) {
    if (m_pCapture == nullptr || line.captureOut.empty())
        return;
    m_pCapture->Packet(line.nCaptureIface, CAPTURE_OUT, line.nCaptureOutUs, line.captureOut.data(),
                       static_cast<int>(line.captureOut.size()),
                       why.empty() ? why : "cut off: " + why);
    line.captureOut.clear();
}

// Builds a fresh list of raw pointers on each call. Callers must not keep it past a step that
// erases m_clients, which is why Run erases only at the very end of its round.
std::vector<SimServer::Line*> SimServer::OpenLines() const {
    std::vector<Line*> open;
    for (const auto& line : m_lines)
        if (line->nFd >= 0)
            open.push_back(line.get());
    for (const auto& client : m_clients)
        if (client->nFd >= 0)
            open.push_back(client.get());
    return open;
}

// The master is the served Line, and the slave stays in m_nSlaveFd unread. The path is flushed to
// the start-up log at once, so a launcher reading stdout gets it before READY.
int SimServer::OpenPty(std::string& path) {
    int master = -1;
    const int rc = SimOpenPty(master, m_nSlaveFd, path);
    if (rc != 0)
        return rc;
    m_lines.push_back(std::make_unique<Line>("pty", master, false, false, m_nFrameTimeoutMs));
    CaptureLine(*m_lines.back(), "pty " + path, "");
    std::fprintf(m_log, "pty: %s\n", path.c_str());
    std::fflush(m_log);
    return 0;
}

int SimServer::OpenDevice(const char* path, int baud) {
    int fd = -1;
    const int rc = SimOpenDevice(path, baud, fd);
    if (rc != 0)
        return rc;
    // A tty is a stream line like the pty; the capture interface name records path, speed and
    // framing.
    m_lines.push_back(std::make_unique<Line>("tty", fd, false, false, m_nFrameTimeoutMs));
    CaptureLine(*m_lines.back(), "tty " + std::string(path) + " " + std::to_string(baud) + " 8N1",
                "");
    std::fprintf(m_log, "OPEN tty %s %d\n", path, baud);
    std::fflush(m_log);
    return 0;
}

// The listening socket is not a Line. Clients become Lines in Accept, and each one takes
// m_strTcpName as its capture interface name. boundPort reports the real port when port 0 was
// asked.
int SimServer::OpenTcp(const char* addr, int port, int& boundPort) {
    const int rc = SimListenTcp(addr, port, m_nListenFd, boundPort);
    if (rc == 0) {
        m_strTcpName = "TCP " + std::string(addr) + ":" + std::to_string(boundPort);
        std::fprintf(m_log, "LISTEN tcp %s:%d\n", addr, boundPort);
        std::fflush(m_log);
    }
    return rc;
}

// One Line serves every UDP sender. Replies go to the sender of the latest request, which
// OnReadable keeps in line.peer.
int SimServer::OpenUdp(const char* addr, int port, int& boundPort) {
    int fd = -1;
    const int rc = SimBindUdp(addr, port, fd, boundPort);
    if (rc != 0)
        return rc;
    m_lines.push_back(std::make_unique<Line>("udp", fd, true, false, m_nFrameTimeoutMs));
    CaptureLine(*m_lines.back(), "UDP " + std::string(addr) + ":" + std::to_string(boundPort), "");
    std::fprintf(m_log, "LISTEN udp %s:%d\n", addr, boundPort);
    std::fflush(m_log);
    return 0;
}

// Would-block and aborted-connection results just mean nothing is waiting, so they pass quietly.
// Any other failure is logged, and the listener stays open either way.
void SimServer::Accept() {
    int fd = -1;
    std::string peer;
    const int rc = SimAcceptTcp(m_nListenFd, fd, peer);
    if (rc == -EAGAIN || rc == -EWOULDBLOCK || rc == -ECONNABORTED)
        return;
    if (rc != 0) {
        Log("NOTE", "tcp", std::string("accept failed: ") + std::strerror(-rc));
        return;
    }
    m_clients.push_back(std::make_unique<Line>("tcp", fd, false, true, m_nFrameTimeoutMs));
    m_clients.back()->strPeer = peer;
    CaptureLine(*m_clients.back(), m_strTcpName, "client " + peer);
    Log("CONNECT", "tcp", peer);
}

// Used for serial and UDP lines. The Line stays in m_lines with nFd -1, which removes it from
// OpenLines and from polling. Pending writes are discarded, and unsent capture bytes are recorded
// first, with why as their comment.
void SimServer::CloseLine(Line& line, const std::string& why) {
    CaptureCutOff(line, why);
    close(line.nFd);
    line.nFd = -1;
    line.out.clear();
    Log("NOTE", line.szName, why);
}

// A partial frame still held by the splitter is flushed through OnPieces before the socket goes,
// so it is logged and captured. Any reply it schedules is discarded by the out.clear() below. The
// Line itself is erased at the end of Run's round.
void SimServer::CloseClient(Line& client, const char* why) {
    std::vector<CFrameSplitter::Piece> pieces;
    client.splitter.Flush(pieces);
    OnPieces(client, pieces);
    CaptureCutOff(client, why);
    close(client.nFd);
    client.nFd = -1;
    client.out.clear();
    Log("DISCONNECT", "tcp", client.strPeer + " " + why);
}

// One buffer serves every line. Each read's bytes reach the splitter before the next read reuses
// the buffer.
void SimServer::OnReadable(Line& line, short revents) {
    uint8_t* buf = m_readBuf.data();
    const int max = static_cast<int>(m_readBuf.size());
    std::vector<CFrameSplitter::Piece> pieces;
    // A datagram line drains every waiting datagram until the socket reports would-block. Each
    // datagram is fed and flushed on its own, and the loop leaves only through return.
    if (line.bDatagram) {
        for (;;) {
            SimPeer peer;
            const int n = SimRecvFrom(line.nFd, buf, max, peer);
            if (n < 0) {
                if (n != -EAGAIN && n != -EWOULDBLOCK)
                    Log("NOTE", line.szName, std::string("receive failed: ") + std::strerror(-n));
                return;
            }
            // A request is one datagram: nothing carries over to the next.
            line.peer = peer;
            line.splitter.Feed(buf, n, NowMs(), pieces);
            line.splitter.Flush(pieces);
            OnPieces(line, pieces);
            pieces.clear();
        }
    }
    // A stream line gets one read per poll event. Anything left waits for the next round, since
    // poll reports readiness for as long as data remains.
    const ssize_t n = read(line.nFd, buf, static_cast<size_t>(max));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // On a TCP client, 0 bytes is the peer's end of stream, and any other failure also ends the
    // connection.
    if (line.bClient && n <= 0) {
        CloseClient(line, n == 0 ? "peer closed" : std::strerror(errno));
        return;
    }
    if (n < 0) {
        // A serial line that fails stays failed (device gone): stop listening on it.
        CloseLine(line, std::string("read failed, line closed: ") + std::strerror(errno));
        return;
    }
    if (n == 0 && (revents & POLLHUP)) {
        // A tty reads 0 both for "nothing yet" and after a hang-up; only the
        // hang-up keeps poll returning, so the line must go.
        CloseLine(line, "hang-up, line closed");
        return;
    }
    line.splitter.Feed(buf, static_cast<int>(n), NowMs(), pieces);
    OnPieces(line, pieces);
}

// For each piece: log it, record it as an inbound capture packet and, if it is a frame, answer it.
// Frames are counted and given to the responder. Its notes are logged and joined with "; " into
// the capture comment, so notes "a" and "b" give "a; b". The request packet is captured before
// Schedule, so it comes before its reply in the capture.
void SimServer::OnPieces(Line& line, std::vector<CFrameSplitter::Piece>& pieces) {
    for (const auto& p : pieces) {
        const int n = static_cast<int>(p.bytes.size());
        const std::string hex = HexCells(p.bytes.data(), n);
        // What the terminal made of a piece is its comment in the capture.
        std::string comment;
        if (p.kind == CFrameSplitter::SKIPPED) {
            Log("SKIP", line.szName, hex);
            comment = "bytes outside any frame";
        } else if (p.kind == CFrameSplitter::DROPPED) {
            Log("DROP", line.szName, hex);
            comment = "incomplete frame dropped";
        }
        SimReply reply;
        if (p.kind == CFrameSplitter::FRAME) {
            Log("RX", line.szName, hex);
            ++m_counts[line.szName].first;
            reply = m_responder.Handle(p.bytes.data(), n);
            for (const std::string& note : reply.notes) {
                Log("NOTE", line.szName, note);
                comment += (comment.empty() ? "" : "; ") + note;
            }
        }
        if (m_pCapture != nullptr)
            m_pCapture->Packet(line.nCaptureIface, CAPTURE_IN, WallUs(), p.bytes.data(), n,
                               comment);
        if (p.kind == CFrameSplitter::FRAME)
            Schedule(line, reply);
    }
}

// A reply queues behind writes still pending, so its times start from the later of now and the
// last queued due time. Each write's delay adds to a running total: delays 0 and 50 at now 1000
// fall due at 1000 and 1050.
void SimServer::Schedule(Line& line, const SimReply& reply) {
    uint64_t at = NowMs();
    if (!line.out.empty())
        at = std::max(at, line.out.back().nDueMs);
    for (const SimWrite& w : reply.writes) {
        at += static_cast<uint64_t>(w.nDelayMs);
        const std::string hex = HexCells(w.bytes.data(), static_cast<int>(w.bytes.size()));
        // With a byte gap, each byte becomes its own Outgoing; three bytes with gap 10 from 1000
        // fall due at 1000, 1010 and 1020. Only the first carries the TX text and only the last
        // has bWriteEnd. On a stream line the capture therefore still records them as one packet.
        if (w.nByteGapMs > 0) {
            for (size_t i = 0; i < w.bytes.size(); ++i) {
                if (i > 0)
                    at += static_cast<uint64_t>(w.nByteGapMs);
                line.out.push_back({at,
                                    {w.bytes[i]},
                                    0,
                                    i == 0 ? hex : "",
                                    false,
                                    line.peer,
                                    i + 1 == w.bytes.size()});
            }
        } else {
            // The fields follow Outgoing's order; bWriteEnd keeps its default of true.
            line.out.push_back({at, w.bytes, 0, hex, false, line.peer});
        }
    }
    // A close is its own entry at the time of the last write, so every write goes out before Flush
    // closes the client.
    if (!reply.bClose)
        return;
    if (line.bClient)
        line.out.push_back({at, {}, 0, "", true, line.peer});
    else
        Log("NOTE", line.szName, "no connection to close on this line: no reply");
}

// Sends entries in order while the front one is due. It stops at the first entry not yet due, at a
// would-block, or at a partial write that must wait for POLLOUT. nDone records progress, so a
// resumed write continues from the middle of its buffer.
void SimServer::Flush(Line& line) {
    const uint64_t now = NowMs();
    while (!line.out.empty() && line.out.front().nDueMs <= now) {
        Outgoing& o = line.out.front();
        if (o.bClose) {
            CloseClient(line, "closed by fault");
            return;
        }
        // The TX line and the count are taken once per write, at its first send attempt. Clearing
        // strLog keeps a resumed partial write from logging again.
        if (!o.strLog.empty()) {
            Log("TX", line.szName, o.strLog);
            ++m_counts[line.szName].second;
            o.strLog.clear();
        }
        const uint8_t* p = o.bytes.data() + o.nDone;
        const int left = static_cast<int>(o.bytes.size() - o.nDone);
        int n = 0;
        if (line.bDatagram) {
            n = SimSendTo(line.nFd, p, left, o.peer);
        } else {
            const ssize_t w = write(line.nFd, p, static_cast<size_t>(left));
            n = w < 0 ? -errno : static_cast<int>(w);
        }
        // The entry stays at the front and is tried again next round.
        if (n == -EAGAIN || n == -EWOULDBLOCK || n == -EINTR)
            return;
        // A TCP client is closed on a failed send. On other lines only this entry is dropped, and
        // the next one is tried at once.
        if (n < 0) {
            if (line.bClient) {
                CloseClient(line, std::strerror(-n));
                return;
            }
            Log("NOTE", line.szName, std::string("send failed: ") + std::strerror(-n));
            CaptureCutOff(line, std::string("send failed: ") + std::strerror(-n));
            line.out.pop_front();
            continue;
        }
        // bEnd is true only when this send finishes the last piece of a reply write, which closes
        // its capture packet.
        CaptureWritten(line, p, n,
                       o.nDone + static_cast<size_t>(n) == o.bytes.size() && o.bWriteEnd);
        o.nDone += static_cast<size_t>(n);
        if (o.nDone < o.bytes.size())
            return;
        line.out.pop_front();
    }
}

// Returns the milliseconds until the nearest future write or splitter expiry on any open line;
// writes due in 30 and an expiry in 12 give 12. With neither, it returns -1, which poll takes as
// no time limit. A write already due adds nothing here, because Run asked for POLLOUT for it.
int SimServer::PollTimeout() const {
    const uint64_t now = NowMs();
    long best = -1;
    const auto consider = [&](const Line& line) {
        if (!line.out.empty() && line.out.front().nDueMs > now) {
            const long wait = static_cast<long>(line.out.front().nDueMs - now);
            best = best < 0 ? wait : std::min(best, wait);
        }
        const int expiry = line.splitter.MsUntilExpiry(now);
        if (expiry >= 0)
            best = best < 0 ? expiry : std::min<long>(best, expiry);
    };
    for (const Line* line : OpenLines())
        consider(*line);
    return static_cast<int>(best);
}

// Each round sends due writes, rebuilds the poll set, polls and handles events. The set is rebuilt
// every time because lines open and close and POLLOUT depends on due writes. owners runs parallel
// to fds and is null wherever an entry is not a line.
int SimServer::Run(int stopFd, int parentFd) {
    std::vector<pollfd> fds;
    std::vector<Line*> owners;
    for (;;) {
        for (Line* line : OpenLines())
            Flush(*line);

        const uint64_t now = NowMs();
        fds.clear();
        owners.clear();
        // The stop and parent entries always sit at index 0 and 1, where the check after poll
        // looks for them.
        fds.push_back({stopFd, POLLIN, 0});
        owners.push_back(nullptr);
        // Nobody writes to the parent's pipe: any event is its end of file.
        // poll() passes over the entry while parentFd is -1.
        fds.push_back({parentFd, POLLIN, 0});
        owners.push_back(nullptr);
        // The log descriptor is watched for room only while SimLog holds waiting lines.
        const int logAt = m_events.Waiting() ? static_cast<int>(fds.size()) : -1;
        if (logAt >= 0) {
            fds.push_back({m_events.Fd(), POLLOUT, 0});
            owners.push_back(nullptr);
        }
        // At the client limit the listener is left out of the set, so further connections wait in
        // the backlog and are not accepted.
        const int listenAt = m_nListenFd >= 0 && OpenClients() < SIM_MAX_TCP_CLIENTS
                                 ? static_cast<int>(fds.size())
                                 : -1;
        if (listenAt >= 0) {
            fds.push_back({m_nListenFd, POLLIN, 0});
            owners.push_back(nullptr);
        }
        for (Line* line : OpenLines()) {
            short events = POLLIN;
            // Only a due write waits for room; later ones wait for the timer.
            if (!line->out.empty() && line->out.front().nDueMs <= now)
                events |= POLLOUT;
            fds.push_back({line->nFd, events, 0});
            owners.push_back(line);
        }

        // EINTR starts the round again; any other poll failure ends Run with -errno.
        if (poll(fds.data(), fds.size(), PollTimeout()) < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        // Any event on the stop or parent descriptor ends serving; the signal itself is never
        // read.
        if (fds[0].revents || fds[1].revents)
            return 0;
        if (logAt >= 0 && fds[static_cast<size_t>(logAt)].revents)
            m_events.OnWritable();
        if (listenAt >= 0 && fds[static_cast<size_t>(listenAt)].revents)
            Accept();
        for (size_t i = 1; i < fds.size(); ++i) {
            // A line closed earlier in this round is skipped, not read.
            if (owners[i] && owners[i]->nFd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                OnReadable(*owners[i], fds[i].revents);
        }
        // A splitter whose partial frame has been silent past the frame time-out gives it up as a
        // piece. That piece is logged and captured through OnPieces.
        std::vector<CFrameSplitter::Piece> dropped;
        for (Line* line : OpenLines()) {
            line->splitter.Expire(NowMs(), dropped);
            OnPieces(*line, dropped);
            dropped.clear();
        }
        // Closed clients go only now: owners pointed at them until here.
        std::erase_if(m_clients, [](const std::unique_ptr<Line>& c) { return c->nFd < 0; });
    }
}

// Counts only open clients. Closed ones still in m_clients before the end-of-round erase do not
// take up a place under SIM_MAX_TCP_CLIENTS.
int SimServer::OpenClients() const {
    int n = 0;
    for (const auto& client : m_clients)
        n += client->nFd >= 0 ? 1 : 0;
    return n;
}
