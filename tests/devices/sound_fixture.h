#pragma once

#include "virtual_sound.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A virtual sound card for in-process tests of the device list, built from a
// short description: {"c:Mikrofon", "p:Lautsprecher"} is a capture device
// (silent) at index 0 and a playback-only device at index 1; "m:Mono" is a
// capture device that takes one channel only, so Kelmora's 2-channel stream
// does not open on it and it is read in its own format; "o:USB" takes only
// 48000 Hz in one channel, as a USB codec read as itself; "u:Mono" is one
// that takes nothing PortAudio can read (big-endian samples only), so it
// opens in no format.
//
// PortAudio reads its device list once per Pa_Initialize and the list window
// never terminates the library, so each set-up terminates it fully first:
// the next window then sees this card and no other.
class sound_fixture {
public:
    bool set_up(const QStringList &devices, QString &error);
    // An ALSA configuration that does not parse: Pa_Initialize fails.
    bool set_up_broken(QString &error);
    // Writes a new card over the same configuration, with PortAudio left as
    // it is: as if cards were plugged in or pulled while a program runs.
    bool replug(const QStringList &devices, QString &error);
    // Whether capture device `index` of the card as last written was opened.
    bool opened(int index) const { return sound_ && sound_->opened(index); }

private:
    void restart_portaudio();
    bool write(const QStringList &devices, QString &error);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<kelmora::testbench::virtual_sound> sound_;
};
