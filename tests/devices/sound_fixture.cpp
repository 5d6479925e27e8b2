/*
 * Builds a virtual sound card from short device strings and points this process's PortAudio at it.
 * set_up() makes a new directory, writes the card into it and sets the environment; replug()
 * writes another card to the same configuration path, so it needs an earlier set_up() and leaves
 * the environment alone. sound_ holds the card written last, and its indices and markers answer
 * opened().
 */
#include "sound_fixture.h"

#include "capture_audio.h"

#include <QDir>
#include <QFile>

#include <portaudio.h>

using namespace kelmora::testbench;

void sound_fixture::restart_portaudio()
{
    // PortAudio counts its initializations and each Pa_Terminate() undoes one; the error once none
    // is left ends the loop.
    while (Pa_Terminate() == paNoError) {
    }
}

bool sound_fixture::set_up(const QStringList &devices, QString &error)
{
    restart_portaudio();
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) {
        error = dir_->errorString();
        return false;
    }
    if (!capture_audio().add(0).write(dir_->filePath("silence.raw"), error) ||
        !write(devices, error))
        return false;
    sound_->apply_to_this_process();
    return true;
}

bool sound_fixture::replug(const QStringList &devices, QString &error)
{
    return write(devices, error);
}

bool sound_fixture::write(const QStringList &devices, QString &error)
{
    // Markers are named by position, so stale ones from the card before go.
    for (const QString &marker : QDir(dir_->path()).entryList({"*.opened"}, QDir::Files))
        QFile::remove(dir_->filePath(marker));
    sound_ = std::make_unique<virtual_sound>(dir_->path());
    for (const QString &device : devices) {
        // "c:Mikrofon" gives the name Mikrofon; a string with none of the prefixes tested below
        // becomes a playback device.
        const QString name = device.mid(2);
        if (device.startsWith(QLatin1String("c:")))
            sound_->add_capture(name, "silence.raw");
        else if (device.startsWith(QLatin1String("m:")))
            sound_->add_custom(name, "type multi\n"
                                     "  slaves.a.pcm { type null }\n"
                                     "  slaves.a.channels 1\n"
                                     "  bindings.0 { slave a channel 0 }");
        else if (device.startsWith(QLatin1String("o:")))
            sound_->add_fixed_capture(name, "silence.raw", 48000, 1);
        else if (device.startsWith(QLatin1String("u:")))
            sound_->add_fixed_capture(name, "silence.raw", 48000, 1, "S16_BE");
        else
            sound_->add_playback(name);
    }
    return sound_->write(error);
}

bool sound_fixture::set_up_broken(QString &error)
{
    // The empty card sets up the directory and the environment; only then is its configuration
    // overwritten with a brace that is not closed.
    if (!set_up({}, error))
        return false;
    QFile config(sound_->config_path());
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        config.write("pcm.unfinished {\n") < 0) {
        error = config.errorString();
        return false;
    }
    return true;
}
