// quillmark-cli: the engine from a shell. Offline helpers (checksum, frame,
// DES, port list) and runs against a terminal over serial, TCP or UDP.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "cli/CliOptions.h"
#include "cli/CliText.h"
#include "cli/ScriptParse.h"
#include "cli/ScriptRun.h"
#include "cli/TapRun.h"
#include "comm/NetAddress.h"
#include "comm/SerialPort.h"
#include "protocol/Diagnostics.h"
#include "protocol/Frame.h"
#include "protocol/Limits.h"
#include "protocol/SendPanel.h"

namespace {

// A device path that is no slot of the serial driver's table is bound to
// this COM number, which the table leaves free.
constexpr int CLI_DEVICE_PORT = 0;

// Both time-outs of a run on a channel unless its options say otherwise.
constexpr int DEFAULT_TIMEOUT_MS = 1000;

// Both messages count hex digits, two per byte: e.g. HexText(8, 8) given 14 digits says "expected
// 16 hex digits, got 14", and HexText(0, 288) given 580 says "expected 0 to 576 hex digits, got
// 580". The empty second argument leaves no extra text in the help.
CLI::Validator HexText(int minBytes, int maxBytes) {
    return CLI::Validator(
        [minBytes, maxBytes](std::string& s) -> std::string {
            std::string err = HexArgError(s);
            if (!err.empty())
                return err;
            const int bytes = static_cast<int>(s.size() / 2);
            if (bytes < minBytes || bytes > maxBytes) {
                if (minBytes == maxBytes)
                    return "expected " + std::to_string(minBytes * 2) + " hex digits, got " +
                           std::to_string(s.size());
                return "expected " + std::to_string(minBytes * 2) + " to " +
                       std::to_string(maxBytes * 2) + " hex digits, got " +
                       std::to_string(s.size());
            }
            return {};
        },
        "");
}

// The command byte: two hex digits, as the console's 命令字(HEX) field.
CLI::Validator CommandByte() {
    return CLI::Validator(
        [](std::string& s) -> std::string {
            // Exactly two valid hex digits pass; any other text gets one fixed message, whatever
            // was wrong with it.
            return s.size() == 2 && HexArgError(s).empty() ? "" : SEND_BAD_COMMAND_TEXT;
        },
        "");
}

bool ParseDecimal(const std::string& s, int maxValue, int& value) {
    // Digits only, at most seven, so stoi cannot overflow an int; signs, spaces and empty text are
    // refused. value is written even when the result is false: e.g. "2000000" against 1000000 sets
    // value and returns false.
    if (s.empty() || s.size() > 7 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(s);
    return value <= maxValue;
}

// A terminal's ADDR:PORT: the port of a peer is never 0.
bool ParsePeer(const std::string& s, std::string& addr, int& port) {
    // --listen parses with ParseEndpoint directly, so port 0, any free port, is allowed there but
    // not for the terminal.
    return ParseEndpoint(s, addr, port) && port > 0;
}

// The terminal's side of a line, as every subcommand that talks to one
// names it.
struct LineArgs {
    std::string strSerial;
    long nBaud = 19200;
    std::string strTcp;
    std::string strUdp;
};

// Returned so a caller can tie its own options to the line with needs and excludes.
struct LineOptions {
    CLI::Option* serial;
    CLI::Option* tcp;
    CLI::Option* udp;
};

// Adds --serial, --tcp and --udp (exactly one) and --baud to sub.
LineOptions AddLineOptions(CLI::App* sub, LineArgs& a) {
    auto* line = sub->add_option_group("Channel", "The line to the terminal");
    const auto endpoint = CLI::Validator(
        [](std::string& s) -> std::string {
            std::string addr;
            int port = 0;
            return ParsePeer(s, addr, port) ? "" : "expected ADDR:PORT, got " + s;
        },
        "");
    auto* serial =
        line->add_option("--serial", a.strSerial, "Serial port: COMn or a tty device path")
            ->type_name("COMn|DEVICE")
            ->check(CLI::Validator(
                [](std::string& s) -> std::string {
                    int n = 0;
                    // A string with a slash is taken as a device path without checking that it
                    // exists.
                    if (ParseComName(s, n) || s.find('/') != std::string::npos)
                        return {};
                    return "expected COM1-COM255 or a device path, got " + s;
                },
                ""));
    auto* tcp = line->add_option("--tcp", a.strTcp, "TCP peer, dotted IPv4 address and port")
                    ->type_name("ADDR:PORT")
                    ->check(endpoint);
    auto* udp = line->add_option("--udp", a.strUdp, "UDP peer, dotted IPv4 address and port")
                    ->type_name("ADDR:PORT")
                    ->check(endpoint);
    // Exactly one of the three must appear; none or two is a parse error.
    line->require_option(1);

    sub->add_option("--baud", a.nBaud, "Serial line speed: " + BaudList())
        ->type_name("N")
        ->capture_default_str()
        ->needs(serial)
        ->check(CLI::Validator(
            [](std::string& s) -> std::string {
                int rate = 0;
                // A rate passes only when ComBaudRate of its ComBaudIndex gives the same rate
                // back, so a rate the table lacks is refused whatever index it maps to.
                if (ParseDecimal(s, 1000000, rate) && ComBaudRate(ComBaudIndex(rate)) == rate)
                    return {};
                return "unsupported speed " + s;
            },
            ""));
    return {serial, tcp, udp};
}

struct ChannelArgs {
    LineArgs line;
    std::string strUdpLocal;
    int nFirstChar = DEFAULT_TIMEOUT_MS;
    int nInterChar = DEFAULT_TIMEOUT_MS;
    std::string strCapture;
};

void AddChannelOptions(CLI::App* sub, ChannelArgs& a, int defaultTimeout = DEFAULT_TIMEOUT_MS) {
    // Set before the options are added, so capture_default_str shows this subcommand's default,
    // e.g. PUB_TIMEOUT_MS for the pub commands.
    a.nFirstChar = defaultTimeout;
    a.nInterChar = defaultTimeout;
    const LineOptions line = AddLineOptions(sub, a.line);
    sub->add_option("--udp-local", a.strUdpLocal,
                    "Bind this local address instead of the first Ethernet adapter's")
        ->type_name("ADDR")
        ->needs(line.udp)
        ->check(CLI::Validator(
            [](std::string& s) -> std::string {
                uint32_t ip = 0;
                return ParseIpv4(s, ip) ? "" : "expected a dotted IPv4 address, got " + s;
            },
            ""));
    sub->add_option("--first-char", a.nFirstChar, "First-character time-out")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(FIRST_CHAR_MIN_MS, FIRST_CHAR_MAX_MS));
    sub->add_option("--inter-char", a.nInterChar, "Inter-character time-out")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(INTER_CHAR_MIN_MS, INTER_CHAR_MAX_MS));
    sub->add_option("--capture", a.strCapture,
                    "Record every byte sent and received, with its time, to FILE (pcapng, for "
                    "Wireshark, show and quillmark-sim --replay)")
        ->type_name("FILE");
}

ChannelSpec ToSpec(const ChannelArgs& a) {
    ChannelSpec chan;
    chan.nFirstChar = a.nFirstChar;
    chan.nInterChar = a.nInterChar;
    const LineArgs& line = a.line;
    // COMn keeps its number. A device path that matches a slot of the driver's table gets that
    // slot's number; any other path gets CLI_DEVICE_PORT and travels in strDevice.
    if (!line.strSerial.empty()) {
        chan.nChannel = CH_SERIAL;
        chan.nBaudIndex = ComBaudIndex(line.nBaud);
        if (ParseComName(line.strSerial, chan.nComPort))
            return chan;
        // A device of the driver's table keeps its own number.
        chan.nComPort = CLI_DEVICE_PORT;
        for (int n = 1; n < COM_PORT_COUNT; ++n) {
            if (ComDevicePath(n) == line.strSerial) {
                chan.nComPort = n;
                return chan;
            }
        }
        chan.strDevice = line.strSerial;
        return chan;
    }
    chan.nChannel = line.strTcp.empty() ? CH_UDP : CH_TCP;
    // The result is not checked because the option's validator has already accepted the same text.
    ParsePeer(chan.nChannel == CH_TCP ? line.strTcp : line.strUdp, chan.strAddress, chan.nPort);
    chan.strUdpLocal = a.strUdpLocal;
    return chan;
}

// Runs fn on the channel a names, its traffic recorded when --capture asks.
int OnChannel(const ChannelArgs& a, const std::string& what,
              const std::function<int(const ChannelSpec&)>& fn) {
    return RunCaptured(ToSpec(a), a.strCapture, what, fn);
}

struct FrameArgs {
    int nMachine = 0;
    std::string strCmd;
    std::string strData;
};

void AddFrameOptions(CLI::App* sub, FrameArgs& f) {
    sub->add_option("--machine", f.nMachine, "Machine number, 0-255")
        ->type_name("N")
        ->required()
        ->check(CLI::Range(0, 255));
    sub->add_option("--cmd", f.strCmd, "Command byte, two hex digits")
        ->type_name("HH")
        ->required()
        ->check(CommandByte());
    sub->add_option("--data", f.strData, "Data bytes as hex digits (at most 288 bytes)")
        ->type_name("HEX")
        ->check(HexText(0, FRAME_MAX_DATA));
}

struct PubArgs {
    std::string strId;
    std::string strLowId;
    int nMachineNo = 255;
    std::string strRate;
};

const std::vector<std::string>& RateNames() {
    // The name list is built once, on the first call, and reused by every --rate check.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (int i = 0; i < PUB_RATE_COUNT; ++i)
            v.emplace_back(PubRateName(i));
        return v;
    }();
    return names;
}

// All pub subcommands bind their options to the same PubArgs and ChannelArgs;
// require_subcommand(1) on pub lets only one of them be parsed, so the values do not mix.
CLI::App* AddPubCommand(CLI::App* pub, int index, PubArgs& p, ChannelArgs& ch) {
    auto* sub = pub->add_subcommand(CLI_PUB_NAMES[index], PubCommandName(index));
    AddChannelOptions(sub, ch, PUB_TIMEOUT_MS);
    // The dialog's fields take any text; its own checks judge them.
    if (index == PUB_SET_ID || index == PUB_SET_MACHINE_BY_ID)
        sub->add_option("--id", p.strId, "ID号(HEX): the device ID, 8 hex digits")
            ->type_name("HEX8")
            ->required();
    if (index == PUB_QUERY_BY_LOW_ID)
        sub->add_option("--low-id", p.strLowId, "低位ID号: the ID's low byte, 2 hex digits")
            ->type_name("HH")
            ->required();
    if (index == PUB_SET_MACHINE_BY_ID)
        sub->add_option("--machine", p.nMachineNo, "设备机号: the new machine number, 1-255")
            ->type_name("N")
            ->required();
    if (index >= PUB_READ_TYPE)
        sub->add_option("--machine", p.nMachineNo, "设备机号: the terminal's machine number")
            ->type_name("N")
            ->capture_default_str();
    if (index == PUB_SET_RATE)
        sub->add_option("--rate", p.strRate, "通信波特率: the new rate")
            ->type_name("BAUD")
            ->required()
            ->check(CLI::IsMember(RateNames()));
    return sub;
}

int RateIndex(const std::string& name) {
    for (int i = 0; i < PUB_RATE_COUNT; ++i)
        if (name == PubRateName(i))
            return i;
    // -1 for a name that no rate carries.
    return -1;
}

// A subcommand and what follows once the command line has been read. Each
// Add... function below adds one and keeps its options' values.
struct Command {
    CLI::App* sub = nullptr;
    // Judges what the options alone cannot; throws CLI::ValidationError.
    std::function<void()> check;
    std::function<int()> run;
};

Command AddCrc(CLI::App& app) {
    // Owned by the run lambda, so the string the option writes into outlives AddCrc.
    auto hex = std::make_shared<std::string>();
    auto* sub = app.add_subcommand("crc", "Print the CRC-16 of hex bytes as four hex digits");
    sub->add_option("HEX", *hex, "Bytes as hex digits")->required()->check(HexText(0, 1 << 20));
    return {sub, {}, [hex] { return RunCrc(*hex); }};
}

Command AddFrame(CLI::App& app) {
    auto f = std::make_shared<FrameArgs>();
    auto* sub = app.add_subcommand("frame", "Print a request frame as hex cells");
    AddFrameOptions(sub, *f);
    return {sub, {}, [f] { return RunFrame(f->nMachine, f->strCmd, f->strData); }};
}

Command AddDes(CLI::App& app, const char* name, const char* help, bool bTriple) {
    struct Args {
        std::string strMode;
        std::string strKey;
        std::string strData;
    };
    auto a = std::make_shared<Args>();
    // Two-key triple DES takes 16 key bytes and DES 8; HexText with equal bounds demands exactly
    // 32 or 16 digits.
    const int keyBytes = bTriple ? 16 : 8;
    auto* sub = app.add_subcommand(name, help);
    sub->add_option("MODE", a->strMode, "enc or dec")
        ->required()
        ->check(CLI::IsMember({"enc", "dec"}));
    sub->add_option("--key", a->strKey, "Key as hex digits")
        ->type_name(bTriple ? "HEX32" : "HEX16")
        ->required()
        ->check(HexText(keyBytes, keyBytes));
    sub->add_option("--data", a->strData, "One 8-byte block as hex digits")
        ->type_name("HEX16")
        ->required()
        ->check(HexText(8, 8));
    return {sub, {}, [a, bTriple] {
                return RunDes(bTriple, a->strMode == "dec", a->strKey, a->strData);
            }};
}

Command AddPorts(CLI::App& app) {
    auto* sub = app.add_subcommand("ports", "List the serial ports as the settings dialogs do");
    return {sub, {}, [] { return RunPorts(); }};
}

Command AddShow(CLI::App& app) {
    auto file = std::make_shared<std::string>();
    auto* sub = app.add_subcommand(
        "show", "Print a capture file: time, direction and the bytes of every packet");
    sub->add_option("FILE", *file, "The capture (pcapng)")->required();
    return {sub, {}, [file] { return RunShow(*file); }};
}

Command AddExchange(CLI::App& app) {
    struct Args {
        FrameArgs frame;
        ChannelArgs channel;
    };
    auto a = std::make_shared<Args>();
    auto* sub = app.add_subcommand(
        "exchange", "Send a request frame and show it, the reply and the receive status");
    AddFrameOptions(sub, a->frame);
    AddChannelOptions(sub, a->channel);
    return {sub, {}, [a] {
                // The inner lambda captures by reference, which holds because OnChannel calls it
                // before returning.
                return OnChannel(a->channel, "exchange", [&](const ChannelSpec& c) {
                    return RunExchange(c, a->frame.nMachine, a->frame.strCmd, a->frame.strData);
                });
            }};
}

Command AddDiag(CLI::App& app) {
    struct Args {
        std::string strWhich;
        ChannelArgs channel;
    };
    auto a = std::make_shared<Args>();
    auto* sub = app.add_subcommand("diag", "Run a diagnostic command and show its verdict");
    sub->add_option("COMMAND", a->strWhich, "version, reader-id, power-on or power-off")
        ->required()
        ->check(CLI::IsMember(
            std::vector<std::string>(CLI_DIAG_NAMES, CLI_DIAG_NAMES + CLI_DIAG_COUNT)));
    AddChannelOptions(sub, a->channel);
    return {sub, {}, [a] {
                int cmd = 0;
                // IsMember has already checked the name, so the loop never compares the last
                // entry: any name that matches none before it is the last.
                while (cmd + 1 < CLI_DIAG_COUNT && a->strWhich != CLI_DIAG_NAMES[cmd])
                    ++cmd;
                return OnChannel(a->channel, "diag " + a->strWhich,
                                 [&](const ChannelSpec& c) { return RunDiag(c, cmd); });
            }};
}

Command AddRaw(CLI::App& app) {
    struct Args {
        RawOptions raw;
        std::string strHex;
        std::string strText;
        ChannelArgs channel;
    };
    auto a = std::make_shared<Args>();
    auto* sub =
        app.add_subcommand("raw", "Send bytes without a frame and show what arrives as a raw dump");
    auto* hexOpt = sub->add_option("--hex", a->strHex, "Bytes as hex digits")
                       ->type_name("HEX")
                       ->check(HexText(0, CLI_BUFFER_SIZE));
    auto* textOpt = sub->add_option("--text", a->strText, "The bytes of a text")->type_name("TEXT");
    hexOpt->excludes(textOpt);
    sub->add_flag("--cr", a->raw.bCr, "Append a carriage return (0D)");
    sub->add_flag("--no-receive", a->raw.bNoReceive, "Send only");
    AddChannelOptions(sub, a->channel);
    // Runs after parsing, because whether anything is sent and how long it is depend on several
    // options together.
    const auto check = [a, hexOpt, textOpt] {
        RawOptions& raw = a->raw;
        raw.bSend = hexOpt->count() > 0 || textOpt->count() > 0;
        raw.bHex = hexOpt->count() > 0;
        raw.strData = raw.bHex ? a->strHex : a->strText;
        if (!raw.bSend && raw.bNoReceive)
            throw CLI::ValidationError("--no-receive", "needs --hex or --text");
        if (raw.bCr && !raw.bSend)
            throw CLI::ValidationError("--cr", "needs --hex or --text");
        // The length counts bytes: half the hex digits, or the text's length, plus one for --cr.
        // E.g. a text of exactly CLI_BUFFER_SIZE bytes with --cr is one too many.
        const size_t len = (raw.bHex ? a->strHex.size() / 2 : a->strText.size()) + raw.bCr;
        if (len > static_cast<size_t>(CLI_BUFFER_SIZE))
            throw CLI::ValidationError("--text",
                                       "at most " + std::to_string(CLI_BUFFER_SIZE) + " bytes");
    };
    return {sub, check, [a] {
                return OnChannel(a->channel, "raw",
                                 [&](const ChannelSpec& c) { return RunRaw(c, a->raw); });
            }};
}

Command AddPub(CLI::App& app) {
    struct Args {
        PubArgs pub;
        ChannelArgs channel;
        PubInput input;
    };
    auto a = std::make_shared<Args>();
    auto* sub = app.add_subcommand("pub", "Run one of the terminal's management commands");
    sub->require_subcommand(1);
    std::vector<CLI::App*> commands;
    for (int i = 0; i < PUB_COMMAND_COUNT; ++i)
        commands.push_back(AddPubCommand(sub, i, a->pub, a->channel));
    // Fills a->input from the one parsed pub subcommand. BuildPubRequest runs only to judge the
    // input here: the request is dropped, and run uses a->input, so check must come before run.
    const auto check = [a, commands] {
        for (int i = 0; i < PUB_COMMAND_COUNT; ++i) {
            if (!commands[i]->parsed())
                continue;
            PubInput& in = a->input;
            in.nCommand = i;
            // IDs are upper-cased before BuildPubRequest judges them.
            in.strId = UpperAscii(a->pub.strId);
            in.strLowId = UpperAscii(a->pub.strLowId);
            in.nMachineNo = a->pub.nMachineNo;
            in.nRate = RateIndex(a->pub.strRate);
            PubRequest req;
            const int rc = BuildPubRequest(in, req);
            if (rc != PUB_INPUT_OK)
                throw CLI::ValidationError(PubInputMessage(rc).text);
        }
    };
    return {sub, check, [a] {
                return OnChannel(a->channel, std::string("pub ") + CLI_PUB_NAMES[a->input.nCommand],
                                 [&](const ChannelSpec& c) { return RunPub(c, a->input); });
            }};
}

Command AddDownload(CLI::App& app) {
    struct Args {
        std::string strFile;
        int nMachine = 0;
        ChannelArgs channel;
    };
    auto a = std::make_shared<Args>();
    auto* sub = app.add_subcommand("download", "Download a program image to a terminal");
    sub->add_option("FILE", a->strFile, "The image (.bin), at most 61440 bytes")->required();
    sub->add_option("--machine", a->nMachine, "Machine number, 1-255")
        ->type_name("N")
        ->required()
        ->check(CLI::Range(1, 255));
    AddChannelOptions(sub, a->channel);
    return {sub, {}, [a] {
                return OnChannel(a->channel, "download", [&](const ChannelSpec& c) {
                    return RunDownload(c, a->strFile, a->nMachine);
                });
            }};
}

// Reads the script at path and runs it on the channel; the channel's
// time-outs stand where the script sets none. Returns the run's status, or
// 2 for a script that cannot be read.
int RunScriptFile(const std::string& path, RunOptions opt, const ChannelArgs& channel) {
    Script script;
    // Preset before LoadScript, so a time-out the script sets replaces these and one it leaves out
    // keeps the channel's.
    script.nFirstChar = channel.nFirstChar;
    script.nInterChar = channel.nInterChar;
    std::string error;
    if (!LoadScript(path, script, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return CLI_EXIT_BAD_ARGS;
    }
    // The suite takes the script's file name without its directory, e.g. "smoke.toml".
    opt.strSuiteName = std::filesystem::path(path).filename().string();
    // --capture names the file over the script's own capture.
    const std::string capturePath =
        channel.strCapture.empty() ? script.strCapturePath : channel.strCapture;
    return RunCaptured(ToSpec(channel), capturePath, "run " + opt.strSuiteName,
                       [&](const ChannelSpec& c) { return RunScript(c, script, opt); });
}

Command AddRun(CLI::App& app) {
    struct Args {
        std::string strScript;
        RunOptions opt;
        ChannelArgs channel;
    };
    auto a = std::make_shared<Args>();
    auto* sub = app.add_subcommand(
        "run", "Run a test script (TOML): judge every reply, report like a test runner");
    sub->add_option("SCRIPT", a->strScript, "The script file")->required();
    sub->add_option("--junit", a->opt.strJUnitPath, "Also write the results as JUnit XML")
        ->type_name("FILE");
    sub->add_flag("--stop-on-fail", a->opt.bStopOnFail, "Stop at the first failed step");
    AddChannelOptions(sub, a->channel);
    sub->footer("Exit status: 0 every step passed, 1 a step failed (or the channel did not "
                "open), 2 a bad script or bad arguments. --first-char and --inter-char apply "
                "where the script's [defaults] sets no time-out.");
    return {sub, {}, [a] { return RunScriptFile(a->strScript, a->opt, a->channel); }};
}

Command AddTap(CLI::App& app) {
    struct Args {
        LineArgs line;
        TapOptions tap;
    };
    auto a = std::make_shared<Args>();
    auto* sub = app.add_subcommand(
        "tap", "Sit between a host program and a terminal: forward every byte both ways "
               "unchanged, show each frame as it passes, record them to a capture");
    const LineOptions line = AddLineOptions(sub, a->line);
    // --link exists only for --serial; --listen below excludes both, so each line kind takes its
    // own host side.
    auto* link = sub->add_option("--link", a->tap.strLink,
                                 "Host side of --serial: a pseudo-terminal for the host program, "
                                 "with a symbolic link to it at PATH (a path that does not exist)")
                     ->type_name("PATH")
                     ->needs(line.serial);
    auto* listen =
        sub->add_option("--listen", a->tap.strListen,
                        "Host side of --tcp or --udp: the address the host program connects or "
                        "sends to (port 0: any free port)")
            ->type_name("ADDR:PORT")
            ->excludes(link)
            ->excludes(line.serial)
            ->check(CLI::Validator(
                [](std::string& s) -> std::string {
                    std::string addr;
                    int port = 0;
                    return ParseEndpoint(s, addr, port) ? "" : "expected ADDR:PORT, got " + s;
                },
                ""));
    sub->add_option("--capture", a->tap.strCapture,
                    "Record every frame to FILE (pcapng, for Wireshark and show); - writes it to "
                    "standard output and the lines to standard error")
        ->type_name("FILE|-");
    sub->add_option("--frame-timeout", a->tap.nFrameTimeoutMs,
                    "Show a partial frame after this many ms of quiet")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(TAP_FRAME_TIMEOUT_MIN_MS, TAP_FRAME_TIMEOUT_MAX_MS));
    sub->add_flag("--quiet", a->tap.bQuiet, "Show nothing but errors");
    // The port file needs --listen, since only a listen socket has an address to write.
    sub->add_option("--port-file", a->tap.strPortFile,
                    "Once listening, write the bound address (\"ADDR PORT\") to this file")
        ->type_name("PATH")
        ->needs(listen);
    sub->footer("Each frame is one line: time, link, direction, length, bytes and verdict. "
                "Speed and stop bits the host program sets on the pseudo-terminal are set on "
                "the serial port; pseudo-terminals carry no parity, other data bits, DTR or "
                "RTS, so the port keeps 8N1 and its lines as the tap opened it.\n"
                "Exit status: 0 after SIGINT or SIGTERM, or when the reader of the capture went "
                "away; 1 a line that could not be opened or failed while the tap ran (the "
                "terminal gone, a side that stopped reading) or a capture that could not be "
                "written; 2 bad arguments.");
    // The option group already demands exactly one line, so a missing --listen without --serial
    // means --tcp or --udp was given, and the message names the one that was.
    const auto check = [a, line, link, listen] {
        if (line.serial->count() > 0 && link->count() == 0)
            throw CLI::ValidationError("--serial", "needs --link PATH");
        if (line.serial->count() == 0 && listen->count() == 0)
            throw CLI::ValidationError(line.tcp->count() > 0 ? "--tcp" : "--udp",
                                       "needs --listen ADDR:PORT");
        int n = 0;
        // A COMn name with no device behind it is refused now, before the tap tries to open it.
        if (ParseComName(a->line.strSerial, n) && ComDevicePath(n).empty())
            throw CLI::ValidationError("--serial", a->line.strSerial + " has no device");
    };
    return {sub, check, [a] {
                TapOptions& tap = a->tap;
                const LineArgs& l = a->line;
                int n = 0;
                // The tap takes a device path: a COMn name is turned into its device, and any
                // other text passes on as given.
                tap.strSerial = ParseComName(l.strSerial, n) ? ComDevicePath(n) : l.strSerial;
                tap.nBaud = static_cast<int>(l.nBaud);
                tap.strTcp = l.strTcp;
                tap.strUdp = l.strUdp;
                return RunTap(tap);
            }};
}

} // namespace

int main(int argc, char** argv) {
    // A terminal that closes its connection must not end the tool mid-send.
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app{"Reader terminal console from a shell: frames, checksums and DES offline; "
                 "exchanges, diagnostics, raw bytes, public commands and downloads over a serial "
                 "port, TCP or UDP; a tap that shows what a host program and a terminal say.",
                 "quillmark-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "quillmark-cli " QUILLMARK_VERSION);
    app.footer("Exit status: 0 success, 1 failure (no reply frame, failed download, channel "
               "not open, a failed script step), 2 bad arguments or a bad script.");
    // In the order the help lists them.
    const Command commands[] = {
        AddCrc(app),
        AddFrame(app),
        AddDes(app, "des", "Encrypt or decrypt one block with DES", false),
        AddDes(app, "3des", "Encrypt or decrypt one block with two-key triple DES", true),
        AddPorts(app),
        AddShow(app),
        AddExchange(app),
        AddDiag(app),
        AddRaw(app),
        AddPub(app),
        AddDownload(app),
        AddRun(app),
        AddTap(app),
    };

    // ValidationError is a ParseError, so errors from the checks take the same way out as parse
    // errors.
    try {
        app.parse(argc, argv);
        for (const Command& c : commands)
            if (c.sub->parsed() && c.check)
                c.check();
    } catch (const CLI::ParseError& e) {
        // app.exit prints the message and returns 0 for --help and --version, which stay 0; every
        // other error becomes status 2.
        return app.exit(e) == 0 ? 0 : CLI_EXIT_BAD_ARGS;
    }
    for (const Command& c : commands)
        if (c.sub->parsed())
            return c.run();
    return CLI_EXIT_BAD_ARGS;
}
