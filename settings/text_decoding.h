#pragma once

#include <string>
#include <string_view>

namespace kelmora {

// True when s is well-formed UTF-8: no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool valid_utf8(std::string_view s);

// The text of a Windows-1252 file as UTF-8. Every byte has a character: the
// five that code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become
// the C1 controls of the same value, as Windows' own conversion makes them.
std::string windows_1252_to_utf8(std::string_view s);

// A file saved as UTF-16 (Windows' "Unicode"), without its byte-order mark,
// as UTF-8; false if it is no well-formed UTF-16 (an odd byte, a surrogate
// without its partner), with `out` holding what came before.
bool utf16_to_utf8(std::string_view bytes, bool big_endian, std::string &out);

} // namespace kelmora
