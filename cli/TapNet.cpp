// The tap's socket code, all of it.
#include "cli/TapNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "comm/NetAddress.h"

namespace {

// Converts a kernel address to a TapPeer, turning address and port from network to host byte
// order, so peers compare and print as plain numbers.
TapPeer PeerOf(const sockaddr_in& sa) {
    return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

// The inverse of PeerOf: host order back to network order, with the port cut to its 16 bits.
sockaddr_in AddressOf(const TapPeer& peer) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(peer.ip);
    sa.sin_port = htons(static_cast<uint16_t>(peer.port));
    return sa;
}

// A non-blocking socket of type; -errno when none.
int NewSocket(int type) {
    // Both flags are given in the same call that makes the socket, so no descriptor exists without
    // them.
    const int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd >= 0 ? fd : -errno;
}

// Closes fd and returns -err: the failure of a step after the socket.
int Fail(int fd, int err) {
    close(fd);
    return -err;
}

// Binds fd to addr:port and reads back the bound address. Returns fd or
// -errno; fd is closed on failure.
int Bind(int fd, const std::string& addr, int port, TapPeer& bound) {
    sockaddr_in sa{};
    // An address text MakeSockAddr cannot parse becomes -EINVAL, and fd is closed.
    if (!MakeSockAddr(addr.c_str(), port, sa))
        return Fail(fd, EINVAL);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        return Fail(fd, errno);
    // Reading the address back gives the port the system chose: a bind to port 0 comes back with
    // the real port in bound.port, which the caller writes to the port file.
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return Fail(fd, errno);
    bound = PeerOf(sa);
    return fd;
}

} // namespace

std::string TapPeerText(const TapPeer& peer) {
    // "?" stays when inet_ntop fails, so the text is never empty.
    char text[INET_ADDRSTRLEN] = "?";
    const in_addr a{htonl(peer.ip)};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return std::string(text) + ":" + std::to_string(peer.port);
}

int TapListenTcp(const std::string& addr, int port, TapPeer& bound) {
    const int fd = NewSocket(SOCK_STREAM);
    if (fd < 0)
        return fd;
    // A tap restarted at once may take its port again while old connections linger.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const int rc = Bind(fd, addr, port, bound);
    if (rc < 0)
        return rc;
    // A failed listen closes the bound socket before returning.
    if (listen(fd, SOMAXCONN) != 0)
        return Fail(fd, errno);
    return fd;
}

int TapAccept(int listenFd, TapPeer& peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const int fd =
        accept4(listenFd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    const int one = 1;
    // Turns off Nagle's algorithm, so each small write goes out at once instead of waiting to be
    // merged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    peer = PeerOf(sa);
    return fd;
}

int TapConnectStart(const std::string& addr, int port) {
    sockaddr_in sa{};
    // The address is parsed before the socket is made, so a bad address needs nothing closed.
    if (!MakeSockAddr(addr.c_str(), port, sa))
        return -EINVAL;
    const int fd = NewSocket(SOCK_STREAM);
    if (fd < 0)
        return fd;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // On a non-blocking socket EINPROGRESS is the usual outcome: the caller polls for writable,
    // then asks TapConnectResult.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS)
        return Fail(fd, errno);
    return fd;
}

int TapConnectResult(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the connect's pending error, 0 when it succeeded; it is returned negated.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return -errno;
    return -err;
}

void TapShutdownWrite(int fd) {
    // Only the sending half is shut: the peer reads end of stream while this socket can still read
    // what the peer sends.
    shutdown(fd, SHUT_WR);
}

void TapReset(int fd) {
    // Linger on with a time of 0 makes close drop any unsent data and send a reset instead of the
    // normal end.
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

int TapBindUdp(const std::string& addr, int port, TapPeer& bound) {
    const int fd = NewSocket(SOCK_DGRAM);
    if (fd < 0)
        return fd;
    // Bind closes the socket itself when it fails.
    return Bind(fd, addr, port, bound);
}

int TapConnectUdp(const std::string& addr, int port) {
    sockaddr_in sa{};
    if (!MakeSockAddr(addr.c_str(), port, sa))
        return -EINVAL;
    const int fd = NewSocket(SOCK_DGRAM);
    if (fd < 0)
        return fd;
    // Connecting a datagram socket sends nothing: it fixes the destination for write() and lets
    // the socket receive only from that address.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        return Fail(fd, errno);
    return fd;
}

int TapRecvFrom(int fd, uint8_t* buf, int max, TapPeer& from) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const ssize_t n =
        recvfrom(fd, buf, static_cast<size_t>(max), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0)
        return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    from = PeerOf(sa);
    return static_cast<int>(n);
}

int TapSendTo(int fd, const uint8_t* data, int count, const TapPeer& to) {
    // to is in host order and is turned back to network order here.
    const sockaddr_in sa = AddressOf(to);
    const ssize_t n = sendto(fd, data, static_cast<size_t>(count), 0,
                             reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n < 0)
        return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    return static_cast<int>(n);
}
