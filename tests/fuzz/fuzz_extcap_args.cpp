// The capture source's command line: whatever Wireshark (or a user) passes,
// a capture that is accepted names exactly one terminal side with values the
// tap can use, and reads the same again when written as "--name=value".
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "cli/Extcap.h"
#include "comm/NetAddress.h"
#include "comm/SerialPort.h"

namespace {

// A string counts as a peer only when ParseEndpoint accepts it and the port it yields is above
// zero, so an address with port 0 is refused even though it parses.
bool IsPeer(const std::string& s) {
    std::string addr;
    int port = 0;
    return ParseEndpoint(s, addr, port) && port > 0;
}

// The capture's tap written back as arguments.
std::vector<std::string> Written(const ExtcapRequest& r) {
    // Rebuilds the arguments from the parsed request. An accepted capture has only one of strTcp
    // and strUdp set, so their concatenation is the terminal endpoint, and whichever one is set
    // picks "--channel=tcp" or "--channel=udp".
    const TapOptions& t = r.tap;
    std::vector<std::string> args = {"--capture", "--extcap-interface=" + r.strInterface,
                                     "--fifo=" + r.strFifo,
                                     "--frame-timeout=" + std::to_string(t.nFrameTimeoutMs)};
    if (!t.strSerial.empty())
        args.insert(args.end(), {"--channel=serial", "--serial=" + t.strSerial,
                                 "--link=" + t.strLink, "--baud=" + std::to_string(t.nBaud)});
    else
        args.insert(args.end(), {t.strTcp.empty() ? "--channel=udp" : "--channel=tcp",
                                 "--listen=" + t.strListen, "--terminal=" + t.strTcp + t.strUdp});
    return args;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Arguments are separated by NUL bytes.
    std::vector<std::string> args(1);
    FuzzInput in(data, size);
    // args starts with one empty argument, so the bytes before the first NUL form it. Input
    // "a\0\0b" yields "a", "", "b", and a trailing NUL leaves an empty last argument.
    while (in.Left() > 0) {
        const char c = static_cast<char>(in.Byte());
        if (c == '\0')
            args.emplace_back();
        else
            args.back() += c;
    }
    ExtcapRequest r;
    const std::string error = ReadExtcapArgs(args, r);
    // A parse error or a query other than a capture is a valid outcome, so only accepted captures
    // are checked further.
    if (!error.empty() || r.query != EXTCAP_CAPTURE)
        return 0;

    const TapOptions& t = r.tap;
    FUZZ_CHECK(r.strInterface == EXTCAP_INTERFACE && !r.strFifo.empty());
    FUZZ_CHECK(t.bQuiet && t.nCaptureFd == -1 && t.strCapture.empty());
    FUZZ_CHECK(t.nFrameTimeoutMs >= TAP_FRAME_TIMEOUT_MIN_MS &&
               t.nFrameTimeoutMs <= TAP_FRAME_TIMEOUT_MAX_MS);
    // Each non-empty side adds 1 to the sum, and exactly one side may be set.
    const int sides = !t.strSerial.empty() + !t.strTcp.empty() + !t.strUdp.empty();
    FUZZ_CHECK(sides == 1);
    if (!t.strSerial.empty()) {
        FUZZ_CHECK(!t.strLink.empty() && t.strListen.empty());
        FUZZ_CHECK(std::find(std::begin(COM_BAUD_RATES), std::end(COM_BAUD_RATES), t.nBaud) !=
                   std::end(COM_BAUD_RATES));
    } else {
        FUZZ_CHECK(t.strLink.empty() && IsPeer(t.strListen) && IsPeer(t.strTcp + t.strUdp));
    }

    ExtcapRequest again;
    // The rewritten arguments must parse without error and give back the same fifo, side, link,
    // baud, listen address and frame timeout.
    FUZZ_CHECK(ReadExtcapArgs(Written(r), again).empty());
    FUZZ_CHECK(again.strFifo == r.strFifo && again.tap.strSerial == t.strSerial &&
               again.tap.strLink == t.strLink && again.tap.nBaud == t.nBaud &&
               again.tap.strTcp == t.strTcp && again.tap.strUdp == t.strUdp &&
               again.tap.strListen == t.strListen &&
               again.tap.nFrameTimeoutMs == t.nFrameTimeoutMs);
    return 0;
}
