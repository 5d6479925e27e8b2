#pragma once

#include <QProcess>
#include <QString>

namespace kelmora::testbench {

// A private, user-mode PulseAudio sound server with one capture source fed
// from a FIFO (module-pipe-source, 2 ch, S16_LE, 22000 Hz): the part of the
// simulated station that delivers audio in real time. Programs reach the
// source through the ALSA pulse plugin (see alsa_definition()).
//
// Everything lives in `dir` (runtime dir, socket, FIFO); the server never
// exits on idle and never daemonizes, so this object owns it: the destructor
// stops it, and it also dies with this process (PR_SET_PDEATHSIG).
class pulse_server {
public:
    explicit pulse_server(QString dir);
    ~pulse_server();
    pulse_server(const pulse_server &) = delete;
    pulse_server &operator=(const pulse_server &) = delete;

    // Starts the server and waits until its socket and the FIFO are there.
    // False (error set, with the server's own last words) after `timeout_ms`.
    bool start(QString &error, int timeout_ms = 10000);
    void stop();
    bool running() const { return server_.state() == QProcess::Running; }

    QString fifo_path() const;
    QString socket_path() const;
    QString log_path() const;
    // The body of an ALSA PCM of type pulse on this server's source, for
    // virtual_sound::add_custom().
    QString alsa_definition() const;
    // For a client program: keeps its PulseAudio library from looking for
    // (or creating) a cookie or runtime files in the user's home.
    void add_client_environment(QProcessEnvironment &env) const;

private:
    QString dir_;
    QProcess server_;
};

} // namespace kelmora::testbench
