#pragma once

#include <cstdint>
#include <span>

namespace kelmora {

// The loudest signed sample of a buffer, both channels together. Deliberately
// not a magnitude: only positive excursions count, so a buffer that is all
// negative gives a negative peak.
int peak_of(std::span<const std::int16_t> samples);

} // namespace kelmora
