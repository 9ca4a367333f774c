// The resynchronisation scan: three headers in a row, each one frame
// length after the previous.
#pragma once

#include <cstdint>

int32_t FindFrameStart(const uint8_t **pRead, const uint8_t *end);
