#pragma once

#include <string>

namespace kelmora {

// The COM ports Windows has, as its registry lists them
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM): "COM1, COM3", or "keine".
std::string com_port_list();

// The path CreateFileW opens for a port name: "COM12" is \\.\COM12 (above
// COM9 the plain name does not open), a name given as \\.\… is itself.
std::wstring com_port_path(const std::wstring &port_name);

// Windows' own text for an error code, in the system's language, with the
// number: "Das System kann die angegebene Datei nicht finden; Fehler 2".
std::string system_error_text(unsigned long code);

} // namespace kelmora
