/*
 * Tests the console's program download and its single request–reply exchange against a simulated
 * terminal reached over loopback TCP, a pseudo-terminal or UDP. SimLine reads a descriptor, cuts
 * request frames out of the byte stream, records each one, and writes back either the
 * SimTerminal's answer or the answer an Override supplies. TcpLink runs a SimLine on the thread
 * behind a TcpPeer and joins that thread in Requests(), so the recorded requests and the
 * terminal's state are read only after serving has ended. The Download fixture writes the image
 * file and collects the posted progress messages. The tests then check the frame order, the block
 * layout and the results when a step fails.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CommTestUtil.h"
#include "FrameUtil.h"
#include "PtyUtil.h"
#include "comm/CommJob.h"
#include "comm/DownloadRunner.h"
#include "comm/NetDriver.h"
#include "comm/SerialPort.h"
#include "protocol/Frame.h"
#include "protocol/FrameSplitter.h"
#include "sim/SimTerminal.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Machine number that every download and most exchanges address; SimLine's terminal is given the
// same number.
constexpr uint8_t MACHINE = 7;
// Window handle passed to DownloadProgram; Count only counts posts aimed at it.
constexpr WindowHandle WND = 0x5150;
// Port number that the serial test binds to the pseudo-terminal's path.
constexpr int COM_NO = 220;
constexpr int SPLITTER_IDLE_MS = 1000;

// One request frame as the terminal received it.
struct Request {
    // The fields are filled in the order the frame lays them out: machine at byte 1, command at
    // byte 2, data between a five-byte head and a three-byte tail.
    uint8_t machine = 0;
    uint8_t command = 0;
    Bytes data;
    bool bWellFormed = false; // start, length, checksum and end byte right
};

// Replaces the terminal's answer to request number i; nullopt keeps it.
using Override = std::function<std::optional<Bytes>(size_t i, const Request&)>;

// Builds an identity that differs from the default only in the machine number.
SimIdentity Identity(uint8_t machine) {
    SimIdentity me;
    me.nMachine = machine;
    return me;
}

// The simulated terminal on a connected descriptor (an accepted TCP
// connection or a pseudo-terminal master): cuts the request frames out of
// the stream, records them, and writes what the terminal answers. It ends
// when the other side closes or when stopped with nothing left to read.
class SimLine {
  public:
    SimLine(const SimIdentity& me, const SimFaultSettings& faults, Override override = {})
        : m_terminal(me, faults), m_override(std::move(override)) {}

    // Runs on the serving thread until the peer closes, a read fails, the terminal closes the
    // line, Stop is seen, or 40 seconds pass.
    void Serve(int fd) {
        CFrameSplitter splitter(REQUEST_SPLIT, NoiseCut::NOISE_PER_FEED, SPLITTER_IDLE_MS);
        const auto began = Clock::now();
        const auto deadline = began + std::chrono::seconds(40);
        while (Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // A 50 ms poll is the only point where m_bStop is checked, so after Stop the pending
            // input is still drained and answered first.
            const int ready = poll(&p, 1, 50);
            if (ready == 0) {
                if (m_bStop)
                    return;
                continue;
            }
            uint8_t chunk[4096];
            const ssize_t got = read(fd, chunk, sizeof chunk);
            // Zero means the other side closed; a negative value is a read error, and either one
            // ends serving.
            if (got <= 0)
                return;
            std::vector<CFrameSplitter::Piece> pieces;
            // The splitter is given milliseconds since serving began as its clock, which is what
            // its idle limit is measured against.
            splitter.Feed(chunk, static_cast<int>(got), static_cast<uint64_t>(MsSince(began)),
                          pieces);
            // Only whole frames get an answer; any noise pieces are ignored.
            for (const CFrameSplitter::Piece& piece : pieces)
                if (piece.kind == CFrameSplitter::FRAME && !Answer(fd, piece.bytes))
                    return;
        }
    }

    // Atomic because the test thread sets it while Serve reads it on another thread. A
    // pseudo-terminal master does not report a close, so on serial this is the only way Serve ends
    // before its deadline.
    void Stop() { m_bStop = true; }
    const std::vector<Request>& Requests() const { return m_requests; }
    const SimTerminal& Terminal() const { return m_terminal; }

  private:
    // Returns false when the terminal closes the line.
    bool Answer(int fd, const Bytes& frame) {
        Request r;
        // Data length implied by the frame's size, handed to BuildFrame so it rebuilds a frame of
        // the same length.
        const int n = static_cast<int>(frame.size()) - FRAME_OVERHEAD;
        r.machine = frame[1];
        r.command = frame[2];
        r.data.assign(frame.begin() + 5, frame.end() - 3);
        Bytes rebuilt(frame.size());
        // A request counts as well formed only if re-encoding its machine, command and data gives
        // back the exact same bytes. Malformed requests are still recorded and answered.
        r.bWellFormed = BuildFrame(r.machine, r.command, r.data.data(), n, rebuilt.data()) ==
                            static_cast<int>(frame.size()) &&
                        rebuilt == frame;
        m_requests.push_back(r);

        // An override's answer is written raw and the terminal never sees the request, so the
        // terminal's state does not advance for that request.
        if (m_override) {
            if (const std::optional<Bytes> answer = m_override(m_requests.size() - 1, r)) {
                WriteBytes(fd, *answer);
                return true;
            }
        }
        // The terminal's reply can be several writes, each after its own delay, and can ask to
        // close the line.
        const SimReply reply = m_terminal.Handle(frame.data(), static_cast<int>(frame.size()));
        for (const SimWrite& w : reply.writes) {
            std::this_thread::sleep_for(std::chrono::milliseconds(w.nDelayMs));
            WriteBytes(fd, w.bytes);
        }
        return !reply.bClose;
    }

    SimTerminal m_terminal;
    Override m_override;
    // Written only on the serving thread; callers read it after that thread has been joined.
    std::atomic<bool> m_bStop{false};
    std::vector<Request> m_requests;
};

// The simulated terminal on 127.0.0.1 and the console's TCP connection to it.
struct TcpLink {
    SimLine line;
    TcpPeer peer;
    int sock = NO_SOCKET;

    explicit TcpLink(Override override = {}, SimFaultSettings faults = {})
        : line(Identity(MACHINE), faults, std::move(override)) {
        // The lambda captures this, so the link must not move while the peer serves.
        peer.Serve([this](int fd) { line.Serve(fd); });
        EXPECT_EQ(TcpConnect("127.0.0.1", peer.Port(), 2000, sock), 0);
    }
    // Hangs up, then hands over what the terminal saw.
    const std::vector<Request>& Requests() {
        // Closing the console's end makes the serving read return 0. Stop covers the case where
        // the read is still waiting in poll.
        if (sock != NO_SOCKET)
            TcpClose(sock);
        sock = NO_SOCKET;
        line.Stop();
        // Joining before returning means the vector is no longer written while the caller reads
        // it. The socket is reset to NO_SOCKET, so a second call, such as the one from the
        // destructor, only stops and joins again.
        peer.Join();
        return line.Requests();
    }
    ~TcpLink() { Requests(); }
};

int Count(const std::vector<Posted>& posts, int code) {
    int n = 0;
    // The comparison adds 1 for each match and 0 otherwise.
    for (const Posted& p : posts)
        n += p.code == code && p.wnd == WND;
    return n;
}

class Download : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps parallel test processes from sharing one image file.
        m_path = ::testing::TempDir() + "quillmark_download_" + std::to_string(getpid()) + ".bin";
    }
    void TearDown() override { std::remove(m_path.c_str()); }

    // Writes an image of size bytes with a pattern that has no period of 128.
    Bytes WriteImage(size_t size) {
        Bytes image(size);
        // Byte 0 is 3 while byte 128 is 899 mod 256 = 131, so a 128-byte block stored at the wrong
        // offset shows up as a mismatch.
        for (size_t i = 0; i < size; ++i)
            image[i] = static_cast<uint8_t>(i * 7 + i / 251 + 3);
        FILE* f = std::fopen(m_path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        // A size of 0 still creates the file, just empty.
        if (!image.empty()) {
            EXPECT_EQ(std::fwrite(image.data(), 1, size, f), size);
        }
        std::fclose(f);
        return image;
    }

    // Downloads the fixture's file unless another path is given, on the link's TCP socket.
    int Run(TcpLink& link, const char* path = nullptr) {
        return DownloadProgram(link.sock, MACHINE, path ? path : m_path.c_str(), CH_TCP, WND,
                               "127.0.0.1", 0);
    }

    std::vector<Posted> Posts() { return m_posts.Posts(); }

    std::string m_path;
    PostRecorder m_posts;
};

struct SizeCase {
    // The listed sizeByte values all equal size/512 + 1, for example 61440/512 = 120 gives 121.
    size_t size;
    uint8_t sizeByte;
    // Matches size/128 rounded down, for example 300 gives 2, even though three blocks go out.
    long blockTotal;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.size << " bytes";
}

class DownloadSizes : public Download, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DownloadSizes, SendsEveryBlockHeadLastThenTheByteSum) {
    const SizeCase c = GetParam();
    const Bytes image = WriteImage(c.size);
    TcpLink link;

    ASSERT_EQ(Run(link), 0);
    const std::vector<Request>& seen = link.Requests();
    EXPECT_EQ(link.line.Terminal().Image(), image) << "the terminal took the image";

    // At least one block goes out even for an empty image. 300 bytes gives (300+127)/128 = 3
    // blocks, so 6 requests: start, size, three blocks and the sum.
    const size_t blocks = c.size <= 128 ? 1 : (c.size + 127) / 128;
    ASSERT_EQ(seen.size(), 2 + blocks + 1);
    for (const Request& r : seen) {
        EXPECT_TRUE(r.bWellFormed);
        EXPECT_EQ(r.machine, MACHINE);
    }
    EXPECT_EQ(seen[0].command, 0xE7);
    EXPECT_EQ(seen[0].data, (Bytes{'L', 'o', 'a', 'd', 'P'}));
    EXPECT_EQ(seen[1].command, 0x01);
    EXPECT_EQ(seen[1].data, Bytes{c.sizeByte});

    Bytes rebuilt(c.size, 0xEE);
    for (size_t b = 0; b < blocks; ++b) {
        const Request& r = seen[2 + b];
        // Blocks go out from offset 128 upward and the head block at offset 0 comes last. For 300
        // bytes the offsets are 128, 256 and 0, with 128, 44 and 128 bytes.
        const size_t offset = b + 1 < blocks ? (b + 1) * 128 : 0;
        const size_t n = std::min<size_t>(128, c.size - offset);
        ASSERT_EQ(r.command, 0x03) << "block " << b;
        ASSERT_EQ(r.data.size(), n + 3) << "block " << b;
        EXPECT_EQ(r.data[0], offset >> 8);
        EXPECT_EQ(r.data[1], offset & 0xFF);
        EXPECT_EQ(r.data[2], n);
        std::copy(r.data.begin() + 3, r.data.end(), rebuilt.begin() + offset);
    }
    EXPECT_EQ(rebuilt, image);

    // The sum is the byte total cut to 16 bits and sent high byte first.
    const unsigned sum = std::accumulate(image.begin(), image.end(), 0u) & 0xFFFF;
    EXPECT_EQ(seen.back().command, 0x04);
    EXPECT_EQ(seen.back().data, (Bytes{static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)}));

    const std::vector<Posted> posts = Posts();
    // Posts are one START plus a STEP for each block and one more, so 300 bytes gives 1 + 3 + 1 =
    // 5.
    ASSERT_EQ(posts.size(), blocks + 2);
    EXPECT_EQ(posts[0].code, RC_DOWNLOAD_START);
    EXPECT_EQ(posts[0].value, c.blockTotal);
    EXPECT_EQ(Count(posts, RC_DOWNLOAD_STEP), static_cast<int>(blocks + 1));
}

// Each test is named after its image size.
INSTANTIATE_TEST_SUITE_P(Files, DownloadSizes,
                         ::testing::Values(SizeCase{0, 1, 0}, SizeCase{128, 1, 1},
                                           SizeCase{300, 1, 2}, SizeCase{512, 2, 4},
                                           SizeCase{61440, 121, 480}),
                         [](const auto& info) { return std::to_string(info.param.size); });

TEST_F(Download, RefusesAnImageLargerThanTheBufferBeforeSendingAnything) {
    // One byte over the limit is refused before the start request, and nothing is posted.
    WriteImage(DOWNLOAD_IMAGE_MAX + 1);
    TcpLink link;

    EXPECT_EQ(Run(link), RES_IMAGE_TOO_LARGE);
    EXPECT_TRUE(link.Requests().empty());
    EXPECT_TRUE(Posts().empty());
}

TEST_F(Download, FileThatCannotBeReadFailsAfterTheStartStep) {
    const std::string missing = m_path + ".missing";
    const std::string folder = ::testing::TempDir();
    // Both a missing file and a directory fail only after the start request has gone out.
    for (const std::string& path : {missing, folder}) {
        SCOPED_TRACE(path);
        TcpLink link;
        EXPECT_EQ(Run(link, path.c_str()), RES_FILE_UNREADABLE);
        const std::vector<Request>& seen = link.Requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].command, 0xE7);
    }
    EXPECT_TRUE(Posts().empty());
}

struct FailCase {
    const char* name;
    size_t failAt;     // request that gets the bad answer: 0 start, 1 size, 2.. blocks, 5 sum
    uint8_t status;    // status of the bad answer
    uint8_t machine;   // machine number of the bad answer
    int result;        // what the download returns
    int stepsPosted;   // RC_DOWNLOAD_STEP posts before it ended
    bool bStartPosted; // RC_DOWNLOAD_START posted
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadFails : public Download, public ::testing::WithParamInterface<FailCase> {};

// A 300-byte image: start, size, blocks at 128, 256 and 0, then the sum.
TEST_P(DownloadFails, EndsAtTheFailingStepWithItsResult) {
    const FailCase c = GetParam();
    WriteImage(300);
    // The lambda captures the case by value. Every other request falls through to the simulated
    // terminal.
    TcpLink link([c](size_t i, const Request&) -> std::optional<Bytes> {
        if (i != c.failAt)
            return std::nullopt;
        return MakeReply(c.machine, c.status, {});
    });

    const auto began = Clock::now();
    EXPECT_EQ(Run(link), c.result);
    EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(125));
    // No request goes out after the bad answer.
    EXPECT_EQ(link.Requests().size(), c.failAt + 1);
    const std::vector<Posted> posts = Posts();
    EXPECT_EQ(Count(posts, RC_DOWNLOAD_START), c.bStartPosted ? 1 : 0);
    EXPECT_EQ(Count(posts, RC_DOWNLOAD_STEP), c.stepsPosted);
}

// A nonzero status comes back as the result itself. A reply from another machine gives
// RES_WRONG_MACHINE even when its status is 0. The step counts show a STEP after each accepted
// block, with none for a refused sum, and START is posted only once the size request has been
// accepted.
INSTANTIATE_TEST_SUITE_P(Steps, DownloadFails,
                         ::testing::Values(FailCase{"start", 0, 0xAC, MACHINE, 0xAC, 0, false},
                                           FailCase{"size", 1, 0x01, MACHINE, 1, 0, false},
                                           FailCase{"first_block", 2, 0x03, MACHINE, 3, 0, true},
                                           FailCase{"last_block", 3, 0xFF, MACHINE, 255, 1, true},
                                           FailCase{"head_block", 4, 0x10, MACHINE, 0x10, 2, true},
                                           FailCase{"checksum", 5, 0x04, MACHINE, 4, 3, true},
                                           FailCase{"start_wrong_machine", 0, 0, MACHINE + 1,
                                                    RES_WRONG_MACHINE, 0, false},
                                           FailCase{"block_wrong_machine", 2, 0, 0xFF,
                                                    RES_WRONG_MACHINE, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, SilentTerminalGivesNoStartByteAfterSixSeconds) {
    WriteImage(300);
    // The terminal does not answer the start command (0xE7).
    TcpLink link({}, SimFaultSettings{{{FAULT_SILENT, 0xE7}}});

    const auto began = Clock::now();
    EXPECT_EQ(Run(link), RES_NO_START);
    // The call gives up only after the full timeout, sends no retry and posts nothing.
    EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(DOWNLOAD_TIMEOUT_MS));
    EXPECT_EQ(link.Requests().size(), 1u);
    EXPECT_TRUE(Posts().empty());
}

TEST(Transact, RefusesBadLengthsWithoutSending) {
    TcpLink link;
    uint8_t data[400] = {};
    // A negative length and lengths from 289 up are refused. The reply buffer of 400 bytes is
    // large enough, so the refusal comes from the length alone.
    for (int bad : {-1, 289, 300, 301}) {
        int len = bad;
        EXPECT_EQ(
            Transact(link.sock, 1, 0x10, 500, 500, len, data, sizeof data, CH_TCP, nullptr, 0),
            RES_BAD_LENGTH)
            << bad;
        // The in-out length is left as it was on refusal.
        EXPECT_EQ(len, bad);
    }
    EXPECT_TRUE(link.Requests().empty());
}

TEST(Transact, CopiesNoMoreThanTheCallersBuffer) {
    TcpLink link;
    // Query by ID (0xE2) answers ID, machine number, firmware date and type:
    // 11 bytes for the 8 handed over, with room behind them so that an
    // overrun shows.
    const SimIdentity me = Identity(MACHINE);
    Bytes reply(me.id, me.id + 4);
    reply.push_back(me.nMachine);
    reply.insert(reply.end(), me.firmwareDate, me.firmwareDate + 4);
    // Filling with 0xEE marks any byte that the call writes.
    uint8_t data[64];
    std::fill(std::begin(data), std::end(data), 0xEE);
    data[0] = me.id[3];
    // A length of 1 sends only data[0] as the request's data, which the last check confirms.
    int len = 1;
    EXPECT_EQ(Transact(link.sock, MACHINE, 0xE2, 1000, 1000, len, data, 8, CH_TCP, nullptr, 0), 0);
    // The length reports the whole reply while only 8 bytes are copied.
    EXPECT_EQ(len, 11);
    EXPECT_EQ(Bytes(data, data + 8), Bytes(reply.begin(), reply.begin() + 8));
    EXPECT_EQ(Bytes(data + 8, data + 64), Bytes(56, 0xEE));
    const std::vector<Request>& seen = link.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].data, Bytes{me.id[3]});
}

// A reply behind an acknowledgement, as the serial reader leaves it: the
// acknowledgement is not the reply.
TEST(Transact, UnpacksTheReplyBehindAnAcknowledgementOnSerial) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open());
    termios raw{};
    // Raw mode keeps the slave's line discipline from echoing or translating bytes on their way
    // through.
    tcgetattr(pty.slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(pty.slave, TCSANOW, &raw);
    // Makes COM_NO open the pseudo-terminal. The binding is cleared with an empty path at the end.
    ASSERT_EQ(ComBindDevice(COM_NO, pty.path.c_str()), 0);

    for (const int channel : {CH_SERIAL, CH_MODEM}) {
        // A request addressed to 0xFF still accepts the reply from the terminal whose machine
        // number is 1.
        for (const uint8_t machine : {uint8_t{1}, uint8_t{0xFF}}) {
            SCOPED_TRACE(std::to_string(channel) + "/" + std::to_string(machine));
            ASSERT_EQ(ComOpen(COM_NO, 7), 0);
            // The build-date command (0xE5) answers four bytes.
            SimLine line(Identity(1), SimFaultSettings{{{FAULT_ACK, 0xE5}}});
            // The port is opened and a fresh SimLine is built for each channel and machine pair,
            // so no leftover bytes or records carry over.
            std::thread terminal([&] { line.Serve(pty.master); });
            uint8_t data[8] = {0x42};
            int len = 1;
            EXPECT_EQ(Transact(COM_NO, machine, 0xE5, 1000, 1000, len, data, sizeof data, channel,
                               nullptr, 0),
                      0);
            // Stop before join, since the master never reports a close; the port is closed only
            // after the thread has ended.
            line.Stop();
            terminal.join();
            const uint8_t* date = line.Terminal().Identity().buildDate;
            EXPECT_EQ(len, 4);
            EXPECT_EQ(Bytes(data, data + 4), Bytes(date, date + 4));
            EXPECT_EQ(line.Requests().size(), 1u);
            ComClose(COM_NO);
        }
    }
    ComBindDevice(COM_NO, "");
}

struct UdpCase {
    const char* name;
    std::vector<Bytes> datagrams;
    int result;
    int len;
    Bytes copied; // the first bytes of the data buffer afterwards
};

// UDP replies come unchecked: an acknowledgement may lead, the length field
// may claim more than arrived, and a reply may be shorter than a header.
// The answers wait in the socket before the request goes out.
TEST(Transact, UdpReplyIsBoundedByWhatArrived) {
    // In the first case the status 0x02 comes back as the result. In the second, the length
    // reports 32 while only the three bytes that arrived are copied. In the third, the bytes are
    // split over two datagrams and neither one holds a whole header.
    const std::vector<UdpCase> cases = {
        {"acknowledgement then reply",
         {Concat(AckBytes(), MakeReply(1, 0x02, {0x11, 0x22}))},
         2,
         2,
         {0x11, 0x22, 0xEE}},
        {"length field beyond the datagram",
         {{0xC2, 0x01, 0x00, 0x00, 0x20, 0xAA, 0xBB, 0xCC}},
         0,
         32,
         {0xAA, 0xBB, 0xCC, 0xEE}},
        {"shorter than a header", {{0xC2, 0x01}, {0x00, 0x00}}, RES_RECV_ERROR, 0, {0xEE}},
    };
    for (const UdpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate UDP socket plays the terminal and queues its datagrams in the console's
        // socket before Transact runs.
        const int peer = BoundSocket(SOCK_DGRAM, 0);
        ASSERT_GE(peer, 0);
        int sock = NO_SOCKET;
        ASSERT_EQ(UdpBind("127.0.0.1", 0, sock), 0);
        const sockaddr_in self = Loopback(LocalPort(sock));
        for (const Bytes& d : c.datagrams)
            ASSERT_EQ(sendto(peer, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&self),
                             sizeof self),
                      static_cast<ssize_t>(d.size()));

        uint8_t data[16];
        std::fill(std::begin(data), std::end(data), 0xEE);
        // A length of 0 sends a request with no data, which is why the peer expects exactly 8
        // bytes.
        int len = 0;
        EXPECT_EQ(Transact(sock, 1, 0x10, 1000, 1000, len, data, sizeof data, CH_UDP, "127.0.0.1",
                           LocalPort(peer)),
                  c.result);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(Bytes(data, data + c.copied.size()), c.copied);
        uint8_t request[64];
        // MSG_DONTWAIT makes a request that never went out fail the check instead of hanging the
        // test.
        EXPECT_EQ(recv(peer, request, sizeof request, MSG_DONTWAIT), 8) << "the request went out";
        UdpClose(sock);
        close(peer);
    }
}

} // namespace
