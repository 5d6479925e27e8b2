#pragma once

#include <string>
#include <string_view>

namespace kelmora {

// A device name as PortAudio hands it over, as UTF-8 text. ALSA and most
// drivers give UTF-8; a name that is not valid UTF-8 comes from an older
// driver in a single-byte code page and is read as Latin-1, so that "Küche"
// keeps its umlaut instead of turning into replacement marks. Plain C++, so
// that the start-up's error texts and the name search read names exactly as
// the list window shows them.
std::string name_utf8(std::string_view bytes);

// Whether `name` contains `part`, both read as name_utf8 reads them, letters
// compared without regard to case: A to Z and the letters of Latin-1 (Ä, Ö,
// Ü, À, …). An empty part is in every name.
bool name_contains(std::string_view name, std::string_view part);

} // namespace kelmora
