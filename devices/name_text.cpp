#include "name_text.h"

#include <algorithm>
#include <cstdint>

namespace kelmora {

namespace {

// The code points of `bytes` if they are valid UTF-8 (shortest forms only,
// no surrogates, nothing beyond U+10FFFF); otherwise of the bytes as Latin-1,
// which every byte sequence is.
std::u32string code_points(std::string_view bytes)
{
    std::u32string text;
    std::size_t n = 0;
    while (n < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[n]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (lead < 0x80) {
            text.push_back(lead);
            ++n;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            break;
        }
        if (n + extra >= bytes.size())
            break; // the sequence is cut off
        bool follows = true;
        for (std::size_t k = 1; k <= extra && follows; ++k) {
            const auto next = static_cast<unsigned char>(bytes[n + k]);
            follows = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (!follows || cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            break;
        text.push_back(cp);
        n += extra + 1;
    }
    if (n == bytes.size())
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

void append_utf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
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
