#include "exit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelmora {

namespace {
int wake_fds[2] = {-1, -1};
volatile std::sig_atomic_t signals_pending = 0;
std::atomic<exit_signals::emergency_hook> hook{nullptr};

static_assert(std::atomic<exit_signals::emergency_hook>::is_always_lock_free);

void on_signal(int sig)
{
    // Only async-signal-safe work here, and errno as it was for whatever
    // the signal interrupted.
    const int saved_errno = errno;
    if (signals_pending != 0) {
        // The first one has not ended the program: end it now.
        if (const exit_signals::emergency_hook release = hook.load())
            release();
        ::_exit(128 + sig);
    }
    signals_pending = 1;
    // Non-blocking: a full pipe already holds a wake-up, and a handler that
    // blocked here would hang the main thread for good.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fds[0], &byte, 1);
    errno = saved_errno;
}

void drain(int fd)
{
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}
} // namespace

exit_signals::exit_signals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wake_fds) != 0)
        return;
    auto *notifier = new QSocketNotifier(wake_fds[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        drain(wake_fds[1]);
        QCoreApplication::quit();
    });

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // The three block each other, so the test and set of signals_pending
    // cannot be interleaved by another of them.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

exit_signals::~exit_signals()
{
    hook = nullptr;
}

void exit_signals::set_emergency_hook(emergency_hook release)
{
    hook = release;
}

bool exit_signals::quit_requested()
{
    return signals_pending != 0;
}

} // namespace kelmora
