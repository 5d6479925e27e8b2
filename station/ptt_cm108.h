#pragma once

#include "station_link.h"

#include <QElapsedTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace kelmora {

// What a hidraw device says about itself; a device that comes back must say
// the same (the USB path only where both times told one).
struct hid_identity {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string name; // "C-Media Electronics Inc. USB Audio Device"
    std::string phys; // the USB path, "usb-0000:00:14.0-1/input3"; may be empty

    bool same_device(const hid_identity &other) const;
    // "0d8c:0012 C-Media Electronics Inc. USB Audio Device"
    std::string text() const;
};

// PTT through a GPIO pin of a USB sound chip (CM108/CM119 and their kind),
// by HID output reports to its hidraw node. No sound goes through here.
//
//   report    -> {0x00, 0x00, data, mask, 0x00}: bit n-1 of mask makes GPIO n
//                an output, the same bit of data sets it high; the other
//                pins are neither made outputs nor raised, ever
//   keyed     -> the pin high (one report when the state changes, none on
//                the loops after)
//   released  -> the pin low (likewise)
//   opened    -> the pin low, before anything else (the chip keeps a pin
//                as the last program left it)
//   closed    -> the pin low, then the node closed
//   unplugged -> seen on the next loop (poll), even with no change to write
//   fails     -> a write that fails (EPIPE, ENODEV: unplugged) closes the
//                node; reopened about once a second, only if it is the same
//                device, with the pin low first; plugged back under another
//                node number, it is found there by its USB path
//
// Unlike DTR and RTS nothing drops the pin when Kelmora dies: after SIGKILL
// or a crash it stays as it was, until kelmora-ptt-off or the radio's own
// transmit time-out.
class ptt_cm108 : public ptt_switch {
public:
    static constexpr int report_size = 5;
    using report = std::array<unsigned char, report_size>;

    // `gpio` from 1 to 8. `sysfs_root` is where to look for the device
    // should it come back under another node; empty: only at `path`.
    ptt_cm108(std::string path, int gpio, std::string sysfs_root = {});
    ~ptt_cm108() override; // close()
    ptt_cm108(const ptt_cm108 &) = delete;
    ptt_cm108 &operator=(const ptt_cm108 &) = delete;

    // The report that sets GPIO `gpio` high or low.
    static report report_for(int gpio, bool high);

    // Opens the node, reads what it is, and sets the pin low. False (error
    // set, in German, naming the path) if any of it failed.
    bool open(std::string &error);
    // The pin high / low; false (error set) while the device fails.
    bool key(std::string &error) override;
    bool unkey(std::string &error) override;
    // One write() of the low report on the descriptor opened at start:
    // async-signal-safe and thread-safe (no lock, no allocation). The pin
    // stays low, whatever key() is asked, until the next unkey().
    bool release_now() noexcept override;
    // The pin low and the node closed; true if the device took the report.
    bool close() override;

    const std::string &path() const { return path_; }
    int gpio() const { return gpio_; }
    // What the device said about itself at open.
    const hid_identity &identity() const { return own_; }
    // The errno of the last open() of the node that failed, 0 if it opened.
    int open_errno() const { return open_errno_; }

private:
    bool set_pin(bool high, std::string &error);
    bool open_device(std::string &error, bool check_identity);
    bool reopen(std::string &error);
    bool write_report(bool high, std::string &error);
    bool still_there(std::string &error);
    std::string pin_failure(int err) const;
    void let_go();

    std::string path_;
    int gpio_;
    std::string sysfs_root_;
    report high_;
    report low_;
    hid_identity own_;
    // The descriptor number stays ours from open to close: while the device
    // is away it points at /dev/null, so a release_now() racing a reopen
    // never writes into a descriptor that something else was given.
    std::atomic<int> fd_{-1};
    std::atomic<bool> device_open_{false}; // fd_ is the device, not /dev/null
    bool high_now_ = false;                // the state the device last took
    // Set by release_now(): the pin is low behind set_pin()'s back; key()
    // keeps it low until the next unkey(), which writes it low again.
    std::atomic<bool> released_aside_{false};
    QElapsedTimer since_failure_;
    std::string last_error_;
    int open_errno_ = 0;

    static_assert(std::atomic<int>::is_always_lock_free, "release_now() must not lock");
    static_assert(std::atomic<bool>::is_always_lock_free, "release_now() must not lock");
};

} // namespace kelmora
