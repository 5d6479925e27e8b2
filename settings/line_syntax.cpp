/*
 * Cuts one settings line at its first = into key and value, both views into the caller's text,
 * which must outlive them.
 */
#include "line_syntax.h"

#include "setting_values.h"

namespace kelmora {

bool split_line(std::string_view line, std::string_view &key, std::string_view &value,
                bool &was_quoted, std::string &why)
{
    const std::size_t eq = line.find('=');
    const std::size_t hash = line.find('#');
    if (eq == std::string_view::npos || (hash != std::string_view::npos && hash < eq)) {
        why = "keine Zeile der Form Schlüssel = Wert.";
        return false;
    }
    // Set before the value is checked, because read_line looks the key up even after a failure.
    key = trim(line.substr(0, eq));
    std::string_view rest = trim(line.substr(eq + 1));
    was_quoted = !rest.empty() && (rest.front() == '"' || rest.front() == '\'');
    if (was_quoted) {
        // Only the same mark closes: "it's #1" keeps its apostrophe and its #.
        const std::size_t close = rest.find(rest.front(), 1);
        if (close == std::string_view::npos) {
            why = "das Anführungszeichen wird nicht geschlossen.";
            return false;
        }
        const std::string_view after = trim(rest.substr(close + 1));
        if (!after.empty() && after.front() != '#') {
            why = "nach dem schließenden Anführungszeichen steht noch " + quoted(after) + ".";
            return false;
        }
        value = rest.substr(1, close - 1);
        return true;
    }
    // Without quotes the first # ends the value, even mid-word: a#b gives a.
    value = trim(rest.substr(0, rest.find('#')));
    return true;
}

} // namespace kelmora
