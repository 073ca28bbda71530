/*
 * Reads the command line Wireshark passes into an ExtcapRequest and builds the texts that answer
 * its queries. ReadExtcapArgs scans the arguments once: it counts the queries, stores the tap
 * options by their TapArg index in a map, and keeps the interface and fifo apart. It then checks,
 * in order, the query count, the interface and the fifo. Only for a capture does TapFromArgs check
 * the chosen channel's options and fill TapOptions. ExtcapConfigText announces every option by its
 * TapArg number and TAP_CALLS name, so the dialog hands back the same flags that the parser looks
 * up.
 */
#include "cli/Extcap.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "cli/CliText.h"
#include "comm/CaptureFormat.h"
#include "comm/NetAddress.h"
#include "comm/SerialPort.h"

namespace {

// The capture's options, as Wireshark's dialog shows them and passes them.
enum TapArg : int {
    // Each value is both an index into TAP_CALLS and the arg number in the config sentences, so
    // this order and TAP_CALLS must stay in step; ARG_COUNT sizes that array.
    ARG_CHANNEL,
    ARG_SERIAL,
    ARG_LINK,
    ARG_BAUD,
    ARG_LISTEN,
    ARG_TERMINAL,
    ARG_FRAME_TIMEOUT,
    ARG_COUNT
};

// Indexed by TapArg; ReadExtcapArgs turns a flag's position here back into its TapArg.
const char* const TAP_CALLS[ARG_COUNT] = {"--channel", "--serial",   "--link",         "--baud",
                                          "--listen",  "--terminal", "--frame-timeout"};

// The channels of the terminal's side, the default first.
const char* const CHANNELS[] = {"serial", "tcp", "udp"};
// Parallel to CHANNELS: the entry at index i is the label for CHANNELS[i].
const char* const CHANNEL_DISPLAYS[] = {"Serial port (the host program on a pseudo-terminal)",
                                        "TCP", "UDP"};

// The queries, each a flag of its own.
const std::pair<const char*, ExtcapQuery> QUERIES[] = {
    {"--extcap-interfaces", EXTCAP_INTERFACES},
    {"--extcap-dlts", EXTCAP_DLTS},
    {"--extcap-config", EXTCAP_CONFIG},
    {"--capture", EXTCAP_CAPTURE},
    {"--help", EXTCAP_HELP},
};

// Options Wireshark may pass with a value that the tap does not use.
const char* const IGNORED[] = {"--extcap-capture-filter", "--extcap-control-in",
                               "--extcap-control-out"};

// Accepted bare or with an inline value, and never counted as a query.
const char VERSION_ARG[] = "--extcap-version";
const char INTERFACE_ARG[] = "--extcap-interface";
const char FIFO_ARG[] = "--fifo";

// A decimal number of one to nine digits.
bool ParseNumber(const std::string& s, int& value) {
    // Nine digits at most means a value of at most 999999999, which std::stoi always fits in an
    // int; signs, spaces and the empty text are refused.
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(s);
    return true;
}

// For example, Refused("--baud", "123", "...") gives "--baud 123: ...".
std::string Refused(const char* call, const std::string& value, const std::string& why) {
    return std::string(call) + " " + value + ": " + why;
}

// The device of a --serial value: a path as it is, COMn (any case) the
// device the serial driver's table binds to n.
std::string SerialDevice(const std::string& value, std::string& device) {
    int n = 0;
    // A COMn value is resolved through ComDevicePath; an empty result means the port has no device
    // and the value is refused.
    if (ParseComName(value, n)) {
        device = ComDevicePath(n);
        return device.empty() ? Refused(TAP_CALLS[ARG_SERIAL], value, "no device for this port")
                              : "";
    }
    // A value that is not COMn must contain a '/', so a bare name such as "ttyUSB0" is refused
    // rather than used.
    if (value.find('/') == std::string::npos)
        return Refused(TAP_CALLS[ARG_SERIAL], value, "expected a device path or COM1-COM255");
    device = value;
    return {};
}

// An ADDR:PORT whose port is not 0: the host program is pointed at the
// listen address, and the tap connects or sends to the terminal's.
std::string Endpoint(TapArg arg, const std::string& value) {
    // Only checks the value; the caller copies it into TapOptions once both endpoints pass.
    std::string addr;
    int port = 0;
    if (value.empty())
        return std::string(TAP_CALLS[arg]) + " is missing: expected ADDR:PORT";
    // Port 0 is refused here whatever ParseEndpoint returns for it.
    if (!ParseEndpoint(value, addr, port) || port == 0)
        return Refused(TAP_CALLS[arg], value, "expected a dotted IPv4 address and a port 1-65535");
    return {};
}

// Fills the tap's options from the values given, by the chosen channel.
std::string TapFromArgs(const std::map<int, std::string>& given, TapOptions& tap) {
    // An absent option reads as an empty text, so a missing --listen and an empty one get the same
    // message.
    const auto value = [&given](TapArg arg) {
        const auto it = given.find(arg);
        return it == given.end() ? std::string() : it->second;
    };
    // The frame time-out is checked before the channel, so it is validated for every channel.
    if (given.count(ARG_FRAME_TIMEOUT) > 0) {
        const std::string ms = value(ARG_FRAME_TIMEOUT);
        if (!ParseNumber(ms, tap.nFrameTimeoutMs) ||
            tap.nFrameTimeoutMs < TAP_FRAME_TIMEOUT_MIN_MS ||
            tap.nFrameTimeoutMs > TAP_FRAME_TIMEOUT_MAX_MS)
            return Refused(TAP_CALLS[ARG_FRAME_TIMEOUT], ms,
                           "expected " + std::to_string(TAP_FRAME_TIMEOUT_MIN_MS) + "-" +
                               std::to_string(TAP_FRAME_TIMEOUT_MAX_MS) + " ms");
    }
    // Without --channel the first entry of CHANNELS, serial, is used.
    const std::string channel = given.count(ARG_CHANNEL) > 0 ? value(ARG_CHANNEL) : CHANNELS[0];
    if (channel == "tcp" || channel == "udp") {
        std::string error = Endpoint(ARG_LISTEN, value(ARG_LISTEN));
        if (error.empty())
            error = Endpoint(ARG_TERMINAL, value(ARG_TERMINAL));
        if (!error.empty())
            return error;
        // Both network channels share strListen; the terminal address goes to strTcp or strUdp by
        // channel, and the other keeps its default.
        tap.strListen = value(ARG_LISTEN);
        (channel == "tcp" ? tap.strTcp : tap.strUdp) = value(ARG_TERMINAL);
        return {};
    }
    // Reached only when the channel is neither tcp nor udp, so any text other than "serial" is
    // refused here.
    if (channel != "serial")
        return Refused(TAP_CALLS[ARG_CHANNEL], channel, "expected serial, tcp or udp");
    if (value(ARG_SERIAL).empty())
        return std::string(TAP_CALLS[ARG_SERIAL]) + " is missing: the terminal's serial port";
    std::string error = SerialDevice(value(ARG_SERIAL), tap.strSerial);
    if (!error.empty())
        return error;
    // An absent --link takes EXTCAP_DEFAULT_LINK, but a given empty value such as "--link=" stays
    // empty and is refused below.
    tap.strLink = given.count(ARG_LINK) > 0 ? value(ARG_LINK) : EXTCAP_DEFAULT_LINK;
    if (tap.strLink.empty())
        return std::string(TAP_CALLS[ARG_LINK]) + " is empty: a path for the host program";
    // Without --baud, nBaud keeps its TapOptions default unchecked.
    if (given.count(ARG_BAUD) > 0) {
        const std::string baud = value(ARG_BAUD);
        // A rate the driver's table lacks comes back as another.
        if (!ParseNumber(baud, tap.nBaud) || ComBaudRate(ComBaudIndex(tap.nBaud)) != tap.nBaud)
            return Refused(TAP_CALLS[ARG_BAUD], baud, "unsupported speed; one of " + BaudList());
    }
    return {};
}

// One "{key=value}" field of a sentence.
std::string Field(const std::string& key, const std::string& value) {
    return "{" + key + "=" + value + "}";
}

// Passing more lets a caller insert extra fields, such as default, placeholder, range or group,
// between the type and the tooltip.
std::string ArgSentence(TapArg arg, const char* display, const char* type, const std::string& more,
                        const char* tooltip) {
    return "arg " + Field("number", std::to_string(arg)) + Field("call", TAP_CALLS[arg]) +
           Field("display", display) + Field("type", type) + more + Field("tooltip", tooltip) +
           "\n";
}

std::string ValueSentence(TapArg arg, const std::string& value, const std::string& display,
                          bool bDefault) {
    // The arg field ties each value line to the option sentence with the same number.
    return "value " + Field("arg", std::to_string(arg)) + Field("value", value) +
           Field("display", display) + Field("default", bDefault ? "true" : "false") + "\n";
}

} // namespace

std::string ReadExtcapArgs(const std::vector<std::string>& args, ExtcapRequest& request) {
    // Each call starts from a fresh request with tap.bQuiet set, so nothing from an earlier call
    // carries over.
    request = ExtcapRequest{};
    request.tap.bQuiet = true;
    std::map<int, std::string> given;
    bool bVersion = false;
    int queries = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const size_t eq = args[i].find('=');
        // The inline form needs a leading "--" and an '='. For example, "--baud=9600" gives the
        // name "--baud" and the value "9600", while a word without "--" is taken whole as a name
        // and refused below.
        const bool bInline = args[i].rfind("--", 0) == 0 && eq != std::string::npos;
        const std::string name = bInline ? args[i].substr(0, eq) : args[i];
        if (name == VERSION_ARG) {
            bVersion = true; // Wireshark's own version, when given, changes nothing
            continue;
        }
        // A repeated or second query overwrites request.query, but the count refuses more than one
        // after the loop.
        const auto query = std::find_if(std::begin(QUERIES), std::end(QUERIES),
                                        [&name](const auto& q) { return name == q.first; });
        if (query != std::end(QUERIES)) {
            if (bInline)
                return name + " takes no value";
            request.query = query->second;
            ++queries;
            continue;
        }
        const auto tapArg = std::find(std::begin(TAP_CALLS), std::end(TAP_CALLS), name);
        const bool bKnown =
            tapArg != std::end(TAP_CALLS) || name == INTERFACE_ARG || name == FIFO_ARG ||
            std::find(std::begin(IGNORED), std::end(IGNORED), name) != std::end(IGNORED);
        if (!bKnown)
            return "unknown option " + name + " (--help lists them)";
        // In the spaced form the next argument is taken as the value whatever it looks like, so
        // "--serial --baud" gives --serial the value "--baud".
        if (!bInline && i + 1 >= args.size())
            return name + " needs a value";
        const std::string value = bInline ? args[i].substr(eq + 1) : args[++i];
        // Options in IGNORED fall through every branch, so their value is consumed and dropped; a
        // repeated tap option keeps its last value in the map.
        if (name == INTERFACE_ARG)
            request.strInterface = value;
        else if (name == FIFO_ARG)
            request.strFifo = value;
        else if (tapArg != std::end(TAP_CALLS))
            given[static_cast<int>(tapArg - std::begin(TAP_CALLS))] = value;
    }

    // Everything has been read before these checks, so an unknown option is reported ahead of a
    // query-count problem.
    if (queries > 1)
        return "one query at a time: --extcap-interfaces, --extcap-dlts, --extcap-config or "
               "--capture";
    if (queries == 0) {
        if (bVersion) {
            request.query = EXTCAP_VERSION;
            return {};
        }
        return "nothing to do: Wireshark runs this program (--help says how)";
    }
    // Listing interfaces and help need no --extcap-interface.
    if (request.query == EXTCAP_INTERFACES || request.query == EXTCAP_HELP)
        return {};
    if (request.strInterface.empty())
        return std::string(INTERFACE_ARG) + " is missing";
    if (request.strInterface != EXTCAP_INTERFACE)
        return Refused(INTERFACE_ARG, request.strInterface,
                       std::string("no such interface; this program has ") + EXTCAP_INTERFACE);
    // DLTs and config end here, so tap options that fail TapFromArgs never block those queries.
    if (request.query != EXTCAP_CAPTURE)
        return {};
    if (request.strFifo.empty())
        return std::string(FIFO_ARG) + " is missing: the capture's fifo";
    // The tap options are checked only here, after the interface and fifo have passed.
    return TapFromArgs(given, request.tap);
}

std::string ExtcapInterfacesText() {
    return "extcap " + Field("version", QUILLMARK_VERSION) + "\n" + "interface " +
           Field("value", EXTCAP_INTERFACE) + Field("display", EXTCAP_INTERFACE_DISPLAY) + "\n";
}

std::string ExtcapDltsText() {
    // LINKTYPE_USER0 is the link-layer type number announced for the interface.
    return "dlt " + Field("number", std::to_string(LINKTYPE_USER0)) + Field("name", "USER0") +
           Field("display", "Quillmark frames (USER0)") + "\n";
}

std::string ExtcapConfigText() {
    // The shown defaults come from a default-constructed TapOptions, so the dialog's defaults
    // follow that struct's initial values.
    const TapOptions defaults;
    const std::string serial = Field("group", "Serial");
    const std::string net = Field("group", "TCP and UDP");
    std::string text =
        ArgSentence(ARG_CHANNEL, "Terminal's side", "radio", Field("default", CHANNELS[0]),
                    "How the tap reaches the terminal");
    // The first channel is marked as default, matching TapFromArgs' choice when --channel is
    // absent.
    for (size_t i = 0; i < std::size(CHANNELS); ++i)
        text += ValueSentence(ARG_CHANNEL, CHANNELS[i], CHANNEL_DISPLAYS[i], i == 0);
    text += ArgSentence(ARG_SERIAL, "Serial device", "string",
                        Field("placeholder", "/dev/ttyUSB0") + serial,
                        "The terminal's serial port: a device path or COMn");
    text += ArgSentence(ARG_LINK, "Link for the host program", "string",
                        Field("default", EXTCAP_DEFAULT_LINK) + serial,
                        "The tap links its pseudo-terminal here; the host program opens this "
                        "path as its serial port. A path that exists is refused.");
    text += ArgSentence(ARG_BAUD, "Speed", "selector", serial,
                        "The serial port's speed until the host program sets its own");
    // The same sorted order as BaudList. A rate is marked default only where it equals nBaud, so
    // no value is marked if nBaud is not in the table.
    std::vector<int> rates(std::begin(COM_BAUD_RATES), std::end(COM_BAUD_RATES));
    std::sort(rates.begin(), rates.end());
    for (int rate : rates)
        text += ValueSentence(ARG_BAUD, std::to_string(rate), std::to_string(rate),
                              rate == defaults.nBaud);
    text += ArgSentence(ARG_LISTEN, "Listen address", "string",
                        Field("placeholder", "127.0.0.1:6688") + net,
                        "ADDR:PORT where the host program connects (TCP) or sends (UDP)");
    text +=
        ArgSentence(ARG_TERMINAL, "Terminal address", "string",
                    Field("placeholder", "192.168.1.100:6688") + net, "The terminal's ADDR:PORT");
    // The range field uses the same bounds that TapFromArgs enforces, so the dialog and the parser
    // agree.
    text += ArgSentence(ARG_FRAME_TIMEOUT, "Frame time-out (ms)", "unsigned",
                        Field("range", std::to_string(TAP_FRAME_TIMEOUT_MIN_MS) + "," +
                                           std::to_string(TAP_FRAME_TIMEOUT_MAX_MS)) +
                            Field("default", std::to_string(defaults.nFrameTimeoutMs)),
                        "Quiet after which a partial frame is recorded as it is");
    return text;
}

std::string ExtcapVersionText() {
    return std::string("quillmark-extcap ") + QUILLMARK_VERSION + "\n";
}

std::string ExtcapHelpText() {
    const std::string iface = std::string("  --extcap-interface ") + EXTCAP_INTERFACE;
    return "quillmark-extcap: the Quillmark tap as a capture source of Wireshark, which runs "
           "it from its extcap folder.\n"
           "  --extcap-interfaces\n" +
           iface + " --extcap-dlts\n" + iface + " --extcap-config\n" + iface +
           " --capture --fifo PATH\n"
           "      --channel serial --serial DEVICE|COMn [--link PATH] [--baud N]\n"
           "      --channel tcp|udp --listen ADDR:PORT --terminal ADDR:PORT\n"
           "      [--frame-timeout MS]\n"
           "The capture runs until SIGTERM or until the fifo's reader goes away. Exit status: "
           "0 done, 1 the line failed, 2 bad arguments.\n";
}
