/*
 * Runs one program in a temporary directory and talks to it through files there: start() passes
 * their paths in the environment, the line log is read back from one, and faults and holds are
 * switched by creating, replacing or removing the others. prepare() has to succeed first, and
 * block_output() must come before start(), since it changes how the child is launched. Nothing
 * here relies on an event loop: the waiting methods poll, and output is collected when it is asked
 * for.
 */
#include "station_run.h"

#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kelmora::testbench {

namespace {
// Set by testbench/CMakeLists.txt.
const char line_recorder[] = KELMORA_LINE_RECORDER;
const char capture_faults[] = KELMORA_CAPTURE_FAULTS;
const char picture[] = KELMORA_PICTURE;
constexpr int poll_ms = 5;
constexpr qsizetype kept_stderr = 4 << 20;

// Written whole under another name and renamed into place, so that the
// program never reads half a word.
bool write_whole(const QString &path, const QByteArray &text)
{
    // The new file lies in the same directory, so the rename replaces the old one in a single
    // step. The inner block closes the file first, which flushes its buffered text.
    const QString next = path + QStringLiteral(".new");
    {
        QFile out(next);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size())
            return false;
    }
    return std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()) ==
           0;
}
} // namespace

// dir_ is declared before sound_, so its path exists by the time sound_ is built; keep that order.
station_run::station_run() : sound_(dir_.path()) {}

station_run::~station_run()
{
    if (running()) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    for (const int fd : blocked_) {
        if (fd >= 0)
            ::close(fd);
    }
}

// Fills a pipe and makes it the child's stdout and stderr. This object keeps the read end open
// until it is destroyed; without a reader the program would get SIGPIPE or EPIPE instead of
// blocking.
bool station_run::block_output(QString &error)
{
    if (::pipe2(blocked_, O_CLOEXEC) != 0) {
        error = QStringLiteral("no pipe: %1").arg(qt_error_string(errno));
        return false;
    }
    // Filled to the brim, then blocking again, as the program will find it.
    const int flags = ::fcntl(blocked_[1], F_GETFL);
    ::fcntl(blocked_[1], F_SETFL, flags | O_NONBLOCK);
    // Writes of 4096 bytes go into a pipe whole or not at all, so the loop stops when no further
    // block fits: a 64 KiB pipe takes 16, and the next fails with EAGAIN.
    const QByteArray filler(4096, '.');
    while (::write(blocked_[1], filler.constData(), std::size_t(filler.size())) > 0) {
    }
    ::fcntl(blocked_[1], F_SETFL, flags);
    const int into = blocked_[1];
    // Runs in the child after QProcess has set up its own channels, so these copies replace them.
    // dup2 leaves close-on-exec off the copies, while the original descriptors close at exec.
    process_.setChildProcessModifier([into] {
        ::dup2(into, STDOUT_FILENO);
        ::dup2(into, STDERR_FILENO);
    });
    return true;
}

bool station_run::prepare(QString &error)
{
    // The directory was made in the constructor, which cannot report a failure, so it is checked
    // here.
    if (!dir_.isValid()) {
        error = QStringLiteral("no temporary directory: %1").arg(dir_.errorString());
        return false;
    }
    return port_.open(error);
}

bool station_run::write_config(const QMap<QString, QString> &values, QString &error) const
{
    if (values.isEmpty())
        return true;
    QByteArray text;
    // QMap iterates in key order, whatever the order of insertion: s = 2 and a = 20 are written as
    // "a = 20", then "s = 2".
    for (auto it = values.begin(); it != values.end(); ++it)
        text += (it.key() + QStringLiteral(" = ") + it.value() + QLatin1Char('\n')).toUtf8();
    return write_config_text(text, error);
}

bool station_run::write_config_text(const QByteArray &text, QString &error) const
{
    QFile config(file(QStringLiteral("config")));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) || config.write(text) < 0) {
        error = QStringLiteral("cannot write %1: %2").arg(config.fileName(), config.errorString());
        return false;
    }
    return true;
}

bool station_run::copy_picture(QString &error) const
{
    const QString target = file(QStringLiteral("bildschalt1.gif"));
    // QFile::copy refuses to overwrite, so an earlier copy has to go first; it may well be absent,
    // so the result is ignored.
    QFile::remove(target);
    if (!QFile::copy(QString::fromUtf8(picture), target)) {
        error = QStringLiteral("cannot copy %1 to %2").arg(QString::fromUtf8(picture), target);
        return false;
    }
    return true;
}

bool station_run::start(const QString &program, QString &error)
{
    return start(program, {}, {}, error);
}

bool station_run::start(const QString &program, const QStringList &arguments,
                        const QProcessEnvironment &extra, QString &error)
{
    if (!sound_.write(error))
        return false;
    QProcessEnvironment env = sound_.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_PRELOAD"), QString::fromUtf8(line_recorder) + QLatin1Char(':') +
                                                 QString::fromUtf8(capture_faults));
    // These file names must match the ones used by line_events(), set_port_failing(),
    // set_capture_fault() and hold_next_raise().
    env.insert(QStringLiteral("KELMORA_LINE_LOG"), file(QStringLiteral("lines.log")));
    env.insert(QStringLiteral("KELMORA_LINE_FAULT"), file(QStringLiteral("port.fault")));
    env.insert(QStringLiteral("KELMORA_CAPTURE_FAULT"), file(QStringLiteral("capture.fault")));
    env.insert(QStringLiteral("KELMORA_LINE_HOLD"), file(QStringLiteral("line.hold")));
    // Inserted last, so the caller's variables win, for instance another QT_QPA_PLATFORM. A
    // caller's LD_PRELOAD replaces the whole list above, recorder included.
    env.insert(extra);
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(dir());
    process_.start(program, arguments);
    if (!process_.waitForStarted(5000)) {
        error = QStringLiteral("cannot start %1: %2").arg(program, process_.errorString());
        return false;
    }
    return true;
}

bool station_run::wait_for_line_events(std::size_t count, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (line_events().size() < count) {
        // The log is read once more before giving up, as events may have arrived between the last
        // count and the program's end.
        if (deadline.hasExpired() || !running())
            return line_events().size() >= count;
        // Also drains the program's output, so it never blocks on a full pipe.
        process_.waitForFinished(poll_ms);
    }
    return true;
}

// Searches all the stderr kept so far, so a text split across two reads is still found. Text
// beyond the kept 4 MB is not, and the wait then lasts until the time is up or the program ends.
bool station_run::wait_for_stderr(const QString &text, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!std_err().contains(text)) {
        if (deadline.hasExpired() || !running())
            return std_err().contains(text);
        process_.waitForFinished(poll_ms);
    }
    return true;
}

std::vector<line_event> station_run::line_events() const
{
    return read_line_log(file(QStringLiteral("lines.log")));
}

bool station_run::set_port_failing(bool failing) const
{
    QFile fault(file(QStringLiteral("port.fault")));
    // The file's existence is the signal and its content stays empty. Ending a fault that was
    // never set counts as success.
    return failing ? fault.open(QIODevice::WriteOnly) : (!fault.exists() || fault.remove());
}

bool station_run::set_capture_fault(const QString &fault) const
{
    const QString path = file(QStringLiteral("capture.fault"));
    if (fault.isEmpty())
        return !QFile::exists(path) || QFile::remove(path);
    return write_whole(path, fault.toUtf8());
}

bool station_run::hold_next_raise(const QString &line, int ms) const
{
    return write_whole(file(QStringLiteral("line.hold")),
                       QStringLiteral("%1 %2").arg(line).arg(ms).toUtf8());
}

bool station_run::stop(int signal, int timeout_ms)
{
    // Without this check the process id would be 0, and kill() with 0 signals the caller's own
    // process group.
    if (!running())
        return true;
    ::kill(static_cast<pid_t>(process_.processId()), signal);
    return wait_for_finished(timeout_ms);
}

bool station_run::wait_for_finished(int timeout_ms)
{
    // waitForFinished() also returns false for a process that has already ended, hence the check
    // before it.
    return !running() || process_.waitForFinished(timeout_ms);
}

int station_run::exit_code() const
{
    if (running() || process_.exitStatus() != QProcess::NormalExit)
        return -1;
    return process_.exitCode();
}

QString station_run::std_out()
{
    out_ += process_.readAllStandardOutput();
    return QString::fromUtf8(out_);
}

QString station_run::std_err()
{
    // Read even when the limit is reached, so QProcess's own buffer is emptied too. With 4194300
    // bytes kept and 100 fresh ones, 4 are added and the rest dropped.
    const QByteArray fresh = process_.readAllStandardError();
    err_ += fresh.left(std::max<qsizetype>(0, kept_stderr - err_.size()));
    return QString::fromUtf8(err_);
}

} // namespace kelmora::testbench
