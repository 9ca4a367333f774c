// Opening a file by the reader's path, the one place that differs by
// platform: on Windows the path is UTF-8, opened by its UTF-16 name (the
// system's narrow calls would take it in the ANSI code page); elsewhere the
// bytes go to the system as they are.
#pragma once

#include <cstdint>
#include <cstdio>

namespace mpareader {

// The file open for reading, and its size in *size (-1 for a device or a
// pipe). Null with *pError set: NOFILE, DIRECTORY, UNREADABLE, NOMEMORY.
std::FILE *OpenPathForReading(const char *path, int64_t *size, int32_t *pError);

} // namespace mpareader
