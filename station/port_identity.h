#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace kelmora {

// What the system says about the device behind a port name, as
// QSerialPortInfo gives it: a USB serial adapter, a board or a radio's CAT
// port has most of it; a built-in port or a pty has none, and then there is
// nothing to compare. Two adapters of one kind without serial numbers look
// the same.
struct port_identity {
    QString serial_number;
    std::optional<quint16> vendor_id;
    std::optional<quint16> product_id;
    QString manufacturer;
    QString description;

    bool empty() const;
    // For the user: "FT232R USB UART A10K3XYZ" (description or maker, then
    // the serial number or the USB identifiers).
    std::string text() const;

    bool operator==(const port_identity &) const = default;
};

// Reads the identity of the device at a port name without opening it (from
// udev or sysfs): a port is only opened once it is known to be the right one,
// since opening raises its lines.
using identity_source = std::function<port_identity(const QString &port_name)>;

// The identity from QSerialPortInfo; a link such as /dev/serial/by-id/… is
// followed to its device. Empty if the system lists no port there.
port_identity system_port_identity(const QString &port_name);

// The device QSerialPort opens for a port name: "ttyUSB0" is /dev/ttyUSB0, a
// path is itself.
QString system_location(const QString &port_name);

} // namespace kelmora
