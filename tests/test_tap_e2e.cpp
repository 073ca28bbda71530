// quillmark-cli tap end to end: quillmark-cli as the host program talks to
// the simulator through the tap over TCP, UDP and a pseudo-terminal and gets
// what it gets direct; the tap's lines and capture show every frame; bytes
// pass unchanged and in order however slowly a side reads; a side that goes
// away, a stop signal, a killed tap and bad input end as they should.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Background.h"
#include "FdIo.h"
#include "FrameUtil.h"
#include "LoopbackPeer.h"
#include "PtyUtil.h"
#include "RunProgram.h"
#include "SimLines.h"
#include "TempDir.h"
#include "comm/CaptureReader.h"
#include "comm/CaptureTap.h"
#include "comm/CaptureWriter.h"
#include "comm/SerialSpeed.h"
#include "protocol/Frame.h"
#include "protocol/ResultCodes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int TIMED_OUT = Background::TIMED_OUT;

// Checks cond every 10 ms until it holds or ms passed.
template <class Cond> bool WaitUntil(Cond cond, int ms = 5000) {
    const auto t0 = std::chrono::steady_clock::now();
    while (!cond()) {
        if (MsSince(t0) >= ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A path that exists as a symbolic link, dangling or not.
bool IsLink(const fs::path& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// quillmark-cli tap in the background, its lines and messages in files of
// dir; it never outlives its test (Background).
class Tap {
  public:
    // stdoutFd, when given, is the tap's standard output instead of a file.
    Tap(const std::vector<std::string>& args, const fs::path& dir, const std::string& name = "tap",
        int stdoutFd = -1)
        : m_out(dir / (name + ".out")), m_err(dir / (name + ".err")),
          m_portFile(dir / (name + ".port")),
          m_proc((ProgramDir() / "quillmark-cli").string(), Args(args, m_portFile), m_out, m_err,
                 stdoutFd) {}

    void Signal(int sig) const { m_proc.Signal(sig); }

    // The exit status; -1 when it died of a signal, TIMED_OUT when it has
    // not ended within ms.
    int Wait(int ms = 5000) { return m_proc.Wait(ms); }

    bool Running() { return m_proc.Running(); }

    std::string Out() const { return ReadFile(m_out); }
    std::string Err() const { return ReadFile(m_err); }

    // Waits up to ms for text in the tap's lines.
    bool WaitOut(const std::string& text, int ms = 5000) const {
        return WaitUntil([&] { return Contains(Out(), text); }, ms);
    }

    // "127.0.0.1:PORT" as the port file says once the tap listens; empty
    // when it never says.
    std::string Listen() const {
        std::string text;
        WaitUntil([&] { return !(text = ReadFile(m_portFile)).empty(); });
        const size_t space = text.find(' ');
        if (space == std::string::npos || text.back() != '\n')
            return {};
        return text.substr(0, space) + ":" + text.substr(space + 1, text.size() - space - 2);
    }

    int Port() const {
        const std::string listen = Listen();
        return listen.empty() ? -1 : std::stoi(listen.substr(listen.find(':') + 1));
    }

  private:
    static std::vector<std::string> Args(const std::vector<std::string>& args,
                                         const fs::path& portFile) {
        std::vector<std::string> all = {"tap"};
        all.insert(all.end(), args.begin(), args.end());
        if (std::find(args.begin(), args.end(), "--listen") != args.end())
            all.insert(all.end(), {"--port-file", portFile.string()});
        return all;
    }

    fs::path m_out;
    fs::path m_err;
    fs::path m_portFile;
    Background m_proc;
};

// The tap between the host program and line of sim; host gets the host's
// channel options.
std::unique_ptr<Tap> TapOn(const SimLines& sim, const std::string& line, const fs::path& dir,
                           std::vector<std::string>& host, std::vector<std::string> extra = {}) {
    const std::vector<std::string> channel = sim.Channel(line);
    std::vector<std::string> args = {channel[0], channel[1]};
    if (line == "pty")
        args.insert(args.end(), {"--link", (dir / "ttyQM0").string()});
    else
        args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    args.insert(args.end(), extra.begin(), extra.end());
    auto tap = std::make_unique<Tap>(args, dir);
    if (line == "pty") {
        WaitUntil([&] { return IsLink(dir / "ttyQM0"); });
        host = {"--serial", (dir / "ttyQM0").string()};
    } else {
        host = {channel[0], tap->Listen()};
        if (line == "udp")
            host.insert(host.end(), {"--udp-local", "127.0.0.1"});
    }
    return tap;
}

RunResult Cli(std::vector<std::string> args, const std::vector<std::string>& channel) {
    args.insert(args.end(), channel.begin(), channel.end());
    return Run("quillmark-cli", args);
}

// ---- the host program through the tap -----------------------------------

// The requests of the runs below and the faults the simulator answers them
// with: every verdict a line can carry.
struct Exchange {
    std::vector<std::string> args;
    std::string verdict; // the end of the reply's line
    bool bStream;        // TCP and serial only: on UDP each byte is a datagram
};

const std::vector<std::string> FAULTS = {"--fault", "garbage:E4",  "--fault",    "bad-crc:E1",
                                         "--fault", "bad-end:07",  "--fault",    "ack:24",
                                         "--fault", "byte-gap:10", "--byte-gap", "3"};

std::string Cells(const Bytes& bytes) {
    return HexCells(bytes.data(), static_cast<int>(bytes.size()));
}

std::vector<Exchange> Exchanges() {
    return {
        // Garbage in front: a piece of skipped bytes, then the frame.
        {{"diag", "version"},
         Cells(MakeReply(0xFF, 0, {3, 1, 0x24, 5, 0x17, 0x10})) + "  ok\n",
         false},
        {{"diag", "reader-id"}, CapturePieceComment(RES_CHECKSUM) + "\n", false},
        {{"exchange", "--machine", "1", "--cmd", "07"},
         CapturePieceComment(RES_NOT_FRAME) + "\n",
         false},
        {{"exchange", "--machine", "1", "--cmd", "24", "--data", "01"}, "  ack\n", false},
        // One write per byte: each goes on at once, and the line is still one frame.
        {{"exchange", "--machine", "1", "--cmd", "10", "--data", "0102"},
         Cells(MakeReply(1, 0, {1, 2})) + "  ok\n",
         true},
    };
}

TEST(TapExchanges, TheHostGetsWhatItGetsDirectAndTheTapShowsEveryFrame) {
    for (const std::string line : {"tcp", "udp", "pty"}) {
        SCOPED_TRACE(line);
        SimLines sim(FAULTS);
        ASSERT_TRUE(sim.Ready());
        std::vector<Exchange> exchanges;
        for (const Exchange& e : Exchanges())
            if (line != "udp" || !e.bStream)
                exchanges.push_back(e);
        // Direct first: the tap holds the serial line while it runs.
        std::vector<RunResult> direct;
        for (const Exchange& e : exchanges)
            direct.push_back(Cli(e.args, sim.Channel(line)));
        TempDir dir;
        std::vector<std::string> host;
        auto tap =
            TapOn(sim, line, dir.path, host, {"--capture", (dir.path / "tap.pcapng").string()});
        ASSERT_EQ(host.size() > 1 && !host[1].empty(), true) << tap->Err();
        for (size_t i = 0; i < exchanges.size(); ++i) {
            const RunResult tapped = Cli(exchanges[i].args, host);
            EXPECT_EQ(tapped.out, direct[i].out) << exchanges[i].args[2];
            EXPECT_EQ(tapped.status, direct[i].status) << tapped.err;
        }
        tap->Signal(SIGTERM);
        EXPECT_EQ(tap->Wait(), 0) << tap->Err();
        const std::string out = tap->Out();
        EXPECT_TRUE(Contains(out, "host>term")) << out;
        EXPECT_TRUE(Contains(out, "C0 FF E4 00 00 C2 8C C1  ok\n")) << out;
        EXPECT_TRUE(Contains(out, "55 AA 00  " + CapturePieceComment(PIECE_SKIPPED))) << out;
        for (const Exchange& e : exchanges)
            EXPECT_TRUE(Contains(out, e.verdict)) << e.verdict << "\n" << out;

        Capture cap;
        std::string error;
        ASSERT_EQ(LoadCapture(dir.path / "tap.pcapng", cap, error), CAPTURE_READ_OK) << error;
        int requests = 0;
        int refused = 0;
        for (const CapturePacket& p : cap.packets) {
            if (p.nDirection == CAPTURE_OUT) {
                EXPECT_EQ(p.bytes.front(), 0xC0);
            }
            requests += p.nDirection == CAPTURE_OUT;
            refused += !p.strComment.empty();
        }
        EXPECT_EQ(requests, static_cast<int>(exchanges.size()));
        // The garbage, the bad checksum, the bad end byte.
        EXPECT_GE(refused, 3);
        EXPECT_EQ(cap.interfaces.front().nSide, CAPTURE_SIDE_HOST);
    }
}

// ---- the serial side ---------------------------------------------------------

// The host program's end of the tap's pseudo-terminal, raw.
int OpenHost(const fs::path& link) {
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios tio;
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

Bytes AllByteValues() {
    Bytes bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

bool PortHas(const PtyPair& port, int baud, bool bTwoStopBits) {
    termios tio;
    return tcgetattr(port.slave, &tio) == 0 && GetSerialSpeed(port.slave) == baud &&
           ((tio.c_cflag & CSTOPB) != 0) == bTwoStopBits;
}

void SetHost(int fd, int baud, bool bTwoStopBits, bool bClearLocalModes = false) {
    termios tio;
    tcgetattr(fd, &tio);
    tio.c_cflag = bTwoStopBits ? tio.c_cflag | CSTOPB : tio.c_cflag & ~CSTOPB;
    if (bClearLocalModes)
        tio.c_lflag = 0;
    tcsetattr(fd, TCSANOW, &tio);
    SetSerialSpeed(fd, baud);
}

TEST(TapSerial, EveryByteValuePassesBothWaysAndTheHostsSpeedReachesThePort) {
    PtyPair port;
    ASSERT_TRUE(port.Open());
    TempDir dir;
    const fs::path link = dir.path / "ttyQM0";
    Tap tap({"--serial", port.path, "--link", link.string(), "--baud", "9600"}, dir.path);
    ASSERT_TRUE(WaitUntil([&] { return IsLink(link); })) << tap.Err();
    EXPECT_TRUE(tap.WaitOut("# link " + link.string() + " -> /dev/pts/")) << tap.Out();
    EXPECT_TRUE(PortHas(port, 9600, false));

    int host = OpenHost(link);
    ASSERT_GE(host, 0);
    const Bytes bytes = AllByteValues();
    WriteBytes(host, bytes);
    EXPECT_EQ(port.Read(bytes.size(), 5000), bytes);
    port.Write(bytes);
    EXPECT_EQ(ReadBytes(host, bytes.size(), 5000), bytes);

    // Each change, standard or not, also after the host cleared the
    // extended processing that reports it.
    struct Change {
        int baud;
        bool bTwoStopBits;
        bool bClearLocalModes;
    };
    for (const Change& c : {Change{115200, true, false}, Change{28800, false, false},
                            Change{57600, true, true}, Change{4800, false, false}}) {
        SetHost(host, c.baud, c.bTwoStopBits, c.bClearLocalModes);
        EXPECT_TRUE(WaitUntil([&] { return PortHas(port, c.baud, c.bTwoStopBits); }))
            << c.baud << "\n"
            << tap.Out();
    }

    // The host closes and opens the link again: the line is still there.
    close(host);
    host = OpenHost(link);
    ASSERT_GE(host, 0);
    WriteBytes(host, {0xC0, 0x00, 0xC1});
    EXPECT_EQ(port.Read(3, 5000), (Bytes{0xC0, 0x00, 0xC1}));
    EXPECT_TRUE(tap.Running());
    close(host);
}

TEST(TapSerial, SigtermRemovesTheLinkAndLeavesAReadableCapture) {
    SimLines sim({});
    ASSERT_TRUE(sim.Ready());
    TempDir dir;
    std::vector<std::string> host;
    const fs::path capture = dir.path / "tap.pcapng";
    auto tap = TapOn(sim, "pty", dir.path, host, {"--capture", capture.string(), "--quiet"});
    EXPECT_EQ(Cli({"diag", "version"}, host).status, 0);
    tap->Signal(SIGTERM);
    EXPECT_EQ(tap->Wait(), 0) << tap->Err();
    EXPECT_FALSE(IsLink(dir.path / "ttyQM0"));
    EXPECT_EQ(tap->Out(), "");

    Capture cap;
    std::string error;
    ASSERT_EQ(LoadCapture(capture, cap, error), CAPTURE_READ_OK) << error;
    ASSERT_EQ(cap.interfaces.size(), 1u);
    EXPECT_EQ(cap.interfaces[0].strName, sim.Channel("pty")[1] + " 19200 8N1");
    ASSERT_EQ(cap.packets.size(), 2u);
    EXPECT_EQ(cap.packets[0].nDirection, CAPTURE_OUT);
    EXPECT_EQ(cap.packets[1].nDirection, CAPTURE_IN);
}

TEST(TapSerial, ACaptureOnStandardOutputEndsTheTapWhenItsReaderGoes) {
    PtyPair port;
    ASSERT_TRUE(port.Open());
    TempDir dir;
    const fs::path link = dir.path / "ttyQM0";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    Tap tap({"--serial", port.path, "--link", link.string(), "--capture", "-"}, dir.path, "tap",
            pipeFds[1]);
    close(pipeFds[1]);
    ASSERT_TRUE(WaitUntil([&] { return IsLink(link); })) << tap.Err();
    const int host = OpenHost(link);
    ASSERT_GE(host, 0);
    WriteBytes(host, {0xC0, 0xFF, 0xE4, 0x00, 0x00, 0xC2, 0x8C, 0xC1});
    // The lines go to standard error, the capture to the pipe.
    EXPECT_TRUE(WaitUntil([&] { return Contains(tap.Err(), "C0 FF E4 00 00 C2 8C C1  ok"); }))
        << tap.Err();
    EXPECT_TRUE(Contains(tap.Err(), "# link " + link.string())) << tap.Err();
    // The capture so far reads whole, its packet included.
    std::string got;
    const fs::path part = dir.path / "part.pcapng";
    EXPECT_TRUE(WaitUntil([&] {
        char buf[4096];
        for (ssize_t n = 0;
             WaitReadable(pipeFds[0], 0) && (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        WriteFile(part, got);
        Capture cap;
        std::string error;
        return LoadCapture(part, cap, error) == CAPTURE_READ_OK && cap.packets.size() == 1;
    }));
    // The reader goes: the tap ends without waiting for more traffic.
    close(pipeFds[0]);
    EXPECT_EQ(tap.Wait(), 0) << tap.Err();
    EXPECT_FALSE(IsLink(link));
    close(host);
}

TEST(TapSerial, ALinkLeftBySigkillIsTakenOverByTheNextTap) {
    SimLines sim({});
    ASSERT_TRUE(sim.Ready());
    TempDir dir;
    const fs::path link = dir.path / "ttyQM0";
    std::vector<std::string> host;
    {
        auto killed = TapOn(sim, "pty", dir.path, host);
        ASSERT_TRUE(IsLink(link));
        // A running tap's link is not taken.
        PtyPair port;
        ASSERT_TRUE(port.Open());
        const RunResult second =
            ::Run("quillmark-cli", {"tap", "--serial", port.path, "--link", link.string()});
        EXPECT_EQ(second.status, 1);
        EXPECT_TRUE(Contains(second.err, link.string() + " exists")) << second.err;
        killed->Signal(SIGKILL);
        EXPECT_EQ(killed->Wait(), -1);
    }
    ASSERT_TRUE(IsLink(link));
    // Its pseudo-terminal is gone, or its number already taken again: by this
    // pseudo-terminal, or by another program's.
    PtyPair other;
    ASSERT_TRUE(other.Open());
    Tap next({"--serial", sim.Channel("pty")[1], "--link", link.string()}, dir.path, "next");
    EXPECT_TRUE(next.WaitOut("took over " + link.string())) << next.Err();
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(link); }));
    EXPECT_EQ(Cli({"diag", "version"}, host).status, 0);
}

TEST(TapSerial, ThePortGoingAwayEndsTheTapAndHangsUpTheHost) {
    PtyPair port;
    ASSERT_TRUE(port.Open());
    TempDir dir;
    const fs::path link = dir.path / "ttyQM0";
    const fs::path capture = dir.path / "tap.pcapng";
    Tap tap({"--serial", port.path, "--link", link.string(), "--capture", capture.string()},
            dir.path);
    ASSERT_TRUE(WaitUntil([&] { return IsLink(link); })) << tap.Err();
    const int host = OpenHost(link);
    ASSERT_GE(host, 0);
    WriteBytes(host, {0xC0, 0xFF, 0xE4});
    EXPECT_EQ(port.Read(3, 5000).size(), 3u);
    port.Close();
    EXPECT_EQ(tap.Wait(), 1);
    EXPECT_TRUE(Contains(tap.Err(), "hung up")) << tap.Err();
    EXPECT_FALSE(IsLink(link));
    pollfd p{host, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_NE(p.revents & POLLHUP, 0);
    close(host);
    Capture cap;
    std::string error;
    EXPECT_EQ(LoadCapture(capture, cap, error), CAPTURE_READ_OK) << error;
    EXPECT_EQ(cap.packets.size(), 1u); // the partial request, given up at the end
}

// ---- TCP ---------------------------------------------------------------------

// A TCP tap in front of a terminal the test plays.
struct TcpTap {
    TempDir dir;
    TcpListener terminal;
    Tap tap{{"--tcp", "127.0.0.1:" + std::to_string(terminal.port), "--listen", "127.0.0.1:0"},
            dir.path};
    int port = tap.Port();

    // A host connected through the tap and the terminal's end of it.
    bool Connect(int& host, int& term) {
        host = ConnectLoopback(port);
        term = terminal.Accept(5000);
        return host >= 0 && term >= 0;
    }
};

TEST(TapTcp, EndsAndResetsPassToTheOtherSide) {
    TcpTap t;
    ASSERT_GT(t.port, 0) << t.tap.Err();
    int host = -1;
    int term = -1;

    // Half close: the host's end reaches the terminal, which still answers.
    ASSERT_TRUE(t.Connect(host, term));
    WriteBytes(host, {1, 2, 3});
    shutdown(host, SHUT_WR);
    EXPECT_EQ(ReadBytes(term, 4, 5000), (Bytes{1, 2, 3}));
    WriteBytes(term, {4, 5});
    close(term);
    EXPECT_EQ(ReadBytes(host, 3, 5000), (Bytes{4, 5}));
    close(host);

    // The terminal resets: so does the host's connection.
    ASSERT_TRUE(t.Connect(host, term));
    ResetOnClose(term);
    close(term);
    uint8_t b = 0;
    ASSERT_TRUE(WaitReadable(host, 5000));
    EXPECT_EQ(read(host, &b, 1), -1);
    EXPECT_EQ(errno, ECONNRESET);
    close(host);

    // The host resets: the terminal's connection goes too.
    ASSERT_TRUE(t.Connect(host, term));
    ResetOnClose(host);
    close(host);
    EXPECT_TRUE(PeerCloses(term, 5000));
    close(term);
    EXPECT_TRUE(t.tap.Running());
}

TEST(TapTcp, BytesArriveWholeAndInOrderWhileBothSidesReadSlowly) {
    TcpTap t;
    ASSERT_GT(t.port, 0) << t.tap.Err();
    int host = -1;
    int term = -1;
    ASSERT_TRUE(t.Connect(host, term));
    // Several times what the tap holds back per direction, both ways at once.
    constexpr size_t SIZE = 3 * 1024 * 1024;
    const auto pattern = [](size_t i, int salt) {
        return static_cast<uint8_t>((i * 7 + salt) % 251);
    };
    const int fds[2] = {host, term};
    size_t sent[2] = {0, 0};
    size_t got[2] = {0, 0};
    bool bInOrder = true;
    for (int fd : fds)
        fcntl(fd, F_SETFL, O_NONBLOCK);
    const auto t0 = std::chrono::steady_clock::now();
    while ((got[0] < SIZE || got[1] < SIZE) && MsSince(t0) < 60000) {
        for (int i = 0; i < 2; ++i) {
            uint8_t buf[1500];
            if (sent[i] < SIZE) {
                const size_t n = std::min(sizeof buf, SIZE - sent[i]);
                for (size_t k = 0; k < n; ++k)
                    buf[k] = pattern(sent[i] + k, i);
                const ssize_t put = write(fds[i], buf, n);
                sent[i] += put > 0 ? static_cast<size_t>(put) : 0;
            }
            // Small reads: the reader is the slow side.
            const ssize_t n = read(fds[1 - i], buf, 97);
            for (ssize_t k = 0; k < n; ++k)
                bInOrder = bInOrder && buf[k] == pattern(got[i] + k, i);
            got[i] += n > 0 ? static_cast<size_t>(n) : 0;
        }
        pollfd p[2] = {{host, POLLIN | POLLOUT, 0}, {term, POLLIN | POLLOUT, 0}};
        poll(p, 2, 100);
    }
    EXPECT_EQ(got[0], SIZE);
    EXPECT_EQ(got[1], SIZE);
    EXPECT_TRUE(bInOrder);
    close(host);
    close(term);
}

TEST(TapTcp, AHostThatStopsReadingLosesItsConnectionAndOthersGoOn) {
    TcpTap t;
    ASSERT_GT(t.port, 0) << t.tap.Err();
    // A host with a small receive window that never reads.
    const int stalled = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in sa = Loopback(t.port);
    ASSERT_EQ(connect(stalled, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    const int term = t.terminal.Accept(5000);
    ASSERT_GE(term, 0);
    fcntl(term, F_SETFL, O_NONBLOCK);
    // The terminal sends until the tap stops taking, then the tap gives the
    // host up and resets the terminal's connection.
    const Bytes chunk(4096, 0x55);
    bool bReset = false;
    const auto t0 = std::chrono::steady_clock::now();
    while (!bReset && MsSince(t0) < 20000) {
        if (write(term, chunk.data(), chunk.size()) < 0 && errno != EAGAIN)
            bReset = true;
        pollfd p{term, POLLOUT, 0};
        poll(&p, 1, 100);
    }
    EXPECT_TRUE(bReset);
    EXPECT_TRUE(t.tap.WaitOut("the host has taken nothing for 2000 ms")) << t.tap.Out();
    close(term);
    close(stalled);

    int host = -1;
    int next = -1;
    ASSERT_TRUE(t.Connect(host, next));
    WriteBytes(next, {0xC2});
    EXPECT_EQ(ReadBytes(host, 1, 5000), Bytes{0xC2});
    close(host);
    close(next);
}

// ---- UDP ---------------------------------------------------------------------

TEST(TapUdp, OneDatagramForOneAndARefusalIsReportedWithoutEndingTheTap) {
    TempDir dir;
    const int probe = BoundSocket(SOCK_DGRAM, 0);
    const int termPort = LocalPort(probe);
    close(probe); // nobody listens there until the terminal binds it below
    Tap tap({"--udp", "127.0.0.1:" + std::to_string(termPort), "--listen", "127.0.0.1:0"},
            dir.path);
    const int port = tap.Port();
    ASSERT_GT(port, 0) << tap.Err();
    const int host = BoundSocket(SOCK_DGRAM, 0);
    const sockaddr_in tapAddr = Loopback(port);
    const auto send = [&](const Bytes& b) {
        sendto(host, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&tapAddr),
               sizeof tapAddr);
    };

    send({0xC0, 0x01});
    EXPECT_TRUE(tap.WaitOut("refused a datagram")) << tap.Out();
    EXPECT_TRUE(tap.Running());

    const int term = BoundSocket(SOCK_DGRAM, termPort);
    ASSERT_GE(term, 0);
    send({1, 2});
    send({3, 4, 5});
    uint8_t buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ASSERT_TRUE(WaitReadable(term, 5000));
    EXPECT_EQ(recvfrom(term, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 2);
    ASSERT_TRUE(WaitReadable(term, 5000));
    EXPECT_EQ(recv(term, buf, sizeof buf, 0), 3);
    for (const Bytes& b : {Bytes{6}, Bytes{7, 8, 9, 10}})
        sendto(term, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&from), len);
    ASSERT_TRUE(WaitReadable(host, 5000));
    EXPECT_EQ(recv(host, buf, sizeof buf, 0), 1);
    ASSERT_TRUE(WaitReadable(host, 5000));
    EXPECT_EQ(recv(host, buf, sizeof buf, 0), 4);
    close(term);
    close(host);
}

// ---- bad input -------------------------------------------------------------------

TEST(TapBadInput, ClearMessagesAndExitStatus) {
    TempDir dir;
    const std::string link = (dir.path / "ttyQM0").string();
    dir.Write("taken", "");
    const std::string taken = (dir.path / "taken").string();
    TcpListener busy;
    const std::string busyAddr = "127.0.0.1:" + std::to_string(busy.port);
    const int udpBusy = BoundSocket(SOCK_DGRAM, 0);
    const std::string udpBusyAddr = "127.0.0.1:" + std::to_string(LocalPort(udpBusy));
    const std::string terminal = "127.0.0.1:" + std::to_string(ClosedPort());
    PtyPair port;
    ASSERT_TRUE(port.Open());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--serial", "/dev/quillmark-absent", "--link", link}, 1, "No such file or directory"},
        {{"--serial", port.path, "--link", taken}, 1, taken + " exists"},
        {{"--serial", port.path, "--link", (dir.path / "no" / "tty").string()},
         1,
         "the folder " + (dir.path / "no").string() + " does not exist"},
        {{"--tcp", terminal, "--listen", busyAddr}, 1, "Address already in use"},
        {{"--udp", terminal, "--listen", udpBusyAddr}, 1, "Address already in use"},
        // A capture that cannot be written: nothing is opened.
        {{"--serial", port.path, "--link", link, "--capture", dir.path.string()},
         1,
         CaptureOpenFailedText(dir.path.string(), -EISDIR)},
        {{"--serial", port.path}, 2, "--serial: needs --link PATH"},
        {{"--tcp", terminal}, 2, "--tcp: needs --listen ADDR:PORT"},
        {{"--serial", port.path, "--listen", "127.0.0.1:0"}, 2, "excludes"},
        {{"--tcp", terminal, "--link", link}, 2, "--link requires --serial"},
        {{"--tcp", terminal, "--listen", "127.0.0.1:0", "--frame-timeout", "0"},
         2,
         "--frame-timeout"},
        {{"--tcp", "127.0.0.1:0", "--listen", "127.0.0.1:0"}, 2, "expected ADDR:PORT"},
        {{"--serial", port.path, "--link", link, "--port-file", taken},
         2,
         "--port-file requires --listen"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"tap"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = ::Run("quillmark-cli", args);
        EXPECT_EQ(r.status, c.status) << c.err << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, c.err)) << c.err << "\n" << r.err;
        EXPECT_FALSE(IsLink(link)) << c.err;
    }
    close(udpBusy);
}

} // namespace
