// Times on the command line (--start, --duration): seconds with an optional
// fraction (83.5) or [h:]m:s with an optional fraction (1:23.5, 1:02:03.25).
// The digits are kept as given, so that the sample frame a time falls on is
// exact at any sampling rate: no floating point, no locale.
#pragma once

#include <cstdint>
#include <string>

namespace mpadec {

struct TimeValue {
    std::string text;      // as given on the command line
    uint64_t seconds = 0;  // whole seconds
    std::string fraction;  // the decimal digits after the point, without trailing zeros

    // round(time x rateHz), halves away from zero; INT64_MAX when that
    // does not fit, 0 for a rate that is not positive.
    int64_t SampleFrames(int rateHz) const;
};

// Times above this many seconds (some 31700 years) are refused as too large.
const uint64_t kMaxTimeSeconds = 1000000000000ULL;

// false with the reason in *why (a few words: "negative", "seconds must be
// below 60", ...).
bool ParseTime(const std::string &text, TimeValue *out, std::string *why);

} // namespace mpadec
