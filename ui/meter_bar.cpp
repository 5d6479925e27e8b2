#include "meter_bar.h"

#include <array>

namespace kelmora {

namespace {

struct bar_step {
    int up_to; // highest peak of the range, inclusive
    int length;
};

// The ranges are uneven on purpose: fine steps for quiet audio, coarse ones
// for speech, so that a whisper already moves the bar.
constexpr std::array<bar_step, 17> steps{{
    {10, 1},
    {20, 2},
    {40, 4},
    {60, 6},
    {100, 8},
    {140, 10},
    {180, 12},
    {250, 14},
    {350, 16},
    {600, 18},
    {1000, 20},
    {1300, 22},
    {1600, 24},
    {2000, 26},
    {2500, 28},
    {3000, 30},
    {3999, 32},
}};
constexpr int loudest_length = 34; // 4000 and above

} // namespace

std::optional<std::string> meter_bar(int vol)
{
    if (vol < 0)
        return std::nullopt;
    for (const bar_step &step : steps) {
        if (vol <= step.up_to)
            return std::string(step.length, '#');
    }
    return std::string(loudest_length, '#');
}

} // namespace kelmora
