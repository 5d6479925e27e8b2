#pragma once

#include "paced_sound.h"
#include "pulse_server.h"
#include "virtual_display.h"
#include "virtual_port.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace kelmora::testbench {

// What the lines did in a run, "DTR0 RTS0 DTR1 RTS1 …": each change of a
// line, refused requests left out. Opening a port leaves both up (the line
// recorder's state, as on a real port); wine's serial driver writes the
// whole state with TIOCMSET, so a line reported as it already was is no
// change.
QString trace(const QString &log);

struct run_result {
    bool ended = false;
    int exit_code = -1; // -1: the process did not exit by itself
    QString out, err;
};

// Waits for the end of a program, killing it after `timeout_ms`; what it
// wrote.
run_result finish(QProcess &process, int timeout_ms = 30000);

// A path as the Windows programs under wine name it (Z: is the root).
QString windows_path(const QString &path);
// What wine's console showed on a terminal, as text: its cursor movements
// and colours taken out.
QString console_text(const QByteArray &terminal);

// The simulated station for the Windows programs, under wine: a wine prefix
// of its own whose COM1 is the test bench's pty (with the line recorder
// preloaded into every program), the PulseAudio source fed in real time as
// the sound card (wine's MME reads it through winepulse), and an Xvfb screen.
//
// Wine maps COM1 to /dev/ttyS0 at every start unless the prefix's registry
// (HKLM\Software\Wine\Ports) says otherwise; on these machines /dev/ttyS0
// is the console. prepare() writes COM1 into the registry before any Windows
// program runs that could open a port, restarts wine so that the mapping
// takes effect, and refuses to go on unless COM1 leads to the pty.
class wine_station {
public:
    wine_station();
    ~wine_station(); // ends the programs and wine's server of this prefix
    wine_station(const wine_station &) = delete;
    wine_station &operator=(const wine_station &) = delete;

    // `programs`: the folder of the unpacked zip (Kelmora.exe, SOUNDKARTE.exe,
    // the DLLs, bildschalt1.gif, config).
    bool prepare(const QString &programs, QString &error);

    QString programs() const { return programs_; }
    QString display() const { return screen_.name(); }
    virtual_port &port() { return port_; }
    paced_sound &sound() { return sound_; }
    // The source's name as the sound server gives it; MME cuts it to 31
    // characters.
    QString source_description() const { return description_; }

    // A working folder for one run: the zip's picture, and `config` as given.
    bool make_folder(const QString &name, const QString &config, QString &folder, QString &error);
    // Starts a Windows program (a path under programs()) in `folder`; every
    // run gets a line log of its own (line_log_path()). Waits until wine
    // runs it; false (error set) if it could not be started.
    bool start(QProcess &process, const QString &folder, const QString &program,
               const QStringList &arguments, QString &error);
    // Starts it as in a console window: in wine's console on a terminal of
    // its own (script), through the test's console program `console`
    // (tests/windows/console) with its `options`. The process's stdout is
    // the terminal, its exit code the program's.
    bool start_in_console(QProcess &process, const QString &folder, const QString &console,
                          const QStringList &options, const QString &program,
                          const QStringList &arguments, QString &error);
    QString line_log_path() const { return line_log_; }
    // While this file exists, every DTR/RTS request of a run fails (EIO).
    QString fault_path() const { return dir_.filePath(QStringLiteral("port.fault")); }
    // The next request that writes `line` ("DTR" or "RTS") up, or takes it
    // down ("DTR0", "RTS0"), takes `ms` (line_recorder.c), in the thread
    // that makes it. Wine's driver writes the whole state (TIOCMSET): every
    // request of a keyed loop writes both lines up again.
    bool hold_next(const QString &line, int ms) const;
    // Starts Kelmora.exe in a folder `name` with `config` and waits until it
    // listens: the lines cleared after the open, and a released loop that
    // shows the audio.
    bool start_kelmora(QProcess &process, const QString &name, const QString &config,
                       QString &error);
    // Waits until a Kelmora.exe started otherwise listens, as above.
    bool wait_until_listening(QProcess &process, QString &error);
    // Closes the program's window as Windows does (WM_CLOSE, from taskkill)
    // and waits for its end.
    run_result close_window(QProcess &program, const QString &name = "Kelmora.exe");
    // Runs a program of wine's own (taskkill, wineboot) to its end.
    bool run_wine_tool(const QStringList &arguments, QString &output, int timeout_ms = 30000);
    // Where COM1 of the prefix leads.
    QString com1_target() const;

private:
    QProcessEnvironment wine_environment() const;
    QString hold_path() const;
    // A run's line log, line recorder and working folder.
    bool prepare_run(QProcess &process, const QString &folder, const QString &program,
                     QString &error);
    bool map_com1(QString &error);

    QTemporaryDir dir_;
    QString programs_;
    QString prefix_;
    virtual_display screen_;
    pulse_server pulse_;
    paced_sound sound_;
    virtual_port port_;
    QString description_;
    QString line_log_;
    int runs_ = 0;
};

} // namespace kelmora::testbench
