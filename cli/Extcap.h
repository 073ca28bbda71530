#pragma once

#include <string>
#include <vector>

#include "cli/TapRun.h"

// The tap as a capture source of Wireshark (quillmark-extcap): the command
// line Wireshark gives the program and the texts of its answers. Wireshark
// asks for the interfaces, an interface's link types and its options (shown
// in its capture options dialog), then starts a capture into a fifo.

// The one interface the program announces.
inline constexpr char EXTCAP_INTERFACE[] = "quillmark-tap";
inline constexpr char EXTCAP_INTERFACE_DISPLAY[] = "Quillmark tap";

// The pseudo-terminal link a serial tap makes when no --link is given.
inline constexpr char EXTCAP_DEFAULT_LINK[] = "/tmp/ttyQM0";

// The exit status for a command line the program refuses.
constexpr int EXTCAP_EXIT_BAD_ARGS = 2;

enum ExtcapQuery : int {
    EXTCAP_NO_QUERY,
    EXTCAP_INTERFACES, // --extcap-interfaces
    EXTCAP_DLTS,       // --extcap-dlts
    EXTCAP_CONFIG,     // --extcap-config
    EXTCAP_CAPTURE,    // --capture --fifo PATH
    EXTCAP_VERSION,    // --extcap-version alone
    EXTCAP_HELP,       // --help
};

struct ExtcapRequest {
    ExtcapQuery query = EXTCAP_NO_QUERY;
    std::string strInterface;
    // The capture's fifo and the tap it runs: the terminal's side, the host
    // program's side and the frame time-out; the capture descriptor is the
    // caller's to set.
    std::string strFifo;
    TapOptions tap;
};

// Reads the arguments after the program's name, each "--name value" or
// "--name=value". Takes the four queries, --extcap-version[=V] (alone: the
// program's version), --help, and accepts Wireshark's capture filter and
// control pipes without using them. For a capture, checks only the options
// of the chosen channel (Wireshark passes every option the user ever set):
// serial needs --serial (a device path or COMn, which is resolved to its
// device) and takes --link and --baud; tcp and udp need --listen and
// --terminal. Returns an empty text when request holds what to do, else
// the message for standard error (an unknown option, a missing value, a
// value out of range, an interface that is not ours, two queries or none).
std::string ReadExtcapArgs(const std::vector<std::string>& args, ExtcapRequest& request);

// The answers to the queries, each ending with a line break.
std::string ExtcapInterfacesText();
std::string ExtcapDltsText();
std::string ExtcapConfigText();
std::string ExtcapVersionText();
std::string ExtcapHelpText();
