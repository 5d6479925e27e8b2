/* Test-only LD_PRELOAD library: a pseudo terminal with modem lines.
 *
 * A pty has no DTR or RTS, so TIOCMGET/TIOCMBIS/TIOCMBIC/TIOCMSET fail on it
 * with ENOTTY. This library answers them from a simulated line state per
 * terminal and appends every DTR and RTS change, in order, to the file named
 * by KELMORA_LINE_LOG:
 *
 *   <monotonic ns> DTR 1
 *   <monotonic ns> RTS 1
 *
 * While the file named by KELMORA_LINE_FAULT exists, the four requests fail
 * with EIO (the port went away); each refused change is logged with " EIO"
 * after the state.
 *
 * While the file named by KELMORA_LINE_HOLD holds "DTR <ms>" or "RTS <ms>",
 * the next request that raises that line (TIOCMBIS) or writes it up
 * (TIOCMSET, as wine's serial driver makes every change) takes <ms>
 * milliseconds before it goes through (and is logged); the file is removed,
 * so it happens once (a USB adapter's control transfer that hangs). Other
 * threads' requests go through meanwhile. "DTR0 <ms>" or "RTS0 <ms>" hold
 * the next request that takes the line down instead (TIOCMBIC, or TIOCMSET
 * without it while it is up): a port that hangs as the program ends.
 *
 * It also models the hang-up on close: when the last descriptor of a
 * terminal whose lines it knows is closed and HUPCL is set at that moment,
 * the kernel drops DTR and RTS; each line that was up is logged as dropped,
 * with " HUP" after the state. Without HUPCL nothing drops.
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
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "put_number.h"

/* Descriptors looked at for other openings of a terminal that is closed. */
enum { max_fds = 1024 };
enum { max_ttys = 64 };

/* Lines of each terminal by its device number, as a real port keeps them
 * for the device, whichever descriptor sets them. A terminal not seen yet,
 * or not since its last close, starts with DTR and RTS raised, as a real
 * port's are after open. A device number of 0 marks a free slot. */
static dev_t tty_device[max_ttys];
static int tty_lines[max_ttys];

typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*close_fn)(int);
static ioctl_fn next_ioctl;
static close_fn next_close;

/* Looked up as the library loads, so that a call inside a signal handler
 * never has to. */
static void find_next(void)
{
    next_ioctl = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    next_close = (close_fn)dlsym(RTLD_NEXT, "close");
}

__attribute__((constructor)) static void start(void)
{
    for (int n = 0; n < max_ttys; ++n)
        tty_lines[n] = TIOCM_DTR | TIOCM_RTS;
    find_next();
}

static ioctl_fn real_ioctl(void)
{
    if (next_ioctl == NULL)
        find_next();
    return next_ioctl;
}

static close_fn real_close(void)
{
    if (next_close == NULL)
        find_next();
    return next_close;
}

/* The slot of `device`, or -1; with `add`, a free slot is taken for it (a
 * free slot's lines are up). */
static int tty_slot(dev_t device, int add)
{
    for (int n = 0; n < max_ttys; ++n) {
        if (__atomic_load_n(&tty_device[n], __ATOMIC_ACQUIRE) == device)
            return n;
    }
    if (!add)
        return -1;
    for (int n = 0; n < max_ttys; ++n) {
        dev_t free_slot = 0;
        if (__atomic_compare_exchange_n(&tty_device[n], &free_slot, device, 0, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            return n;
        if (free_slot == device)
            return n; /* another thread took it for the same terminal */
    }
    return -1;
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

/* `mark` is "", " EIO" or " HUP". */
static void log_change(const char *line, int on, const char *mark)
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
    const size_t mark_length = strlen(mark);
    memcpy(out, mark, mark_length);
    out += mark_length;
    *out++ = '\n';
    (void)!write(fd, text, (size_t)(out - text));
}

/* DTR before RTS, as a caller setting both would expect. */
static void log_changes(int bits, int on, const char *mark)
{
    if (bits & TIOCM_DTR)
        log_change("DTR", on, mark);
    if (bits & TIOCM_RTS)
        log_change("RTS", on, mark);
}

/* Whether the request raises (`up`) or lowers `line`, from `lines` now. */
static int moves(unsigned long request, int bits, int lines, int line, int up)
{
    if (up)
        return (request == TIOCMBIS || request == TIOCMSET) && (bits & line) != 0;
    return (request == TIOCMBIC && (bits & line) != 0) ||
           (request == TIOCMSET && (lines & line) != 0 && (bits & line) == 0);
}

/* Holds the calling thread if the hold file names a line this request
 * moves that way; `lines`: the terminal's lines now. */
static void hold_if_asked(unsigned long request, int bits, int lines)
{
    const char *path = getenv("KELMORA_LINE_HOLD");
    const int fd = path != NULL ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return;
    char text[32];
    const ssize_t got = read(fd, text, sizeof text - 1);
    (void)real_close()(fd);
    if (got < 5)
        return;
    text[got] = '\0';
    const int line = strncmp(text, "DTR", 3) == 0   ? TIOCM_DTR
                     : strncmp(text, "RTS", 3) == 0 ? TIOCM_RTS
                                                    : 0;
    const int up = text[3] == ' ';
    if (line == 0 || (!up && strncmp(text + 3, "0 ", 2) != 0) ||
        !moves(request, bits, lines, line, up))
        return;
    unlink(path);
    const long ms = strtol(text + (up ? 4 : 5), NULL, 10);
    /* The whole time, signals or not, as a call stuck in a driver. */
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (ms % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
    }
}

static int modem_request(int fd, unsigned long request, int *arg)
{
    const int saved_errno = errno;
    struct stat st;
    if (fd < 0 || arg == NULL || !isatty(fd) || fstat(fd, &st) != 0) {
        errno = fd >= 0 && arg == NULL ? EFAULT : ENOTTY;
        return -1;
    }
    const int tty = tty_slot(st.st_rdev, 1);
    if (tty < 0) {
        errno = ENOMEM;
        return -1;
    }
    hold_if_asked(request, *arg, __atomic_load_n(&tty_lines[tty], __ATOMIC_RELAXED));
    errno = saved_errno;
    const int failed = faulted();
    const char *mark = failed ? " EIO" : "";
    switch (request) {
    case TIOCMGET:
        break;
    case TIOCMBIS:
        log_changes(*arg, 1, mark);
        if (!failed)
            __atomic_fetch_or(&tty_lines[tty], *arg, __ATOMIC_RELAXED);
        break;
    case TIOCMBIC:
        log_changes(*arg, 0, mark);
        if (!failed)
            __atomic_fetch_and(&tty_lines[tty], ~*arg, __ATOMIC_RELAXED);
        break;
    case TIOCMSET:
        log_changes(TIOCM_DTR, (*arg & TIOCM_DTR) != 0, mark);
        log_changes(TIOCM_RTS, (*arg & TIOCM_RTS) != 0, mark);
        if (!failed)
            __atomic_store_n(&tty_lines[tty], *arg, __ATOMIC_RELAXED);
        break;
    }
    if (failed) {
        errno = EIO;
        return -1;
    }
    if (request == TIOCMGET)
        *arg = __atomic_load_n(&tty_lines[tty], __ATOMIC_RELAXED);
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

/* Whether a descriptor other than `fd` is open on `device`. */
static int open_elsewhere(int fd, dev_t device)
{
    for (int other = 0; other < max_fds; ++other) {
        struct stat st;
        if (other != fd && fstat(other, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device)
            return 1;
    }
    return 0;
}

/* Before `fd` is closed: if it is the last descriptor of a known terminal,
 * the kernel hangs up when HUPCL is set (a hung-up terminal answers no
 * settings, and has nothing left to drop). The next open starts afresh. */
static void hang_up_if_last(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return;
    const int tty = tty_slot(st.st_rdev, 0);
    if (tty < 0 || open_elsewhere(fd, st.st_rdev))
        return;
    struct termios tio;
    if (tcgetattr(fd, &tio) == 0 && (tio.c_cflag & HUPCL) != 0)
        log_changes(__atomic_load_n(&tty_lines[tty], __ATOMIC_RELAXED), 0, " HUP");
    __atomic_store_n(&tty_lines[tty], TIOCM_DTR | TIOCM_RTS, __ATOMIC_RELAXED);
    __atomic_store_n(&tty_device[tty], 0, __ATOMIC_RELEASE);
}

int close(int fd)
{
    const int saved_errno = errno;
    hang_up_if_last(fd);
    errno = saved_errno;
    return real_close()(fd);
}
