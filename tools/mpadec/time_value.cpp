#include "time_value.h"

#include <limits>
#include <vector>

namespace mpadec {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(const std::string &s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!IsDigit(c))
            return false;
    return true;
}

// Digits to a number; false when it exceeds kMaxTimeSeconds.
bool ToNumber(const std::string &digits, uint64_t *out) {
    uint64_t v = 0;
    for (char c : digits) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > kMaxTimeSeconds)
            return false;
    }
    *out = v;
    return true;
}

} // namespace

int64_t TimeValue::SampleFrames(int rateHz) const {
    if (rateHz <= 0)
        return 0;
    const uint64_t rate = static_cast<uint64_t>(rateHz);
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The fraction adds less than rate, and its rounding one more.
    if (seconds > (limit - rate - 1) / rate)
        return std::numeric_limits<int64_t>::max();
    // The fraction times the rate, the decimal way from its last digit: the
    // carry out of the first digit is the whole part, the digit left there
    // the first decimal of the product, which alone decides the rounding.
    uint64_t carry = 0;
    uint64_t firstDecimal = 0;
    for (size_t i = fraction.size(); i-- > 0;) {
        const uint64_t product = static_cast<uint64_t>(fraction[i] - '0') * rate + carry;
        carry = product / 10;
        firstDecimal = product % 10;
    }
    return static_cast<int64_t>(seconds * rate + carry + (firstDecimal >= 5 ? 1 : 0));
}

bool ParseTime(const std::string &text, TimeValue *out, std::string *why) {
    const char *const kForms = "not seconds as 83.5 or [h:]m:s as 1:23.5";
    if (text.empty()) {
        *why = "empty";
        return false;
    }
    if (text[0] == '-') {
        *why = "negative";
        return false;
    }
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == ':')
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    if (fields.size() > 3) {
        *why = kForms;
        return false;
    }
    // Only the seconds field has a fraction.
    std::string &last = fields.back();
    std::string fraction;
    const size_t point = last.find('.');
    if (point != std::string::npos) {
        fraction = last.substr(point + 1);
        last.erase(point);
        if (!AllDigits(fraction)) {
            *why = kForms;
            return false;
        }
    }
    uint64_t values[3] = {0, 0, 0};
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!AllDigits(fields[i])) {
            *why = kForms;
            return false;
        }
        if (!ToNumber(fields[i], &values[i])) {
            *why = "too large";
            return false;
        }
    }
    const size_t n = fields.size();
    // The first field is open-ended (90:00 is 90 minutes); the ones after
    // it count within a minute and an hour.
    if (n >= 2 && values[n - 1] >= 60) {
        *why = "seconds must be below 60";
        return false;
    }
    if (n == 3 && values[1] >= 60) {
        *why = "minutes must be below 60";
        return false;
    }
    const uint64_t scale = n == 3 ? 3600 : n == 2 ? 60 : 1;
    if (values[0] > kMaxTimeSeconds / scale) {
        *why = "too large";
        return false;
    }
    uint64_t total = values[0] * scale;
    if (n == 3)
        total += values[1] * 60;
    if (n >= 2)
        total += values[n - 1];
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (total > kMaxTimeSeconds || (total == kMaxTimeSeconds && !fraction.empty())) {
        *why = "too large";
        return false;
    }
    out->text = text;
    out->seconds = total;
    out->fraction = fraction;
    return true;
}

} // namespace mpadec
