/*
 * Builds pcapng blocks in memory and writes each in one call, under a mutex that every public
 * method takes. Open or OpenFd hands a descriptor to Start, which writes the section header.
 * AddInterface then gives out interface numbers in order, and Packet accepts only those numbers.
 * Append keeps m_nSize at the bytes of whole blocks written: on a regular file a failed write sets
 * m_nError and truncates back to m_nStart + m_nSize, and on any other descriptor it completes
 * partial writes. Once m_nError is set, AddInterface and Packet return it without writing until a
 * new Open or OpenFd resets it.
 */
#include "comm/CaptureWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A block in the writing machine's byte order, as pcapng allows: the
// section header's byte-order magic tells readers which it is.
class CBlock {
  public:
    // The block type comes first, then a length placeholder at offset 4 that Finish overwrites.
    explicit CBlock(uint32_t type) {
        U32(type);
        U32(0); // total length, filled in by Finish
    }

    void U16(uint16_t v) { Raw(&v, sizeof v); }
    void U32(uint32_t v) { Raw(&v, sizeof v); }
    void U64(uint64_t v) { Raw(&v, sizeof v); }
    void Raw(const void* p, size_t n) { m_bytes.append(static_cast<const char*>(p), n); }
    // Pads to a 4-byte boundary: at size 13, (4 - 1) % 4 = 3 zero bytes; at size 12, none.
    void Pad() { m_bytes.append((4 - m_bytes.size() % 4) % 4, '\0'); }

    // An option whose value is text; empty text writes none.
    void Option(uint16_t code, const std::string& text) {
        if (text.empty())
            return;
        Option(code, text.data(), text.size());
    }
    void Option(uint16_t code, const void* value, size_t n) {
        U16(code);
        // The length is the unpadded value size; OptionText keeps text values within the 16 bits.
        U16(static_cast<uint16_t>(n));
        Raw(value, n);
        Pad();
    }

    // Ends the options and the block; returns its bytes.
    const std::string& Finish(bool bOptions) {
        if (bOptions) {
            U16(PCAPNG_OPT_END);
            U16(0);
        }
        // The total counts the trailing length field too and is stored at both ends. For example,
        // 20 bytes plus the 4-byte end option give 28.
        const uint32_t total = static_cast<uint32_t>(m_bytes.size() + 4);
        U32(total);
        std::memcpy(m_bytes.data() + 4, &total, sizeof total);
        return m_bytes;
    }

  private:
    std::string m_bytes;
};

// Option values are at most 65535 bytes; longer texts are cut.
std::string OptionText(const std::string& text) {
    // Position 0 is never past the end, so substr cannot throw here.
    return text.substr(0, 0xFFFF);
}

} // namespace

int CCaptureWriter::Open(const std::string& path, int side, const std::string& program) {
    if (side != CAPTURE_SIDE_HOST && side != CAPTURE_SIDE_TERMINAL)
        return -EINVAL;
    // Close takes the mutex itself, so it must run before the lock; the old capture is closed even
    // if the new open fails.
    Close();
    std::lock_guard<std::mutex> lock(m_mutex);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return -errno;
    return Start(fd, side, program);
}

int CCaptureWriter::OpenFd(int fd, int side, const std::string& program) {
    if (side != CAPTURE_SIDE_HOST && side != CAPTURE_SIDE_TERMINAL)
        return -EINVAL;
    Close();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The writer closes only this duplicate. A descriptor that is not open makes fcntl fail with
    // EBADF, returned as -EBADF.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return -errno;
    return Start(own, side, program);
}

int CCaptureWriter::Start(int fd, int side, const std::string& program) {
    struct stat st {};
    // m_nStart is where the header begins; a descriptor already at offset 1000 gives 1000, so a
    // later truncation never cuts bytes written before.
    m_bFile = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    m_nStart = 0;
    if (m_bFile) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        m_nStart = at > 0 ? at : 0;
    } else {
        // A reader that goes away must end the capture, not the program.
        struct sigaction current {};
        // Only a SIGPIPE at its default action is changed; a handler or an ignore set elsewhere
        // stays.
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            signal(SIGPIPE, SIG_IGN);
    }
    m_nFd = fd;
    m_nInterfaces = 0;
    m_nError = 0;
    m_nSize = 0;

    CBlock b(PCAPNG_SHB);
    b.U32(PCAPNG_BYTE_ORDER_MAGIC);
    b.U16(1); // version 1.0
    b.U16(0);
    b.U64(~uint64_t{0}); // section length not given: it grows as we write
    b.Option(PCAPNG_OPT_COMMENT,
             side == CAPTURE_SIDE_HOST ? CAPTURE_HOST_COMMENT : CAPTURE_TERMINAL_COMMENT);
    b.Option(PCAPNG_SHB_USERAPPL, OptionText(program));
    const int rc = Append(b.Finish(true));
    // On failure the descriptor is closed, so IsOpen is false while m_nError keeps the cause.
    if (rc != 0) {
        close(m_nFd);
        m_nFd = -1;
    }
    return rc;
}

int CCaptureWriter::AddInterface(const std::string& name, const std::string& description) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nFd < 0)
        return -EBADF;
    if (m_nError != 0)
        return m_nError;
    CBlock b(PCAPNG_IDB);
    b.U16(LINKTYPE_USER0);
    b.U16(0);
    b.U32(0); // no snapshot length: packets are kept whole
    b.Option(PCAPNG_IF_NAME, OptionText(name));
    b.Option(PCAPNG_IF_DESCRIPTION, OptionText(description));
    const int rc = Append(b.Finish(true));
    // Only a block that went out takes a number: the first interface gets 0, the next 1, and a
    // failed one uses none.
    return rc != 0 ? rc : m_nInterfaces++;
}

int CCaptureWriter::Packet(int iface, int direction, int64_t wallUs, const uint8_t* data, int count,
                           const std::string& comment) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nFd < 0)
        return -EBADF;
    if (m_nError != 0)
        return m_nError;
    if (iface < 0 || iface >= m_nInterfaces ||
        (direction != CAPTURE_IN && direction != CAPTURE_OUT) || count < 0 ||
        (count > 0 && data == nullptr))
        return -EINVAL;
    if (count > CAPTURE_PACKET_MAX)
        return -EMSGSIZE;
    // The timestamp is split into high and low 32 bits: 5000000000 gives high 1 and low 705032704.
    const uint64_t ts = static_cast<uint64_t>(wallUs); // default resolution: microseconds
    CBlock b(PCAPNG_EPB);
    b.U32(static_cast<uint32_t>(iface));
    b.U32(static_cast<uint32_t>(ts >> 32));
    b.U32(static_cast<uint32_t>(ts));
    // Captured and original lengths are the same because no snapshot length cuts packets.
    b.U32(static_cast<uint32_t>(count));
    b.U32(static_cast<uint32_t>(count));
    b.Raw(data, static_cast<size_t>(count));
    b.Pad();
    // CAPTURE_IN or CAPTURE_OUT goes into the flags word unchanged.
    const uint32_t flags = static_cast<uint32_t>(direction);
    b.Option(PCAPNG_EPB_FLAGS, &flags, sizeof flags);
    b.Option(PCAPNG_OPT_COMMENT, OptionText(comment));
    return Append(b.Finish(true));
}

int CCaptureWriter::Append(const std::string& block) {
    const ssize_t n = write(m_nFd, block.data(), block.size());
    if (n == static_cast<ssize_t>(block.size())) {
        m_nSize += n;
        return 0;
    }
    if (m_bFile) {
        // A short write leaves part of a block behind: cut it off, so that
        // the file stays readable to its last whole block.
        m_nError = n < 0 ? -errno : -ENOSPC;
        // m_nError is set before the truncation, so a failing ftruncate still leaves the write's
        // error as the result.
        if (ftruncate(m_nFd, m_nStart + m_nSize) == 0)
            lseek(m_nFd, m_nStart + m_nSize, SEEK_SET);
        return m_nError;
    }
    // A pipe may take a block in parts; what went cannot be taken back, so
    // the rest follows.
    size_t done = n > 0 ? static_cast<size_t>(n) : 0;
    int err = n < 0 ? errno : 0;
    while (done < block.size()) {
        // A non-blocking descriptor waits in poll for room; after EINTR the write is simply tried
        // again.
        if (err == EAGAIN || err == EWOULDBLOCK) {
            pollfd p{m_nFd, POLLOUT, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) {
                err = errno;
                break;
            }
        } else if (err != 0 && err != EINTR) {
            break;
        }
        const ssize_t more = write(m_nFd, block.data() + done, block.size() - done);
        // A write of 0 bytes counts as EIO, so the loop cannot spin without progress.
        err = more < 0 ? errno : more == 0 ? EIO : 0;
        done += more > 0 ? static_cast<size_t>(more) : 0;
    }
    if (done == block.size()) {
        m_nSize += static_cast<int64_t>(done);
        return 0;
    }
    // Part of the block may already be in the pipe; m_nError stops every later write.
    m_nError = -err;
    return m_nError;
}

int CCaptureWriter::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nFd < 0)
        return 0;
    // A failed close is recorded only when no write failed before, so Close reports the first
    // error.
    if (close(m_nFd) != 0 && m_nError == 0)
        m_nError = -errno;
    m_nFd = -1;
    return m_nError;
}

bool CCaptureWriter::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nFd >= 0;
}

int CCaptureWriter::Error() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nError;
}

std::string CaptureOpenFailedText(const std::string& path, int err) {
    // err is a negative errno and is negated for strerror.
    return "cannot write the capture " + path + ": " + std::strerror(-err);
}

std::string CaptureWriteFailedText(const std::string& path, int err) {
    return "capture " + path + ": writing failed (" + std::strerror(-err) +
           "); it ends at its last whole packet";
}
