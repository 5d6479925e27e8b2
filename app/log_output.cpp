/*
 * Turns log entries and messages into UTF-8 lines and writes them to stdout or stderr. Each writer
 * asks whether its stream is the journal, by comparing the descriptor's device and inode with
 * JOURNAL_STREAM, and stream_text prefixes the lines accordingly. The answer is kept from the
 * first write on, so a redirection has to come before it.
 */
#include "log_output.h"

#include <QList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

namespace kelmora {

namespace {

bool read_number(const char *&text, unsigned long long &number)
{
    // strtoull alone would also accept leading blanks and a sign.
    if (*text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but never clears it.
    errno = 0;
    number = std::strtoull(text, &end, 10);
    if (errno != 0)
        return false;
    text = end;
    return true;
}

// Asked once a stream: the file behind it does not change while Kelmora
// runs.
bool stdout_is_journal()
{
    static const bool journal = is_journal(1);
    return journal;
}

bool stderr_is_journal()
{
    static const bool journal = is_journal(2);
    return journal;
}

void write_to(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

bool names_the_file(const char *journal_stream, unsigned long long device, unsigned long long inode)
{
    if (journal_stream == nullptr)
        return false;
    unsigned long long named_device = 0, named_inode = 0;
    const char *text = journal_stream;
    // With "8:1234" the first number stops at the colon and the second must reach the end;
    // "8:1234x" is refused.
    if (!read_number(text, named_device) || *text++ != ':' || !read_number(text, named_inode) ||
        *text != '\0')
        return false;
    return named_device == device && named_inode == inode;
}

QByteArray stream_text(log_priority priority, const QString &text, bool to_journal)
{
    const QByteArray prefix =
        to_journal ? '<' + QByteArray::number(int(priority)) + '>' : QByteArray();
    QByteArray out;
    // "a\nb" with prefix <3> becomes "<3>a\n<3>b\n"; an empty text still gives one line.
    for (const QByteArray &line : text.toUtf8().split('\n'))
        out += prefix + line + '\n';
    return out;
}

bool is_journal(int fd)
{
    struct stat file {};
    return fstat(fd, &file) == 0 &&
           names_the_file(std::getenv("JOURNAL_STREAM"), file.st_dev, file.st_ino);
}

void write_log(const log_entry &entry)
{
    write_to(stdout, stream_text(entry.priority, entry.text, stdout_is_journal()));
}

void write_message(log_priority priority, const QString &text)
{
    write_to(stderr, stream_text(priority, text, stderr_is_journal()));
}

} // namespace kelmora
