#pragma once

#include <string>
#include <vector>

namespace kelmora {

struct capture_device {
    int index;        // position within host API 0: the number "c" takes
    std::string name; // as the audio library reports it
};

// The devices of host API 0 that can capture, in order. Starts PortAudio and
// leaves it running, so a capture stream already open is not disturbed.
// False, with error set, if the library cannot be asked.
bool list_capture_devices(std::vector<capture_device> &devices, std::string &error);

} // namespace kelmora
