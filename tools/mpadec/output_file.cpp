/*
 * Writes decoded samples as WAV or raw data, and lets a regular file appear under its final name
 * only once it is complete. SampleWriter places a WavHeader and then the samples, converted by
 * EncodeSamples where needed, through an OutputFile. The length may be unknown at the start, so
 * Finish rewrites the header on seekable output, which requires that its size never changes. Open
 * creates a temporary file for a regular path; Commit renames it, and Discard, also run by the
 * destructor, removes it.
 */
#include "output_file.h"

#include "interrupt.h"
#include "platform.h"

#include <cerrno>
#include <cstring>

namespace mpadec {

namespace {

// Stores byte by byte, so the result is little-endian on any host and p needs no alignment.
void Put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void Put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put64(uint8_t *p, uint64_t v) {
    Put32(p, uint32_t(v));
    Put32(p + 4, uint32_t(v >> 32));
}

bool BigEndianHost() {
    const uint16_t one = 1;
    return *reinterpret_cast<const uint8_t *>(&one) == 0;
}

// Serves both as the largest 32-bit chunk size and as the mark for a size that is unknown or held
// in the ds64 chunk.
const uint32_t kLargest = 0xFFFFFFFFu;
// The 28 bytes are three 64-bit sizes and a 32-bit table count.
const size_t kDs64Bytes = 8 + 28;  // the chunk, or the JUNK chunk keeping its room
const uint16_t kFormatPcm = 1, kFormatFloat = 3, kFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM's last 14 bytes (its first two are the format).
const uint8_t kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

} // namespace

const char *OutputTypeName(OutputType type) {
    switch (type) {
    case OutputType::kInt16: return "16-bit";
    case OutputType::kInt24: return "24-bit";
    case OutputType::kInt32: return "32-bit";
    case OutputType::kFloat: return "32-bit float";
    }
    return "?";
}

int32_t ToInt24(float f) {
    // As the decoder's 16-bit conversion: comparisons first, so that a NaN
    // or a huge value is never converted.
    const float v = f * 8388608.0f;
    // Rounds halves away from zero: 1.5 gives 2 and -1.5 gives -2. An input of 1.0 scales to
    // 8388608 and is held at 8388607. A NaN fails this comparison and the negated one below, and
    // so becomes -8388608.
    if (v > 0.0f)
        return !(v < 8388607.5f) ? 8388607 : int32_t(v + 0.5f);
    return !(v > -8388608.0f) ? -8388608 : int32_t(v - 0.5f);
}

// Here n counts samples, not sample frames. For 24-bit output the input is float and is packed to
// 3 bytes each; for the other types it already has the output's width, and at most the byte order
// changes.
void EncodeSamples(OutputType type, const void *in, size_t n, uint8_t *out) {
    if (type == OutputType::kInt24) {
        const float *f = static_cast<const float *>(in);
        for (size_t i = 0; i < n; ++i, out += 3) {
            const uint32_t v = static_cast<uint32_t>(ToInt24(f[i]));
            out[0] = uint8_t(v);
            out[1] = uint8_t(v >> 8);
            out[2] = uint8_t(v >> 16);
        }
        return;
    }
    const size_t bytes = OutputBytes(type);
    if (!BigEndianHost()) {
        std::memcpy(out, in, n * bytes);
        return;
    }
    const uint8_t *from = static_cast<const uint8_t *>(in);
    for (size_t i = 0; i < n; ++i, from += bytes, out += bytes)
        for (size_t b = 0; b < bytes; ++b)
            out[b] = from[bytes - 1 - b];
}

WavHeader::WavHeader(const PcmFormat &format, int64_t knownDataBytes, bool rewritable) : m_format(format) {
    // Room for a ds64 chunk where the length needs it, or may once known.
    m_ds64Room = knownDataBytes < 0 ? rewritable : !Fits(knownDataBytes, Size());
}

// The float form adds a 2-byte extension size to the basic 16 bytes; the extensible form adds 22
// bytes more to that, giving 40.
size_t WavHeader::FormatBytes() const {
    return m_format.type == OutputType::kInt16 ? 16 : m_format.type == OutputType::kFloat ? 18 : 40;
}

// The 16-bit header is 12 + 8 + 16 + 8 = 44 bytes, or 80 with the ds64 room. Make must fill
// exactly this many bytes, as the samples start right behind them.
size_t WavHeader::Size() const {
    return 12 + (m_ds64Room ? kDs64Bytes : 0) + 8 + FormatBytes() + (m_format.type == OutputType::kFloat ? 12 : 0) + 8;
}

// The RIFF size leaves out its own 8-byte chunk header but includes the pad byte after odd data.
// With a 44-byte header, 4294967258 data bytes fit, while 4294967259 need a pad and pass the limit
// by one. dataBytes must not be negative.
bool WavHeader::Fits(int64_t dataBytes, size_t headerBytes) {
    return uint64_t(dataBytes) + (dataBytes & 1) + headerBytes - 8 <= kLargest;
}

// Builds the complete header for a given data length. A negative length means unknown and leaves
// the 32-bit sizes at kLargest; with RF64 they also stay there, and the real sizes go into ds64.
std::vector<uint8_t> WavHeader::Make(int64_t dataBytes) const {
    std::vector<uint8_t> h(Size(), 0);
    const size_t size = h.size();
    const uint32_t frameBytes = m_format.FrameBytes();
    const bool rf64 = IsRf64(dataBytes);
    // The sizes of the RIFF chunk, the data and the sample frames.
    uint32_t riff = kLargest, data = kLargest, frames = kLargest;
    if (dataBytes >= 0 && !rf64) {
        uint64_t d = uint64_t(dataBytes);
        if (!Fits(dataBytes, size)) // no room for ds64: the most whole frames that fit
            d = (kLargest - (size - 8)) / frameBytes * frameBytes;
        riff = uint32_t(d + (d & 1) + size - 8);
        data = uint32_t(d);
        frames = uint32_t(d / frameBytes);
    }
    uint8_t *p = h.data();
    std::memcpy(p, rf64 ? "RF64" : "RIFF", 4);
    Put32(p + 4, riff);
    std::memcpy(p + 8, "WAVE", 4);
    p += 12;
    if (m_ds64Room) {
        // Both chunks take the same room, so a header written as JUNK can become ds64 later
        // without moving the samples.
        std::memcpy(p, rf64 ? "ds64" : "JUNK", 4);
        Put32(p + 4, 28);
        if (rf64) {
            const uint64_t d = uint64_t(dataBytes);
            Put64(p + 8, d + (d & 1) + size - 8);
            Put64(p + 16, d);
            Put64(p + 24, d / frameBytes);
            // (no table of other chunks' sizes)
        }
        p += kDs64Bytes;
    }
    const uint16_t bits = uint16_t(8 * OutputBytes(m_format.type));
    const uint16_t tag = m_format.type == OutputType::kInt16   ? kFormatPcm
                         : m_format.type == OutputType::kFloat ? kFormatFloat
                                                               : kFormatExtensible;
    std::memcpy(p, "fmt ", 4);
    Put32(p + 4, uint32_t(FormatBytes()));
    Put16(p + 8, tag);
    Put16(p + 10, m_format.channels);
    Put32(p + 12, m_format.rateHz);
    Put32(p + 16, m_format.rateHz * frameBytes);
    Put16(p + 20, uint16_t(frameBytes));
    Put16(p + 22, bits);
    if (tag != kFormatPcm)
        Put16(p + 24, tag == kFormatExtensible ? 22 : 0); // the extension's size
    if (tag == kFormatExtensible) {
        Put16(p + 26, bits);                                    // valid bits
        Put32(p + 28, m_format.channels == 1 ? 0x4u : 0x3u);    // front centre; front left and right
        // In the extensible form the real format opens the 16-byte subtype, and the fixed tail
        // completes it.
        Put16(p + 32, kFormatPcm);
        std::memcpy(p + 34, kSubtypeTail, sizeof kSubtypeTail);
    }
    p += 8 + FormatBytes();
    if (m_format.type == OutputType::kFloat) {
        std::memcpy(p, "fact", 4);
        Put32(p + 4, 4);
        Put32(p + 8, frames);
        p += 12;
    }
    std::memcpy(p, "data", 4);
    Put32(p + 4, data);
    return h;
}

// Starts a new output and fixes where its samples begin: 0 for raw, else right behind the header.
// A negative knownFrames means that the length is not known yet.
bool SampleWriter::Begin(const PcmFormat &format, bool raw, int64_t knownFrames) {
    m_format = format;
    m_raw = raw;
    m_frames = 0;
    m_known = knownFrames >= 0;
    m_dataStart = 0;
    if (raw)
        return true;
    m_header = WavHeader(format, knownFrames < 0 ? -1 : knownFrames * format.FrameBytes(), m_out.Seekable());
    const std::vector<uint8_t> h = m_header.Make(knownFrames < 0 ? -1 : knownFrames * format.FrameBytes());
    m_dataStart = h.size();
    return m_out.Write(h.data(), h.size());
}

// Puts samples at sample frame `at`, counted from the start of the data, without changing m_frames
// or the position of the stream. Placed must follow to count them.
bool SampleWriter::WriteAt(int64_t at, const void *samples, int64_t frames) {
    if (frames <= 0)
        return true;
    const uint64_t offset = m_dataStart + uint64_t(at) * m_format.FrameBytes();
    const size_t bytes = size_t(frames) * m_format.FrameBytes();
    if (m_format.type != OutputType::kInt24 && !BigEndianHost())
        return m_out.WriteAt(offset, samples, bytes);
    if (m_placedBytes.size() < bytes)
        m_placedBytes.resize(bytes);
    EncodeSamples(m_format.type, samples, size_t(frames) * m_format.channels, m_placedBytes.data());
    return m_out.WriteAt(offset, m_placedBytes.data(), bytes);
}

// Adds frames already stored by WriteAt and moves the stream behind them, so that a later Write or
// the pad byte lands there. After 1000 frames of 4 bytes behind a 44-byte header, that is offset
// 4044.
bool SampleWriter::Placed(int64_t frames) {
    m_frames += frames;
    return m_out.SeekTo(m_dataStart + uint64_t(m_frames) * m_format.FrameBytes());
}

bool SampleWriter::Write(const void *samples, int64_t frames) {
    if (frames <= 0)
        return true;
    const size_t n = size_t(frames) * m_format.channels;
    const size_t bytes = size_t(frames) * m_format.FrameBytes();
    m_frames += frames;
    // Little-endian machines write 16, 32-bit and float samples as they are.
    if (m_format.type != OutputType::kInt24 && !BigEndianHost())
        return m_out.Write(samples, bytes);
    if (m_bytes.size() < bytes)
        m_bytes.resize(bytes);
    EncodeSamples(m_format.type, samples, n, m_bytes.data());
    return m_out.Write(m_bytes.data(), bytes);
}

bool SampleWriter::Finish() {
    if (m_raw)
        return true;
    // The pad byte is not part of this length: three 24-bit mono frames give 9 data bytes, and a
    // tenth is written only to keep the chunk even.
    const int64_t dataBytes = m_frames * m_format.FrameBytes();
    // (A stream of unknown length gets none: nothing tells where it ends.)
    if ((dataBytes & 1) != 0 && (m_known || m_out.Seekable())) {
        const uint8_t pad = 0;
        if (!m_out.Write(&pad, 1))
            return false;
    }
    if (!m_out.Seekable())
        return true;
    const std::vector<uint8_t> h = m_header.Make(dataBytes);
    return m_out.Rewrite(h.data(), h.size());
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string &path) {
    m_path = path;
    if (path == "-") {
        m_file = stdout;
        m_stdout = true;
        m_seekable = false;
        return true;
    }
    FileStatus st;
    if (StatPath(path, &st) && !st.regular) {
        // A device or pipe: write in place, never replace it.
        m_file = OpenPath(path, "wb");
        if (m_file == nullptr) {
            m_error = "cannot write '" + path + "': " + std::strerror(errno);
            return false;
        }
        m_seekable = false;
        return true;
    }
    std::string temp;
    m_file = CreateTempFile(path, &temp);
    if (m_file == nullptr) {
        m_error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    m_tempPath = temp;
    // The slot is -1 when the path could not be registered; UnregisterTempFile ignores that value.
    m_tempSlot = RegisterTempFile(temp.c_str());
    m_seekable = true;
    m_native = NativeFile(m_file);
    // The buffer size has to be set before the first operation on the stream.
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
    return true;
}

void OutputFile::OpenNull() {
    m_path = "(null)";
    m_null = true;
    m_seekable = false;
}

bool OutputFile::Write(const void *data, size_t bytes) {
    if (bytes == 0 || m_null)
        return true;
    if (std::fwrite(data, 1, bytes, m_file) != bytes) {
        m_error = "cannot write '" + m_path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

// Goes through the native handle and past the stdio buffer, so bytes passed to Write may still be
// waiting there until Flush. A failure does not set m_error, unlike in Write.
bool OutputFile::WriteAt(uint64_t offset, const void *data, size_t bytes) {
    return bytes == 0 || m_null || WriteFileAt(m_native, offset, data, bytes);
}

bool OutputFile::Flush() {
    if (m_null || std::fflush(m_file) == 0)
        return true;
    m_error = ErrorText(errno);
    return false;
}

bool OutputFile::SeekTo(uint64_t offset) {
    if (m_null || SeekFile(m_file, offset))
        return true;
    m_error = ErrorText(errno);
    return false;
}

std::string OutputFile::ErrorText(int error) const {
    return "cannot write '" + m_path + "': " + std::strerror(error);
}

// Overwrites the start of the file and returns to its end. Output that cannot seek keeps what was
// first written, and that counts as success.
bool OutputFile::Rewrite(const void *data, size_t bytes) {
    if (!m_seekable)
        return true;
    if (std::fseek(m_file, 0, SEEK_SET) != 0 || std::fwrite(data, 1, bytes, m_file) != bytes ||
        std::fseek(m_file, 0, SEEK_END) != 0) {
        m_error = "cannot write '" + m_path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

// Finishes the output and gives the file its final name. Without this call the destructor discards
// the temporary file, and an existing file at the path stays as it was.
bool OutputFile::Commit() {
    if (m_null)
        return true;
    if (m_file == nullptr)
        return false;
    bool ok = std::fflush(m_file) == 0;
    if (!ok)
        m_error = "cannot write '" + m_path + "': " + std::strerror(errno);
    if (m_stdout) {
        m_file = nullptr;
        return ok;
    }
    // The file is closed even after a failed flush, whose message is then kept. Closing can itself
    // report a write error, so the rename waits for it.
    if (std::fclose(m_file) != 0 && ok) {
        ok = false;
        m_error = "cannot write '" + m_path + "': " + std::strerror(errno);
    }
    m_file = nullptr;
    if (!m_tempPath.empty()) {
        if (ok && !RenameOver(m_tempPath, m_path)) {
            ok = false;
            m_error = "cannot write '" + m_path + "': " + std::strerror(errno);
        }
        if (!ok)
            RemoveFile(m_tempPath.c_str());
        // The slot is given up only after the rename or removal, so a signal before that still
        // finds the temporary path registered.
        UnregisterTempFile(m_tempSlot);
        m_tempSlot = -1;
        m_tempPath.clear();
    }
    return ok;
}

// May be called repeatedly and after Commit, since both leave m_file null and m_tempPath empty.
// Standard output is not closed, and a device or pipe is closed but never removed.
void OutputFile::Discard() {
    if (m_file != nullptr && !m_stdout)
        std::fclose(m_file);
    m_file = nullptr;
    if (!m_tempPath.empty()) {
        RemoveFile(m_tempPath.c_str());
        UnregisterTempFile(m_tempSlot);
        m_tempSlot = -1;
        m_tempPath.clear();
    }
}

} // namespace mpadec
