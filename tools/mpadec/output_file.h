// Output destinations: a regular file is written under a temporary name and
// renamed into place only when complete; anything else (a pipe, /dev/null,
// standard output) is written in place; the null output discards everything.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mpadec {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // "-" is standard output. Returns false with error() set.
    bool Open(const std::string &path);
    // Accepts and discards every byte.
    void OpenNull();
    bool Write(const void *data, size_t bytes);
    // Rewrites bytes at the start when the destination can seek.
    bool Rewrite(const void *data, size_t bytes);
    bool Seekable() const { return m_seekable; }
    // Bytes at a byte offset of a seekable file, around the stream Write
    // writes through: Flush before the first, SeekTo before Write again.
    // Calls do not overlap. False with errno set; error() is left as it is
    // (ErrorText tells it).
    bool WriteAt(uint64_t offset, const void *data, size_t bytes);
    bool Flush();
    bool SeekTo(uint64_t offset);
    std::string ErrorText(int error) const;
    // Completes the file (rename into place); false with error() set.
    bool Commit();
    // Removes whatever was written under the temporary name.
    void Discard();
    const std::string &error() const { return m_error; }

private:
    std::FILE *m_file = nullptr;
    intptr_t m_native = -1; // m_file's, for WriteAt
    std::string m_path;
    std::string m_tempPath;
    bool m_seekable = false;
    bool m_stdout = false;
    bool m_null = false;
    int m_tempSlot = -1;  // registered for removal on a signal
    std::string m_error;
};

// The sample types written: 16, 24 and 32-bit integers, 32-bit float.
enum class OutputType { kInt16, kInt24, kInt32, kFloat };

// "16-bit", "24-bit", "32-bit", "32-bit float".
const char *OutputTypeName(OutputType type);
inline uint32_t OutputBytes(OutputType type) { return type == OutputType::kInt16 ? 2 : type == OutputType::kInt24 ? 3 : 4; }

struct PcmFormat {
    OutputType type = OutputType::kInt16;
    uint32_t rateHz = 0;
    uint16_t channels = 0;
    uint32_t FrameBytes() const { return OutputBytes(type) * channels; }
};

// The samples a type is made from: int16_t for 16-bit, int32_t for 32-bit,
// float for float and 24-bit. Writes n of them as the type's little-endian
// bytes (3 * n for 24-bit, else its size * n) to out.
void EncodeSamples(OutputType type, const void *in, size_t n, uint8_t *out);
// A float sample at full scale 1.0 as a 24-bit one, rounded half away from
// zero and saturated (NaN to the lowest value) as the decoder's 16 and
// 32-bit output is.
int32_t ToInt24(float f);

// A WAV header, written before the samples and again in place once their
// length is known. 16-bit samples are WAVE_FORMAT_PCM; 24 and 32-bit
// WAVE_FORMAT_EXTENSIBLE (more than 16 bits); float WAVE_FORMAT_IEEE_FLOAT
// with a fact chunk. A file whose sizes do not fit 32 bits is RF64, its
// sizes in a ds64 chunk; the room for that chunk is kept (as a JUNK chunk)
// where the length is not known up front but the header will be rewritten,
// so that a plain WAV can still become RF64 at the end.
class WavHeader {
public:
    // knownDataBytes: the sample bytes to come, -1 when not known;
    // rewritable: the header is written again at the end.
    WavHeader(const PcmFormat &format, int64_t knownDataBytes, bool rewritable);
    // The same size for every length.
    size_t Size() const;
    // The header for dataBytes of samples; -1: not known (every size at
    // its largest, as for a stream).
    std::vector<uint8_t> Make(int64_t dataBytes) const;
    // Whether dataBytes of samples make an RF64 file.
    bool IsRf64(int64_t dataBytes) const { return m_ds64Room && dataBytes >= 0 && !Fits(dataBytes, Size()); }
    // Whether a plain WAV with a header of headerBytes holds dataBytes of
    // samples: its RIFF size, the pad byte behind odd data included, a
    // 32-bit number.
    static bool Fits(int64_t dataBytes, size_t headerBytes);

private:
    size_t FormatBytes() const;
    PcmFormat m_format;
    bool m_ds64Room = false;
};

// Samples to an output as WAV or raw: the header, the samples' bytes, the
// pad byte behind odd data and the header's rewrite at the end.
class SampleWriter {
public:
    explicit SampleWriter(OutputFile &out) : m_out(out) {}
    // Writes the header (none when raw); knownFrames: the sample frames to
    // come, -1 when not known.
    bool Begin(const PcmFormat &format, bool raw, int64_t knownFrames);
    // frames sample frames of the format's channels, of the type's source
    // type (see EncodeSamples), in machine byte order.
    bool Write(const void *samples, int64_t frames);
    // frames sample frames that follow `at` sample frames written or placed
    // since Begin, written at their place (OutputFile::WriteAt, whose
    // rules hold). False with errno set.
    bool WriteAt(int64_t at, const void *samples, int64_t frames);
    // frames sample frames written by WriteAt: counted, and the output's
    // position moved past them.
    bool Placed(int64_t frames);
    // Raw output goes on in another format.
    void Reformat(const PcmFormat &format) { m_format = format; }
    // The pad byte and the header with the length written.
    bool Finish();
    int64_t Frames() const { return m_frames; }
    // Bytes before the samples (the header's), once begun.
    uint64_t DataStart() const { return m_dataStart; }
    const PcmFormat &Format() const { return m_format; }
    const std::string &error() const { return m_out.error(); }

private:
    OutputFile &m_out;
    PcmFormat m_format;
    bool m_raw = false;
    bool m_known = false;  // the length was told up front
    WavHeader m_header{PcmFormat(), -1, false};
    int64_t m_frames = 0;
    uint64_t m_dataStart = 0; // bytes before the samples
    std::vector<uint8_t> m_bytes;
    std::vector<uint8_t> m_placedBytes; // WriteAt's, apart from Write's
};

} // namespace mpadec
