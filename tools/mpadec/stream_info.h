// --info: what the reader tells of a file without decoding it: format,
// length, bit rate, segments, encoder delay and padding, tag text.
#pragma once

#include <cstdio>
#include <string>

namespace mpadec {

// Prints the description of input to out; 0 on success, 1 (message on
// standard error) when the file cannot be read or holds no frames.
int PrintStreamInfo(const std::string &input, std::FILE *out);

} // namespace mpadec
