#include "setting_values.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kelmora {

namespace {

// Decimals beyond this are no sensible threshold or delay. It also keeps
// every counter comparison exact in double.
constexpr double decimal_limit = 1e15;
// A day: a longer transmission is no time-out any more but a mistake.
constexpr double time_out_limit = 86400;
constexpr double time_out_least = 0.05; // one loop is about 46 ms

enum class decimal_read { number, not_a_number, too_large };

std::string_view without_plus(std::string_view v)
{
    if (v.size() > 1 && v.front() == '+' && v[1] != '-' && v[1] != '+')
        v.remove_prefix(1);
    return v;
}

decimal_read read_decimal(std::string_view raw, double &value)
{
    const std::string_view v = without_plus(raw);
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ec == std::errc::result_out_of_range)
        return decimal_read::too_large;
    if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(value))
        return decimal_read::not_a_number;
    if (value == 0)
        value = 0.0; // no "-0" on screen
    return decimal_read::number;
}

std::string not_a_number(std::string_view raw)
{
    if (raw.find(',') != std::string_view::npos)
        return quoted(raw) + " ist keine Zahl: bitte einen Dezimalpunkt statt des Kommas "
                             "schreiben.";
    return quoted(raw) + " ist keine Zahl.";
}

bool same_word(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t n = 0; n < a.size(); ++n) {
        const auto lower = [](char ch) {
            return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
        };
        if (lower(a[n]) != lower(b[n]))
            return false;
    }
    return true;
}

} // namespace

std::string_view trim(std::string_view s)
{
    const auto space = [](char ch) { return ch == ' ' || ch == '\t'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string quoted(std::string_view value)
{
    return "„" + std::string(value) + "“";
}

std::string parse_decimal(std::string_view raw, decimal &out)
{
    double value = 0;
    const decimal_read read = read_decimal(raw, value);
    if (read == decimal_read::not_a_number)
        return not_a_number(raw);
    if (read == decimal_read::too_large || std::fabs(value) > decimal_limit)
        return quoted(raw) + " ist zu groß (erlaubt ist bis ±1000000000000000).";
    out.value = value;
    out.text = decimal_text(value);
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

std::string parse_positive(std::string_view raw, int &out)
{
    std::int64_t value = 0;
    std::string why = parse_whole(raw, 1, std::numeric_limits<int>::max(), value);
    if (why.empty())
        out = static_cast<int>(value);
    return why;
}

std::string parse_threshold(std::string_view raw, decimal &out)
{
    decimal value;
    std::string why = parse_decimal(raw, value);
    if (!why.empty())
        return why;
    // A loop is loud when its peak is at or above i, and the peak of silence
    // (or of a muted input) is 0: with i at 0 or below, silence keys.
    if (value.value <= 0)
        return quoted(raw) + " ist zu klein: die Schaltschwelle muss über 0 liegen, sonst "
                             "sendet Kelmora schon bei Stille (jeder Spitzenwert von Stille "
                             "ist 0).";
    out = std::move(value);
    return {};
}

std::string parse_card(std::string_view raw, int &index, std::string &name)
{
    // A whole number is the card's index, as SOUNDKARTE lists it; anything
    // else names the card. A value that starts like a number (a digit or a
    // sign) but is not a whole one ("1.5", "7a", "-3") is refused as a
    // broken index instead: that is a typo far more often than a card's name.
    const std::string_view start = trim(raw);
    const char first = start.empty() ? ' ' : start.front();
    if ((first >= '0' && first <= '9') || first == '+' || first == '-') {
        std::int64_t value = 0;
        std::string why = parse_whole(raw, 0, std::numeric_limits<int>::max(), value);
        index = static_cast<int>(value);
        return why;
    }
    if (start.empty())
        return "der Name der Soundkarte ist leer.";
    index = 0;
    name = std::string(raw);
    return {};
}

std::string parse_time_out(std::string_view raw, double &seconds)
{
    double value = 0;
    const decimal_read read = read_decimal(raw, value);
    if (read == decimal_read::not_a_number)
        return not_a_number(raw);
    if (read == decimal_read::number && value < 0)
        return quoted(raw) + " darf nicht negativ sein (0 heißt: ohne Zeitbegrenzung).";
    if (read == decimal_read::too_large || value > time_out_limit)
        return quoted(raw) + " ist zu groß (erlaubt ist bis 86400 Sekunden, ein Tag; 0 heißt: "
                             "ohne Zeitbegrenzung).";
    // Below one loop the time-out would cut every transmission at its first
    // loop: surely a slip (0.5 meant, or 5), not a wish.
    if (value > 0 && value < time_out_least)
        return quoted(raw) + " ist zu klein (eine Sendezeit unter 0,05 Sekunden, einer Runde der "
                             "Tastschleife, ist keine; 0 heißt: ohne Zeitbegrenzung).";
    seconds = value;
    return {};
}

std::string parse_lines(std::string_view raw, bool &dtr, bool &rts)
{
    bool want_dtr = false, want_rts = false, understood = true;
    std::string_view rest = trim(raw);
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of(" \t");
        const std::string_view word = rest.substr(0, end);
        rest = trim(end == std::string_view::npos ? std::string_view{} : rest.substr(end));
        if (same_word(word, "DTR") && !want_dtr)
            want_dtr = true;
        else if (same_word(word, "RTS") && !want_rts)
            want_rts = true;
        else
            understood = false; // neither line, or one named twice
    }
    if (!understood || (!want_dtr && !want_rts))
        return quoted(raw) + " ist keine Auswahl der Leitungen: erlaubt sind „DTR RTS“ (beide), "
                             "„DTR“ oder „RTS“ (nur diese Leitung).";
    dtr = want_dtr;
    rts = want_rts;
    return {};
}

std::string parse_ptt(std::string_view raw, ptt_output &out)
{
    if (same_word(raw, "lines")) {
        out = ptt_output::lines;
        return {};
    }
    if (same_word(raw, "cat")) {
        out = ptt_output::cat;
        return {};
    }
    if (same_word(raw, "cm108")) {
        out = ptt_output::cm108;
        return {};
    }
    return quoted(raw) + " ist keine Art zu tasten: erlaubt sind „lines“ (DTR und RTS der "
                         "Schnittstelle p), „cat“ (das Funkgerät über Hamlib, siehe rig) oder "
                         "„cm108“ (ein GPIO-Pin der USB-Soundkarte, siehe cm108_gpio).";
}

std::string parse_gpio(std::string_view raw, int &pin)
{
    // A CM108's report has one bit for each of GPIO 1 to 8.
    std::int64_t value = 0;
    std::string why = parse_whole(raw, 1, 8, value);
    if (why.empty())
        pin = static_cast<int>(value);
    return why;
}

} // namespace kelmora
