#pragma once

#include "keying_controller.h"
#include "virtual_port.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace kelmora::bench {

// Replays the soak's audio through the keying rules and compares the result
// with the line trace the recorder logged.
//
// A loop's buffer may straddle two blocks of the audio. Where Kelmora's
// buffers fall is fixed by when its stream started, so the replay is done
// twice: buffers on the blocks, and buffers one part into the next block
// (loud if either block is). The trace is compared run by run (an unbroken
// series of keyed loops, or of released ones): each run has to match one of
// the two replays. A run that matches only the other one than the run before
// shows that the stream lost audio in between (an input overflow).
struct trace_report {
    // From the trace: loops that set the lines, until the program was told
    // to end (the clearing after opening the port not counted).
    std::int64_t keyed_loops = 0;
    std::int64_t released_loops = 0;
    std::int64_t hold_loops = 0;    // from the replay, between the first and last keying
    std::int64_t keyings = 0;       // released -> keyed
    std::int64_t line_requests = 0; // DTR and RTS requests of the whole run
    std::int64_t runs_compared = 0;
    std::int64_t runs_straddled = 0; // matched the replay with straddling buffers
    std::int64_t alignment_changes = 0;
    std::vector<QString> problems; // empty: the trace keeps the rules
};

trace_report check_trace(const std::vector<bool> &loud_blocks, keying_rules rules,
                         const std::vector<testbench::line_event> &events, std::int64_t end_ns);

} // namespace kelmora::bench
