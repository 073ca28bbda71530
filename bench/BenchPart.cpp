/*
 * Drives bench parts through all their measuring and then all their printing, and prints the
 * table's rows in fixed columns. It also holds shared helpers: number formatting, a fatal exit,
 * and a full write that waits on a non-blocking descriptor.
 */
#include "bench/BenchPart.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

const char* Met(bool met) {
    return met ? "met" : "NOT met";
}

} // namespace

// Every part measures before anything prints, so the method lines, the table and the details come
// out together.
void RunParts(const std::vector<CBenchPart*>& parts) {
    for (CBenchPart* part : parts)
        part->Measure();
    for (const CBenchPart* part : parts)
        part->PrintMethod();
    std::printf("\n");
    // These widths must match PrintRow's so the header lines up with the rows.
    std::printf("%-34s %10s %10s %7s  %-28s %s\n", "figure", "measured", "baseline", "ratio",
                "goal", "met");
    for (const CBenchPart* part : parts)
        part->PrintRows();
    std::printf("\n");
    for (const CBenchPart* part : parts)
        part->PrintDetail();
}

void PrintRow(const char* figure, const std::string& measured, const std::string& baseline,
              const std::string& ratio, const std::string& goal, bool met) {
    std::printf("%-34s %10s %10s %7s  %-28s %s\n", figure, measured.c_str(), baseline.c_str(),
                ratio.c_str(), goal.c_str(), Met(met));
}

std::string Fixed(double v, int decimals) {
    char text[64];
    // The precision comes from decimals, e.g. Fixed(1.5, 2) gives "1.50".
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "quillmark-bench: %s\n", what.c_str());
    std::exit(1);
}

bool WriteAll(int fd, const uint8_t* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        // A partial write advances done. For example, 100 bytes written as 60 and then 40 take two
        // passes.
        const ssize_t n = write(fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // A zero return, EAGAIN and EINTR all wait in poll; any other error fails at once.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        // Both a time-out and a poll error return false.
        if (poll(&p, 1, IO_WAIT_MS) <= 0)
            return false;
    }
    return true;
}
