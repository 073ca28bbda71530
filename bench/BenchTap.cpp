#include "bench/BenchTap.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchChild.h"
#include "cli/ReplyStats.h"
#include "comm/CommJob.h"
#include "comm/CommThread.h"
#include "comm/NetDriver.h"
#include "comm/SerialPort.h"
#include "protocol/Frame.h"
#include "sim/SimProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int WARMUP = 200;
constexpr int SAMPLES = 2000;
constexpr int START_WAIT_MS = 5000;
constexpr double TAP_GOAL = 1.2;
// Exchanges made while strace counts the tap's calls: two frames each.
constexpr int CALL_EXCHANGES = 500;
// What a forward needs per frame: one poll, one read, one write.
constexpr int FORWARD_CALLS = 3;

constexpr uint8_t MACHINE = 0x01;
constexpr uint8_t CMD_ECHO = 0x10; // the simulator answers with the same data
constexpr int DATA_LEN = 16;
constexpr int REPLY_LEN = FRAME_OVERHEAD + DATA_LEN;
constexpr int BUF = 512;
// COM numbers of the pseudo-terminals the engine opens.
constexpr int COM_DIRECT = 252;
constexpr int COM_RELAY = 253;
constexpr int COM_TAP = 254;

double UsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits up to START_WAIT_MS for ready() while child runs.
bool WaitUntil(CBenchChild& child, const std::function<bool()>& ready) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(START_WAIT_MS);
    while (!ready()) {
        if (!child.Running() || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The engine's end of a line: the echo request through ExchangeFrame, on a
// socket or a COM number.
class CEngineEnd {
  public:
    // Connects to a loopback port.
    static std::unique_ptr<CEngineEnd> Tcp(int port, const std::string& name) {
        int sock = NO_SOCKET;
        if (TcpConnect("127.0.0.1", port, IO_WAIT_MS, sock) != 0)
            Fail(name + ": cannot connect to 127.0.0.1:" + std::to_string(port));
        return std::unique_ptr<CEngineEnd>(new CEngineEnd(sock, CH_TCP, name));
    }

    // Opens device as COM number com.
    static std::unique_ptr<CEngineEnd> Pty(int com, const std::string& device,
                                           const std::string& name) {
        ComBindDevice(com, device.c_str());
        if (ComOpen(com, ComBaudIndex(115200)) != 0)
            Fail(name + ": cannot open " + device);
        return std::unique_ptr<CEngineEnd>(new CEngineEnd(com, CH_SERIAL, name));
    }

    ~CEngineEnd() {
        if (m_nChannel == CH_TCP) {
            TcpClose(m_nHandle);
        } else {
            ComClose(m_nHandle);
            ComBindDevice(m_nHandle, "");
        }
    }
    CEngineEnd(const CEngineEnd&) = delete;
    CEngineEnd& operator=(const CEngineEnd&) = delete;

    void Exchange() const {
        uint8_t data[DATA_LEN];
        for (int i = 0; i < DATA_LEN; ++i)
            data[i] = static_cast<uint8_t>(0xA0 + i);
        uint8_t buf[BUF];
        const int len = BuildFrame(MACHINE, CMD_ECHO, data, DATA_LEN, buf);
        const int got =
            ExchangeFrame(m_nHandle, buf, BUF, len, IO_WAIT_MS, IO_WAIT_MS, m_nChannel, nullptr, 0);
        if (got != REPLY_LEN)
            Fail(m_strName + ": ExchangeFrame returned " + std::to_string(got));
    }

  private:
    CEngineEnd(int handle, int channel, std::string name)
        : m_nHandle(handle), m_nChannel(channel), m_strName(std::move(name)) {}

    int m_nHandle;
    int m_nChannel;
    std::string m_strName;
};

// ---- the plain relay: a forked copy of the bench, plain system calls only

// Forwards what comes on either descriptor to the other at once: one poll,
// one read and one write per piece. Returns 0 when a side closes, 1 when a
// call fails.
int Relay(int a, int b) {
    uint8_t buf[4096];
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents == 0)
                continue;
            const ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return 0;
            if (!WriteAll(p[1 - i].fd, buf, static_cast<size_t>(n)))
                return 1;
        }
    }
}

void NoDelay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A loopback listener on a port of the system's choice. Returns its
// descriptor and port.
int Listen(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        Fail("relay: loopback listener");
    port = ntohs(sa.sin_port);
    return fd;
}

// A blocking connection to a loopback port.
int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        Fail("relay: cannot connect to the simulator");
    NoDelay(fd);
    return fd;
}

// Starts the relay between a listen socket and the simulator's TCP port.
// Returns the port the engine connects to.
int StartTcpRelay(CBenchChild& relay, int simPort) {
    int port = 0;
    const int listener = Listen(port);
    const int sim = Connect(simPort);
    if (!relay.Fork([listener, sim] {
            const int client = accept(listener, nullptr, nullptr);
            if (client < 0)
                return 1;
            NoDelay(client);
            close(listener);
            return Relay(client, sim);
        }))
        Fail("relay: fork");
    close(listener);
    close(sim);
    return port;
}

// Starts the relay between a new pseudo-terminal and the simulator's.
// Returns the path of the new one's slave, which the engine opens.
std::string StartPtyRelay(CBenchChild& relay, const std::string& simPty) {
    int master = -1;
    int slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        Fail("relay: openpty");
    const int sim = open(simPty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (sim < 0)
        Fail("relay: cannot open " + simPty);
    if (!relay.Fork([master, slave, sim] {
            close(slave);
            return Relay(master, sim);
        }))
        Fail("relay: fork");
    close(master);
    close(slave);
    close(sim);
    return name;
}

// ---- the tap

// Starts quillmark-cli tap with args, quiet unless bLines, its output and
// messages going to log.
void StartTap(CBenchChild& tap, std::vector<std::string> args, bool bLines, const fs::path& log) {
    args.insert(args.begin(), {(ProgramDir() / "quillmark-cli").string(), "tap"});
    if (!bLines)
        args.push_back("--quiet");
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool started = out >= 0 && tap.Run(args, out);
    if (out >= 0)
        close(out);
    if (!started)
        Fail("cannot start quillmark-cli tap");
}

[[noreturn]] void TapFailed(const std::string& what, const fs::path& log) {
    Fail("quillmark-cli tap " + what + ":\n" + ReadText(log));
}

// A tap between a listen socket and the simulator's TCP port. Returns the
// port it listens on.
int StartTcpTap(CBenchChild& tap, int simPort, const fs::path& dir, const std::string& capture,
                bool bLines) {
    const fs::path portFile = dir / "tap.port";
    fs::remove(portFile);
    std::vector<std::string> args = {"--tcp",       "127.0.0.1:" + std::to_string(simPort),
                                     "--listen",    "127.0.0.1:0",
                                     "--port-file", portFile.string()};
    if (!capture.empty())
        args.insert(args.end(), {"--capture", capture});
    StartTap(tap, args, bLines, dir / "tap.log");
    int port = -1;
    const bool ready = WaitUntil(tap, [&] {
        std::istringstream in(ReadText(portFile));
        std::string address;
        return static_cast<bool>(in >> address >> port) && port > 0;
    });
    if (!ready)
        TapFailed("wrote no port file", dir / "tap.log");
    return port;
}

// A tap between a pseudo-terminal linked at dir/ttyTap and the simulator's.
// Returns the link.
std::string StartPtyTap(CBenchChild& tap, const std::string& simPty, const fs::path& dir,
                        const std::string& capture, bool bLines) {
    const fs::path link = dir / "ttyTap";
    std::vector<std::string> args = {"--serial", simPty,   "--baud",
                                     "115200",   "--link", link.string()};
    if (!capture.empty())
        args.insert(args.end(), {"--capture", capture});
    StartTap(tap, args, bLines, dir / "tap.log");
    if (!WaitUntil(tap, [&] { return fs::is_symlink(link); }))
        TapFailed("made no link", dir / "tap.log");
    return link.string();
}

// True once the process pid is traced.
bool Traced(pid_t pid) {
    std::istringstream status(ReadText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("TracerPid:", 0) == 0)
            return std::stol(line.substr(10)) != 0;
    return false;
}

// The calls of the running tap per frame while CALL_EXCHANGES exchanges
// pass through end: strace -c attached to it, ended with SIGINT.
CallFigures TraceTap(CBenchChild& tap, const CEngineEnd& end, const fs::path& dir) {
    const fs::path table = dir / "calls.txt";
    CBenchChild strace;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const bool started = strace.Run(
        {"strace", "-c", "-f", "-o", table.string(), "-p", std::to_string(tap.Pid())}, null);
    close(null);
    if (!started || !WaitUntil(strace, [&] { return Traced(tap.Pid()); }))
        return {};
    for (int i = 0; i < CALL_EXCHANGES; ++i)
        end.Exchange();
    strace.Stop(SIGINT);
    std::map<std::string, long> calls;
    if (!ReadCallTable(table.string(), calls))
        return {};
    return CallsPerUnit({}, calls, 2 * CALL_EXCHANGES);
}

// One kind of line: the engine's three ends (direct, through the relay,
// through the tap), each on a line of its own to the simulator.
struct Ends {
    std::unique_ptr<CEngineEnd> direct;
    std::unique_ptr<CEngineEnd> relay;
    std::unique_ptr<CEngineEnd> tap;
};

// Medians of one exchange on each end; the three take turns, so that
// whatever else the machine does falls on all of them alike.
CTapPart::Times MeasureEnds(const Ends& ends) {
    for (int i = 0; i < WARMUP; ++i) {
        ends.direct->Exchange();
        ends.relay->Exchange();
        ends.tap->Exchange();
    }
    std::vector<double> direct, relay, tap;
    for (int i = 0; i < SAMPLES; ++i) {
        auto t0 = Clock::now();
        ends.direct->Exchange();
        direct.push_back(UsSince(t0));
        t0 = Clock::now();
        ends.relay->Exchange();
        relay.push_back(UsSince(t0));
        t0 = Clock::now();
        ends.tap->Exchange();
        tap.push_back(UsSince(t0));
    }
    return {NearestRankMedian(std::move(direct)), NearestRankMedian(std::move(relay)),
            NearestRankMedian(std::move(tap))};
}

// The tap's calls quiet, with lines and with a capture; start(tap, capture,
// bLines) starts one and returns the engine's end on it.
CTapPart::Calls CountTapCalls(
    const fs::path& dir,
    const std::function<std::unique_ptr<CEngineEnd>(CBenchChild&, const std::string&, bool)>&
        start) {
    const auto count = [&](const std::string& capture, bool bLines) {
        CBenchChild tap;
        const std::unique_ptr<CEngineEnd> end = start(tap, capture, bLines);
        for (int i = 0; i < WARMUP; ++i)
            end->Exchange();
        return TraceTap(tap, *end, dir);
    };
    CTapPart::Calls calls;
    calls.quiet = count("", false);
    calls.lines = count("", true);
    calls.capture = count((dir / "tap.pcapng").string(), false);
    return calls;
}

void PrintTimesRow(const char* figure, const CTapPart::Times& t) {
    const double ratio = t.tap / t.relay;
    PrintRow(figure, Fixed(t.tap, 1), Fixed(t.relay, 1), Fixed(ratio, 2),
             "<= " + Fixed(TAP_GOAL, 2) + " x plain relay", ratio <= TAP_GOAL);
}

void PrintCallsRow(const char* figure, const CallFigures& f, int expected, const char* what) {
    const std::string goal = "<= " + std::to_string(expected) + " (" + what + ")";
    if (!f.bCounted) {
        PrintRow(figure, "-", Fixed(expected, 2), "-", goal, false);
        return;
    }
    PrintRow(figure, Fixed(f.total, 2), Fixed(expected, 2), Fixed(f.total / expected, 2), goal,
             f.total <= expected + 0.005);
}

void PrintTimesDetail(const char* line, const CTapPart::Times& t) {
    std::printf("  %s: direct %.1f us, through the relay %.1f us (%+.1f), through the tap %.1f "
                "us (%+.1f)\n",
                line, t.direct, t.relay, t.relay - t.direct, t.tap, t.tap - t.direct);
}

void PrintCallsDetail(const char* line, const CTapPart::Calls& c) {
    std::printf("  %s quiet: %s\n  %s with lines: %s\n  %s with a capture: %s\n", line,
                CallNames(c.quiet).c_str(), line, CallNames(c.lines).c_str(), line,
                CallNames(c.capture).c_str());
}

} // namespace

void CTapPart::Measure() {
    char name[] = "/tmp/quillmark-bench-tap-XXXXXX";
    if (mkdtemp(name) == nullptr)
        Fail("mkdtemp");
    const fs::path dir = name;
    for (const char* sub : {"tcp", "pty-direct", "pty-relay", "pty-tap"})
        fs::create_directory(dir / sub);
    {
        // One simulator serves the three TCP connections; a pseudo-terminal
        // has one reader, so each pty end has a simulator of its own.
        SimProcess simTcp({"--tcp", "127.0.0.1:0", "--no-udp"}, dir / "tcp");
        SimProcess simDirect({"--pty", "--no-tcp", "--no-udp"}, dir / "pty-direct");
        SimProcess simRelay({"--pty", "--no-tcp", "--no-udp"}, dir / "pty-relay");
        SimProcess simTap({"--pty", "--no-tcp", "--no-udp"}, dir / "pty-tap");
        const int simPort = simTcp.Port("tcp");
        const std::string ptyDirect = simDirect.Line("pty");
        const std::string ptyRelay = simRelay.Line("pty");
        const std::string ptyTap = simTap.Line("pty");
        if (simPort < 0 || ptyDirect.empty() || ptyRelay.empty() || ptyTap.empty())
            Fail("quillmark-sim did not start");

        {
            CBenchChild relay;
            CBenchChild tap;
            Ends ends;
            ends.direct = CEngineEnd::Tcp(simPort, "TCP direct");
            ends.relay = CEngineEnd::Tcp(StartTcpRelay(relay, simPort), "TCP relay");
            ends.tap =
                CEngineEnd::Tcp(StartTcpTap(tap, simPort, dir / "tcp", "", false), "TCP tap");
            m_tcp = MeasureEnds(ends);
        }
        {
            CBenchChild relay;
            CBenchChild tap;
            Ends ends;
            ends.direct = CEngineEnd::Pty(COM_DIRECT, ptyDirect, "pty direct");
            ends.relay = CEngineEnd::Pty(COM_RELAY, StartPtyRelay(relay, ptyRelay), "pty relay");
            ends.tap = CEngineEnd::Pty(
                COM_TAP, StartPtyTap(tap, ptyTap, dir / "pty-tap", "", false), "pty tap");
            m_pty = MeasureEnds(ends);
        }

        m_tcpCalls = CountTapCalls(
            dir / "tcp", [&](CBenchChild& tap, const std::string& capture, bool bLines) {
                return CEngineEnd::Tcp(StartTcpTap(tap, simPort, dir / "tcp", capture, bLines),
                                       "TCP tap");
            });
        m_ptyCalls = CountTapCalls(
            dir / "pty-tap", [&](CBenchChild& tap, const std::string& capture, bool bLines) {
                return CEngineEnd::Pty(
                    COM_TAP, StartPtyTap(tap, ptyTap, dir / "pty-tap", capture, bLines), "pty tap");
            });
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void CTapPart::PrintMethod() const {
    std::printf("tap: request %d B, reply %d B through quillmark-cli tap --quiet, a plain "
                "poll/read/write relay, and direct, the simulator behind; nearest-rank median of "
                "%d after %d warm-up; calls: strace -c -f attached to the tap for %d exchanges, "
                "per frame\n",
                REPLY_LEN, REPLY_LEN, SAMPLES, WARMUP, CALL_EXCHANGES);
}

void CTapPart::PrintRows() const {
    PrintTimesRow("tap exchange, loopback TCP (us)", m_tcp);
    PrintTimesRow("tap exchange, pseudo-terminal (us)", m_pty);
    PrintCallsRow("tap calls/frame, TCP, quiet", m_tcpCalls.quiet, FORWARD_CALLS, "forward");
    PrintCallsRow("tap calls/frame, TCP, lines", m_tcpCalls.lines, FORWARD_CALLS + 1,
                  "forward, line");
    PrintCallsRow("tap calls/frame, TCP, capture", m_tcpCalls.capture, FORWARD_CALLS + 1,
                  "forward, capture");
    PrintCallsRow("tap calls/frame, pty, quiet", m_ptyCalls.quiet, FORWARD_CALLS, "forward");
    PrintCallsRow("tap calls/frame, pty, lines", m_ptyCalls.lines, FORWARD_CALLS + 1,
                  "forward, line");
    PrintCallsRow("tap calls/frame, pty, capture", m_ptyCalls.capture, FORWARD_CALLS + 1,
                  "forward, capture");
}

void CTapPart::PrintDetail() const {
    std::printf("tap detail:\n");
    PrintTimesDetail("TCP", m_tcp);
    PrintTimesDetail("pty", m_pty);
    std::printf("tap calls detail (per frame and direction; the relay makes poll 1, read 1, "
                "write 1):\n");
    PrintCallsDetail("TCP", m_tcpCalls);
    PrintCallsDetail("pty", m_ptyCalls);
    std::printf("  (the engine purges the line before each request; packet mode, which brings "
                "the host's settings to the tap, brings that flush too, as a status byte of its "
                "own: one poll and one read more per request on a pseudo-terminal)\n");
}
