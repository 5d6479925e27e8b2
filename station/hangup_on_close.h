#pragma once

#include <QSerialPort>
#include <QString>

#include <string>

namespace kelmora {

// Sets HUPCL on a port before QSerialPort opens it, holding the port open
// meanwhile.
//
// QSerialPort saves a port's terminal settings as it opens it and writes them
// back just before it closes it; Qt 6 cannot be told not to. On a port whose
// hang-up on close was off before Kelmora started (`stty -hupcl`, common
// against boards that reset on DTR), that would turn HUPCL off again at the
// very close that should drop DTR and RTS. Set before QSerialPort opens the
// port, HUPCL is among the settings it saves and writes back, so it is in
// force at every close. It stays on for the port after Kelmora: turning it
// off again would take another open, which raises the lines.
//
// Used as: arm(), QSerialPort::open(), then release(); if QSerialPort fails,
// clear_lines() and let the guard go: its close is then the last one, with
// HUPCL set, and the kernel drops the lines too.
class hangup_on_close {
public:
    hangup_on_close() = default;
    ~hangup_on_close() { release(); }
    hangup_on_close(const hangup_on_close &) = delete;
    hangup_on_close &operator=(const hangup_on_close &) = delete;

    // Opens `location` and sets HUPCL on it. Refuses, without opening, a
    // port whose lock file another program holds (QSerialPort would refuse
    // it too, but only after this open had raised that program's lines).
    // False if the port is not open: error_text() and error_kind() say why.
    bool arm(const QString &location);
    // Whether HUPCL is set on the held descriptor; if not, error_text()
    // says why.
    bool hangs_up() const { return hangs_up_; }
    // Clears DTR, then RTS, on the held descriptor; true if both cleared.
    bool clear_lines() noexcept;
    // Closes the held descriptor: while QSerialPort has the port open this
    // is not the last close, so nothing hangs up.
    void release() noexcept;

    std::string error_text() const { return error_text_; }
    QSerialPort::SerialPortError error_kind() const { return error_kind_; }

private:
    int fd_ = -1;
    bool hangs_up_ = false;
    std::string error_text_;
    QSerialPort::SerialPortError error_kind_ = QSerialPort::NoError;
};

// The lock file QSerialPort takes for the port at `location` (as uucp-style
// programs such as minicom name theirs: LCK.. and the name under /dev, each
// slash an underscore); empty if no lock folder can be used.
QString serial_lock_file(const QString &location);

} // namespace kelmora
