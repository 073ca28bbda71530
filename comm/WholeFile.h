#pragma once

#include <string>

// Writes text to path through a temporary file (path + ".tmp") renamed into
// place, so a reader that waits for the file never sees half of it: the
// port files of the simulator and the tap. Returns 0, or -errno.
int WriteWholeFile(const std::string& path, const std::string& text);
