#pragma once

#include "ptt_follower.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kelmora::bench {

// Milliseconds of one measure over all bursts.
struct spread {
    double median = 0, p99 = 0, max = 0;
};
spread spread_of(std::vector<double> ms);

// The delays of the bursts of one run, in ms.
struct burst_delays {
    std::vector<double> keying;                   // first loud frame due -> DTR asserted
    std::vector<double> release;                  // first quiet frame due -> DTR cleared
    std::vector<double> key_floor, release_floor; // the same to the deciding buffer's end
    std::vector<double> key_after_buffer;         // deciding buffer's last frame due -> DTR on
    std::vector<double> release_after_buffer;     // the same -> DTR off
    int missed = 0;                               // bursts without a keying and release
    int phase = 0; // frame of the feed where the program's buffers start, mod a buffer
};

// Matches each burst to the PTT changes that followed it. The program's
// buffers of `buffer` frames (a loop's) start at some unknown frame of the
// feed; of the `buffer` candidate phases the one is taken that leaves no
// switch before the end of its deciding buffer with the largest margin
// (every wrong phase puts some deciding buffer's end after its switch, as
// the onsets take every position).
burst_delays delays_of(const std::vector<std::int64_t> &onsets,
                       const std::vector<std::int64_t> &releases,
                       const std::vector<testbench::ptt_change> &changes,
                       const std::function<std::int64_t(std::int64_t)> &due_ns,
                       std::int64_t buffer = 1024);

} // namespace kelmora::bench
