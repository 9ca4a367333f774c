// The progress line on standard error: percentage, speed as a multiple of
// real time, and time left. Shown only when enabled (standard error is a
// terminal and -q was not given); decoding threads report into it and any
// thread may tick it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace mpadec {

class ProgressMeter {
public:
    explicit ProgressMeter(bool enabled, std::FILE *out = stderr);

    bool Enabled() const { return m_enabled; }
    void SetLabel(const std::string &label);
    // Input bytes to be read in all; 0 while unknown (a pipe). Once the
    // whole is known up front (FixTotalBytes), additions are ignored.
    void AddTotalBytes(uint64_t bytes);
    void FixTotalBytes(uint64_t bytes);
    void SetFileCount(int files);
    void FileDone();
    // Input bytes read and sample frames decoded at rateHz since the last call.
    void Advance(uint64_t bytes, uint64_t sampleFrames, int rateHz);
    // Redraws the line when it is due.
    void Tick();
    // Draws the final state and clears the line.
    void Finish();
    // Prints a whole line of text, clearing the progress line first.
    void Message(const std::string &line);

private:
    void Draw(bool final);

    const bool m_enabled;
    std::FILE *m_out;
    std::atomic<uint64_t> m_totalBytes{0};
    std::atomic<bool> m_totalFixed{false};
    std::atomic<uint64_t> m_doneBytes{0};
    std::atomic<uint64_t> m_audioMicros{0};
    std::atomic<int> m_files{0};
    std::atomic<int> m_filesDone{0};
    std::mutex m_drawing;
    std::string m_label;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

// "m:ss" or "h:mm:ss".
std::string FormatClock(double seconds);

} // namespace mpadec
