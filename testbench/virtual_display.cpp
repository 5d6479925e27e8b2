/*
 * Runs a private Xvfb and takes window pictures with ImageMagick. start() returns once the server
 * has reported its display number, which becomes the name that clients connect to; a failed start
 * stops the server again. screenshot() is independent of the class and works on the display name
 * it is given.
 */
#include "virtual_display.h"
#include "process_tools.h"

#include <QDeadlineTimer>

#include <csignal>
#include <sys/prctl.h>

namespace kelmora::testbench {

virtual_display::~virtual_display()
{
    stop();
}

bool virtual_display::start(QString &error, int timeout_ms)
{
    // Set in the child, this has the kernel end Xvfb even if the bench is killed and no destructor
    // runs. The signal is tied to the thread that called start(), so that thread has to outlive
    // the need for the display.
    server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    server_.setStandardErrorFile(QProcess::nullDevice()); // nobody would read it
    // -displayfd 1: Xvfb picks a free display and writes its number to
    // stdout once it accepts clients.
    server_.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("480x420x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp")});
    if (!server_.waitForStarted(timeout_ms)) {
        error = QStringLiteral("cannot start Xvfb: %1 (is the package xvfb installed? "
                               "scripts/setup-debian installs it)")
                    .arg(server_.errorString());
        return false;
    }
    QByteArray said;
    // The time starts anew here, so launching and becoming ready may each take timeout_ms.
    const QDeadlineTimer deadline(timeout_ms);
    // The number can arrive in pieces, so it counts as complete at the newline: "9" and then "9\n"
    // give ":99".
    while (!said.contains('\n')) {
        if (server_.state() != QProcess::Running || deadline.hasExpired()) {
            error = QStringLiteral("Xvfb %1 within %2 ms (exit code %3)")
                        .arg(server_.state() == QProcess::Running ? QStringLiteral("was not ready")
                                                                  : QStringLiteral("ended"))
                        .arg(timeout_ms)
                        .arg(server_.exitCode());
            stop();
            return false;
        }
        // A short wait, so that an ended server or an expired deadline is noticed soon.
        server_.waitForReadyRead(20);
        said += server_.readAllStandardOutput();
    }
    name_ = QLatin1Char(':') + QString::fromLatin1(said.trimmed());
    return true;
}

void virtual_display::stop()
{
    stop_process(server_);
}

bool screenshot(const QString &display, const QString &window, const QString &path, QString &error,
                int timeout_ms)
{
    QProcess import;
    import.setProcessChannelMode(QProcess::MergedChannels);
    import.start(QStringLiteral("import"),
                 {QStringLiteral("-display"), display, QStringLiteral("-window"), window,
                  QStringLiteral("png:") + path});
    // An import that could not be started lands here as well, since waitForFinished() then returns
    // false.
    if (!import.waitForFinished(timeout_ms) || import.exitStatus() != QProcess::NormalExit ||
        import.exitCode() != 0) {
        import.kill();
        import.waitForFinished(1000);
        error = QStringLiteral("no screenshot of %1 (ImageMagick import: %2 %3)")
                    .arg(display, import.errorString(),
                         QString::fromLocal8Bit(import.readAll()).trimmed());
        return false;
    }
    return true;
}

} // namespace kelmora::testbench
