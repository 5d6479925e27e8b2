/*
 * Looks up what Qt's port list says about the device behind a port name, and words it for the
 * user. The name becomes a path, its links are resolved, and the first listed port that matches by
 * name or by path fills the identity. Without a match every field stays unset.
 */
#include "port_identity.h"

#include <QFileInfo>
#include <QSerialPortInfo>

#include <cstdio>

namespace kelmora {

bool port_identity::empty() const
{
    // An identifier that is present but 0 still counts as known.
    return serial_number.isEmpty() && !vendor_id && !product_id && manufacturer.isEmpty() &&
           description.isEmpty();
}

std::string port_identity::text() const
{
    QString name = !description.isEmpty() ? description : manufacturer;
    QString tag = serial_number;
    // A missing half is printed as zero: vendor 0x0403 without a product gives "0403:0000".
    if (tag.isEmpty() && (vendor_id || product_id)) {
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", unsigned(vendor_id.value_or(0)),
                      unsigned(product_id.value_or(0)));
        tag = QString::fromLatin1(ids);
    }
    if (!name.isEmpty() && !tag.isEmpty())
        name += QLatin1Char(' ');
    return (name + tag).toStdString();
}

QString system_location(const QString &port_name)
{
    // As QSerialPort resolves a port name on Unix.
    if (port_name.startsWith(QLatin1Char('/')) || port_name.startsWith(QLatin1String("./")) ||
        port_name.startsWith(QLatin1String("../")))
        return port_name;
    return QStringLiteral("/dev/") + port_name;
}

port_identity system_port_identity(const QString &port_name)
{
    // QSerialPortInfo(name) only knows bare names such as "ttyUSB0"; the
    // setting p is usually a path, possibly a link.
    const QString device = QFileInfo(system_location(port_name)).canonicalFilePath();
    port_identity identity;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        // A path that does not exist resolves to an empty string, which must match no port; then
        // only the bare name can.
        if (info.portName() != port_name && (device.isEmpty() || info.systemLocation() != device))
            continue;
        identity.serial_number = info.serialNumber();
        if (info.hasVendorIdentifier())
            identity.vendor_id = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            identity.product_id = info.productIdentifier();
        identity.manufacturer = info.manufacturer();
        identity.description = info.description();
        break;
    }
    return identity;
}

} // namespace kelmora
