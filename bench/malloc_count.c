/* Bench-only LD_PRELOAD library: counts the heap allocations of a program's
 * main thread (the event loop, where every tick runs) and of all its
 * threads, and appends both counts to the file named by KELMORA_MALLOC_LOG
 * once every 100 ms:
 *
 *   <monotonic ns> <main thread allocations> <all allocations>
 *
 * The writer is a thread of its own, named "malloc-count", that allocates
 * nothing, so the counts are the program's alone (and a bench can leave
 * its CPU time out). A bench reads the counts before and after a
 * stretch of ticks and divides by the ticks in between.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "put_number.h"

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

static atomic_ulong main_allocations;
static atomic_ulong all_allocations;
static __thread int on_main_thread = -1;

static void count(void)
{
    if (on_main_thread < 0)
        on_main_thread = syscall(SYS_gettid) == getpid();
    if (on_main_thread)
        atomic_fetch_add_explicit(&main_allocations, 1, memory_order_relaxed);
    atomic_fetch_add_explicit(&all_allocations, 1, memory_order_relaxed);
}

void *malloc(size_t size)
{
    count();
    return __libc_malloc(size);
}

void *calloc(size_t n, size_t size)
{
    count();
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t size)
{
    count();
    return __libc_realloc(p, size);
}

void *memalign(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    count();
    *out = __libc_memalign(alignment, size);
    return *out != NULL ? 0 : 12; /* ENOMEM */
}

void free(void *p)
{
    __libc_free(p);
}

static void *writer(void *arg)
{
    const int fd = (int)(long)arg;
    pthread_setname_np(pthread_self(), "malloc-count");
    const struct timespec pause = {0, 100 * 1000 * 1000};
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        char text[80];
        char *out = put_number(text, (unsigned long long)now.tv_sec * 1000000000ull +
                                         (unsigned long long)now.tv_nsec);
        *out++ = ' ';
        out = put_number(out, atomic_load(&main_allocations));
        *out++ = ' ';
        out = put_number(out, atomic_load(&all_allocations));
        *out++ = '\n';
        (void)!write(fd, text, (size_t)(out - text));
        nanosleep(&pause, NULL);
    }
    return NULL;
}

__attribute__((constructor)) static void start_writer(void)
{
    const char *path = getenv("KELMORA_MALLOC_LOG");
    if (path == NULL)
        return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_create(&thread, &attr, writer, (void *)(long)fd);
    pthread_attr_destroy(&attr);
}
