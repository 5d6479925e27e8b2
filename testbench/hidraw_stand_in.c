/* Test-only LD_PRELOAD library: a USB sound chip's hidraw node.
 *
 * A regular file whose name starts with "hidraw", opened without O_CREAT or
 * O_TRUNC, stands in for the node. Its
 * one line says what the device answers to HIDIOCGRAWINFO, HIDIOCGRAWPHYS
 * and HIDIOCGRAWNAME:
 *
 *   0d8c 0012 usb-0000:00:14.0-1/input3 C-Media Electronics Inc. USB Audio Device
 *
 * (vendor, product, USB path or "-" for none, name). Every write() to it is a
 * report, appended to the file named by KELMORA_HIDRAW_LOG with its
 * CLOCK_MONOTONIC time and the node's name, and never written to the file:
 *
 *   <monotonic ns> hidraw0 00 00 04 04 00
 *
 * While the file named by KELMORA_HIDRAW_FAULT exists, writes fail with the
 * error it names, EPIPE (also when empty) or ENODEV; with STALL each write
 * takes a second, then succeeds (a device that stalls: the kernel waits for
 * the USB transfer). A stalled report is logged, as it starts, with " STALL". A write to a node
 * that has been removed since it was opened fails with ENODEV (the interface was unplugged), and
 * poll() says POLLHUP | POLLERR for it. A failed report is logged with " EPIPE" or " ENODEV" after
 * it.
 *
 * With KELMORA_HIDRAW_DIR set, /dev/hidrawN opens that folder's hidrawN; with
 * KELMORA_SYSFS set, /sys itself, /sys/class/hidraw and /sys/class/sound are
 * looked up in that tree instead (opendir, open, access, realpath), so that
 * the search for a sound card's node runs on the test's devices.
 *
 * PortAudio names a card's own device "<card>: <device> (hw:N,M)", a name ALSA
 * cannot open from a configuration (it reads what follows a colon as
 * arguments): with KELMORA_HIDRAW_DIR set, snd_pcm_open opens such a name as
 * its twin with '_' for each ':', so that a test can list a capture device
 * named like a USB card's and still read it.
 *
 * The calls on a node's descriptor stay async-signal-safe: no locks, no
 * stdio, no allocation; one write() with O_APPEND per logged line.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "put_number.h"

enum { max_fds = 4096 };

/* Which descriptors are a stand-in node. */
static unsigned char node_fd[max_fds];

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*close_fn)(int);
typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef int (*dup2_fn)(int, int);
typedef int (*dup3_fn)(int, int, int);
typedef DIR *(*opendir_fn)(const char *);
typedef int (*access_fn)(const char *, int);
typedef char *(*realpath_fn)(const char *, char *);

static open_fn next_open, next_open64;
static openat_fn next_openat;
static ioctl_fn next_ioctl;
static close_fn next_close;
static write_fn next_write;
static dup2_fn next_dup2;
static dup3_fn next_dup3;
static opendir_fn next_opendir;
static access_fn next_access;
static realpath_fn next_realpath;

static void find_next(void)
{
    next_open = (open_fn)dlsym(RTLD_NEXT, "open");
    next_open64 = (open_fn)dlsym(RTLD_NEXT, "open64");
    next_openat = (openat_fn)dlsym(RTLD_NEXT, "openat");
    next_ioctl = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    next_close = (close_fn)dlsym(RTLD_NEXT, "close");
    next_write = (write_fn)dlsym(RTLD_NEXT, "write");
    next_dup2 = (dup2_fn)dlsym(RTLD_NEXT, "dup2");
    next_dup3 = (dup3_fn)dlsym(RTLD_NEXT, "dup3");
    next_opendir = (opendir_fn)dlsym(RTLD_NEXT, "opendir");
    next_access = (access_fn)dlsym(RTLD_NEXT, "access");
    next_realpath = (realpath_fn)dlsym(RTLD_NEXT, "realpath");
}

/* Looked up as the library loads, so that a call in a signal handler never
 * has to. */
__attribute__((constructor)) static void start(void)
{
    find_next();
}

static void ensure_next(void)
{
    if (next_write == NULL)
        find_next();
}

static int starts_with(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

/* `path` looked up where the test wants it: into `out`, or NULL to take it
 * as it is. */
static const char *redirected(const char *path, char *out, size_t size)
{
    if (path == NULL)
        return NULL;
    const char *dev = getenv("KELMORA_HIDRAW_DIR");
    if (dev != NULL && starts_with(path, "/dev/hidraw")) {
        if ((size_t)snprintf(out, size, "%s/%s", dev, path + 5) < size)
            return out;
    }
    const char *sysfs = getenv("KELMORA_SYSFS");
    if (sysfs != NULL && (strcmp(path, "/sys") == 0 || starts_with(path, "/sys/class/hidraw") ||
                          starts_with(path, "/sys/class/sound"))) {
        if ((size_t)snprintf(out, size, "%s%s", sysfs, path + 4) < size)
            return out;
    }
    return NULL;
}

static int is_node_path(const char *path)
{
    const char *base = strrchr(path, '/');
    base = base == NULL ? path : base + 1;
    return starts_with(base, "hidraw");
}

/* A node is opened as a device is: not created or truncated (that is the
 * test writing the node's line). */
static void note_open(int fd, const char *path, int flags)
{
    if (fd < 0 || fd >= max_fds)
        return;
    if (flags & (O_CREAT | O_TRUNC)) {
        __atomic_store_n(&node_fd[fd], 0, __ATOMIC_RELEASE);
        return;
    }
    struct stat st;
    const int saved = errno;
    const int node = is_node_path(path) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    __atomic_store_n(&node_fd[fd], (unsigned char)node, __ATOMIC_RELEASE);
    errno = saved;
}

static int is_node_fd(int fd)
{
    return fd >= 0 && fd < max_fds && __atomic_load_n(&node_fd[fd], __ATOMIC_ACQUIRE) != 0;
}

static int open_with(open_fn next, const char *path, int flags, mode_t mode)
{
    char where[PATH_MAX];
    const char *target = redirected(path, where, sizeof where);
    if (target == NULL)
        target = path;
    const int fd = next(target, flags, mode);
    note_open(fd, target, flags);
    return fd;
}

static mode_t mode_of(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(args, mode_t) : 0;
}

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    ensure_next();
    return open_with(next_open, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    ensure_next();
    return open_with(next_open64 != NULL ? next_open64 : next_open, path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    ensure_next();
    char where[PATH_MAX];
    const char *target = redirected(path, where, sizeof where);
    const int fd = next_openat(dir, target != NULL ? target : path, flags, mode);
    if (target != NULL || path[0] == '/')
        note_open(fd, target != NULL ? target : path, flags);
    return fd;
}

DIR *opendir(const char *path)
{
    ensure_next();
    char where[PATH_MAX];
    const char *target = redirected(path, where, sizeof where);
    return next_opendir(target != NULL ? target : path);
}

int access(const char *path, int mode)
{
    ensure_next();
    char where[PATH_MAX];
    const char *target = redirected(path, where, sizeof where);
    return next_access(target != NULL ? target : path, mode);
}

char *realpath(const char *path, char *resolved)
{
    ensure_next();
    char where[PATH_MAX];
    const char *target = redirected(path, where, sizeof where);
    return next_realpath(target != NULL ? target : path, resolved);
}

int close(int fd)
{
    ensure_next();
    if (fd >= 0 && fd < max_fds)
        __atomic_store_n(&node_fd[fd], 0, __ATOMIC_RELEASE);
    return next_close(fd);
}

int dup2(int from, int to)
{
    ensure_next();
    const int node = is_node_fd(from);
    const int fd = next_dup2(from, to);
    if (fd >= 0 && fd < max_fds)
        __atomic_store_n(&node_fd[fd], (unsigned char)node, __ATOMIC_RELEASE);
    return fd;
}

int dup3(int from, int to, int flags)
{
    ensure_next();
    const int node = is_node_fd(from);
    const int fd = next_dup3(from, to, flags);
    if (fd >= 0 && fd < max_fds)
        __atomic_store_n(&node_fd[fd], (unsigned char)node, __ATOMIC_RELEASE);
    return fd;
}

/* The node's line, read afresh each time (the test may rewrite it), through
 * the descriptor's own link: the program opened it for writing only. */
static ssize_t node_line(int fd, char *line, size_t size)
{
    char link[32] = "/proc/self/fd/";
    *put_number(link + 14, (unsigned long long)fd) = '\0';
    const int reader = next_open(link, O_RDONLY | O_CLOEXEC, 0);
    if (reader < 0)
        return -1;
    const ssize_t n = pread(reader, line, size - 1, 0);
    next_close(reader);
    if (n < 0)
        return -1;
    line[n] = '\0';
    char *end = strchr(line, '\n');
    if (end != NULL)
        *end = '\0';
    return (ssize_t)strlen(line);
}

static unsigned hex_word(const char *text)
{
    unsigned value = 0;
    for (; *text != '\0' && *text != ' '; ++text) {
        const char c = *text;
        value = value * 16 + (unsigned)(c >= 'a'   ? c - 'a' + 10
                                        : c >= 'A' ? c - 'A' + 10
                                                   : c - '0');
    }
    return value;
}

/* The `n`th space-separated word of the line, the last one taking the rest. */
static const char *word(const char *line, int n)
{
    while (n-- > 0) {
        line = strchr(line, ' ');
        if (line == NULL)
            return "";
        ++line;
    }
    return line;
}

static int copy_text(void *arg, size_t size, const char *text, size_t length)
{
    if (size == 0)
        return 0;
    if (length >= size)
        length = size - 1;
    memcpy(arg, text, length);
    ((char *)arg)[length] = '\0';
    return (int)length + 1;
}

static int node_ioctl(int fd, unsigned long request, void *arg)
{
    char line[512];
    if (node_line(fd, line, sizeof line) < 0)
        return -1;
    const unsigned long base = request & ~((unsigned long)_IOC_SIZEMASK << _IOC_SIZESHIFT);
    const size_t size = _IOC_SIZE(request);
    if (request == HIDIOCGRAWINFO) {
        struct hidraw_devinfo *info = arg;
        info->bustype = 3; /* BUS_USB */
        info->vendor = (__s16)hex_word(word(line, 0));
        info->product = (__s16)hex_word(word(line, 1));
        return 0;
    }
    if (base == (HIDIOCGRAWPHYS(0) & ~((unsigned long)_IOC_SIZEMASK << _IOC_SIZESHIFT))) {
        const char *phys = word(line, 2);
        const char *end = strchr(phys, ' ');
        const size_t length = end == NULL ? strlen(phys) : (size_t)(end - phys);
        if (length == 1 && phys[0] == '-')
            return copy_text(arg, size, "", 0);
        return copy_text(arg, size, phys, length);
    }
    if (base == (HIDIOCGRAWNAME(0) & ~((unsigned long)_IOC_SIZEMASK << _IOC_SIZESHIFT))) {
        const char *name = word(line, 3);
        return copy_text(arg, size, name, strlen(name));
    }
    errno = EINVAL;
    return -1;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    ensure_next();
    if (is_node_fd(fd))
        return node_ioctl(fd, request, arg);
    return next_ioctl(fd, request, arg);
}

static int log_fd(void)
{
    static int fd = -2;
    if (fd == -2) {
        const char *path = getenv("KELMORA_HIDRAW_LOG");
        fd = path != NULL ? next_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    }
    return fd;
}

/* A write that the fault switch holds up, as a device that stalls holds up
 * the kernel's USB transfer until its time-out: it takes a second, then
 * succeeds. */
enum { stalled = -1 };

/* 0, the errno the fault switch asks for, or `stalled`. */
static int fault(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_nlink == 0)
        return ENODEV; /* the node is gone: unplugged */
    const char *path = getenv("KELMORA_HIDRAW_FAULT");
    if (path == NULL)
        return 0;
    const int switch_fd = next_open(path, O_RDONLY | O_CLOEXEC, 0);
    if (switch_fd < 0)
        return 0;
    char text[16] = {0};
    (void)!read(switch_fd, text, sizeof text - 1);
    next_close(switch_fd);
    if (starts_with(text, "STALL"))
        return stalled;
    return starts_with(text, "ENODEV") ? ENODEV : EPIPE;
}

static void log_report(int fd, const unsigned char *bytes, size_t count, int error)
{
    const int log = log_fd();
    if (log < 0)
        return;
    char text[256];
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char *out = put_number(text, (unsigned long long)now.tv_sec * 1000000000ull +
                                     (unsigned long long)now.tv_nsec);
    *out++ = ' ';
    /* The node's name, from the descriptor's own link. */
    char link[32] = "/proc/self/fd/";
    *put_number(link + 14, (unsigned long long)fd) = '\0';
    char target[PATH_MAX];
    const ssize_t length = readlink(link, target, sizeof target - 1);
    const char *name = "?";
    if (length > 0) {
        target[length] = '\0';
        const char *slash = strrchr(target, '/');
        name = slash != NULL ? slash + 1 : target;
    }
    const size_t name_length = strnlen(name, 32);
    memcpy(out, name, name_length);
    out += name_length;
    /* A removed file's link ends in " (deleted)". */
    if (out - text > 10 && memcmp(out - 10, " (deleted)", 10) == 0)
        out -= 10;
    static const char hex[] = "0123456789abcdef";
    for (size_t n = 0; n < count && n < 32; ++n) {
        *out++ = ' ';
        *out++ = hex[bytes[n] >> 4];
        *out++ = hex[bytes[n] & 15];
    }
    if (error != 0) {
        const char *mark = error == stalled ? " STALL" : error == ENODEV ? " ENODEV" : " EPIPE";
        memcpy(out, mark, strlen(mark));
        out += strlen(mark);
    }
    *out++ = '\n';
    (void)!next_write(log, text, (size_t)(out - text));
}

ssize_t write(int fd, const void *data, size_t count)
{
    ensure_next();
    if (!is_node_fd(fd))
        return next_write(fd, data, count);
    const int saved = errno;
    const int error = fault(fd);
    log_report(fd, data, count, error);
    if (error == stalled) {
        const struct timespec second = {1, 0};
        nanosleep(&second, NULL);
    } else if (error != 0) {
        errno = error;
        return -1;
    }
    errno = saved;
    return (ssize_t)count;
}

typedef int (*pcm_open_fn)(void **, const char *, int, int);

int snd_pcm_open(void **pcm, const char *name, int stream, int mode)
{
    static pcm_open_fn next_pcm_open;
    if (next_pcm_open == NULL)
        next_pcm_open = (pcm_open_fn)dlsym(RTLD_NEXT, "snd_pcm_open");
    char twin[256];
    if (getenv("KELMORA_HIDRAW_DIR") != NULL && name != NULL && strstr(name, "(hw:") != NULL &&
        strlen(name) < sizeof twin) {
        strcpy(twin, name);
        for (char *c = twin; *c != '\0'; ++c) {
            if (*c == ':')
                *c = '_';
        }
        return next_pcm_open(pcm, twin, stream, mode);
    }
    return next_pcm_open(pcm, name, stream, mode);
}

typedef int (*poll_fn)(struct pollfd *, nfds_t, int);

int poll(struct pollfd *fds, nfds_t count, int timeout)
{
    static poll_fn next_poll;
    if (next_poll == NULL)
        next_poll = (poll_fn)dlsym(RTLD_NEXT, "poll");
    const int ready = next_poll(fds, count, timeout);
    if (ready < 0)
        return ready;
    int more = 0;
    for (nfds_t n = 0; n < count; ++n) {
        struct stat st;
        if (is_node_fd(fds[n].fd) && fstat(fds[n].fd, &st) == 0 && st.st_nlink == 0) {
            if (fds[n].revents == 0)
                ++more;
            fds[n].revents |= POLLHUP | POLLERR;
        }
    }
    return ready + more;
}
