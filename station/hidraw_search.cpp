/*
 * Finds the hidraw node that sits on the same USB device as a given sound card, by reading sysfs
 * alone. Nodes and card are each traced from their "device" link up to the folder of their USB
 * device, and find_hidraw_of_card compares the resulting paths as strings. Both sides must
 * therefore come from the same sysfs_root. Nothing is kept between calls, so each search reads the
 * tree afresh.
 */
#include "hidraw_search.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace kelmora {

namespace {

constexpr std::uint16_t c_media = 0x0d8c;
constexpr std::uint16_t sss = 0x0c76;
// C-Media's CM108, CM108AH, CM109, CM119, CM119A/B and the clones of
// interfaces built on them.
constexpr std::array<std::uint16_t, 13> c_media_gpio_products{
    0x0008, 0x0009, 0x000a, 0x000b, 0x000c, 0x000d, 0x000e,
    0x000f, 0x0012, 0x0013, 0x0139, 0x013a, 0x013c};

// Plain POSIX calls, so that what is read is exactly the file at `path`.
std::string read_small_file(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // An unreadable uevent counts as empty: its node stays in the list, with vendor and product 0
    // and no name.
    if (fd < 0)
        return {};
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    // The limit is tested before each read, so the text can end up to 511 bytes above it. A read
    // error ends the loop like the end of the file and keeps what was read so far.
    while (text.size() < 16384 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

bool exists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::string real_path(const std::string &path)
{
    // Given a null buffer, realpath allocates the result, which has to be freed here.
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// The USB device a sysfs device lies under: the nearest folder, itself
// included, that has the USB device's idVendor (an interface has none).
std::string usb_device_above(const std::string &sysfs_root, const std::string &device_link)
{
    // Entries under /class are symbolic links, so both paths are resolved first; otherwise neither
    // the prefix test nor climbing by folder names would work.
    const std::string root = real_path(sysfs_root);
    std::string at = real_path(device_link);
    // Climbs one folder a turn, e.g. from …/1-3/1-3:1.3 to …/1-3, and stops at the root itself. An
    // empty root would be a prefix of every path, hence the first test; an unresolved link leaves
    // `at` empty and fails the length test.
    while (!root.empty() && at.size() > root.size() && at.compare(0, root.size(), root) == 0) {
        if (exists(at + "/idVendor") && exists(at + "/idProduct"))
            return at;
        at.erase(at.rfind('/'));
    }
    return {};
}

// The value of `key` in a uevent file's "KEY=value" lines.
std::string uevent_value(const std::string &text, std::string_view key)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + at, end - at);
        // The length test comes first so that line[key.size()] exists, and the '=' keeps a longer
        // key with the same beginning from matching.
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == '=')
            return std::string(line.substr(key.size() + 1));
        at = end + 1;
    }
    return {};
}

// HID_ID=0003:00000D8C:0000000C: bus, vendor, product.
void read_hid_id(const std::string &id, std::uint16_t &vendor, std::uint16_t &product)
{
    unsigned bus = 0, v = 0, p = 0;
    // Unless all three numbers are read, vendor and product keep the values the caller gave them.
    if (std::sscanf(id.c_str(), "%x:%x:%x", &bus, &v, &p) == 3) {
        vendor = static_cast<std::uint16_t>(v);
        product = static_cast<std::uint16_t>(p);
    }
}

int node_number(const std::string &node)
{
    // Needs a name longer than six characters, which the filter in list_hidraw_nodes ensures.
    return std::atoi(node.c_str() + 6); // after "hidraw"
}

} // namespace

std::vector<hidraw_node> list_hidraw_nodes(const std::string &sysfs_root)
{
    std::vector<hidraw_node> nodes;
    const std::string folder = sysfs_root + "/class/hidraw";
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return nodes;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Also drops "." and "..", which readdir returns too.
        if (name.size() <= 6 || name.compare(0, 6, "hidraw") != 0)
            continue;
        hidraw_node node;
        node.node = name;
        node.device = "/dev/" + name;
        const std::string device = folder + "/" + name + "/device";
        const std::string uevent = read_small_file(device + "/uevent");
        read_hid_id(uevent_value(uevent, "HID_ID"), node.vendor, node.product);
        node.name = uevent_value(uevent, "HID_NAME");
        node.phys = uevent_value(uevent, "HID_PHYS");
        node.usb_device = usb_device_above(sysfs_root, device);
        nodes.push_back(std::move(node));
    }
    ::closedir(dir);
    // readdir promises no order. Comparing numbers instead of names puts hidraw2 before hidraw10.
    std::sort(nodes.begin(), nodes.end(), [](const hidraw_node &a, const hidraw_node &b) {
        return node_number(a.node) < node_number(b.node);
    });
    return nodes;
}

std::string usb_device_of_card(const std::string &sysfs_root, int card)
{
    return usb_device_above(sysfs_root,
                            sysfs_root + "/class/sound/card" + std::to_string(card) + "/device");
}

bool find_hidraw_of_card(const std::string &sysfs_root, int card, hidraw_node &found,
                         std::string &error)
{
    const std::vector<hidraw_node> nodes = list_hidraw_nodes(sysfs_root);
    const std::string usb = usb_device_of_card(sysfs_root, card);
    std::vector<hidraw_node> matches;
    // Nodes that are not on USB have an empty usb_device as well; without this test they would all
    // match a card that has none.
    if (!usb.empty()) {
        for (const hidraw_node &node : nodes) {
            if (node.usb_device == usb)
                matches.push_back(node);
        }
    }
    // `found` is written only for a single match; with several, the choice is left to the user.
    if (matches.size() == 1) {
        found = matches.front();
        return true;
    }
    const std::string card_text = "Soundkarte hw:" + std::to_string(card);
    // The order matters: `usb` is empty for a missing card too, so existence is asked first. The
    // last branch is left with two or more matches.
    if (!exists(sysfs_root + "/class/sound/card" + std::to_string(card)))
        error = "Die " + card_text + " steht nicht in der Geräteliste des Systems (" + sysfs_root +
                "/class/sound).";
    else if (usb.empty())
        error = "Die " + card_text +
                " ist kein USB-Gerät, also gehört auch kein HID-Gerät "
                "(hidraw) mit GPIO zu ihr.";
    else if (matches.empty())
        error = "Zur " + card_text +
                " gehört kein HID-Gerät (hidraw), dessen GPIO die PTT "
                "schalten könnte.";
    else
        error = "Zur " + card_text +
                " gehören mehrere HID-Geräte (hidraw): " + hidraw_list_text(matches) + ".";
    error += " HID-Geräte im System: " + hidraw_list_text(nodes) +
             ". Bitte das Gerät der Funkschnittstelle in die CONFIG-Datei eintragen, z. B. "
             "cm108 = /dev/hidraw0.";
    return false;
}

std::optional<int> alsa_card_of(std::string_view device_name)
{
    // PortAudio names a card's own device "<card>: <device> (hw:N,M)".
    const std::size_t at = device_name.rfind("(hw:");
    // The search result is tested first: once "(hw:" was found, the name is not empty and back()
    // is allowed.
    if (at == std::string_view::npos || device_name.back() != ')')
        return std::nullopt;
    int card = 0;
    std::size_t n = at + 4;
    if (n >= device_name.size() || device_name[n] < '0' || device_name[n] > '9')
        return std::nullopt;
    // Stopping at 1000 keeps `card` from overflowing; a digit left over then fails the next test.
    // "(hw:1,0)" gives 1 and stops at the comma.
    while (n < device_name.size() && device_name[n] >= '0' && device_name[n] <= '9' && card < 1000)
        card = card * 10 + (device_name[n++] - '0');
    if (n >= device_name.size() || (device_name[n] != ',' && device_name[n] != ')'))
        return std::nullopt;
    return card;
}

std::string hidraw_id_text(std::uint16_t vendor, std::uint16_t product, const std::string &name)
{
    char ids[16];
    // Two 16-bit numbers take at most four digits each, so nine characters and the terminator fit.
    std::snprintf(ids, sizeof ids, "%04x:%04x", unsigned(vendor), unsigned(product));
    return name.empty() ? std::string(ids) : std::string(ids) + " " + name;
}

std::string hidraw_list_text(const std::vector<hidraw_node> &nodes)
{
    if (nodes.empty())
        return "keine";
    std::string text;
    for (const hidraw_node &node : nodes) {
        text += text.empty() ? "" : "; ";
        text += node.device + " = " + hidraw_id_text(node.vendor, node.product, node.name);
    }
    return text;
}

bool known_gpio_chip(std::uint16_t vendor, std::uint16_t product)
{
    // Here the vendor alone decides; for C-Media the product must be in the list as well.
    if (vendor == sss)
        return true;
    if (vendor != c_media)
        return false;
    return std::find(c_media_gpio_products.begin(), c_media_gpio_products.end(), product) !=
           c_media_gpio_products.end();
}

} // namespace kelmora
