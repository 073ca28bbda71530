#pragma once

#include <cstdint>
#include <string>

// The tap's sockets: IPv4 on loopback or any address, every descriptor
// non-blocking and close-on-exec. Failures are -errno.

// A datagram peer: address and port in host order.
struct TapPeer {
    uint32_t ip = 0;
    int port = 0;
};

// "ADDR:PORT" of a peer.
std::string TapPeerText(const TapPeer& peer);

// Binds a TCP socket to addr:port (port 0: any free port) and listens on it.
// Returns the socket with bound set to the address and port the system
// gave, or -errno (-EADDRINUSE, -EADDRNOTAVAIL, -EINVAL for a bad address).
int TapListenTcp(const std::string& addr, int port, TapPeer& bound);

// Takes the next waiting client. Returns its socket with peer set, -EAGAIN
// when none waits, or -errno.
int TapAccept(int listenFd, TapPeer& peer);

// Starts a TCP connect to addr:port. Returns the socket, its connect done or
// in progress (TapConnectResult says which once it is writable), or -errno.
int TapConnectStart(const std::string& addr, int port);

// The outcome of a connect TapConnectStart began, once the socket is
// writable: 0 connected, or -errno (-ECONNREFUSED ...).
int TapConnectResult(int fd);

// Shuts the sending side of a TCP socket: the peer reads the end.
void TapShutdownWrite(int fd);

// Closes a TCP socket with a reset, so its peer sees the connection lost
// rather than ended.
void TapReset(int fd);

// Binds a datagram socket to addr:port (port 0: any free port). Returns the
// socket with bound set, or -errno.
int TapBindUdp(const std::string& addr, int port, TapPeer& bound);

// A datagram socket connected to addr:port: read() and write() carry whole
// datagrams, and a port nobody listens on makes them fail with
// -ECONNREFUSED. Returns the socket or -errno.
int TapConnectUdp(const std::string& addr, int port);

// Receives one datagram of up to max bytes and who sent it. Returns its
// length, -EAGAIN when none waits, or -errno.
int TapRecvFrom(int fd, uint8_t* buf, int max, TapPeer& from);

// Sends one datagram to peer. Returns the count, -EAGAIN when the socket's
// buffer is full, or -errno.
int TapSendTo(int fd, const uint8_t* data, int count, const TapPeer& to);
