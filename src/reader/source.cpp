/*
 * Gives the reader its bytes from a stdio file, a block of memory or a set of callbacks, through
 * the CSource interface. An Open function makes the object, which the caller then owns; null means
 * it could not be made. Each constructor settles size and seekability, after which Read moves the
 * position on and Seek sets it. A failed read leaves m_failed set until ClearFailure.
 */
#include "reader/source.h"

#include "reader/file_open.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace mpareader {

namespace {

// Owns the handle once constructed and closes it in the destructor. The path is kept so that
// Reopen can open the file anew.
class CFileSource : public CSource {
public:
    CFileSource(std::FILE *file, int64_t size, const char *path) : m_file(file), m_path(path) {
        m_size = size;
        m_seekable = size >= 0;
        // The window is the buffer: no second copy through stdio's.
        std::setvbuf(m_file, nullptr, _IONBF, 0);
    }
    ~CFileSource() override { std::fclose(m_file); }

    size_t Read(uint8_t *buffer, size_t n) override {
        const size_t got = std::fread(buffer, 1, n, m_file);
        // A short count means either the end or an error; ferror tells them apart.
        if (got < n && std::ferror(m_file))
            m_failed = true;
        return got;
    }
    bool Seek(uint64_t offset) override {
#if defined(_WIN32)
        // Plain fseek takes a long, which has 32 bits on Windows and would not reach past 2 GB.
        const bool ok = _fseeki64(m_file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
        const bool ok = fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
        if (!ok)
            m_failed = true;
        return ok;
    }
    void ClearFailure() override {
        // stdio's error flag is sticky: left set, it would make the next short read at the end
        // look like a failure.
        std::clearerr(m_file);
        m_failed = false;
    }
    CSource *Reopen(int32_t *pError) const override {
        if (!m_seekable) {
            *pError = MPEGAUDIO_READER_E_NOSEEK;
            return nullptr;
        }
        CSource *again = OpenFileSource(m_path.c_str(), pError);
        // Another file under the name by now: not the bytes the scan saw.
        if (again != nullptr && again->Size() != m_size) {
            delete again;
            *pError = MPEGAUDIO_READER_E_UNREADABLE;
            return nullptr;
        }
        return again;
    }

private:
    std::FILE *m_file;
    std::string m_path;
};

class CMemorySource : public CSource {
public:
    CMemorySource(const uint8_t *data, size_t size) : m_data(data), m_bytes(size) {
        m_size = static_cast<int64_t>(size);
        m_seekable = true;
    }
    size_t Read(uint8_t *buffer, size_t n) override {
        const size_t left = m_bytes - m_at;
        if (n > left)
            n = left;
        // An empty block may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (n > 0)
            std::memcpy(buffer, m_data + m_at, n);
        m_at += n;
        return n;
    }
    bool Seek(uint64_t offset) override {
        // An offset past the end stops at the end: in a 100-byte block 250 becomes 100, and the
        // next Read gives 0. This also keeps the subtraction in Read from wrapping.
        m_at = offset < m_bytes ? static_cast<size_t>(offset) : m_bytes;
        return true;
    }
    const uint8_t *Direct() const override { return m_data; }
    CSource *Reopen(int32_t *pError) const override {
        CSource *again = OpenMemorySource(m_data, m_bytes);
        if (again == nullptr)
            *pError = MPEGAUDIO_READER_E_NOMEMORY;
        return again;
    }

private:
    const uint8_t *m_data;
    size_t m_bytes;
    size_t m_at = 0;
};

class CCallbackSource : public CSource {
public:
    CCallbackSource(const MpegAudioReaderCallbacks &callbacks, void *user) : m_cb(callbacks), m_user(user) {
        m_seekable = m_cb.seek != nullptr;
        if (m_cb.size != nullptr) {
            const int64_t size = m_cb.size(m_user);
            m_size = size >= 0 ? size : -1;
        }
        // Offsets are absolute: a stream of unknown size cannot be searched
        // from its end, but it can still be repositioned.
    }
    size_t Read(uint8_t *buffer, size_t n) override {
        size_t done = 0;
        // A callback may hand over less than asked, so it is called again until n bytes are there,
        // it returns 0 or it fails. Bytes gathered before a failure are still returned.
        while (done < n && !m_ended) {
            const int64_t got = m_cb.read(m_user, buffer + done, static_cast<int64_t>(n - done));
            if (got < 0) {
                m_failed = true;
                break;
            }
            if (got == 0 || static_cast<uint64_t>(got) > n - done) {
                m_ended = got == 0;
                if (got != 0)
                    m_failed = true; // more than asked for: not to be trusted
                break;
            }
            done += static_cast<size_t>(got);
        }
        return done;
    }
    bool Seek(uint64_t offset) override {
        if (m_cb.seek == nullptr || offset > static_cast<uint64_t>(INT64_MAX) ||
            m_cb.seek(m_user, static_cast<int64_t>(offset)) != 0)
            return false;
        // The end belonged to the old position; left set, it would keep Read from calling the
        // callback again.
        m_ended = false;
        return true;
    }

private:
    MpegAudioReaderCallbacks m_cb;
    void *m_user;
    bool m_ended = false;
};

} // namespace

CSource *OpenFileSource(const char *path, int32_t *pError) {
    // Devices and pipes (size -1) are read in order only.
    int64_t size = -1;
    std::FILE *file = OpenPathForReading(path, &size, pError);
    if (file == nullptr)
        return nullptr;
    CSource *source = nullptr;
    // Copying the path can throw as well as new itself, so a nothrow new would not be enough here.
    try {
        source = new CFileSource(file, size, path);
    } catch (const std::bad_alloc &) {
    }
    // No destructor runs for an object that was never built, so the handle is still to be closed
    // here.
    if (source == nullptr) {
        std::fclose(file);
        *pError = MPEGAUDIO_READER_E_NOMEMORY;
    }
    return source;
}

CSource *OpenMemorySource(const void *data, size_t size) {
    return new (std::nothrow) CMemorySource(static_cast<const uint8_t *>(data), size);
}

CSource *OpenCallbackSource(const MpegAudioReaderCallbacks &callbacks, void *user) {
    return new (std::nothrow) CCallbackSource(callbacks, user);
}

} // namespace mpareader
