// The resynchronisation scan: three headers in a row, each one frame
// length after the previous.
#pragma once

#include <cstdint>

int32_t FindFrameStart(const uint8_t **pRead, const uint8_t *end);

// Free format: the distance from the header at p to the next header of its
// stream, searched at the distances a frame of its layer and rate can have.
// Returns the distance; 0 when the range holds every such distance and no
// successor (the header starts no frame); -1 when the range ends first.
int32_t MeasureFreeFormatFrame(const uint8_t *p, const uint8_t *end);
