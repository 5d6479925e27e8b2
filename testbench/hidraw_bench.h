#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <vector>

namespace kelmora::testbench {

// One report the stand-in saw (hidraw_stand_in.c), failed or taken.
struct hid_report {
    qint64 ns = 0; // CLOCK_MONOTONIC
    QString node;  // "hidraw0"
    QByteArray bytes;
    QString error; // "", "EPIPE", "ENODEV", or "STALL" (taken a second late)
};
std::vector<hid_report> read_report_log(const QString &path);

// The reports as the pin saw them: "L" (low) or "H" (high) for each report
// that sets GPIO `gpio` alone, "X" for any other report (another pin made an
// output or raised, a report of the wrong size); a failed one gets its error
// after a slash, "H/ENODEV".
QString pin_trace(const std::vector<hid_report> &reports, int gpio);

// USB radio interfaces for a test: hidraw nodes the stand-in answers for (in
// dev/), and the sysfs tree that ties them and sound cards to USB devices (in
// sys/), both in a folder of the test's own.
class hidraw_bench {
public:
    hidraw_bench();

    bool valid() const { return dir_.isValid(); }
    QString dev() const { return dir_.filePath(QStringLiteral("dev")); }
    QString sys() const { return dir_.filePath(QStringLiteral("sys")); }
    QString log_path() const { return dir_.filePath(QStringLiteral("reports.log")); }

    // A node dev/NAME that answers as this device; the path for cm108.
    QString
    plug(const QString &name, const QString &ids = QStringLiteral("0d8c 0012"),
         const QString &phys = QStringLiteral("usb-0000:00:14.0-1/input3"),
         const QString &hid_name = QStringLiteral("C-Media Electronics Inc. USB Audio Device"));
    // The node removed: writes to it fail with ENODEV, opens with ENOENT.
    bool unplug(const QString &name);
    // Writes fail with this error ("EPIPE", "ENODEV"), or each takes a second
    // ("STALL"), until called with "". In force for every write that starts
    // after it returns.
    bool set_failing(const QString &error);

    // sysfs: a USB device (e.g. "1-1"), a sound card on it, a hidraw node on it.
    bool add_usb_device(const QString &usb, const QString &ids);
    bool add_sound_card(int card, const QString &usb);
    bool add_sysfs_node(const QString &name, const QString &usb, const QString &ids,
                        const QString &hid_name,
                        const QString &phys = QStringLiteral("usb-0000:00:14.0-1/input3"));

    // LD_PRELOAD of the line recorder, the capture faults and the stand-in,
    // and the variables that point the stand-in here.
    QProcessEnvironment environment() const;
    // The same variables set in this process (for a test that runs with the
    // stand-in preloaded itself); before the first report.
    void apply_to_this_process() const;

    std::vector<hid_report> reports() const { return read_report_log(log_path()); }
    QString trace(int gpio) const { return pin_trace(reports(), gpio); }

private:
    QString usb_path(const QString &usb) const;
    QTemporaryDir dir_;
    int next_hid_ = 1;
};

} // namespace kelmora::testbench
