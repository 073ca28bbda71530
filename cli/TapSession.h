#pragma once

#include <poll.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "cli/TapFlow.h"
#include "cli/TapLink.h"
#include "cli/TapNet.h"
#include "cli/TapRun.h"
#include "cli/TapView.h"

// The tap's line while it runs: the host's side and the terminal's, the two
// flows between them and the poll loop over them (one per TCP client). RunTap
// opens, runs and closes one; bytes go on to the other side first and to the
// view after.
class CTapSession {
  public:
    CTapSession(const TapOptions& o, CTapView& view, int linesFd)
        : m_opt(o), m_view(view), m_nLinesFd(linesFd) {}
    CTapSession(const CTapSession&) = delete;
    CTapSession& operator=(const CTapSession&) = delete;

    // Opens the line. Returns 0, or the exit status after saying why not.
    int Open();

    // Forwards until a stop signal (stopFd readable), the capture's reader
    // going away (also seen on captureFd, a pipe the capture goes to, or -1),
    // or a fault that ends the line. Returns the exit status.
    int Run(int stopFd, int captureFd);

    // Hands on what waits, closes every side and removes the link.
    void Close();

  private:
    // One read takes at most this much: a whole datagram.
    static constexpr int READ_MAX = 65536;

    enum Side { TERM = 0, HOST = 1 };
    static constexpr const char* SIDE_NAMES[2] = {"the terminal", "the host"};
    static Side Other(Side side) { return side == TERM ? HOST : TERM; }

    // One TCP client and its connection to the terminal.
    struct TcpClient {
        int link = -1;
        int fd[2] = {-1, -1}; // by Side
        TapPeer host;
        bool bConnecting = true;
        int64_t connectDeadlineMs = 0;
        CTapFlow toward[2];              // bytes for the side, by Side
        bool bEnded[2] = {false, false}; // the side's read reached the end
        bool bShut[2] = {false, false};  // the end passed on to the side
        Side firstEnded = HOST;
        bool bDone = false;
        size_t poll[2] = {0, 0}; // the sides' entries in the poll set
    };

    int OpenSerial();
    int OpenTcp();
    int OpenUdp();
    int WritePortFile(const TapPeer& bound);

    void AddPolls(std::vector<pollfd>& fds);
    void Handle(const std::vector<pollfd>& fds);
    int64_t WaitMs(int64_t nowMs) const;
    void CheckTimers(int64_t nowMs);

    void HandleSerial(short portEvents, short masterEvents);
    void MirrorSettings();
    void HandleUdp(short hostEvents, short termEvents);

    // TCP (TapSessionTcp.cpp).
    void AddClientPolls(std::vector<pollfd>& fds);
    void Accept();
    void HandleClient(TcpClient& c, short hostEvents, short termEvents);
    void ReadClient(TcpClient& c, Side side);
    void PassEnds(TcpClient& c);
    void Lost(TcpClient& c, Side side, int err);
    void EndClient(TcpClient& c, const std::string& text, bool bError);
    void CheckClients(int64_t nowMs);

    // The bytes went on; now the view sees them.
    void Show(int link, TapDirection dir, const uint8_t* p, int n, bool bDatagram = false);
    // Takes a result of the view: ends the tap when the capture's reader
    // went away, says once that the capture failed.
    void Viewed(int rc);
    void Note(const std::string& text, bool bError = false) { m_view.Note(text, bError); }
    // A fault that ends the line: said, and the tap ends with status 1.
    void Fail(const std::string& text);

    const TapOptions& m_opt;
    CTapView& m_view;
    int m_nLinesFd;
    bool m_bEnd = false;
    int m_nStatus = 0;
    bool m_bCaptureFailed = false;
    std::string m_strTermAddr;
    int m_nTermPort = 0;
    uint8_t m_buf[READ_MAX + 1];

    // Serial: the real port and the host's pseudo-terminal.
    int m_nPortFd = -1;
    std::string m_strDevice;
    TapPty m_pty;
    TapLineSettings m_settings;
    // Serial and UDP: the one link and its two flows, by Side.
    int m_nLink = -1;
    CTapFlow m_toward[2];
    size_t m_poll[2] = {0, 0};
    // UDP: the socket the host sends to, the one to the terminal, and the
    // host as its last datagram named it.
    int m_nHostSock = -1;
    int m_nTermSock = -1;
    TapPeer m_host;
    bool m_bHostKnown = false;
    // TCP.
    static constexpr int ACCEPT_PAUSE_MS = 100;
    int m_nListenFd = -1;
    int64_t m_nAcceptPausedUntilMs = 0;
    size_t m_nListenPoll = 0;
    std::list<TcpClient> m_clients;
};

// How messages name the capture: its file, "on standard output", "on
// descriptor N".
std::string TapCaptureName(const TapOptions& o);

// The text of an errno (either sign) for messages.
std::string TapReason(int err);
