/*
 * Checks or converts the bytes of a text file, one stateless function per encoding. The two
 * converters build UTF-8 one code point at a time through append_utf8; the check runs decode_utf8
 * and keeps just its verdict. A Windows-1252 text always converts, while UTF-16 can be refused.
 */
#include "text_decoding.h"

#include "utf8.h"

#include <array>

namespace kelmora {

namespace {

// Windows-1252 where it differs from Latin-1, 0x80 to 0x9F; above that the
// byte is the code point.
constexpr std::array<char16_t, 32> windows_1252_high{{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 0x98
}};

} // namespace

bool valid_utf8(std::string_view s)
{
    std::u32string ignored;
    return decode_utf8(s, ignored);
}

std::string windows_1252_to_utf8(std::string_view s)
{
    std::string out;
    // Three bytes is the most one character takes here (0x80 becomes U+20AC), so the string never
    // has to grow.
    out.reserve(s.size() * 3);
    for (const char ch : s) {
        // A plain char may be signed: 0x80 would then be negative and miss the table range.
        const auto byte = static_cast<unsigned char>(ch);
        append_utf8(out, byte >= 0x80 && byte < 0xA0 ? windows_1252_high[byte - 0x80] : byte);
    }
    return out;
}

bool utf16_to_utf8(std::string_view bytes, bool big_endian, std::string &out)
{
    out.clear();
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t n) {
        const auto first = static_cast<unsigned char>(bytes[n]);
        const auto second = static_cast<unsigned char>(bytes[n + 1]);
        return static_cast<char32_t>(big_endian ? first << 8 | second : second << 8 | first);
    };
    // An odd last byte is never read here; the return below turns it into a failure.
    for (std::size_t n = 0; n + 1 < bytes.size(); n += 2) {
        char32_t cp = unit(n);
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return false; // a low surrogate first
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (n + 3 >= bytes.size())
                return false;
            const char32_t low = unit(n + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // For example D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra step then
            // skips the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            n += 2;
        }
        append_utf8(out, cp);
    }
    return bytes.size() % 2 == 0; // no byte left over
}

} // namespace kelmora
