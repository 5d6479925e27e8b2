#include "exit_signals.h"

#include "line_output.h"
#include "ptt_state_text.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kelmora {

namespace {
int wake_fds[2] = {-1, -1};
// The emergency thread waits on [0]; the handler writes the signal to [1].
int emergency_fds[2] = {-1, -1};
// Written by the handler, read by the watchdog's thread.
std::atomic<int> signals_pending{0};
std::atomic<exit_signals::emergency_hook> hook{nullptr};
std::atomic<exit_signals::emergency_release> release{nullptr};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<exit_signals::emergency_hook>::is_always_lock_free);
static_assert(std::atomic<exit_signals::emergency_release>::is_always_lock_free);

void on_signal(int sig)
{
    // Only async-signal-safe work here, and errno as it was for whatever
    // the signal interrupted.
    const int saved_errno = errno;
    if (signals_pending.fetch_add(1) != 0) {
        // The first one has not ended the program: end it now.
        if (const exit_signals::emergency_hook release_here = hook.load()) {
            release_here();
            ::_exit(128 + sig);
        }
        if (release.load() != nullptr && emergency_fds[1] >= 0) {
            // The emergency thread releases PTT and ends the process; a
            // full pipe already holds a wake-up.
            const char byte = static_cast<char>(sig);
            [[maybe_unused]] const ssize_t n = ::write(emergency_fds[1], &byte, 1);
            errno = saved_errno;
            return;
        }
        ::_exit(128 + sig);
    }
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

// Waits for the handler's word, then takes PTT off within the output's own
// deadline and ends the process, whatever the other threads are doing.
void end_in_emergency()
{
    char sig = 0;
    while (::read(emergency_fds[0], &sig, 1) != 1) {
        if (errno != EINTR)
            return;
    }
    const exit_signals::emergency_release release_now = release.load();
    const bool off = release_now != nullptr && release_now();
    post(out_stream::messages, out_priority::fault,
         std::string("Kelmora: Ein zweites Signal zum Beenden; Kelmora endet sofort. ") +
             ptt_state_text(off));
    drain_output(std::chrono::milliseconds(300));
    ::_exit(128 + static_cast<unsigned char>(sig));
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
    // The three block each other, so that one handler at a time counts.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

exit_signals::~exit_signals()
{
    hook = nullptr;
    release = nullptr;
}

void exit_signals::set_emergency_hook(emergency_hook release_here)
{
    hook = release_here;
}

void exit_signals::set_emergency_release(emergency_release release_now)
{
    if (emergency_fds[0] < 0) {
        if (::pipe2(emergency_fds, O_CLOEXEC) != 0)
            return;
        ::fcntl(emergency_fds[1], F_SETFL, O_NONBLOCK);
        // Never joined: it either ends the process or waits until it ends.
        std::thread(end_in_emergency).detach();
    }
    release = release_now;
}

void exit_signals::set_session_end(orderly_end) {}

bool exit_signals::quit_requested()
{
    return signals_pending.load() != 0;
}

} // namespace kelmora
