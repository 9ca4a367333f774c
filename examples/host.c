/* The host example of the README, built and run by the tests. */
#include <stdio.h>
#include <string.h>
#include "mpegaudio.h"

/* Decodes stdin to raw s16le stereo on stdout. */
int main(void) {
    static uint8_t in[65536];
    static uint8_t out[4608 * 8];
    size_t held = 0;
    MpegAudioHandle h = MpegAudio_DecodeInit();
    if (!h) return 1;
    for (;;) {
        size_t got = fread(in + held, 1, sizeof in - held, stdin);
        held += got;
        const uint8_t *read = in;
        uint8_t *write = out;
        int32_t consumed, produced;
        int32_t frames = MpegAudio_Decode(h, &read, in + held, &consumed, &write, out + sizeof out, &produced);
        fwrite(out, 1, (size_t)(write - out), stdout);
        size_t used = (size_t)(read - in);          /* the read position is the authority */
        memmove(in, read, held - used);
        held -= used;
        if (frames <= 0 && used == 0 && got == 0) break;   /* end of input */
        if (MpegAudio_DecodeGetFatalError(h)) MpegAudio_DecodeReset(h); /* damaged frame: start afresh */
    }
    MpegAudio_DecodeTerm(h);
    return 0;
}
