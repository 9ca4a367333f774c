// libFuzzer entry point over the reader's host session.
#include <cstdio>
#include <cstdlib>

#include "reader_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string fault = readerfuzz::RunSession(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "reader session violation: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
