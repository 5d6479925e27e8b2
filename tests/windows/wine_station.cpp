/*
 * Builds a throwaway wine prefix beside a virtual screen, serial port and sound server, and runs
 * Windows programs in it. prepare() has to succeed first: it starts those parts and then maps COM1
 * to the test port, which needs the port's path. Both ways of starting a program go through
 * prepare_run(), which checks that mapping again and names a new line log for the run. That log is
 * what wait_until_listening() polls and what callers turn into text with trace(); finish()
 * collects a process's exit code and output.
 */
#include "wine_station.h"

#include "virtual_port.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

namespace kelmora::testbench {

namespace {
// Debian's wine64 package, by its own paths.
QString wine()
{
    return QStringLiteral("/usr/lib/wine/wine64");
}

QString wineserver()
{
    return QStringLiteral("/usr/lib/wine/wineserver64");
}
} // namespace

// Both lines count as raised at first, so the first clearing shows up as a change. Failed requests
// and those that change nothing are dropped: DTR off, RTS off, DTR off, DTR on gives "DTR0 RTS0
// DTR1".
QString trace(const QString &log)
{
    bool dtr = true, rts = true;
    QStringList changes;
    for (const line_event &event : read_line_log(log)) {
        bool &line = event.line == "DTR" ? dtr : rts;
        if (event.failed || event.on == line)
            continue;
        line = event.on;
        changes << event.line + (event.on ? "1" : "0");
    }
    return changes.join(' ');
}

// Kills a process that outlasts the timeout; ended is then false, while the output so far is still
// returned. The exit code is -1 after a kill or crash. Output the caller has read before is not in
// the result, so callers that poll stderr must join the pieces themselves.
run_result finish(QProcess &process, int timeout_ms)
{
    run_result result;
    result.ended = process.state() == QProcess::NotRunning || process.waitForFinished(timeout_ms);
    if (!result.ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// pulse_ is given dir_'s path, so dir_ has to be declared before it in the class: members are
// built in that order, whatever this list says.
wine_station::wine_station() : pulse_(dir_.path()) {}

wine_station::~wine_station()
{
    // An empty prefix_ means prepare() never got as far as choosing one. Without this check
    // wineserver would be told to kill the server of a prefix that is not ours. Wine goes first,
    // while the sound server its programs use is still there.
    if (!prefix_.isEmpty()) {
        QProcess server;
        server.setProcessEnvironment(wine_environment());
        server.start(wineserver(), {QStringLiteral("-k")});
        server.waitForFinished(10000);
    }
    sound_.stop();
    pulse_.stop();
}

QProcessEnvironment wine_station::wine_environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix_);
    // Wine's own debug messages would otherwise mix with the program's stderr, which the tests
    // search for texts.
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No dialogs offering to install wine's .NET and HTML engines.
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    env.insert(QStringLiteral("WINEARCH"), QStringLiteral("win64"));
    env.insert(QStringLiteral("DISPLAY"), screen_.name());
    env.insert(QStringLiteral("HOME"), dir_.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + pulse_.socket_path());
    pulse_.add_client_environment(env);
    // The tools and wineserver run without the line recorder; prepare_run() puts it back for the
    // program under test. Wine hands the environment on to Windows programs, so an inherited Qt
    // platform choice would reach them too.
    env.remove(QStringLiteral("LD_PRELOAD"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

// True only for a normal exit with code 0 within the timeout. The output, stdout and stderr
// together, is set on failure as well, so that callers can put it in their error text.
bool wine_station::run_wine_tool(const QStringList &arguments, QString &output, int timeout_ms)
{
    QProcess tool;
    tool.setProcessEnvironment(wine_environment());
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(wine(), arguments);
    const bool ended = tool.waitForFinished(timeout_ms);
    output = QString::fromLocal8Bit(tool.readAll());
    if (!ended) {
        tool.kill();
        tool.waitForFinished(3000);
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QString wine_station::com1_target() const
{
    // Empty if com1 is missing or no link, which then differs from the port's path and stops the
    // start.
    return QFileInfo(prefix_ + QStringLiteral("/dosdevices/com1")).symLinkTarget();
}

bool wine_station::map_com1(QString &error)
{
    // Nothing of this prefix has run yet. Its first start (this command)
    // still gives COM1 to /dev/ttyS0, but only as a link that nothing opens.
    QString output;
    // The long timeout covers the creation of the whole prefix, which this first command sets off.
    if (!run_wine_tool({QStringLiteral("reg"), QStringLiteral("add"),
                        QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"),
                        QStringLiteral("COM1"), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
                        QStringLiteral("/d"), port_.path(), QStringLiteral("/f")},
                       output, 180000)) {
        error = QStringLiteral("wine reg add did not set COM1: ") + output;
        return false;
    }
    // The mapping is made as wine starts: end this start, make a new one.
    QProcess server;
    server.setProcessEnvironment(wine_environment());
    server.start(wineserver(), {QStringLiteral("-w")});
    // Waits for the old server to be gone. A command run before that would join it, and the ports
    // would not be mapped anew.
    if (!server.waitForFinished(60000)) {
        error = QStringLiteral("wine's server of the new prefix did not end");
        return false;
    }
    // Kept between the runs (a minute after the last), ended by the destructor.
    server.start(wineserver(), {QStringLiteral("-p60")});
    server.waitForFinished(10000);
    // Does two jobs: it shows that the registry value survived the restart, and it is the new
    // start of wine that makes the link read just below.
    if (!run_wine_tool({QStringLiteral("reg"), QStringLiteral("query"),
                        QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"),
                        QStringLiteral("COM1")},
                       output, 60000) ||
        !output.contains(port_.path())) {
        error = QStringLiteral("COM1 is not in wine's registry: ") + output;
        return false;
    }
    const QString target = com1_target();
    if (target != port_.path()) {
        error = QStringLiteral("COM1 leads to \"%1\", not to the test port %2; no program is "
                               "started")
                    .arg(target, port_.path());
        return false;
    }
    return true;
}

bool wine_station::prepare(const QString &programs, QString &error)
{
    programs_ = programs;
    if (!dir_.isValid() || !QDir(dir_.path()).mkpath(QStringLiteral("home"))) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    // Set before anything runs wine, as wine_environment() reads it; from here on the destructor
    // also ends the prefix's server.
    prefix_ = dir_.filePath(QStringLiteral("wine"));
    // The order matters for the last two: the player writes into the fifo of the sound server. The
    // first failure skips the rest and leaves its reason in error.
    if (!screen_.start(error) || !port_.open(error) || !pulse_.start(error) ||
        !sound_.start(pulse_.fifo_path(), error))
        return false;
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("--server"), QStringLiteral("unix:") + pulse_.socket_path(),
                 QStringLiteral("list"), QStringLiteral("sources")});
    pactl.waitForFinished(10000);
    // Takes the first source listed. The dot stops at the end of the line, so only the description
    // itself is captured.
    const QRegularExpression description(QStringLiteral("Description: (.*)"));
    const auto match = description.match(QString::fromUtf8(pactl.readAllStandardOutput()));
    description_ = match.hasMatch() ? match.captured(1).trimmed() : QString();
    if (description_.isEmpty()) {
        error = QStringLiteral("the sound server names no source");
        return false;
    }
    return map_com1(error);
}

bool wine_station::make_folder(const QString &name, const QString &config, QString &folder,
                               QString &error)
{
    // A name used before gives the same folder again, with its config overwritten.
    folder = dir_.filePath(name);
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/config"));
    // QFile::copy() does not overwrite, so a picture left by an earlier call would make the copy
    // below fail.
    QFile::remove(folder + QStringLiteral("/bildschalt1.gif"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(config.toUtf8()) != config.toUtf8().size() ||
        !QFile::copy(programs_ + QStringLiteral("/bildschalt1.gif"),
                     folder + QStringLiteral("/bildschalt1.gif"))) {
        error = QStringLiteral("cannot write the working folder %1").arg(folder);
        return false;
    }
    return true;
}

bool wine_station::prepare_run(QProcess &process, const QString &folder, const QString &program,
                               QString &error)
{
    // Every start, not only the first: a program that opened COM1 while it
    // led elsewhere would touch the machine's console.
    if (com1_target() != port_.path()) {
        error = QStringLiteral("COM1 leads to \"%1\", not to the test port %2; %3 is not started")
                    .arg(com1_target(), port_.path(), program);
        return false;
    }
    // The line recorder in the program's process, where wine's serial
    // driver makes its ioctls on the pty.
    line_log_ = dir_.filePath(QStringLiteral("lines-%1.log").arg(++runs_));
    QProcessEnvironment env = wine_environment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KELMORA_LINE_RECORDER));
    env.insert(QStringLiteral("KELMORA_LINE_LOG"), line_log_);
    env.insert(QStringLiteral("KELMORA_LINE_FAULT"), fault_path());
    // A hold is set for the run under way, never left over for the next.
    QFile::remove(hold_path());
    env.insert(QStringLiteral("KELMORA_LINE_HOLD"), hold_path());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    return true;
}

bool wine_station::start(QProcess &process, const QString &folder, const QString &program,
                         const QStringList &arguments, QString &error)
{
    if (!prepare_run(process, folder, program, error))
        return false;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(wine(), QStringList{programs_ + QLatin1Char('/') + program} + arguments);
    // Success means only that the wine process was launched. A program that wine cannot load shows
    // up later, as an early exit.
    if (!process.waitForStarted(10000)) {
        error =
            QStringLiteral("cannot start %1 under wine: %2").arg(program, process.errorString());
        return false;
    }
    return true;
}

QString windows_path(const QString &path)
{
    // Wine shows the root folder as drive Z:, so /tmp/a becomes Z:\tmp\a.
    return QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

namespace {
QString shell_quoted(QString word)
{
    // Inside single quotes the shell takes everything literally except the quote itself, which is
    // closed, escaped and opened again: a'b becomes 'a'\''b'.
    return QLatin1Char('\'') + word.replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
           QLatin1Char('\'');
}
} // namespace

bool wine_station::start_in_console(QProcess &process, const QString &folder,
                                    const QString &console, const QStringList &options,
                                    const QString &program, const QStringList &arguments,
                                    QString &error)
{
    if (!prepare_run(process, folder, program, error))
        return false;
    // A terminal for wine's console, wide enough that no line wraps.
    QStringList command{wine(), console};
    command << options << QStringLiteral("--")
            << windows_path(programs_ + QLatin1Char('/') + program) << arguments;
    // script takes its command as one shell line, hence the quoting of each word. exec puts wine
    // in the shell's place. Unlike start(), stdin is not the null device, so the caller can write
    // to the terminal.
    QString line = QStringLiteral("stty cols 1000 rows 50; exec");
    for (const QString &word : command)
        line += QLatin1Char(' ') + shell_quoted(word);
    // With -e script exits with the command's own exit code, which finish() then reports; -q
    // leaves out script's own start and end messages.
    process.start(QStringLiteral("script"),
                  {QStringLiteral("-qec"), line, QStringLiteral("/dev/null")});
    if (!process.waitForStarted(10000)) {
        error = QStringLiteral("cannot start script: %1").arg(process.errorString());
        return false;
    }
    return true;
}

QString console_text(const QByteArray &terminal)
{
    QString text = QString::fromUtf8(terminal);
    // Wine's console draws a space by moving the cursor on.
    const QRegularExpression forward(QStringLiteral("\\x1b\\[(\\d*)C"));
    // Must come before the general removal below, which would match these sequences too and join
    // the words. Each replacement shifts the positions, so the search starts over: ESC[3C becomes
    // three spaces, ESC[C one.
    for (auto match = forward.match(text); match.hasMatch(); match = forward.match(text)) {
        const int spaces = match.captured(1).isEmpty() ? 1 : match.captured(1).toInt();
        text.replace(match.capturedStart(), match.capturedLength(), QString(spaces, ' '));
    }
    text.remove(QRegularExpression(QStringLiteral("\\x1b\\[[0-9;?]*[A-Za-z]")));
    // Sequences that set the window title and the like: they run up to a BEL character, not to a
    // letter.
    text.remove(QRegularExpression(QStringLiteral("\\x1b\\][^\\x07]*\\x07")));
    text.remove(QLatin1Char('\r'));
    return text;
}

QString wine_station::hold_path() const
{
    return dir_.filePath(QStringLiteral("line.hold"));
}

// For DTR and 200 the file holds "DTR 200". Call it after the program's start, since prepare_run()
// removes the file.
bool wine_station::hold_next(const QString &line, int ms) const
{
    QFile hold(hold_path());
    const QByteArray text = QStringLiteral("%1 %2").arg(line).arg(ms).toUtf8();
    return hold.open(QIODevice::WriteOnly | QIODevice::Truncate) && hold.write(text) == text.size();
}

bool wine_station::start_kelmora(QProcess &process, const QString &name, const QString &config,
                                 QString &error)
{
    QString folder;
    // On false the process may have been started, but if it failed to begin listening it has
    // already been ended by finish().
    if (!make_folder(name, config, folder, error) ||
        !start(process, folder, QStringLiteral("Kelmora.exe"), {}, error))
        return false;
    return wait_until_listening(process, error);
}

bool wine_station::wait_until_listening(QProcess &process, QString &error)
{
    // Wine's start, the settings, the port, PortAudio: generous under load.
    for (int waited = 0; waited < 60000; waited += 50) {
        int dtr_requests = 0;
        for (const line_event &event : read_line_log(line_log_))
            dtr_requests += event.line == QLatin1String("DTR") ? 1 : 0;
        // Counts requests, not changes: a second clearing of DTR is missing from trace() but
        // proves that the program went on after its first. The whole log is read again each round,
        // so the count starts at 0 each time.
        if (dtr_requests >= 2)
            return true;
        if (process.state() == QProcess::NotRunning)
            break;
        process.waitForFinished(50);
    }
    // Reached by an early exit or by the time running out; in the second case finish() kills the
    // program after one more second.
    const run_result result = finish(process, 1000);
    error = QStringLiteral("Kelmora.exe did not start listening (exit %1):\n%2\nlines: %3")
                .arg(result.exit_code)
                .arg(result.err, trace(line_log_));
    return false;
}

run_result wine_station::close_window(QProcess &program, const QString &name)
{
    QString output;
    // Without /f taskkill asks the windows to close, so the program goes through its ordinary end.
    // It picks by program name, so every process of that name in the prefix is asked. Its result
    // is not checked here; its output joins err, where a failed test shows it.
    run_wine_tool({QStringLiteral("taskkill"), QStringLiteral("/im"), name}, output);
    run_result ended = finish(program);
    ended.err += output;
    return ended;
}

} // namespace kelmora::testbench
