/* An ALSA capture PCM read straight from a FIFO, with no sound server in
 * between: the test bench's stand-in for a sound card that ALSA reads
 * directly. paced_sound writes the FIFO in real time, 128 frames at a time;
 * each chunk that arrives is one "period" of this card, so a program waiting
 * for audio wakes as it would for a card's period interrupt, and nothing
 * else runs inside it (the pulse plugin, by contrast, brings a thread of its
 * own and locks it on every call).
 *
 *   pcm_type.fifo_card { lib "/path/to/libfifo_card.so" }
 *   pcm.Mikrofon { type fifo_card; fifo "/path/to/sound.fifo" }
 *
 * S16_LE in one rate and channel count only (one_format.h: 2 channels at
 * 22000 Hz unless `rate` and `channels` say else); capture only. Audio that
 * arrives while the card is not running is thrown away, as a card would not
 * record it. */
#include "one_format.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { max_frame_bytes = 64 };

typedef struct {
    snd_pcm_ioplug_t io;
    int fd;
    size_t frame_bytes;
    char *ring;                /* buffer_size frames: frame n of the capture at n % buffer_size */
    snd_pcm_uframes_t arrived; /* frames captured since the start */
    snd_pcm_uframes_t avail_min;
    char partial[max_frame_bytes]; /* a frame cut in two by a read */
    size_t partial_bytes;
    int overrun;
} fifo_card;

/* Takes in everything the FIFO holds: into the ring while running, to
 * nowhere otherwise. */
static void take_in(fifo_card *card)
{
    const int running = card->io.state == SND_PCM_STATE_RUNNING && card->ring != NULL;
    char scratch[16384];
    for (ssize_t got = (ssize_t)sizeof scratch; got == (ssize_t)sizeof scratch;) {
        /* A short read has emptied the FIFO: no second call to hear EAGAIN,
         * so the card costs the program about what a real driver's
         * pointer query does. */
        got = read(card->fd, scratch, sizeof scratch);
        if (got <= 0)
            return; /* EAGAIN: nothing came; 0: no writer at the moment */
        if (!running)
            continue;
        for (ssize_t k = 0; k < got; ++k) {
            card->partial[card->partial_bytes++] = scratch[k];
            if (card->partial_bytes < card->frame_bytes)
                continue;
            const snd_pcm_uframes_t slot = card->arrived % card->io.buffer_size;
            memcpy(card->ring + slot * card->frame_bytes, card->partial, card->frame_bytes);
            card->partial_bytes = 0;
            ++card->arrived;
        }
        if (card->arrived - card->io.appl_ptr > card->io.buffer_size)
            card->overrun = 1;
    }
}

static void throw_away_waiting_audio(fifo_card *card)
{
    char scratch[4096];
    while (read(card->fd, scratch, sizeof scratch) > 0) {
    }
    card->arrived = 0;
    card->partial_bytes = 0;
    card->overrun = 0;
}

static int card_start(snd_pcm_ioplug_t *io)
{
    throw_away_waiting_audio(io->private_data);
    return 0;
}

static int card_stop(snd_pcm_ioplug_t *io)
{
    (void)io;
    return 0;
}

static int card_prepare(snd_pcm_ioplug_t *io)
{
    throw_away_waiting_audio(io->private_data);
    return 0;
}

static snd_pcm_sframes_t card_pointer(snd_pcm_ioplug_t *io)
{
    fifo_card *card = io->private_data;
    take_in(card);
    if (card->overrun)
        return -EPIPE;
    return (snd_pcm_sframes_t)(card->arrived % io->buffer_size);
}

static snd_pcm_sframes_t card_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                       snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    fifo_card *card = io->private_data;
    const size_t frame_bytes = card->frame_bytes;
    char *to = (char *)areas->addr + (areas->first + areas->step * offset) / 8;
    /* Into the emulated mmap buffer, offset is the frames' place in the
     * buffer, which is their place in the ring too; into a reader's own
     * buffer (readi), they start at the application pointer. */
    const snd_pcm_uframes_t first =
        io->access == SND_PCM_ACCESS_MMAP_INTERLEAVED ? offset : io->appl_ptr;
    for (snd_pcm_uframes_t k = 0; k < size; ++k) {
        const snd_pcm_uframes_t slot = (first + k) % io->buffer_size;
        memcpy(to + k * frame_bytes, card->ring + slot * frame_bytes, frame_bytes);
    }
    return (snd_pcm_sframes_t)size;
}

static int card_hw_params(snd_pcm_ioplug_t *io, snd_pcm_hw_params_t *params)
{
    (void)params;
    fifo_card *card = io->private_data;
    free(card->ring);
    card->ring = calloc(io->buffer_size, card->frame_bytes);
    return card->ring != NULL ? 0 : -ENOMEM;
}

static int card_hw_free(snd_pcm_ioplug_t *io)
{
    fifo_card *card = io->private_data;
    free(card->ring);
    card->ring = NULL;
    return 0;
}

static int card_sw_params(snd_pcm_ioplug_t *io, snd_pcm_sw_params_t *params)
{
    fifo_card *card = io->private_data;
    return snd_pcm_sw_params_get_avail_min(params, &card->avail_min);
}

/* Readable once avail_min frames are there, as the kernel wakes a poller
 * of a real card only then. */
static int card_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds,
                             unsigned short *revents)
{
    (void)pfd;
    (void)nfds;
    fifo_card *card = io->private_data;
    take_in(card);
    if (card->overrun) {
        *revents = POLLIN | POLLERR;
        return 0;
    }
    const snd_pcm_uframes_t waiting = card->arrived - io->appl_ptr;
    *revents = io->state != SND_PCM_STATE_RUNNING || waiting >= card->avail_min ? POLLIN : 0;
    return 0;
}

static int card_close(snd_pcm_ioplug_t *io)
{
    fifo_card *card = io->private_data;
    close(card->fd);
    free(card->ring);
    free(card);
    return 0;
}

static const snd_pcm_ioplug_callback_t callbacks = {
    .start = card_start,
    .stop = card_stop,
    .prepare = card_prepare,
    .pointer = card_pointer,
    .transfer = card_transfer,
    .hw_params = card_hw_params,
    .hw_free = card_hw_free,
    .sw_params = card_sw_params,
    .poll_revents = card_poll_revents,
    .close = card_close,
};

SND_PCM_PLUGIN_DEFINE_FUNC(fifo_card)
{
    (void)root;
    const char *fifo = NULL;
    one_format format = ONE_FORMAT_DEFAULT;
    int err = one_format_config(conf, "fifo_card", &format, "fifo", &fifo);
    if (err < 0)
        return err;
    if (fifo == NULL) {
        SNDERR("fifo_card: no fifo given");
        return -EINVAL;
    }
    if (stream != SND_PCM_STREAM_CAPTURE)
        return -ENODEV; /* a microphone: nothing to play on */
    if (2 * format.channels > max_frame_bytes) {
        SNDERR("fifo_card: at most %d channels", max_frame_bytes / 2);
        return -EINVAL;
    }

    fifo_card *card = calloc(1, sizeof *card);
    if (card == NULL)
        return -ENOMEM;
    card->fd = open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (card->fd < 0) {
        err = -errno;
        free(card);
        return err;
    }
    card->frame_bytes = 2 * format.channels;
    card->avail_min = 1;
    card->io.name = "Kelmora test bench FIFO card";
    card->io.poll_fd = card->fd;
    card->io.callback = &callbacks;
    card->io.private_data = card;
    return one_format_create(&card->io, name, stream, mode, format, pcmp);
}

SND_PCM_PLUGIN_SYMBOL(fifo_card);
