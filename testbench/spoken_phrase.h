#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace kelmora::testbench {

// German speech for the simulated station, made at run time with espeak-ng
// and converted by sox to what Kelmora reads (2 ch, S16_LE, 22000 Hz).
struct spoken_phrase {
    struct part {
        QString text;
        double from_s = 0; // first and last sound of the part, from the
        double to_s = 0;   // start of the audio
    };
    QByteArray raw;
    std::vector<part> parts;
    double seconds = 0;
};

// Speaks `texts` one after another with `pause_s` of silence between them
// (half a second before the first, `pause_s` after the last), working in
// `dir`. A part's extent is where its samples reach `loud_level`. False
// (error set) if a tool is missing or fails; each runs at most 30 s.
bool speak(const QStringList &texts, double pause_s, int loud_level, const QString &dir,
           spoken_phrase &out, QString &error);

} // namespace kelmora::testbench
