/*
 * Writes a file by way of a temporary sibling that is renamed over the target, removing the
 * temporary on any failure and returning the negated errno of the step that failed.
 */
#include "comm/WholeFile.h"

#include <cerrno>
#include <cstdio>

int WriteWholeFile(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return -errno;
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    // Taken before fclose, which may overwrite errno; when fputs failed, its error is the one
    // reported.
    const int err = errno;
    if (std::fclose(f) != 0 || !ok) {
        const int closeErr = ok ? errno : err;
        std::remove(tmp.c_str());
        // A failure that left errno at 0 is still reported, as -EIO.
        return -(closeErr != 0 ? closeErr : EIO);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int renameErr = errno;
        std::remove(tmp.c_str());
        return -renameErr;
    }
    return 0;
}
