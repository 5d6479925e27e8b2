#pragma once

#include "settings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelmora {

// The values of the settings file one by one. Each parse_ function returns
// an empty string when the value is good (and stores it), otherwise why it
// is not, in German, to follow "config, Zeile 3, »i«: ".

std::string_view trim(std::string_view s);  // without spaces and tabs around it
std::string quoted(std::string_view value); // „value“

std::string parse_decimal(std::string_view raw, decimal &out);
std::string parse_whole(std::string_view raw, std::int64_t least, std::int64_t most,
                        std::int64_t &out);
std::string parse_positive(std::string_view raw, int &out); // a whole number from 1 on

std::string parse_threshold(std::string_view raw, decimal &out);             // i
std::string parse_card(std::string_view raw, int &index, std::string &name); // c
std::string parse_time_out(std::string_view raw, double &seconds);           // tot
std::string parse_lines(std::string_view raw, bool &dtr, bool &rts);         // lines
std::string parse_ptt(std::string_view raw, ptt_output &out);                // ptt
std::string parse_gpio(std::string_view raw, int &pin);                      // cm108_gpio

} // namespace kelmora
