#include "hangup_on_close.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace kelmora {

namespace {

QSerialPort::SerialPortError kind_of(int number)
{
    switch (number) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QSerialPort::DeviceNotFoundError;
    case EACCES:
    case EPERM:
    case EBUSY:
        return QSerialPort::PermissionError;
    default:
        return QSerialPort::OpenError;
    }
}

} // namespace

QString serial_lock_file(const QString &location)
{
    // The folders QSerialPort tries, in its order: the first readable one
    // that holds the file already or can take it.
    static const char *const folders[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                          "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                          "/var/lock/lockdev", "/run/lock"};
    QString name = location.startsWith(QLatin1String("/dev/")) ? location.mid(5) : location;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char *folder : folders) {
        const QFileInfo info(QString::fromLatin1(folder));
        const QString path = info.filePath() + QStringLiteral("/LCK..") + name;
        if (info.isReadable() && (QFile::exists(path) || info.isWritable()))
            return path;
    }
    return QString();
}

#ifdef Q_OS_UNIX

bool hangup_on_close::arm(const QString &location)
{
    release();
    // Held until the device is open and set, so that a program that honours
    // lock files cannot take the port in between; let go before QSerialPort
    // takes the same lock.
    const QString lock_path = serial_lock_file(location);
    if (lock_path.isEmpty()) {
        error_text_ = "kein Ordner für eine Sperrdatei ist beschreibbar";
        error_kind_ = QSerialPort::PermissionError;
        return false;
    }
    QLockFile lock(lock_path);
    if (!lock.tryLock(0)) {
        error_text_ =
            "die Sperrdatei „" + lock_path.toStdString() +
            (lock.error() == QLockFile::LockFailedError ? "“ gehört einem anderen Programm"
                                                        : "“ lässt sich nicht anlegen");
        error_kind_ = QSerialPort::PermissionError;
        return false;
    }
    fd_ =
        ::open(QFile::encodeName(location).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int number = errno;
        error_text_ = std::strerror(number);
        error_kind_ = kind_of(number);
        return false;
    }
    // Opening raised DTR and RTS, as QSerialPort's own open does a moment
    // later; whatever fails from here on, the caller clears them.
    termios tio{};
    hangs_up_ = ::tcgetattr(fd_, &tio) == 0;
    if (hangs_up_) {
        tio.c_cflag |= HUPCL;
        hangs_up_ = ::tcsetattr(fd_, TCSANOW, &tio) == 0;
    }
    if (!hangs_up_)
        error_text_ = std::strerror(errno);
    return true;
}

bool hangup_on_close::clear_lines() noexcept
{
    if (fd_ < 0)
        return false;
    const int dtr = TIOCM_DTR;
    const int rts = TIOCM_RTS;
    const bool dtr_cleared = ::ioctl(fd_, TIOCMBIC, &dtr) == 0;
    const bool rts_cleared = ::ioctl(fd_, TIOCMBIC, &rts) == 0;
    return dtr_cleared && rts_cleared;
}

void hangup_on_close::release() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    hangs_up_ = false;
}

#else

// Without termios there is no HUPCL to set; QSerialPort opens the port alone.
bool hangup_on_close::arm(const QString &)
{
    hangs_up_ = true;
    return true;
}

bool hangup_on_close::clear_lines() noexcept
{
    return false;
}

void hangup_on_close::release() noexcept {}

#endif

} // namespace kelmora
