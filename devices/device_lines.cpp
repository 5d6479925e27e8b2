/*
 * Turns a device listing into lines of text and back, for passing it between two processes. Names
 * and the failure text travel as hex, so the tab and the line break can only be separators. The
 * reader is strict: it accepts just what the writer can produce in form, and after a false return
 * `listing` may be partly filled.
 */
#include "device_lines.h"

#include <charconv>

namespace kelmora {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

std::string hex(std::string_view bytes)
{
    std::string text;
    for (const char byte : bytes) {
        // Where char is signed, a byte such as 0xFC would be negative and index outside the
        // digits; as unsigned it gives "fc".
        const auto b = static_cast<unsigned char>(byte);
        text.push_back(hex_digits[b >> 4]);
        text.push_back(hex_digits[b & 0xF]);
    }
    return text;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Capital letters are refused too, since hex() writes small ones.
    return -1;
}

bool unhex(std::string_view text, std::string &bytes)
{
    // Two digits make a byte; an odd count would also let text[n + 1] run past the end.
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t n = 0; n < text.size(); n += 2) {
        const int high = hex_digit(text[n]);
        const int low = hex_digit(text[n + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

} // namespace

std::string device_lines(const device_listing &listing)
{
    std::string text;
    for (const capture_device &device : listing.devices)
        text += std::to_string(device.index) + "\t" + hex(device.name) + "\n";
    if (!listing.failure.empty())
        text += "-\t" + hex(listing.failure) + "\n";
    return text;
}

bool read_device_lines(std::string_view text, device_listing &listing)
{
    listing = {};
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos || !listing.failure.empty())
            return false; // a line cut off, or one after the failure
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            return false;
        const std::string_view head = line.substr(0, tab);
        std::string bytes;
        if (!unhex(line.substr(tab + 1), bytes))
            return false;
        if (head == "-") {
            // An empty failure means that all went well, so a failure line without text would
            // contradict itself. An empty device name is accepted.
            if (bytes.empty())
                return false;
            listing.failure = bytes;
            continue;
        }
        int index = -1;
        const auto [last, ec] = std::from_chars(head.data(), head.data() + head.size(), index);
        // The number has to fill the whole field: "3x" stops early, an empty field or one too
        // large for int sets ec, and "-1" is negative.
        if (ec != std::errc() || last != head.data() + head.size() || index < 0)
            return false;
        listing.devices.push_back({index, bytes});
    }
    return true;
}

} // namespace kelmora
