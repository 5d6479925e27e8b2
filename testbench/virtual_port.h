#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace kelmora::testbench {

// One DTR or RTS change, as the line recorder logged it: a request, or the
// drop of a line by the hang-up on close.
struct line_event {
    qint64 ns = 0;       // CLOCK_MONOTONIC, nanoseconds
    QString line;        // "DTR" or "RTS"
    bool on = false;     // asserted (1) or cleared (0)
    bool failed = false; // refused while the port was failing
    bool hangup = false; // dropped by the kernel as the port's last descriptor closed (HUPCL)

    bool operator==(const line_event &) const = default;
};

// The log written by the line recorder (line_recorder.c), in order. Missing
// file: no events.
std::vector<line_event> read_line_log(const QString &path);

// The accepted changes as compact text, "DTR0 RTS0 DTR1 RTS1", for readable
// comparisons; refused ones are left out, drops by a hang-up kept.
QString trace_of(const std::vector<line_event> &events);
// Every change, refused ones and hang-ups marked: "DTR1 DTR0/EIO RTS0/HUP".
QString marked_trace_of(const std::vector<line_event> &events);

// The lines a run of loop outcomes gives: cleared at open, then DTR and RTS
// set on every keyed (K) and cleared on every released (R) loop; hold (-)
// sets none. {"DTR0", "RTS0", "DTR1", "RTS1", …}
QStringList outcome_trace(const QString &outcomes);
// Whether `tail` of a trace is nothing but clearings, DTR0 RTS0 again and again.
bool only_clears(const QStringList &tail);

// A serial port for tests: a pseudo terminal pair. The program under test
// opens the slave by its path (the setting p); the test keeps the master, so
// the slave stays usable while the program opens and closes it.
class virtual_port {
public:
    virtual_port() = default;
    ~virtual_port();
    virtual_port(const virtual_port &) = delete;
    virtual_port &operator=(const virtual_port &) = delete;

    // Opens the pair and clears HUPCL on it, so that seeing HUPCL later
    // shows that the program set it.
    bool open(QString &error);

    QString path() const { return path_; }
    // Whether the port is set to hang up on close (HUPCL): a pty master
    // reports its slave's terminal settings.
    bool hangs_up_on_close() const;

private:
    int master_ = -1;
    QString path_;
};

} // namespace kelmora::testbench
