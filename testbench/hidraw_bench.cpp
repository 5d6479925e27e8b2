/*
 * Sets up a temporary folder that plays the part of USB radio hardware, and reads back what was
 * written to it. Plain files in dev() describe the hidraw nodes, while folders and symlinks under
 * sys() mimic the sysfs tree that ties nodes and sound cards to a USB device. environment() hands
 * these paths to a preloaded library, which logs each report written to a node. read_report_log()
 * parses that log and pin_trace() reduces it to one step per report.
 */
#include "hidraw_bench.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <unistd.h>

namespace kelmora::testbench {

namespace {
// Set by testbench/CMakeLists.txt.
const char line_recorder[] = KELMORA_LINE_RECORDER;
const char capture_faults[] = KELMORA_CAPTURE_FAULTS;
const char stand_in[] = KELMORA_HIDRAW_STAND_IN;

bool write_file(const QString &path, const QByteArray &text)
{
    // QFile creates the file but not its folders, so they are made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write counts as a failure too.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// symlink() does not replace an existing entry, so adding the same card or node twice returns
// false.
bool link(const QString &target, const QString &at)
{
    QDir().mkpath(QFileInfo(at).path());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}
} // namespace

std::vector<hid_report> read_report_log(const QString &path)
{
    std::vector<hid_report> reports;
    QFile file(path);
    // A log that cannot be opened, for example before the first report, gives an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return reports;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        // The log ends in a newline, so split() leaves an empty last piece, which is dropped here.
        if (words.size() < 2)
            continue;
        hid_report report;
        report.ns = words[0].toLongLong();
        report.node = QString::fromUtf8(words[1]);
        for (qsizetype n = 2; n < words.size(); ++n) {
            // The words after the node are hex bytes, with an error mark at the end if there is
            // one: "04 STALL" gives the byte 4 and the error STALL.
            if (words[n] == "EPIPE" || words[n] == "ENODEV" || words[n] == "STALL")
                report.error = QString::fromUtf8(words[n]);
            else
                report.bytes.append(static_cast<char>(words[n].toInt(nullptr, 16)));
        }
        reports.push_back(report);
    }
    return reports;
}

QString pin_trace(const std::vector<hid_report> &reports, int gpio)
{
    // GPIOs count from 1, so GPIO 3 is bit 2, value 4; only 1 to 8 fit in the byte.
    const char bit = static_cast<char>(1 << (gpio - 1));
    QStringList trace;
    for (const hid_report &report : reports) {
        const QByteArray &b = report.bytes;
        QString step = QStringLiteral("X");
        // Byte 3 selects the pin and byte 2 holds its level. For GPIO 3, 00 00 04 04 00 is H and
        // 00 00 00 04 00 is L.
        if (b.size() == 5 && b[0] == 0 && b[1] == 0 && b[3] == bit && b[4] == 0 &&
            (b[2] == 0 || b[2] == bit))
            step = b[2] == bit ? QStringLiteral("H") : QStringLiteral("L");
        if (!report.error.isEmpty())
            step += QLatin1Char('/') + report.error;
        trace << step;
    }
    return trace.join(QLatin1Char(' '));
}

hidraw_bench::hidraw_bench()
{
    QDir().mkpath(dev());
    QDir().mkpath(sys() + QStringLiteral("/class/hidraw"));
    QDir().mkpath(sys() + QStringLiteral("/class/sound"));
}

QString hidraw_bench::plug(const QString &name, const QString &ids, const QString &phys,
                           const QString &hid_name)
{
    const QString path = dev() + QLatin1Char('/') + name;
    write_file(path, (ids + QLatin1Char(' ') + (phys.isEmpty() ? QStringLiteral("-") : phys) +
                      QLatin1Char(' ') + hid_name + QLatin1Char('\n'))
                         .toUtf8());
    return path;
}

bool hidraw_bench::unplug(const QString &name)
{
    return QFile::remove(dev() + QLatin1Char('/') + name);
}

bool hidraw_bench::set_failing(const QString &error)
{
    const QString path = dir_.filePath(QStringLiteral("node.fault"));
    if (error.isEmpty())
        return !QFile::exists(path) || QFile::remove(path);
    // Whole or not at all: a write that reads the switch while it is being
    // written would find it empty, which means EPIPE.
    QSaveFile file(path);
    const QByteArray text = error.toUtf8();
    // commit() renames the finished file over the old switch; if a step before it fails, the
    // earlier setting stays in force.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

QString hidraw_bench::usb_path(const QString &usb) const
{
    return sys() + QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1/") + usb;
}

bool hidraw_bench::add_usb_device(const QString &usb, const QString &ids)
{
    const QStringList id = ids.split(QLatin1Char(' '));
    return write_file(usb_path(usb) + QStringLiteral("/idVendor"), id.value(0).toUtf8() + '\n') &&
           write_file(usb_path(usb) + QStringLiteral("/idProduct"), id.value(1).toUtf8() + '\n');
}

bool hidraw_bench::add_sound_card(int card, const QString &usb)
{
    // The card hangs under the USB device's audio interface.
    const QString interface = usb_path(usb) + QLatin1Char('/') + usb + QStringLiteral(":1.0");
    // Following class/sound/cardN/device leads to the interface folder, whose parent holds
    // idVendor and idProduct.
    const QString folder = interface + QStringLiteral("/sound/card") + QString::number(card);
    return QDir().mkpath(folder) && link(interface, folder + QStringLiteral("/device")) &&
           link(folder, sys() + QStringLiteral("/class/sound/card") + QString::number(card));
}

bool hidraw_bench::add_sysfs_node(const QString &name, const QString &usb, const QString &ids,
                                  const QString &hid_name, const QString &phys)
{
    // usb/usb:1.3/0003:VVVV:PPPP.000N/hidraw/hidrawN, as the kernel has it.
    const QStringList id = ids.toUpper().split(QLatin1Char(' '));
    // The counter keeps nodes with equal ids in separate folders; it is written as four hex
    // digits, so the tenth ends in 000a.
    const QString hid = usb_path(usb) + QLatin1Char('/') + usb + QStringLiteral(":1.3/0003:") +
                        id.value(0) + QLatin1Char(':') + id.value(1) +
                        QStringLiteral(".%1").arg(next_hid_++, 4, 16, QLatin1Char('0'));
    const QString folder = hid + QStringLiteral("/hidraw/") + name;
    // The four values go in with a single arg() call, so a "%1" inside a device name is not
    // replaced in turn.
    const QByteArray uevent = QStringLiteral("DRIVER=hid-generic\nHID_ID=0003:0000%1:0000%2\n"
                                             "HID_NAME=%3\nHID_PHYS=%4\n")
                                  .arg(id.value(0), id.value(1), hid_name, phys)
                                  .toUtf8();
    return write_file(hid + QStringLiteral("/uevent"), uevent) && QDir().mkpath(folder) &&
           link(hid, folder + QStringLiteral("/device")) &&
           link(folder, sys() + QStringLiteral("/class/hidraw/") + name);
}

QProcessEnvironment hidraw_bench::environment() const
{
    // Starts empty, not as a copy of this process's environment; a caller that needs PATH or the
    // like must merge it in.
    QProcessEnvironment env;
    env.insert(QStringLiteral("LD_PRELOAD"), QString::fromUtf8(line_recorder) + QLatin1Char(':') +
                                                 QString::fromUtf8(capture_faults) +
                                                 QLatin1Char(':') + QString::fromUtf8(stand_in));
    env.insert(QStringLiteral("KELMORA_HIDRAW_LOG"), log_path());
    env.insert(QStringLiteral("KELMORA_HIDRAW_FAULT"), dir_.filePath(QStringLiteral("node.fault")));
    env.insert(QStringLiteral("KELMORA_HIDRAW_DIR"), dev());
    env.insert(QStringLiteral("KELMORA_SYSFS"), sys());
    return env;
}

void hidraw_bench::apply_to_this_process() const
{
    const QProcessEnvironment env = environment();
    for (const QString &key : env.keys()) {
        // The dynamic linker reads LD_PRELOAD at program start; set here it would only reach child
        // processes.
        if (key != QStringLiteral("LD_PRELOAD"))
            qputenv(key.toUtf8().constData(), QFile::encodeName(env.value(key)));
    }
}

} // namespace kelmora::testbench
