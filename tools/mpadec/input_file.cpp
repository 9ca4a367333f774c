/*
 * Reads a file or standard input through one descriptor, keeping the position itself so that it is
 * known for pipes too. Open decides whether the input can seek, and Skip, Seek and ReadAt depend
 * on that. A failure is recorded as text, while a plain end of input shows only as a short count
 * or false.
 */
#include "input_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mpadec {

InputFile::~InputFile() {
    if (m_ownsFd && m_fd >= 0)
        ::close(m_fd);
}

// The first error is kept; later ones, often its consequences, do not replace it.
void InputFile::SetError(const char *what) {
    if (m_error.empty())
        m_error = "cannot read '" + m_path + "': " + what;
}

bool InputFile::Open(const std::string &path) {
    m_path = path;
    if (path == "-") {
        m_fd = STDIN_FILENO;
        m_ownsFd = false;
    } else {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) {
            SetError(std::strerror(errno));
            return false;
        }
        m_ownsFd = true;
    }
    struct stat st;
    if (::fstat(m_fd, &st) != 0) {
        SetError(std::strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        SetError("is a directory");
        return false;
    }
    // Standard input may be a file that was partly read before the program started, so the
    // position begins at the descriptor's offset, not at 0.
    const off_t here = ::lseek(m_fd, 0, SEEK_CUR);
    m_seekable = S_ISREG(st.st_mode) && here >= 0;
    if (m_seekable) {
        m_size = static_cast<uint64_t>(st.st_size);
        m_position = static_cast<uint64_t>(here);
    }
    return true;
}

// A pipe may deliver less than asked, so reading goes on until n bytes, the end or an error. Bytes
// read before an error still count in the result and the position.
size_t InputFile::Read(void *buffer, size_t n) {
    uint8_t *p = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(m_fd, p + done, n - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            SetError(std::strerror(errno));
            break;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    m_position += done;
    return done;
}

bool InputFile::Skip(uint64_t n) {
    if (m_seekable) {
        // Seeking past the end would succeed, so the size is checked here: at 900 of 1000 bytes, a
        // skip of 200 stops at 1000 and returns false without setting an error.
        if (m_position + n > m_size) {
            Seek(m_size);
            return false;
        }
        return Seek(m_position + n);
    }
    uint8_t scratch[16384];
    while (n > 0) {
        const size_t want = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
        const size_t got = Read(scratch, want);
        n -= got;
        if (got < want)
            return false;
    }
    return true;
}

bool InputFile::Seek(uint64_t offset) {
    if (!m_seekable || ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        SetError(m_seekable ? std::strerror(errno) : "cannot seek");
        return false;
    }
    m_position = offset;
    return true;
}

bool InputFile::ReadAt(uint64_t offset, void *buffer, size_t n) {
    // Comparing n with the bytes left avoids the overflow that offset + n could have. A range
    // outside the file is refused without an error text.
    if (!m_seekable || offset > m_size || n > m_size - offset)
        return false;
    uint8_t *p = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < n) {
        // pread leaves the descriptor's offset alone, so m_position stays valid for the next Read.
        const ssize_t got = ::pread(m_fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            SetError(got < 0 ? std::strerror(errno) : "file shrank while being read");
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool AppendChunk(InputFile &in, std::vector<uint8_t> &buf, uint64_t at, uint64_t limit, size_t chunk) {
    size_t want = chunk;
    // With limit 1000, at 900 and a chunk of 4096, want becomes 100. If all 100 arrive the result
    // is false; the next call, at 1000, wants 0 and returns true.
    if (limit != UINT64_MAX && at + want > limit)
        want = at < limit ? static_cast<size_t>(limit - at) : 0;
    const size_t old = buf.size();
    buf.resize(old + want);
    const size_t got = want > 0 ? in.Read(buf.data() + old, want) : 0;
    buf.resize(old + got);
    return got < want || want == 0;
}

} // namespace mpadec
