#pragma once

#include <map>
#include <string>

// System calls counted with strace -c, by name.

// Calls of one unit of work (an exchange, a frame) by name, and their sum;
// not counted when strace could not count them.
struct CallFigures {
    std::map<std::string, double> byName;
    double total = 0;
    bool bCounted = false;
};

// Reads the table strace -c -o path wrote: calls by name. Returns false when
// it holds no row.
bool ReadCallTable(const std::string& path, std::map<std::string, long>& calls);

// The calls of many units less those of few, per unit: what one more costs.
// Calls under 0.005 per unit are left out of the names but not the sum.
CallFigures CallsPerUnit(const std::map<std::string, long>& few,
                         const std::map<std::string, long>& many, int units);

// "name 1.00, name 2.00", or why nothing was counted.
std::string CallNames(const CallFigures& f);
