// quillmark-cli tap's entry: the options checked, the stop signals caught,
// the capture opened, and one session run.
#include "cli/TapRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/TapSession.h"
#include "cli/TapView.h"
#include "comm/CaptureWriter.h"
#include "comm/NetAddress.h"

namespace {

// Prefixes every message and names the program in the capture.
constexpr char PROGRAM[] = "quillmark-cli tap";
// Exit statuses as RunTap returns them; a stop by signal leaves the session's status, 0 when
// nothing failed.
constexpr int EXIT_LINE_FAILED = 1;
constexpr int EXIT_BAD_OPTIONS = 2;

// ---- SIGINT and SIGTERM: a byte in a pipe the loop polls ----------------

int g_stopWrite = -1;

// Only write(), which may be called from a signal handler, is used; errno is kept, so the code the
// signal interrupted sees its own value. With the pipe non-blocking a full pipe drops the byte
// rather than hanging, and a byte already waiting is enough to stop the loop.
void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_stopWrite, &byte, 1);
    errno = saved;
}

class CStopSignals {
  public:
    CStopSignals() {
        // When the pipe cannot be made, no handler is installed and Fd() stays -1, which RunTap
        // reports as a failure.
        if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        // Set before the handlers are installed, so a signal that comes at once finds the pipe.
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
        // The pipe failed, so nothing was installed and there is nothing to restore.
        if (m_pipe[0] < 0)
            return;
        // The old handlers go back before the pipe is closed, so a late signal never writes to a
        // closed descriptor.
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

// What is wrong with the options; empty when nothing.
std::string CheckOptions(const TapOptions& o) {
    // The three tests add up as 0 or 1 each; exactly one terminal side must be given.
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
        // The terminal's port must not be 0, but the listen port may be, meaning any free port;
        // addr and port are scratch here, only the parse result counts.
        if (!ParseEndpoint(peer, addr, port) || port == 0)
            return "expected ADDR:PORT, got " + peer;
        if (!ParseEndpoint(o.strListen, addr, port))
            return "expected ADDR:PORT, got " + o.strListen;
    }
    if (o.nFrameTimeoutMs < TAP_FRAME_TIMEOUT_MIN_MS ||
        o.nFrameTimeoutMs > TAP_FRAME_TIMEOUT_MAX_MS)
        return "--frame-timeout out of range: " + std::to_string(o.nFrameTimeoutMs);
    // Both set would leave it unclear which one RunTap opens.
    if (!o.strCapture.empty() && o.nCaptureFd >= 0)
        return "a capture file or a capture descriptor, not both";
    if (o.strCapture == "-" && isatty(STDOUT_FILENO))
        return "--capture - writes binary pcapng: pipe standard output to a program "
               "(| wireshark -k -i -) or give a file";
    return {};
}

// The descriptor the capture goes to when it is a pipe or fifo; -1 else.
int CapturePipe(const TapOptions& o) {
    // "-" means standard output. The descriptor is returned only for a fifo, so a regular file
    // gives -1, which poll ignores.
    const int fd = o.strCapture == "-" ? STDOUT_FILENO : o.nCaptureFd;
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) ? fd : -1;
}

} // namespace

int RunTap(const TapOptions& options) {
    // The options are checked before any handler, file or socket is touched, so bad options leave
    // nothing to undo.
    const std::string bad = CheckOptions(options);
    if (!bad.empty()) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, bad.c_str());
        return EXIT_BAD_OPTIONS;
    }
    CStopSignals stop;
    if (stop.Fd() < 0) {
        // errno is still the one pipe2 left, the only call that could fail before this.
        std::fprintf(stderr, "%s: pipe: %s\n", PROGRAM, std::strerror(errno));
        return EXIT_LINE_FAILED;
    }

    CCaptureWriter capture;
    const bool bToStdout = options.strCapture == "-";
    int opened = 0;
    // Standard output, then a descriptor, then a file; with none of them the capture stays closed
    // and opened stays 0.
    if (bToStdout)
        opened = capture.OpenFd(STDOUT_FILENO, CAPTURE_SIDE_HOST, PROGRAM);
    else if (options.nCaptureFd >= 0)
        opened = capture.OpenFd(options.nCaptureFd, CAPTURE_SIDE_HOST, PROGRAM);
    else if (!options.strCapture.empty())
        opened = capture.Open(options.strCapture, CAPTURE_SIDE_HOST, PROGRAM);
    if (opened != 0) {
        std::fprintf(stderr, "%s\n",
                     CaptureOpenFailedText(TapCaptureName(options), opened).c_str());
        return EXIT_LINE_FAILED;
    }

    TapViewOptions viewOptions;
    // When standard output carries the binary capture, the text lines go to standard error so the
    // two never mix.
    viewOptions.linesFd = bToStdout ? STDERR_FILENO : STDOUT_FILENO;
    viewOptions.bQuiet = options.bQuiet;
    viewOptions.frameTimeoutMs = options.nFrameTimeoutMs;
    viewOptions.pCapture = capture.IsOpen() ? &capture : nullptr;
    CTapView view(viewOptions);
    CTapSession tap(options, view, viewOptions.linesFd);
    // Run is called only after a good Open, but Close always is, so a session that opened partly
    // is still cleaned up.
    int status = tap.Open();
    if (status == 0)
        status = tap.Run(stop.Fd(), CapturePipe(options));
    tap.Close();

    // The capture is closed after the session, so what the view writes while the session closes
    // still reaches it.
    const int closed = capture.Close();
    // -EPIPE means the capture's reader went away, which the session has already said and which
    // ends the tap normally.
    if (closed != 0 && closed != -EPIPE) {
        std::fprintf(stderr, "%s\n",
                     CaptureWriteFailedText(TapCaptureName(options), closed).c_str());
        // A failed close does not hide a failure the session already returned.
        if (status == 0)
            status = EXIT_LINE_FAILED;
    }
    return status;
}
