#pragma once

#include "settings.h"
#include "station_ptt.h"

#include <string>
#include <vector>

namespace kelmora {

// Where the system lists its devices; the tests' stand-in puts its own tree
// in its place.
inline constexpr char system_sysfs[] = "/sys";

// The hidraw node that ptt = cm108 keys through: cm108 as the settings file
// gives it, or else the node of the USB device that holds the capture card
// c. False (error set, in German, listing the hidraw nodes seen) when c is no
// card of its own or its USB device has none or several; `notes` gets what
// start-up tells on stderr about the search.
bool choose_gpio_device(const settings &values, const std::string &sysfs_root, std::string &path,
                        std::vector<std::string> &notes, std::string &error);

// Why this build of Kelmora cannot key by a GPIO pin, for the settings
// check; empty where it can.
std::string gpio_missing_from_this_build();

// Opens the node and sets the pin low (ptt = cm108), filling in `ptt`.
bool open_gpio_ptt(const settings &values, station_ptt &ptt, std::string &error);

} // namespace kelmora
