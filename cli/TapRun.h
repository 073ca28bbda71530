#pragma once

#include <string>

// The tap: sits between a host program and a terminal, forwards every byte
// both ways unchanged and at once, and shows (CTapView) and records what
// passes. quillmark-cli tap and the Wireshark capture source both run it.

// The range of --frame-timeout, in ms.
constexpr int TAP_FRAME_TIMEOUT_MIN_MS = 1;
constexpr int TAP_FRAME_TIMEOUT_MAX_MS = 600000;

struct TapOptions {
    // The terminal's side: exactly one of a serial device (COMn resolved to
    // its device path by the caller), a TCP or a UDP peer.
    std::string strSerial;
    int nBaud = 19200;
    std::string strTcp; // ADDR:PORT
    std::string strUdp; // ADDR:PORT
    // The host program's side: a pseudo-terminal linked at strLink (serial),
    // or a TCP or UDP socket bound to strListen (ADDR:PORT, port 0: any).
    std::string strLink;
    std::string strListen;
    // Where the bound listen address is written, "ADDR PORT" on one line,
    // once the tap is ready (tests and scripts that listen on port 0).
    std::string strPortFile;
    // The capture: a file, "-" for standard output (the lines then go to
    // standard error), or, when captureFd >= 0, that descriptor (a fifo a
    // capture program reads); empty and -1: none.
    std::string strCapture;
    int nCaptureFd = -1;
    int nFrameTimeoutMs = 100;
    bool bQuiet = false;
};

// Runs the tap until SIGINT or SIGTERM, the capture's reader going away, or
// a fault that ends it (the terminal's side lost, a pseudo-terminal's
// link taken). Returns the tool's exit status: 0 after a signal or a
// capture reader that went away, 1 for a line that failed, 2 for bad
// options. Messages go to standard error.
int RunTap(const TapOptions& options);
