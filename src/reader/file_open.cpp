/*
 * Opens a path for reading after asking the system what it names, so that a directory gets its own
 * error and only a regular file reports a size. On failure the result is null and *size is left
 * untouched.
 */
#include "reader/file_open.h"

#include <cerrno>
#include <new>
#include <string>

#include <sys/stat.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "mpegaudio_reader.h"

namespace mpareader {

namespace {

int32_t OpenError(int error) {
    return error == ENOENT || error == ENOTDIR ? MPEGAUDIO_READER_E_NOFILE
           : error == ENOMEM                   ? MPEGAUDIO_READER_E_NOMEMORY
                                               : MPEGAUDIO_READER_E_UNREADABLE;
}

#if defined(_WIN32)
// False for bytes that are not UTF-8: no file has such a name.
bool Utf8ToWide(const char *text, std::wstring *wide) {
    // A length of -1 means null-terminated input, and the count includes the terminator: "a.mp3"
    // gives 6.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (n <= 0)
        return false;
    wide->resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &(*wide)[0], n) == n;
}
#endif

} // namespace

std::FILE *OpenPathForReading(const char *path, int64_t *size, int32_t *pError) {
#if defined(_WIN32)
    std::wstring name;
    // The resize in Utf8ToWide can throw; here that becomes an error code.
    try {
        if (!Utf8ToWide(path, &name)) {
            *pError = MPEGAUDIO_READER_E_NOFILE;
            return nullptr;
        }
    } catch (const std::bad_alloc &) {
        *pError = MPEGAUDIO_READER_E_NOMEMORY;
        return nullptr;
    }
    struct _stat64 st;
    if (_wstat64(name.c_str(), &st) != 0) {
        *pError = OpenError(errno);
        return nullptr;
    }
    const bool isDir = (st.st_mode & _S_IFMT) == _S_IFDIR;
    const bool isRegular = (st.st_mode & _S_IFMT) == _S_IFREG;
    std::FILE *file = isDir ? nullptr : _wfopen(name.c_str(), L"rb");
#else
    struct stat st;
    if (::stat(path, &st) != 0) {
        *pError = OpenError(errno);
        return nullptr;
    }
    const bool isDir = S_ISDIR(st.st_mode);
    const bool isRegular = S_ISREG(st.st_mode);
    // On some systems fopen succeeds on a directory, so one is never passed to it.
    std::FILE *file = isDir ? nullptr : std::fopen(path, "rb");
#endif
    // Must precede the null test: file is null for a directory too, but no call failed, so errno
    // would be stale.
    if (isDir) {
        *pError = MPEGAUDIO_READER_E_DIRECTORY;
        return nullptr;
    }
    // The file can vanish or deny access even after stat succeeded.
    if (file == nullptr) {
        *pError = OpenError(errno);
        return nullptr;
    }
    *size = isRegular ? static_cast<int64_t>(st.st_size) : -1;
    return file;
}

} // namespace mpareader
