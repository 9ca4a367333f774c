// Partial output files do not outlive an interrupted run: the temporary
// files being written are removed when SIGINT, SIGTERM or SIGHUP ends the
// program.
#pragma once

namespace mpadec {

// Installs the handlers (once; later calls do nothing).
void RemoveTempFilesOnSignal();

// A temporary file now being written; returns its slot, -1 when all are
// taken (the file is then simply not removed on a signal).
int RegisterTempFile(const char *path);
void UnregisterTempFile(int slot);

} // namespace mpadec
