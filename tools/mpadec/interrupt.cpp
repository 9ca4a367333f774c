/*
 * Keeps a fixed table of temporary file paths, so that a termination signal can remove the files
 * still being written. Each slot goes from free to filling to set and back to free, and the
 * handler reads only slots that are set.
 */
#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include "platform.h"

namespace mpadec {

namespace {

// What a signal handler may touch: fixed slots, set with atomics.
const int kSlots = 256;
const int kPathBytes = 4096;
enum : int { kFree, kFilling, kSet };
std::atomic<int> g_state[kSlots];
char g_paths[kSlots][kPathBytes];

extern "C" void OnSignal(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (g_state[i].load() == kSet)
            RemoveFile(g_paths[i]);
    // With the default action restored, raising the signal again ends the program as that signal
    // normally would.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

void RemoveTempFilesOnSignal() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    OnTerminationSignals(OnSignal);
}

int RegisterTempFile(const char *path) {
    if (std::strlen(path) >= static_cast<size_t>(kPathBytes))
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        // The exchange lets one thread claim the slot; kSet follows only after the whole path is
        // copied.
        if (g_state[i].compare_exchange_strong(expected, kFilling)) {
            std::strcpy(g_paths[i], path);
            g_state[i].store(kSet);
            return i;
        }
    }
    return -1;
}

void UnregisterTempFile(int slot) {
    if (slot >= 0 && slot < kSlots)
        g_state[slot].store(kFree);
}

} // namespace mpadec
