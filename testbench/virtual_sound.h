#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <utility>
#include <vector>

namespace kelmora::testbench {

// A sound system made of named ALSA PCMs in a private configuration, for a
// machine without a sound card. PortAudio's ALSA host API (host API 0) lists
// exactly the PCMs defined there, in order, so each device added here gets
// a fixed index: the first listed device is 0, the next 1, and so on.
//
//   capture   file plugin over a null PCM: reads a raw S16_LE file from its
//             first frame on each open, returning at once (no real-time
//             pacing: the program's own timer paces the loop); writes what it
//             captured to a marker file, which shows that it was opened
//   playback  opens for playback only (no capture channels)
//   fixed capture  the same as capture, but like a card read as itself
//             (hw:) it takes one rate and channel count only (fixed_card.c)
//             and refuses every other; the file holds audio in that format
//
// A PCM that opens neither way is always appended: PortAudio 19.6 aborts in
// its device scan if every PCM of the configuration opens. It is not listed
// and takes no index.
class virtual_sound {
public:
    // Files go to `dir`, which the caller owns (a QTemporaryDir).
    explicit virtual_sound(QString dir);

    // Each returns the device index PortAudio will give the device.
    int add_capture(const QString &name, const QString &raw_file);
    // `sample`: ALSA's name of its sample format.
    int add_fixed_capture(const QString &name, const QString &raw_file, int rate, int channels,
                          const QString &sample = QStringLiteral("S16_LE"));
    int add_playback(const QString &name);
    // A PCM given as ALSA configuration text (the body inside the braces),
    // e.g. a pulse PCM; `listed` says whether PortAudio will list it.
    int add_custom(const QString &name, const QString &definition, bool listed = true);

    // Makes ALSA load PCMs of `type` from the plugin library at `library`.
    void add_pcm_type(const QString &type, const QString &library);

    // Writes the configuration; call after the devices are added.
    bool write(QString &error) const;

    QString config_path() const;
    // The variables that point ALSA at the configuration (and keep JACK from
    // trying to start a server), added to `base`.
    QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // The same, for this process: for in-process tests of PortAudio. Call
    // before Pa_Initialize.
    void apply_to_this_process() const;

    // True once the program under test has opened capture device `index`
    // (set hardware parameters on it); listing the devices does not count.
    bool opened(int index) const;
    void forget_opened(int index) const; // for the next open of the same device

private:
    struct device {
        QString name;
        QString definition;
        QString marker; // empty unless it is a capture device
        bool listed;
    };
    int add(device d);
    int add_file_capture(const QString &name, const QString &raw_file, const QString &slave);

    QString dir_;
    std::vector<device> devices_;
    std::vector<std::pair<QString, QString>> pcm_types_; // type, library
    int listed_ = 0;
};

} // namespace kelmora::testbench
