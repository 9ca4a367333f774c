/* The C reader's own output, for the Python package's tests and benchmark.

   c_reader dump OUTDIR TYPE CHANNELS OPTIONS FILE...
       writes OUTDIR/<name>.<TYPE>: the samples reading from the start delivers
       up to the end, the first format change after a sample or an error, and prints
       "<name> <frames> <channels> <status>" (status 0 at the end, else the code).
   c_reader time TYPE REPEATS FILE
       prints the least CPU seconds of REPEATS runs of open + reading the
       whole file into one array of its length.
   c_reader window TYPE REPEATS FILE FRAMES START...
       prints the least CPU seconds of REPEATS runs of open + seek + reading
       FRAMES frames, for each START.
   TYPE is int16, int32 or float32. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "mpegaudio_reader.h"

enum { BLOCK = 4096 };
static union {
    int16_t s16[BLOCK * 2];
    int32_t s32[BLOCK * 2];
    float f32[BLOCK * 2];
} pcm;

static int type_of(const char *name) {
    if (strcmp(name, "int16") == 0)
        return 0;
    if (strcmp(name, "int32") == 0)
        return 1;
    if (strcmp(name, "float32") == 0)
        return 2;
    fprintf(stderr, "unknown type %s\n", name);
    exit(2);
}

static int64_t read_block(MpegAudioReader *r, int type, int64_t frames) {
    if (type == 1)
        return MpegAudioReader_ReadInt32(r, pcm.s32, frames);
    if (type == 2)
        return MpegAudioReader_ReadFloat(r, pcm.f32, frames);
    return MpegAudioReader_Read(r, pcm.s16, frames);
}

static int64_t read_into(MpegAudioReader *r, int type, void *to, int64_t frames) {
    if (type == 1)
        return MpegAudioReader_ReadInt32(r, (int32_t *)to, frames);
    if (type == 2)
        return MpegAudioReader_ReadFloat(r, (float *)to, frames);
    return MpegAudioReader_Read(r, (int16_t *)to, frames);
}

static double cpu_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* The least of the runs: what the work costs with the least interference
   from the rest of the machine. */
static double least(const double *v, int n) {
    double m = v[0];
    for (int i = 1; i < n; ++i)
        m = v[i] < m ? v[i] : m;
    return m;
}

static int dump(int argc, char **argv) {
    if (argc < 7)
        return 2;
    const char *outdir = argv[2];
    const int type = type_of(argv[3]);
    const int channels = atoi(argv[4]);
    const int options = atoi(argv[5]);
    static const size_t item[] = {2, 4, 4};
    for (int i = 6; i < argc; ++i) {
        const char *name = strrchr(argv[i], '/');
        name = name ? name + 1 : argv[i];
        int32_t error = 0;
        MpegAudioReader *r = MpegAudioReader_OpenFile(argv[i], &error);
        if (!r) {
            printf("%s 0 0 %d\n", name, (int)error);
            continue;
        }
        MpegAudioReader_SetOptions(r, options);
        MpegAudioReader_SetChannels(r, channels);
        MpegAudioFormat format;
        MpegAudioReader_GetFormat(r, &format);
        char path[4096];
        snprintf(path, sizeof path, "%s/%s.%s", outdir, name, argv[3]);
        FILE *out = fopen(path, "wb");
        if (!out) {
            perror(path);
            return 1;
        }
        int64_t total = 0, n;
        for (;;) {
            n = read_block(r, type, BLOCK);
            if (n == MPEGAUDIO_READER_FORMAT_CHANGED && total == 0) {
                /* Before any sample: the format reading begins with. */
                MpegAudioReader_GetFormat(r, &format);
                continue;
            }
            if (n <= 0)
                break;
            fwrite(&pcm, item[type] * (size_t)format.channels, (size_t)n, out);
            total += n;
        }
        fclose(out);
        printf("%s %lld %d %lld\n", name, (long long)total, (int)format.channels, (long long)n);
        MpegAudioReader_Close(r);
    }
    return 0;
}

static int time_whole(int argc, char **argv) {
    if (argc < 5)
        return 2;
    const int type = type_of(argv[2]);
    int repeats = atoi(argv[3]);
    if (repeats < 1 || repeats > 1000)
        repeats = 1;
    static const size_t item[] = {2, 4, 4};
    double t[1000] = {0};
    for (int k = 0; k < repeats; ++k) {
        const double t0 = cpu_seconds();
        MpegAudioReader *r = MpegAudioReader_OpenFile(argv[4], NULL);
        if (!r)
            return 1;
        /* Into one array of the whole length, as the Python read() does. */
        MpegAudioFormat format;
        MpegAudioReader_GetFormat(r, &format);
        if (format.length < 0)
            return 1;
        const size_t bytes = (size_t)format.length * (size_t)format.channels * item[type] + 1;
        char *all = malloc(bytes);
        if (!all)
            return 1;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        /* As numpy asks for its arrays of 4 MB and more: else page faults
           alone make the C side the slower one. */
        if (bytes >= ((size_t)4 << 20)) {
            const size_t huge = (size_t)2 << 20;
            char *from = (char *)(((uintptr_t)all + huge - 1) & ~(uintptr_t)(huge - 1));
            if (from < all + bytes)
                madvise(from, (size_t)(all + bytes - from), MADV_HUGEPAGE);
        }
#endif
        int64_t done = 0, n;
        while (done < format.length && (n = read_into(r, type, all + done * format.channels * item[type],
                                                          format.length - done)) > 0)
            done += n;
        free(all);
        MpegAudioReader_Close(r);
        t[k] = cpu_seconds() - t0;
    }
    printf("%.6f\n", least(t, repeats));
    return 0;
}

static int time_window(int argc, char **argv) {
    if (argc < 7)
        return 2;
    const int type = type_of(argv[2]);
    int repeats = atoi(argv[3]);
    if (repeats < 1 || repeats > 1000)
        repeats = 1;
    const int64_t frames = atoll(argv[5]);
    double t[1000] = {0};
    for (int i = 6; i < argc; ++i) {
        const int64_t start = atoll(argv[i]);
        for (int k = 0; k < repeats; ++k) {
            const double t0 = cpu_seconds();
            MpegAudioReader *r = MpegAudioReader_OpenFile(argv[4], NULL);
            if (!r || MpegAudioReader_Seek(r, start) != 0)
                return 1;
            int64_t left = frames, n;
            while (left > 0 && (n = read_block(r, type, left < BLOCK ? left : BLOCK)) > 0)
                left -= n;
            MpegAudioReader_Close(r);
            t[k] = cpu_seconds() - t0;
        }
        printf("%.6f\n", least(t, repeats));
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "dump") == 0)
        return dump(argc, argv);
    if (argc > 1 && strcmp(argv[1], "time") == 0)
        return time_whole(argc, argv);
    if (argc > 1 && strcmp(argv[1], "window") == 0)
        return time_window(argc, argv);
    fprintf(stderr, "usage: c_reader dump|time|window ...\n");
    return 2;
}
