// kelmora-ptt-off: the release Kelmora makes on its way out, as one call of
// its own, for when Kelmora could not make it (SIGKILL, a crash). Reads the
// same config from the working directory. A GPIO pin of a USB sound chip keeps its state when
// the program that set it dies; DTR and RTS need nothing of this, since the
// kernel drops them as the port closes (HUPCL), and opening the port again
// would raise them.
#include "info_options.h"
#include "kelmora-ptt-off_usage.h"
#include "ptt_cm108.h"
#include "settings.h"
#include "station_gpio.h"

#include <cstdio>

using namespace kelmora;

int main(int argc, char **argv)
{
    if (const std::optional<int> answered =
            answer_info_option(argc, argv, "kelmora-ptt-off", kelmora_ptt_off_usage))
        return *answered;
    const settings_result loaded = load_settings("config");
    if (!loaded.value) {
        std::fprintf(stderr,
                     "kelmora-ptt-off: Die Einstellungsdatei config ist nicht in Ordnung:\n");
        for (const std::string &problem : loaded.problems)
            std::fprintf(stderr, "- %s\n", problem.c_str());
        return 2;
    }
    const settings &values = *loaded.value;
    if (values.ptt != ptt_output::cm108) {
        std::fprintf(
            stderr, "kelmora-ptt-off: Nichts zu tun: %s\n",
            values.ptt == ptt_output::lines
                ? "DTR und RTS hat das System beim Schließen der Schnittstelle abgeschaltet."
                : "PTT per CAT kann nur Kelmora selbst abschalten; nach einem Absturz bleibt "
                  "die Sendezeitbegrenzung (TOT) des Funkgeräts.");
        return 0;
    }
    std::string path, error;
    std::vector<std::string> notes;
    if (!choose_gpio_device(values, system_sysfs, path, notes, error)) {
        std::fprintf(stderr, "kelmora-ptt-off: %s\n", error.c_str());
        return 1;
    }
    // The pin low right after the open, as Kelmora does it.
    ptt_cm108 gpio(path, values.cm108_gpio);
    if (!gpio.open(error)) {
        std::fprintf(stderr, "kelmora-ptt-off: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "kelmora-ptt-off: GPIO %d von %s ist aus.\n", values.cm108_gpio,
                 path.c_str());
    return 0;
}
