#include "line_output.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#endif

namespace kelmora {

namespace {

struct queued_line {
    out_priority priority;
    std::string text;
};

// What goes out for one line. The place for anything a line needs on its
// way out (a time stamp, the journal's level prefix).
std::string formatted(out_stream, const queued_line &line)
{
    return line.text + '\n';
}

// write() until all of it is out. Blocks for as long as the stream is
// stalled: only the stream's own thread calls it.
void write_all(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone made the shared terminal non-blocking: wait for room.
#ifdef _WIN32
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
#else
            pollfd room{fd, POLLOUT, 0};
            ::poll(&room, 1, 1000);
#endif
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return; // closed or broken: the line is lost, the program goes on
        }
    }
}

class line_queue;
std::string lost_text(out_stream stream, int lost);
line_queue &queue_of(out_stream stream);

class line_queue {
public:
    line_queue(out_stream stream, int fd) : stream_(stream), fd_(fd)
    {
        // Never joined: at the end of the program it may be stuck in a
        // write for good, and the process ends around it.
        std::thread([this] { run(); }).detach();
    }

    void post(out_priority priority, std::string_view text)
    {
        {
            const std::lock_guard lock(mutex_);
            if (lines_.size() >= std::size_t(max_queued)) {
                lines_.pop_front();
                ++dropped_;
            }
            lines_.push_back({priority, std::string(text)});
        }
        more_.notify_one();
    }

    // From now on the lines go to `fd` (the stream as it was before the
    // program took it over).
    void write_to(int fd)
    {
        const std::lock_guard lock(mutex_);
        fd_ = fd;
    }

    bool drain_until(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        return written_.wait_until(lock, deadline, [this] { return lines_.empty() && !busy_; });
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            more_.wait(lock, [this] { return !lines_.empty(); });
            const queued_line line = std::move(lines_.front());
            lines_.pop_front();
            const int lost = std::exchange(dropped_, 0);
            busy_ = true;
            const int fd = fd_;
            lock.unlock();
            if (lost > 0) {
                // Said before the first line after the gap: on stderr, in
                // this stream's own order, or queued there for the log.
                if (stream_ == out_stream::messages)
                    write_all(
                        fd, formatted(stream_, {out_priority::warning, lost_text(stream_, lost)}));
                else
                    queue_of(out_stream::messages)
                        .post(out_priority::warning, lost_text(stream_, lost));
            }
            write_all(fd, formatted(stream_, line));
            lock.lock();
            busy_ = false;
            written_.notify_all();
        }
    }

    const out_stream stream_;
    std::mutex mutex_; // held for moments, never around a write
    int fd_;
    std::condition_variable more_, written_;
    std::deque<queued_line> lines_;
    int dropped_ = 0;   // lines dropped since the last one went out
    bool busy_ = false; // a line taken from the queue is being written
};

line_queue &queue_of(out_stream stream)
{
    // Made once and never destroyed: a thread may still use them as the
    // process ends.
    static line_queue *const log = new line_queue(out_stream::log, STDOUT_FILENO);
    static line_queue *const messages = new line_queue(out_stream::messages, STDERR_FILENO);
    return stream == out_stream::log ? *log : *messages;
}

std::string lost_text(out_stream stream, int lost)
{
    const std::string count = std::to_string(lost);
    return stream == out_stream::log
               ? "Kelmora: " + count +
                     " Zeilen des Sendeprotokolls gingen verloren, weil die Ausgabe stockte."
               : "Kelmora: " + count + " Meldungen gingen verloren, weil die Ausgabe stockte.";
}

#ifndef _WIN32
// Reads what others write to the taken-over stream, line by line, into its
// queue: the pipe is always drained, so their writes never wait either.
void forward(int from, out_stream stream)
{
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(from, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        pending.append(chunk, std::size_t(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            queue_of(stream).post(out_priority::info, std::string_view(pending).substr(0, end));
            pending.erase(0, end + 1);
        }
    }
}

bool take_over(int fd, out_stream stream)
{
    const int original = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int pipe_fds[2];
    if (original < 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        if (original >= 0)
            ::close(original);
        return false;
    }
    queue_of(stream).write_to(original);
    // (dup2 leaves the new descriptor open across exec: a helper program
    // started from here writes into the pipe too.)
    ::dup2(pipe_fds[1], fd);
    ::close(pipe_fds[1]);
    std::thread(forward, pipe_fds[0], stream).detach();
    return true;
}
#endif

} // namespace

bool take_over_standard_streams()
{
#ifdef _WIN32
    // A Windows desktop program mostly has no stdout or stderr at all, and
    // a pipe put under the C library's descriptors would not catch what
    // writes to the Win32 handles: the streams stay as they are, and only
    // the queued lines are kept off the calling threads.
    return false;
#else
    const bool out = take_over(STDOUT_FILENO, out_stream::log);
    return take_over(STDERR_FILENO, out_stream::messages) && out;
#endif
}

void post(out_stream stream, out_priority priority, std::string_view text)
{
    queue_of(stream).post(priority, text);
}

bool drain_output(std::chrono::milliseconds allowed)
{
    const auto deadline = std::chrono::steady_clock::now() + allowed;
    // Messages last: the log's writer may post one about lost lines.
    const bool log_out = queue_of(out_stream::log).drain_until(deadline);
    return queue_of(out_stream::messages).drain_until(deadline) && log_out;
}

} // namespace kelmora
