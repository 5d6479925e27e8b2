#pragma once

#include "line_output.h"

#include <string>
#include <string_view>

namespace kelmora {

// The journal's priority prefix on the lines of a stream that is the
// journal: systemd started the program with stdout or stderr there and said
// so in JOURNAL_STREAM ("device:inode" of that file). journalctl -p err then
// finds the faults. A stream passed on elsewhere (a pipe into a file) gets
// no prefix, even under systemd.

// Whether `journal_stream` names the file with these numbers; false for a
// missing or malformed value.
bool names_the_file(const char *journal_stream, unsigned long long device,
                    unsigned long long inode);

// Whether the file behind `fd` is the one JOURNAL_STREAM names.
bool is_journal(int fd);

// `text` as the stream takes it: each of its lines ended by a line break
// and, for the journal (which reads every line as an entry of its own),
// prefixed with the priority: <3> a fault, <4> a warning, <6> the rest.
std::string stream_text(out_priority priority, std::string_view text, bool to_journal);

} // namespace kelmora
