/*
 * Converts between UTF-8 bytes and code points, one sequence at a time. Decoding takes the length
 * from the lead byte, gathers six bits from each continuation byte, then checks the finished
 * value; encoding picks the length from the value and does no such check.
 */
#include "utf8.h"

#include <cstdint>

namespace kelmora {

bool decode_utf8(std::string_view bytes, std::u32string &out)
{
    std::size_t n = 0;
    while (n < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[n]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (lead < 0x80) {
            out.push_back(lead);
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
            return false;
        }
        // n + extra is the sequence's last byte; checking it here keeps the loop below within
        // bytes.
        if (n + extra >= bytes.size())
            return false; // the sequence is cut off
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[n + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // E2 82 AC: 0x2 becomes 0x82, then 0x20AC.
            cp = (cp << 6) | (next & 0x3F);
        }
        // The smallest value that needs each number of extra bytes: C0 80 decodes to 0, below
        // 0x80, and is refused as overlong.
        static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out.push_back(cp);
        n += extra + 1;
    }
    return true;
}

// U+00FC takes two bytes: 0xFC >> 6 is 3, giving C3, and the low six bits, 0x3C, give BC.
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

} // namespace kelmora
