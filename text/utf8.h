#pragma once

#include <string>
#include <string_view>

namespace kelmora {

// UTF-8 as the settings file and the sound card names need it, plain C++.

// The code points of `bytes`, appended to `out`; false at the first byte
// that is not well-formed UTF-8 (an overlong form, a surrogate, past
// U+10FFFF, a sequence cut off), with `out` holding what came before it.
bool decode_utf8(std::string_view bytes, std::u32string &out);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string &out, char32_t cp);

} // namespace kelmora
