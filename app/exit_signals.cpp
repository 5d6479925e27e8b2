#include "exit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kelmora {

namespace {
int wake_fds[2] = {-1, -1};

void on_signal(int)
{
    // Only async-signal-safe work here: wake the event loop and let it quit.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fds[0], &byte, 1);
}
} // namespace

exit_signals::exit_signals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake_fds) != 0)
        return;
    auto *notifier = new QSocketNotifier(wake_fds[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] { QCoreApplication::quit(); });

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

} // namespace kelmora
