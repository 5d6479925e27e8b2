// Kelmora for Windows has no PTT through a USB sound chip's GPIO pin: the
// pin is reached through Linux's hidraw nodes. ptt = cm108 is wrong in the
// settings file there, with a message that says so and what to use instead.
#include "station_gpio.h"

namespace kelmora {

namespace {
const char *const not_on_windows =
    "PTT über einen GPIO-Anschluss der USB-Soundkarte (ptt = cm108) gibt es in Kelmora für "
    "Windows nicht. Bitte den Sender über DTR und RTS einer COM-Schnittstelle tasten (in der "
    "Datei config die Zeilen ptt, cm108 und cm108_gpio entfernen und p = COM3 mit der Nummer "
    "aus dem Geräte-Manager eintragen) oder Kelmora unter Linux benutzen.";
} // namespace

std::string gpio_missing_from_this_build()
{
    return not_on_windows;
}

bool choose_gpio_device(const settings &, const std::string &, std::string &,
                        std::vector<std::string> &, std::string &error)
{
    error = not_on_windows;
    return false;
}

bool open_gpio_ptt(const settings &, station_ptt &, std::string &error)
{
    error = not_on_windows;
    return false;
}

} // namespace kelmora
