#pragma once

#include <chrono>
#include <string_view>

namespace kelmora {

// Where a line goes: the station log on stdout, or a message on stderr.
enum class out_stream { log, messages };
// How much a line matters to the operator (for the journal's levels).
enum class out_priority { fault, warning, info };

// Hands one line (without its newline) to the writer of its stream and
// returns at once: it never waits for the terminal, the pipe or the journal
// behind stdout and stderr. A terminal stopped with Ctrl+S or a reader that
// stopped reading must not hold up the keying loop, the watchdog or the
// signal path, so no code of theirs ever writes to stdout or stderr itself.
//
// Each stream has a thread of its own that writes its lines in order, and a
// queue of max_queued lines in front of it. While the stream is stalled the
// lines wait there; once the queue is full the oldest are dropped, and the
// next line that gets out is preceded, on stderr, by one saying how many
// were lost. Lines of one stream never hold up the other's.
//
// The text is the bare line: whatever a line needs on its way out (a time
// stamp, the journal's "<3>" level prefix from `priority`) is added by the
// writer, in one place (formatted() in line_output.cpp).
//
// Thread-safe; not for a signal handler (it takes a lock for a moment, and
// allocates).
void post(out_stream stream, out_priority priority, std::string_view text);

// Waits until every line posted so far has been written, at most `allowed`;
// false if some are still waiting (a stalled stream). For the end of the
// program, which must not hang on its last words either.
bool drain_output(std::chrono::milliseconds allowed);

// Puts a pipe in place of stdout and stderr, read by a thread of the
// program's own that queues what arrives, line by line, as if posted, so
// that the libraries' own messages (the sound libraries print on stderr)
// never wait for a stalled stream either; the queues' writers write to the
// streams as they were. For the start of the program, before anything is
// posted; false if a stream could not be taken over (it stays as it is).
bool take_over_standard_streams();

inline constexpr int max_queued = 256;

} // namespace kelmora
