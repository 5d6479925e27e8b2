#include "ptt_lines.h"

#include <QSerialPortInfo>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace kelmora {

namespace {
constexpr int reopen_every_ms = 1000;

std::string known_ports()
{
    std::string list;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        list += list.empty() ? "" : ", ";
        list += info.systemLocation().toStdString();
    }
    return list.empty() ? std::string("keine") : list;
}
} // namespace

ptt_lines::ptt_lines(QString port_name) : port_name_(std::move(port_name)) {}

ptt_lines::~ptt_lines()
{
    if (ser.isOpen()) {
        // Clear both lines on the way out, whatever ended the program.
        std::string ignored;
        unkey(ignored);
    }
}

bool ptt_lines::open(std::string &error)
{
    ser.setPortName(port_name_);
    if (!open_port(error)) {
        switch (ser.error()) {
        case QSerialPort::DeviceNotFoundError:
            error += " Vorhanden: " + known_ports() + ".";
            break;
        case QSerialPort::PermissionError:
            error += " Entweder benutzt ein anderes Programm die Schnittstelle, oder Sie dürfen "
                     "sie nicht öffnen: unter Linux den Benutzer in die Gruppe dialout aufnehmen "
                     "(sudo usermod -aG dialout BENUTZER) und neu anmelden.";
            break;
        default:
            break;
        }
        return false;
    }
    return true;
}

bool ptt_lines::open_port(std::string &error)
{
    ser.setBaudRate(baud);
    // Write-only: nothing is ever read, and without a read notifier a port
    // that hangs up (an adapter pulled) cannot wake the event loop in a spin.
    if (!ser.open(QIODevice::WriteOnly)) {
        error = "Die serielle Schnittstelle „" + port_name_.toStdString() +
                "“ lässt sich nicht öffnen" + library_text();
        return false;
    }
#ifdef Q_OS_UNIX
    // Hang up on close: if Kelmora dies while keyed, closing its last file
    // descriptor drops DTR and RTS and the transmitter falls back to receive.
    termios tio{};
    if (::tcgetattr(ser.handle(), &tio) == 0) {
        tio.c_cflag |= HUPCL;
        ::tcsetattr(ser.handle(), TCSANOW, &tio);
    }
#endif
    fd_ = static_cast<int>(ser.handle());
    // Clear both lines: opening the port raised them.
    if (!ser.setDataTerminalReady(false) || !ser.setRequestToSend(false)) {
        error = lines_failure();
        close_port();
        return false;
    }
    return true;
}

void ptt_lines::close_port()
{
    fd_ = -1;
    ser.close();
}

bool ptt_lines::release_now() noexcept
{
#ifdef Q_OS_UNIX
    // A close between the load and the ioctls makes them fail with EBADF;
    // the close itself then drops the lines (HUPCL).
    const int fd = fd_.load();
    if (fd < 0)
        return false;
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    const bool dtr_cleared = ::ioctl(fd, TIOCMBIC, &dtr) == 0;
    return ::ioctl(fd, TIOCMBIC, &rts) == 0 && dtr_cleared;
#else
    return false;
#endif
}

bool ptt_lines::key(std::string &error)
{
    return set_lines(true, error);
}

bool ptt_lines::unkey(std::string &error)
{
    return set_lines(false, error);
}

bool ptt_lines::set_lines(bool on, std::string &error)
{
    if (!ser.isOpen()) {
        // The port went away earlier: try it again about once a second.
        if (since_failure_.isValid() && since_failure_.elapsed() < reopen_every_ms) {
            error = last_error_;
            return false;
        }
        since_failure_.start();
        if (!open_port(error)) {
            last_error_ = error;
            return false;
        }
    }
    // DTR first, then RTS, every time: a repeated setting is harmless.
    if (ser.setDataTerminalReady(on) && ser.setRequestToSend(on))
        return true;
    error = lines_failure();
    last_error_ = error;
    // Closing drops the lines (HUPCL) and lets the next attempt reopen it.
    close_port();
    since_failure_.start();
    return false;
}

std::string ptt_lines::library_text() const
{
    return " (" + ser.errorString().toStdString() + ").";
}

std::string ptt_lines::lines_failure() const
{
    return "An der seriellen Schnittstelle „" + port_name_.toStdString() +
           "“ lassen sich DTR und RTS nicht schalten" + library_text();
}

} // namespace kelmora
