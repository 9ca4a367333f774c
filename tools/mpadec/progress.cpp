/*
 * Counts input bytes and decoded audio as they are reported and turns the totals into one terminal
 * line that overwrites itself. The counters are atomics, so reporting progress takes no lock. One
 * mutex covers the label, the time of the last redraw and the meter's writes to the stream. Draw
 * takes no lock itself, so Tick and Finish call it with the mutex held.
 */
#include "progress.h"

namespace mpadec {

namespace {

const std::chrono::milliseconds kRedrawInterval(250);

} // namespace

std::string FormatClock(double seconds) {
    // Written as a negated comparison so that NaN, which fails every comparison, also becomes 0.
    if (!(seconds >= 0))
        seconds = 0;
    if (seconds > 360000000.0)
        seconds = 360000000.0;
    // Rounds to the nearest second before splitting: 59.6 becomes 60 and prints 1:00, and 3725.4
    // prints 1:02:05. The cap above keeps this conversion in range.
    const long long s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

ProgressMeter::ProgressMeter(bool enabled, std::FILE *out)
    : m_enabled(enabled), m_out(out), m_start(std::chrono::steady_clock::now()), m_lastDraw(m_start) {}

void ProgressMeter::SetLabel(const std::string &label) {
    std::lock_guard<std::mutex> lock(m_drawing);
    m_label = label;
}

void ProgressMeter::AddTotalBytes(uint64_t bytes) {
    if (!m_totalFixed)
        m_totalBytes += bytes;
}

void ProgressMeter::FixTotalBytes(uint64_t bytes) {
    m_totalBytes = bytes;
    m_totalFixed = true;
}
void ProgressMeter::SetFileCount(int files) { m_files = files; }
void ProgressMeter::FileDone() { ++m_filesDone; }

void ProgressMeter::Advance(uint64_t bytes, uint64_t sampleFrames, int rateHz) {
    m_doneBytes += bytes;
    // Each call truncates to whole microseconds: 1152 frames at 44100 Hz add 26122. A rate of 0
    // adds no audio time but the bytes still count.
    if (rateHz > 0)
        m_audioMicros += sampleFrames * 1000000u / static_cast<uint64_t>(rateHz);
}

void ProgressMeter::Tick() {
    if (!m_enabled)
        return;
    // A caller that finds the line being drawn gives up its turn, so decoding never waits for the
    // terminal here.
    std::unique_lock<std::mutex> lock(m_drawing, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastDraw < kRedrawInterval)
        return;
    m_lastDraw = now;
    Draw(false);
}

void ProgressMeter::Finish() {
    if (!m_enabled)
        return;
    std::lock_guard<std::mutex> lock(m_drawing);
    Draw(true);
    std::fputs("\r\033[K", m_out);
    std::fflush(m_out);
}

void ProgressMeter::Message(const std::string &line) {
    std::lock_guard<std::mutex> lock(m_drawing);
    // Messages appear even when the meter is disabled, but then without the escape sequence that
    // clears the line.
    const std::string text = (m_enabled ? "\r\033[K" : "") + line + "\n";
    std::fputs(text.c_str(), m_out);
    std::fflush(m_out);
    // Redraw soon rather than at once, so a burst of messages stays readable.
    m_lastDraw = std::chrono::steady_clock::now();
}

void ProgressMeter::Draw(bool final) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    const double audio = double(m_audioMicros.load()) / 1e6;
    const uint64_t total = m_totalBytes.load();
    const uint64_t done = m_doneBytes.load();
    std::string line = "\r";
    if (m_files > 1)
        line += "[" + std::to_string(m_filesDone.load()) + "/" + std::to_string(m_files.load()) + " files] ";
    else if (!m_label.empty())
        line += m_label + ": ";
    char part[96];
    if (total > 0) {
        double fraction = final ? 1.0 : double(done) / double(total);
        if (fraction > 1)
            fraction = 1;
        std::snprintf(part, sizeof part, "%3d%%", int(fraction * 100.0));
        line += part;
        if (elapsed > 0 && audio > 0) {
            std::snprintf(part, sizeof part, "  %.1fx real time", audio / elapsed);
            line += part;
        }
        // Extrapolates from the share of bytes read: 10 s elapsed at 25% gives 10 * 0.75 / 0.25,
        // or 0:30 left. A fraction of 0 would divide by zero, so nothing is shown yet.
        if (fraction > 0)
            line += "  " + FormatClock(final ? 0.0 : elapsed * (1.0 - fraction) / fraction) + " left";
    } else {
        line += FormatClock(audio) + " decoded";
        if (elapsed > 0 && audio > 0) {
            std::snprintf(part, sizeof part, "  %.1fx real time", audio / elapsed);
            line += part;
        }
    }
    // Erases what a longer previous line left to the right.
    line += "\033[K";
    std::fputs(line.c_str(), m_out);
    std::fflush(m_out);
}

} // namespace mpadec
