/*
 * Writes output so that a regular file appears under its final name only when complete. Open
 * creates a temporary file beside the target, Write and Rewrite fill it, and Commit renames it
 * into place. Without a Commit, the destructor's Discard removes it. Standard output, devices and
 * pipes are written directly, and null output accepts everything and writes nothing.
 */
#include "output_file.h"

#include "interrupt.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace mpadec {

namespace {

// Stores the lowest byte first, as RIFF requires, whatever the machine's byte order: 44100
// (0xAC44) becomes 44 AC 00 00.
void Put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void Put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

} // namespace

void MakeWavHeader(uint8_t header[44], uint32_t rateHz, uint16_t channels, uint32_t dataBytes) {
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own 8 leading bytes, hence 44 - 8 = 36 plus the data.
    // 0xFFFFFFFF is passed through as it is, since adding 36 would wrap it to 35.
    Put32(header + 4, dataBytes == 0xFFFFFFFFu ? 0xFFFFFFFFu : dataBytes + 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 16);
    Put16(header + 20, 1);  // PCM
    Put16(header + 22, channels);
    Put32(header + 24, rateHz);
    // Bytes per second: 44100 Hz in stereo gives 44100 * 2 * 2 = 176400.
    Put32(header + 28, rateHz * 2u * channels);
    Put16(header + 32, uint16_t(2 * channels)); // block align
    Put16(header + 34, 16); // bits per sample
    std::memcpy(header + 36, "data", 4);
    Put32(header + 40, dataBytes);
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string &path) {
    m_path = path;
    if (path == "-") {
        m_file = stdout;
        m_stdout = true;
        m_seekable = false;
        return true;
    }
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or pipe: write in place, never replace it.
        m_file = std::fopen(path.c_str(), "wb");
        if (m_file == nullptr) {
            m_error = "cannot write '" + path + "': " + std::strerror(errno);
            return false;
        }
        m_seekable = false;
        return true;
    }
    // Being in the target's directory keeps the file on the same file system, which rename needs.
    // mkstemp replaces the X's in the string itself.
    std::string temp = path + ".partXXXXXX";
    int fd = ::mkstemp(&temp[0]);
    if (fd < 0) {
        m_error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private to its owner, so it gets the mode of the file it replaces, or
    // the usual 0666 less the umask for a new one.
    if (exists)
        ::fchmod(fd, st.st_mode & 07777);
    else
        ::fchmod(fd, 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    m_file = ::fdopen(fd, "wb");
    if (m_file == nullptr) {
        ::close(fd);
        ::unlink(temp.c_str());
        m_error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    m_tempPath = temp;
    m_tempSlot = RegisterTempFile(temp.c_str());
    m_seekable = true;
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
    return true;
}

void OutputFile::OpenNull() {
    m_path = "(null)";
    m_null = true;
    m_seekable = false;
}

bool OutputFile::Write(const void *data, size_t bytes) {
    if (bytes == 0 || m_null)
        return true;
    if (std::fwrite(data, 1, bytes, m_file) != bytes) {
        m_error = "cannot write '" + m_path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::Rewrite(const void *data, size_t bytes) {
    // Bytes already sent to a pipe cannot be changed; that counts as success, and what was written
    // first stands.
    if (!m_seekable)
        return true;
    if (std::fseek(m_file, 0, SEEK_SET) != 0 || std::fwrite(data, 1, bytes, m_file) != bytes ||
        std::fseek(m_file, 0, SEEK_END) != 0) {
        m_error = "cannot write '" + m_path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::Commit() {
    if (m_null)
        return true;
    if (m_file == nullptr)
        return false;
    bool ok = std::fflush(m_file) == 0;
    if (!ok)
        m_error = "cannot write '" + m_path + "': " + std::strerror(errno);
    // Standard output is flushed but left open, as this object did not open it.
    if (m_stdout) {
        m_file = nullptr;
        return ok;
    }
    // Closing can still report a failed write, so its result is checked before the rename lets the
    // file replace an older one.
    if (std::fclose(m_file) != 0 && ok) {
        ok = false;
        m_error = "cannot write '" + m_path + "': " + std::strerror(errno);
    }
    m_file = nullptr;
    if (!m_tempPath.empty()) {
        if (ok && std::rename(m_tempPath.c_str(), m_path.c_str()) != 0) {
            ok = false;
            m_error = "cannot write '" + m_path + "': " + std::strerror(errno);
        }
        if (!ok)
            ::unlink(m_tempPath.c_str());
        // The slot is freed after the rename or unlink, so until then a signal still finds the
        // temporary file.
        UnregisterTempFile(m_tempSlot);
        m_tempSlot = -1;
        m_tempPath.clear();
    }
    return ok;
}

// Does nothing after a Commit, which clears both the file and the temporary path.
void OutputFile::Discard() {
    if (m_file != nullptr && !m_stdout)
        std::fclose(m_file);
    m_file = nullptr;
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        UnregisterTempFile(m_tempSlot);
        m_tempSlot = -1;
        m_tempPath.clear();
    }
}

} // namespace mpadec
