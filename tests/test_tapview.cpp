// The tap's view: byte streams as they are forwarded become one line per
// piece, each in a write of its own, and one capture packet per piece.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "FrameUtil.h"
#include "TempDir.h"
#include "cli/TapView.h"
#include "comm/CaptureReader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 2023-11-14 22:13:20.123456 UTC: the lines are read with TZ=UTC.
constexpr int64_t BASE_US = 1700000000'123456;

const Bytes REQUEST = {0xC0, 0xFF, 0xE4, 0x00, 0x00, 0xC2, 0x8C, 0xC1};
const Bytes REPLY = MakeReply(0xFF, 0, {0x03, 0x01, 0x24});

// These are the verdicts for bytes outside a frame, a bad checksum, a piece that is not a frame,
// and a partial frame dropped after the time-out, and they are compared byte for byte.
const char SKIPPED_TEXT[] = "帧外字节, 已丢弃";
const char CHECKSUM_TEXT[] = "-9 数据校验错误!";
const char NOT_FRAME_TEXT[] = "-10 非Tavoframe88格式数据包!";
const char DROPPED_TEXT[] = "-4 接收数据超时!";

// Lines arrive on a datagram-like socket, so that each write() is read back
// as one message.
struct LineSink {
    int fds[2] = {-1, -1};
    LineSink() {
        // SOCK_SEQPACKET keeps write boundaries, so two lines in one write, or one line over two
        // writes, would read back as a different list; the view writes to fds[1] and the test
        // reads fds[0].
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        // Non-blocking, so Writes() stops at the first recv that finds nothing queued instead of
        // waiting.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    ~LineSink() {
        close(fds[0]);
        close(fds[1]);
    }
    // Every write since the last call, one string each.
    std::vector<std::string> Writes() const {
        std::vector<std::string> out;
        char buf[8192];
        for (;;) {
            const ssize_t n = recv(fds[0], buf, sizeof buf, 0);
            if (n <= 0)
                return out;
            out.emplace_back(buf, static_cast<size_t>(n));
        }
    }
};

class TapViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The view turns wall microseconds into clock time; a fixed zone keeps the expected lines
        // the same on any machine.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    int captureRc = 0; // what AddLink says of the capture
};

TEST_F(TapViewTest, LineShowsTimeLinkDirectionLengthCellsAndVerdict) {
    const CFrameSplitter::Piece piece{CFrameSplitter::FRAME, 8, false, 0, REQUEST};
    EXPECT_EQ(TapLine(BASE_US, 0, TAP_TO_TERMINAL, piece),
              "22:13:20.123456 #0 host>term    8 C0 FF E4 00 00 C2 8C C1  ok");
    const CFrameSplitter::Piece ack{CFrameSplitter::FRAME, 9, true, 0, AckBytes()};
    // BASE_US + 1000000 - 123456 falls on the next whole second, so the fraction prints as six
    // zeros and the seconds carry from 20 to 21.
    EXPECT_EQ(TapLine(BASE_US + 1'000'000 - 123'456, 12, TAP_TO_HOST, ack),
              "22:13:21.000000 #12 term>host    9 C2 FF AC 00 01 54 3C 51 C3  ack");
    // With 1000 bytes the four-wide length field is full, so a single space parts it from the
    // direction; only the first 44 characters are checked.
    const CFrameSplitter::Piece noise{CFrameSplitter::SKIPPED, 0, false, 0, Bytes(1000, 0x41)};
    EXPECT_EQ(TapLine(BASE_US, 0, TAP_TO_HOST, noise).substr(0, 44),
              "22:13:20.123456 #0 term>host 1000 41 41 41 4");
}

// A step of a run: bytes forwarded, a look for what has waited too long, or
// the link's end. ms counts from BASE_US.
struct Step {
    enum { FEED, EXPIRE, CLOSE } kind;
    TapDirection dir;
    Bytes bytes;
    int ms;
    // Set for a read that is one whole datagram: a frame left unfinished at its end is shown as
    // dropped at once, not completed by the next read.
    bool bDatagram;
};

Step Feed(TapDirection dir, const Bytes& bytes, int ms, bool bDatagram = false) {
    return {Step::FEED, dir, bytes, ms, bDatagram};
}
Step ExpireAt(int ms) {
    return {Step::EXPIRE, TAP_TO_HOST, {}, ms, false};
}
Step CloseAt(int ms) {
    return {Step::CLOSE, TAP_TO_HOST, {}, ms, false};
}

// A piece the run should show: its first byte's step time, direction,
// bytes and verdict.
struct Shown {
    int ms;
    TapDirection dir;
    Bytes bytes;
    std::string verdict;
};

struct RunCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Shown> shown;
};

std::string Expected(const Shown& s) {
    char head[64];
    // Every step lies within the run's first second, so the fraction is 123456 plus ms in
    // microseconds, e.g. ms 30 gives 153456; each run has a single link, #0.
    std::snprintf(head, sizeof head, "22:13:20.%06d #0 %s %4d ", 123456 + s.ms * 1000,
                  s.dir == TAP_TO_TERMINAL ? "host>term" : "term>host",
                  static_cast<int>(s.bytes.size()));
    // Two spaces part the cells from the verdict, and each line ends in its own newline, as one
    // write.
    return head + HexCells(s.bytes.data(), static_cast<int>(s.bytes.size())) + "  " + s.verdict +
           "\n";
}

TEST_F(TapViewTest, StreamsBecomeLinesAndPackets) {
    const Bytes badCrc = WithByte(REPLY, 9, static_cast<uint8_t>(REPLY[9] ^ 1));
    const Bytes badEnd = WithByte(REPLY, 10, 0xC1);
    const auto TERM = TAP_TO_TERMINAL;
    const auto HOST = TAP_TO_HOST;
    // Each case lists pieces in the order written; a piece keeps the step time of the read that
    // brought its first byte, so noise over two reads and a frame over three are each stamped at
    // their first read, and two pieces out of one read share its time.
    const RunCase cases[] = {
        {"good request", {Feed(TERM, REQUEST, 0)}, {{0, TERM, REQUEST, "ok"}}},
        {"good reply", {Feed(HOST, REPLY, 5)}, {{5, HOST, REPLY, "ok"}}},
        {"acknowledgement and reply in one read",
         {Feed(TERM, REQUEST, 0), Feed(HOST, Concat(AckBytes(), REPLY), 7)},
         {{0, TERM, REQUEST, "ok"}, {7, HOST, AckBytes(), "ack"}, {7, HOST, REPLY, "ok"}}},
        {"bad checksum", {Feed(HOST, badCrc, 0)}, {{0, HOST, badCrc, CHECKSUM_TEXT}}},
        {"bad end byte", {Feed(HOST, badEnd, 0)}, {{0, HOST, badEnd, NOT_FRAME_TEXT}}},
        {"noise before a frame, over two reads",
         {Feed(TERM, {0x41, 0x54}, 0), Feed(TERM, Concat({0x0D}, REQUEST), 3)},
         {{0, TERM, {0x41, 0x54, 0x0D}, SKIPPED_TEXT}, {3, TERM, REQUEST, "ok"}}},
        {"a frame split over several reads",
         {Feed(HOST, Head(REPLY, 2), 10), Feed(HOST, Mid(REPLY, 2, 7), 20),
          Feed(HOST, Tail(REPLY, 7), 30)},
         {{10, HOST, REPLY, "ok"}}},
        {"a partial frame is shown after the time-out",
         {Feed(HOST, Head(REPLY, 6), 0), ExpireAt(100), ExpireAt(101)},
         {{0, HOST, Head(REPLY, 6), DROPPED_TEXT}}},
        {"noise is shown after the time-out",
         {Feed(HOST, {0xFF}, 0), ExpireAt(101)},
         {{0, HOST, {0xFF}, SKIPPED_TEXT}}},
        {"a datagram leaves a partial frame",
         {Feed(TERM, Concat(REQUEST, Head(REQUEST, 3)), 0, true), Feed(TERM, REQUEST, 1, true)},
         {{0, TERM, REQUEST, "ok"},
          {0, TERM, Head(REQUEST, 3), DROPPED_TEXT},
          {1, TERM, REQUEST, "ok"}}},
        {"closing the link shows what waits on both sides",
         {Feed(TERM, Head(REQUEST, 4), 0), Feed(HOST, {0x00}, 2), CloseAt(3)},
         {{0, TERM, Head(REQUEST, 4), DROPPED_TEXT}, {2, HOST, {0x00}, SKIPPED_TEXT}}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = (dir.path / "tap.pcapng").string();
        CCaptureWriter capture;
        ASSERT_EQ(capture.Open(path, CAPTURE_SIDE_HOST, "quillmark-cli tap"), 0);
        LineSink sink;
        // Not quiet, with a 100 ms time-out, lines going to the sink and packets into the capture.
        CTapView view({sink.fds[1], false, 100, &capture});
        ASSERT_EQ(view.AddLink("TCP 127.0.0.1:6688", "terminal 127.0.0.1:6688", captureRc), 0);
        for (const Step& s : c.steps) {
            // Two clocks: wall microseconds stamp lines and packets, while now, a millisecond
            // count offset by 1000, drives the time-outs; ms 30 gives now 1030 and wall BASE_US +
            // 30000.
            const int64_t wall = BASE_US + s.ms * 1000;
            const uint64_t now = 1000 + static_cast<uint64_t>(s.ms);
            if (s.kind == Step::FEED)
                EXPECT_EQ(view.Bytes(0, s.dir, s.bytes.data(), static_cast<int>(s.bytes.size()),
                                     now, wall, s.bDatagram),
                          0);
            else if (s.kind == Step::EXPIRE)
                EXPECT_EQ(view.Expire(now, wall), 0);
            else
                EXPECT_EQ(view.CloseLink(0, now, wall), 0);
        }
        // -1 means no piece waits for its time-out, so each case must have shown everything it was
        // fed by its last step.
        EXPECT_EQ(view.MsUntilExpiry(2000), -1) << "nothing is left waiting";
        ASSERT_EQ(capture.Close(), 0);

        std::vector<std::string> expected;
        for (const Shown& s : c.shown)
            expected.push_back(Expected(s));
        EXPECT_EQ(sink.Writes(), expected);

        Capture cap;
        std::string error;
        ASSERT_EQ(LoadCapture(path, cap, error), CAPTURE_READ_OK) << error;
        // One interface per link, named by the first AddLink argument, and one packet per shown
        // line, in the same order.
        ASSERT_EQ(cap.interfaces.size(), 1u);
        EXPECT_EQ(cap.interfaces[0].strName, "TCP 127.0.0.1:6688");
        ASSERT_EQ(cap.packets.size(), c.shown.size());
        for (size_t i = 0; i < c.shown.size(); ++i) {
            const Shown& s = c.shown[i];
            const CapturePacket& p = cap.packets[i];
            // Bytes toward the terminal are stored as outgoing and bytes toward the host as
            // incoming; a good piece has no comment, and any other carries its verdict text.
            EXPECT_EQ(p.nDirection, s.dir == TAP_TO_TERMINAL ? CAPTURE_OUT : CAPTURE_IN) << i;
            EXPECT_EQ(p.nTimeUs, BASE_US + s.ms * 1000) << i;
            EXPECT_EQ(p.bytes, s.bytes) << i;
            const bool bGood = s.verdict == "ok" || s.verdict == "ack";
            EXPECT_EQ(p.strComment, bGood ? "" : s.verdict) << i;
        }
    }
}

TEST_F(TapViewTest, LinksAreApartAndQuietKeepsOnlyErrors) {
    LineSink sink;
    CTapView view({sink.fds[1], false, 100, nullptr});
    ASSERT_EQ(view.AddLink("TCP 127.0.0.1:6688", "client 127.0.0.1:5000", captureRc), 0);
    ASSERT_EQ(view.AddLink("TCP 127.0.0.1:6688", "client 127.0.0.1:5001", captureRc), 1);
    // Half a request on each link: neither completes the other's.
    EXPECT_EQ(view.Bytes(0, TAP_TO_TERMINAL, REQUEST.data(), 4, 0, BASE_US), 0);
    EXPECT_EQ(view.Bytes(1, TAP_TO_TERMINAL, REQUEST.data(), 4, 50, BASE_US), 0);
    // 41 is 101 - 60, the due time of link 0's piece, held since 0, under the 100 ms time-out;
    // link 1's piece, from 50, would fall due later.
    EXPECT_EQ(view.MsUntilExpiry(60), 41);
    // The second half completes link 1's request, which is shown at once; link 0's half stays
    // held.
    EXPECT_EQ(view.Bytes(1, TAP_TO_TERMINAL, REQUEST.data() + 4, 4, 60, BASE_US), 0);
    EXPECT_EQ(view.MsUntilExpiry(60), 41) << "link 0 still waits";
    view.Note("client 127.0.0.1:5001 closed");
    // Nothing waits on link 1, so closing it writes no line; after that its index is refused with
    // -EINVAL.
    EXPECT_EQ(view.CloseLink(1, 70, BASE_US), 0);
    EXPECT_EQ(view.Bytes(1, TAP_TO_TERMINAL, REQUEST.data(), 8, 80, BASE_US), -EINVAL);
    const std::vector<std::string> lines = sink.Writes();
    // The two lines are link 1's request and the note, with nothing from link 0, whose half frame
    // is still held.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" #1 host>term    8 C0 FF E4 00 00 C2 8C C1  ok\n"), std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1], "# client 127.0.0.1:5001 closed\n");

    CTapView quiet({sink.fds[1], true, 100, nullptr});
    ASSERT_EQ(quiet.AddLink("UDP 127.0.0.1:6689", "", captureRc), 0);
    // Neither a datagram's partial reply nor a half request produces a line, and nothing is held
    // for a time-out.
    EXPECT_EQ(quiet.Bytes(0, TAP_TO_HOST, REPLY.data(), 3, 0, BASE_US, true), 0);
    EXPECT_EQ(quiet.Bytes(0, TAP_TO_TERMINAL, REQUEST.data(), 4, 0, BASE_US), 0);
    EXPECT_EQ(quiet.MsUntilExpiry(0), -1) << "a quiet view without a capture holds nothing";
    EXPECT_EQ(quiet.Bytes(1, TAP_TO_HOST, REPLY.data(), 3, 0, BASE_US), -EINVAL);
    quiet.Note("listening on 127.0.0.1:6689");
    // Only the note passed true reaches the sink from a quiet view.
    quiet.Note("the terminal closed the connection", true);
    EXPECT_EQ(sink.Writes(), std::vector<std::string>{"# the terminal closed the connection\n"});
}

TEST_F(TapViewTest, CaptureReaderGoneIsReported) {
    int p[2];
    // The capture writes into a pipe; once the read end is closed below, the next packet write
    // fails with -EPIPE.
    ASSERT_EQ(pipe(p), 0);
    CCaptureWriter capture;
    ASSERT_EQ(capture.OpenFd(p[1], CAPTURE_SIDE_HOST, "quillmark-cli tap"), 0);
    close(p[1]);
    LineSink sink;
    CTapView view({sink.fds[1], false, 100, &capture});
    int rc = -1;
    ASSERT_EQ(view.AddLink("TCP 127.0.0.1:6688", "terminal", rc), 0);
    // The capture still worked when this link was added, so rc is 0.
    EXPECT_EQ(rc, 0);
    close(p[0]);
    // Bytes passes the capture's failure back as its result.
    EXPECT_EQ(view.Bytes(0, TAP_TO_TERMINAL, REQUEST.data(), 8, 0, BASE_US), -EPIPE);
    EXPECT_EQ(sink.Writes().size(), 1u) << "the line is shown all the same";
    // A link that comes after the capture failed is still shown.
    EXPECT_EQ(view.AddLink("TCP 127.0.0.1:6688", "terminal", rc), 1);
    // AddLink reports the earlier capture failure through rc yet still returns the new index, and
    // that link's bytes then go through with 0 and are shown as line #1.
    EXPECT_EQ(rc, -EPIPE);
    EXPECT_EQ(view.Bytes(1, TAP_TO_TERMINAL, REQUEST.data(), 8, 0, BASE_US), 0);
    const std::vector<std::string> later = sink.Writes();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_NE(later[0].find(" #1 host>term "), std::string::npos) << later[0];
}

} // namespace
