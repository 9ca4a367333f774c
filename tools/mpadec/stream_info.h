// --info: what the reader tells of a file without decoding it: format,
// length, bit rate, segments, encoder delay and padding, tag text.
#pragma once

#include <cstdio>
#include <string>

#include "decode_file.h"

namespace mpadec {

// Prints the description of input to out, and what decoding it with
// `options` writes where they ask for other samples or channels than the
// stream's 16-bit ones; 0 on success, 1 (message on standard error) when
// the file cannot be read or holds no frames.
int PrintStreamInfo(const std::string &input, const DecodeOptions &options, std::FILE *out);

} // namespace mpadec
