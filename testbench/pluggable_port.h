#pragma once

#include "virtual_port.h"

#include <QString>

#include <memory>

namespace kelmora::testbench {

// A serial port that can be pulled out and plugged back in, as a USB serial
// adapter can. The program opens it by a link, as by /dev/serial/by-id/...;
// each plug() makes a fresh pty and points the link at it (a replugged
// adapter does not get its old pty back either). pull() removes the link and
// closes the pty's master: the program's open slave hangs up (every request
// fails) and the device node vanishes, so a reopen finds nothing.
//
// The line recorder logs only what reaches a live pty: while pulled the
// program's requests fail before they are logged.
class pluggable_port {
public:
    // `link` is where the link is made; its file name should be unique on
    // the machine, because QSerialPort takes a lock file named after it.
    explicit pluggable_port(QString link) : link_(std::move(link)) {}
    ~pluggable_port();
    pluggable_port(const pluggable_port &) = delete;
    pluggable_port &operator=(const pluggable_port &) = delete;

    bool plug(QString &error);
    void pull();

    QString path() const { return link_; } // the port for the setting p
    QString device() const;                // the pty behind it; empty while pulled
    // HUPCL on the pty plugged in (cleared at plug(), so set means a
    // program opened it); false while pulled.
    bool hangs_up_on_close() const { return port_ && port_->hangs_up_on_close(); }

private:
    QString link_;
    std::unique_ptr<virtual_port> port_;
};

} // namespace kelmora::testbench
