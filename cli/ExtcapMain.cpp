// quillmark-extcap: the tap as a capture source of Wireshark. Wireshark runs
// it from its extcap folder to learn the interface and its options, then to
// capture: the tap runs and streams pcapng into Wireshark's fifo until
// Wireshark sends SIGTERM or stops reading.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/Extcap.h"
#include "cli/TapRun.h"

namespace {

// Wireshark opens its end of the fifo as it starts the program; a reader
// that has not come by then never will.
constexpr auto FIFO_READER_WAIT = std::chrono::seconds(30);
constexpr auto FIFO_READER_POLL = std::chrono::milliseconds(10);

// Opens the fifo for writing once its reader has opened it, as a blocking
// descriptor. Returns the descriptor or -errno (-ETIMEDOUT: no reader came).
int OpenFifo(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + FIFO_READER_WAIT;
    for (;;) {
        // Without a reader a non-blocking open fails with ENXIO instead of waiting.
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const int flags = fcntl(fd, F_GETFL);
            if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                const int err = errno;
                close(fd);
                return -err;
            }
            return fd;
        }
        if (errno != ENXIO && errno != EINTR)
            return -errno;
        if (std::chrono::steady_clock::now() >= deadline)
            return -ETIMEDOUT;
        std::this_thread::sleep_for(FIFO_READER_POLL);
    }
}

} // namespace

int main(int argc, char** argv) {
    // A fifo whose reader went away must give EPIPE, not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    ExtcapRequest request;
    const std::string error =
        ReadExtcapArgs(std::vector<std::string>(argv + 1, argv + argc), request);
    if (!error.empty()) {
        std::fprintf(stderr, "quillmark-extcap: %s\n", error.c_str());
        return EXTCAP_EXIT_BAD_ARGS;
    }
    std::string text;
    switch (request.query) {
    case EXTCAP_INTERFACES:
        text = ExtcapInterfacesText();
        break;
    case EXTCAP_DLTS:
        text = ExtcapDltsText();
        break;
    case EXTCAP_CONFIG:
        text = ExtcapConfigText();
        break;
    case EXTCAP_VERSION:
        text = ExtcapVersionText();
        break;
    case EXTCAP_HELP:
        text = ExtcapHelpText();
        break;
    default:
        break;
    }
    if (request.query != EXTCAP_CAPTURE) {
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    const int fd = OpenFifo(request.strFifo);
    if (fd < 0) {
        std::fprintf(stderr, "quillmark-extcap: cannot open the fifo %s: %s\n",
                     request.strFifo.c_str(),
                     fd == -ETIMEDOUT ? "no reader opened it" : std::strerror(-fd));
        return 1;
    }
    request.tap.nCaptureFd = fd;
    const int status = RunTap(request.tap);
    close(fd);
    return status;
}
