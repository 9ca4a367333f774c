// The resynchronisation scan: three headers in a row, each one frame
// length after the previous.
#pragma once

#include <cstdint>

int32_t FindFrameStart(const uint8_t **pRead, const uint8_t *end);

// Free format: the distance from the header at p to the next header of its
// stream, searched at the distances a frame of its layer and rate can have;
// the frame behind that header, of the same slot count, must end at a
// header of the stream too. Returns the distance; 0 when the range holds
// every such distance and no successor (the header starts no frame); -1
// when the range ends first.
int32_t MeasureFreeFormatFrame(const uint8_t *p, const uint8_t *end);

// For a free-format or MPEG 2.5 header at p that does not continue a
// stream being decoded: 1 when it starts a frame (the next header of its
// stream follows where its frame ends), 0 when not, -1 when the range ends
// before that can be told.
int32_t CheckStreamStart(const uint8_t *p, const uint8_t *end);
