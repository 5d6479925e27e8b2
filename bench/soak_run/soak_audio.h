#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace kelmora::bench {

// Speech-like audio for the soak, laid out in blocks of one capture buffer
// (1024 frames, 2 ch, S16_LE, 22000 Hz): bursts of sound ("syllables") of
// varied length and loudness, short gaps inside a sentence and long pauses
// between sentences, with silence at both ends.
//
// Loudness is exact at every frame, so what a loop of Kelmora sees follows
// from where its buffer falls: every frame of a burst has a sample of at
// least `loud_at_least`, every sample of a gap or pause lies within
// ±`quiet_at_most`. A buffer that overlaps a burst by a single frame is loud.
struct soak_audio {
    static constexpr int block_frames = 1024;
    static constexpr int loud_at_least = 1100;
    static constexpr int quiet_at_most = 300;

    std::vector<bool> loud; // one entry a block
    QByteArray raw;
    double seconds() const { return double(loud.size()) * block_frames / 22000; }
};

// Lengths are chosen so that no burst or gap sits at the edge of the keying
// rules it is meant for (see soak_audio.cpp): `key_after` is the loud loop
// of an unbroken run that keys (floor(s/2) + 1), `release_after` the quiet
// loop that releases (ceil(a/2), at least 1).
soak_audio make_soak_audio(double seconds, int key_after, int release_after, std::uint32_t seed);

} // namespace kelmora::bench
