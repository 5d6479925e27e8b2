#pragma once

#include "capture_audio.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace kelmora::bench {

// Audio for the latency bench: bursts of a loud tone on silence. Burst k
// starts `step` frames later within its buffer than burst k-1, so that over
// 1024 / step bursts the onsets fall at every position inside a capture
// buffer, whatever the phase of the capture's buffers.
struct onset_audio {
    QByteArray raw;                           // S16_LE, in the card's format
    std::vector<std::int64_t> onset_frames;   // first loud frame of each burst
    std::vector<std::int64_t> release_frames; // first quiet frame after it
};

// Bursts of 6 buffers (279 ms) of peak `loud`, 16 buffers plus `step`
// frames apart (about 745 ms: long enough for Kelmora with s = 0, a = 0 to
// key and release), after a second of silence. A buffer is one loop's
// frames in `format`: 1024 at 22000 Hz, 2234 at 48000.
onset_audio make_onset_audio(int bursts, int step, int loud, testbench::card_format format = {});

} // namespace kelmora::bench
