#pragma once

#include <cstdint>
#include <string>

// The tap's serial side: the pseudo-terminal the host program opens through
// a symbolic link, and the speed and stop bits it sets there, mirrored onto
// the real port. Linux pseudo-terminals force 8 data bits and no parity and
// have no modem lines: those stay as the tap set the real port.

struct TapPty {
    int master = -1;
    // Kept open for the tap's life: the host may close and reopen the link
    // without the master seeing a hang-up, and its settings stay readable.
    int slave = -1;
    std::string slavePath; // /dev/pts/N
    std::string link;      // the symbolic link to slavePath
};

// Creates a pseudo-terminal, raw at bitsPerSecond, its master non-blocking
// in packet mode with extended processing (each change of the slave's
// settings is reported to the master), and a symbolic link to its slave at
// link. A link path that exists is refused, unless it is a symbolic link
// into /dev/pts whose pseudo-terminal is gone (left by a tap that was
// killed: its target missing, or made again after the link): that one is
// taken over, and bTookOver set. Returns 0, or -errno: -EEXIST the
// path exists, -ENOENT (or -ENOTDIR) its folder does not exist, another for
// a pseudo-terminal that cannot be made.
int TapOpenPty(const std::string& link, int bitsPerSecond, TapPty& pty, bool& bTookOver);

// Removes the link when it still points at the slave, then closes both
// sides: a host that still has the link open sees a hang-up.
void TapClosePty(TapPty& pty);

// Reads the master once. Returns the count of data bytes, moved to the
// front of buf (at most max - 1: the packet-mode lead byte takes one), 0
// for a status report (a flush, a change of settings: bSettings then says
// whether the slave's settings changed), -EAGAIN when nothing waits, or
// -errno.
int TapReadMaster(const TapPty& pty, uint8_t* buf, int max, bool& bSettings);

// What the real port mirrors of the host's settings.
struct TapLineSettings {
    int nBaud = 0;
    bool bTwoStopBits = false;

    bool operator==(const TapLineSettings& o) const {
        return nBaud == o.nBaud && bTwoStopBits == o.bTwoStopBits;
    }
};

// The slave's settings as the host program set them; extended processing is
// set again when the host cleared it, so that later changes are reported
// too. Returns 0 or -errno.
int TapReadHostSettings(const TapPty& pty, TapLineSettings& settings);

// Applies speed and stop bits to the real port fd. Returns 0, or -errno when
// the device refuses them.
int TapApplySettings(int fd, const TapLineSettings& settings);
