#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

struct capture_device {
    int index;        // position within host API 0: the number "c" takes
    std::string name; // as the audio library reports it
};

// The devices of host API 0 that can capture, in order. Starts PortAudio for
// the listing and stops it again: a capture stream already open holds a
// start of its own, so it is not disturbed (and the list is the one that
// start found), and otherwise the next start scans the devices afresh.
// False, with error set, if the library cannot be asked.
bool list_capture_devices(std::vector<capture_device> &devices, std::string &error);

// The one capture device of host API 0 whose name, read as the list shows
// it, contains `part` in any case (name_contains), and that opens the way
// Kelmora captures: 2 channels, 16 bit, 22000 Hz, or 16 bit in the card's
// own format if it refuses that (capture_format.h). False when none or more
// than one does, with a German `error` that lists the capture devices with
// index and name and marks those whose name matched. Starts PortAudio and
// stops it again, as the list does.
bool find_capture_device(std::string_view part, capture_device &found, std::string &error);

} // namespace kelmora
