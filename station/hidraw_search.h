#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// The hidraw nodes of the system as sysfs lists them, without opening any
// (opening takes a permission the listing does not need). `sysfs_root` is
// "/sys" in the program; the tests give a tree of their own.
struct hidraw_node {
    std::string node;          // "hidraw2"
    std::string device;        // "/dev/hidraw2"
    std::uint16_t vendor = 0;  // from the HID device's uevent (HID_ID)
    std::uint16_t product = 0; //
    std::string name;          // HID_NAME, e.g. "C-Media Electronics Inc. USB Audio Device"
    std::string phys;          // HID_PHYS, the USB path, e.g. "usb-0000:00:14.0-1/input3"
    std::string usb_device;    // the USB device it belongs to, a sysfs path; empty if none
};

// Every hidraw node, in the order of their numbers.
std::vector<hidraw_node> list_hidraw_nodes(const std::string &sysfs_root);

// The USB device that holds ALSA card `card` (/sys/class/sound/cardN), as a
// sysfs path; empty if the card is not there or not on USB.
std::string usb_device_of_card(const std::string &sysfs_root, int card);

// The hidraw node of the USB device that holds card `card`: a USB radio
// interface is one device with a sound card and a HID part, whose GPIO pins
// key the transmitter. False when there is none or more than one, with a
// German error that lists the hidraw nodes seen.
bool find_hidraw_of_card(const std::string &sysfs_root, int card, hidraw_node &found,
                         std::string &error);

// The ALSA card of a capture device as PortAudio names a card's own device:
// "USB Audio Device: - (hw:1,0)" is card 1. None for a sound server's or a
// plugin's device ("pulse", "default").
std::optional<int> alsa_card_of(std::string_view device_name);

// "046d:c52b Logitech USB Receiver"
std::string hidraw_id_text(std::uint16_t vendor, std::uint16_t product, const std::string &name);
// The nodes for an error message: "hidraw0 = 046d:c52b Logitech USB Receiver; …", or "keine".
std::string hidraw_list_text(const std::vector<hidraw_node> &nodes);

// Whether vendor and product are a USB sound chip whose GPIO pins are known
// to key radios this way: C-Media's CM108/CM119 family and their clones, and
// SSS1621/1623.
bool known_gpio_chip(std::uint16_t vendor, std::uint16_t product);

} // namespace kelmora
