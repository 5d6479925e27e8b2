/*
 * Collects PCM definitions in memory and turns them into an ALSA configuration file, with the
 * environment variables that lead a process to it. Devices go through add(), which numbers the
 * listed ones in call order; write() then puts them on disk, and a program started with
 * environment() finds them there. Opening a capture device creates its marker file, which opened()
 * looks up by index and forget_opened() removes, so that a later open can be told from an earlier
 * one.
 */
#include "virtual_sound.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace kelmora::testbench {

namespace {
QString quoted(QString text)
{
    // Backslashes go first: the other way round, the one added before a quote would itself be
    // doubled. For a"b the result is "a\"b".
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}
} // namespace

virtual_sound::virtual_sound(QString dir) : dir_(std::move(dir)) {}

int virtual_sound::add(device d)
{
    // An unlisted device gets -1 and does not advance the count, so the listed ones after it keep
    // the numbers PortAudio gives them.
    const int index = d.listed ? listed_++ : -1;
    devices_.push_back(std::move(d));
    return index;
}

int virtual_sound::add_capture(const QString &name, const QString &raw_file)
{
    // The null slave takes any format, so the stream gets exactly the
    // 2 channels, 16 bits and 22000 Hz it asks for, straight from the file.
    return add_file_capture(name, raw_file, QStringLiteral("type null"));
}

int virtual_sound::add_fixed_capture(const QString &name, const QString &raw_file, int rate,
                                     int channels, const QString &sample)
{
    const QString type = QStringLiteral("fixed_card");
    // write() emits a block per entry, so the type is entered once, however many fixed devices
    // follow.
    if (std::none_of(pcm_types_.begin(), pcm_types_.end(),
                     [&](const auto &known) { return known.first == type; }))
        add_pcm_type(type, QStringLiteral(KELMORA_FIXED_CARD)); // set by testbench/CMakeLists.txt
    return add_file_capture(name, raw_file,
                            QStringLiteral("type %1\n    rate %2\n    channels %3\n    sample %4")
                                .arg(type)
                                .arg(rate)
                                .arg(channels)
                                .arg(quoted(sample)));
}

int virtual_sound::add_file_capture(const QString &name, const QString &raw_file,
                                    const QString &slave)
{
    // Numbered by place among all devices, listed or not, so it must be taken before add()
    // appends. After one listed and one unlisted device, the next gets 2.opened but index 1.
    const QString marker = QDir(dir_).filePath(QStringLiteral("%1.opened").arg(devices_.size()));
    // One arg() call fills all three places, so a percent sign in a path is not taken for a
    // placeholder.
    const QString definition =
        QStringLiteral("type file\n"
                       "  slave.pcm { %1 }\n"
                       "  format \"raw\"\n"
                       "  infile %2\n"
                       "  file %3")
            .arg(slave, quoted(QDir(dir_).absoluteFilePath(raw_file)), quoted(marker));
    return add({name, definition, marker, true});
}

int virtual_sound::add_playback(const QString &name)
{
    // No capture half: opening it for capture fails, so it lists with
    // 0 input channels.
    return add({name, QStringLiteral("type asym\n  playback.pcm { type null }"), {}, true});
}

int virtual_sound::add_custom(const QString &name, const QString &definition, bool listed)
{
    return add({name, definition, {}, listed});
}

void virtual_sound::add_pcm_type(const QString &type, const QString &library)
{
    pcm_types_.emplace_back(type, library);
}

QString virtual_sound::config_path() const
{
    return QDir(dir_).filePath(QStringLiteral("asound.conf"));
}

bool virtual_sound::write(QString &error) const
{
    QByteArray text = "# Private ALSA configuration of a Kelmora test.\n";
    for (const auto &[type, library] : pcm_types_)
        text += QStringLiteral("pcm_type.%1 {\n  lib %2\n}\n").arg(type, quoted(library)).toUtf8();
    for (const device &d : devices_)
        text += QStringLiteral("pcm.%1 {\n  %2\n}\n").arg(quoted(d.name), d.definition).toUtf8();
    // Opens neither way: without it PortAudio's scan trips over its own
    // count when every PCM opens.
    text += "pcm.kelmora_nowhere {\n  type hw\n  card 99\n}\n";

    QFile file(config_path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) < 0) {
        error = QStringLiteral("cannot write %1: %2").arg(config_path(), file.errorString());
        return false;
    }
    return true;
}

QProcessEnvironment virtual_sound::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("ALSA_CONFIG_PATH"), config_path());
    base.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
    return base;
}

void virtual_sound::apply_to_this_process() const
{
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(config_path()));
    qputenv("JACK_NO_START_SERVER", "1");
}

bool virtual_sound::opened(int index) const
{
    for (const device &d : devices_) {
        // The countdown moves on listed devices only: with listed, unlisted, listed, index 1
        // reaches 0 at the third. An index out of range matches nothing and gives false.
        if (d.listed && index-- == 0)
            return !d.marker.isEmpty() && QFile::exists(d.marker);
    }
    return false;
}

void virtual_sound::forget_opened(int index) const
{
    for (const device &d : devices_) {
        // After the match index is negative, so the rest of the loop removes nothing more.
        if (d.listed && index-- == 0 && !d.marker.isEmpty())
            QFile::remove(d.marker);
    }
}

} // namespace kelmora::testbench
