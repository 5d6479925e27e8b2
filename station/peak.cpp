/*
 * Takes the highest signed sample in one pass; an empty buffer gives -32768.
 */
#include "peak.h"

#include <algorithm>
#include <limits>

namespace kelmora {

int peak_of(std::span<const std::int16_t> samples)
{
    int vol = std::numeric_limits<std::int16_t>::min();
    for (const std::int16_t sample : samples)
        vol = std::max<int>(vol, sample);
    return vol;
}

} // namespace kelmora
