// Where the reader's bytes come from: a file it opened, a block of the
// caller's memory, or the caller's callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "mpegaudio_reader.h"

namespace mpareader {

class CSource {
public:
    virtual ~CSource() = default;
    // Up to n bytes; fewer only at the end or on an error (Failed()).
    virtual size_t Read(uint8_t *buffer, size_t n) = 0;
    // To an absolute offset; only when Seekable().
    virtual bool Seek(uint64_t offset) = 0;
    // Memory sources hand out their bytes instead of copying them.
    virtual const uint8_t *Direct() const { return nullptr; }

    bool Seekable() const { return m_seekable; }
    int64_t Size() const { return m_size; } // -1 when not known
    bool Failed() const { return m_failed; }
    // A caller that repositions after an error tries again; the position
    // the failed read left is not to be trusted (the window seeks first).
    virtual void ClearFailure() { m_failed = false; }
    // A second source on the same bytes, at their start: a file opened again
    // by its path (with the same size), memory in place. Null with *pError
    // set where that cannot be: a caller's stream is only its own.
    virtual CSource *Reopen(int32_t *pError) const {
        *pError = MPEGAUDIO_READER_E_NOSEEK;
        return nullptr;
    }

protected:
    bool m_seekable = false;
    int64_t m_size = -1;
    bool m_failed = false;
};

// Opens a file; null with *pError set on failure.
CSource *OpenFileSource(const char *path, int32_t *pError);
CSource *OpenMemorySource(const void *data, size_t size);
CSource *OpenCallbackSource(const MpegAudioReaderCallbacks &callbacks, void *user);

} // namespace mpareader
