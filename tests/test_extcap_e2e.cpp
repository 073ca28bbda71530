// quillmark-extcap end to end: its answers to Wireshark's queries, a capture
// into a fifo through the tap against the simulator ended by SIGTERM or by
// the fifo's reader going away, and tshark (as nobody, with the extcap
// folder pointed at a copy of the program) listing the interface and showing
// the frames of a run through it with the dissector.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Background.h"
#include "RunProgram.h"
#include "SimLines.h"
#include "TempDir.h"
#include "TextUtil.h"
#include "cli/Extcap.h"
#include "comm/CaptureReader.h"

namespace {

namespace fs = std::filesystem;

const char PROGRAM[] = "quillmark-extcap";
const std::string DISSECTOR = QUILLMARK_SOURCE_DIR "/wireshark/tavoframe.lua";
// tshark needs a few seconds to start on a loaded machine; a run's frames
// and the tap's end come well inside these.
constexpr int START_WAIT_MS = 30000;
constexpr int END_WAIT_MS = 10000;

// Waits until done() holds or the wait is over; returns done().
template <typename F> bool WaitUntil(F done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// quillmark-cli asks the terminal behind the link for its version.
RunResult DiagThrough(const fs::path& link) {
    return ::Run("quillmark-cli", {"diag", "version", "--serial", link.string()});
}

TEST(ExtcapE2E, AnswersTheQueries) {
    const std::string iface = std::string("--extcap-interface=") + EXTCAP_INTERFACE;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        const char* err; // a part of standard error
    } cases[] = {
        {{"--extcap-interfaces", "--extcap-version=4.0"}, 0, ExtcapInterfacesText(), ""},
        {{"--extcap-dlts", iface}, 0, ExtcapDltsText(), ""},
        {{"--extcap-config", iface}, 0, ExtcapConfigText(), ""},
        {{"--extcap-version"}, 0, ExtcapVersionText(), ""},
        {{"--extcap-dlts", "--extcap-interface", "eth0"}, 2, "", "--extcap-interface eth0: "},
        {{"--capture", iface, "--fifo", "/nonexistent/fifo", "--serial", "/dev/null", "--baud",
          "1234"},
         2,
         "",
         "quillmark-extcap: --baud 1234: unsupported speed"},
        {{"--capture", iface, "--fifo", "/nonexistent/fifo", "--serial", "/dev/null"},
         1,
         "",
         "cannot open the fifo /nonexistent/fifo: No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const RunResult r = ::Run(PROGRAM, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// A capture into a fifo through the tap on the simulator's pty: the run's
// frames arrive as pcapng, and the tap ends with its link removed when it
// gets SIGTERM or when the fifo's reader closes.
TEST(ExtcapE2E, CaptureIntoAFifoEndsOnSigtermOrAGoneReader) {
    for (const bool bSigterm : {true, false}) {
        SCOPED_TRACE(bSigterm ? "SIGTERM" : "reader gone");
        const TempDir dir;
        SimLines sim({});
        ASSERT_TRUE(sim.Ready());
        const fs::path fifo = dir.path / "fifo";
        const fs::path link = dir.path / "ttyQM0";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Open first, so that the program finds its reader at once.
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        Background tap((ProgramDir() / PROGRAM).string(),
                       {"--capture", "--extcap-interface", EXTCAP_INTERFACE, "--fifo",
                        fifo.string(), "--channel", "serial", "--serial", sim.Channel("pty")[1],
                        "--link", link.string()},
                       dir.path / "tap.out", dir.path / "tap.err");
        ASSERT_TRUE(WaitUntil([&] { return Exists(link); }, START_WAIT_MS))
            << ReadFile(dir.path / "tap.err");

        if (bSigterm) {
            const RunResult run = DiagThrough(link);
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            tap.Signal(SIGTERM);
        } else {
            close(reader);
            reader = -1;
            // The capture learns of it at its next write at the latest.
            DiagThrough(link);
        }
        EXPECT_EQ(tap.Wait(END_WAIT_MS), 0) << ReadFile(dir.path / "tap.err");
        EXPECT_FALSE(Exists(link));
        if (!bSigterm)
            continue;

        std::string bytes;
        char buf[4096];
        for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;)
            bytes.append(buf, static_cast<size_t>(n));
        close(reader);
        WriteFile(dir.path / "capture.pcapng", bytes);
        Capture cap;
        std::string error;
        ASSERT_EQ(LoadCapture(dir.path / "capture.pcapng", cap, error), CAPTURE_READ_OK) << error;
        ASSERT_EQ(cap.packets.size(), 2u);
        EXPECT_EQ(cap.packets[0].nDirection, CAPTURE_OUT);
        EXPECT_EQ(cap.packets[0].bytes.front(), 0xC0);
        EXPECT_EQ(cap.packets[1].nDirection, CAPTURE_IN);
        EXPECT_EQ(cap.packets[1].bytes.front(), 0xC2);
    }
}

// tshark runs as nobody: Wireshark takes WIRESHARK_EXTCAP_DIR only from a
// user who is not root. Everything it touches is copied into a folder of
// its own that nobody may read.
class TsharkAsNobody : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 ||
            access("/usr/bin/tshark", X_OK) != 0)
            GTEST_SKIP() << "needs root, setpriv and tshark to run tshark as nobody";
        const fs::path extcap = m_dir.path / "extcap";
        fs::create_directories(extcap);
        fs::create_directories(m_home);
        fs::create_directories(m_links);
        fs::copy_file(ProgramDir() / PROGRAM, extcap / PROGRAM);
        fs::copy_file(DISSECTOR, m_dissector);
        for (const fs::path& p : {m_dir.path, extcap, extcap / PROGRAM})
            fs::permissions(p, fs::perms(0755));
        fs::permissions(m_dissector, fs::perms(0644));
        // Its home and the folder of the link are its own.
        ASSERT_EQ(chown(m_home.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(m_links.c_str(), 65534, 65534), 0);
        m_env = {"HOME=" + m_home.string(), "WIRESHARK_EXTCAP_DIR=" + extcap.string()};
    }

    // setpriv's arguments that run tshark with args as nobody, ended with
    // the test when the test ends first.
    std::vector<std::string> Tshark(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {"--reuid=nobody", "--regid=nogroup",
                                        "--clear-groups", "--pdeathsig",
                                        "TERM",           "/usr/bin/env"};
        all.insert(all.end(), m_env.begin(), m_env.end());
        all.insert(all.end(), {"tshark", "-n"});
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    TempDir m_dir;
    fs::path m_home = m_dir.path / "home";
    fs::path m_links = m_dir.path / "links";
    fs::path m_dissector = m_dir.path / "tavoframe.lua";
    std::vector<std::string> m_env;
};

TEST_F(TsharkAsNobody, ListsTheInterface) {
    const RunResult r = ::Run("/usr/bin/setpriv", Tshark({"-D"}), RUN_KILL_MS, m_dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find(std::string(". ") + EXTCAP_INTERFACE + " (" + EXTCAP_INTERFACE_DISPLAY + ")\n"),
        std::string::npos)
        << r.out;
}

// A run through the tap as Wireshark starts it, with options as the
// dialog's preferences: tshark shows the request going out and the reply
// coming in, decoded; when it stops, the tap ends and takes its link.
TEST_F(TsharkAsNobody, ShowsTheFramesOfARunThroughTheTap) {
    SimLines sim({});
    ASSERT_TRUE(sim.Ready());
    const std::string pty = sim.Channel("pty")[1];
    // The simulator's pty is root's; the tap runs as nobody.
    ASSERT_EQ(chmod(pty.c_str(), 0666), 0);
    const fs::path link = m_links / "ttyQM0";
    const std::string pref = "extcap.quillmark_tap.";
    Background tshark("/usr/bin/setpriv",
                      Tshark({"-X",
                              "lua_script:" + m_dissector.string(),
                              "-i",
                              EXTCAP_INTERFACE,
                              "-o",
                              pref + "channel:serial",
                              "-o",
                              pref + "serial:" + pty,
                              "-o",
                              pref + "link:" + link.string(),
                              "-o",
                              pref + "baud:19200",
                              "-o",
                              pref + "frametimeout:200",
                              "-l",
                              "-Y",
                              "tavoframe",
                              "-T",
                              "fields",
                              "-e",
                              "frame.packet_flags_direction",
                              "-e",
                              "tavoframe.cmd",
                              "-e",
                              "tavoframe.status",
                              "-e",
                              "tavoframe.crc.status",
                              "-e",
                              "tavoframe.end"}),
                      m_dir.path / "tshark.out", m_dir.path / "tshark.err", -1, m_dir.path);
    ASSERT_TRUE(WaitUntil([&] { return Exists(link); }, START_WAIT_MS))
        << ReadFile(m_dir.path / "tshark.err");

    const RunResult run = DiagThrough(link);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Stopped once it has shown both, as a user stops it: with -c it could
    // end the tap before the host program has read the reply.
    const fs::path out = m_dir.path / "tshark.out";
    EXPECT_TRUE(WaitUntil([&] { return Lines(ReadFile(out)).size() >= 2; }, START_WAIT_MS));
    tshark.Signal(SIGTERM);
    EXPECT_EQ(tshark.Wait(END_WAIT_MS), 0) << ReadFile(m_dir.path / "tshark.err");
    EXPECT_EQ(Lines(ReadFile(out)), (std::vector<std::string>{"0x00000002\t0xe4\t\t1\t0xc1",
                                                              "0x00000001\t\t0x00\t1\t0xc3"}))
        << ReadFile(m_dir.path / "tshark.err");
    EXPECT_TRUE(WaitUntil([&] { return !Exists(link); }, END_WAIT_MS)) << "the tap outlived tshark";
}

} // namespace
