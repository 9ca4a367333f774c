/* A host linked against the import library (no LoadLibrary): mpegaudio.h as
 * any C host includes it, so the calls go through the decorated stdcall
 * import names. Decodes the whole stream at once through MpegAudio_Decode, as
 * tests/vectors/decode_md5.txt records it, and writes the PCM to OUT; every
 * one of the eight functions is imported, so a name the import library gets
 * wrong stops the program from loading at all. Exit 0 on success. */
#include <stdio.h>
#include <stdlib.h>
#include "mpegaudio.h"

int main(int argc, char **argv) {
    static uint8_t out[4608 * 16];
    const uint8_t *read, *end, *probe;
    uint8_t *stream;
    long size;
    int32_t skipped = 0, frames = 0;
    MpegAudioInfo info;
    MpegAudioHeader header;
    MpegAudioHandle h;
    FILE *in, *pcm;
    if (argc != 3) { fprintf(stderr, "usage: import_host STREAM OUT\n"); return 2; }
    in = fopen(argv[1], "rb");
    if (!in) { fprintf(stderr, "cannot read %s\n", argv[1]); return 1; }
    fseek(in, 0, SEEK_END);
    size = ftell(in);
    fseek(in, 0, SEEK_SET);
    stream = (uint8_t *)malloc((size_t)size + 1);
    if (!stream || fread(stream, 1, (size_t)size, in) != (size_t)size) { fprintf(stderr, "cannot read %s\n", argv[1]); return 1; }
    fclose(in);
    pcm = fopen(argv[2], "wb");
    if (!pcm) { fprintf(stderr, "cannot write %s\n", argv[2]); return 1; }
    h = MpegAudio_DecodeInit();
    if (!h) { fprintf(stderr, "no context\n"); return 1; }
    end = stream + size;
    /* The first frame: found, described, sized; then the context starts afresh. */
    probe = stream;
    MpegAudio_DecodeSkip(h, &probe, end, &skipped);
    if (MpegAudio_DecodeInfo(h, &probe, end, &info, &header) <= 0 ||
        MpegAudio_DecodeOne(h, &probe, end, NULL, NULL, NULL, NULL) != info.output_bytes) {
        fprintf(stderr, "no first frame in %s\n", argv[1]);
        return 1;
    }
    MpegAudio_DecodeReset(h);
    read = stream;
    for (;;) {
        uint8_t *write = out;
        int32_t consumed = 0, produced = 0;
        const uint8_t *before = read;
        int32_t n = MpegAudio_Decode(h, &read, end, &consumed, &write, out + sizeof out, &produced);
        fwrite(out, 1, (size_t)(write - out), pcm);
        if (n > 0) frames += n;
        if (n <= 0 && read == before) break;
    }
    fclose(pcm);
    printf("%s: layer %d, %d Hz, %d frames, error %d\n", argv[1], (int)info.layer, (int)info.sampling_rate,
           (int)frames, (int)MpegAudio_DecodeGetFatalError(h));
    MpegAudio_DecodeTerm(h);
    return 0;
}
