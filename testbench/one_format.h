/* What the test bench's ALSA cards share: like a card read as itself
 * (ALSA's hw:), each takes one sample rate, one channel count and one
 * sample format only, and refuses every other, as a USB codec does. The
 * PCM's definition may give them (default: Kelmora's own 2 channels at
 * 22000 Hz, S16_LE):
 *
 *   pcm.Mikrofon { type fifo_card; fifo "/path"; rate 48000; channels 1 }
 *
 * A sample format PortAudio cannot read (`sample "S16_BE"`) makes a card
 * that is listed but opens in no format.
 */
#pragma once

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <string.h>

typedef struct {
    unsigned int rate;
    unsigned int channels;
    snd_pcm_format_t sample;
} one_format;

#define ONE_FORMAT_DEFAULT                                                                         \
    {                                                                                              \
        22000, 2, SND_PCM_FORMAT_S16_LE                                                            \
    }

/* 1 if `n` is "rate", "channels" or "sample" and was taken into `format`,
 * -1 if it is one of them but not a valid value, 0 if it is another field. */
static inline int one_format_field(snd_config_t *n, const char *id, one_format *format)
{
    if (strcmp(id, "sample") == 0) {
        const char *name = NULL;
        if (snd_config_get_string(n, &name) < 0 ||
            (format->sample = snd_pcm_format_value(name)) == SND_PCM_FORMAT_UNKNOWN) {
            SNDERR("sample must name a sample format");
            return -1;
        }
        return 1;
    }
    unsigned int *field = strcmp(id, "rate") == 0       ? &format->rate
                          : strcmp(id, "channels") == 0 ? &format->channels
                                                        : NULL;
    if (field == NULL)
        return 0;
    long value = 0;
    if (snd_config_get_integer(n, &value) < 0 || value <= 0) {
        SNDERR("%s must be a positive number", id);
        return -1;
    }
    *field = (unsigned int)value;
    return 1;
}

/* The one format, interleaved, read or mapped; periods and buffers as a
 * card's driver would allow. */
static inline int one_format_set(snd_pcm_ioplug_t *io, one_format format)
{
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED,
                                          SND_PCM_ACCESS_MMAP_INTERLEAVED};
    const unsigned int sample[] = {(unsigned int)format.sample};
    const unsigned int frame_bytes = 2 * format.channels;
    int err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, sample);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, format.channels,
                                              format.channels);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, format.rate, format.rate);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64 * frame_bytes,
                                              65536 * frame_bytes);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    return err;
}
