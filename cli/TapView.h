#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comm/CaptureTap.h"
#include "protocol/FrameSplitter.h"

// What the tap shows and records of the bytes it forwards: each direction of
// each link is cut into frames (requests host to terminal, replies terminal
// to host); each piece becomes one line on the line descriptor and, with a
// capture, one packet (requests outbound, replies inbound, a comment on a
// refused piece). The forwarder hands bytes here after it has forwarded
// them; nothing here ever holds bytes back from the line.

enum TapDirection : int { TAP_TO_TERMINAL = 0, TAP_TO_HOST = 1 };

struct TapViewOptions {
    int linesFd = 1;                    // where lines go, each in one write(); failures are ignored
    bool bQuiet = false;                // no frame lines, only notes marked as errors
    int frameTimeoutMs = 100;           // quiet after which a partial frame is shown
    CCaptureWriter* pCapture = nullptr; // open writer, or none
};

class CTapView {
  public:
    explicit CTapView(const TapViewOptions& options);

    // A new link (the serial line, a TCP client, the UDP host): adds its
    // capture interface (name as CaptureChannelName makes it, description
    // what is at the far end). Returns its number for the calls below; the
    // link is shown even when the capture has failed, and captureRc says
    // 0 or the capture's -errno.
    int AddLink(const std::string& name, const std::string& description, int& captureRc);

    // n bytes just forwarded on link in direction dir, at tick nowMs and wall
    // time wallUs (WallUs). bDatagram: the bytes are one whole datagram, so
    // a frame they leave open is given up at once. Pieces are stamped with
    // the wallUs of the call that brought their first byte. Returns 0, the
    // capture's -errno (-EPIPE: its reader went away; the tap ends), or
    // -EINVAL for a link that is unknown or closed. A quiet view without a
    // capture cuts nothing, so nothing of it ever waits to expire.
    int Bytes(int link, TapDirection dir, const uint8_t* p, int n, uint64_t nowMs, int64_t wallUs,
              bool bDatagram = false);

    // Shows what has waited longer than the frame time-out.
    int Expire(uint64_t nowMs, int64_t wallUs);

    // The link ended: what waits on it is shown as given up, and the link
    // takes no more bytes. Returns as Bytes does.
    int CloseLink(int link, uint64_t nowMs, int64_t wallUs);

    // Milliseconds until Expire has something to show; -1 when nothing waits.
    int MsUntilExpiry(uint64_t nowMs) const;

    // A line of its own ("# " in front): what the tap is doing (listening,
    // a client came or went) or, with bError, what went wrong; --quiet keeps
    // only errors.
    void Note(const std::string& text, bool bError = false);

  private:
    struct Link {
        int nIface; // its capture interface; -1 without a capture
        bool bOpen;
        CFrameSplitter splitters[2]; // by TapDirection
    };

    // Shows and records the pieces cut on link in direction dir. Returns 0
    // or the first error of the capture.
    int Show(int link, TapDirection dir, const std::vector<CFrameSplitter::Piece>& pieces);
    void WriteLine(std::string line);

    TapViewOptions m_options;
    std::vector<Link> m_links;
};

// One piece as a line, without the newline: wall time (local,
// microseconds), link, direction, length, hex cells and verdict ("ok", "ack",
// else what CapturePieceComment says of the piece), e.g.
// "22:13:20.123456 #0 host>term    8 C0 FF E4 00 00 C2 8C C1  ok" (the length
// right-aligned in 4 columns after the space).
std::string TapLine(int64_t wallUs, int link, TapDirection dir, const CFrameSplitter::Piece& piece);
