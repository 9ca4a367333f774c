// Running the built mpadec as a subprocess, and the files its tests use.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace mpadec_test {

inline std::string MpadecPath() { return MPADEC_PATH; }
inline std::string TestsDir() { return MPADEC_TESTS_DIR; }
inline std::string VectorPath(const std::string &name) { return TestsDir() + "/vectors/" + name; }

using Bytes = std::vector<uint8_t>;

inline Bytes ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string &path, const Bytes &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline bool Exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A directory of its own for each test, removed afterwards.
class TempDir {
public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/mpadec_test_XXXXXX";
        char *made = ::mkdtemp(&pattern[0]);
        EXPECT_NE(made, nullptr);
        m_path = pattern;
    }
    ~TempDir() {
        const std::string command = "rm -rf '" + m_path + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", m_path.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

struct RunResult {
    int status = -1;         // exit status; -1 when it did not exit normally
    std::string out, err;    // standard output and standard error (or the terminal)
    long maxRssKb = 0;       // peak resident set size of the process
};

struct RunOptions {
    std::string stdinFile;   // empty: /dev/null, or stdinPipeFile
    std::string stdinPipeFile;  // streamed into a pipe on standard input
    bool stderrTerminal = false;  // standard error on a pseudo-terminal
};

// Runs mpadec with args and collects what it prints.
inline RunResult RunMpadec(const std::vector<std::string> &args, const RunOptions &options = RunOptions()) {
    RunResult r;
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    const bool feed = options.stdinFile.empty() && !options.stdinPipeFile.empty();
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0 || (feed && ::pipe(inPipe) != 0)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return r;
    }
    // The terminal's slave side stays open here too, so that the master
    // never reports a hang-up before the child has opened it.
    int master = -1, slave = -1;
    if (options.stderrTerminal) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            (slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY)) < 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return r;
        }
    }
    std::vector<std::string> argv0 = {MpadecPath()};
    argv0.insert(argv0.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv0)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in =
            feed ? inPipe[0] : ::open(options.stdinFile.empty() ? "/dev/null" : options.stdinFile.c_str(), O_RDONLY);
        ::dup2(in, 0);
        if (feed)
            ::close(inPipe[1]);
        ::dup2(outPipe[1], 1);
        ::dup2(options.stderrTerminal ? slave : errPipe[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    std::thread feeder;
    if (feed) {
        ::close(inPipe[0]);
        // A child that stops reading early must not end the test by SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        feeder = std::thread([&options, fd = inPipe[1]] {
            // In pieces: the test process stays small (its size is in a
            // child's peak size from the fork on).
            std::ifstream in(options.stdinPipeFile, std::ios::binary);
            char buf[16384];
            bool open = true;
            while (open && in.read(buf, sizeof buf).gcount() > 0) {
                const size_t n = static_cast<size_t>(in.gcount());
                for (size_t done = 0; done < n;) {
                    const ssize_t w = ::write(fd, buf + done, n - done);
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0) {
                        open = false;
                        break;
                    }
                    done += static_cast<size_t>(w);
                }
            }
            ::close(fd);
        });
    }
    // Read the streams as they come so that no pipe fills up, until standard
    // output and (without a terminal) standard error are closed.
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {options.stderrTerminal ? -1 : errPipe[0], POLLIN, 0}, {master, POLLIN, 0}};
    std::string *sinks[3] = {&r.out, &r.err, &r.err};
    auto drain = [&](int timeoutMs) {
        if (::poll(fds, 3, timeoutMs) < 0)
            return;
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0)
                sinks[i]->append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                fds[i].fd = -1;
        }
    };
    while (fds[0].fd >= 0 || fds[1].fd >= 0)
        drain(200);
    int wstatus = 0;
    struct rusage usage = {};
    ::wait4(pid, &wstatus, 0, &usage);
    if (feeder.joinable())
        feeder.join();
    if (master >= 0) {
        // What the child wrote to the terminal before it ended.
        for (int i = 0; i < 50 && fds[2].fd >= 0; ++i) {
            const size_t before = r.err.size();
            drain(0);
            if (r.err.size() == before)
                break;
        }
        ::close(slave);
        ::close(master);
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.maxRssKb = usage.ru_maxrss;
    return r;
}

// The parts of a 16-bit WAV file that mpadec writes.
struct Wav {
    bool valid = false;
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> samples;  // interleaved
    size_t dataOffset = 0;         // where the samples begin
    uint32_t dataBytes = 0;        // the data chunk's size as told
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// The largest difference between two runs of samples; -1 when their lengths differ.
inline int MaxDifference(const std::vector<int16_t> &a, const std::vector<int16_t> &b) {
    if (a.size() != b.size())
        return -1;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i)
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

inline uint32_t Le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

inline Wav ParseWav(const Bytes &b) {
    Wav w;
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return w;
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const uint32_t size = Le32(b.data() + pos + 4);
        if (std::memcmp(b.data() + pos, "fmt ", 4) == 0 && pos + 24 <= b.size()) {
            w.channels = uint16_t(b[pos + 10] | b[pos + 11] << 8);
            w.rate = Le32(b.data() + pos + 12);
        } else if (std::memcmp(b.data() + pos, "data", 4) == 0) {
            const size_t bytes = std::min<size_t>(size, b.size() - pos - 8);
            w.dataOffset = pos + 8;
            w.dataBytes = size;
            w.samples.resize(bytes / 2);
            std::memcpy(w.samples.data(), b.data() + pos + 8, w.samples.size() * 2);
            w.valid = w.channels > 0;
            return w;
        }
        pos += 8 + size + (size & 1);
    }
    return w;
}

inline bool HaveTool(const char *name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A shell command's standard output, trailing newlines and spaces cut.
inline std::string Capture(const std::string &command) {
    std::string out;
    if (std::FILE *p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Makes dir/name.wav (the original) and dir/name.mp3 (lame) with
// mpadec_make_stream.sh; false when sox or lame are missing or fail.
inline bool MakeLameStream(const TempDir &dir, const std::string &name, long samples, int rate, int channels,
                           const std::string &lameOptions) {
    const std::string command = "'" + TestsDir() + "/mpadec_make_stream.sh' '" + (dir / name) + "' " +
                                std::to_string(samples) + " " + std::to_string(rate) + " " +
                                std::to_string(channels) + " " + lameOptions;
    return std::system(command.c_str()) == 0;
}

#define MPADEC_REQUIRE_ENCODER()                                                            \
    do {                                                                                    \
        if (!mpadec_test::HaveTool("lame") || !mpadec_test::HaveTool("sox"))                \
            GTEST_SKIP() << "lame and sox are needed to make the test streams";             \
    } while (0)

} // namespace mpadec_test
