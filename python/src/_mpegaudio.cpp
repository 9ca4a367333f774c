// The extension under the mpegaudio package: one reader object over
// mpegaudio_reader.h. The package's Python layer turns its results into arrays,
// ranges and Python's own errors.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#include <sys/mman.h>
// Map and Unmap both test this macro, so a block is freed by the counterpart of the call that made
// it: munmap for mmap, free for malloc.
#define MPEGAUDIO_MAPPED_ARRAYS 1
#endif

#include "mpegaudio_reader.h"

namespace py = pybind11;

namespace {

// mpegaudio.Error, handed over by the package at import.
py::object g_error_class;

// Sets the Python error and throws it as a C++ exception, so the caller must hold the interpreter
// lock. Without a text of its own, the message comes from the reader's code.
[[noreturn]] void RaiseReaderError(int32_t code, const char *text = nullptr) {
    // Until _set_error_class has run the class is None, and RuntimeError stands in.
    py::object error = g_error_class.is_none() ? py::reinterpret_borrow<py::object>(PyExc_RuntimeError)
                                               : g_error_class;
    const char *message = text != nullptr ? text : MpegAudioReader_ErrorText(code);
    // A tuple as the value becomes the exception's constructor arguments, so the class is called
    // with (message, code).
    PyErr_SetObject(error.ptr(), py::make_tuple(message, code).ptr());
    throw py::error_already_set();
}

// The memory of the arrays read() returns between 64 KB and 8 MB (a window,
// a block). A fresh page costs a fault (on virtual machines a few
// microseconds each), which made a 1-second window as a new array cost half
// as much again as decoding it: freed arrays' pages are kept for the next
// ones, 16 MB at most, and the heap, where glibc hands such pages back to the
// system at a free next to its top, is not used for them. Smaller and larger
// arrays are numpy's own. Used under the interpreter lock only. (Under
// AddressSanitizer: malloc, so it sees them.)
class ArrayMemory {
public:
    static constexpr size_t kMinBytes = size_t(64) << 10;
    static constexpr size_t kMaxBytes = size_t(8) << 20;
    // Two blocks of the largest size, 8 MB each, fill this exactly; a third pushes out the oldest.
    static constexpr size_t kMaxKeptBytes = size_t(16) << 20;
    static constexpr size_t kMaxKept = 8;

    // Size is the block's real capacity, which can exceed what was asked for; Unmap and the byte
    // count both depend on it.
    struct Block {
        void *data;
        size_t size;
    };

    // Best fit over the kept blocks: the smallest one that is large enough without wasting too
    // much, else fresh memory. A reused block still holds the previous array's bytes, so callers
    // must not expect zeros.
    static Block Take(size_t bytes) {
        ArrayMemory &m = Instance();
        // An index equal to the list's size means nothing has been found yet.
        size_t best = m.m_kept.size();
        for (size_t i = 0; i < m.m_kept.size(); ++i) {
            const size_t size = m.m_kept[i].size;
            // Testing size >= bytes first keeps the unsigned subtraction from wrapping. The slack
            // limit stops a small array from tying up a large block: a request of 102400 bytes
            // accepts blocks up to 102400 + 51200 + 65536 = 219136 bytes.
            if (size >= bytes && size - bytes <= bytes / 2 + kMinBytes &&
                (best == m.m_kept.size() || size < m.m_kept[best].size))
                best = i;
        }
        if (best < m.m_kept.size()) {
            const Block b = m.m_kept[best];
            // Erasing in place, not swapping with the last, keeps the list in order of age, which
            // Give relies on.
            m.m_kept.erase(m.m_kept.begin() + std::ptrdiff_t(best));
            m.m_keptBytes -= b.size;
            return b;
        }
        return Map(bytes);
    }

    // Takes ownership of the block. Room is made by unmapping from the front, the block kept
    // longest, until both the count and the byte limit hold with the new one added.
    static void Give(Block b) {
        ArrayMemory &m = Instance();
        while (!m.m_kept.empty() && (m.m_kept.size() >= kMaxKept || m.m_keptBytes + b.size > kMaxKeptBytes)) {
            // The size must be subtracted before the erase, after which front() is another block.
            m.m_keptBytes -= m.m_kept.front().size;
            Unmap(m.m_kept.front());
            m.m_kept.erase(m.m_kept.begin());
        }
        m.m_kept.push_back(b);
        m.m_keptBytes += b.size;
    }

private:
    static ArrayMemory &Instance() {
        // Never destroyed: arrays may outlive the module's teardown.
        static ArrayMemory *m = new ArrayMemory;
        return *m;
    }

    static Block Map(size_t bytes) {
#ifdef MPEGAUDIO_MAPPED_ARRAYS
        // Rounded up to whole 4096-byte pages: 70000 bytes become 73728. The rounded size is what
        // the block records, so a later Take can use all of it.
        const size_t size = (bytes + 4095) & ~size_t(4095);
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        return {p, size};
#else
        void *p = std::malloc(bytes);
        if (p == nullptr)
            throw std::bad_alloc();
        return {p, bytes};
#endif
    }

    static void Unmap(Block b) {
#ifdef MPEGAUDIO_MAPPED_ARRAYS
        munmap(b.data, b.size);
#else
        std::free(b.data);
#endif
    }

    // Oldest first; blocks in use by arrays are not listed here.
    std::vector<Block> m_kept;
    // The sum of the sizes in m_kept; each change to the list must adjust it too.
    size_t m_keptBytes = 0;
};

// A new C-contiguous (frames, channels) array of the type (DType's codes).
py::array NewArray(int64_t frames, int64_t channels, int dtype) {
    // Both tables are indexed by the type code, so their order must match DType.
    static const char *const kNames[] = {"int16", "int32", "float32", "float64"};
    static const size_t kItem[] = {2, 4, 4, 8};
    // Checked before the code indexes the tables and before negative sizes turn into huge unsigned
    // ones.
    if (dtype < 0 || dtype > 3 || frames < 0 || channels < 0)
        throw py::value_error("bad array shape or type");
    py::dtype type(kNames[dtype]);
    const size_t bytes = size_t(frames) * size_t(channels) * kItem[dtype];
    // An empty array has 0 bytes and so takes this way too. One second of 44100 stereo int16
    // frames is 44100 * 2 * 2 = 176400 bytes and goes on to ArrayMemory.
    if (bytes < ArrayMemory::kMinBytes || bytes > ArrayMemory::kMaxBytes)
        return py::array(type, {frames, channels});
    // The Block lives on the heap because the capsule carries only one pointer, and Give needs the
    // size as well as the address.
    auto *block = new ArrayMemory::Block(ArrayMemory::Take(bytes));
    // Runs when the last array or view that refers to the memory is gone, and hands the pages back
    // for reuse.
    py::capsule owner(block, [](void *p) {
        auto *b = static_cast<ArrayMemory::Block *>(p);
        ArrayMemory::Give(*b);
        delete b;
    });
    // With an owner given, numpy uses the memory in place and holds a reference to the capsule
    // instead of copying the data.
    return py::array(type, {frames, channels}, block->data, owner);
}

// Text from the input: UTF-8, with what is not replaced.
py::object Utf8(const char *text) {
    PyObject *s = PyUnicode_DecodeUTF8(text, Py_ssize_t(std::strlen(text)), "replace");
    if (s == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

// Decides whether calls into the reader may drop the interpreter lock: a FileObject's callbacks
// run Python code, so its calls keep it.
enum class Kind { Path, Buffer, FileObject };
enum DType { Int16 = 0, Int32 = 1, Float32 = 2, Float64 = 3 };
// The most frames one step of a Float64 read takes through m_widen.
constexpr int64_t kWidenFrames = 4096;

// Owns one native reader and whatever it reads from. The From functions build it, each public call
// that works on the reader claims it through Use, and CloseNow tears it down. Errors from Python
// callbacks wait in m_pending until the native call has returned.
class Reader {
public:
    // Also cleans up when a From function throws halfway, since the unique_ptr already owns the
    // object.
    ~Reader() { CloseNow(); }

    static std::unique_ptr<Reader> FromPath(const std::string &path) {
        std::unique_ptr<Reader> self(new Reader(Kind::Path));
        int32_t error = 0;
        {
            // The inner scope takes the lock back before RaiseReaderError touches Python objects.
            py::gil_scoped_release nogil;
            self->m_reader = MpegAudioReader_OpenFile(path.c_str(), &error);
        }
        if (self->m_reader == nullptr)
            RaiseReaderError(error);
        return self;
    }

    static std::unique_ptr<Reader> FromBuffer(py::object data) {
        std::unique_ptr<Reader> self(new Reader(Kind::Buffer));
        // The view is held until CloseNow, which keeps the exporter from freeing or resizing the
        // memory while the reader is open on it.
        if (PyObject_GetBuffer(data.ptr(), &self->m_view, PyBUF_C_CONTIGUOUS) != 0)
            throw py::error_already_set();
        // Set only after the view was obtained, so CloseNow never releases one that was not.
        self->m_hasView = true;
        int32_t error = 0;
        {
            py::gil_scoped_release nogil;
            self->m_reader = MpegAudioReader_OpenMemory(self->m_view.buf, size_t(self->m_view.len), &error);
        }
        if (self->m_reader == nullptr)
            RaiseReaderError(error);
        return self;
    }

    // Prefers readinto, which fills the reader's buffer directly, over read, which returns a new
    // object to copy from. Opening may already call back into Python, so the lock stays held
    // throughout.
    static std::unique_ptr<Reader> FromFileObject(py::object file) {
        std::unique_ptr<Reader> self(new Reader(Kind::FileObject));
        self->m_file = file;
        if (py::hasattr(file, "readinto"))
            self->m_readinto = file.attr("readinto");
        else
            self->m_read = file.attr("read");
        // Offsets count from where the object stands now, so a stream that
        // begins inside a larger file reads as one of its own.
        bool seekable = py::hasattr(file, "seek") && py::hasattr(file, "tell");
        // Having the methods is not enough: a pipe's object has seek and tell but answers False
        // here. An error from seekable() counts as False.
        if (seekable && py::hasattr(file, "seekable")) {
            try {
                seekable = file.attr("seekable")().cast<bool>();
            } catch (py::error_already_set &) {
                seekable = false;
            }
        }
        MpegAudioReaderCallbacks callbacks{&Reader::ReadCallback, nullptr, nullptr};
        if (seekable) {
            try {
                // If the object stands at 1000, the reader's offset 0 is the object's position
                // 1000.
                self->m_base = file.attr("tell")().cast<int64_t>();
                self->m_seek = file.attr("seek");
                self->m_tell = file.attr("tell");
                // Set only after tell and both attribute lookups have succeeded, so a failure on
                // the way leaves both callbacks null.
                callbacks.seek = &Reader::SeekCallback;
                callbacks.size = &Reader::SizeCallback;
            } catch (py::error_already_set &) {
                // A tell that fails: read in order only.
            }
        }
        self->m_seekable = callbacks.seek != nullptr;
        int32_t error = 0;
        // The callbacks get this raw pointer back as user. It stays valid because the Reader lives
        // on the heap and only the unique_ptr moves.
        self->m_reader = MpegAudioReader_OpenCallbacks(&callbacks, self.get(), &error);
        // Comes before the null check, so that the file object's own exception is raised rather
        // than the reader's general code. It also raises when the open succeeded in spite of the
        // error.
        self->RaisePending();
        if (self->m_reader == nullptr)
            RaiseReaderError(error);
        return self;
    }

    py::tuple Format() {
        Use use(this);
        MpegAudioFormat f{};
        MpegAudioReader_GetFormat(m_reader, &f);
        return py::make_tuple(f.sample_rate, f.channels, f.layer, f.version, f.length);
    }

    py::dict StreamInfo() {
        Use use(this);
        MpegAudioStreamInfo info{};
        MpegAudioReader_GetStreamInfo(m_reader, &info);
        py::dict d;
        d["bitrate"] = info.bitrate;
        d["vbr"] = info.vbr != 0;
        d["encoder_delay"] = info.encoder_delay;
        d["encoder_padding"] = info.encoder_padding;
        d["segments"] = info.segments;
        d["free_format"] = info.free_format != 0;
        d["audio_frames"] = info.frames;
        // Ends the text inside its array, since Utf8 measures it with strlen.
        info.encoder[sizeof info.encoder - 1] = 0;
        d["encoder"] = Utf8(info.encoder);
        return d;
    }

    py::object Tag(int32_t field) {
        Use use(this);
        const char *text = MpegAudioReader_GetTag(m_reader, field);
        // A missing tag becomes None, distinct from a tag with empty text.
        if (text == nullptr)
            return py::none();
        return Utf8(text);
    }

    int64_t DamagedCount() {
        Use use(this);
        return MpegAudioReader_GetDamagedCount(m_reader);
    }

    py::list DamagedOffsets() {
        Use use(this);
        py::list offsets;
        const int64_t n = MpegAudioReader_GetDamagedCount(m_reader);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t at = MpegAudioReader_GetDamagedOffset(m_reader, i);
            // A negative offset ends the list early, so it can be shorter than the count.
            if (at < 0)
                break;
            offsets.append(at);
        }
        return offsets;
    }

    void SetOptions(int32_t options) {
        Use use(this);
        Check(MpegAudioReader_SetOptions(m_reader, options));
    }

    void SetChannels(int32_t channels) {
        Use use(this);
        Check(MpegAudioReader_SetChannels(m_reader, channels));
    }

    void Seek(int64_t frame) {
        Use use(this);
        int32_t code;
        // Only the kinds without Python callbacks may seek with the lock released.
        if (m_kind == Kind::FileObject) {
            code = MpegAudioReader_Seek(m_reader, frame);
            // Before Check, so a Python exception wins over the code that it caused.
            RaisePending();
        } else {
            py::gil_scoped_release nogil;
            code = MpegAudioReader_Seek(m_reader, frame);
        }
        Check(code);
    }

    int64_t Tell() {
        Use use(this);
        return MpegAudioReader_Tell(m_reader);
    }

    // Reads up to `frames` sample frames into `out` (a C-contiguous, writable
    // array of the type's items, room for frames x the current channels).
    // Returns (frames read, whether the format changed where reading stopped).
    py::tuple ReadInto(py::buffer out, int64_t frames, int dtype) {
        // Declared first and so destroyed last: the output view is released before another call
        // can claim the reader.
        Use use(this);
        if (frames < 0)
            throw py::value_error("frames must not be negative");
        static const Py_ssize_t kItem[] = {2, 4, 4, 8};
        if (dtype < Int16 || dtype > Float64)
            throw py::value_error("unknown sample type");
        Py_buffer view;
        if (PyObject_GetBuffer(out.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE) != 0)
            throw py::error_already_set();
        // Releases the view on every way out, the throws below included.
        struct Release {
            Py_buffer *v;
            ~Release() { PyBuffer_Release(v); }
        } release{&view};
        MpegAudioFormat f{};
        MpegAudioReader_GetFormat(m_reader, &f);
        const int64_t channels = f.channels > 0 ? f.channels : 2;
        // Dividing instead of multiplying means a huge frame count cannot overflow. For stereo
        // int16, 16384 bytes / 2 / 2 leaves room for 4096 frames.
        if (view.len / kItem[dtype] / channels < frames)
            throw py::value_error("the output array has no room for the frames asked for");

        int64_t done = 0;
        int64_t code = 0;
        // Repeats reads until the request is filled or one returns zero or less. It touches no
        // Python objects itself, so it can run without the lock; errors are left in code for
        // later.
        auto loop = [&]() {
            char *at = static_cast<char *>(view.buf);
            while (done < frames) {
                int64_t n;
                const int64_t want = frames - done;
                // A byte offset: after 1000 stereo int16 frames the next go to 1000 * 2 * 2 =
                // 4000.
                char *to = at + done * channels * kItem[dtype];
                switch (dtype) {
                case Int16:
                    n = MpegAudioReader_Read(m_reader, reinterpret_cast<int16_t *>(to), want);
                    break;
                case Int32:
                    n = MpegAudioReader_ReadInt32(m_reader, reinterpret_cast<int32_t *>(to), want);
                    break;
                case Float32:
                    n = MpegAudioReader_ReadFloat(m_reader, reinterpret_cast<float *>(to), want);
                    break;
                default: {
                    // Floats widened a block at a time: no second array.
                    const int64_t step = want < kWidenFrames ? want : kWidenFrames;
                    // A request for 10000 frames goes in steps of 4096, 4096 and 1808 if each read
                    // is filled.
                    n = MpegAudioReader_ReadFloat(m_reader, m_widen.data(), step);
                    double *d = reinterpret_cast<double *>(to);
                    // A zero or negative n runs no pass here and reaches the check below
                    // unchanged.
                    for (int64_t i = 0; i < n * channels; ++i)
                        d[i] = m_widen[size_t(i)];
                    break;
                }
                }
                if (n <= 0) {
                    // Zero means the end and leaves done as it is; the other values are sorted out
                    // after the loop, with the lock held.
                    code = n;
                    break;
                }
                done += n;
            }
        };
        if (m_kind == Kind::FileObject) {
            loop();
            // An exception from the file object is raised even if some frames were already
            // delivered.
            RaisePending();
        } else {
            py::gil_scoped_release nogil;
            loop();
        }
        // Tested before the error codes: a format change is a normal stop, reported by the flag
        // together with the frames read so far.
        if (code == MPEGAUDIO_READER_FORMAT_CHANGED)
            return py::make_tuple(done, true);
        if (code < 0)
            RaiseReaderError(int32_t(code));
        return py::make_tuple(done, false);
    }

    bool Seekable() const { return m_kind != Kind::FileObject || m_seekable; }
    bool Closed() const { return m_reader == nullptr; }
    bool ReleasesLock() const { return m_kind != Kind::FileObject; }

    // Claims the flag itself instead of through Use, which raises on a closed reader; closing
    // twice is therefore harmless.
    void Close() {
        if (m_busy.exchange(true))
            RaiseReaderError(MPEGAUDIO_READER_E_STATE, "the reader is in use by another thread");
        CloseNow();
        m_busy = false;
    }

private:
    explicit Reader(Kind kind) : m_kind(kind), m_widen(size_t(kWidenFrames) * 2) {}

    // One call at a time: a second thread gets an error, never a shared reader.
    class Use {
    public:
        explicit Use(Reader *r) : m_r(r) {
            // The exchange tests and claims in one step. The interpreter lock does not replace it,
            // because reads and seeks release that lock. A caller that loses must leave the flag
            // alone, as it belongs to the call in progress.
            if (r->m_busy.exchange(true))
                RaiseReaderError(MPEGAUDIO_READER_E_STATE, "the reader is in use by another thread");
            if (r->m_reader == nullptr) {
                // A constructor that throws gets no destructor call, so the claim must be undone
                // here.
                r->m_busy = false;
                throw py::value_error("I/O operation on a closed reader");
            }
        }
        ~Use() { m_r->m_busy = false; }

    private:
        Reader *m_r;
    };

    // The native reader goes first, while the buffer or file object it reads from still exists.
    // Cleared pointers and flags make a second call do nothing. The lock must be held, as Python
    // references are dropped.
    void CloseNow() {
        if (m_reader != nullptr) {
            MpegAudioReader_Close(m_reader);
            m_reader = nullptr;
        }
        if (m_hasView) {
            PyBuffer_Release(&m_view);
            m_hasView = false;
        }
        // Only the references are dropped; the caller's file object is not closed.
        if (m_kind == Kind::FileObject) {
            m_file = py::object();
            m_read = py::object();
            m_readinto = py::object();
            m_seek = py::object();
            m_tell = py::object();
        }
    }

    static void Check(int32_t code) {
        if (code < 0)
            RaiseReaderError(code);
    }

    // A Python error met in a callback, raised once the reader's call returns.
    void RaisePending() {
        if (m_pending) {
            // Moved out and cleared before the throw, so the next call does not raise the same
            // error again.
            py::error_already_set e = std::move(*m_pending);
            m_pending.reset();
            throw e;
        }
    }

    // Keeps the first error, the cause; later ones usually follow from it and are dropped.
    void Keep(py::error_already_set &e) {
        if (!m_pending)
            m_pending.reset(new py::error_already_set(std::move(e)));
    }

    // Returns the bytes delivered, or -1 for failure. No exception may pass through the native
    // reader's frames, so each is caught here and kept for RaisePending.
    static int64_t ReadCallback(void *user, void *buffer, int64_t size) {
        Reader *self = static_cast<Reader *>(user);
        // Once an error waits, the file object is not called again until it has been raised.
        if (self->m_pending)
            return -1;
        try {
            if (self->m_readinto) {
                // A view straight onto the reader's buffer, so readinto needs no copy.
                py::memoryview view = py::memoryview::from_memory(buffer, py::ssize_t(size));
                py::object got = self->m_readinto(view);
                try {
                    // The buffer belongs to the reader, so a view the file object kept should not
                    // stay usable after this call. A release that fails is ignored.
                    view.attr("release")();
                } catch (py::error_already_set &) {
                }
                if (got.is_none())
                    return -1; // a non-blocking stream with nothing yet
                const int64_t n = got.cast<int64_t>();
                // A count outside 0 to size cannot be true, such as 5000 for a buffer of 4096, and
                // is treated as a failure.
                return n >= 0 && n <= size ? n : -1;
            }
            py::object got = self->m_read(size);
            Py_buffer b;
            // Accepts any object with a contiguous buffer, not just bytes. Text from a file opened
            // in text mode has none, and its error is replaced by one that names the cause.
            if (PyObject_GetBuffer(got.ptr(), &b, PyBUF_SIMPLE) != 0) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, "the file object's read() must return bytes (open it in binary mode)");
                throw py::error_already_set();
            }
            const int64_t n = b.len;
            // Copied only if it fits: a read() that returns more than asked for would overrun the
            // buffer.
            if (n <= size)
                std::memcpy(buffer, b.buf, size_t(n));
            PyBuffer_Release(&b);
            return n <= size ? n : -1;
        } catch (py::error_already_set &e) {
            self->Keep(e);
            return -1;
        } catch (...) {
            // Reached when the result does not convert to an integer, which pybind11 reports with
            // an exception of its own type.
            PyErr_SetString(PyExc_TypeError, "the file object's readinto() must return an int");
            // The constructor picks up the Python error currently set, so the line above must come
            // first.
            py::error_already_set e;
            self->Keep(e);
            return -1;
        }
    }

    static int32_t SeekCallback(void *user, int64_t offset) {
        Reader *self = static_cast<Reader *>(user);
        if (self->m_pending)
            return -1;
        try {
            // Whence 0 counts from the start: with m_base 1000, offset 50 becomes seek(1050, 0).
            self->m_seek(self->m_base + offset, 0);
            return 0;
        } catch (py::error_already_set &e) {
            self->Keep(e);
            return -1;
        } catch (...) {
            return -1;
        }
    }

    // Measures by seeking to the end and back. With m_base 1000 and the end at 5000 the size is
    // 4000; -1 means unknown.
    static int64_t SizeCallback(void *user) {
        Reader *self = static_cast<Reader *>(user);
        int64_t size = -1;
        try {
            self->m_seek(0, 2);
            const int64_t end = self->m_tell().cast<int64_t>();
            size = end >= self->m_base ? end - self->m_base : -1;
        } catch (...) {
            // No end to seek to: a stream of unknown size.
            PyErr_Clear();
        }
        try {
            // Back to offset 0, also when measuring failed. An error here is kept, unlike one
            // above, because the position is then no longer known.
            self->m_seek(self->m_base, 0);
        } catch (py::error_already_set &e) {
            self->Keep(e);
        } catch (...) {
        }
        return size;
    }

    Kind m_kind;
    // Null means closed; Use and Closed go by it.
    MpegAudioReader *m_reader = nullptr;
    std::atomic<bool> m_busy{false};
    Py_buffer m_view{};
    bool m_hasView = false;
    // Of m_read and m_readinto one is set, and ReadCallback chooses by which. m_seek and m_tell
    // stay empty for streams read in order only.
    py::object m_file, m_read, m_readinto, m_seek, m_tell;
    int64_t m_base = 0;
    bool m_seekable = false;
    // Empty unless a callback has failed during the current native call.
    std::unique_ptr<py::error_already_set> m_pending;
    // Allocated once, 4096 * 2 = 8192 floats, so Float64 reads allocate nothing in their loop.
    std::vector<float> m_widen;
};

} // namespace

PYBIND11_MODULE(_mpegaudio, m) {
    m.doc() = "The native part of mpegaudio: one reader over mpegaudio_reader.";
    g_error_class = py::none();
    // Called by the package with its own error class; from then on RaiseReaderError uses that.
    m.def("_set_error_class", [](py::object cls) { g_error_class = cls; });
    m.attr("__version__") = MPEGAUDIO_VERSION;
    m.attr("STRICT") = MPEGAUDIO_READER_STRICT;
    m.attr("NO_GAPLESS") = MPEGAUDIO_READER_NO_GAPLESS;
    m.def("empty", &NewArray, "A new (frames, channels) array of the type code, on kept pages for 64 KB to 8 MB.");
    m.def("error_text", [](int32_t code) { return std::string(MpegAudioReader_ErrorText(code)); });

    // No constructor is bound, so Python can get a Reader only from the three static functions,
    // which return an opened one or raise.
    py::class_<Reader>(m, "Reader")
        .def_static("from_path", &Reader::FromPath)
        .def_static("from_buffer", &Reader::FromBuffer)
        .def_static("from_file_object", &Reader::FromFileObject)
        .def("format", &Reader::Format)
        .def("stream_info", &Reader::StreamInfo)
        .def("tag", &Reader::Tag)
        .def("damaged_count", &Reader::DamagedCount)
        .def("damaged_offsets", &Reader::DamagedOffsets)
        .def("set_options", &Reader::SetOptions)
        .def("set_channels", &Reader::SetChannels)
        .def("seek", &Reader::Seek)
        .def("tell", &Reader::Tell)
        .def("read_into", &Reader::ReadInto)
        .def("seekable", &Reader::Seekable)
        .def("releases_lock", &Reader::ReleasesLock)
        .def_property_readonly("closed", &Reader::Closed)
        .def("close", &Reader::Close);

    // The error class outlives the module's last use only through the module.
    m.add_object("_cleanup", py::capsule([]() { g_error_class = py::object(); }));
}
