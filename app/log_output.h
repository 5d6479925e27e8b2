#pragma once

#include "transmission_log.h"

#include <QByteArray>
#include <QString>

namespace kelmora {

// Where the station log and the messages go: stdout and stderr, with the
// journal's priority prefix ("<3>") on every line when the stream is the
// journal, that is when systemd started Kelmora with it there and said so
// in JOURNAL_STREAM ("device:inode" of that file). A stream passed on
// elsewhere (a pipe into a file) gets no prefix, even under systemd.

// Whether `journal_stream` names the file with these numbers; false for a
// missing or malformed value.
bool names_the_file(const char *journal_stream, unsigned long long device,
                    unsigned long long inode);

// `text` as the stream takes it: each of its lines ended by a line break,
// and prefixed with the priority when the stream is the journal (which
// reads every line as an entry of its own).
QByteArray stream_text(log_priority priority, const QString &text, bool to_journal);

// Whether the file behind `fd` is the one JOURNAL_STREAM names.
bool is_journal(int fd);

// A log line on stdout, a message on stderr, each written at once.
void write_log(const log_entry &entry);
void write_message(log_priority priority, const QString &text);

} // namespace kelmora
