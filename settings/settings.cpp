#include "settings.h"

#include "line_syntax.h"
#include "setting_values.h"
#include "text_decoding.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace kelmora {

namespace {

// Start values beyond this leave no room to count on from in a long run.
constexpr std::int64_t counter_limit = 1'000'000'000'000'000;
constexpr std::size_t file_size_limit = 1 << 20;
// Hamlib's model 2 is rigctld over the network; this is where it listens
// unless told otherwise.
constexpr int rigctld_model = 2;
constexpr const char *rigctld_address = "localhost:4532";
constexpr const char *rigctld_port = ":4532";

enum key_id : std::size_t {
    p_key,
    c_key,
    t_key,
    i_key,
    s_key,
    a_key,
    x_key,
    y_key,
    tot_key,
    lines_key,
    ptt_key,
    rig_key,
    rig_port_key,
    rig_speed_key,
    cm108_key,
    cm108_gpio_key,
    key_count
};

struct key_info {
    std::string_view name;
    const char *what; // for the message when the key is missing; nullptr: optional
};

constexpr std::array<key_info, key_count> keys{{
    {"p", "Name der seriellen Schnittstelle, z. B. p = /dev/ttyUSB0 oder p = COM3"},
    {"c", "Index der Soundkarte, wie SOUNDKARTE ihn anzeigt, z. B. c = 0"},
    {"t", "Text vor dem Fenstertitel, z. B. t = Station"},
    {"i", "Schaltschwelle, z. B. i = 500"},
    {"s", "Sendeverzögerung in Loops, z. B. s = 2"},
    {"a", "Abfallverzögerung in Loops, z. B. a = 20"},
    {"x", "Startwert des Abfallzählers, z. B. x = 0"},
    {"y", "Startwert des Sendezählers, z. B. y = 0"},
    {"tot", nullptr},
    {"lines", nullptr},
    {"ptt", nullptr},
    {"rig", "mit ptt = cat die Hamlib-Nummer des Funkgeräts, z. B. rig = 3073 oder rig = 2 für "
            "rigctld; rigctl -l zeigt die Modelle"},
    {"rig_port", nullptr},
    {"rig_speed", nullptr},
    {"cm108", nullptr},
    {"cm108_gpio", nullptr},
}};

// What each key's line left behind.
struct key_state {
    int line = 0;                                                  // 0: not in the file
    bool good = false;                                             // its value was taken
    std::size_t problem = std::numeric_limits<std::size_t>::max(); // its report, if any
};

// A report and the line it belongs to, so that checks made after the whole
// file was read still come out in file order.
struct numbered_problem {
    int line; // past every line for a missing key
    std::string text;
};

constexpr int after_the_last_line = std::numeric_limits<int>::max();

std::size_t key_slot(std::string_view key)
{
    for (std::size_t n = 0; n < keys.size(); ++n)
        if (keys[n].name == key)
            return n;
    return key_count;
}

std::string allowed_keys()
{
    std::string out;
    for (const key_info &key : keys)
        out += (out.empty() ? "" : ", ") + std::string(key.name);
    return out;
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

std::string parse_value(key_id key, std::string_view value, settings &out)
{
    switch (key) {
    case p_key:
        if (value.empty())
            return "der Name der Schnittstelle ist leer.";
        out.p = std::string(value);
        return {};
    case t_key:
        out.t = std::string(value);
        return {};
    case c_key:
        return parse_card(value, out.c, out.c_name);
    case i_key:
        return parse_threshold(value, out.i);
    case s_key:
        return parse_decimal(value, out.s);
    case a_key:
        return parse_decimal(value, out.a);
    case x_key:
        return parse_whole(value, -counter_limit, counter_limit, out.x);
    case y_key:
        return parse_whole(value, -counter_limit, counter_limit, out.y);
    case tot_key:
        return parse_time_out(value, out.tot);
    case lines_key:
        return parse_lines(value, out.dtr, out.rts);
    case ptt_key:
        return parse_ptt(value, out.ptt);
    case rig_key:
        return parse_positive(value, out.rig);
    case rig_port_key:
        if (value.empty())
            return "der Name der Schnittstelle des Funkgeräts ist leer.";
        out.rig_port = std::string(value);
        return {};
    case rig_speed_key:
        return parse_positive(value, out.rig_speed);
    case cm108_key:
        if (value.empty())
            return "der Pfad des HID-Geräts ist leer.";
        out.cm108 = std::string(value);
        return {};
    case cm108_gpio_key:
        return parse_gpio(value, out.cm108_gpio);
    case key_count:
        break;
    }
    return {};
}

// The file read line by line: each line's own problems, and what each key
// was given.
struct file_reading {
    std::string_view file_name;
    settings values;
    std::array<key_state, key_count> state{};
    std::vector<numbered_problem> problems;
    // Whether this build has CAT and the GPIO pin, for what a key of the
    // other way of keying is told to do.
    bool has_cat = true, has_gpio = true;

    void report(int line, std::string text) { problems.push_back({line, std::move(text)}); }
    // Without a good ptt line it is open whether the file needs p or rig, and
    // which keys are out of place: only the ptt line is reported until it is
    // right.
    bool mode_known() const { return state[ptt_key].line == 0 || state[ptt_key].good; }

    void read_line(int line_no, std::string_view line);
    void check_the_build(const std::function<std::string(ptt_output)> &output_missing);
    void check_the_mode(const std::function<bool(int)> &rig_known,
                        const std::function<bool(int)> &rig_on_serial_line);
    void report_missing_keys();
};

void file_reading::read_line(int line_no, std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) {
        report(line_no, where(file_name, line_no) + "die Zeile enthält ein Nullzeichen.");
        return;
    }
    // A line that is not UTF-8 comes from an editor that saved the file in
    // Windows' legacy code page: "t = Müller" is then one byte 0xFC for the ü.
    std::string decoded;
    if (!valid_utf8(line)) {
        decoded = windows_1252_to_utf8(line);
        line = decoded;
    }
    const std::string_view content = trim(line);
    if (content.empty() || content.front() == '#')
        return;

    std::string_view key, value;
    bool was_quoted = false;
    std::string why;
    const bool split = split_line(content, key, value, was_quoted, why);
    const std::size_t slot = key_slot(key);
    if (!split) {
        // A known key with a broken value counts as given, so it is not
        // reported missing as well.
        if (slot < key_count && state[slot].line == 0) {
            state[slot].line = line_no;
            state[slot].problem = problems.size();
        }
        report(line_no, where(file_name, line_no, slot < key_count ? key : "") + why);
        return;
    }
    if (slot == key_count) {
        report(line_no,
               where(file_name, line_no, key) +
                   (key.empty() ? std::string("vor dem = fehlt der Schlüssel.")
                                : "unbekannter Schlüssel (erlaubt sind " + allowed_keys() + ")."));
        return;
    }
    key_state &seen = state[slot];
    if (seen.line != 0) {
        report(line_no, where(file_name, line_no, key) + "steht schon in Zeile " +
                            std::to_string(seen.line) + "; jeder Schlüssel nur einmal.");
        return;
    }
    seen.line = line_no;
    if (value.empty() && !was_quoted) {
        seen.problem = problems.size();
        report(line_no, where(file_name, line_no, key) + "der Wert fehlt.");
        return;
    }
    why = parse_value(static_cast<key_id>(slot), value, values);
    seen.good = why.empty();
    if (!seen.good) {
        seen.problem = problems.size();
        report(line_no, where(file_name, line_no, key) + why);
    }
}

// A way of keying this build does not have is reported on the ptt line,
// as a word that is no way of keying would be.
void file_reading::check_the_build(const std::function<std::string(ptt_output)> &output_missing)
{
    if (!output_missing)
        return;
    has_cat = output_missing(ptt_output::cat).empty();
    has_gpio = output_missing(ptt_output::cm108).empty();
    key_state &ptt = state[ptt_key];
    if (!ptt.good)
        return;
    std::string why = output_missing(values.ptt);
    if (why.empty())
        return;
    ptt.good = false;
    ptt.problem = problems.size();
    report(ptt.line, where(file_name, ptt.line, keys[ptt_key].name) + why);
}

// The keys that depend on ptt, once the whole file is read (ptt may come
// last). A key given for the other way of keying is reported on its line,
// instead of whatever was wrong with its value: it has to go either way.
void file_reading::check_the_mode(const std::function<bool(int)> &rig_known,
                                  const std::function<bool(int)> &rig_on_serial_line)
{
    const auto not_for_this_mode = [this](key_id key, const char *why) {
        key_state &given = state[key];
        if (given.line == 0)
            return;
        std::string text = where(file_name, given.line, keys[key].name) + why;
        if (given.problem < problems.size())
            problems[given.problem].text = std::move(text);
        else
            report(given.line, std::move(text));
    };
    if (values.ptt != ptt_output::cm108) {
        for (const key_id key : {cm108_key, cm108_gpio_key})
            not_for_this_mode(key, has_gpio
                                       ? "gilt nur mit ptt = cm108, wenn Kelmora über einen "
                                         "GPIO-Pin der USB-Soundkarte tastet; bitte ptt = cm108 "
                                         "dazuschreiben oder die Zeile entfernen."
                                       : "gilt nur mit ptt = cm108, wenn Kelmora über einen "
                                         "GPIO-Pin der USB-Soundkarte tastet, was es auf diesem "
                                         "System nicht kann; bitte die Zeile entfernen.");
    }
    if (values.ptt == ptt_output::cm108) {
        for (const key_id key : {rig_key, rig_port_key, rig_speed_key})
            not_for_this_mode(key, "gilt nur mit ptt = cat, wenn Kelmora das Funkgerät über "
                                   "Hamlib tastet; bitte die Zeile entfernen.");
        not_for_this_mode(lines_key, "gilt nur für die Tastung über DTR und RTS, nicht mit "
                                     "ptt = cm108; bitte die Zeile entfernen.");
        return;
    }
    if (values.ptt == ptt_output::lines) {
        for (const key_id key : {rig_key, rig_port_key, rig_speed_key})
            not_for_this_mode(key, has_cat ? "gilt nur mit ptt = cat, wenn Kelmora das Funkgerät "
                                             "über Hamlib tastet; bitte ptt = cat dazuschreiben "
                                             "oder die Zeile entfernen."
                                           : "gilt nur mit ptt = cat, wenn Kelmora das Funkgerät "
                                             "über Hamlib tastet, was es auf diesem System nicht "
                                             "kann; bitte die Zeile entfernen.");
        return;
    }
    not_for_this_mode(lines_key, "gilt nur für die Tastung über DTR und RTS, nicht mit ptt = cat; "
                                 "bitte die Zeile entfernen.");
    const key_state &rig = state[rig_key];
    const bool known = rig.good && (!rig_known || rig_known(values.rig));
    if (rig.good && !known)
        report(rig.line, where(file_name, rig.line, "rig") + "unbekanntes Rig-Modell " +
                             std::to_string(values.rig) + " (rigctl -l zeigt die Modelle).");
    const key_state &port = state[rig_port_key];
    // Hamlib would try its default serial device and blame the rig after
    // its time-outs: said here, at once.
    if (port.line == 0 && known && rig_on_serial_line && rig_on_serial_line(values.rig))
        report(after_the_last_line,
               std::string(file_name) + ": »rig_port« fehlt (rig = " + std::to_string(values.rig) +
                   " ist ein Funkgerät an einer seriellen Schnittstelle: bitte ihren Namen "
                   "eintragen, z. B. rig_port = /dev/ttyUSB0).");
    if (values.rig == rigctld_model) {
        if (port.line == 0)
            values.rig_port = rigctld_address;
        else if (port.good && values.rig_port.find(':') == std::string::npos)
            values.rig_port += rigctld_port; // a host alone: rigctld's own port
    }
}

void file_reading::report_missing_keys()
{
    for (std::size_t n = 0; n < keys.size(); ++n) {
        bool needed = keys[n].what != nullptr;
        if (n == p_key)
            needed = mode_known() && values.ptt == ptt_output::lines;
        else if (n == rig_key)
            needed = mode_known() && values.ptt == ptt_output::cat;
        if (needed && state[n].line == 0)
            report(after_the_last_line, std::string(file_name) + ": »" + std::string(keys[n].name) +
                                            "« fehlt (" + keys[n].what + ").");
    }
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

settings_result parse_settings(std::string_view text, std::string_view file_name,
                               const std::function<bool(int)> &rig_known,
                               const std::function<bool(int)> &rig_on_serial_line,
                               const std::function<std::string(ptt_output)> &output_missing)
{
    file_reading reading{file_name, {}, {}, {}};

    // Windows' "Unicode" is UTF-16 with a byte-order mark: little endian
    // (FF FE) from Notepad, big endian (FE FF) from some other editors.
    std::string from_utf16;
    const bool little = text.substr(0, 2) == "\xFF\xFE";
    if (little || text.substr(0, 2) == "\xFE\xFF") {
        if (!utf16_to_utf8(text.substr(2), !little, from_utf16)) {
            // Named by the line it broke off in: what came before it is read.
            const auto line = 1 + std::count(from_utf16.begin(), from_utf16.end(), '\n');
            settings_result result;
            result.problems.push_back(
                where(file_name, int(line)) +
                "die Datei ist als UTF-16 („Unicode“) gespeichert, aber hier endet sie mitten in "
                "einem Zeichen oder hat eine Hälfte ohne die andere; bitte sie als UTF-8 "
                "speichern.");
            return result;
        }
        text = from_utf16;
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    int line_no = 0;
    while (!text.empty()) {
        ++line_no;
        const std::size_t end = text.find('\n');
        reading.read_line(line_no, text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    reading.check_the_build(output_missing);
    if (reading.mode_known())
        reading.check_the_mode(rig_known, rig_on_serial_line);
    reading.report_missing_keys();

    std::stable_sort(
        reading.problems.begin(), reading.problems.end(),
        [](const numbered_problem &a, const numbered_problem &b) { return a.line < b.line; });
    settings_result result;
    for (numbered_problem &problem : reading.problems)
        result.problems.push_back(std::move(problem.text));
    if (result.problems.empty())
        result.value = std::move(reading.values);
    return result;
}

settings_result load_settings(const std::string &path, const std::function<bool(int)> &rig_known,
                              const std::function<bool(int)> &rig_on_serial_line,
                              const std::function<std::string(ptt_output)> &output_missing)
{
    const auto refused = [](std::string text) {
        settings_result result;
        result.problems.push_back(std::move(text));
        return result;
    };
    std::error_code ignored;
    const std::string folder = std::filesystem::absolute(path, ignored).parent_path().string();
    const std::string looked_in = " (gesucht im Ordner „" + folder + "“)";
    if (std::filesystem::is_directory(path, ignored))
        return refused("„" + path + "“ ist ein Ordner, keine Datei" + looked_in +
                       ". Die Einstellungsdatei config muss eine Textdatei in dem Ordner sein, aus "
                       "dem Kelmora gestartet wird.");
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        const int why = errno;
        if (why == ENOENT)
            return refused("Die Einstellungsdatei „" + path +
                           "“ lässt sich nicht lesen: es gibt "
                           "sie nicht" +
                           looked_in +
                           ". Sie muss im Arbeitsordner liegen, aus dem Kelmora gestartet wird.");
        return refused("Die Einstellungsdatei „" + path +
                       "“ lässt sich nicht lesen: " + std::strerror(why) + looked_in +
                       ". Bitte prüfen, ob der Benutzer, unter dem Kelmora läuft, sie lesen darf.");
    }
    std::string text;
    text.resize(file_size_limit + 1);
    text.resize(std::fread(text.data(), 1, text.size(), file));
    const int read_error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (read_error != 0)
        return refused("Die Einstellungsdatei „" + path +
                       "“ lässt sich nicht lesen: " + std::strerror(read_error) + looked_in + ".");
    if (text.size() > file_size_limit)
        return refused(path + ": die Datei ist größer als 1 MiB; das ist keine "
                              "Einstellungsdatei von Kelmora.");
    return parse_settings(text, path, rig_known, rig_on_serial_line, output_missing);
}

std::string settings_report(const std::vector<std::string> &problems, std::size_t at_most)
{
    std::string text = "Die Einstellungsdatei config ist nicht in Ordnung:";
    const std::size_t shown = std::min(problems.size(), at_most);
    for (std::size_t n = 0; n < shown; ++n)
        text += "\n- " + problems[n];
    if (shown < problems.size())
        text += "\n… und " + std::to_string(problems.size() - shown) +
                " weitere (alle stehen in der Fehlerausgabe, stderr)";
    text += "\nBitte die Datei config im Arbeitsordner berichtigen.";
    return text;
}

} // namespace kelmora
