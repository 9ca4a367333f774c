// Output destinations: a regular file is written under a temporary name and
// renamed into place only when complete; anything else (a pipe, /dev/null,
// standard output) is written in place; the null output discards everything.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace mpadec {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // "-" is standard output. Returns false with error() set.
    bool Open(const std::string &path);
    // Accepts and discards every byte.
    void OpenNull();
    bool Write(const void *data, size_t bytes);
    // Rewrites bytes at the start when the destination can seek.
    bool Rewrite(const void *data, size_t bytes);
    bool Seekable() const { return m_seekable; }
    // Completes the file (rename into place); false with error() set.
    bool Commit();
    // Removes whatever was written under the temporary name.
    void Discard();
    const std::string &error() const { return m_error; }

private:
    std::FILE *m_file = nullptr;
    std::string m_path;
    std::string m_tempPath;
    bool m_seekable = false;
    bool m_stdout = false;
    bool m_null = false;
    int m_tempSlot = -1;  // registered for removal on a signal
    std::string m_error;
};

// 44-byte RIFF/WAVE header for 16-bit PCM; dataBytes 0xFFFFFFFF marks a
// stream of unknown length.
void MakeWavHeader(uint8_t header[44], uint32_t rateHz, uint16_t channels, uint32_t dataBytes);

} // namespace mpadec
