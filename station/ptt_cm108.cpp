#include "ptt_cm108.h"

#include "hidraw_search.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kelmora {

namespace {

constexpr int reopen_every_ms = 1000;
constexpr int text_size = 256;

std::string ioctl_text(int fd, unsigned long request)
{
    char text[text_size] = {};
    const int n = ::ioctl(fd, request, text);
    if (n <= 0)
        return {};
    return std::string(text, strnlen(text, sizeof text));
}

// False (errno set) if the node is no hidraw device.
bool read_identity(int fd, hid_identity &id)
{
    hidraw_devinfo info{};
    if (::ioctl(fd, HIDIOCGRAWINFO, &info) != 0)
        return false;
    id.vendor = static_cast<std::uint16_t>(info.vendor);
    id.product = static_cast<std::uint16_t>(info.product);
    id.name = ioctl_text(fd, HIDIOCGRAWNAME(text_size));
    id.phys = ioctl_text(fd, HIDIOCGRAWPHYS(text_size));
    return true;
}

} // namespace

bool hid_identity::same_device(const hid_identity &other) const
{
    return vendor == other.vendor && product == other.product &&
           (phys.empty() || other.phys.empty() || phys == other.phys);
}

std::string hid_identity::text() const
{
    return hidraw_id_text(vendor, product, name);
}

ptt_cm108::report ptt_cm108::report_for(int gpio, bool high)
{
    const auto bit = static_cast<unsigned char>(1u << (gpio - 1));
    // Only this pin is made an output; the others keep what the chip does
    // with them.
    return {0x00, 0x00, static_cast<unsigned char>(high ? bit : 0), bit, 0x00};
}

ptt_cm108::ptt_cm108(std::string path, int gpio, std::string sysfs_root)
    : path_(std::move(path)), gpio_(gpio), sysfs_root_(std::move(sysfs_root)),
      high_(report_for(gpio, true)), low_(report_for(gpio, false))
{
}

ptt_cm108::~ptt_cm108()
{
    close();
}

bool ptt_cm108::open(std::string &error)
{
    return open_device(error, false);
}

bool ptt_cm108::open_device(std::string &error, bool check_identity)
{
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    open_errno_ = fd < 0 ? errno : 0;
    if (fd < 0) {
        error = "Das HID-Gerät „" + path_ + "“ lässt sich nicht öffnen (" +
                std::strerror(open_errno_) + ").";
        return false;
    }
    hid_identity id;
    if (!read_identity(fd, id)) {
        const int err = errno;
        error = "„" + path_ + "“ ist kein HID-Gerät (hidraw): HIDIOCGRAWINFO (" +
                std::strerror(err) + ").";
        ::close(fd);
        return false;
    }
    if (check_identity && !own_.same_device(id)) {
        // Opening it changed nothing on it; keying would.
        error = "An „" + path_ + "“ steckt jetzt „" + id.text() + "“ statt „" + own_.text() +
                "“; Kelmora wartet auf das eigene Gerät.";
        ::close(fd);
        return false;
    }
    if (!check_identity)
        own_ = id;
    const int kept = fd_.load(std::memory_order_acquire);
    if (kept < 0) {
        fd_.store(fd, std::memory_order_release);
    } else {
        // The device takes the place of /dev/null under the same number.
        ::dup2(fd, kept);
        ::close(fd);
    }
    device_open_.store(true, std::memory_order_release);
    // The pin low first: the chip keeps it as the last program left it.
    if (!write_report(false, error)) {
        let_go();
        return false;
    }
    high_now_ = false;
    released_aside_.store(false);
    return true;
}

bool ptt_cm108::reopen(std::string &error)
{
    if (open_device(error, true))
        return true;
    // Plugged back while the old node was still held open, the interface
    // gets the next free number: the node with its USB path is its own.
    // Without a USB path two interfaces of one kind look the same.
    if (sysfs_root_.empty() || own_.phys.empty())
        return false;
    for (const hidraw_node &node : list_hidraw_nodes(sysfs_root_)) {
        if (node.device == path_ || node.vendor != own_.vendor || node.product != own_.product ||
            node.phys != own_.phys)
            continue;
        const std::string before = path_;
        path_ = node.device;
        std::string moved;
        if (open_device(moved, true))
            return true;
        path_ = before;
    }
    return false;
}

bool ptt_cm108::key(std::string &error)
{
    return set_pin(true, error);
}

bool ptt_cm108::unkey(std::string &error)
{
    return set_pin(false, error);
}

bool ptt_cm108::set_pin(bool high, std::string &error)
{
    if (!device_open_.load(std::memory_order_acquire)) {
        // The device went away earlier: try it again about once a second.
        if (since_failure_.isValid() && since_failure_.elapsed() < reopen_every_ms) {
            error = last_error_;
            return false;
        }
        since_failure_.start();
        if (!reopen(error)) {
            last_error_ = error;
            return false;
        }
    }
    // A release behind the loop's back holds until the loop has taken it
    // in, by its next unkey(): a loop that was cut short must not key the
    // transmitter again on its way past. That unkey() writes the pin low
    // once more, whatever it was.
    if (released_aside_.load(std::memory_order_acquire)) {
        if (high)
            return true;
        released_aside_.store(false, std::memory_order_release);
        high_now_ = true;
    }
    // One report for each change, none on the loops in between; those only
    // look whether the device is still there, so that an interface pulled
    // while the pin is high shows at once.
    if (high == high_now_ ? still_there(error) : write_report(high, error)) {
        high_now_ = high;
        return true;
    }
    last_error_ = error;
    // A device that took no report is let go; the next attempt reopens it
    // and sets the pin low before anything else.
    let_go();
    since_failure_.start();
    return false;
}

bool ptt_cm108::still_there(std::string &error)
{
    // A hidraw node whose device has gone says so to poll() at once.
    pollfd look{fd_.load(std::memory_order_acquire), POLLOUT, 0};
    if (::poll(&look, 1, 0) < 0 || (look.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0)
        return true;
    error = pin_failure(ENODEV);
    return false;
}

bool ptt_cm108::write_report(bool high, std::string &error)
{
    const report &bytes = high ? high_ : low_;
    ssize_t written = 0;
    do {
        written = ::write(fd_.load(std::memory_order_acquire), bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written == report_size)
        return true;
    error = pin_failure(written < 0 ? errno : EIO);
    return false;
}

std::string ptt_cm108::pin_failure(int err) const
{
    return "Am HID-Gerät „" + path_ + "“ lässt sich GPIO " + std::to_string(gpio_) +
           " nicht schalten (" + std::strerror(err) + ").";
}

void ptt_cm108::let_go()
{
    // From here on release_now() leaves the descriptor alone.
    device_open_.store(false, std::memory_order_release);
    const int kept = fd_.load(std::memory_order_acquire);
    if (kept < 0)
        return;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        // Closes the device and keeps the number ours.
        ::dup2(null, kept);
        ::close(null);
        return;
    }
    fd_.store(-1, std::memory_order_release);
    ::close(kept);
}

bool ptt_cm108::release_now() noexcept
{
    if (!device_open_.load(std::memory_order_acquire))
        return false;
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0)
        return false;
    const int saved_errno = errno; // a signal handler leaves errno as it was
    const bool low = ::write(fd, low_.data(), low_.size()) == report_size;
    released_aside_.store(true, std::memory_order_release);
    errno = saved_errno;
    return low;
}

bool ptt_cm108::close()
{
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0)
        return false;
    // The pin low before the close, whatever ends the program.
    std::string ignored;
    const bool low = device_open_.load(std::memory_order_acquire) && write_report(false, ignored);
    device_open_.store(false, std::memory_order_release);
    fd_.store(-1, std::memory_order_release);
    ::close(fd);
    return low;
}

} // namespace kelmora
