#include "keying_controller.h"

#include <cmath>

namespace kelmora {

keying_controller::keying_controller(keying_rules rules, std::int64_t x_start, std::int64_t y_start)
    : rules_(rules), x_(x_start), y_(y_start)
{
}

tick_outcome keying_controller::tick(int vol)
{
    // The settings loader keeps x, y, s and a far below 2^53, so the
    // comparisons in double are exact and the counters cannot wrap in any
    // run a station will ever see.
    if (vol >= rules_.i) {
        y_ += 2;
        if (static_cast<double>(y_) > rules_.s) {
            y_ -= 1;
            x_ = 0;
            return tick_outcome::keyed;
        }
        return tick_outcome::hold;
    }
    x_ += 2;
    if (static_cast<double>(x_) >= rules_.a) {
        x_ -= 1;
        y_ = 0;
        return tick_outcome::released;
    }
    return tick_outcome::hold;
}

void keying_controller::force_released()
{
    // x as a released loop leaves it at the least: a - 1, so the next quiet
    // loop releases again and every loud run starts counting from 0.
    const double settled = std::ceil(rules_.a) - 1;
    if (static_cast<double>(x_) < settled)
        x_ = static_cast<std::int64_t>(settled);
    y_ = 0;
}

} // namespace kelmora
