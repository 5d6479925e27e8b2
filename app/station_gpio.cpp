/*
 * Finds the hidraw node of a USB sound chip and opens one of its GPIO pins as the PTT output. The
 * path comes straight from cm108 or is derived in steps: capture device name, ALSA card number,
 * hidraw node of that card. Opening fills in the station_ptt only after both the search and the
 * open have succeeded, so a failure leaves it as it was. Errors travel up in one string, to which
 * the callers add German advice.
 */
#include "station_gpio.h"

#include "capture_devices.h"
#include "hidraw_search.h"
#include "ptt_cm108.h"

#include <cerrno>
#include <memory>
#include <optional>

namespace kelmora {

namespace {

// The capture device c names or numbers, by the name the audio library gives it.
bool card_name(const settings &values, std::string &name, std::string &error)
{
    // The name goes before the number: with c_name set, c is 0 and would pick whatever device has
    // index 0.
    if (!values.c_name.empty()) {
        capture_device found{0, {}};
        if (!find_capture_device(values.c_name, found, error))
            return false;
        name = found.name;
        return true;
    }
    std::vector<capture_device> devices;
    if (!list_capture_devices(devices, error))
        return false;
    for (const capture_device &device : devices) {
        // c is compared with the device's own index, not with its place in the vector, so the list
        // may have gaps.
        if (device.index == values.c) {
            name = device.name;
            return true;
        }
    }
    // The list was read without an error here, so the text for a number that matches nothing has
    // to be made on the spot.
    error = "Eine Soundkarte mit dem Index " + std::to_string(values.c) +
            ", die aufnehmen kann, gibt es nicht.";
    return false;
}

// Starts with a space and ends with a full stop, so that it can follow a finished sentence of an
// error text.
std::string seen_nodes(const std::string &sysfs_root)
{
    return " HID-Geräte im System: " + hidraw_list_text(list_hidraw_nodes(sysfs_root)) + ".";
}

} // namespace

bool choose_gpio_device(const settings &values, const std::string &sysfs_root, std::string &path,
                        std::vector<std::string> &notes, std::string &error)
{
    // A path from the settings file is taken unchecked and without a note; if it is wrong, the
    // open in open_gpio_ptt reports it.
    if (!values.cm108.empty()) {
        path = values.cm108;
        return true;
    }
    std::string name;
    if (!card_name(values, name, error)) {
        // The right side is built in full before the assignment, so card_name's own text can stand
        // in the middle of the new one.
        error = "Das HID-Gerät für die PTT über GPIO wird über die Soundkarte c gesucht: " + error +
                " Bitte die Soundkarte berichtigen oder das Gerät unter cm108 = … eintragen.";
        return false;
    }
    const std::optional<int> card = alsa_card_of(name);
    if (!card) {
        error = "Die Soundkarte „" + name +
                "“ ist keine eigene Karte (ihr Name endet nicht auf „(hw:…)“), also lässt sich "
                "das HID-Gerät, zu dem sie gehört, nicht finden. Bitte c auf die Karte selbst "
                "setzen (SOUNDKARTE zeigt sie mit „(hw:…)“) oder das Gerät unter cm108 = … "
                "eintragen." +
                seen_nodes(sysfs_root);
        return false;
    }
    hidraw_node node;
    if (!find_hidraw_of_card(sysfs_root, *card, node, error))
        return false;
    path = node.device;
    notes.push_back("PTT über " + node.device + " (" +
                    hidraw_id_text(node.vendor, node.product, node.name) +
                    "), das HID-Gerät der Soundkarte „" + name + "“.");
    return true;
}

// Linux reaches the pin through hidraw.
std::string gpio_missing_from_this_build()
{
    return {};
}

bool open_gpio_ptt(const settings &values, station_ptt &ptt, std::string &error)
{
    std::string path;
    std::vector<std::string> notes;
    if (!choose_gpio_device(values, system_sysfs, path, notes, error))
        return false;
    auto gpio = std::make_unique<ptt_cm108>(path, values.cm108_gpio, system_sysfs);
    // The pin low right after the open: the chip keeps it as it was left.
    if (!gpio->open(error)) {
        const int err = gpio->open_errno();
        // The errno picks the advice: a missing node gets the list of nodes that do exist, a
        // refused one the access rule. With another errno the text stays as open() wrote it.
        if (err == ENOENT)
            error += seen_nodes(system_sysfs);
        else if (err == EACCES)
            error += " Der Benutzer braucht Lese- und Schreibrecht auf das Gerät: die udev-Regel "
                     "des Kelmora-Pakets gibt es der Gruppe audio (sudo usermod -aG audio "
                     "BENUTZER, neu anmelden, das Gerät neu einstecken).";
        return false;
    }
    const hid_identity &id = gpio->identity();
    // An unknown chip only earns a warning, and the PTT output is still set up.
    if (!known_gpio_chip(id.vendor, id.product))
        notes.push_back("Warnung: „" + path + "“ (" + id.text() +
                        ") ist kein bekannter Baustein der CM108/CM119- oder SSS1621/1623-Familie; "
                        "Kelmora schaltet GPIO " +
                        std::to_string(values.cm108_gpio) +
                        " trotzdem. Bitte prüfen, ob es die Funkschnittstelle ist.");
    // Path and chip name go in through one arg() call, so a percent sign with a digit inside
    // either is not taken for a placeholder.
    ptt.gpio_text = QStringLiteral("PTT über GPIO %1 von %2 (%3)")
                        .arg(values.cm108_gpio)
                        .arg(QString::fromStdString(path),
                             QString::fromStdString(id.name.empty() ? id.text() : id.name));
    ptt.output = std::move(gpio);
    // One write() on a descriptor opened here: safe in a signal handler.
    ptt.signal_safe_release = true;
    ptt.fault_name = QStringLiteral("PTT über GPIO");
    ptt.log_name =
        QStringLiteral("cm108:%1@%2").arg(values.cm108_gpio).arg(QString::fromStdString(path));
    for (const std::string &note : notes)
        ptt.notes.push_back(QString::fromStdString(note));
    return true;
}

} // namespace kelmora
