#include <stdio.h>
#include "mpegaudio_reader.h"

/* Prints a file's format and title, then writes its samples from 10 s on as raw s16 to stdout. */
int main(int argc, char **argv) {
    int32_t error = 0;
    MpegAudioReader *reader = MpegAudioReader_OpenFile(argc > 1 ? argv[1] : "", &error);
    if (!reader) {
        fprintf(stderr, "%s\n", MpegAudioReader_ErrorText(error));
        return 1;
    }
    MpegAudioFormat format;
    MpegAudioReader_GetFormat(reader, &format);
    const char *title = MpegAudioReader_GetTag(reader, MPEGAUDIO_TAG_TITLE);
    fprintf(stderr, "%d Hz, %d channels, %lld sample frames, \"%s\"\n", format.sample_rate, format.channels,
            (long long)format.length, title ? title : "");
    if (MpegAudioReader_Seek(reader, 10LL * format.sample_rate) != 0)
        MpegAudioReader_Seek(reader, 0);
    static int16_t pcm[4096 * 2];
    for (;;) {
        int64_t n = MpegAudioReader_Read(reader, pcm, 4096);
        if (n == MPEGAUDIO_READER_FORMAT_CHANGED) { /* the rate or channels changed: ask again */
            MpegAudioReader_GetFormat(reader, &format);
            continue;
        }
        if (n <= 0)
            break; /* 0: the end; negative: an error code */
        fwrite(pcm, sizeof(int16_t) * (size_t)format.channels, (size_t)n, stdout);
    }
    MpegAudioReader_Close(reader);
    return 0;
}
