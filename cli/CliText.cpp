/*
 * Helpers for the command-line tool's arguments and output. COM names are turned into port
 * numbers, hex arguments are checked and converted, and window text is reshaped for a terminal.
 * Failure texts get the system's error words and a hint for common open failures.
 */
#include "cli/CliText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cstdio>
#include <iterator>

#include "comm/SerialPort.h"
#include "protocol/Frame.h"

std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool ParseComName(const std::string& s, int& n) {
    // With three characters or fewer, digits stays empty, so a bare "COM" is refused. Seven digits
    // at most keeps std::stoi inside int range. For example, "com12" gives the prefix "COM",
    // digits "12" and n = 12.
    const std::string digits = s.size() > 3 ? s.substr(3) : std::string();
    if (UpperAscii(s.substr(0, 3)) != "COM" || digits.empty() || digits.size() > 7 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    n = std::stoi(digits);
    // n is written before the range test, so it holds the parsed value even when false is
    // returned.
    return n > 0 && n < COM_PORT_COUNT;
}

std::string BaudList() {
    // Sorting a copy makes the output slowest first whatever the table's order, with one space
    // only between rates.
    std::vector<int> rates(std::begin(COM_BAUD_RATES), std::end(COM_BAUD_RATES));
    std::sort(rates.begin(), rates.end());
    std::string text;
    for (int rate : rates)
        text += (text.empty() ? "" : " ") + std::to_string(rate);
    return text;
}

std::string HexArgError(const std::string& text) {
    const std::string upper = UpperAscii(text);
    const int rc = CheckHexText(upper.data(), static_cast<int>(upper.size()));
    // CheckHexText gives 0 for valid text and HEX_ODD_LENGTH for an odd count; any other code is
    // printed into the message as the bad character's position.
    if (rc == 0)
        return {};
    if (rc == HEX_ODD_LENGTH)
        return "输入字符个数为奇数个，请重新输入!";
    char buf[96];
    std::snprintf(buf, sizeof buf, "第%d个字符不是合法的16进制字符，请重新输入", rc);
    return buf;
}

std::vector<uint8_t> HexArgBytes(const std::string& text) {
    const std::string upper = UpperAscii(text);
    // Half the length in bytes, for example 6 hex characters give 3 bytes; this relies on
    // HexArgError having already refused odd lengths.
    std::vector<uint8_t> bytes(upper.size() / 2);
    HexToBytes(upper.data(), bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

std::string TerminalText(std::string_view windowText) {
    std::string out;
    out.reserve(windowText.size());
    for (size_t i = 0; i < windowText.size(); ++i) {
        const char c = windowText[i];
        // A '\r' is dropped only when a '\n' follows it, so a lone '\r' is kept.
        if (c == '\r' && i + 1 < windowText.size() && windowText[i + 1] == '\n')
            continue;
        if (c == '\n') {
            // Spaces are trimmed only in front of a '\n', so "ab  \r\nc" becomes "ab\nc" while
            // trailing spaces on a last line without a break stay.
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
        }
        out += c;
    }
    return out;
}

void PrintText(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string OsReasonText(int err) {
    if (err == 0)
        return {};
    std::string text = std::string(" (") + std::strerror(err) + ")";
    if (err == EACCES || err == EPERM)
        text += "\n提示: 当前用户无权打开该设备, 请把用户加入 dialout 组 (sudo usermod -aG dialout "
                "$USER) 后重新登录";
    else if (err == EBUSY || err == EWOULDBLOCK)
        text += "\n提示: 该串口已被另一个程序占用, 请先关闭占用它的程序";
    return text;
}
