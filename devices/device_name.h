#pragma once

#include <QString>

#include <string_view>

namespace kelmora {

// A device name as PortAudio hands it over, as text to show. ALSA and most
// drivers give UTF-8; a name that is not valid UTF-8 comes from an older
// driver in a single-byte code page and is read as Latin-1, so that "Küche"
// shows with its umlaut instead of as replacement marks.
QString device_name_text(std::string_view bytes);

} // namespace kelmora
