/*
 * Opens a path or standard input as an MpegAudioReader and turns the reader's error codes into
 * one-line messages. Open chooses between the reader's own file access and a read-only callback
 * that comes back to ReadStdin with this object as its user pointer. ReadStdin counts the bytes
 * taken and keeps errno of a failed read, which Describe later prefers to the reader's general
 * code.
 */
#include "input.h"

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace mpadec {

Input::~Input() { MpegAudioReader_Close(m_reader); }

int64_t Input::ReadStdin(void *user, void *buffer, int64_t size) {
    Input *self = static_cast<Input *>(user);
    for (;;) {
        // A read interrupted by a signal is tried again, not reported as a failure. A result of 0
        // is passed on as it is and leaves the count unchanged.
        const int64_t got = ReadStandardInput(buffer, static_cast<size_t>(size));
        if (got >= 0) {
            self->m_taken += static_cast<uint64_t>(got);
            return got;
        }
        if (errno != EINTR) {
            self->m_readErrno = errno;
            return -1;
        }
    }
}

std::string Input::Describe(int64_t code) const {
    switch (code) {
    case MPEGAUDIO_READER_E_NOAUDIO:
        return "'" + m_path + "': no MPEG audio frames found";
    case MPEGAUDIO_READER_E_EMPTY:
        return "'" + m_path + "': no MPEG audio frames found (it is empty)";
    case MPEGAUDIO_READER_E_NOMEMORY:
        return "'" + m_path + "': out of memory";
    case MPEGAUDIO_READER_E_DAMAGED:
        return "'" + m_path + "': damaged stream";
    case MPEGAUDIO_READER_E_UNREADABLE:
        // The reader does not say why; the system may.
        if (m_readErrno != 0)
            return "cannot read '" + m_path + "': " + std::strerror(m_readErrno);
        // The path is tried again so that errno can give the reason; standard input has no path to
        // try.
        if (!m_stdin && !CanRead(m_path))
            return "cannot read '" + m_path + "': " + std::strerror(errno);
        return "cannot read '" + m_path + "': read error";
    default:
        break;
    }
    return "cannot read '" + m_path + "': " + MpegAudioReader_ErrorText(static_cast<int32_t>(code));
}

bool Input::Open(const std::string &path) {
    m_path = path;
    int32_t code = 0;
    FileStatus st;
    if (path == "-") {
        m_stdin = true;
        // Only a read: the reader then takes it as the stream it may be.
        static const MpegAudioReaderCallbacks kStdin = {ReadStdin, nullptr, nullptr};
        // Input redirected from a regular file has a known size; for a pipe m_size stays 0.
        if (StatStdin(&st) && st.regular)
            m_size = st.size;
        m_reader = MpegAudioReader_OpenCallbacks(&kStdin, this, &code);
    } else {
        if (StatPath(path, &st) && st.regular)
            m_size = st.size;
        m_reader = MpegAudioReader_OpenFile(path.c_str(), &code);
    }
    if (m_reader == nullptr) {
        m_error = Describe(code);
        return false;
    }
    return true;
}

} // namespace mpadec
