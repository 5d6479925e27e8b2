#include "tick_watchdog.h"

#include "end_at_once.h"
#include "line_output.h"
#include "ptt_state_text.h"

#include <string>
#include <unistd.h>

namespace kelmora {

namespace {
std::int64_t ns_of(tick_watchdog::clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

tick_watchdog::clock::time_point time_of(std::int64_t ns)
{
    return tick_watchdog::clock::time_point(
        std::chrono::duration_cast<tick_watchdog::clock::duration>(std::chrono::nanoseconds(ns)));
}

// Queued, never written here: the terminal may be stalled.
void say(const char *what, bool off) noexcept
{
    try {
        // Said only when the output confirmed it.
        post(out_stream::messages, out_priority::fault,
             std::string(what) + ' ' + ptt_state_text(off));
    } catch (...) {
        // Out of memory: PTT is released all the same.
    }
}
} // namespace

tick_watchdog::tick_watchdog(ptt_switch &ptt, std::chrono::milliseconds limit)
    : ptt_(ptt), limit_(limit), last_loop_ns_(ns_of(clock::now()))
{
    thread_ = std::thread([this] { watch(); });
}

tick_watchdog::~tick_watchdog()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void tick_watchdog::loop_done(bool ptt_on) noexcept
{
    ptt_on_.store(ptt_on, std::memory_order_relaxed);
    loop_started_.store(true, std::memory_order_relaxed);
    last_loop_ns_.store(ns_of(clock::now()), std::memory_order_release);
}

bool tick_watchdog::released_by_watchdog() noexcept
{
    return released_.exchange(false);
}

tick_watchdog::clock::time_point tick_watchdog::released_at() const noexcept
{
    return time_of(released_ns_.load());
}

void tick_watchdog::ending(std::chrono::milliseconds allowed)
{
    {
        const std::lock_guard lock(mutex_);
        end_by_ = clock::now() + allowed;
    }
    wake_.notify_one();
}

void tick_watchdog::act(action what) noexcept
{
    switch (what) {
    case action::release: {
        const bool off = ptt_.release_now();
        // Marked before it is said: the loop, back, must not key again.
        released_ns_.store(ns_of(clock::now()));
        released_.store(true);
        say("Kelmora: Die Tastschleife hängt seit über einer halben Sekunde; der Wächter "
            "schaltet die PTT ab.",
            off);
        return;
    }
    case action::quit_hangs:
    case action::end_hangs: {
        // After a close that confirmed PTT off the port may be gone: that
        // confirmation still holds.
        const bool off = ptt_.release_now() || closed_off_.load();
        say(what == action::end_hangs ? "Kelmora: Das Beenden hängt; Kelmora endet sofort."
                                      : "Kelmora: Die Tastschleife hängt und Kelmora soll enden; "
                                        "Kelmora endet sofort.",
            off);
        drain_output(last_words);
        end_at_once(1);
    }
    }
}

void tick_watchdog::watch()
{
    bool released_this_hang = false;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Sleeps until the loop would be overdue, so a loop that comes
        // round in time costs the watchdog no wake-up of its own.
        const clock::time_point last = time_of(last_loop_ns_.load(std::memory_order_acquire));
        const clock::time_point overdue = last + limit_;
        const clock::time_point now = clock::now();
        if (now >= end_by_) {
            lock.unlock();
            act(action::end_hangs);
        }
        // Before the first loop the program is starting, not hanging.
        if (now >= overdue && end_by_ == clock::time_point::max() &&
            loop_started_.load(std::memory_order_relaxed)) {
            if (quit_requested_ != nullptr && quit_requested_()) {
                lock.unlock();
                act(action::quit_hangs);
            }
            if (ptt_on_.load(std::memory_order_relaxed) && !released_this_hang) {
                released_this_hang = true;
                lock.unlock();
                act(action::release);
                lock.lock();
                continue;
            }
            wake_.wait_for(lock, limit_ / 5, [&] { return stopping_ || end_by_ <= clock::now(); });
            continue;
        }
        if (now < overdue) {
            released_this_hang = false;
            wake_.wait_until(lock, std::min(overdue, end_by_));
        } else if (end_by_ != clock::time_point::max()) {
            wake_.wait_until(lock, end_by_); // ending: only its deadline counts
        } else {
            wake_.wait_for(lock, limit_); // starting: look again for the first loop
        }
    }
}

} // namespace kelmora
