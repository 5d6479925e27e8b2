#include "ptt_lines.h"

#include "hangup_on_close.h"

#include <QFileInfo>
#include <QSerialPortInfo>

#include <cerrno>
#include <cstring>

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

ptt_lines::ptt_lines(QString port_name, identity_source identify)
    : ptt_lines(std::move(port_name), chosen_lines{}, std::move(identify))
{
}

ptt_lines::ptt_lines(QString port_name, chosen_lines keying, identity_source identify)
    : port_name_(std::move(port_name)), keying_(keying), identify_(std::move(identify))
{
}

ptt_lines::~ptt_lines()
{
    close();
}

bool ptt_lines::open(std::string &error)
{
    ser.setPortName(port_name_);
    // Read before opening: the device at the name now is the one to come
    // back to after it was pulled.
    own_ = identify_(port_name_);
    if (open_port(error, false))
        return true;
    if (device_opened_) {
        error += lines_cleared_
                     ? " DTR und RTS sind aus."
                     : " Kelmora hat die Schnittstelle geschlossen, wobei das System DTR und RTS "
                       "abschalten soll (HUPCL); ob das gelungen ist, lässt sich nicht prüfen. "
                       "Bitte nachsehen, ob der Sender auf Empfang ist.";
    }
    switch (open_error_) {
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

bool ptt_lines::open_port(std::string &error, bool check_identity)
{
    device_opened_ = false;
    open_error_ = QSerialPort::NoError;
    if (check_identity && !is_own_device(error))
        return false;
    const std::string cannot_open =
        "Die serielle Schnittstelle „" + port_name_.toStdString() + "“ lässt sich nicht öffnen";
    hangup_on_close hangup;
    if (!hangup.arm(system_location(port_name_))) {
        error = cannot_open + " (" + hangup.error_text() + ").";
        open_error_ = hangup.error_kind();
        return false;
    }
    // Opening the device raised DTR and RTS.
    device_opened_ = true;
    lines_cleared_ = false;
    if (!hangup.hangs_up()) {
        error = "An der seriellen Schnittstelle „" + port_name_.toStdString() +
                "“ lässt sich das Auflegen beim Schließen (HUPCL) nicht einschalten (" +
                hangup.error_text() + ").";
        // Cleared before the guard's close, the last one, which cannot hang up.
        lines_cleared_ = hangup.clear_lines();
        return false;
    }
    ser.setBaudRate(baud);
    // Write-only: nothing is ever read, and without a read notifier a port
    // that hangs up (an adapter pulled) cannot wake the event loop in a spin.
    if (!ser.open(QIODevice::WriteOnly)) {
        error = cannot_open + library_text();
        open_error_ = ser.error();
        // Cleared before the guard's close, the last one: HUPCL drops them too.
        lines_cleared_ = hangup.clear_lines();
        return false;
    }
    fd_.store(ser.handle(), std::memory_order_release);
    // Not the last close: QSerialPort holds the port, so nothing hangs up.
    hangup.release();
#ifdef Q_OS_UNIX
    // Hang up on close: if Kelmora dies while keyed, closing its last file
    // descriptor drops DTR and RTS and the transmitter falls back to receive.
    // Set through the guard already; set again after QSerialPort wrote its
    // own settings, so that nothing it wrote turned it off.
    termios tio{};
    if (::tcgetattr(ser.handle(), &tio) == 0) {
        tio.c_cflag |= HUPCL;
        ::tcsetattr(ser.handle(), TCSANOW, &tio);
    }
#endif
    // Clear both lines: opening the port raised them.
    if (!clear_both()) {
        error = lines_failure();
        // The clearing just failed: this close, with HUPCL, drops them.
        close_port();
        return false;
    }
    return true;
}

bool ptt_lines::is_own_device(std::string &error)
{
    // A built-in port or a pty says nothing about itself: nothing to compare.
    if (own_.empty())
        return true;
    const port_identity now = identify_(port_name_);
    if (now == own_)
        return true;
    if (now.empty() && !QFileInfo::exists(system_location(port_name_))) {
        // Nothing there yet: say so as an open would, without trying one.
        error = "Die serielle Schnittstelle „" + port_name_.toStdString() +
                "“ lässt sich nicht öffnen (" + std::strerror(ENOENT) + ").";
        open_error_ = QSerialPort::DeviceNotFoundError;
        return false;
    }
    // Another adapter, a board, a radio's CAT port: opening it would raise
    // its lines, and keying would toggle them.
    error =
        "An „" + port_name_.toStdString() + "“ steckt jetzt " +
        (now.empty() ? std::string("eine Schnittstelle ohne Kennung") : "„" + now.text() + "“") +
        " statt „" + own_.text() + "“; Kelmora wartet auf die eigene Schnittstelle.";
    return false;
}

bool ptt_lines::key(std::string &error)
{
    return set_lines(true, error);
}

bool ptt_lines::unkey(std::string &error)
{
    return set_lines(false, error);
}

bool ptt_lines::close()
{
    if (!ser.isOpen())
        return false;
    // Cleared before the close, whatever ends the program.
    const bool cleared = clear_both();
    close_port();
    return cleared;
}

bool ptt_lines::release_now() noexcept
{
#ifdef Q_OS_UNIX
    // A benign race: if the port is closed between this load and the
    // ioctls, they fail with EBADF; should a new descriptor take the number
    // meanwhile, TIOCMBIC only ever clears lines, or fails with ENOTTY.
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0)
        return false;
    const int saved_errno = errno; // a signal handler leaves errno as it was
    const int dtr = TIOCM_DTR;
    const int rts = TIOCM_RTS;
    const bool dtr_cleared = ::ioctl(fd, TIOCMBIC, &dtr) == 0;
    const bool rts_cleared = ::ioctl(fd, TIOCMBIC, &rts) == 0;
    errno = saved_errno;
    return dtr_cleared && rts_cleared;
#else
    return false;
#endif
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
        if (!open_port(error, true)) {
            last_error_ = error;
            return false;
        }
    }
    if (on) {
        lines_cleared_ = false;
        // DTR first, then RTS, every time: a repeated setting is harmless.
        // A line that is not chosen is left low.
        if ((!keying_.dtr || ser.setDataTerminalReady(true)) &&
            (!keying_.rts || ser.setRequestToSend(true)))
            return true;
    } else if (clear_both()) {
        return true;
    }
    error = lines_failure();
    last_error_ = error;
    // Cleared before the close: the keying that failed may have raised DTR.
    if (on)
        clear_both();
    // HUPCL is in force at this close, so the kernel drops the lines too;
    // the next attempt reopens the port.
    close_port();
    since_failure_.start();
    return false;
}

bool ptt_lines::clear_both()
{
    // Both tried, whatever the first did: either may be the one that keys.
    const bool dtr_cleared = ser.setDataTerminalReady(false);
    const bool rts_cleared = ser.setRequestToSend(false);
    lines_cleared_ = dtr_cleared && rts_cleared;
    return lines_cleared_;
}

void ptt_lines::close_port()
{
    // From here on the descriptor may be reused: release_now() keeps off it.
    fd_.store(-1, std::memory_order_release);
    // QSerialPort writes back the settings it saved at open, HUPCL among
    // them, so this close hangs up.
    ser.close();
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
