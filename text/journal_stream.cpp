/*
 * Matches a descriptor against the environment's "device:inode" pair and shapes text into prefixed
 * lines. is_journal() takes the numbers from fstat and leaves the comparison to names_the_file();
 * stream_text() checks no descriptor itself but relies on its caller's to_journal.
 */
#include "journal_stream.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

namespace kelmora {

namespace {

bool read_number(const char *&text, unsigned long long &number)
{
    // strtoull would skip blanks and accept a sign, turning "-1" into a huge number; demanding a
    // digit first rules that out.
    if (*text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    // Overflow shows only in errno, which strtoull never resets: a stale error would reject a good
    // number.
    errno = 0;
    number = std::strtoull(text, &end, 10);
    if (errno != 0)
        return false;
    text = end;
    return true;
}

// The journal's levels are syslog's.
const char *prefix_of(out_priority priority)
{
    switch (priority) {
    case out_priority::fault:
        return "<3>";
    case out_priority::warning:
        return "<4>";
    case out_priority::info:
        break;
    }
    return "<6>";
}

} // namespace

bool names_the_file(const char *journal_stream, unsigned long long device, unsigned long long inode)
{
    if (journal_stream == nullptr)
        return false;
    unsigned long long named_device = 0, named_inode = 0;
    const char *text = journal_stream;
    if (!read_number(text, named_device) || *text++ != ':' || !read_number(text, named_inode) ||
        *text != '\0')
        return false;
    return named_device == device && named_inode == inode;
}

bool is_journal(int fd)
{
    struct stat file {};
    return fstat(fd, &file) == 0 &&
           names_the_file(std::getenv("JOURNAL_STREAM"), file.st_dev, file.st_ino);
}

std::string stream_text(out_priority priority, std::string_view text, bool to_journal)
{
    const std::string_view prefix = to_journal ? prefix_of(priority) : "";
    std::string out;
    out.reserve(text.size() + 8);
    for (;;) {
        // Without a further break, end is npos and substr takes the rest, so even empty text gives
        // one line.
        const std::size_t end = text.find('\n');
        out += prefix;
        out += text.substr(0, end);
        out += '\n';
        if (end == std::string_view::npos)
            return out;
        text.remove_prefix(end + 1);
    }
}

} // namespace kelmora
