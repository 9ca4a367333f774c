/*
 * Two implementations of one set of functions, chosen by the preprocessor: Win32 calls and the C
 * runtime's wide functions on Windows, POSIX calls elsewhere. On Windows paths pass through Wide
 * on their way to the system, and failed Win32 writes, creations and renames pass through
 * SetErrnoFromLastError, so that callers read errno on either system. An output file starts in
 * CreateTempFile, is filled through its stream or through WriteFileAt on the handle from
 * NativeFile, and ends in RenameOver or RemoveFile. No variables are kept here between calls.
 */
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include <sys/stat.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace mpadec {

#if defined(_WIN32)

namespace {

// Empty for bytes that are not UTF-8 (and for ""): no file has such a name.
std::wstring Wide(const std::string &text) {
    // This call only measures. The length is given, so no terminating null is counted: the two
    // bytes of "é" give n = 1.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

std::string Utf8(const wchar_t *text) {
    // Length -1 counts the terminating null: "ab" gives 3, "" gives 1 and a failure 0, so the test
    // below covers both empty and failed.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], n, nullptr, nullptr);
    // The conversion wrote the null as well; left in, it would count in size() and sit inside the
    // argument.
    utf8.resize(static_cast<size_t>(n - 1));
    return utf8;
}

// Call this directly after the failed call, before another system call replaces the last error.
// Codes not listed become EIO.
void SetErrnoFromLastError() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    case ERROR_DISK_FULL: errno = ENOSPC; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    default: errno = EIO; break;
    }
}

bool FileId(const std::string &path, BY_HANDLE_FILE_INFORMATION *info) {
    // Attributes only, whatever others hold it open for; directories too.
    HANDLE h = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // Kept in a variable so that the handle is closed whether or not the query succeeds.
    const bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

} // namespace

std::vector<std::string> CommandLineArguments(int argc, char **argv) {
    int n = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i)
        args.push_back(Utf8(wide[i]));
    // The pointers and their strings are one allocation, freed once, after Utf8 has copied each
    // string.
    LocalFree(wide);
    return args;
}

void UseBinaryStdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool StatPath(const std::string &path, FileStatus *status) {
    const std::wstring name = Wide(path);
    // Devices (NUL, CON, COM1) and named pipes, which _wstat64 does not tell
    // from files, if it finds them at all.
    HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A failed open is not yet an error: _wstat64 below decides, and sets errno.
    if (h != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(h);
        CloseHandle(h);
        if (type != FILE_TYPE_DISK) {
            status->regular = false;
            status->size = 0;
            return true;
        }
    }
    struct _stat64 st;
    if (_wstat64(name.c_str(), &st) != 0)
        return false;
    // The type is a field within the mode, not a flag, so it is masked out and compared whole.
    status->regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    status->size = static_cast<uint64_t>(st.st_size);
    return true;
}

// The size is that of the whole file, wherever the read position stands.
bool StatStdin(FileStatus *status) {
    struct _stat64 st;
    if (_fstat64(_fileno(stdin), &st) != 0)
        return false;
    status->regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    status->size = static_cast<uint64_t>(st.st_size);
    return true;
}

// The && order matters: ia and ib are read only after both FileId calls have filled them. Testing
// ia alone for a directory is enough, since equal volume and index mean the same object.
bool SameFile(const std::string &a, const std::string &b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return a != "-" && b != "-" && FileId(a, &ia) && FileId(b, &ib) &&
           (ia.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

bool CanRead(const std::string &path) { return _waccess(Wide(path).c_str(), 4) == 0; }

bool IsTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

// _read takes an unsigned count but returns an int, hence the cap: a request for 3 GiB reads at
// most 1 GiB. Callers must accept fewer bytes than they asked for.
int64_t ReadStandardInput(void *buffer, size_t bytes) {
    const unsigned n = bytes > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes);
    return _read(_fileno(stdin), buffer, n);
}

std::FILE *OpenPath(const std::string &path, const char *mode) {
    return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

std::FILE *CreateTempFile(const std::string &path, std::string *tempPath) {
    // No mkstemp: names tried in turn, each created only where none exists.
    // Shared for deletion, so that a signal handler can remove the file
    // while it is still open (it goes when the process ends).
    const unsigned long salt = GetCurrentProcessId() * 2654435761ul + GetTickCount();
    for (unsigned i = 0; i < 1000; ++i) {
        char suffix[32];
        // The mask keeps six hex digits. The largest step, 999 * 7919 = 7911081, is below 2^24, so
        // the thousand names all differ.
        std::snprintf(suffix, sizeof suffix, ".part%06lx", (salt + i * 7919ul) & 0xFFFFFFul);
        const std::string temp = path + suffix;
        HANDLE h = CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // Only a name already taken is worth another try; other errors end the search at once.
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            SetErrnoFromLastError();
            return nullptr;
        }
        // Ownership moves outward: the descriptor takes over the handle, then the stream the
        // descriptor. On failure only the outermost one obtained is closed, which closes what it
        // holds.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        std::FILE *file = fd < 0 ? nullptr : _fdopen(fd, "wb");
        if (file == nullptr) {
            // The cleanup calls may change errno, so the cause is saved and put back.
            const int error = errno;
            if (fd < 0)
                CloseHandle(h);
            else
                _close(fd);
            _wunlink(Wide(temp).c_str());
            errno = error;
            return nullptr;
        }
        *tempPath = temp;
        return file;
    }
    errno = EEXIST;
    return nullptr;
}

// The handle still belongs to the stream: it is valid only while the stream is open and must not
// be closed separately.
intptr_t NativeFile(std::FILE *file) { return _get_osfhandle(_fileno(file)); }

bool WriteFileAt(intptr_t file, uint64_t offset, const void *data, size_t bytes) {
    const char *p = static_cast<const char *>(data);
    while (bytes > 0) {
        OVERLAPPED at = {};
        // The offset goes in as two 32-bit halves: 5 GiB (0x140000000) becomes Offset 0x40000000
        // and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD n = bytes > (DWORD(1) << 30) ? DWORD(1) << 30 : static_cast<DWORD>(bytes);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(file), p, n, &written, &at)) {
            SetErrnoFromLastError();
            return false;
        }
        // A write that succeeds with no progress would otherwise repeat forever.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        p += written;
        offset += written;
        bytes -= written;
    }
    return true;
}

bool SeekFile(std::FILE *file, uint64_t offset) { return _fseeki64(file, static_cast<int64_t>(offset), SEEK_SET) == 0; }

bool RenameOver(const std::string &from, const std::string &to) {
    // rename() will not replace a file on Windows.
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0)
        return true;
    SetErrnoFromLastError();
    return false;
}

void RemoveFile(const char *path) {
    // Handlers run on a thread of their own here, so the conversion may allocate.
    _wunlink(Wide(path).c_str());
}

// SIGBREAK is Ctrl+Break in a console.
void OnTerminationSignals(void (*handler)(int)) {
    for (int sig : {SIGINT, SIGTERM, SIGBREAK})
        std::signal(sig, handler);
}

#else

std::vector<std::string> CommandLineArguments(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}

// POSIX streams do not translate bytes, so there is nothing to switch.
void UseBinaryStdio() {}

// stat follows symbolic links, so a link to a regular file counts as regular.
bool StatPath(const std::string &path, FileStatus *status) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    status->regular = S_ISREG(st.st_mode);
    status->size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool StatStdin(FileStatus *status) {
    struct stat st;
    if (::fstat(STDIN_FILENO, &st) != 0)
        return false;
    status->regular = S_ISREG(st.st_mode);
    status->size = static_cast<uint64_t>(st.st_size);
    return true;
}

// An inode number is unique only within its device, so both are compared. Hard links to one file
// match; two names of one device node do not, because of S_ISREG.
bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return a != "-" && b != "-" && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && S_ISREG(sa.st_mode);
}

bool CanRead(const std::string &path) { return ::access(path.c_str(), R_OK) == 0; }

bool IsTerminal(std::FILE *stream) { return ::isatty(::fileno(stream)) == 1; }

int64_t ReadStandardInput(void *buffer, size_t bytes) { return ::read(STDIN_FILENO, buffer, bytes); }

std::FILE *OpenPath(const std::string &path, const char *mode) { return std::fopen(path.c_str(), mode); }

std::FILE *CreateTempFile(const std::string &path, std::string *tempPath) {
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // mkstemp replaces the six X's in place, so it needs a writable string. The name stays in the
    // directory of `path`, as rename cannot cross file systems.
    std::string temp = path + ".partXXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0)
        return nullptr;
    // mkstemp creates the file for its owner alone, so the mode is set here: the permission bits
    // of the existing file, or 0666 less the umask (022 gives 0644). The umask can be read only by
    // setting it, hence the second call that restores it.
    if (exists)
        ::fchmod(fd, st.st_mode & 07777);
    else
        ::fchmod(fd, 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    std::FILE *file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = error;
        return nullptr;
    }
    *tempPath = temp;
    return file;
}

intptr_t NativeFile(std::FILE *file) { return ::fileno(file); }

bool WriteFileAt(intptr_t file, uint64_t offset, const void *data, size_t bytes) {
    const char *p = static_cast<const char *>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(static_cast<int>(file), p, bytes, static_cast<off_t>(offset));
        // Interrupted before any byte was written: the same write is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // pwrite sets errno only when it returns -1, so a return of 0 needs one of its own.
            if (n == 0)
                errno = EIO;
            return false;
        }
        // A short write goes on where it stopped: 4 of 10 bytes written at offset 100 leave 6 for
        // offset 104.
        p += n;
        offset += static_cast<uint64_t>(n);
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool SeekFile(std::FILE *file, uint64_t offset) { return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0; }

// rename replaces the target in one step: another process opening the name finds the old file or
// the new one.
bool RenameOver(const std::string &from, const std::string &to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// unlink may be called in a signal handler; taking a plain pointer avoids building a string there.
void RemoveFile(const char *path) { ::unlink(path); }

// With no flags set the handler stays installed after a signal, and interrupted calls can fail
// with EINTR, which WriteFileAt retries.
void OnTerminationSignals(void (*handler)(int)) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

#endif

} // namespace mpadec
