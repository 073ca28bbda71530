/*
 * Reads the per-name call counts from a table that strace -c wrote, turns a large run less a small
 * one into calls per unit, and formats those figures as one line of text. ReadCallTable fills a
 * map, CallsPerUnit takes two such maps, and CallNames prints the CallFigures it returns.
 */
#include "bench/BenchCalls.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

bool ReadCallTable(const std::string& path, std::map<std::string, long>& calls) {
    // Rows: % time, seconds, usecs/call, calls, [errors,] syscall.
    std::ifstream table(path);
    std::string row;
    while (std::getline(table, row)) {
        std::istringstream cells(row);
        std::vector<std::string> cell;
        for (std::string c; cells >> c;)
            cell.push_back(c);
        // A row counts only when it has at least five cells, its first cell starts with a digit
        // (this skips the header and the dashed rule), and it is not the total. The calls sit in
        // the fourth cell whether or not the errors column is present.
        if (cell.size() >= 5 && cell.back() != "total" && std::isdigit(cell[0][0]) != 0)
            calls[cell.back()] = std::stol(cell[3]);
    }
    // A file that cannot be opened yields no rows, so this returns false unless calls held entries
    // already.
    return !calls.empty();
}

CallFigures CallsPerUnit(const std::map<std::string, long>& few,
                         const std::map<std::string, long>& many, int units) {
    CallFigures f;
    for (const auto& [name, n] : many) {
        const auto base = few.find(name);
        // Names found only in few are ignored. For example, read 100 in few, 1100 in many and 1000
        // units give 1.0.
        const double per = static_cast<double>(n - (base != few.end() ? base->second : 0)) / units;
        // Smaller values would print as 0.00 with two decimals; they still go into the total.
        if (per >= 0.005)
            f.byName[name] = per;
        f.total += per;
    }
    // Marked as counted even when many is empty, so the result prints as an empty list rather than
    // the not-counted text.
    f.bCounted = true;
    return f;
}

std::string CallNames(const CallFigures& f) {
    if (!f.bCounted)
        return "not counted (is strace installed?)";
    std::string text;
    for (const auto& [name, per] : f.byName) {
        char cell[64];
        // Each cell but the first starts with ", ". snprintf cuts a cell at 63 characters.
        std::snprintf(cell, sizeof cell, "%s%s %.2f", text.empty() ? "" : ", ", name.c_str(), per);
        text += cell;
    }
    return text;
}
