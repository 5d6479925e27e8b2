/* Test-only LD_PRELOAD library: a pseudo terminal with modem lines.
 *
 * A pty has no DTR or RTS, so TIOCMGET/TIOCMBIS/TIOCMBIC/TIOCMSET fail on it
 * with ENOTTY. This library answers them from a simulated line state per
 * file descriptor and appends every DTR and RTS change, in order, to the file
 * named by KELMORA_LINE_LOG:
 *
 *   <monotonic ns> DTR 1
 *   <monotonic ns> RTS 1
 *
 * While the file named by KELMORA_LINE_FAULT exists, the four requests fail
 * with EIO (the port went away); each refused change is logged with " EIO"
 * after the state.
 *
 * Kept cheap and async-signal-safe: no locks, no stdio, no allocation; one
 * write() with O_APPEND per logged line, so lines never interleave.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "put_number.h"

enum { max_fds = 1024 };

/* Lines of each descriptor; a descriptor never seen yet starts with DTR and
 * RTS raised, as a real port's are after open. */
static int line_state[max_fds];
static unsigned char state_known[max_fds];

typedef int (*ioctl_fn)(int, unsigned long, ...);

static ioctl_fn real_ioctl(void)
{
    static ioctl_fn next;
    if (next == NULL)
        next = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    return next;
}

static int log_fd(void)
{
    static int fd = -2;
    if (fd == -2) {
        const char *path = getenv("KELMORA_LINE_LOG");
        fd = path != NULL ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    }
    return fd;
}

static int faulted(void)
{
    const char *path = getenv("KELMORA_LINE_FAULT");
    return path != NULL && access(path, F_OK) == 0;
}

static void log_change(const char *line, int on, int failed)
{
    const int fd = log_fd();
    if (fd < 0)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[64];
    char *out = put_number(text, (unsigned long long)now.tv_sec * 1000000000ull +
                                     (unsigned long long)now.tv_nsec);
    *out++ = ' ';
    memcpy(out, line, 3);
    out += 3;
    *out++ = ' ';
    *out++ = on ? '1' : '0';
    if (failed) {
        memcpy(out, " EIO", 4);
        out += 4;
    }
    *out++ = '\n';
    (void)!write(fd, text, (size_t)(out - text));
}

/* DTR before RTS, as a caller setting both would expect. */
static void log_changes(int bits, int on, int failed)
{
    if (bits & TIOCM_DTR)
        log_change("DTR", on, failed);
    if (bits & TIOCM_RTS)
        log_change("RTS", on, failed);
}

static int modem_request(int fd, unsigned long request, int *arg)
{
    const int saved_errno = errno;
    if (fd < 0 || fd >= max_fds || arg == NULL || !isatty(fd)) {
        errno = fd >= 0 && fd < max_fds && arg == NULL ? EFAULT : ENOTTY;
        return -1;
    }
    errno = saved_errno;
    if (!state_known[fd]) {
        state_known[fd] = 1;
        line_state[fd] = TIOCM_DTR | TIOCM_RTS;
    }
    const int failed = faulted();
    switch (request) {
    case TIOCMGET:
        break;
    case TIOCMBIS:
        log_changes(*arg, 1, failed);
        if (!failed)
            line_state[fd] |= *arg;
        break;
    case TIOCMBIC:
        log_changes(*arg, 0, failed);
        if (!failed)
            line_state[fd] &= ~*arg;
        break;
    case TIOCMSET:
        log_changes(TIOCM_DTR, (*arg & TIOCM_DTR) != 0, failed);
        log_changes(TIOCM_RTS, (*arg & TIOCM_RTS) != 0, failed);
        if (!failed)
            line_state[fd] = *arg;
        break;
    }
    if (failed) {
        errno = EIO;
        return -1;
    }
    if (request == TIOCMGET)
        *arg = line_state[fd];
    return 0;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    switch (request) {
    case TIOCMGET:
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET:
        return modem_request(fd, request, (int *)arg);
    default:
        return real_ioctl()(fd, request, arg);
    }
}
