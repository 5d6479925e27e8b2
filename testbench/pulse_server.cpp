#include "pulse_server.h"
#include "process_tools.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace kelmora::testbench {

namespace {
const QString source_name = QStringLiteral("kelmora_mic");
} // namespace

pulse_server::pulse_server(QString dir) : dir_(std::move(dir)) {}

pulse_server::~pulse_server()
{
    stop();
}

QString pulse_server::fifo_path() const
{
    return QDir(dir_).filePath(QStringLiteral("mic.fifo"));
}

QString pulse_server::log_path() const
{
    return QDir(dir_).filePath(QStringLiteral("pulse.log"));
}

QString pulse_server::socket_path() const
{
    return QDir(dir_).filePath(QStringLiteral("pulse.socket"));
}

QString pulse_server::alsa_definition() const
{
    return QStringLiteral("type pulse\n  server \"unix:%1\"\n  device \"%2\"")
        .arg(socket_path(), source_name);
}

void pulse_server::add_client_environment(QProcessEnvironment &env) const
{
    const QDir runtime(QDir(dir_).filePath(QStringLiteral("pulse")));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtime.path());
    env.insert(QStringLiteral("PULSE_COOKIE"), runtime.filePath(QStringLiteral("client.cookie")));
}

bool pulse_server::start(QString &error, int timeout_ms)
{
    const QDir dir(dir_);
    if (!dir.mkpath(QStringLiteral("pulse")) || !dir.mkpath(QStringLiteral("home"))) {
        error = QStringLiteral("cannot make the sound server's folders in %1").arg(dir_);
        return false;
    }
    QFile::remove(fifo_path()); // the source makes the FIFO itself
    QFile::remove(socket_path());

    // Its own home and runtime dir: nothing of the user's sound setup (or a
    // desktop's server) is read or touched.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("pulse")));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir.filePath(QStringLiteral("pulse")));
    env.remove(QStringLiteral("DISPLAY")); // no X11 bell or D-Bus autolaunch
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    server_.setProcessEnvironment(env);
    // Its log goes to a file: a pipe nobody reads would stall it in a long run.
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.setStandardOutputFile(log_path());
    server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // --system=false: a user-mode server also when run as root (as in CI).
    // -n: no default script, only the two modules; the source is loaded
    // first, so the socket appearing means both are up.
    server_.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("--system=false"), QStringLiteral("-n"),
                   QStringLiteral("--daemonize=no"), QStringLiteral("--use-pid-file=no"),
                   QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--realtime=no"),
                   QStringLiteral("--high-priority=no"), QStringLiteral("--log-target=stderr"),
                   QStringLiteral("--load=module-pipe-source source_name=%1 file=%2 "
                                  "format=s16le rate=22000 channels=2")
                       .arg(source_name, fifo_path()),
                   QStringLiteral("--load=module-native-protocol-unix socket=%1 "
                                  "auth-anonymous=1")
                       .arg(socket_path())});
    if (!server_.waitForStarted(timeout_ms)) {
        error = QStringLiteral("cannot start pulseaudio: %1 (is the package pulseaudio "
                               "installed? scripts/setup-debian installs it)")
                    .arg(server_.errorString());
        return false;
    }
    const QDeadlineTimer deadline(timeout_ms);
    while (!QFileInfo::exists(socket_path()) || !QFileInfo::exists(fifo_path())) {
        if (!running() || deadline.hasExpired()) {
            QFile log(log_path());
            const QString said = log.open(QIODevice::ReadOnly)
                                     ? QString::fromLocal8Bit(log.readAll()).trimmed()
                                     : QString();
            error = QStringLiteral("pulseaudio %1 within %2 ms; it said:\n%3")
                        .arg(running() ? QStringLiteral("was not ready") : QStringLiteral("ended"))
                        .arg(timeout_ms)
                        .arg(said.right(2000));
            stop();
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

void pulse_server::stop()
{
    stop_process(server_);
}

} // namespace kelmora::testbench
