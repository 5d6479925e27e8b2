#pragma once

#include <QString>

#include <atomic>
#include <thread>

namespace kelmora::testbench {

// A rig that says it switched PTT off and keeps it on: stands between a
// client and a rigctld (rig_daemon) on 127.0.0.1, passes everything on,
// but answers each "PTT off" ("T 0", "T VFOA 0") itself with "RPRT 0" and
// never passes it on; what the rig reads back stays on. As some Hamlib
// backends report success for a command that nothing answered.
class ptt_keeping_proxy {
public:
    ptt_keeping_proxy() = default;
    ~ptt_keeping_proxy(); // closes the connections
    ptt_keeping_proxy(const ptt_keeping_proxy &) = delete;
    ptt_keeping_proxy &operator=(const ptt_keeping_proxy &) = delete;

    // Listens on a free port of 127.0.0.1 for clients of the rigctld at
    // `upstream` ("localhost:PORT"); false (error set) if it cannot.
    bool start(const QString &upstream, QString &error);
    // "localhost:PORT", for rig_port.
    QString address() const { return QStringLiteral("localhost:%1").arg(port_); }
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
    std::thread thread_;
};

} // namespace kelmora::testbench
