// What mpadec asks of the system, in one place. Paths are UTF-8 strings
// throughout: on Windows the command line is taken in UTF-16 and converted,
// and every file is opened by its UTF-16 name; elsewhere paths are the
// system's bytes as given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mpadec {

// Where a path's file name begins after the last of these.
#if defined(_WIN32)
constexpr const char *kPathSeparators = "/\\:";
#else
constexpr const char *kPathSeparators = "/";
#endif

// The arguments, argv[0] first. Windows: from the wide command line.
std::vector<std::string> CommandLineArguments(int argc, char **argv);
// Standard input and output carry bytes, never text (Windows translates
// line ends and stops at ^Z otherwise).
void UseBinaryStdio();

struct FileStatus {
    bool regular = false;
    uint64_t size = 0;
};
// False with errno set when the path cannot be examined.
bool StatPath(const std::string &path, FileStatus *status);
bool StatStdin(FileStatus *status);
// Both names reach one regular file.
bool SameFile(const std::string &a, const std::string &b);
bool CanRead(const std::string &path);
bool IsTerminal(std::FILE *stream);
// read(2) on standard input: bytes read, 0 at its end, -1 with errno.
int64_t ReadStandardInput(void *buffer, size_t bytes);

std::FILE *OpenPath(const std::string &path, const char *mode);
// A new file beside `path` for writing, with the mode `path` has (or the one
// a new file gets); its name in *tempPath. Null with errno set.
std::FILE *CreateTempFile(const std::string &path, std::string *tempPath);
// Renames `from` to `to`, replacing what `to` names. False with errno set.
bool RenameOver(const std::string &from, const std::string &to);
// The system's handle of a stream's file, for WriteFileAt.
intptr_t NativeFile(std::FILE *file);
// Writes bytes at a byte offset of the file, around the stream's buffer
// (flush it first). POSIX leaves the stream's position alone, Windows moves
// it: SeekFile before writing through the stream again. Calls from several
// threads at once write where they say. False with errno set.
bool WriteFileAt(intptr_t file, uint64_t offset, const void *data, size_t bytes);
// To an absolute byte offset, past 2 GiB too. False with errno set.
bool SeekFile(std::FILE *file, uint64_t offset);
// Safe in a signal handler.
void RemoveFile(const char *path);
// Calls handler on an interrupt or termination request.
void OnTerminationSignals(void (*handler)(int));

} // namespace mpadec
