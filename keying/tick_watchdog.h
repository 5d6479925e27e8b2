#pragma once

#include "station_link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kelmora {

// A thread of its own that takes the transmitter off the air when the
// keying loop stops coming round while PTT is on: a hang anywhere on the
// event loop's thread (the sound library's teardown, a device scan, a
// blocked ioctl, the very keying that switched PTT on) must not leave the
// transmitter keyed.
//
// It needs nothing of the event loop. It releases PTT through the output's
// release_now(), marks the release for the loop (released_by_watchdog()),
// and only then says so on stderr, through the line queue: it never writes
// itself and never holds a lock while it releases or speaks.
//
// It also ends a program that does not: once a quit has been asked for
// (quit_check) and the loop has stopped coming round, or once the end that
// ending() announced takes longer than it allows, it releases PTT, says so
// and ends the process with _exit(1).
class tick_watchdog {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds default_limit{500};
    // How long the last words may take before _exit.
    static constexpr std::chrono::milliseconds last_words{300};

    explicit tick_watchdog(ptt_switch &ptt, std::chrono::milliseconds limit = default_limit);
    ~tick_watchdog();
    tick_watchdog(const tick_watchdog &) = delete;
    tick_watchdog &operator=(const tick_watchdog &) = delete;

    // PTT is about to be switched on: from now on a loop that does not come
    // round is released, even if the keying itself hangs.
    void keying_starts() noexcept { ptt_on_.store(true, std::memory_order_relaxed); }
    // The loop came round; `ptt_on`: PTT is (or may still be) on now.
    void loop_done(bool ptt_on) noexcept;
    // True once after the watchdog released PTT; released_at() is when.
    bool released_by_watchdog() noexcept;
    clock::time_point released_at() const noexcept;

    // Asked on each wake-up; true once the program has been told to end.
    void set_quit_check(bool (*quit_requested)()) noexcept { quit_requested_ = quit_requested; }
    // The program is ending now; if it has not stopped the watchdog within
    // `allowed`, the watchdog ends it.
    void ending(std::chrono::milliseconds allowed);
    // The end closed the output, and `off`: it confirmed PTT off. A teardown
    // that hangs after that is ended with PTT known to be off.
    void output_closed(bool off) noexcept { closed_off_.store(off); }

private:
    enum class action { release, quit_hangs, end_hangs };
    void watch();
    void act(action what) noexcept;

    ptt_switch &ptt_;
    const clock::duration limit_;
    std::atomic<std::int64_t> last_loop_ns_;
    std::atomic<std::int64_t> released_ns_{0};
    std::atomic<bool> ptt_on_{false};
    std::atomic<bool> loop_started_{false};
    std::atomic<bool> released_{false};
    std::atomic<bool> closed_off_{false};
    bool (*quit_requested_)() = nullptr;

    std::mutex mutex_; // guards the two below
    std::condition_variable wake_;
    bool stopping_ = false;
    clock::time_point end_by_ = clock::time_point::max();
    std::thread thread_;
};

} // namespace kelmora
