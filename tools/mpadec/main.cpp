// mpadec: decodes MPEG audio files to 16-bit WAV files, reading them through
// mpegaudio_reader.
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "interrupt.h"
#include "options.h"
#include "platform.h"
#include "progress.h"
#include "stream_info.h"

using namespace mpadec;

// Parses the command line, then either prints stream information or builds one DecodeJob for each
// input and hands them all to RunJobs. Output names are compared before any job starts, so a clash
// ends the run with status 2 and nothing written. The signal handlers are installed before
// RunJobs, ahead of the first temporary file. The strings in args must outlive argp, which only
// points into them.
int main(int argc, char **argv) {
    std::vector<std::string> args = CommandLineArguments(argc, argv);
    std::vector<char *> argp;
    for (std::string &arg : args)
        argp.push_back(&arg[0]);
    argp.push_back(nullptr);
    UseBinaryStdio();
    Options options;
    std::string error;
    if (ParseOptions(static_cast<int>(args.size()), argp.data(), &options, &error) != 0) {
        std::fprintf(stderr, "mpadec: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    if (options.info) {
        int status = 0;
        for (size_t i = 0; i < options.inputs.size(); ++i) {
            if (i > 0)
                std::fputc('\n', stdout);
            // One failed input makes the whole status nonzero, but the inputs after it are still
            // printed.
            status |= PrintStreamInfo(options.inputs[i], options.decode, stdout);
        }
        return status;
    }

    std::vector<DecodeJob> jobs;
    std::map<std::string, std::string> outputs;  // output -> input
    for (const std::string &input : options.inputs) {
        DecodeJob job{input, options.output.empty() ? DefaultOutput(input) : options.output};
        // Null output and standard output name no file that a second job could replace, so they
        // are left out of the comparison.
        if (!options.decode.null && job.output != "-") {
            auto it = outputs.find(job.output);
            if (it != outputs.end()) {
                std::fprintf(stderr, "mpadec: '%s' and '%s' would both be written to '%s'\n", it->second.c_str(),
                             input.c_str(), job.output.c_str());
                return 2;
            }
            outputs[job.output] = input;
        }
        jobs.push_back(job);
    }
    int threads = options.jobs;
    if (threads == 0) {
        // hardware_concurrency may return 0 when the count is not known; one thread is used then.
        const unsigned cores = std::thread::hardware_concurrency();
        threads = cores > 0 ? static_cast<int>(cores) : 1;
    }
    RemoveTempFilesOnSignal();
    ProgressMeter progress(!options.quiet && IsTerminal(stderr));
    return RunJobs(jobs, options.decode, threads, options.quiet, progress);
}
