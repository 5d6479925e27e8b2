#include "name_text.h"

#include "utf8.h"

#include <algorithm>

namespace kelmora {

namespace {

// The code points of `bytes` if they are valid UTF-8 (shortest forms only,
// no surrogates, nothing beyond U+10FFFF); otherwise of the bytes as Latin-1,
// which every byte sequence is.
std::u32string code_points(std::string_view bytes)
{
    std::u32string text;
    if (decode_utf8(bytes, text))
        return text;
    text.clear();
    for (const char byte : bytes)
        text.push_back(static_cast<unsigned char>(byte));
    return text;
}

// Small letter for capital: A to Z, À to Þ (not ×), Ÿ, and the capital ẞ.
char32_t small_letter(char32_t c)
{
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 0x20;
    if (c == 0x178)
        return 0xFF;
    if (c == 0x1E9E)
        return 0xDF;
    return c;
}

std::u32string folded(std::string_view bytes)
{
    std::u32string text = code_points(bytes);
    std::transform(text.begin(), text.end(), text.begin(), small_letter);
    return text;
}

} // namespace

std::string name_utf8(std::string_view bytes)
{
    std::string text;
    for (const char32_t cp : code_points(bytes))
        append_utf8(text, cp);
    return text;
}

bool name_contains(std::string_view name, std::string_view part)
{
    return folded(name).find(folded(part)) != std::u32string::npos;
}

} // namespace kelmora
