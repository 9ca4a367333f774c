// The input: a regular file, a pipe or standard input, read in order with
// random access where the file allows it (trailing tags are found by
// looking at the end first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mpadec {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // "-" is standard input. Returns false with error() set.
    bool Open(const std::string &path);
    // Reads up to n bytes at the current position; fewer only at the end or
    // on an error (error() set).
    size_t Read(void *buffer, size_t n);
    // Moves the current position forward by n bytes (reading through them
    // when the input cannot seek). False at the end or on an error.
    bool Skip(uint64_t n);
    // Seekable inputs only.
    bool Seek(uint64_t offset);
    bool ReadAt(uint64_t offset, void *buffer, size_t n);

    bool Seekable() const { return m_seekable; }
    uint64_t Size() const { return m_size; }  // 0 when not seekable
    uint64_t Position() const { return m_position; }
    bool Failed() const { return !m_error.empty(); }
    const std::string &error() const { return m_error; }

private:
    void SetError(const char *what);

    int m_fd = -1;
    bool m_ownsFd = false;
    bool m_seekable = false;
    uint64_t m_size = 0;
    uint64_t m_position = 0;
    std::string m_path;
    std::string m_error;
};

// Appends up to `chunk` bytes of `in` to `buf` without reading past stream
// offset `limit` (UINT64_MAX: no limit); `at` is the offset of the byte after
// the last one held. True when the input, or the limit, ends there; check
// in.Failed() for an error.
bool AppendChunk(InputFile &in, std::vector<uint8_t> &buf, uint64_t at, uint64_t limit, size_t chunk);

} // namespace mpadec
