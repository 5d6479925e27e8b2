/* An ALSA capture PCM that, like a card read as itself (hw:), takes one
 * sample rate and one channel count only and refuses every other: the test
 * bench's stand-in for the USB codec of a radio interface. Otherwise it is
 * ALSA's null PCM: it has a whole buffer of silence ready whenever it is
 * asked, so the program's own timer paces the reads. The bench's file
 * devices put it under ALSA's file plugin, which replaces the silence with
 * the audio of a file:
 *
 *   pcm_type.fixed_card { lib "/path/to/libfixed_card.so" }
 *   pcm.Mikrofon { type file; slave.pcm { type fixed_card; rate 48000;
 *                  channels 1 }; format "raw"; infile "mic.raw"; file "x" }
 */
#include "one_format.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

typedef struct {
    snd_pcm_ioplug_t io;
    int fd; /* /dev/null: always readable, so a poll never waits */
} fixed_card;

static int card_start(snd_pcm_ioplug_t *io)
{
    (void)io;
    return 0;
}

static int card_stop(snd_pcm_ioplug_t *io)
{
    (void)io;
    return 0;
}

/* One frame short of the application's pointer, a buffer on: the buffer is
 * full but for one frame, whatever has been read, and never overruns. */
static snd_pcm_sframes_t card_pointer(snd_pcm_ioplug_t *io)
{
    return (snd_pcm_sframes_t)((io->appl_ptr + io->buffer_size - 1) % io->buffer_size);
}

static snd_pcm_sframes_t card_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                       snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    snd_pcm_areas_silence(areas, offset, io->channels, size, io->format);
    return (snd_pcm_sframes_t)size;
}

static int card_close(snd_pcm_ioplug_t *io)
{
    fixed_card *card = io->private_data;
    close(card->fd);
    free(card);
    return 0;
}

static const snd_pcm_ioplug_callback_t callbacks = {
    .start = card_start,
    .stop = card_stop,
    .pointer = card_pointer,
    .transfer = card_transfer,
    .close = card_close,
};

SND_PCM_PLUGIN_DEFINE_FUNC(fixed_card)
{
    (void)root;
    one_format format = ONE_FORMAT_DEFAULT;
    int err = one_format_config(conf, "fixed_card", &format, NULL, NULL);
    if (err < 0)
        return err;
    if (stream != SND_PCM_STREAM_CAPTURE)
        return -ENODEV; /* a microphone: nothing to play on */

    fixed_card *card = calloc(1, sizeof *card);
    if (card == NULL)
        return -ENOMEM;
    card->fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (card->fd < 0) {
        err = -errno;
        free(card);
        return err;
    }
    card->io.name = "Kelmora test bench card of one format";
    card->io.poll_fd = card->fd;
    card->io.callback = &callbacks;
    card->io.private_data = card;
    return one_format_create(&card->io, name, stream, mode, format, pcmp);
}

SND_PCM_PLUGIN_SYMBOL(fixed_card);
