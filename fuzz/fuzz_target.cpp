// libFuzzer entry point over the host session and the output-type session.
// The profile and the layer steering come from the build (one binary per
// seed corpus).
#include <cstdio>
#include <cstdlib>

#include "host_session.h"
#include "output_types_session.h"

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
    const std::string typesFault = outputtypesfuzz::RunOutputTypesSession(data, size);
    if (!typesFault.empty()) {
        std::fprintf(stderr, "output-type session violation: %s\n", typesFault.c_str());
        std::abort();
    }
    return 0;
}
