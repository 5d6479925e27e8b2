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

#include <errno.h>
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

/* Reads the PCM's definition: the format fields above and, if `text_field`
 * is given, one text field of the plugin's own into `text`. Unknown fields
 * are an error, as ALSA's own plugins make them. */
static inline int one_format_config(snd_config_t *conf, const char *plugin, one_format *format,
                                    const char *text_field, const char **text)
{
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
            continue;
        if (text_field != NULL && strcmp(id, text_field) == 0 &&
            snd_config_get_string(n, text) >= 0)
            continue;
        const int taken = one_format_field(n, id, format);
        if (taken < 0)
            return -EINVAL;
        if (taken > 0)
            continue;
        SNDERR("%s: unknown field %s", plugin, id);
        return -EINVAL;
    }
    return 0;
}

/* Creates the PCM of `io`, whose name, descriptor to poll, callbacks and
 * private data are filled in, and gives it the one format. On failure the
 * plugin's close callback has freed what it owns. */
static inline int one_format_create(snd_pcm_ioplug_t *io, const char *name, snd_pcm_stream_t stream,
                                    int mode, one_format format, snd_pcm_t **pcmp)
{
    io->version = SND_PCM_IOPLUG_VERSION;
    io->poll_events = POLLIN;
    io->mmap_rw = 0;
    int err = snd_pcm_ioplug_create(io, name, stream, mode);
    if (err < 0) {
        io->callback->close(io);
        return err;
    }
    err = one_format_set(io, format);
    if (err < 0) {
        snd_pcm_ioplug_delete(io); /* closes it through the callback */
        return err;
    }
    *pcmp = io->pcm;
    return 0;
}
