/* A C host of the reader as users build one (mpegaudio_reader.h and its
 * import library on Windows, the shared library on Linux): opens STREAM by
 * its path, reads it whole as 16-bit and as float samples, seeks to a few
 * places and reads there, and prints a digest of each, so that the Windows
 * and Linux builds can be compared line by line. On Windows the path comes
 * from the wide command line, converted to UTF-8 as the header asks. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "mpegaudio_reader.h"
#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

static uint64_t Mix(uint64_t h, uint32_t v, int bytes) {
    int i;
    for (i = 0; i < bytes; ++i) {
        h ^= (v >> (8 * i)) & 0xFF;
        h *= 1099511628211ull;
    }
    return h;
}

/* Up to `frames` sample frames from here (all of them: -1), hashed; their count in *got. */
static uint64_t Digest(MpegAudioReader *r, int use_float, int64_t frames, int32_t channels, int64_t *got) {
    static int16_t pcm[4096 * 2];
    static float fpcm[4096 * 2];
    uint64_t h = 14695981039346656037ull;
    *got = 0;
    while (frames < 0 || *got < frames) {
        int64_t want = 4096, n, i;
        if (frames >= 0 && frames - *got < want)
            want = frames - *got;
        n = use_float ? MpegAudioReader_ReadFloat(r, fpcm, want) : MpegAudioReader_Read(r, pcm, want);
        if (n == MPEGAUDIO_READER_FORMAT_CHANGED)
            continue;
        if (n <= 0) {
            if (n < 0)
                printf("read error %d\n", (int)n);
            break;
        }
        for (i = 0; i < n * channels; ++i) {
            uint32_t bits;
            if (use_float)
                memcpy(&bits, &fpcm[i], 4);
            else
                bits = (uint16_t)pcm[i];
            h = Mix(h, bits, use_float ? 4 : 2);
        }
        *got += n;
    }
    return h;
}

int main(int argc, char **argv) {
    const char *path = argc == 2 ? argv[1] : NULL;
    MpegAudioReader *r;
    MpegAudioFormat f;
    int32_t error = 0;
    int64_t got, at[5];
    int i, kind;
#if defined(_WIN32)
    static char utf8[4096];
    int n = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide != NULL && n == 2 && WideCharToMultiByte(CP_UTF8, 0, wide[1], -1, utf8, sizeof utf8, NULL, NULL) > 0)
        path = utf8;
#endif
    if (path == NULL) {
        fprintf(stderr, "usage: reader_host STREAM\n");
        return 2;
    }
    r = MpegAudioReader_OpenFile(path, &error);
    if (r == NULL) {
        printf("open: %s\n", MpegAudioReader_ErrorText(error));
        return 1;
    }
    MpegAudioReader_GetFormat(r, &f);
    printf("format: %d Hz, %d channels, layer %d, version %d, length %lld\n", (int)f.sample_rate,
           (int)f.channels, (int)f.layer, (int)f.version, (long long)f.length);
    for (kind = 0; kind < 2; ++kind) {
        uint64_t h;
        if (MpegAudioReader_Seek(r, 0) != 0)
            printf("seek 0 failed\n");
        h = Digest(r, kind, -1, f.channels, &got);
        printf("%s: %lld frames, %016llx\n", kind ? "float" : "int16", (long long)got, (unsigned long long)h);
    }
    /* Seeks back and forth, inside frames and at the end. */
    at[0] = f.length / 2 + 17;
    at[1] = 1;
    at[2] = f.length > 3000 ? f.length - 3000 : 0;
    at[3] = f.length / 3;
    at[4] = f.length;
    for (i = 0; i < 5; ++i) {
        uint64_t h;
        const int32_t rc = MpegAudioReader_Seek(r, at[i]);
        const int64_t tell = MpegAudioReader_Tell(r);
        h = Digest(r, i & 1, 2000, f.channels, &got);
        printf("seek %lld: %d, tell %lld, %lld frames, %016llx\n", (long long)at[i], (int)rc, (long long)tell,
               (long long)got, (unsigned long long)h);
    }
    printf("damaged: %lld\n", (long long)MpegAudioReader_GetDamagedCount(r));
    MpegAudioReader_Close(r);
    /* What the system says of other paths, in the reader's words. */
    for (i = 0; i < 3; ++i) {
        static const char *const kPaths[3] = {".", "no such file.mp3", "\xff\xfe.mp3"};
        error = 0;
        r = MpegAudioReader_OpenFile(kPaths[i], &error);
        printf("open %s: %s\n", i == 2 ? "(not UTF-8)" : kPaths[i], r ? "opened" : MpegAudioReader_ErrorText(error));
        MpegAudioReader_Close(r);
    }
    return 0;
}
