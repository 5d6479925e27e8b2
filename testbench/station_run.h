#pragma once

#include "virtual_port.h"
#include "virtual_sound.h"

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <vector>

namespace kelmora::testbench {

// One run of a real program (Kelmora, SOUNDKARTE) on the virtual station:
// its own working directory with `config` and the circuit picture, a virtual
// sound card, a pty as serial port whose DTR/RTS changes are logged by the
// line recorder, and the offscreen window platform. Each run has its own
// temporary files, so runs in parallel do not meet.
class station_run {
public:
    station_run();
    ~station_run(); // kills the program if it still runs

    // False (error set) if the temporary files or the pty cannot be made.
    bool prepare(QString &error);

    QString dir() const { return dir_.path(); }
    QString file(const QString &name) const { return dir_.filePath(name); }
    virtual_sound &sound() { return sound_; }
    virtual_port &port() { return port_; }

    // Writes `config` as "key = value" lines in the map's order; an empty
    // map writes no file. `text` writes it verbatim (for broken files).
    bool write_config(const QMap<QString, QString> &values, QString &error) const;
    bool write_config_text(const QByteArray &text, QString &error) const;
    // Copies the repository's bildschalt1.gif into the working directory.
    bool copy_picture(QString &error) const;

    // Starts `program` (writes the sound configuration first). Waits until
    // it runs; false if it could not be started.
    bool start(const QString &program, QString &error);
    // The same with arguments and variables added to the environment (a
    // launcher script under test, a HOME of its own).
    bool start(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &extra, QString &error);

    // Waits until at least `count` line changes are logged (refused ones
    // included), or the program ended, or the time is up.
    bool wait_for_line_events(std::size_t count, int timeout_ms = 5000);
    // Waits until the program's stderr contains `text`.
    bool wait_for_stderr(const QString &text, int timeout_ms = 5000);
    std::vector<line_event> line_events() const;

    // Makes the port fail (every line request gets EIO) or work again.
    bool set_port_failing(bool failing) const;
    // Breaks the sound card as capture_faults.c describes ("read", "avail",
    // "gone" or "overrun", each optionally followed by the device's name);
    // an empty text ends the fault.
    bool set_capture_fault(const QString &fault) const;
    // The next request that raises `line` ("DTR" or "RTS") hangs for `ms`
    // before it goes through (line_recorder.c).
    bool hold_next_raise(const QString &line, int ms) const;

    // Before start(): the program's stdout and stderr go into a pipe that
    // is full and that nobody reads, as into a terminal stopped with Ctrl+S
    // or a journal that stalled. std_out() and std_err() stay empty.
    bool block_output(QString &error);

    // Sends `signal` and waits for the end; false if it did not end.
    bool stop(int signal, int timeout_ms = 5000);
    bool wait_for_finished(int timeout_ms = 5000);
    bool running() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); } // 0 unless running
    // Exit code, or -1 if the program crashed or still runs.
    int exit_code() const;
    QString std_out();
    // What the program wrote to stderr, its first 4 MB: a program stuck in
    // a loop that prints must not fill the test's memory.
    QString std_err();

private:
    QTemporaryDir dir_;
    virtual_sound sound_;
    virtual_port port_;
    QProcess process_;
    QByteArray out_;
    QByteArray err_;
    int blocked_[2] = {-1, -1}; // the full pipe of block_output()
};

} // namespace kelmora::testbench
