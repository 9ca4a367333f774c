/*
 * Decodes a list of files on a pool of threads and reports how each one went. Workers draw job
 * indices from one atomic counter and leave each result in that job's own slot, while messages go
 * through the shared progress meter. The calling thread works beside the pool, and the slots are
 * tallied for the exit code only after the join.
 */
#include "batch.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform.h"
#include "progress.h"

namespace mpadec {

namespace {

// A rate of zero or less gives "0.000 s" instead of a division by zero; 66150 frames at 44100 Hz
// give "1.500 s".
std::string Seconds(long long sampleFrames, int rateHz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", rateHz > 0 ? double(sampleFrames) / rateHz : 0.0);
    return text;
}

// One line about a file that was decoded.
std::string Summary(const DecodeJob &job, const DecodeOptions &options, const DecodeReport &r) {
    std::string line = "mpadec: " + job.input + ": ";
    // The start is timed with timeRateHz, the stream's first rate, since rateHz may differ when
    // the format changes before the range.
    if (r.ranged) {
        // The part written, and where it stands in the whole.
        line += std::to_string(r.sampleFrames) + " samples (" + Seconds(r.sampleFrames, r.rateHz) +
                ") from sample frame " + std::to_string(r.startFrame) + " (" + Seconds(r.startFrame, r.timeRateHz) +
                ")" + (r.length >= 0 ? " of " + std::to_string(r.length) : "");
    } else {
        line += std::to_string(r.frames) + " frames, " + std::to_string(r.sampleFrames) + " samples (" +
                Seconds(r.sampleFrames, r.rateHz) + ")";
    }
    line += " at " + std::to_string(r.rateHz) + " Hz" + (r.channels == 1 ? ", mono" : "");
    if (r.trimmed)
        line += ", gapless";
    line += " -> " + (options.null ? std::string("nowhere") : job.output == "-" ? "standard output" : job.output);
    return line;
}

} // namespace

int RunJobs(const std::vector<DecodeJob> &jobs, const DecodeOptions &options, int threads, bool quiet,
            ProgressMeter &progress) {
    const int n = static_cast<int>(jobs.size());
    if (threads < 1)
        threads = 1;
    // One file: its ranges are decoded at once instead.
    DecodeOptions fileOptions = options;
    fileOptions.threads = n == 1 ? threads : 1;
    // Clamped only after fileOptions took the full count, or a single file would get just one
    // reader.
    if (threads > n)
        threads = n;
    progress.SetFileCount(n);
    if (n == 1) {
        progress.SetLabel(jobs[0].input);
    } else {
        // The whole from the start, so the percentage does not jump as
        // files are opened.
        uint64_t total = 0;
        // One input of unknown size, such as standard input, makes the sum useless, so no total is
        // fixed.
        bool known = true;
        for (const DecodeJob &job : jobs) {
            FileStatus st;
            if (job.input != "-" && StatPath(job.input, &st) && st.regular)
                total += st.size;
            else
                known = false;
        }
        if (known)
            progress.FixTotalBytes(total);
    }

    // Sized before any thread starts and not resized, so workers' references stay valid without a
    // lock.
    std::vector<DecodeReport> reports(jobs.size());
    std::atomic<int> next{0};
    auto work = [&]() {
        // Each worker overshoots once before it stops: 3 jobs on 2 threads leave the counter at 5.
        for (int i = next++; i < n; i = next++) {
            const DecodeJob &job = jobs[static_cast<size_t>(i)];
            DecodeReport &r = reports[static_cast<size_t>(i)];
            r = DecodeFile(job.input, job.output, fileOptions, progress);
            progress.FileDone();
            if (!r.ok) {
                progress.Message("mpadec: " + r.error);
                continue;
            }
            // Told even when quiet, though the file still counts as decoded.
            if (r.damaged > 0)
                progress.Message("mpadec: " + job.input + ": " + std::to_string(r.damaged) +
                                 " damaged frame(s) skipped (silence in their place)");
            if (!quiet)
                progress.Message(Summary(job, options, r));
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the caller is a worker too; an empty list starts no thread and returns
    // 0.
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread &t : pool)
        t.join();
    progress.Finish();

    std::vector<std::string> failed;
    // Goes by job order, so the names don't depend on which file finished first.
    for (size_t i = 0; i < jobs.size(); ++i)
        if (!reports[i].ok)
            failed.push_back(jobs[i].input);
    if (n > 1) {
        if (failed.empty()) {
            if (!quiet)
                std::fprintf(stderr, "mpadec: all %d files decoded\n", n);
        } else {
            std::string names;
            for (const std::string &f : failed)
                names += (names.empty() ? "" : ", ") + f;
            std::fprintf(stderr, "mpadec: %d of %d files failed: %s\n", int(failed.size()), n, names.c_str());
        }
    }
    return failed.empty() ? 0 : 1;
}

} // namespace mpadec
