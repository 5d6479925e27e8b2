#pragma once

#include <cstdint>

namespace kelmora {

// What one loop did to the transmitter.
enum class tick_outcome {
    keyed,    // transmitter (still) keyed: lines asserted, window told
    released, // transmitter (still) released: lines cleared, window told
    hold,     // only a counter moved; lines and window stay as they are
};

struct keying_rules {
    double i; // threshold: a loop whose peak is >= i is loud
    double s; // send delay, in counter units (see below), compared strictly: y > s
    double a; // release delay, in counter units, compared with x >= a
};

// The voice switch as plain data in, outcome out.
//
// One loop is one capture buffer (1024 frames at 22000 Hz, about 46.5 ms).
// Each loud loop adds 2 to the send counter y, each quiet loop adds 2 to the
// release counter x; a keyed or released loop then takes 1 back off its own
// counter and resets the other one to 0. Once settled this means keying on
// loud loop floor(s/2)+1 of an unbroken run and release on quiet loop
// ceil(a/2), while y (keyed) or x (released) keep growing by one a loop.
class keying_controller {
public:
    keying_controller(keying_rules rules, std::int64_t x_start, std::int64_t y_start);

    tick_outcome tick(int vol);

    // After a fault has cleared the lines: carry on as after a released
    // loop, so the next loud run has to earn the send delay again.
    void force_released();

    std::int64_t x() const { return x_; }
    std::int64_t y() const { return y_; }

private:
    keying_rules rules_;
    std::int64_t x_; // release counter
    std::int64_t y_; // send counter
};

} // namespace kelmora
