// The input, read through mpegaudio_reader: a path is opened by the reader
// (which scans it for its length and finds tags at its end); '-' is standard
// input, handed over as a stream that cannot seek, so pipes work.
#pragma once

#include <cstdint>
#include <string>

#include "mpegaudio_reader.h"

namespace mpadec {

class Input {
public:
    Input() = default;
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Returns false with error() set (one line, without the program name).
    bool Open(const std::string &path);
    MpegAudioReader *reader() const { return m_reader; }
    bool IsStdin() const { return m_stdin; }
    // Bytes of the input when it is a regular file; 0 when not known.
    uint64_t Size() const { return m_size; }
    // Standard input: bytes the reader has taken from it so far.
    uint64_t BytesTaken() const { return m_taken; }
    // The message for a reader error code met on this input.
    std::string Describe(int64_t code) const;
    const std::string &error() const { return m_error; }

private:
    static int64_t ReadStdin(void *user, void *buffer, int64_t size);

    std::string m_path;
    MpegAudioReader *m_reader = nullptr;
    bool m_stdin = false;
    uint64_t m_size = 0;
    uint64_t m_taken = 0;
    int m_readErrno = 0; // of a failed read of standard input
    std::string m_error;
};

} // namespace mpadec
