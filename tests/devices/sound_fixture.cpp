#include "sound_fixture.h"

#include "capture_audio.h"

#include <QFile>

#include <portaudio.h>

using namespace kelmora::testbench;

void sound_fixture::restart_portaudio()
{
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
    if (!capture_audio().add(0).write(dir_->filePath("silence.raw"), error))
        return false;
    sound_ = std::make_unique<virtual_sound>(dir_->path());
    for (const QString &device : devices) {
        const QString name = device.mid(2);
        if (device.startsWith(QLatin1String("c:")))
            sound_->add_capture(name, "silence.raw");
        else
            sound_->add_playback(name);
    }
    if (!sound_->write(error))
        return false;
    sound_->apply_to_this_process();
    return true;
}

bool sound_fixture::set_up_broken(QString &error)
{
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
