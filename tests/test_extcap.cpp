// The capture source's command line and answers: what Wireshark passes is
// read into the tap's options, bad values are refused with their option
// named, and the options the config offers are the ones the program reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "TextUtil.h"
#include "cli/Extcap.h"
#include "comm/SerialPort.h"

namespace {

using Args = std::vector<std::string>;

// Base command line of a capture: the query, this program's interface and a fifo. Most capture
// cases start from it, so an error they expect comes from the tap options rather than from a
// missing fifo or interface.
const Args CAPTURE = {"--capture", "--extcap-interface", EXTCAP_INTERFACE, "--fifo", "/tmp/fifo"};

// Appends the given arguments after the base ones, in their order. For example,
// Capture({"--serial", "x"}) yields the five base arguments followed by "--serial" and "x".
Args Capture(const Args& more) {
    Args args = CAPTURE;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(Extcap, ReadsTheQueries) {
    // Each argument list must read without error and set exactly the paired query. Both the "--opt
    // value" and the "--opt=value" forms appear.
    const std::pair<Args, ExtcapQuery> cases[] = {
        {{"--extcap-interfaces", "--extcap-version=4.0"}, EXTCAP_INTERFACES},
        {{"--extcap-dlts", "--extcap-interface", EXTCAP_INTERFACE}, EXTCAP_DLTS},
        {{"--extcap-interface=quillmark-tap", "--extcap-config"}, EXTCAP_CONFIG},
        // Saved options may come with a query; they are checked only for a capture.
        {{"--extcap-config", "--extcap-interface", EXTCAP_INTERFACE, "--channel", "tcp", "--baud",
          "7"},
         EXTCAP_CONFIG},
        {Capture({"--serial", "/dev/ttyUSB0"}), EXTCAP_CAPTURE},
        {{"--extcap-version"}, EXTCAP_VERSION},
        {{"--help"}, EXTCAP_HELP},
    };
    // The first argument is streamed with each failure to tell the cases apart.
    for (const auto& [args, query] : cases) {
        ExtcapRequest r;
        EXPECT_EQ(ReadExtcapArgs(args, r), "") << args[0];
        EXPECT_EQ(r.query, query) << args[0];
    }
}

TEST(Extcap, ReadsTheTapOfACapture) {
    // The defaults come from a default-built TapOptions, so these cases follow any change to the
    // defaults instead of fixed numbers.
    const TapOptions d;
    struct Case {
        const char* name;
        Args args;
        // Expected tap fields; an empty string means the option must be left unset for that
        // channel.
        std::string serial, link;
        int baud;
        std::string tcp, udp, listen;
        int frameTimeoutMs;
    } cases[] = {
        {"serial with the defaults", Capture({"--serial", "/dev/ttyUSB0"}), "/dev/ttyUSB0",
         EXTCAP_DEFAULT_LINK, d.nBaud, "", "", "", d.nFrameTimeoutMs},
        {"serial, every option; the network ones left from earlier are not read",
         Capture({"--channel", "serial", "--serial", "/dev/pts/7", "--link", "/tmp/a b",
                  "--baud=115200", "--frame-timeout", std::to_string(TAP_FRAME_TIMEOUT_MAX_MS),
                  "--listen", "junk", "--terminal", ""}),
         "/dev/pts/7", "/tmp/a b", 115200, "", "", "", TAP_FRAME_TIMEOUT_MAX_MS},
        {"COMn is its device", Capture({"--serial", "com1"}), ComDevicePath(1), EXTCAP_DEFAULT_LINK,
         d.nBaud, "", "", "", d.nFrameTimeoutMs},
        {"tcp; a bad speed of the serial side is not read",
         Capture({"--channel", "tcp", "--listen", "127.0.0.1:7000", "--terminal", "10.0.0.2:6688",
                  "--baud", "7", "--serial", "x", "--frame-timeout", "1"}),
         "", "", d.nBaud, "10.0.0.2:6688", "", "127.0.0.1:7000", 1},
        {"udp, with a capture filter and control pipes",
         Capture({"--channel=udp", "--listen=0.0.0.0:7001", "--terminal=127.0.0.1:6688",
                  "--extcap-capture-filter", "not tcp", "--extcap-control-in", "/tmp/in",
                  "--extcap-control-out", "/tmp/out"}),
         "", "", d.nBaud, "", "127.0.0.1:6688", "0.0.0.0:7001", d.nFrameTimeoutMs},
    };
    // ASSERT_EQ returns from the whole test body, so one refused case stops the later cases too,
    // not only its own field checks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtcapRequest r;
        ASSERT_EQ(ReadExtcapArgs(c.args, r), "");
        EXPECT_EQ(r.query, EXTCAP_CAPTURE);
        EXPECT_EQ(r.strInterface, EXTCAP_INTERFACE);
        EXPECT_EQ(r.strFifo, "/tmp/fifo");
        EXPECT_EQ(r.tap.strSerial, c.serial);
        EXPECT_EQ(r.tap.strLink, c.link);
        EXPECT_EQ(r.tap.nBaud, c.baud);
        EXPECT_EQ(r.tap.strTcp, c.tcp);
        EXPECT_EQ(r.tap.strUdp, c.udp);
        EXPECT_EQ(r.tap.strListen, c.listen);
        EXPECT_EQ(r.tap.nFrameTimeoutMs, c.frameTimeoutMs);
        // The remaining fields are never taken from the command line in any case here. A capture
        // must keep them at these values whatever options were passed.
        EXPECT_TRUE(r.tap.bQuiet) << "Wireshark shows the frames; standard error keeps errors";
        EXPECT_EQ(r.tap.nCaptureFd, -1);
        EXPECT_EQ(r.tap.strCapture, "");
        EXPECT_EQ(r.tap.strPortFile, "");
    }
}

TEST(Extcap, RefusesNamingTheOption) {
    // One past the largest accepted frame timeout, so the upper bound is tested as exclusive; the
    // valid case above uses the maximum itself.
    const std::string over = std::to_string(TAP_FRAME_TIMEOUT_MAX_MS + 1);
    struct Case {
        Args args;
        // Only a part of the error text; the check below is a substring search, so a message may
        // continue after it.
        std::string message;
    } cases[] = {
        {{}, "nothing to do"},
        {{"--extcap-interfaces", "--bogus"}, "unknown option --bogus"},
        {{"quillmark-tap"}, "unknown option quillmark-tap"},
        {{"--extcap-interfaces", "--extcap-config"}, "one query at a time"},
        {{"--capture=yes"}, "--capture takes no value"},
        {{"--extcap-dlts"}, "--extcap-interface is missing"},
        {{"--extcap-config", "--extcap-interface", "eth0"}, "--extcap-interface eth0: no such"},
        {{"--extcap-dlts", "--extcap-interface"}, "--extcap-interface needs a value"},
        {{"--capture", "--extcap-interface", EXTCAP_INTERFACE}, "--fifo is missing"},
        {Capture({}), "--serial is missing"},
        {Capture({"--serial", ""}), "--serial is missing"},
        {Capture({"--serial", "ttyUSB0"}), "--serial ttyUSB0: expected a device path"},
        {Capture({"--serial", "COM0"}), "--serial COM0: expected a device path"},
        {Capture({"--serial", "COM256"}), "--serial COM256: expected a device path"},
        {Capture({"--serial", "/dev/ttyS0", "--link", ""}), "--link is empty"},
        {Capture({"--serial", "/dev/ttyS0", "--baud", "1234"}), "--baud 1234: unsupported"},
        {Capture({"--serial", "/dev/ttyS0", "--baud", "9600x"}), "--baud 9600x: unsupported"},
        {Capture({"--serial", "/dev/ttyS0", "--baud", "99999999999"}), "--baud 99999999999:"},
        {Capture({"--serial", "/dev/ttyS0", "--frame-timeout", "0"}), "--frame-timeout 0:"},
        {Capture({"--channel", "tcp", "--frame-timeout", over}), "--frame-timeout " + over + ":"},
        {Capture({"--serial", "/dev/ttyS0", "--frame-timeout", "-5"}), "--frame-timeout -5:"},
        {Capture({"--channel", "rs485"}), "--channel rs485: expected serial, tcp or udp"},
        {Capture({"--channel", "tcp", "--terminal", "127.0.0.1:1"}), "--listen is missing"},
        {Capture({"--channel", "udp", "--listen", "127.0.0.1:0", "--terminal", "127.0.0.1:1"}),
         "--listen 127.0.0.1:0: expected"},
        {Capture({"--channel", "tcp", "--listen", "127.0.0.1:7000"}), "--terminal is missing"},
        {Capture({"--channel", "tcp", "--listen", "127.0.0.1:7000", "--terminal", "host:6688"}),
         "--terminal host:6688: expected a dotted IPv4 address"},
        {Capture(
             {"--channel", "tcp", "--listen", "127.0.0.1:7000", "--terminal", "127.0.0.1:65536"}),
         "--terminal 127.0.0.1:65536:"},
        {Capture({"--serial", "/dev/ttyS0", "--fifo"}), "--fifo needs a value"},
    };
    // The arguments are joined with spaces to form the trace label, which shows the failing
    // command line.
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        ExtcapRequest r;
        const std::string error = ReadExtcapArgs(c.args, r);
        // A success returns an empty string, which contains none of the expected messages, so a
        // wrongly accepted case fails here as well.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// QUILLMARK_VERSION is joined to the literals at compile time, so it must be a string literal
// macro. The whole text, including each newline, must match exactly.
TEST(Extcap, AnswersTheQueries) {
    EXPECT_EQ(ExtcapInterfacesText(), "extcap {version=" QUILLMARK_VERSION "}\n"
                                      "interface {value=quillmark-tap}{display=Quillmark tap}\n");
    EXPECT_EQ(ExtcapDltsText(), "dlt {number=147}{name=USER0}{display=Quillmark frames (USER0)}\n");
}

// A sentence of the config: its kind and its fields.
struct Sentence {
    std::string kind;
    // Keyed by field name, so a sentence's field order is not kept. A repeated key is reported by
    // the parser rather than silently overwritten.
    std::map<std::string, std::string> fields;
};

// Each line: "arg " or "value ", then {key=value} fields back to back, no
// brace inside a value.
std::vector<Sentence> Sentences(const std::string& text) {
    std::vector<Sentence> out;
    for (const std::string& line : Lines(text)) {
        // The kind is the text before the first space, and the fields start one past it.
        const size_t space = line.find(' ');
        Sentence sentence{line.substr(0, space), {}};
        EXPECT_TRUE(sentence.kind == "arg" || sentence.kind == "value") << line;
        // Walks the fields one brace group at a time. For "arg {number=0}{call=x}", the first pass
        // has at=4, eq=11 and close=13, giving the key "number" and the value "0", then at=14.
        for (size_t at = space + 1; at < line.size();) {
            const size_t close = line.find('}', at);
            const size_t eq = line.find('=', at);
            // Rejects the group when it does not start with '{', has no '}', has its first '='
            // after the '}' (or none at all), or opens another '{' before closing. The rest of the
            // line is then abandoned.
            if (line[at] != '{' || close == std::string::npos || eq > close ||
                line.find('{', at + 1) < close) {
                ADD_FAILURE() << "not a sentence: " << line;
                break;
            }
            // emplace keeps the first value of a duplicated key and reports the second through
            // .second being false.
            EXPECT_TRUE(
                sentence.fields
                    .emplace(line.substr(at + 1, eq - at - 1), line.substr(eq + 1, close - eq - 1))
                    .second)
                << line;
            at = close + 1;
        }
        // Pushed even after a malformed group, with the fields read up to that point. Checks that
        // follow may then fail on a missing key.
        out.push_back(sentence);
    }
    return out;
}

// Every option the dialog offers is read by the program, with its default
// or each of its values; the speeds are the serial driver's.
TEST(Extcap, ConfigOffersWhatTheProgramReads) {
    const std::string text = ExtcapConfigText();
    // The text must end in a newline; at most an empty last line can follow it.
    ASSERT_EQ(text.back(), '\n');
    const std::vector<Sentence> sentences = Sentences(text);
    std::map<std::string, std::string> calls; // arg number -> call
    std::map<std::string, std::vector<std::string>> values;
    std::map<std::string, std::string> defaults;
    for (const Sentence& s : sentences) {
        if (s.kind == "arg") {
            const std::string number = s.fields.at("number");
            // An arg's number must equal the count of args seen before it, so args are numbered 0,
            // 1, 2 and so on, without gaps or repeats.
            EXPECT_EQ(number, std::to_string(calls.size())) << "numbered in order";
            calls[number] = s.fields.at("call");
            EXPECT_FALSE(s.fields.at("display").empty());
            EXPECT_FALSE(s.fields.at("tooltip").empty());
            // Text and number args carry their default on the arg sentence itself; selectors mark
            // one of their values instead.
            if (s.fields.count("default") > 0)
                defaults[s.fields.at("call")] = s.fields.at("default");
        } else {
            // A value may only refer to an arg declared earlier in the text. The call is fetched
            // here and not through at(), which would throw on an unknown number.
            ASSERT_EQ(calls.count(s.fields.at("arg")), 1U) << "a value of a declared arg";
            const std::string call = calls[s.fields.at("arg")];
            values[call].push_back(s.fields.at("value"));
            // at() throws when a value sentence lacks a default field, and gtest turns that
            // exception into a failure.
            if (s.fields.at("default") == "true") {
                // The first default of a call is stored; any later one must repeat the same value,
                // so a selector with two different defaults fails.
                EXPECT_TRUE(defaults.emplace(call, s.fields.at("value")).second ||
                            defaults[call] == s.fields.at("value"))
                    << call << " has one default";
            }
        }
    }

    std::vector<std::string> rates;
    for (int rate : COM_BAUD_RATES)
        rates.push_back(std::to_string(rate));
    std::vector<std::string> offered = values["--baud"];
    // Both lists are sorted, so the order offered does not matter, but a missing, extra or
    // repeated speed still fails.
    std::sort(rates.begin(), rates.end());
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, rates);
    EXPECT_EQ(defaults["--baud"], std::to_string(TapOptions{}.nBaud));
    EXPECT_EQ(defaults["--frame-timeout"], std::to_string(TapOptions{}.nFrameTimeoutMs));
    // Unsorted on purpose: the channels must be offered in exactly this order.
    EXPECT_EQ(values["--channel"], (std::vector<std::string>{"serial", "tcp", "udp"}));
    EXPECT_EQ(defaults["--channel"], "serial");

    // One capture per channel with every option set; selectors each value.
    const std::map<std::string, std::string> typed = {{"--serial", "/dev/ttyUSB1"},
                                                      {"--listen", "127.0.0.1:7000"},
                                                      {"--terminal", "127.0.0.1:6688"}};
    // Every call is tried on every channel, including options that channel does not read.
    for (const std::string& channel : values["--channel"]) {
        SCOPED_TRACE(channel);
        for (const auto& [number, call] : calls) {
            std::vector<std::string> choices = values[call];
            if (choices.empty())
                choices.push_back(defaults.count(call) ? defaults[call] : typed.at(call));
            for (const std::string& choice : choices) {
                Args args = Capture({"--channel", channel});
                // The typed options are always passed, so each channel has its required options.
                // Under tcp and udp the serial option is passed as well; the earlier cases show
                // that it is not read there.
                for (const auto& [name, value] : typed)
                    args.insert(args.end(), {name, value});
                // The option under test goes last. It may repeat a typed option with a choice of
                // its own.
                args.insert(args.end(), {call, choice});
                ExtcapRequest r;
                EXPECT_EQ(ReadExtcapArgs(args, r), "") << call << " " << choice;
            }
        }
    }
}

} // namespace
