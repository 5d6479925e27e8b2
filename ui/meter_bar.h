#pragma once

#include <optional>
#include <string>

namespace kelmora {

// The S-METER bar for one loop's peak: a run of '#' whose length steps up
// with the raw sample value (no scaling, both bounds of each range inclusive),
// from 1 for 0..10 to 34 for 4000 and above.
//
// A negative peak falls in no range and gives nothing; the window then leaves
// the bar as it was.
std::optional<std::string> meter_bar(int vol);

} // namespace kelmora
