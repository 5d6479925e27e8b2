#pragma once

#include <string>
#include <string_view>

namespace kelmora {

// Splits "key = value  # comment" into key and value (spaces around either
// left out, quotes taken off); false with why if the line is not of that form.
bool split_line(std::string_view line, std::string_view &key, std::string_view &value,
                bool &was_quoted, std::string &why);

} // namespace kelmora
