/*
 * Drives the communication worker thread the way the console does and checks what it posts back. A
 * test fills the shared CommJob, starts the worker with StartWorker, sets the open event for a
 * network channel, then files each operation by setting the job event last. The worker runs the
 * operation on TCP, UDP or a pty serving as a serial port and posts its results, which
 * PostRecorder keeps in order for WaitFor and Posts to check. StopWorker ends each run, and its
 * timing is checked against reply waits, failed peers and workers that ended by themselves.
 * ExchangeFrame and CEvent are also tested on their own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "AdapterSources.h"
#include "CommTestUtil.h"
#include "FrameUtil.h"
#include "comm/CommThread.h"
#include "comm/NetDriver.h"
#include "comm/SerialPort.h"
#include "protocol/Frame.h"

namespace {

using Posts = std::vector<Posted>;

// Posts are told apart by window: console operations report to CONSOLE and a download to LOAD_DLG.
constexpr WindowHandle CONSOLE = 1;
constexpr WindowHandle LOAD_DLG = 2;

const std::vector<uint8_t> DATA = {0x10, 0x20, 0x30};
// A well-formed reply frame.
const std::vector<uint8_t> REPLY = MakeReply(1, 0, {0xAA, 0xC2, 0xBB});
// A terminal's refusal (status 0x33) of machine 7's download start.
const std::vector<uint8_t> REFUSAL = MakeReply(7, 0x33, {});

// BuildFrame fills FRAME_OVERHEAD bytes beyond the data, so the vector is exactly one frame; each
// call gives the same bytes, which the peers compare against.
std::vector<uint8_t> Request() {
    std::vector<uint8_t> frame(FRAME_OVERHEAD + DATA.size());
    const int len = static_cast<int>(DATA.size());
    BuildFrame(1, 0x10, DATA.data(), len, frame.data());
    return frame;
}

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Ties the events to the job before any test starts a worker, and makes the console the
        // default window for posts.
        events.AttachTo(job);
        job.hNotifyWnd = CONSOLE;
    }
    void TearDown() override {
        // Tests also stop their worker themselves, so a second stop on a stopped worker must
        // return; resetting the adapter source keeps one test's adapter out of the next.
        StopWorker(job, worker);
        NetSetAdapterSource(nullptr);
    }

    // The console's side of an operation: fill the job, set the job event last.
    void File(int operation, const std::vector<uint8_t>& frame = {}, bool bNoReceive = false,
              int firstCharMs = 2000) {
        // The frame must fit the 600-byte sendBuf; nSendBufSize gives the worker that bound.
        std::copy(frame.begin(), frame.end(), sendBuf);
        job.pSendBuf = sendBuf;
        job.nSendBufSize = sizeof(sendBuf);
        job.nSendLen = static_cast<int>(frame.size());
        job.pRecvBuf = recvBuf;
        job.nRecvBufSize = sizeof(recvBuf);
        job.nFirstCharTimeout = firstCharMs;
        job.nInterCharTimeout = 500;
        job.nOperation = operation;
        job.bNoReceive = bNoReceive;
        // Set only after every field is written, since the worker may take the job as soon as the
        // event is set.
        events.job.Set();
    }

    void StartNet(int channel, int port) {
        job.nChannel = channel;
        job.strAddress = "127.0.0.1";
        job.nPort = port;
        worker = StartWorker(job);
        // Asks the worker to connect; serial tests never set it and get no RC_CONNECTED post.
        events.open.Set();
    }

    std::vector<uint8_t> Received(int n) { return {recvBuf, recvBuf + n}; }

    PostRecorder posts;
    CommEvents events;
    CommJob job;
    std::thread worker;
    uint8_t sendBuf[600] = {};
    uint8_t recvBuf[600] = {};
};

TEST_F(WorkerTest, TcpExchangeThenSendOnlyThenStopClosesTheSocket) {
    TcpPeer peer;
    std::vector<uint8_t> firstRequest, secondRequest;
    bool bClosed = false;
    peer.Serve([&](int fd) {
        firstRequest = ReadBytes(fd, Request().size(), 3000);
        WriteBytes(fd, REPLY);
        secondRequest = ReadBytes(fd, Request().size(), 3000);
        bClosed = PeerCloses(fd, 5000);
    });
    StartNet(CH_TCP, peer.Port());
    ASSERT_TRUE(posts.WaitFor(1, 3000));
    // The connect post carries the channel as its value.
    EXPECT_EQ(posts.Posts()[0], (Posted{CONSOLE, RC_CONNECTED, CH_TCP}));
    EXPECT_EQ(job.nResult, 0);

    // Reset before filing, so the Wait below sees this exchange's done and not an earlier one.
    events.done.Reset();
    File(OP_EXCHANGE, Request());
    ASSERT_TRUE(posts.WaitFor(3, 3000));
    EXPECT_EQ(posts.Posts()[1], (Posted{CONSOLE, RC_SENT, 0}));
    // The receive post carries the reply's length, and the reply lands at the start of recvBuf.
    EXPECT_EQ(posts.Posts()[2], (Posted{CONSOLE, RC_RECEIVED, long(REPLY.size())}));
    EXPECT_EQ(Received(REPLY.size()), REPLY);
    EXPECT_TRUE(events.done.Wait(1000));

    // A send-only exchange hands the job back with RC_SENT: the console may
    // file the next one at once.
    File(OP_EXCHANGE, Request(), true);
    ASSERT_TRUE(posts.WaitFor(4, 3000));
    // Filed right after RC_SENT with no wait for done; a raw receive with nothing arrived posts 0
    // once.
    File(OP_RAW_RECEIVE);
    ASSERT_TRUE(posts.WaitFor(5, 3000));
    EXPECT_FALSE(posts.WaitFor(6, 300));
    EXPECT_EQ(posts.Posts()[3], (Posted{CONSOLE, RC_SENT, 0}));
    EXPECT_EQ(posts.Posts()[4], (Posted{CONSOLE, RC_RAW_RECEIVED, 0}));

    // The peer's PeerCloses sees the worker close its socket.
    StopWorker(job, worker);
    peer.Join();
    EXPECT_EQ(firstRequest, Request());
    EXPECT_EQ(secondRequest, Request());
    EXPECT_TRUE(bClosed);
}

// Stopping a worker whose reply does not come gives the wait its grace and
// then ends it, posted as a read without a reply, instead of sitting out a
// 30 s first-character time-out on the caller's thread.
TEST_F(WorkerTest, StopEndsAReplyWaitAfterItsGrace) {
    constexpr int FIRST_CHAR_MS = 30000;
    auto stopTakesMs = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        StopWorker(job, worker);
        return MsSince(t0);
    };
    auto lastPost = [&] { return posts.Posts().back(); };
    {
        SCOPED_TRACE("TCP");
        TcpPeer peer;
        std::vector<uint8_t> request;
        peer.Serve([&](int fd) {
            request = ReadBytes(fd, Request().size(), 3000);
            PeerCloses(fd, FIRST_CHAR_MS);
        });
        StartNet(CH_TCP, peer.Port());
        ASSERT_TRUE(posts.WaitFor(1, 3000));
        File(OP_EXCHANGE, Request(), false, FIRST_CHAR_MS);
        ASSERT_TRUE(posts.WaitFor(2, 3000)); // sent: the reply wait has begun
        const long took = stopTakesMs();
        // The grace counts from when the wait first sees the stop, on the
        // steady clock, so it never ends before its time.
        EXPECT_GE(took, STOP_GRACE_MS);
        // Far below FIRST_CHAR_MS: the stop, not the time-out, ended the wait.
        EXPECT_LT(took, 5000);
        // A reply wait ended by the stop posts RES_NO_START for TCP and serial; the UDP block
        // below expects RES_INTER_TIMEOUT.
        EXPECT_EQ(lastPost(), (Posted{CONSOLE, RC_RECEIVED, RES_NO_START}));
        peer.Join();
        EXPECT_EQ(request, Request());
    }
    {
        SCOPED_TRACE("serial");
        PtyPort port(210);
        ASSERT_TRUE(port.IsOpen());
        job.nChannel = CH_SERIAL;
        job.nPort = 210;
        worker = StartWorker(job);
        // Posts pile up across the three blocks, so each block waits for a count past before.
        const size_t before = posts.Posts().size();
        File(OP_EXCHANGE, Request(), false, FIRST_CHAR_MS);
        ASSERT_TRUE(posts.WaitFor(before + 1, 3000));
        EXPECT_EQ(ReadBytes(port.Master(), Request().size(), 3000), Request());
        EXPECT_LT(stopTakesMs(), 5000);
        EXPECT_EQ(lastPost(), (Posted{CONSOLE, RC_RECEIVED, RES_NO_START}));
    }
    {
        SCOPED_TRACE("UDP");
        // A UDP start fails without an adapter; the loopback one keeps the exchange on this host.
        NetSetAdapterSource(&LoopbackAdapter);
        // Port 0 lets the system pick a free port, which LocalPort reads back.
        const int peerFd = BoundSocket(SOCK_DGRAM, 0); // takes the request, never answers
        ASSERT_GE(peerFd, 0);
        const size_t before = posts.Posts().size();
        StartNet(CH_UDP, LocalPort(peerFd));
        ASSERT_TRUE(posts.WaitFor(before + 1, 3000));
        File(OP_EXCHANGE, Request(), false, FIRST_CHAR_MS);
        ASSERT_TRUE(posts.WaitFor(before + 2, 3000));
        // The request has reached the peer, so the worker is in its reply wait when it is stopped.
        EXPECT_TRUE(WaitReadable(peerFd, 3000));
        EXPECT_LT(stopTakesMs(), 5000);
        EXPECT_EQ(lastPost(), (Posted{CONSOLE, RC_RECEIVED, RES_INTER_TIMEOUT}));
        close(peerFd);
    }
}

TEST_F(WorkerTest, TcpSendToAResetPeerReadsNoReply) {
    TcpPeer peer;
    peer.Serve([](int fd) {
        // Let the connect complete before the reset lands.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Linger on with a zero time makes the socket's close send a reset instead of an orderly
        // end.
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    });
    StartNet(CH_TCP, peer.Port());
    ASSERT_TRUE(posts.WaitFor(1, 3000));
    peer.Join();
    // Gives the reset time to reach the worker's socket before the request is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    events.done.Reset();
    File(OP_EXCHANGE, Request());
    ASSERT_TRUE(posts.WaitFor(2, 3000));
    const Posted sent = posts.Posts()[1];
    EXPECT_EQ(sent.code, RC_SENT);
    // Which of the two results the send meets depends on when the reset is seen.
    EXPECT_TRUE(sent.value == RES_SEND_FAILED || sent.value == RES_CONN_LOST) << sent.value;
    // A failed send posts no RC_RECEIVED and does not set done.
    EXPECT_FALSE(posts.WaitFor(3, 300));
    EXPECT_FALSE(events.done.Wait(0));
}

// A worker that ended by itself, and the stopped event the console sets
// after a cancelled dial, must not let the next stop return early.
TEST_F(WorkerTest, StopWaitsForTheWorkerItStops) {
    // With no adapter the UDP start fails at once, and the worker ends by itself and sets stopped.
    NetSetAdapterSource(&NoAdapter);
    StartNet(CH_UDP, 9);
    ASSERT_TRUE(posts.WaitFor(1, 3000));
    EXPECT_EQ(posts.Posts()[0], (Posted{CONSOLE, RC_CONNECT_FAILED, CH_UDP}));
    EXPECT_EQ(job.nResult, UDP_NO_ADAPTER);
    ASSERT_TRUE(events.stopped.Wait(3000));
    const auto t0 = std::chrono::steady_clock::now();
    StopWorker(job, worker);
    EXPECT_LT(MsSince(t0), 1000); // already ended: no wait for a time-out
    // The open event is not left set for the next worker.
    EXPECT_FALSE(events.open.Wait(0));
    // A stale stopped event, set before the next worker starts: the stop below must still wait for
    // that worker.
    events.stopped.Set();

    posts.Clear();
    TcpPeer peer;
    bool bClosed = false;
    peer.Serve([&](int fd) {
        ReadBytes(fd, Request().size(), 3000);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        WriteBytes(fd, REPLY);
        bClosed = PeerCloses(fd, 5000);
    });
    StartNet(CH_TCP, peer.Port());
    ASSERT_TRUE(posts.WaitFor(1, 3000));
    // Only the connect post comes until a job is filed.
    EXPECT_FALSE(posts.WaitFor(2, 200)) << "a job was run that the console never filed";

    File(OP_EXCHANGE, Request());
    ASSERT_TRUE(posts.WaitFor(2, 3000));
    // Stopped right after RC_SENT while the peer holds its reply for 400 ms: the stop waits that
    // out, so the reply's post is already in when it returns.
    StopWorker(job, worker);
    const Posts seen = posts.Posts();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], (Posted{CONSOLE, RC_SENT, 0}));
    EXPECT_EQ(seen[2], (Posted{CONSOLE, RC_RECEIVED, long(REPLY.size())}));
    peer.Join();
    EXPECT_TRUE(bClosed);
}

TEST_F(WorkerTest, TcpConnectRefusedEndsTheWorker) {
    const int port = ClosedPort();
    StartNet(CH_TCP, port);
    // A refused connect is reported as RES_CONNECT_TIMEOUT.
    ASSERT_TRUE(posts.WaitFor(1, 15000));
    EXPECT_EQ(posts.Posts()[0], (Posted{CONSOLE, RC_CONNECT_FAILED, CH_TCP}));
    EXPECT_EQ(job.nResult, RES_CONNECT_TIMEOUT);
    // A failed connect ends the worker, which sets stopped.
    EXPECT_TRUE(events.stopped.Wait(3000));
}

TEST_F(WorkerTest, UdpBindExchangeAndRawReceive) {
    NetSetAdapterSource(&LoopbackAdapter);
    const int peerFd = BoundSocket(SOCK_DGRAM, 0);
    ASSERT_GE(peerFd, 0);

    std::vector<uint8_t> request;
    sockaddr_in workerAddr{};
    // The peer answers to the address the request came from, kept in workerAddr for the raw
    // datagram below.
    std::thread peer([&] {
        if (!WaitReadable(peerFd, 5000)) {
            return;
        }
        uint8_t b[600];
        socklen_t alen = sizeof(workerAddr);
        const ssize_t got =
            recvfrom(peerFd, b, sizeof(b), 0, reinterpret_cast<sockaddr*>(&workerAddr), &alen);
        request.assign(b, b + std::max<ssize_t>(got, 0));
        sendto(peerFd, REPLY.data(), REPLY.size(), 0, reinterpret_cast<sockaddr*>(&workerAddr),
               alen);
    });

    StartNet(CH_UDP, LocalPort(peerFd));
    ASSERT_TRUE(posts.WaitFor(1, 3000));
    EXPECT_EQ(posts.Posts()[0], (Posted{CONSOLE, RC_CONNECTED, CH_UDP}));
    File(OP_EXCHANGE, Request());
    ASSERT_TRUE(posts.WaitFor(3, 5000));
    peer.join();
    EXPECT_EQ(request, Request());
    EXPECT_EQ(posts.Posts()[1], (Posted{CONSOLE, RC_SENT, 0}));
    EXPECT_EQ(posts.Posts()[2], (Posted{CONSOLE, RC_RECEIVED, long(REPLY.size())}));
    EXPECT_EQ(Received(REPLY.size()), REPLY);

    // Sent unprompted before the raw receive is filed; the worker's socket must still take it.
    const std::vector<uint8_t> raw = {'h', 'e', 'l', 'l', 'o'};
    sendto(peerFd, raw.data(), raw.size(), 0, reinterpret_cast<sockaddr*>(&workerAddr),
           sizeof(workerAddr));
    File(OP_RAW_RECEIVE);
    ASSERT_TRUE(posts.WaitFor(4, 3000));
    EXPECT_EQ(posts.Posts()[3], (Posted{CONSOLE, RC_RAW_RECEIVED, 5}));
    EXPECT_EQ(Received(5), raw);

    // Nothing arrives: the raw receive gives up, and the worker stays stoppable.
    const auto t0 = std::chrono::steady_clock::now();
    // t0 is taken before filing, so the measured time covers the whole give-up wait, with 50 ms of
    // slack below RAW_UDP_WAIT_MS.
    File(OP_RAW_RECEIVE);
    ASSERT_TRUE(posts.WaitFor(5, RAW_UDP_WAIT_MS + 3000));
    EXPECT_EQ(posts.Posts()[4], (Posted{CONSOLE, RC_RAW_RECEIVED, RES_UDP_RECV_FAILED}));
    EXPECT_GE(MsSince(t0), RAW_UDP_WAIT_MS - 50);
    StopWorker(job, worker);
    close(peerFd);
}

TEST_F(WorkerTest, SerialRawReceiveExchangeAndDownload) {
    PtyPort port(210);
    ASSERT_TRUE(port.IsOpen());
    job.nChannel = CH_SERIAL;
    job.nPort = 210;
    worker = StartWorker(job);

    // Nothing has been written yet: a serial raw receive posts 0 rather than waiting for bytes.
    File(OP_RAW_RECEIVE);
    ASSERT_TRUE(posts.WaitFor(1, 3000));
    EXPECT_EQ(posts.Posts()[0], (Posted{CONSOLE, RC_RAW_RECEIVED, 0}));

    const std::vector<uint8_t> raw = {1, 2, 3, 0xC2, 5};
    WriteBytes(port.Master(), raw);
    // Lets the bytes reach the port before the raw receive is filed, since that receive takes only
    // what is already there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    File(OP_RAW_RECEIVE);
    ASSERT_TRUE(posts.WaitFor(2, 3000));
    EXPECT_EQ(posts.Posts()[1], (Posted{CONSOLE, RC_RAW_RECEIVED, 5}));
    EXPECT_EQ(Received(5), raw);

    std::vector<uint8_t> request;
    std::thread device([&] {
        request = ReadBytes(port.Master(), Request().size(), 3000);
        WriteBytes(port.Master(), REPLY);
    });
    events.done.Reset();
    File(OP_EXCHANGE, Request());
    ASSERT_TRUE(posts.WaitFor(4, 3000));
    device.join();
    EXPECT_EQ(request, Request());
    EXPECT_EQ(posts.Posts()[2], (Posted{CONSOLE, RC_SENT, 0}));
    EXPECT_EQ(posts.Posts()[3], (Posted{CONSOLE, RC_RECEIVED, long(REPLY.size())}));
    EXPECT_EQ(Received(REPLY.size()), REPLY);
    EXPECT_TRUE(events.done.Wait(1000)); // set just after the post

    // A download reports to its own window; a terminal that refuses the
    // start ends it with its status.
    std::thread terminal([&] {
        // The terminal answers only a 13-byte start that names machine 7 and holds 0xE7 at offset
        // 2; any other start gets no refusal, and the download post would differ.
        const std::vector<uint8_t> start = ReadBytes(port.Master(), 13, 3000);
        if (start.size() == 13 && start[1] == 7 && start[2] == 0xE7) {
            WriteBytes(port.Master(), REFUSAL);
        }
    });
    job.hNotifyWnd = LOAD_DLG;
    job.nMachineNo = 7;
    // The path does not exist, yet the post carries the terminal's status 0x33 from the refusal.
    job.strFilePath = "/nonexistent/prog.bin";
    File(OP_DOWNLOAD);
    ASSERT_TRUE(posts.WaitFor(5, 10000));
    terminal.join();
    EXPECT_EQ(posts.Posts()[4], (Posted{LOAD_DLG, RC_DOWNLOAD_DONE, 0x33}));

    StopWorker(job, worker);
    const uint8_t b = 0;
    // Writing to the port after the stop fails, so the worker closed it.
    EXPECT_EQ(ComWrite(210, &b, 1), RES_SEND_FAILED) << "the worker left its port open";
}

// CPU time of the whole process, all threads together, in milliseconds.
int64_t ProcessCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// A USB adapter pulled while the channel is open: the pty's master closes
// while the worker waits for the reply.
TEST_F(WorkerTest, SerialDeviceThatVanishesFailsReadThenSendAndStillCloses) {
    constexpr int COM = 211;
    PtyPair pty;
    ASSERT_TRUE(pty.Open());
    // COM 211 is bound to pty.path and opened here at 115200 before the worker starts.
    ComBindDevice(COM, pty.path.c_str());
    ASSERT_EQ(ComOpen(COM, ComBaudIndex(115200)), 0);
    job.nChannel = CH_SERIAL;
    job.nPort = COM;
    worker = StartWorker(job);

    std::thread device([&] {
        ReadBytes(pty.master, Request().size(), 3000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Closing the master ends the device side while the worker waits for its reply.
        pty.CloseMaster();
    });
    const int64_t cpu0 = ProcessCpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    File(OP_EXCHANGE, Request()); // F 2000 ms
    ASSERT_TRUE(posts.WaitFor(2, 5000));
    const int64_t readMs = MsSince(t0);
    device.join();
    EXPECT_EQ(posts.Posts()[0], (Posted{CONSOLE, RC_SENT, 0}));
    EXPECT_EQ(posts.Posts()[1], (Posted{CONSOLE, RC_RECEIVED, RES_RECV_ERROR}));
    // The read fails well inside the 2000 ms first-character time-out.
    EXPECT_LT(readMs, 2000);

    File(OP_EXCHANGE, Request());
    ASSERT_TRUE(posts.WaitFor(3, 3000));
    // The next send fails at once: RC_SENT carries RES_SEND_FAILED and no receive post follows.
    EXPECT_EQ(posts.Posts()[2], (Posted{CONSOLE, RC_SENT, RES_SEND_FAILED}));
    EXPECT_FALSE(posts.WaitFor(4, 500));
    // The whole episode, idle half a second at its end, is no busy loop.
    EXPECT_LT(ProcessCpuMs() - cpu0, MsSince(t0) / 2);

    const auto t1 = std::chrono::steady_clock::now();
    StopWorker(job, worker);
    EXPECT_EQ(ComClose(COM), 0);
    // Stopping after the device vanished still finishes in under a second.
    EXPECT_LT(MsSince(t1), 1000);
    // Clears the binding so COM 211 is free for later tests.
    ComBindDevice(COM, "");
}

// The channel and port are the worker's from its start: a job record
// changed under it does not move it to another port.
TEST_F(WorkerTest, SerialWorkerKeepsThePortItStartedWith) {
    PtyPort first(212);
    PtyPort second(213);
    ASSERT_TRUE(first.IsOpen() && second.IsOpen());
    job.nChannel = CH_SERIAL;
    job.nPort = 212;
    worker = StartWorker(job);
    File(OP_EXCHANGE, Request(), true);
    ASSERT_TRUE(posts.WaitFor(1, 3000));
    EXPECT_EQ(ReadBytes(first.Master(), Request().size(), 1000), Request());
    // Changed between jobs; the second job still goes to 212, and nothing reaches 213.
    job.nPort = 213;
    File(OP_EXCHANGE, Request(), true);
    ASSERT_TRUE(posts.WaitFor(2, 3000));
    EXPECT_EQ(posts.Posts()[1], (Posted{CONSOLE, RC_SENT, 0}));
    EXPECT_EQ(ReadBytes(first.Master(), Request().size(), 1000), Request());
    EXPECT_TRUE(ReadBytes(second.Master(), 1, 100).empty());
    StopWorker(job, worker);
    const uint8_t b = 0;
    EXPECT_EQ(ComWrite(212, &b, 1), RES_SEND_FAILED) << "the worker left its port open";
    // 213 stays open, held by its PtyPort, so the worker's stop left it alone.
    EXPECT_EQ(ComWrite(213, &b, 1), RES_OK) << "the worker closed a port not its own";
}

// A terminal that stops reading: send-only jobs fill the line until one
// stalls; that one fails, and stopping the worker does not wait on the peer.
TEST_F(WorkerTest, TcpPeerThatStopsReadingFailsTheSendAndLetsTheWorkerStop) {
    TcpPeer peer;
    std::atomic<bool> bRelease{false};
    bool bReset = false;
    peer.Serve([&](int fd) {
        // A fault that blocked the worker for ever would hang the test:
        // after 15 s the peer closes, which frees a blocked send.
        for (int i = 0; i < 300 && !bRelease; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // What reached the peer, then the reset.
        uint8_t b[65536];
        ssize_t n = 1;
        // Drains what reached the peer; bReset is true only if recv ends in ECONNRESET rather than
        // an orderly 0.
        pollfd p{fd, POLLIN, 0};
        while (n > 0 && poll(&p, 1, 3000) == 1)
            n = recv(fd, b, sizeof b, 0);
        bReset = n < 0 && errno == ECONNRESET;
    });
    StartNet(CH_TCP, peer.Port());
    ASSERT_TRUE(posts.WaitFor(1, 3000));
    ASSERT_EQ(posts.Posts()[0].code, RC_CONNECTED);

    // 600-byte send-only frames are filed one after another while the peer reads nothing, until
    // the buffers fill and one send stalls.
    const std::vector<uint8_t> frame(600, 0x5A);
    long sent = 0;
    int64_t stallMs = 0;
    // Post 1 is RC_CONNECTED, so job k's post is number k + 1; the loop ends on the first nonzero
    // value.
    for (size_t n = 2; sent == 0 && n < 100000; ++n) {
        const auto t0 = std::chrono::steady_clock::now();
        File(OP_EXCHANGE, frame, true);
        if (!posts.WaitFor(n, 20000))
            break;
        sent = posts.Posts()[n - 1].value;
        stallMs = MsSince(t0);
    }
    EXPECT_EQ(sent, RES_SEND_FAILED);
    EXPECT_GE(stallMs, 2000);
    EXPECT_LT(stallMs, 10000);

    const auto t1 = std::chrono::steady_clock::now();
    StopWorker(job, worker);
    EXPECT_LT(MsSince(t1), 1000);
    bRelease = true;
    peer.Join();
    EXPECT_TRUE(bReset);
}

// Each case gives the buffers and lengths, the posts expected, and whether the request should
// reach the pty.
struct RefusalCase {
    const char* name;
    int nOperation;
    bool bSendBuf;
    int nSendLen;
    bool bRecvBuf;
    int nRecvBufSize;
    Posts expect;
    bool bSends;
};

// A job whose buffers are missing or too small never reaches the channel
// with them.
TEST_F(WorkerTest, SerialJobsWithBadBuffersAreRefused) {
    PtyPort port(211);
    ASSERT_TRUE(port.IsOpen());
    job.nChannel = CH_SERIAL;
    job.nPort = 211;
    worker = StartWorker(job);
    const int n = static_cast<int>(Request().size());

    // -3 means a missing send buffer or a length outside it, before any byte is sent; -2 means a
    // missing receive buffer, after the send, or a raw buffer of only RAW_RECV_MAX bytes.
    const std::vector<RefusalCase> cases = {
        {"no send buffer", OP_EXCHANGE, false, n, true, 600, {{CONSOLE, RC_SENT, -3}}, false},
        {"negative length", OP_EXCHANGE, true, -1, true, 600, {{CONSOLE, RC_SENT, -3}}, false},
        {"length beyond the buffer",
         OP_EXCHANGE,
         true,
         601,
         true,
         600,
         {{CONSOLE, RC_SENT, -3}},
         false},
        {"no receive buffer",
         OP_EXCHANGE,
         true,
         n,
         false,
         600,
         {{CONSOLE, RC_SENT, 0}, {CONSOLE, RC_RECEIVED, -2}},
         true},
        {"raw into a small buffer",
         OP_RAW_RECEIVE,
         true,
         0,
         true,
         RAW_RECV_MAX,
         {{CONSOLE, RC_RAW_RECEIVED, -2}},
         false},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        posts.Clear();
        events.done.Reset();
        // The request is copied back into sendBuf each round, so only the case's fields differ.
        std::memcpy(sendBuf, Request().data(), n);
        job.pSendBuf = c.bSendBuf ? sendBuf : nullptr;
        job.nSendBufSize = sizeof(sendBuf);
        job.nSendLen = c.nSendLen;
        job.pRecvBuf = c.bRecvBuf ? recvBuf : nullptr;
        job.nRecvBufSize = c.nRecvBufSize;
        job.nOperation = c.nOperation;
        job.bNoReceive = false;
        events.job.Set();
        // Exactly the expected posts, with none more within 100 ms.
        ASSERT_TRUE(posts.WaitFor(c.expect.size(), 3000));
        EXPECT_FALSE(posts.WaitFor(c.expect.size() + 1, 100));
        EXPECT_EQ(posts.Posts(), c.expect);
        // n bytes reach the pty only in the case that sends.
        EXPECT_EQ(ReadBytes(port.Master(), n, 100).size(), c.bSends ? size_t(n) : 0u);
        // done is set only when the job sent.
        EXPECT_EQ(events.done.Wait(0), c.bSends);
    }
}

TEST(ExchangeFrame, SendsAndReadsTheReplyIntoTheSameBuffer) {
    PtyPort port(212);
    ASSERT_TRUE(port.IsOpen());
    uint8_t buf[600] = {};
    const std::vector<uint8_t> request = Request();
    std::memcpy(buf, request.data(), request.size());
    std::vector<uint8_t> seen;
    std::thread device([&] {
        seen = ReadBytes(port.Master(), request.size(), 3000);
        WriteBytes(port.Master(), REPLY);
    });
    const int n = static_cast<int>(request.size());
    // The reply overwrites the request in buf, and the return value is its length.
    EXPECT_EQ(ExchangeFrame(212, buf, sizeof(buf), n, 2000, 500, CH_SERIAL, "", 0),
              int(REPLY.size()));
    device.join();
    EXPECT_EQ(seen, request);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + REPLY.size()), REPLY);

    // A null buffer, a buffer smaller than n, and port 213, which no PtyPort opened here, all give
    // RES_SEND_FAILED, and nothing reaches port 212.
    EXPECT_EQ(ExchangeFrame(212, nullptr, 600, n, 100, 100, CH_SERIAL, "", 0), RES_SEND_FAILED);
    EXPECT_EQ(ExchangeFrame(212, buf, 4, n, 100, 100, CH_SERIAL, "", 0), RES_SEND_FAILED);
    EXPECT_EQ(ExchangeFrame(213, buf, 600, n, 100, 100, CH_SERIAL, "", 0), RES_SEND_FAILED);
    EXPECT_TRUE(ReadBytes(port.Master(), 1, 100).empty());
}

TEST(CEvent, ResetModesAndTimedWaits) {
    // Manual and starting unset: once Set, it stays set for every wait until Reset.
    CEvent manual(true, false);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0)) << "a manual event stays set";
    manual.Reset();
    EXPECT_FALSE(manual.Wait(20));

    // Automatic and starting set: one wait takes the set state.
    CEvent automatic(false, true);
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0)) << "an auto event lets one wait through";

    // The clock starts before the setter's sleep does: taken after, it could
    // start late on a loaded machine and see a shorter wait than the sleep.
    const auto t0 = std::chrono::steady_clock::now();
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        automatic.Set();
    });
    // With no argument, Wait blocks until the setter runs.
    EXPECT_TRUE(automatic.Wait());
    EXPECT_GE(MsSince(t0), 50);
    setter.join();
}

} // namespace
