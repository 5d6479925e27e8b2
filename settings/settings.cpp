#include "settings.h"

#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>

namespace kelmora {

namespace {

// Start values beyond this leave no room to count on from in a long run, and
// decimals beyond it are no sensible threshold or delay. It also keeps every
// counter comparison exact in double.
constexpr double decimal_limit = 1e15;
constexpr std::int64_t counter_limit = 1'000'000'000'000'000;
constexpr std::size_t file_size_limit = 1 << 20;

struct key_info {
    char key;
    const char *what; // for the message when the key is missing
};

constexpr std::array<key_info, 8> keys{{
    {'p', "Name der seriellen Schnittstelle, z. B. p = /dev/ttyUSB0 oder p = COM3"},
    {'c', "Index der Soundkarte, wie SOUNDKARTE ihn anzeigt, z. B. c = 0"},
    {'t', "Text vor dem Fenstertitel, z. B. t = Station"},
    {'i', "Schaltschwelle, z. B. i = 500"},
    {'s', "Sendeverzögerung in Loops, z. B. s = 2"},
    {'a', "Abfallverzögerung in Loops, z. B. a = 20"},
    {'x', "Startwert des Abfallzählers, z. B. x = 0"},
    {'y', "Startwert des Sendezählers, z. B. y = 0"},
}};

int key_slot(std::string_view key)
{
    if (key.size() != 1)
        return -1;
    for (std::size_t n = 0; n < keys.size(); ++n)
        if (keys[n].key == key[0])
            return static_cast<int>(n);
    return -1;
}

std::string_view trim(std::string_view s)
{
    const auto space = [](char ch) { return ch == ' ' || ch == '\t'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

bool valid_utf8(std::string_view s)
{
    std::size_t n = 0;
    while (n < s.size()) {
        const auto lead = static_cast<unsigned char>(s[n]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (lead < 0x80) {
            ++n;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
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
        for (std::size_t k = 1; k <= extra; ++k) {
            if (n + k >= s.size())
                return false;
            const auto next = static_cast<unsigned char>(s[n + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        n += extra + 1;
    }
    return true;
}

// What a problem line starts with: "config, Zeile 3, »i«: ".
std::string where(std::string_view file, int line, std::string_view key = {})
{
    std::string out(file);
    out += ", Zeile " + std::to_string(line);
    if (!key.empty()) {
        out += ", »";
        out += key;
        out += "«";
    }
    out += ": ";
    return out;
}

std::string quoted(std::string_view value)
{
    return "„" + std::string(value) + "“";
}

std::string_view without_plus(std::string_view v)
{
    if (v.size() > 1 && v.front() == '+' && v[1] != '-' && v[1] != '+')
        v.remove_prefix(1);
    return v;
}

// Empty string on success, otherwise why the value is not usable.
std::string parse_decimal(std::string_view raw, decimal &out)
{
    const std::string_view v = without_plus(raw);
    double value = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ec == std::errc::result_out_of_range)
        return quoted(raw) + " ist zu groß (erlaubt ist bis ±1000000000000000).";
    if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(value)) {
        if (raw.find(',') != std::string_view::npos)
            return quoted(raw) + " ist keine Zahl: bitte einen Dezimalpunkt statt des Kommas "
                                 "schreiben.";
        return quoted(raw) + " ist keine Zahl.";
    }
    if (std::fabs(value) > decimal_limit)
        return quoted(raw) + " ist zu groß (erlaubt ist bis ±1000000000000000).";
    out.value = value == 0 ? 0.0 : value; // no "-0" on screen
    out.text = decimal_text(out.value);
    return {};
}

std::string parse_whole(std::string_view raw, std::int64_t least, std::int64_t most,
                        std::int64_t &out)
{
    const std::string_view v = without_plus(raw);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ec == std::errc() && end == v.data() + v.size()) {
        if (value < least)
            return quoted(raw) +
                   (least == 0 ? " darf nicht negativ sein."
                               : " ist zu klein (erlaubt ist ab " + std::to_string(least) + ").");
        if (value > most)
            return quoted(raw) + " ist zu groß (erlaubt ist bis " + std::to_string(most) + ").";
        out = value;
        return {};
    }
    if (ec == std::errc::result_out_of_range)
        return quoted(raw) + " ist zu groß (erlaubt ist bis " + std::to_string(most) + ").";
    return quoted(raw) + " ist keine ganze Zahl.";
}

std::string parse_value(char key, std::string_view value, settings &out)
{
    switch (key) {
    case 'p':
        if (value.empty())
            return "der Name der Schnittstelle ist leer.";
        out.p = std::string(value);
        return {};
    case 't':
        out.t = std::string(value);
        return {};
    case 'c': {
        std::int64_t c = 0;
        std::string why = parse_whole(value, 0, std::numeric_limits<int>::max(), c);
        out.c = static_cast<int>(c);
        return why;
    }
    case 'i':
        return parse_decimal(value, out.i);
    case 's':
        return parse_decimal(value, out.s);
    case 'a':
        return parse_decimal(value, out.a);
    case 'x':
        return parse_whole(value, -counter_limit, counter_limit, out.x);
    case 'y':
        return parse_whole(value, -counter_limit, counter_limit, out.y);
    }
    return {};
}

// Splits "key = value  # comment" into key and value; false with why if the
// line is not of that form.
bool split_line(std::string_view line, std::string_view &key, std::string_view &value,
                bool &was_quoted, std::string &why)
{
    const std::size_t eq = line.find('=');
    const std::size_t hash = line.find('#');
    if (eq == std::string_view::npos || (hash != std::string_view::npos && hash < eq)) {
        why = "keine Zeile der Form Schlüssel = Wert.";
        return false;
    }
    key = trim(line.substr(0, eq));
    std::string_view rest = trim(line.substr(eq + 1));
    was_quoted = !rest.empty() && (rest.front() == '"' || rest.front() == '\'');
    if (was_quoted) {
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
    value = trim(rest.substr(0, rest.find('#')));
    return true;
}

} // namespace

std::string decimal_text(double value)
{
    // Shortest form that reads back as the same number, in fixed notation.
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed);
    if (ec != std::errc())
        return std::to_string(value);
    return std::string(buffer.data(), end);
}

settings_result parse_settings(std::string_view text, std::string_view file_name)
{
    settings_result result;
    settings values;
    std::array<int, keys.size()> seen_on_line{}; // 0: not seen yet

    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);

    int line_no = 0;
    while (!text.empty()) {
        ++line_no;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (line.find('\0') != std::string_view::npos) {
            result.problems.push_back(where(file_name, line_no) +
                                      "die Zeile enthält ein Nullzeichen.");
            continue;
        }
        if (!valid_utf8(line)) {
            result.problems.push_back(where(file_name, line_no) +
                                      "die Zeile ist kein gültiger UTF-8-Text.");
            continue;
        }
        const std::string_view content = trim(line);
        if (content.empty() || content.front() == '#')
            continue;

        std::string_view key, value;
        bool was_quoted = false;
        std::string why;
        const bool split = split_line(content, key, value, was_quoted, why);
        const int slot = key_slot(key);
        if (!split) {
            // A known key with a broken value counts as given, so it is not
            // reported missing as well.
            if (slot >= 0 && seen_on_line[static_cast<std::size_t>(slot)] == 0)
                seen_on_line[static_cast<std::size_t>(slot)] = line_no;
            result.problems.push_back(where(file_name, line_no, slot >= 0 ? key : "") + why);
            continue;
        }
        if (slot < 0) {
            result.problems.push_back(where(file_name, line_no, key) +
                                      (key.empty() ? std::string("vor dem = fehlt der Schlüssel.")
                                                   : "unbekannter Schlüssel (erlaubt sind p, c, t, "
                                                     "i, s, a, x, y)."));
            continue;
        }
        const char k = keys[static_cast<std::size_t>(slot)].key;
        int &seen = seen_on_line[static_cast<std::size_t>(slot)];
        if (seen != 0) {
            result.problems.push_back(where(file_name, line_no, key) + "steht schon in Zeile " +
                                      std::to_string(seen) + "; jeder Schlüssel nur einmal.");
            continue;
        }
        seen = line_no;
        if (value.empty() && !was_quoted) {
            result.problems.push_back(where(file_name, line_no, key) + "der Wert fehlt.");
            continue;
        }
        why = parse_value(k, value, values);
        if (!why.empty())
            result.problems.push_back(where(file_name, line_no, key) + why);
    }

    for (std::size_t n = 0; n < keys.size(); ++n) {
        if (seen_on_line[n] == 0)
            result.problems.push_back(std::string(file_name) + ": »" + keys[n].key + "« fehlt (" +
                                      keys[n].what + ").");
    }
    if (result.problems.empty())
        result.value = std::move(values);
    return result;
}

settings_result load_settings(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        settings_result result;
        result.problems.push_back("Die Einstellungsdatei „" + path +
                                  "“ lässt sich nicht lesen. Sie muss im Arbeitsordner liegen, "
                                  "aus dem Kelmora gestartet wird.");
        return result;
    }
    std::string text;
    text.resize(file_size_limit + 1);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > file_size_limit) {
        settings_result result;
        result.problems.push_back(path + ": die Datei ist größer als 1 MiB; das ist keine "
                                         "Einstellungsdatei von Kelmora.");
        return result;
    }
    return parse_settings(text, path);
}

} // namespace kelmora
