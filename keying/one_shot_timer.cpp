#include "one_shot_timer.h"

#include <QSocketNotifier>

#ifdef __linux__
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace kelmora {

one_shot_timer::one_shot_timer(QObject *parent) : QObject(parent)
{
    fallback_.setSingleShot(true);
    fallback_.setTimerType(Qt::PreciseTimer);
    connect(&fallback_, &QTimer::timeout, this, &one_shot_timer::fired);
#ifdef __linux__
    fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &one_shot_timer::expired);
    }
#endif
}

one_shot_timer::~one_shot_timer()
{
    delete notifier_;
#ifdef __linux__
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

void one_shot_timer::start(int ms)
{
#ifdef __linux__
    if (fd_ >= 0) {
        // An all-zero time would disarm the timer instead of firing at once.
        const long ns = ms > 0 ? ms * 1'000'000L : 1;
        itimerspec when{};
        when.it_value.tv_sec = ns / 1'000'000'000L;
        when.it_value.tv_nsec = ns % 1'000'000'000L;
        if (timerfd_settime(fd_, 0, &when, nullptr) == 0) {
            fallback_.stop(); // does nothing unless an earlier arming failed
            return;
        }
    }
#endif
    fallback_.start(ms);
}

void one_shot_timer::expired()
{
#ifdef __linux__
    // Reading the expiry count makes the descriptor quiet again; nothing to
    // read means it was re-armed after it woke the event loop.
    std::uint64_t expiries = 0;
    if (::read(fd_, &expiries, sizeof expiries) != sizeof expiries)
        return;
    emit fired();
#endif
}

} // namespace kelmora
