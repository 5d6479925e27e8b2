/*
 * Turns Windows' view of serial ports into text and paths: the ports present, the device path for
 * a name, and the system's explanation of an error code. Nothing is kept between calls, so the
 * port list is read afresh from the registry each time. The location and the path to open come
 * from one rule, so they agree for the same name.
 */
#include "com_ports.h"

#include "port_identity.h"

#include <QCollator>
#include <QString>
#include <QStringList>

#include <windows.h>

#include <algorithm>

namespace kelmora {

std::string com_port_list()
{
    QStringList ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        for (DWORD n = 0;; ++n) {
            wchar_t name[256];
            DWORD name_length = 256;
            wchar_t data[256] = {};
            // One wchar_t is held back (510 of 512 bytes), so the zeroed last element ends the
            // string even if the registry value has no terminator.
            DWORD data_size = sizeof data - sizeof(wchar_t);
            DWORD type = 0;
            if (RegEnumValueW(key, n, name, &name_length, nullptr, &type,
                              reinterpret_cast<BYTE *>(data), &data_size) != ERROR_SUCCESS)
                break;
            if (type == REG_SZ)
                ports << QString::fromWCharArray(data);
        }
        RegCloseKey(key);
    }
    if (ports.isEmpty())
        return "keine";
    // COM2 before COM10.
    QCollator order;
    order.setNumericMode(true);
    std::sort(ports.begin(), ports.end(), order);
    ports.removeDuplicates();
    return ports.join(QStringLiteral(", ")).toStdString();
}

std::wstring com_port_path(const std::wstring &port_name)
{
    if (port_name.rfind(L"\\\\.\\", 0) == 0)
        return port_name;
    return L"\\\\.\\" + port_name;
}

std::string system_error_text(unsigned long code)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // QString copies the text before LocalFree gives back the buffer that FormatMessageW
    // allocated; on failure the pointer is still null, which LocalFree accepts.
    QString said = length > 0 ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    // The number follows the text, so "Zugriff verweigert." with code 5 becomes "Zugriff
    // verweigert; Fehler 5".
    while (said.endsWith(QLatin1Char('.')))
        said.chop(1);
    if (said.isEmpty())
        return "Fehler " + std::to_string(code);
    return said.toStdString() + "; Fehler " + std::to_string(code);
}

// Windows gives each adapter its own COM number (by its serial number or the
// USB socket it hangs on), so a name does not pass to another device as
// /dev/ttyUSB0 does: there is no identity to compare.
port_identity system_port_identity(const QString &)
{
    return {};
}

QString system_location(const QString &port_name)
{
    return QString::fromStdWString(com_port_path(port_name.toStdWString()));
}

} // namespace kelmora
