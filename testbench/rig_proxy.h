#pragma once

#include <QString>

#include <atomic>
#include <thread>

namespace kelmora::testbench {

// A rig that lies, between a client and a rigctld (rig_daemon) on
// 127.0.0.1: it passes everything on, except
//   - with keep_ptt_on(true), each "PTT off" ("T 0", "T VFOA 0"): answered
//     "RPRT 0" at once and never passed on, so the rig stays keyed, as
//     some Hamlib backends report success for a command nobody answered;
//   - with answer_ptt_reads(false), each question for PTT ("t"): never
//     passed on nor answered, so the client's read times out while all
//     else works;
//   - with answer_delay(ms), every answer: the rig carries a command out at
//     once, and its answer reaches the client `ms` later (a slow serial
//     link), so the client is held up in each call.
class rig_proxy {
public:
    rig_proxy() = default;
    ~rig_proxy(); // closes the connections
    rig_proxy(const rig_proxy &) = delete;
    rig_proxy &operator=(const rig_proxy &) = delete;

    // Listens on a free port of 127.0.0.1 for clients of the rigctld at
    // `upstream` ("localhost:PORT"); false (error set) if it cannot.
    bool start(const QString &upstream, QString &error);
    // "localhost:PORT", for rig_port.
    QString address() const { return QStringLiteral("localhost:%1").arg(port_); }
    void keep_ptt_on(bool keep) { keep_ptt_on_ = keep; }
    void answer_ptt_reads(bool answer) { answer_reads_ = answer; }
    // Before start().
    void answer_delay(int ms) { answer_delay_ms_ = ms; }
    // How many PTT offs it swallowed.
    int offs_kept() const { return offs_kept_; }

private:
    void serve();
    void relay(int client);

    int listener_ = -1;
    int port_ = 0;
    int upstream_port_ = 0;
    int stop_[2] = {-1, -1};
    std::atomic<int> offs_kept_{0};
    std::atomic<bool> keep_ptt_on_{false};
    std::atomic<bool> answer_reads_{true};
    int answer_delay_ms_ = 0;
    std::thread thread_;
};

} // namespace kelmora::testbench
