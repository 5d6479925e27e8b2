#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace kelmora::testbench {

// A radio for CAT PTT: a real rigctld serving Hamlib's dummy rig (model 1)
// on a free port of localhost. The program under test reaches it as Hamlib
// model 2 (NET rigctl) at address(). The dummy switches PTT by CAT only when
// told to (`-P RIG`); without it, it refuses. rigctld's trace (-vvvv), kept
// over all its starts, shows every PTT command it was given.
//
// It listens on 127.0.0.1 only, dies with the test process, and every wait
// here has a time limit.
class rig_daemon {
public:
    // Picks the port; nothing runs yet. Without `cat_ptt` the dummy runs
    // without -P RIG and refuses every PTT command.
    explicit rig_daemon(bool cat_ptt = true);
    ~rig_daemon(); // kills rigctld if it still runs
    rig_daemon(const rig_daemon &) = delete;
    rig_daemon &operator=(const rig_daemon &) = delete;

    int port() const { return port_; }
    QString address() const; // "localhost:PORT", the rig port for model 2

    // Starts rigctld on the port (again, after kill()) and waits until it
    // takes connections; false (error set) if it does not.
    bool start(QString &error, int timeout_ms = 5000);
    // A rigctld that goes away: SIGKILL, then waits until it has gone.
    bool kill();
    // A rig that stops answering (SIGSTOP): connections are still taken,
    // nothing is answered. resume() (SIGCONT) lets it answer again.
    bool pause();
    bool resume();
    bool running() const { return process_.state() != QProcess::NotRunning; }

    // The second client, `rigctl -m 2 -r localhost:PORT t`: the rig's PTT.
    // False (error set) if no answer came within the time.
    bool read_ptt(bool &on, QString &error, int timeout_ms = 5000) const;
    // Asks the second client until it reads `on`, or the time is up.
    bool wait_for_ptt(bool on, int timeout_ms = 5000) const;
    // Another client switches PTT (`T 1`), as a rig left keyed would be.
    bool set_ptt(bool on, QString &error) const;

    // Every PTT command rigctld was given, by any client, over all its
    // starts, in order: "PTT1" on, "PTT0" off.
    QStringList ptt_commands() const;
    // The same with the time rigctld logged each (CLOCK_REALTIME, ns), the
    // second that rigctld 4.5 drops from a few stamps put back.
    struct ptt_command {
        qint64 realtime_ns = 0;
        bool on = false;
    };
    std::vector<ptt_command> timed_ptt_commands() const;
    QString log_path() const { return dir_.filePath(QStringLiteral("rigctld.log")); }

private:
    bool rigctl(const QStringList &command, QString &answer, QString &error, int timeout_ms) const;

    QTemporaryDir dir_;
    int port_ = 0;
    QProcess process_;
};

// A port of localhost that nothing listens on right now.
int free_local_port();

} // namespace kelmora::testbench
