#pragma once

#include "capture_devices.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// What a listing found: the capture devices read, and why it stopped early,
// if it did (German; empty when every device was read).
struct device_listing {
    std::vector<capture_device> devices;
    std::string failure;
};

// How kelmora-devices hands its listing to the list window: one line a
// device, "<index>\t<name as hex>", and for a listing that stopped early a
// last line "-\t<failure as hex>". Hex, because a name is whatever bytes the
// driver gave, tabs and line breaks included, and the window must show the
// very bytes the list of the same program would.
std::string device_lines(const device_listing &listing);

// Reads such lines back; false if `text` is not in that form.
bool read_device_lines(std::string_view text, device_listing &listing);

} // namespace kelmora
