/* The WebAssembly module's exports: sessions over the reader, for the
   JavaScript interface in ../mpegaudio.js. A session reads from a copy of the
   caller's bytes in the module's memory, or from bytes pushed to it piece by
   piece (a stream). Samples come out planar, a chunk at a time, in the
   session's own buffers; 64-bit values travel as doubles (exact to 2^53). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mpegaudio_reader.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#define EXPORT __attribute__((used, visibility("default")))

/* Sample frames per read: what one call hands to JavaScript. */
#define CHUNK 8192
/* A stream session's own C stack and its suspension record (see
   mpa_stream_wait): a suspended read keeps its frames there while other
   sessions run on theirs. */
#define STREAM_STACK (96 * 1024)
#define SUSPEND_BYTES (16 * 1024)

typedef struct Session {
    MpegAudioReader *reader;
    uint8_t *input; /* a memory session's copy of the bytes */
    size_t inputSize;
    int32_t options;
    int32_t channels; /* requested layout: 0 the stream's own */
    int32_t error;    /* of the last open */
    /* A stream session's pushed bytes not yet taken by the reader. */
    uint8_t *queue;
    size_t queueHead, queueEnd, queueCap;
    int32_t ended;
    uint8_t *stack;    /* STREAM_STACK bytes */
    uint8_t *suspend;  /* SUSPEND_BYTES: two words of header, then the record */
    /* Output: interleaved as the reader writes it, then one plane per channel. */
    float interleaved[CHUNK * 2];
    float planar[CHUNK * 2];
    double values[16];
} Session;

EXPORT void *mpa_alloc(size_t size) { return malloc(size != 0 ? size : 1); }

static Session *NewSession(void) {
    Session *s = (Session *)calloc(1, sizeof(Session));
    return s;
}

/* Takes ownership of `data` (from mpa_alloc): freed with the session. */
EXPORT Session *mpa_open(uint8_t *data, size_t size, int32_t options) {
    Session *s = NewSession();
    if (s == NULL) {
        free(data);
        return NULL;
    }
    s->input = data;
    s->inputSize = size;
    s->options = options;
    s->reader = MpegAudioReader_OpenMemory(data, size, &s->error);
    if (s->reader != NULL && options != 0)
        MpegAudioReader_SetOptions(s->reader, options);
    return s;
}

EXPORT int32_t mpa_error(const Session *s) { return s->error; }

EXPORT void mpa_close(Session *s) {
    if (s == NULL)
        return;
    MpegAudioReader_Close(s->reader);
    free(s->input);
    free(s->queue);
    free(s->stack);
    free(s->suspend);
    free(s);
}

/* ---- Streams ---- */

/* Suspends the running read until more bytes are pushed (the module is
   built with Asyncify, for which this import is where a call unwinds). */
extern void mpa_stream_wait(Session *s) __attribute__((import_module("env"), import_name("mpa_stream_wait")));

static int64_t StreamRead(void *user, void *buffer, int64_t size) {
    Session *s = (Session *)user;
    while (s->queueHead == s->queueEnd && !s->ended)
        mpa_stream_wait(s);
    size_t n = s->queueEnd - s->queueHead;
    if ((uint64_t)size < n)
        n = (size_t)size;
    memcpy(buffer, s->queue + s->queueHead, n);
    s->queueHead += n;
    return (int64_t)n;
}

EXPORT Session *mpa_stream_new(int32_t options) {
    Session *s = NewSession();
    if (s == NULL)
        return NULL;
    s->options = options;
    s->stack = (uint8_t *)malloc(STREAM_STACK);
    s->suspend = (uint8_t *)malloc(SUSPEND_BYTES);
    if (s->stack == NULL || s->suspend == NULL) {
        mpa_close(s);
        return NULL;
    }
    return s;
}

/* Where the suspended stack of a stream session starts (its top, as the
   stack grows down) and its suspension record. */
EXPORT uint8_t *mpa_stream_stack(Session *s) { return s->stack + STREAM_STACK; }
EXPORT uint8_t *mpa_stream_record(Session *s) {
    uint32_t *words = (uint32_t *)s->suspend;
    words[0] = (uint32_t)(uintptr_t)(s->suspend + 8);
    words[1] = (uint32_t)(uintptr_t)(s->suspend + SUSPEND_BYTES);
    return s->suspend;
}

/* Room for `size` more bytes at the queue's end; the caller writes them
   there and confirms with mpa_stream_pushed. Null when out of memory. */
EXPORT uint8_t *mpa_stream_room(Session *s, size_t size) {
    if (s->queueHead > 0) {
        memmove(s->queue, s->queue + s->queueHead, s->queueEnd - s->queueHead);
        s->queueEnd -= s->queueHead;
        s->queueHead = 0;
    }
    if (s->queueEnd + size > s->queueCap) {
        size_t cap = s->queueCap ? s->queueCap : 65536;
        while (cap < s->queueEnd + size)
            cap *= 2;
        uint8_t *grown = (uint8_t *)realloc(s->queue, cap);
        if (grown == NULL)
            return NULL;
        s->queue = grown;
        s->queueCap = cap;
    }
    return s->queue + s->queueEnd;
}
EXPORT void mpa_stream_pushed(Session *s, size_t size) { s->queueEnd += size; }
EXPORT void mpa_stream_end(Session *s) { s->ended = 1; }

/* Opens the reader on the first call (which may wait for bytes, as a read
   may): 1 when open, 0 when the stream failed to open (mpa_error). */
static int32_t StreamOpen(Session *s) {
    if (s->reader != NULL)
        return 1;
    if (s->error != 0)
        return 0;
    MpegAudioReaderCallbacks callbacks = {StreamRead, NULL, NULL};
    s->reader = MpegAudioReader_OpenCallbacks(&callbacks, s, &s->error);
    if (s->reader == NULL)
        return 0;
    if (s->options != 0)
        MpegAudioReader_SetOptions(s->reader, s->options);
    return 1;
}

/* ---- Reading ---- */

static void Deinterleave(Session *s, int64_t n, int32_t channels) {
    if (channels != 2)
        return; /* one channel: read straight into its plane */
    const float *from = s->interleaved;
    float *left = s->planar, *right = s->planar + CHUNK;
    int64_t i = 0;
#if defined(__wasm_simd128__)
    /* Four frames a step: the loop below is not vectorised by the compiler. */
    for (; i + 4 <= n; i += 4) {
        const v128_t a = wasm_v128_load(from + 2 * i), b = wasm_v128_load(from + 2 * i + 4);
        wasm_v128_store(left + i, wasm_i32x4_shuffle(a, b, 0, 2, 4, 6));
        wasm_v128_store(right + i, wasm_i32x4_shuffle(a, b, 1, 3, 5, 7));
    }
#endif
    for (; i < n; ++i) {
        left[i] = from[2 * i];
        right[i] = from[2 * i + 1];
    }
}

/* Up to min(frames, CHUNK) sample frames into the planes (mpa_planes):
   the count, 0 at the end, or a negative reader code. The channel count of
   what was read is the format's (mpa_format). */
EXPORT double mpa_read(Session *s, int32_t frames) {
    if (s->stack != NULL && !StreamOpen(s))
        return s->error;
    MpegAudioFormat format;
    MpegAudioReader_GetFormat(s->reader, &format);
    if (frames > CHUNK)
        frames = CHUNK;
    float *to = format.channels == 2 ? s->interleaved : s->planar;
    int64_t n = MpegAudioReader_ReadFloat(s->reader, to, frames);
    if (n > 0)
        Deinterleave(s, n, format.channels);
    return (double)n;
}

EXPORT float *mpa_planes(Session *s) { return s->planar; }
EXPORT int32_t mpa_chunk(void) { return CHUNK; }

/* The format into values[0..4]: rate, channels, layer, version, length. */
EXPORT double *mpa_format(Session *s) {
    MpegAudioFormat f;
    memset(&f, 0, sizeof f);
    if (s->reader != NULL)
        MpegAudioReader_GetFormat(s->reader, &f);
    s->values[0] = f.sample_rate;
    s->values[1] = f.channels;
    s->values[2] = f.layer;
    s->values[3] = f.version;
    s->values[4] = (double)f.length;
    return s->values;
}

/* The stream information into values[0..7] (bitrate, vbr, delay, padding,
   segments, free format, frames, damaged frames); the encoder's name is
   returned. */
EXPORT const char *mpa_stream_info(Session *s) {
    static MpegAudioStreamInfo info;
    memset(&info, 0, sizeof info);
    if (s->reader != NULL)
        MpegAudioReader_GetStreamInfo(s->reader, &info);
    s->values[0] = info.bitrate;
    s->values[1] = info.vbr;
    s->values[2] = info.encoder_delay;
    s->values[3] = info.encoder_padding;
    s->values[4] = info.segments;
    s->values[5] = info.free_format;
    s->values[6] = (double)info.frames;
    s->values[7] = s->reader != NULL ? (double)MpegAudioReader_GetDamagedCount(s->reader) : 0;
    return info.encoder;
}
EXPORT double *mpa_values(Session *s) { return s->values; }

EXPORT const char *mpa_tag(Session *s, int32_t field) {
    return s->reader != NULL ? MpegAudioReader_GetTag(s->reader, field) : NULL;
}
EXPORT double mpa_damaged_offset(Session *s, int32_t index) {
    return s->reader != NULL ? (double)MpegAudioReader_GetDamagedOffset(s->reader, index) : -1;
}
EXPORT int32_t mpa_seek(Session *s, double frame) {
    if (s->reader == NULL)
        return MPEGAUDIO_READER_E_STATE;
    return MpegAudioReader_Seek(s->reader, (int64_t)frame);
}
EXPORT double mpa_tell(Session *s) { return s->reader != NULL ? (double)MpegAudioReader_Tell(s->reader) : 0; }
EXPORT const char *mpa_error_text(int32_t code) { return MpegAudioReader_ErrorText(code); }
