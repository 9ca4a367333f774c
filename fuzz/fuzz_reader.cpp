// libFuzzer entry point over the reader's host session and its sample-type
// session.
#include <cstdio>
#include <cstdlib>

#include "reader_session.h"
#include "reader_types_session.h"

// Passes each input to two sessions in turn and turns the first violation text into a message on
// stderr and an abort, which libFuzzer records as a crash; an empty string means no violation.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string fault = readerfuzz::RunSession(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "reader session violation: %s\n", fault.c_str());
        std::abort();
    }
    const std::string typesFault = readertypesfuzz::RunTypesSession(data, size);
    if (!typesFault.empty()) {
        std::fprintf(stderr, "reader sample-type session violation: %s\n", typesFault.c_str());
        std::abort();
    }
    return 0;
}
