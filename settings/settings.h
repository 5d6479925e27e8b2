#pragma once

#include <cstdint>
#include <functional>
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

// What keys the transmitter: DTR and RTS of the serial port p, the radio
// itself through CAT (Hamlib), or a GPIO pin of a USB sound chip (CM108).
enum class ptt_output { lines, cat, cm108 };

// The hand-edited file "config", read once at start. The first eight are
// the keys every file has; the others are optional and keep these defaults
// when left out.
struct settings {
    std::string p;      // serial port name, as written; empty only with ptt = cat or cm108
    int c = 0;          // capture device index (SOUNDKARTE shows it); 0 when c_name is set
    std::string t;      // text in front of the window title, as written
    decimal i;          // switching threshold, a raw sample value, above 0
    decimal s;          // send delay, in loops
    decimal a;          // release delay, in loops
    std::int64_t x = 0; // first value of the release counter
    std::int64_t y = 0; // first value of the send counter

    std::string c_name;          // non-empty when c names the card instead of giving its index
    double tot = 0;              // transmit time-out in seconds (key tot); 0: no limit
    bool dtr = true, rts = true; // which lines key (key lines); at least one of them
    ptt_output ptt = ptt_output::lines; // key ptt
    int rig = 0;                        // Hamlib model number (key rig), > 0 with ptt = cat
    std::string rig_port; // the rig's serial device, or host:port for model 2 (rigctld),
                          // then "localhost:4532" when left out
    int rig_speed = 0;    // baud rate; 0: the backend's default
    std::string cm108;    // with ptt = cm108: the hidraw node; empty: the one of card c
    int cm108_gpio = 3;   // with ptt = cm108: the pin that keys, 1 to 8
};

struct settings_result {
    std::optional<settings> value;     // set when the file is good
    std::vector<std::string> problems; // German, one line each, in file order
};

// Syntax: one "key = value" a line; '#' starts a comment outside quotes; blank
// lines allowed; spaces around keys and values ignored; a value may be put in
// "double" or 'single' quotes. A line that is not UTF-8 is read as
// Windows-1252. Every problem is reported, not just the first.
//
// rig_known tells whether Hamlib knows a rig model; left empty, any model
// number above 0 is taken (the parser itself knows nothing of Hamlib).
// rig_on_serial_line tells whether a (known) model talks over a serial line,
// which then has to be named as rig_port; left empty, it is not asked.
//
// output_missing tells why this build of Kelmora has no such way of keying
// (empty when it has it): the ptt line is then wrong, with that reason, and
// like any wrong ptt line leaves open which of p and rig the file needs.
// Left empty, every way of keying is there.
//
// A file saved as UTF-16 with its byte-order mark (Windows' "Unicode") reads
// like UTF-8.
settings_result parse_settings(std::string_view text, std::string_view file_name,
                               const std::function<bool(int)> &rig_known = {},
                               const std::function<bool(int)> &rig_on_serial_line = {},
                               const std::function<std::string(ptt_output)> &output_missing = {});

// Reads the file; a file that cannot be read is a problem of its own, named
// for what it is: missing, a folder, or unreadable with the system's reason,
// each with the folder looked in.
settings_result load_settings(const std::string &path,
                              const std::function<bool(int)> &rig_known = {},
                              const std::function<bool(int)> &rig_on_serial_line = {},
                              const std::function<std::string(ptt_output)> &output_missing = {});

// The report of a settings file that is not in order, one problem a line
// after a heading, and at most `at_most` of them: the rest are counted
// ("… und 3 weitere"), for a message box that must fit on the screen.
std::string settings_report(const std::vector<std::string> &problems,
                            std::size_t at_most = std::size_t(-1));

// Shortest ordinary decimal form of a number, never with an exponent.
std::string decimal_text(double value);

} // namespace kelmora
