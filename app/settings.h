#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// A decimal setting as a number to compare with and as the text the window
// shows, in ordinary decimal notation (2.50 shows as 2.5, 1e3 as 1000).
struct decimal {
    double value = 0;
    std::string text;
};

// The hand-edited file "config", read once at start.
struct settings {
    std::string p;      // serial port name, as written
    int c = 0;          // capture device index (SOUNDKARTE shows it)
    std::string c_name; // part of the capture device's name when c gives one; c is then 0
    std::string t;      // text in front of the window title, as written
    decimal i;          // switching threshold, a raw sample value
    decimal s;          // send delay, in loops
    decimal a;          // release delay, in loops
    std::int64_t x = 0; // first value of the release counter
    std::int64_t y = 0; // first value of the send counter
};

struct settings_result {
    std::optional<settings> value;     // set when the file is good
    std::vector<std::string> problems; // German, one line each, in file order
};

// Syntax: one "key = value" a line; '#' starts a comment outside quotes; blank
// lines allowed; spaces around keys and values ignored; a value may be put in
// "double" or 'single' quotes. Every problem is reported, not just the first.
settings_result parse_settings(std::string_view text, std::string_view file_name);

// Reads the file; a file that cannot be read is a problem of its own.
settings_result load_settings(const std::string &path);

// Shortest ordinary decimal form of a number, never with an exponent.
std::string decimal_text(double value);

} // namespace kelmora
