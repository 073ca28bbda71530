/*
 * Checks how the comm port drives modem lines through a swappable ModemLines object: a dial raises
 * DTR, then RTS, then writes the command. A dial fails on a closed port or when the write fails. A
 * carrier wait returns as soon as its cancel flag is set. On a plain pseudo-terminal the raises
 * succeed and carrier reads absent. The ModemTest fixture supplies pty, lines and PORT.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FakeModemLines.h"
#include "ModemTest.h"
#include "PtyUtil.h"
#include "comm/Modem.h"
#include "comm/SerialPort.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST_F(ModemTest, DialRaisesDtrThenRtsThenWritesTheCommand) {
    // Both a numbered dial and a bare ATDT must take the same line order.
    for (const std::string cmd : {"ATDT012345\n", "ATDT\n"}) {
        SCOPED_TRACE(cmd);
        // A fresh fake per command, so Raised() holds only this dial's raises.
        FakeModemLines fresh(FakeModemLines::NEVER, &pty);
        ComSetModemLines(&fresh);
        ASSERT_EQ(ComOpen(PORT, 0), 0);
        const auto* bytes = reinterpret_cast<const uint8_t*>(cmd.data());
        EXPECT_EQ(ComDialLine(PORT, bytes, static_cast<int>(cmd.size())), 0);
        EXPECT_EQ(pty.Read(cmd.size()), std::vector<uint8_t>(bytes, bytes + cmd.size()));
        // The write raises DTR once more before its bytes.
        EXPECT_EQ(fresh.Raised(),
                  (std::vector<std::string>{"DTR COM200", "RTS COM200", "DTR COM200"}));
        ComClose(PORT);
        // The port is pointed back at the fixture's fake before fresh is destroyed at the end of
        // the iteration.
        ComSetModemLines(&lines);
    }
}

TEST_F(ModemTest, DialFailsWhenThePortIsNotOpenOrTheWriteFails) {
    const uint8_t cmd[] = {'A', 'T', 'D', 'T', '\n'};
    // Before ComOpen the dial returns -1 and no line is raised.
    EXPECT_EQ(ComDialLine(PORT, cmd, 5), -1);
    EXPECT_TRUE(lines.Raised().empty());

    ASSERT_EQ(ComOpen(PORT, 0), 0);
    // With the master side closed, the command's write fails, and the dial must report it.
    pty.CloseMaster();
    EXPECT_EQ(ComDialLine(PORT, cmd, 5), -1);
}

TEST_F(ModemTest, CancelEndsTheCarrierWaitPromptly) {
    ASSERT_EQ(ComOpen(PORT, 0), 0);
    lines.Arm(-1);
    std::atomic<bool> cancel{true};
    auto t0 = Clock::now();
    // With cancel already set, the 10000 ms wait returns 0 well inside 50 ms.
    EXPECT_EQ(ComWaitCarrier(PORT, 10000, &cancel), 0);
    EXPECT_LT(MsSince(t0), 50);

    cancel = false;
    // The clock starts before the canceller's sleep does, so that the wait
    // cannot look shorter than the sleep however late this thread runs again.
    t0 = Clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        cancel = true;
    });
    EXPECT_EQ(ComWaitCarrier(PORT, 10000, &cancel), 0);
    const int64_t ms = MsSince(t0);
    canceller.join();
    // A floor of 140 ms allows timer slack on the 150 ms sleep; a ceiling of 450 ms shows the flag
    // was noticed long before the 10000 ms timeout.
    EXPECT_GE(ms, 140);
    EXPECT_LT(ms, 450);
}

TEST(ModemLinesOnPty, RaisingIsIgnoredAndCarrierReadsAbsent) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open());
    // Bound but not yet opened, every line call fails with -1.
    ComBindDevice(PORT, pty.path.c_str());
    bool present = true;
    EXPECT_EQ(ComRaiseDtr(PORT), -1);
    EXPECT_EQ(ComRaiseRts(PORT), -1);
    EXPECT_EQ(ComGetCarrier(PORT, present), -1);

    ASSERT_EQ(ComOpen(PORT, 0), 0);
    EXPECT_EQ(ComRaiseDtr(PORT), 0);
    EXPECT_EQ(ComRaiseRts(PORT), 0);
    // The raises and the carrier query succeed on a pseudo-terminal, but it reports no carrier.
    EXPECT_EQ(ComGetCarrier(PORT, present), 0);
    EXPECT_FALSE(present);
    const uint8_t cmd[] = {'A', 'T', 'D', 'T', '\n'};
    EXPECT_EQ(ComDialLine(PORT, cmd, 5), 0);
    EXPECT_EQ(pty.Read(5), std::vector<uint8_t>(cmd, cmd + 5));
    // With no carrier, a 250 ms wait ends with -6 rather than 0.
    EXPECT_EQ(ComWaitCarrier(PORT, 250), -6);
    ComClose(PORT);
    ComBindDevice(PORT, "");
}

} // namespace
