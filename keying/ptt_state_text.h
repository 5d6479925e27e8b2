#pragma once

namespace kelmora {

// What Kelmora says of PTT after it tried to switch it off: that it is off
// only when the output confirmed it. The loop's fault line, the watchdog and
// the end of the program all say it in these words.
inline constexpr char ptt_off_text[] = "PTT ist aus.";
inline constexpr char ptt_maybe_on_text[] =
    "Die PTT ließ sich nicht abschalten und kann noch an sein: bitte den Sender prüfen!";

inline const char *ptt_state_text(bool off)
{
    return off ? ptt_off_text : ptt_maybe_on_text;
}

} // namespace kelmora
