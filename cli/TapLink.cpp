// The tap's pseudo-terminal code, all of it.
#include "cli/TapLink.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "comm/SerialSpeed.h"

namespace {

constexpr char PTS_FOLDER[] = "/dev/pts/";

// Where the symbolic link at path points; empty when it is no link.
std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    // One byte is kept back, and since readlink adds no terminator, the string is built from the
    // returned length.
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0)
        return {};
    return std::string(target, static_cast<size_t>(n));
}

// A link a killed tap left: into /dev/pts, and its pseudo-terminal gone.
// The number may be back already, made again after the link (a tap makes its
// pseudo-terminal before its link), for ours or another program.
bool IsDanglingPtsLink(const std::string& path) {
    const std::string target = LinkTarget(path);
    // A target outside /dev/pts, which includes an empty target when path is no link, is never
    // treated as dangling.
    if (target.compare(0, std::strlen(PTS_FOLDER), PTS_FOLDER) != 0)
        return false;
    struct stat pts;
    struct stat link;
    // Only a missing target counts as gone; any other stat error leaves the link in place.
    if (stat(target.c_str(), &pts) != 0)
        return errno == ENOENT;
    if (lstat(path.c_str(), &link) != 0)
        return false;
    const timespec& made = pts.st_ctim;
    const timespec& linked = link.st_mtim;
    // A pseudo-terminal whose change time is newer than the link's modification time was made
    // again after the link, so the link belongs to an earlier one.
    return made.tv_sec > linked.tv_sec ||
           (made.tv_sec == linked.tv_sec && made.tv_nsec > linked.tv_nsec);
}

int MakeLink(const std::string& target, const std::string& link, bool& bTookOver) {
    if (symlink(target.c_str(), link.c_str()) == 0)
        return 0;
    if (errno != EEXIST)
        return -errno;
    if (!IsDanglingPtsLink(link))
        return -EEXIST;
    // ENOENT is accepted, because the link may have vanished between the check and the unlink.
    if (unlink(link.c_str()) != 0 && errno != ENOENT)
        return -errno;
    if (symlink(target.c_str(), link.c_str()) != 0)
        return -errno;
    bTookOver = true;
    return 0;
}

// Raw 8N1 at bitsPerSecond with extended processing: what a host program
// finds when it opens the link.
int SetUpSlave(int fd, int bitsPerSecond) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return -errno;
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // With EXTPROC set and the master in packet mode, a host program's termios changes reach the
    // master as TIOCPKT_IOCTL packets.
    tio.c_lflag |= EXTPROC;
    // VMIN and VTIME of 0 make reads return at once with whatever is available.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return -errno;
    return SetSerialSpeed(fd, bitsPerSecond) == 0 ? 0 : -errno;
}

int OpenPair(int bitsPerSecond, TapPty& pty) {
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (pty.master < 0)
        return -errno;
    const char* name = nullptr;
    if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0 ||
        (name = ptsname(pty.master)) == nullptr)
        return -errno;
    pty.slavePath = name;
    // The tap holds the slave open itself, so the master has a peer before any host program opens
    // the link, and the slave's termios can be read later.
    pty.slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (pty.slave < 0)
        return -errno;
    const int rc = SetUpSlave(pty.slave, bitsPerSecond);
    if (rc != 0)
        return rc;
    int on = 1;
    // In packet mode every master read starts with a status byte, which TapReadMaster decodes.
    return ioctl(pty.master, TIOCPKT, &on) == 0 ? 0 : -errno;
}

void CloseFds(TapPty& pty) {
    if (pty.slave >= 0)
        close(pty.slave);
    if (pty.master >= 0)
        close(pty.master);
    pty.slave = -1;
    pty.master = -1;
}

} // namespace

int TapOpenPty(const std::string& link, int bitsPerSecond, TapPty& pty, bool& bTookOver) {
    bTookOver = false;
    // The pair is made before the link, which is the order IsDanglingPtsLink's time comparison
    // relies on.
    int rc = OpenPair(bitsPerSecond, pty);
    if (rc == 0)
        rc = MakeLink(pty.slavePath, link, bTookOver);
    // On any failure the descriptors are closed and pty.link stays empty, so TapClosePty will not
    // touch an existing file.
    if (rc != 0) {
        CloseFds(pty);
        return rc;
    }
    pty.link = link;
    return 0;
}

void TapClosePty(TapPty& pty) {
    // The link is removed only while it still points at this pseudo-terminal, so a link another
    // tap has taken over is left alone.
    if (!pty.link.empty() && LinkTarget(pty.link) == pty.slavePath)
        unlink(pty.link.c_str());
    pty.link.clear();
    CloseFds(pty);
}

int TapReadMaster(const TapPty& pty, uint8_t* buf, int max, bool& bSettings) {
    bSettings = false;
    const ssize_t n = read(pty.master, buf, static_cast<size_t>(max));
    if (n < 0)
        return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    // A read of 0 is reported as -EAGAIN, meaning there is nothing to forward now.
    if (n == 0)
        return -EAGAIN;
    // A status byte other than TIOCPKT_DATA marks a control packet with no payload; bSettings
    // reports whether it carried a termios change.
    if (buf[0] != TIOCPKT_DATA) {
        bSettings = (buf[0] & TIOCPKT_IOCTL) != 0;
        return 0;
    }
    // Drops the status byte, so the caller gets only payload; for example, 5 bytes read give 4
    // data bytes.
    std::memmove(buf, buf + 1, static_cast<size_t>(n - 1));
    return static_cast<int>(n - 1);
}

int TapReadHostSettings(const TapPty& pty, TapLineSettings& settings) {
    termios tio;
    if (tcgetattr(pty.slave, &tio) != 0)
        return -errno;
    // EXTPROC is set again if it was cleared, because without it later settings changes would no
    // longer be reported to the master.
    if ((tio.c_lflag & EXTPROC) == 0) {
        tio.c_lflag |= EXTPROC;
        if (tcsetattr(pty.slave, TCSANOW, &tio) != 0)
            return -errno;
    }
    const int baud = GetSerialSpeed(pty.slave);
    if (baud < 0)
        return -errno;
    settings.nBaud = baud;
    settings.bTwoStopBits = (tio.c_cflag & CSTOPB) != 0;
    return 0;
}

int TapApplySettings(int fd, const TapLineSettings& settings) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return -errno;
    const tcflag_t stop = settings.bTwoStopBits ? CSTOPB : 0;
    // termios is rewritten only when the stop bits differ; the speed is then set through
    // SetSerialSpeed either way.
    if ((tio.c_cflag & CSTOPB) != stop) {
        tio.c_cflag = (tio.c_cflag & ~CSTOPB) | stop;
        if (tcsetattr(fd, TCSANOW, &tio) != 0)
            return -errno;
    }
    if (SetSerialSpeed(fd, settings.nBaud) != 0)
        return -errno;
    return 0;
}
