/* Test-only LD_PRELOAD library: a sound card that fails on demand.
 *
 * PortAudio's ALSA host API reads a blocking capture stream by asking
 * snd_pcm_avail_update how much is there, then taking it with
 * snd_pcm_mmap_begin/commit (snd_pcm_readi/readn where a PCM has no mmap).
 * This library stands between the two and, while the file named by
 * KELMORA_CAPTURE_FAULT exists, breaks capture PCMs by what the file says:
 *
 *   read [NAME]   taking the audio fails with -EIO; opening works, so a
 *                 reopen succeeds and its reads fail again (a card that
 *                 stutters)
 *   avail [NAME]  asking how much is there fails with -EIO too, as it does
 *                 for a plugin PCM whose sound server went away; opening works
 *   gone [NAME]   both fail with -ENODEV, and snd_pcm_open of NAME fails with
 *                 -ENODEV either way, so PortAudio no longer lists the device
 *                 and the ones after it move up an index (a pulled USB card)
 *   overrun [NAME]  asking how much is there says that the capture overran
 *                 (-EPIPE), as for a card whose buffer filled up, while
 *                 the card goes on running: PortAudio finds nothing to
 *                 recover, and its Pa_GetStreamReadAvailable answers
 *                 paInputOverflowed; taking the audio works
 *   hang [NAME]   the next look at how much is there takes a second and then
 *                 goes through; the file is removed, so it happens once (a
 *                 call into the sound library that holds up the loop)
 *   stuck [NAME]  reads work, but closing the PCM takes ten seconds (a
 *                 sound library whose teardown hangs as the program ends)
 *
 * NAME is the PCM's name in the ALSA configuration; without it every capture
 * PCM opened by name is broken. Removing the file ends the fault at the next
 * call. Everything else goes straight to libasound (dlsym RTLD_NEXT), so this
 * can be preloaded beside the line recorder.
 *
 * PortAudio and Kelmora call libasound from one thread, so the table of open
 * PCMs needs no lock.
 */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { max_pcms = 32, max_name = 128 };

/* Capture PCMs the program opened by name, so a read can tell whose it is. */
static struct {
    snd_pcm_t *pcm;
    char name[max_name];
} opened[max_pcms];

enum fault {
    fault_none,
    fault_read,
    fault_avail,
    fault_gone,
    fault_overrun,
    fault_hang,
    fault_stuck
};

static const struct {
    const char *word;
    enum fault kind;
} fault_words[] = {{"read", fault_read},       {"avail", fault_avail}, {"gone", fault_gone},
                   {"overrun", fault_overrun}, {"hang", fault_hang},   {"stuck", fault_stuck}};

/* The fault in force for the PCM of this name. */
static enum fault fault_for(const char *name)
{
    const char *path = getenv("KELMORA_CAPTURE_FAULT");
    const int fd = path != NULL ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return fault_none;
    char text[16 + max_name];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return fault_none;
    text[got] = '\0';
    text[strcspn(text, "\n")] = '\0';

    for (size_t n = 0; n < sizeof fault_words / sizeof fault_words[0]; ++n) {
        const size_t length = strlen(fault_words[n].word);
        if (strncmp(text, fault_words[n].word, length) != 0 ||
            (text[length] != '\0' && text[length] != ' '))
            continue;
        const char *target = text + length + strspn(text + length, " ");
        return *target == '\0' || strcmp(target, name) == 0 ? fault_words[n].kind : fault_none;
    }
    return fault_none;
}

static int slot_of(const snd_pcm_t *pcm)
{
    for (int n = 0; n < max_pcms; ++n) {
        if (opened[n].pcm == pcm)
            return n;
    }
    return -1;
}

enum step { asking, taking };

/* The error this step of a read of `pcm` gets now, or 0 to let it through. */
static int read_error(const snd_pcm_t *pcm, enum step step)
{
    const int slot = pcm != NULL ? slot_of(pcm) : -1;
    if (slot < 0)
        return 0;
    switch (fault_for(opened[slot].name)) {
    case fault_read:
        return step == taking ? -EIO : 0;
    case fault_avail:
        return -EIO;
    case fault_gone:
        return -ENODEV;
    case fault_overrun:
        return step == asking ? -EPIPE : 0;
    case fault_hang:
        if (step == asking) {
            unlink(getenv("KELMORA_CAPTURE_FAULT"));
            /* The whole second, signals or not, as a call stuck in a driver. */
            struct timespec until;
            clock_gettime(CLOCK_MONOTONIC, &until);
            until.tv_sec += 1;
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
            }
        }
        return 0;
    default:
        return 0;
    }
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int snd_pcm_open(snd_pcm_t **pcm, const char *name, snd_pcm_stream_t stream, int mode)
{
    /* A card that is gone opens neither way, as after unplugging. */
    if (name != NULL && fault_for(name) == fault_gone)
        return -ENODEV;
    const int err = REAL(snd_pcm_open)(pcm, name, stream, mode);
    const int free_slot = slot_of(NULL);
    if (err == 0 && stream == SND_PCM_STREAM_CAPTURE && name != NULL && free_slot >= 0) {
        opened[free_slot].pcm = *pcm;
        strncpy(opened[free_slot].name, name, max_name - 1);
        opened[free_slot].name[max_name - 1] = '\0';
    }
    return err;
}

int snd_pcm_close(snd_pcm_t *pcm)
{
    const int slot = pcm != NULL ? slot_of(pcm) : -1;
    if (slot >= 0 && fault_for(opened[slot].name) == fault_stuck) {
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += 10;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
        }
    }
    if (slot >= 0)
        opened[slot].pcm = NULL;
    return REAL(snd_pcm_close)(pcm);
}

snd_pcm_sframes_t snd_pcm_avail_update(snd_pcm_t *pcm)
{
    const int err = read_error(pcm, asking);
    return err != 0 ? err : REAL(snd_pcm_avail_update)(pcm);
}

snd_pcm_sframes_t snd_pcm_avail(snd_pcm_t *pcm)
{
    const int err = read_error(pcm, asking);
    return err != 0 ? err : REAL(snd_pcm_avail)(pcm);
}

int snd_pcm_mmap_begin(snd_pcm_t *pcm, const snd_pcm_channel_area_t **areas,
                       snd_pcm_uframes_t *offset, snd_pcm_uframes_t *frames)
{
    const int err = read_error(pcm, taking);
    return err != 0 ? err : REAL(snd_pcm_mmap_begin)(pcm, areas, offset, frames);
}

snd_pcm_sframes_t snd_pcm_readi(snd_pcm_t *pcm, void *buffer, snd_pcm_uframes_t size)
{
    const int err = read_error(pcm, taking);
    return err != 0 ? err : REAL(snd_pcm_readi)(pcm, buffer, size);
}

snd_pcm_sframes_t snd_pcm_readn(snd_pcm_t *pcm, void **bufs, snd_pcm_uframes_t size)
{
    const int err = read_error(pcm, taking);
    return err != 0 ? err : REAL(snd_pcm_readn)(pcm, bufs, size);
}
