/* mpegaudio: MPEG-1/MPEG-2 LSF audio decoder (Layers I, II, III) to 16-bit PCM. */
#ifndef MPEGAUDIO_H
#define MPEGAUDIO_H

#include <stdint.h>

/* Linkage: export when building the DLL, import when using it; nothing elsewhere. */
#if defined(_WIN32)
#  if defined(MPEGAUDIO_BUILD)
#    define MPEGAUDIO_API __declspec(dllexport)
#  elif defined(MPEGAUDIO_STATIC)
#    define MPEGAUDIO_API
#  else
#    define MPEGAUDIO_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && defined(MPEGAUDIO_BUILD)
#  define MPEGAUDIO_API __attribute__((visibility("default")))
#else
#  define MPEGAUDIO_API
#endif

/* Calling convention: stdcall on 32-bit Windows, the platform default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#  define MPEGAUDIO_CALL __stdcall
#else
#  define MPEGAUDIO_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Fatal error codes, as returned by MpegAudio_DecodeGetFatalError. */
#define MPEGAUDIO_E_HUFFMAN    2  /* Layer III Huffman code word not in its table */
#define MPEGAUDIO_E_BOUND      3  /* joint-stereo bound asked for an invalid layer/mode_extension */
#define MPEGAUDIO_E_RESERVOIR  5  /* Layer III main data read beyond the stored bytes */
#define MPEGAUDIO_E_BLOCKTYPE  7  /* MPEG-2 Layer III window switching with block_type 0 */
#define MPEGAUDIO_E_NOMEMORY  11  /* an allocation failed */
#define MPEGAUDIO_E_OUTPUT    12  /* no room for the next row of output */
#define MPEGAUDIO_E_CRC       14  /* check word of a Layer I/II frame does not match */

typedef struct MpegAudioContext *MpegAudioHandle; /* opaque; the host's handle */

typedef struct MpegAudioInfo {
    int32_t layer, bitrate, sampling_rate, output_bytes;
} MpegAudioInfo;

typedef struct MpegAudioHeader {
    int32_t ID, layer, protection_bit, bitrate_index, sampling_frequency,
        padding_bit, private_bit, mode, mode_extension, copyright,
        original_copy, emphasis;
} MpegAudioHeader;

MPEGAUDIO_API MpegAudioHandle MPEGAUDIO_CALL MpegAudio_DecodeInit(void);
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeTerm(MpegAudioHandle h);
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeReset(MpegAudioHandle h);
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeInfo(MpegAudioHandle h, const uint8_t **pRead,
                                                          const uint8_t *end, MpegAudioInfo *pInfo,
                                                          MpegAudioHeader *pHeader);
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeSkip(MpegAudioHandle h, const uint8_t **pRead,
                                                          const uint8_t *end, int32_t *pSkipped);
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeOne(MpegAudioHandle h, const uint8_t **pRead,
                                                         const uint8_t *end, int32_t *pConsumed,
                                                         uint8_t **pWrite, uint8_t *writeEnd,
                                                         int32_t *pProduced);
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_Decode(MpegAudioHandle h, const uint8_t **pRead,
                                                      const uint8_t *end, int32_t *pConsumed,
                                                      uint8_t **pWrite, uint8_t *writeEnd,
                                                      int32_t *pProduced);
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeGetFatalError(MpegAudioHandle h);

#ifdef __cplusplus
}
#endif

#endif /* MPEGAUDIO_H */
