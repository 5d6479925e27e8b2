#include "device_scan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <string_view>

namespace kelmora {

namespace {

#ifdef Q_OS_WIN
const QString helper_name = QStringLiteral("kelmora-devices.exe");
#else
const QString helper_name = QStringLiteral("kelmora-devices");
#endif

// A line per device is a few hundred bytes at most; a helper that writes far
// more is not this program's.
constexpr qint64 answer_limit = 1 << 20;

bool is_program(const QString &path)
{
    const QFileInfo file(path);
    return file.isFile() && file.isExecutable();
}

} // namespace

QString device_helper(const QString &program_dir)
{
    const QDir dir(program_dir);
    const QString beside = dir.filePath(helper_name);
    const QString installed =
        dir.filePath(QStringLiteral(KELMORA_HELPER_FROM_BINDIR "/") + helper_name);
    for (const QString &path : {beside, installed}) {
        if (is_program(path))
            return QDir::cleanPath(path);
    }
    return {};
}

QString device_helper()
{
    return device_helper(QCoreApplication::applicationDirPath());
}

device_scan::device_scan(const QString &helper, int limit_ms, answer done, QObject *parent)
    : QObject(parent), helper_(helper), limit_ms_(limit_ms), done_(std::move(done))
{
    // ALSA's and PortAudio's complaints go where this program's own go.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardInputFile(QProcess::nullDevice());
    connect(&process_, &QProcess::finished, this, &device_scan::on_finished);
    connect(&process_, &QProcess::errorOccurred, this, &device_scan::on_error);
    connect(&process_, &QProcess::readyReadStandardOutput, this, [this] {
        if (process_.bytesAvailable() > answer_limit) {
            process_.kill();
            fail(QStringLiteral("Das Hilfsprogramm %1 schreibt mehr, als eine Liste der "
                                "Soundkarten sein kann, und ist beendet worden. Bitte Kelmora "
                                "neu installieren.")
                     .arg(helper_));
        }
    });
    limit_.setSingleShot(true);
    connect(&limit_, &QTimer::timeout, this, [this] {
        process_.kill();
        fail(QStringLiteral("Das Hilfsprogramm %1 hat nach %2 Sekunden keine Liste geliefert und "
                            "ist beendet worden; vielleicht hängt der Treiber einer Soundkarte. "
                            "Bitte „Suchen“ noch einmal drücken.")
                 .arg(helper_, QLocale(QLocale::German).toString(limit_ms_ / 1000.0)));
    });
    // Started from the event loop, so that even an answer given at once
    // reaches a caller whose set-up is complete.
    QTimer::singleShot(0, this, [this] {
        limit_.start(limit_ms_);
        process_.start(helper_, {});
    });
}

device_scan::~device_scan()
{
    // No answer from here on: the caller (the window) may be half gone. A
    // helper still running is killed and collected now, not left behind.
    answered_ = true;
    process_.disconnect(this);
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(1000);
    }
}

void device_scan::answer_with(const device_listing &listing)
{
    if (answered_)
        return;
    answered_ = true;
    limit_.stop();
    done_(listing);
}

void device_scan::fail(const QString &why)
{
    answer_with({{}, why.toStdString()});
}

void device_scan::on_finished(int exit_code, QProcess::ExitStatus status)
{
    if (answered_)
        return;
    if (status == QProcess::CrashExit) {
        fail(QStringLiteral("Das Hilfsprogramm %1 ist abgestürzt. Bitte „Suchen“ noch einmal "
                            "drücken; das Programm SOUNDKARTE zeigt die Liste auch.")
                 .arg(helper_));
        return;
    }
    const QByteArray out = process_.readAllStandardOutput();
    device_listing listing;
    // It ends with 0 exactly when it read every device.
    if (!read_device_lines(std::string_view(out.constData(), std::size_t(out.size())), listing) ||
        (exit_code == 0) != listing.failure.empty()) {
        fail(QStringLiteral("Das Hilfsprogramm %1 hat keine Liste geliefert, die Kelmora lesen "
                            "kann (Exit-Code %2); vielleicht gehört es zu einer anderen "
                            "Kelmora-Version. Bitte Kelmora neu installieren.")
                 .arg(helper_)
                 .arg(exit_code));
        return;
    }
    answer_with(listing);
}

void device_scan::on_error(QProcess::ProcessError error)
{
    // A helper that does not start is as good as missing: this process's
    // own list then, which lacks the cards plugged in since it started.
    if (error != QProcess::FailedToStart || answered_)
        return;
    device_listing listing;
    list_capture_devices(listing.devices, listing.failure);
    answer_with(listing);
}

} // namespace kelmora
