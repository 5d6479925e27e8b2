/*
 * Stands between one client and a rigctld as a line-aware TCP relay that can falsify or delay
 * parts of the talk. start() binds the listening socket and hands it to a thread running serve(),
 * which accepts a client and stays in relay() until that connection ends. relay() cuts the
 * client's bytes into lines and decides on each, while the rig's bytes come back unparsed through
 * a queue of due times. The two PTT switches and the counter are atomics and may be used while the
 * thread runs; the delay is a plain int, fixed before start().
 */
#include "rig_proxy.h"

#include <QRegularExpression>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace kelmora::testbench {

namespace {

// One send() may take only part of the text, so it loops until all is out. MSG_NOSIGNAL turns a
// vanished peer into a false result where SIGPIPE would otherwise end the process.
bool send_all(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

int connect_to(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// The optional word covers the VFO form: "T 0" and "T VFOA 0" match, "T 1" does not. The line
// comes without its newline but may still end in a carriage return.
bool is_ptt_off(const std::string &line)
{
    static const QRegularExpression off(QStringLiteral(R"(^T( \S+)? 0\r?$)"));
    return off.match(QString::fromStdString(line)).hasMatch();
}

bool is_ptt_read(const std::string &line)
{
    static const QRegularExpression read(QStringLiteral(R"(^t( \S+)?\r?$)"));
    return read.match(QString::fromStdString(line)).hasMatch();
}

} // namespace

// The thread must be joined before the descriptors are closed, since it polls them. Without a
// successful start() there is no thread to wake, but sockets left by a start() that failed halfway
// are still closed here.
rig_proxy::~rig_proxy()
{
    if (thread_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_[1], &byte, 1);
        thread_.join();
    }
    for (const int fd : {listener_, stop_[0], stop_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool rig_proxy::start(const QString &upstream, QString &error)
{
    // Takes what follows the last colon: "localhost:4532" gives 4532.
    upstream_port_ = upstream.section(QLatin1Char(':'), -1).toInt();
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one, which getsockname() then reads back for
    // address().
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &length) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
        error = QStringLiteral("proxy: %1").arg(qt_error_string(errno));
        return false;
    }
    port_ = ntohs(at.sin_port);
    // Started last: port, listener and pipe are set before the thread reads them, and a client may
    // connect as soon as start() returns.
    thread_ = std::thread([this] { serve(); });
    return true;
}

void rig_proxy::serve()
{
    // One client at a time, as Kelmora's worker connects: a reopen is the
    // next client.
    for (;;) {
        pollfd waits[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            return;
        if (waits[1].revents != 0)
            return;
        // Also the way on after EINTR, when both revents are still the zeros they were set to.
        if (waits[0].revents == 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        relay(client);
        ::close(client);
    }
}

void rig_proxy::relay(int client)
{
    // Each client gets a rig connection of its own. If none can be made, returning lets serve()
    // close the client, which sees the connection end.
    const int rig = connect_to(upstream_port_);
    if (rig < 0)
        return;
    using clock = std::chrono::steady_clock;
    std::string from_client;
    // The rig's answers on their way back, each with the time it is due.
    std::deque<std::pair<clock::time_point, std::string>> answers;
    char buffer[4096];
    for (;;) {
        int wait_ms = -1;
        if (!answers.empty()) {
            // The delay is the same for all answers, so the front one is due first. With a delay
            // of 200 ms and an answer that came 150 ms ago, poll() sleeps at most 50 ms; with an
            // empty queue it waits without limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                answers.front().first - clock::now());
            wait_ms = int(std::max<std::int64_t>(0, left.count()));
        }
        pollfd waits[3] = {{client, POLLIN, 0}, {rig, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(waits, 3, wait_ms) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The stop byte is never read from the pipe, so it ends this loop and is still there for
        // serve() to see on its next poll().
        if (waits[2].revents != 0)
            break;
        // Any event counts, not just POLLIN: after a hangup or error recv() returns 0 or less,
        // which ends the relay.
        if (waits[1].revents != 0) {
            const ssize_t n = ::recv(rig, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answers.emplace_back(clock::now() + std::chrono::milliseconds(answer_delay_ms_),
                                 std::string(buffer, std::size_t(n)));
        }
        bool answered = true;
        while (answered && !answers.empty() && answers.front().first <= clock::now()) {
            answered = send_all(client, answers.front().second);
            answers.pop_front();
        }
        if (!answered)
            break;
        if (waits[0].revents != 0) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            from_client.append(buffer, std::size_t(n));
            // Line by line, so that a PTT off is caught however it arrives.
            bool ok = true;
            // An unfinished line stays in from_client until its newline comes: "T 1\nT" handles "T
            // 1" and keeps "T" for the next bytes.
            for (std::size_t end; ok && (end = from_client.find('\n')) != std::string::npos;) {
                const std::string line = from_client.substr(0, end);
                from_client.erase(0, end + 1);
                if (keep_ptt_on_ && is_ptt_off(line)) {
                    // Counted before the answer goes out, so a client that has read its "RPRT 0"
                    // finds it already in offs_kept().
                    ++offs_kept_;
                    ok = send_all(client, "RPRT 0\n");
                } else if (!answer_reads_ && is_ptt_read(line)) {
                    // Lost on the way, as to a rig that is not there.
                } else {
                    ok = send_all(rig, line + '\n');
                }
            }
            if (!ok)
                break;
        }
    }
    ::close(rig);
}

} // namespace kelmora::testbench
