// libFuzzer entry point over the host session. The profile and the layer
// steering come from the build (one binary per seed corpus).
#include <cstdio>
#include <cstdlib>

#include "host_session.h"

#ifndef MPEGAUDIO_FUZZ_PROFILE
#define MPEGAUDIO_FUZZ_PROFILE kApi
#endif
#ifndef MPEGAUDIO_FUZZ_LAYER
#define MPEGAUDIO_FUZZ_LAYER 0
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzhost::SessionOptions options;
    options.profile = fuzzhost::MPEGAUDIO_FUZZ_PROFILE;
    options.forceLayer = MPEGAUDIO_FUZZ_LAYER;
    const std::string fault = fuzzhost::RunSession(data, size, options);
    if (!fault.empty()) {
        std::fprintf(stderr, "host session violation: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
