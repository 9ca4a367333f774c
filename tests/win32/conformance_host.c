/* Loads mpegaudio.dll at run time (by name and by ordinal), decodes a stream
 * through MpegAudio_Decode and through MpegAudio_DecodeOne, and compares the
 * output with a reference: full accuracy is RMS below 2^-15/sqrt(12) of full
 * scale and no sample more than 2 LSB off. Prints one line; exit 0 on pass. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef void *Handle;
typedef Handle(__stdcall *InitFn)(void);
typedef int32_t(__stdcall *TermFn)(Handle);
typedef int32_t(__stdcall *DecodeFn)(Handle, const uint8_t **, const uint8_t *, int32_t *, uint8_t **, uint8_t *,
                                     int32_t *);

static uint8_t *ReadAll(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    uint8_t *data;
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    data = (uint8_t *)malloc((size_t)*size + 1);
    if (fread(data, 1, (size_t)*size, f) != (size_t)*size) { fclose(f); free(data); return NULL; }
    fclose(f);
    return data;
}

/* Decodes the whole stream in pieces of 1000 bytes with 4608 * 3 bytes of room.
 * With grid set (one frame per call), a frame decoded without output (its main
 * data reaches back before the stream) is put back on the reference's frame
 * grid as silence of its size. */
static long Decode(InitFn init, TermFn term, DecodeFn decode, const uint8_t *stream, long size, int16_t *out,
                   long capacity, int grid, long *silentSamples) {
    Handle h = init();
    uint8_t buffer[8192];
    long held = 0, fed = 0, produced_total = 0;
    for (;;) {
        long piece = size - fed < 1000 ? size - fed : 1000;
        if (held + piece > (long)sizeof buffer) break; /* the decoder stalled: the output comes up short */
        memcpy(buffer + held, stream + fed, (size_t)piece);
        held += piece;
        fed += piece;
        for (;;) {
            const uint8_t *read = buffer;
            uint8_t room[4608 * 3];
            uint8_t *write = room;
            int32_t consumed = 0, produced = 0;
            int32_t frameBytes = grid ? decode(h, &read, buffer + held, &consumed, NULL, NULL, &produced) : 0;
            int32_t r = decode(h, &read, buffer + held, &consumed, &write, room + sizeof room, &produced);
            long used = (long)(read - buffer), written = (long)(write - room);
            if (grid && r == 1 && written == 0 && frameBytes > 0) {
                memset(room, 0, (size_t)frameBytes);
                written = frameBytes;
                *silentSamples += frameBytes / 2;
            }
            if (produced_total + written / 2 <= capacity) memcpy(out + produced_total, room, (size_t)written);
            produced_total += written / 2;
            memmove(buffer, buffer + used, (size_t)(held - used));
            held -= used;
            if (r <= 0 && used == 0) break;
        }
        if (fed == size) break;
    }
    term(h);
    return produced_total;
}

int main(int argc, char **argv) {
    long size, refSize, n, i, compared, refSkip, samplesA, samplesB, count = 0, silent = 0;
    int refChannels, maxDiff = 0;
    double sum = 0, rms;
    uint8_t *stream, *refBytes;
    int16_t *a, *b, *ref;
    HMODULE dll;
    InitFn init;
    TermFn term;
    DecodeFn decode, decodeOne;
    if (argc != 7) { fprintf(stderr, "usage: conformance_host DLL STREAM REF CHANNELS SKIP COMPARED\n"); return 2; }
    dll = LoadLibraryA(argv[1]);
    if (!dll) { printf("FAIL cannot load %s\n", argv[1]); return 1; }
    init = (InitFn)(void (*)(void))GetProcAddress(dll, "MpegAudio_DecodeInit");
    term = (TermFn)(void (*)(void))GetProcAddress(dll, (LPCSTR)2);         /* by ordinal */
    decode = (DecodeFn)(void (*)(void))GetProcAddress(dll, "MpegAudio_Decode");
    decodeOne = (DecodeFn)(void (*)(void))GetProcAddress(dll, (LPCSTR)6);   /* MpegAudio_DecodeOne */
    if (!init || !term || !decode || !decodeOne) { printf("FAIL missing exports\n"); return 1; }
    stream = ReadAll(argv[2], &size);
    refBytes = ReadAll(argv[3], &refSize);
    if (!stream || !refBytes) { printf("FAIL cannot read inputs\n"); return 1; }
    refChannels = atoi(argv[4]);
    refSkip = atol(argv[5]);
    compared = atol(argv[6]);
    a = (int16_t *)malloc(sizeof(int16_t) * 8 * 1024 * 1024);
    b = (int16_t *)malloc(sizeof(int16_t) * 8 * 1024 * 1024);
    samplesA = Decode(init, term, decode, stream, size, a, 8 * 1024 * 1024, 0, &silent);
    samplesB = Decode(init, term, decodeOne, stream, size, b, 8 * 1024 * 1024, 1, &silent);
    /* Apart from the leading silence put back on the grid, both ways give the same samples. */
    if (samplesB - samplesA != silent || memcmp(a, b + silent, (size_t)samplesA * 2) != 0) {
        printf("FAIL Decode and DecodeOne differ\n");
        return 1;
    }
    ref = (int16_t *)refBytes;
    a = b;
    samplesA = samplesB;
    n = compared;
    if (samplesA / 2 - refSkip < n) n = samplesA / 2 - refSkip;
    if (refSize / 2 / refChannels < n) n = refSize / 2 / refChannels;
    for (i = 0; i < n; ++i) {
        int ch;
        for (ch = 0; ch < 2; ++ch) {
            int d = a[2 * (i + refSkip) + ch];
            int r = ref[i * refChannels + (refChannels == 2 ? ch : 0)];
            int diff = abs(d - r);
            if (diff > maxDiff) maxDiff = diff;
            sum += (double)diff * diff;
            ++count;
        }
    }
    rms = count ? sqrt(sum / count) : 0;
    if (n != compared || rms >= 0.28867513 || maxDiff > 2) {
        printf("FAIL %s: compared %ld of %ld, rms %.4f, max %d\n", argv[2], n, compared, rms, maxDiff);
        return 1;
    }
    printf("PASS %s: %ld sample frames, rms %.4f, max %d\n", argv[2], n, rms, maxDiff);
    return 0;
}
