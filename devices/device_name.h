#pragma once

#include <QString>

#include <string_view>

namespace kelmora {

// A device name as PortAudio hands it over, as text to show: UTF-8, or
// Latin-1 where the bytes are not valid UTF-8 (see name_utf8), so that
// "Küche" from an older driver shows with its umlaut instead of as
// replacement marks.
QString device_name_text(std::string_view bytes);

} // namespace kelmora
