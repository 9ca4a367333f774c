// A fuzzing host: drives the eight exported functions the way hosts do and
// checks, after every call, that the library kept to the offered ranges and
// that its results and position moves agree.
//
// Input layout: the first kControlBytes bytes steer the host (piece sizes,
// output room, which call comes next, how many contexts); the rest is the
// stream. Once the control bytes are used up, decisions continue from a
// generator seeded by them, so every input is a complete, repeatable session.
//
// Header-only so that the fuzz targets and the corpus replay test share it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/memory.h"
#include "mpegaudio.h"

namespace fuzzhost {

// Plays a host program against the decoder and returns the first broken rule as text, empty when
// there is none. RunSession splits the input into a Control, which answers the decisions, and a
// stream that Session feeds piecewise to one to three contexts. A decoding call works on a private
// copy of its context's pending bytes; its results are checked and hashed, then the bytes it moved
// past are dropped, in that order because the checks compare with them. Finish closes the contexts
// and folds their hashes into a digest, so that two runs can be compared.
const size_t kControlBytes = 32;

// The profile sets the number of contexts, the number of steps and the mix of calls in Step.
// Allocation failures are armed under kApi only.
enum Profile {
    kApi,    // every call in random order, allocation failures, several contexts
    kDecode, // mostly feeding and decoding, to reach deep into the layers
};

struct SessionOptions {
    Profile profile = kApi;
    int32_t forceLayer = 0; // 1..3: every sync word's layer code is rewritten to this layer
    // DecodeReset is replaced by DecodeTerm and DecodeInit: after a reset a
    // context must decode exactly as a new one.
    bool resetByRenew = false;
};

namespace detail {

// Put into a counter before a call, so that a counter still holding it afterwards was not written.
const int32_t kSentinel = 0x7EADBEEF;
// Guard bytes on each side of the output room. The front guard gives up one to three of them when
// the room has to start misaligned.
const size_t kCanary = 16;
const uint8_t kCanaryByte = 0xA5;
const uint8_t kRoomByte = 0x5A;

// Source of the session's decisions. It keeps the pointer, not a copy, so the data must outlive
// it. Two objects built on the same bytes give the same answers as long as they are asked the same
// questions in the same order, which the second run in RunSession relies on.
class Control {
public:
    Control(const uint8_t *data, size_t size) : m_data(data), m_size(size) {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        // Every control byte goes into the seed, so inputs that differ in any of them normally
        // part ways once the bytes are used up. With no control bytes the seed is a constant and
        // the session depends on the stream alone.
        for (size_t i = 0; i < size; ++i)
            h = (h ^ data[i]) * 0x100000001B3ull;
        m_state = h;
    }
    uint32_t Byte() {
        if (m_pos < m_size)
            return m_data[m_pos++];
        return static_cast<uint32_t>(Next() >> 56);
    }
    // Uniform enough below n (n >= 1).
    uint32_t Below(uint32_t n) {
        // One byte can only cover ranges up to 256, so a larger n draws from the generator and
        // leaves the control bytes for later decisions. Example: byte 200 with n = 24 gives 200 %
        // 24 = 8, which Step under kApi runs as DecodeOne.
        if (n <= 256 && m_pos < m_size)
            return Byte() % n;
        return static_cast<uint32_t>(Next() % n);
    }
    bool Chance(uint32_t inN) { return Below(inN) == 0; }

private:
    uint64_t Next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
    uint64_t m_state;
};

// Input handed to one call: the host's unconsumed bytes in an allocation of
// exactly their size, so a read past end (or before the start) is a heap
// overflow for the address sanitizer.
class ExactInput {
public:
    explicit ExactInput(const std::vector<uint8_t> &bytes) : m_size(bytes.size()) {
        // malloc(0) may return null, so an empty input still gets one byte. That keeps begin() a
        // real address equal to end(); the null range is a separate case, tried by NullRange.
        m_buf = static_cast<uint8_t *>(std::malloc(m_size ? m_size : 1));
        if (m_size)
            std::memcpy(m_buf, bytes.data(), m_size);
        // An empty range starts at the block's first byte; its end is that
        // same address, so nothing may be read at all.
    }
    ~ExactInput() { std::free(m_buf); }
    ExactInput(const ExactInput &) = delete;
    ExactInput &operator=(const ExactInput &) = delete;
    const uint8_t *begin() const { return m_buf; }
    const uint8_t *end() const { return m_buf + m_size; }
    // The vector must still hold what it held at construction, so this has to run before Consume
    // erases from it.
    bool Unchanged(const std::vector<uint8_t> &bytes) const {
        return m_size == 0 || std::memcmp(m_buf, bytes.data(), m_size) == 0;
    }

private:
    uint8_t *m_buf;
    size_t m_size;
};

// Whether n bytes at p all hold value; block-wise, so that the check costs
// little next to the decoding.
inline bool Filled(const uint8_t *p, size_t n, uint8_t value) {
    static uint8_t pattern[2][4096];
    static bool ready = false;
    if (!ready) {
        std::memset(pattern[0], kCanaryByte, sizeof(pattern[0]));
        std::memset(pattern[1], kRoomByte, sizeof(pattern[1]));
        ready = true;
    }
    const uint8_t *ref = pattern[value == kCanaryByte ? 0 : 1];
    for (size_t done = 0; done < n;) {
        const size_t chunk = n - done < sizeof(pattern[0]) ? n - done : sizeof(pattern[0]);
        if (std::memcmp(p + done, ref, chunk) != 0)
            return false;
        done += chunk;
    }
    return true;
}

// Output room surrounded by canaries; the room itself is pre-filled so that
// bytes written beyond the reported count show up.
class GuardedOutput {
public:
    // The front guard is shortened by misalign, which moves the room off malloc's alignment:
    // misalign 3 leaves 13 guard bytes, so the room starts at an odd address. misalign must not
    // exceed kCanary, or the unsigned subtraction wraps.
    GuardedOutput(size_t room, size_t misalign) : m_room(room), m_front(kCanary - misalign) {
        m_buf = static_cast<uint8_t *>(std::malloc(m_front + room + kCanary));
        std::memset(m_buf, kCanaryByte, m_front);
        std::memset(m_buf + m_front, kRoomByte, room);
        std::memset(m_buf + m_front + room, kCanaryByte, kCanary);
    }
    ~GuardedOutput() { std::free(m_buf); }
    GuardedOutput(const GuardedOutput &) = delete;
    GuardedOutput &operator=(const GuardedOutput &) = delete;
    uint8_t *begin() const { return m_buf + m_front; }
    uint8_t *end() const { return m_buf + m_front + m_room; }
    bool CanariesIntact() const {
        return Filled(m_buf, m_front, kCanaryByte) && Filled(end(), kCanary, kCanaryByte);
    }
    // Nothing written from p up to the end of the room.
    bool UntouchedFrom(const uint8_t *p) const { return Filled(p, static_cast<size_t>(end() - p), kRoomByte); }

private:
    uint8_t *m_buf;
    size_t m_room;
    size_t m_front;
};

// A code added to the library's interface has to be added here too, or CheckError reports it as a
// violation.
inline bool ValidErrorCode(int32_t e) {
    return e == 0 || e == MPEGAUDIO_E_HUFFMAN || e == MPEGAUDIO_E_BOUND || e == MPEGAUDIO_E_RESERVOIR ||
           e == MPEGAUDIO_E_BLOCKTYPE || e == MPEGAUDIO_E_NOMEMORY || e == MPEGAUDIO_E_OUTPUT ||
           e == MPEGAUDIO_E_CRC;
}

// The sizes are 384, 576 and 1152 sample frames of 4 bytes each. Zero is allowed because a frame
// may give no output and a size query may find no frame.
inline bool ValidFrameOutput(int32_t bytes) { return bytes == 0 || bytes == 1536 || bytes == 2304 || bytes == 4608; }

inline bool ValidRate(int32_t hz) {
    return hz == 0 || hz == 8000 || hz == 11025 || hz == 12000 || hz == 16000 || hz == 22050 || hz == 24000 ||
           hz == 32000 || hz == 44100 || hz == 48000;
}

// A sync word: the 12-bit 0xFFF, or MPEG 2.5's 11 bits with ID 0 and Layer III.
inline bool IsSyncWord(const uint8_t *p) {
    // Reads two bytes, so the caller must make sure both are there. FF FB passes by the first test
    // and FF E3 by the second; FF E4 passes neither.
    return p[0] == 0xFF && ((p[1] & 0xF0) == 0xF0 || (p[1] & 0xFE) == 0xE2);
}

// One decoder handle with the host's side of its stream. Each context reads the same stream at its
// own pace through fed. pending plays the host's input buffer: Append adds at its back, Consume
// removes at its front.
struct HostContext {
    MpegAudioHandle h = nullptr;
    std::vector<uint8_t> pending; // appended and not yet consumed
    size_t fed = 0;               // stream bytes appended so far
    int32_t error = 0;            // fatal error reported after the last call
    uint64_t pcmHash = 0xCBF29CE484222325ull;
    uint64_t pcmBytes = 0;
    uint64_t callHash = 0; // results, counters and position moves of every call
};

// Runs the calls and keeps the verdict. It holds references to the options, the control and the
// stream, so all three must outlive it. Run is meant to be called once per object, since the
// fault, the operation count and the failure flag are not cleared.
class Session {
public:
    Session(const SessionOptions &options, Control &control, const std::vector<uint8_t> &stream)
        : m_opt(options), m_ctl(control), m_stream(stream) {}

    bool FailuresInjected() const { return m_failuresInjected; }

    // Returns the first violation, or an empty string.
    std::string Run(uint64_t *pDigest) {
        // Comes before the first DecodeInit, because Finish expects the count of live blocks to be
        // zero at the end.
        AllocHooks::ResetCounters();
        // Below(3) gives one to three contexts under kApi, Below(2) one or two under kDecode. A
        // first control byte of 0x1F, for example, gives 31 % 3 = 1 and so two contexts.
        const int32_t contexts = 1 + static_cast<int32_t>(m_ctl.Below(m_opt.profile == kApi ? 3 : 2));
        m_ctx.resize(contexts);
        for (HostContext &c : m_ctx)
            if (!Init(c))
                return Finish(pDigest);
        NullHandleCalls();
        const uint32_t ops = m_opt.profile == kApi ? 8 + m_ctl.Below(96) : 4 + m_ctl.Below(48);
        // Each step works on a context drawn anew, so calls on different handles interleave and
        // state shared between handles would show up in the results. The first fault ends the
        // loop.
        for (uint32_t i = 0; i < ops && m_fault.empty(); ++i)
            Step(m_ctx[m_ctl.Below(static_cast<uint32_t>(m_ctx.size()))]);
        for (HostContext &c : m_ctx)
            if (m_fault.empty())
                Flush(c);
        return Finish(pDigest);
    }

private:
    // Every way out of Run passes here, so handles are closed after a fault as well. The digest
    // covers each context's samples, their byte count and its call results, and it depends on the
    // order of the contexts.
    std::string Finish(uint64_t *pDigest) {
        // Disarms a pending allocation failure first, so that none can strike while the contexts
        // are being closed.
        AllocHooks::FailAt(0);
        uint64_t digest = 0;
        for (HostContext &c : m_ctx) {
            digest = (digest * 31 + c.pcmHash + c.pcmBytes) * 31 + c.callHash;
            if (c.h != nullptr && MpegAudio_DecodeTerm(c.h) != 1)
                Fault("DecodeTerm did not return 1");
            c.h = nullptr;
        }
        // Leaks are looked for only when nothing else went wrong, and only after all handles are
        // closed. An earlier fault is kept as the more useful message.
        if (m_fault.empty() && AllocHooks::Available() && AllocHooks::LiveBlocks() != 0)
            Fault("blocks still allocated after every context was terminated: " +
                  std::to_string(AllocHooks::LiveBlocks()));
        if (pDigest != nullptr)
            *pDigest = digest;
        return m_fault;
    }

    // Keeps the first fault only, since later ones are often its consequences. The operation
    // number counts calls of Step: it is 0 before the first step and stays at the last one during
    // Flush.
    void Fault(const std::string &what) {
        if (m_fault.empty())
            m_fault = what + " (op " + std::to_string(m_op) + ")";
    }

    // Starts the context from blank, dropping its pending bytes and hashes, so a caller that wants
    // to keep them must save them first, as Renew does. A null handle is a fault unless this
    // session has armed an allocation failure.
    bool Init(HostContext &c) {
        c = HostContext();
        c.h = MpegAudio_DecodeInit();
        if (c.h == nullptr && !m_failuresInjected)
            Fault("DecodeInit returned null without an allocation failure");
        return c.h != nullptr;
    }

    // Runs in about one session in eight. DecodeTerm must accept null and return 1, the other
    // calls must return -1. The sentinels and the two positions then show that none of them wrote
    // anything before it refused.
    void NullHandleCalls() {
        if (!m_ctl.Chance(8))
            return;
        const uint8_t byte = 0xFF;
        const uint8_t *read = &byte;
        int32_t a = kSentinel, b = kSentinel;
        uint8_t out[4];
        uint8_t *write = out;
        if (MpegAudio_DecodeTerm(nullptr) != 1 || MpegAudio_DecodeReset(nullptr) != -1 ||
            MpegAudio_DecodeGetFatalError(nullptr) != -1 ||
            MpegAudio_DecodeInfo(nullptr, &read, &byte + 1, nullptr, nullptr) != -1 ||
            MpegAudio_DecodeSkip(nullptr, &read, &byte + 1, &a) != -1 ||
            MpegAudio_DecodeOne(nullptr, &read, &byte + 1, &a, &write, out + 4, &b) != -1 ||
            MpegAudio_Decode(nullptr, &read, &byte + 1, &a, &write, out + 4, &b) != -1)
            Fault("a call with a null handle did not return its documented result");
        if (read != &byte || write != out || a != kSentinel || b != kSentinel)
            Fault("a call with a null handle moved a position or wrote a counter");
    }

    // Mixes pieces shorter than a frame header with pieces of many frames and the whole rest. A
    // size of 0 can occur, so a call may see the same input twice. The result is cut to what is
    // left, which Append relies on.
    size_t PieceSize(const HostContext &c) {
        const size_t left = m_stream.size() - c.fed;
        size_t n;
        switch (m_ctl.Below(6)) {
        case 0: n = m_ctl.Below(5); break;
        case 1: n = m_ctl.Below(64); break;
        case 2: n = m_ctl.Below(700); break;
        case 3: n = m_ctl.Below(5000); break;
        case 4: n = 1 + m_ctl.Below(2000); break;
        default: n = left; break;
        }
        return n < left ? n : left;
    }

    // Picks 0 to 14 take a size at or next to a frame's output size, where an error by one byte
    // would show. 15 and 16 give one to four full frames, with a ragged end half the time; 17 and
    // 18 give any size below 20000, made odd half the time; 19 gives room for twelve full frames,
    // 55296 bytes.
    size_t OutputRoom() {
        static const size_t kRooms[] = {0, 1, 3, 4, 1535, 1536, 1537, 2303, 2304, 2305, 4607, 4608, 4609, 9215, 9216};
        const uint32_t pick = m_ctl.Below(20);
        if (pick < sizeof(kRooms) / sizeof(kRooms[0]))
            return kRooms[pick];
        if (pick < 17)
            return 4608 * (1 + m_ctl.Below(4)) + (m_ctl.Chance(2) ? 0 : m_ctl.Below(4608));
        if (pick < 19)
            return m_ctl.Below(20000) | (m_ctl.Chance(2) ? 1u : 0u);
        return 4608 * 12;
    }

    // n must not exceed the stream bytes not yet fed. PieceSize and Flush both keep to that.
    void Append(HostContext &c, size_t n) {
        c.pending.insert(c.pending.end(), m_stream.begin() + static_cast<long>(c.fed),
                         m_stream.begin() + static_cast<long>(c.fed + n));
        c.fed += n;
    }

    // Drops the bytes before the read position and keeps the rest for the next call, as a real
    // host would. The position must have passed CheckInput, or the erased range would be invalid.
    void Consume(HostContext &c, const ExactInput &in, const uint8_t *read) {
        c.pending.erase(c.pending.begin(), c.pending.begin() + (read - in.begin()));
    }

    // The eight-byte grouping starts again with each call, so the hash depends on how the samples
    // were split between calls and on the machine's byte order. That is enough for comparing two
    // runs of one session, but it is no fingerprint of the decoded audio.
    void TakePcm(HostContext &c, const uint8_t *from, const uint8_t *to) {
        // Eight bytes at a time; the tail, if any, byte by byte.
        const uint8_t *p = from;
        for (; to - p >= 8; p += 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            c.pcmHash = (c.pcmHash ^ word) * 0x100000001B3ull;
        }
        for (; p < to; ++p)
            c.pcmHash = (c.pcmHash ^ *p) * 0x100000001B3ull;
        c.pcmBytes += static_cast<uint64_t>(to - from);
    }

    static void Log(HostContext &c, long long a, long long b = 0, long long d = 0, long long e = 0) {
        // The added 1 makes zeros count: starting from 0, a logged 0 gives (0 ^ 0) * k + 1 = 1.
        // Without it, leading calls that return only zeros would leave no trace.
        for (long long v : {a, b, d, e})
            c.callHash = (c.callHash ^ static_cast<uint64_t>(v)) * 0x100000001B3ull + 1;
    }

    // What every stream-reading call must leave behind.
    bool CheckInput(const HostContext &c, const ExactInput &in, const uint8_t *read, const char *call) {
        // The range is tested first because the callers go on to erase up to this position and to
        // subtract from it. They return at once when this check fails.
        if (read < in.begin() || read > in.end()) {
            Fault(std::string(call) + ": read position left the offered input");
            return false;
        }
        if (!in.Unchanged(c.pending)) {
            Fault(std::string(call) + ": the input bytes were modified");
            return false;
        }
        return true;
    }

    // Fatal error after a call: a valid code, stable while latched, and only
    // the codes this session can cause.
    void CheckError(HostContext &c, const char *call) {
        const int32_t e = MpegAudio_DecodeGetFatalError(c.h);
        if (!ValidErrorCode(e))
            Fault(std::string(call) + ": fatal error code " + std::to_string(e) + " is not a documented code");
        else if (c.error != 0 && e != c.error)
            Fault(std::string(call) + ": latched error " + std::to_string(c.error) + " changed to " +
                  std::to_string(e) + " without a reset");
        else if (e == MPEGAUDIO_E_OUTPUT)
            Fault(std::string(call) + ": output error although the room for whole frames is checked first");
        else if (e == MPEGAUDIO_E_NOMEMORY && !m_failuresInjected)
            Fault(std::string(call) + ": out-of-memory error without an allocation failure");
        // Stored for the next call: while it is not 0, that call may neither decode a frame nor
        // report a size, a header or a sync word.
        c.error = e;
    }

    // Arms a failure at one of the next six allocations in about one call of 24. The flag is set
    // even if the call makes too few allocations to reach it. Callers disarm with FailAt(0) right
    // after the call. Where the hooks are not available no decision is drawn, so the same input
    // then takes another course.
    void MaybeInjectFailure() {
        if (m_opt.profile == kApi && AllocHooks::Available() && m_ctl.Chance(24)) {
            AllocHooks::FailAt(1 + static_cast<int32_t>(m_ctl.Below(6)));
            m_failuresInjected = true;
        }
    }

    void Step(HostContext &c) {
        ++m_op;
        // The number of cases and the bound given to Below belong together. Under kApi 9 of 24
        // numbers decode and 5 append; under kDecode 10 of 20 decode and 6 append. Changing a
        // bound or moving a case gives saved inputs another meaning.
        const uint32_t op = m_ctl.Below(m_opt.profile == kApi ? 24 : 20);
        if (m_opt.profile == kApi) {
            switch (op) {
            case 0: case 1: case 2: case 3: case 4: Append(c, PieceSize(c)); return;
            case 5: case 6: case 7: Decode(c, false); return;
            case 8: case 9: Decode(c, true); return;
            case 10: case 11: SizeQuery(c); return;
            case 12: case 13: Info(c); return;
            case 14: case 15: Skip(c); return;
            case 16: Reset(c); return;
            case 17: Renew(c); return;
            case 18: CheckError(c, "DecodeGetFatalError"); return;
            case 19: if (m_ctl.Chance(4)) NullRange(c); return;
            default: Decode(c, m_ctl.Chance(2)); return;
            }
        }
        switch (op) {
        case 0: case 1: case 2: case 3: case 4: case 5: Append(c, PieceSize(c)); return;
        case 6: SizeQuery(c); return;
        case 7: Info(c); return;
        case 8: Skip(c); return;
        case 9: if (m_ctl.Chance(4)) Reset(c); return;
        case 10: case 11: case 12: Decode(c, true); return;
        default: Decode(c, false); return;
        }
    }

    // MpegAudio_Decode (one = false) or MpegAudio_DecodeOne (one = true).
    // Returns the frames decoded, or -1 after a fault.
    int32_t Decode(HostContext &c, bool one, size_t room = 0, bool chosen = false) {
        const char *call = one ? "DecodeOne" : "Decode";
        if (!chosen)
            room = OutputRoom();
        MaybeInjectFailure();
        const int32_t errorBefore = c.error;
        ExactInput in(c.pending);
        // In one call of four the output starts one to three bytes off alignment, so the decoder
        // may not assume that it can store whole samples at aligned addresses.
        GuardedOutput out(room, m_ctl.Chance(4) ? 1 + m_ctl.Below(3) : 0);
        const uint8_t *read = in.begin();
        uint8_t *write = out.begin();
        int32_t consumed = kSentinel, produced = kSentinel;
        const int32_t r = one ? MpegAudio_DecodeOne(c.h, &read, in.end(), &consumed, &write, out.end(), &produced)
                              : MpegAudio_Decode(c.h, &read, in.end(), &consumed, &write, out.end(), &produced);
        AllocHooks::FailAt(0);
        if (!CheckInput(c, in, read, call))
            return -1;
        if (!out.CanariesIntact()) {
            Fault(std::string(call) + ": wrote outside the offered output");
            return -1;
        }
        // Has to come before the check of the untouched room, which takes its length from this
        // position.
        if (write < out.begin() || write > out.end()) {
            Fault(std::string(call) + ": write position left the offered output");
            return -1;
        }
        if (!out.UntouchedFrom(write)) {
            Fault(std::string(call) + ": wrote beyond the reported output");
            return -1;
        }
        const long long readDelta = read - in.begin();
        const long long writeDelta = write - out.begin();
        if (r < 0 || (one && r > 1)) {
            Fault(std::string(call) + ": result " + std::to_string(r) + " out of range");
            return -1;
        }
        // Counters left alone are accepted only as a pair, and only when no frame and no output is
        // reported. One written and one untouched is a fault.
        if (consumed == kSentinel || produced == kSentinel) {
            // No decoder: nothing decoded, counters untouched.
            if (consumed != produced || r != 0 || writeDelta != 0) {
                Fault(std::string(call) + ": counters not written although something was decoded");
                return -1;
            }
        } else {
            // The output comes in stereo sample frames of two 16-bit values, hence the multiple of
            // 4.
            if (produced != writeDelta || produced < 0 || produced % 4 != 0) {
                Fault(std::string(call) + ": produced " + std::to_string(produced) + " but the write position moved " +
                      std::to_string(writeDelta));
                return -1;
            }
            // consumed may be smaller than the move, because the read position also passes bytes
            // that belong to no decoded frame. It must never be larger.
            if (consumed < 0 || consumed > readDelta) {
                Fault(std::string(call) + ": consumed " + std::to_string(consumed) +
                      " but the read position moved " + std::to_string(readDelta));
                return -1;
            }
            // A frame has at least its 4 header bytes, so three frames must have consumed 12 or
            // more.
            if (static_cast<long long>(consumed) < 4ll * r) {
                Fault(std::string(call) + ": a decoded frame consumed less than its header");
                return -1;
            }
            // Decode may produce up to 4608 bytes per frame, so two frames allow 9216. DecodeOne
            // must give exactly one of the frame sizes or 0, as a frame can count as decoded
            // without output.
            if (static_cast<long long>(produced) > 4608ll * r || (one && !ValidFrameOutput(produced))) {
                Fault(std::string(call) + ": produced " + std::to_string(produced) + " bytes for " +
                      std::to_string(r) + " frames");
                return -1;
            }
            if (r == 0 && (consumed > readDelta || produced != 0)) {
                Fault(std::string(call) + ": nothing decoded but output reported");
                return -1;
            }
        }
        // Uses the error from before the call: a call may decode some frames and then latch an
        // error, but one that starts with an error must give nothing until a reset.
        if (errorBefore != 0 && (r != 0 || writeDelta != 0)) {
            Fault(std::string(call) + ": decoded although an error was latched");
            return -1;
        }
        TakePcm(c, out.begin(), write);
        Log(c, r, consumed, produced, readDelta);
        Consume(c, in, read);
        CheckError(c, call);
        // A frame whose check word fails is never counted as decoded.
        if (one && r == 1 && errorBefore == 0 && c.error == MPEGAUDIO_E_CRC)
            Fault("DecodeOne: a frame with a failed check word was reported decoded");
        return m_fault.empty() ? r : -1;
    }

    // Decode or DecodeOne with a null write position or end: the frame's size.
    void SizeQuery(HostContext &c) {
        const bool one = m_ctl.Chance(2);
        const uint32_t variant = m_ctl.Below(3);
        MaybeInjectFailure();
        ExactInput in(c.pending);
        uint8_t spare[8] = {};
        uint8_t *writeVar = variant == 0 ? nullptr : spare;
        uint8_t **pWrite = variant == 0 ? nullptr : &writeVar;
        uint8_t *writeEnd = variant == 1 ? nullptr : spare + sizeof(spare);
        if (variant == 2)
            pWrite = nullptr;
        const uint8_t *read = in.begin();
        int32_t consumed = kSentinel, produced = kSentinel;
        const int32_t r = one ? MpegAudio_DecodeOne(c.h, &read, in.end(), &consumed, pWrite, writeEnd, &produced)
                              : MpegAudio_Decode(c.h, &read, in.end(), &consumed, pWrite, writeEnd, &produced);
        AllocHooks::FailAt(0);
        if (!CheckInput(c, in, read, "size query"))
            return;
        if (!ValidFrameOutput(r))
            Fault("size query: result " + std::to_string(r) + " is not a frame's output size");
        else if (consumed != kSentinel || produced != kSentinel)
            Fault("size query: counters written");
        else if (writeVar != (variant == 0 ? nullptr : spare))
            Fault("size query: write position moved");
        else if (c.error != 0 && r != 0)
            Fault("size query: a size reported although an error was latched");
        Log(c, r, read - in.begin());
        Consume(c, in, read);
        CheckError(c, "size query");
    }

    void Info(HostContext &c) {
        MaybeInjectFailure();
        ExactInput in(c.pending);
        MpegAudioInfo info;
        MpegAudioHeader header;
        // Both records are filled with a known byte, padding included, so that the whole-record
        // comparison below finds any write when the call returns 0.
        std::memset(&info, 0x7E, sizeof(info));
        std::memset(&header, 0x7E, sizeof(header));
        MpegAudioInfo *pInfo = m_ctl.Chance(4) ? nullptr : &info;
        MpegAudioHeader *pHeader = m_ctl.Chance(4) ? nullptr : &header;
        const uint8_t *read = in.begin();
        const int32_t r = MpegAudio_DecodeInfo(c.h, &read, in.end(), pInfo, pHeader);
        AllocHooks::FailAt(0);
        if (!CheckInput(c, in, read, "DecodeInfo"))
            return;
        MpegAudioInfo untouchedInfo;
        MpegAudioHeader untouchedHeader;
        std::memset(&untouchedInfo, 0x7E, sizeof(untouchedInfo));
        std::memset(&untouchedHeader, 0x7E, sizeof(untouchedHeader));
        if (r != 0 && r != 1) {
            Fault("DecodeInfo: result " + std::to_string(r) + " out of range");
        } else if (r == 0) {
            if (std::memcmp(&info, &untouchedInfo, sizeof(info)) != 0 ||
                std::memcmp(&header, &untouchedHeader, sizeof(header)) != 0)
                Fault("DecodeInfo: records written although it returned 0");
        } else if (c.error != 0) {
            Fault("DecodeInfo: a header reported although an error was latched");
        } else {
            // Looks at the stream from where the call left the read position, so it must run
            // before Consume.
            CheckInfo(read, in.end(), pInfo, pHeader);
            Log(c, pInfo ? pInfo->output_bytes : -1, pHeader ? pHeader->mode : -1);
        }
        Log(c, r, read - in.begin());
        Consume(c, in, read);
        CheckError(c, "DecodeInfo");
    }

    // The records describe the first sync word at or after the read position.
    void CheckInfo(const uint8_t *read, const uint8_t *end, const MpegAudioInfo *pInfo,
                   const MpegAudioHeader *pHeader) {
        const uint8_t *p = read;
        while (p + 1 < end && !IsSyncWord(p))
            ++p;
        if (end - p < 4) {
            Fault("DecodeInfo: returned 1 without a whole header before end");
            return;
        }
        // Holds the three bytes after 0xFF, so bit 19 is the ID bit and bits 18 and 17 the layer
        // code. For FF FB 90 64 the value is 0xFB9064: ID 1, layer code 1, bit rate index 9, rate
        // index 0, mode 1.
        const uint32_t bits = (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        const int32_t code = (bits >> 17) & 3;
        if (pHeader != nullptr) {
            // Compared as raw memory, so the order here must match the order of the record's
            // fields, and the record must begin with these twelve 32-bit integers.
            const int32_t expected[12] = {
                int32_t((bits >> 19) & 1), code, int32_t((bits >> 16) & 1), int32_t((bits >> 12) & 15),
                int32_t((bits >> 10) & 3), int32_t((bits >> 9) & 1), int32_t((bits >> 8) & 1),
                int32_t((bits >> 6) & 3), int32_t((bits >> 4) & 3), int32_t((bits >> 3) & 1),
                int32_t((bits >> 2) & 1), int32_t(bits & 3)};
            if (std::memcmp(expected, pHeader, sizeof(expected)) != 0)
                Fault("DecodeInfo: header record differs from the header bits");
        }
        if (pInfo != nullptr) {
            // The code counts downwards: 3 is Layer I, 2 is Layer II and 1 is Layer III. The
            // reserved code 0 must be reported as layer 0.
            const int32_t layer = code == 0 ? 0 : 4 - code;
            if (pInfo->layer != layer)
                Fault("DecodeInfo: layer " + std::to_string(pInfo->layer) + " for layer code " +
                      std::to_string(code));
            else if (pInfo->bitrate < 0 || pInfo->bitrate > 448)
                Fault("DecodeInfo: bit rate out of range");
            else if (!ValidRate(pInfo->sampling_rate))
                Fault("DecodeInfo: sampling rate out of range");
            else if (!ValidFrameOutput(pInfo->output_bytes))
                Fault("DecodeInfo: output bytes out of range");
        }
    }

    void Skip(HostContext &c) {
        MaybeInjectFailure();
        ExactInput in(c.pending);
        const uint8_t *read = in.begin();
        int32_t skipped = kSentinel;
        const int32_t r = MpegAudio_DecodeSkip(c.h, &read, in.end(), &skipped);
        AllocHooks::FailAt(0);
        if (!CheckInput(c, in, read, "DecodeSkip"))
            return;
        if (r != 0 && r != 1)
            Fault("DecodeSkip: result " + std::to_string(r) + " out of range");
        else if (r == 1 && c.error != 0)
            Fault("DecodeSkip: found a sync word although an error was latched");
        else if (r == 1 && !(in.end() - read >= 2 && IsSyncWord(read)))
            Fault("DecodeSkip: returned 1 but the read position is not on a sync word");
        else if (skipped != kSentinel && (skipped <= 0 || skipped > read - in.begin()))
            Fault("DecodeSkip: skipped count " + std::to_string(skipped) + " disagrees with the move");
        else if (r == 0 && skipped != kSentinel)
            Fault("DecodeSkip: skipped count written although it returned 0");
        Log(c, r, skipped, read - in.begin());
        Consume(c, in, read);
        CheckError(c, "DecodeSkip");
    }

    // A host with no input at all: read position and end both null. Nothing
    // is found, nothing moves.
    void NullRange(HostContext &c) {
        const uint8_t *read = nullptr;
        uint8_t out[16];
        uint8_t *write = out;
        int32_t a = kSentinel, b = kSentinel;
        MpegAudioInfo info;
        // Elements of a braced list are evaluated from left to right, so the four calls run in
        // this order on every run.
        const int32_t results[4] = {
            MpegAudio_Decode(c.h, &read, nullptr, &a, &write, out + sizeof(out), &b),
            MpegAudio_DecodeOne(c.h, &read, nullptr, &a, &write, out + sizeof(out), &b),
            MpegAudio_DecodeInfo(c.h, &read, nullptr, &info, nullptr),
            MpegAudio_DecodeSkip(c.h, &read, nullptr, &a),
        };
        for (int32_t r : results)
            if (r != 0)
                Fault("a call on a null range returned " + std::to_string(r));
        if (read != nullptr || write != out)
            Fault("a call on a null range moved a position");
        CheckError(c, "null range");
    }

    // Draws no decision on either path. The two runs compared by RunSession therefore stay in
    // step, whether this resets the handle or replaces it.
    void Reset(HostContext &c) {
        if (m_opt.resetByRenew) {
            Renew(c, false);
            return;
        }
        if (MpegAudio_DecodeReset(c.h) != 1)
            Fault("DecodeReset did not return 1");
        // Cleared before CheckError, which would otherwise report the end of the latched error as
        // a change without a reset.
        c.error = 0;
        CheckError(c, "DecodeReset");
    }

    // The host closes a context and opens a new one on the rest of its input.
    void Renew(HostContext &c, bool mayFail = true) {
        if (MpegAudio_DecodeTerm(c.h) != 1)
            Fault("DecodeTerm did not return 1");
        c.h = nullptr;
        if (mayFail)
            MaybeInjectFailure();
        // Init blanks the context, so the unread input, the stream position and the hashes are
        // carried over in this copy. The new decoder then goes on exactly where the old one was
        // closed.
        HostContext kept = c;
        if (!Init(c)) {
            // Init may have failed because of the armed failure. With it disarmed the second
            // attempt must succeed, so the session goes on with a live handle.
            AllocHooks::FailAt(0);
            c.h = MpegAudio_DecodeInit();
            if (c.h == nullptr) {
                Fault("DecodeInit failed without an allocation failure");
                return;
            }
        }
        AllocHooks::FailAt(0);
        kept.h = c.h;
        kept.error = 0;
        c = kept;
        CheckError(c, "DecodeInit");
    }

    // End of stream: everything appended, decoded with ample room until
    // nothing moves. Every round must make progress.
    void Flush(HostContext &c) {
        Append(c, m_stream.size() - c.fed);
        // Each round must consume a byte or decode a frame, and a decoded frame takes at least 4
        // bytes. With 10 bytes pending there can be at most 10 such rounds, so passing the bound
        // of 14 means that decoding is stuck in a loop.
        const size_t bound = c.pending.size() + 4;
        for (size_t round = 0; m_fault.empty(); ++round) {
            if (round > bound) {
                Fault("flush: decoding does not come to an end");
                return;
            }
            const size_t before = c.pending.size();
            const int32_t r = Decode(c, false, 4608 * 8, true);
            if (r < 0)
                return;
            // Nothing decoded and nothing consumed means that another identical call would bring
            // nothing new. An incomplete frame at the end or a latched error can leave bytes
            // pending, which is no fault.
            if (r == 0 && c.pending.size() == before)
                return;
        }
    }

    const SessionOptions &m_opt;
    Control &m_ctl;
    const std::vector<uint8_t> &m_stream;
    std::vector<HostContext> m_ctx;
    std::string m_fault;
    // Set once and kept for the rest of the session, because an error caused by a failed
    // allocation can stay latched over many later calls.
    bool m_failuresInjected = false;
    uint32_t m_op = 0;
};

// An input no longer than the control bytes gives an empty stream, which is a valid session.
inline std::vector<uint8_t> StreamOf(const uint8_t *data, size_t size, const SessionOptions &options) {
    std::vector<uint8_t> stream;
    if (size > kControlBytes)
        stream.assign(data + kControlBytes, data + size);
    if (options.forceLayer >= 1 && options.forceLayer <= 3) {
        // The layer code sits in bits 2 and 1 of the second byte and counts downwards. For Layer
        // III it is (4 - 3) << 1 = 2, so FF FD (Layer II) becomes (FD & ~06) | 02 = FB.
        const uint8_t code = static_cast<uint8_t>(4 - options.forceLayer) << 1;
        for (size_t i = 0; i + 1 < stream.size(); ++i)
            if (stream[i] == 0xFF && (stream[i + 1] & 0xF0) == 0xF0)
                stream[i + 1] = static_cast<uint8_t>((stream[i + 1] & ~0x06) | code);
    }
    return stream;
}

} // namespace detail

// One complete host session over the fuzz input. Returns the first violation
// found, or an empty string. On one input in 32 (control bits decide) the
// session runs a second time, with every DecodeReset replaced by DecodeTerm
// and DecodeInit unless allocations were made to fail: both runs must give
// the same output and the same results, counters and position moves.
inline std::string RunSession(const uint8_t *data, size_t size, const SessionOptions &options) {
    const size_t controlSize = size < kControlBytes ? size : kControlBytes;
    const std::vector<uint8_t> stream = detail::StreamOf(data, size, options);
    detail::Control control(data, controlSize);
    uint64_t first = 0;
    detail::Session session(options, control, stream);
    std::string fault = session.Run(&first);
    // The size test protects data[0] on an empty input. The second run is taken when the low five
    // bits of the first byte are all set, so 0x1F and 0xFF qualify; the same byte also picks the
    // number of contexts.
    if (!fault.empty() || controlSize == 0 || (data[0] & 0x1F) != 0x1F)
        return fault;
    SessionOptions second = options;
    second.resetByRenew = !session.FailuresInjected();
    // A fresh Control is needed because the first one has already used up its bytes and advanced
    // its generator.
    detail::Control again(data, controlSize);
    uint64_t digest = 0;
    fault = detail::Session(second, again, stream).Run(&digest);
    if (fault.empty() && first != digest)
        fault = second.resetByRenew ? "a reset context decoded differently from a new one"
                                    : "the same session gave different results on a second run";
    return fault;
}

} // namespace fuzzhost
