#include "onset_audio.h"

#include <QtEndian>

namespace kelmora::bench {

namespace {
constexpr std::int64_t half_wave = 8;
} // namespace

onset_audio make_onset_audio(int bursts, int step, int loud, testbench::card_format format)
{
    const std::int64_t buffer = format.loop_frames();
    // An odd number of half waves of 8 frames, just over 6 buffers (769 at
    // 22000 Hz), so that the first and the last frame of a burst are loud (a
    // negative sample is quiet for the peak).
    const std::int64_t half_waves = (6 * buffer + half_wave - 1) / half_wave;
    const std::int64_t burst_frames =
        (half_waves % 2 == 0 ? half_waves + 1 : half_waves) * half_wave;
    const std::int64_t gap_frames = 16 * buffer;
    const std::int64_t channels = format.channels;

    onset_audio audio;
    const std::int64_t first = format.rate; // a second of silence to settle
    const std::int64_t frames = first + bursts * (gap_frames + step) + gap_frames;
    audio.raw = QByteArray(static_cast<qsizetype>(frames) * format.frame_bytes(), '\0');
    auto *samples = reinterpret_cast<std::int16_t *>(audio.raw.data());
    for (int k = 0; k < bursts; ++k) {
        const std::int64_t onset = first + k * (gap_frames + step);
        audio.onset_frames.push_back(onset);
        audio.release_frames.push_back(onset + burst_frames);
        // A square wave of 1.4 kHz: every loud buffer peaks at `loud`.
        for (std::int64_t f = onset; f < onset + burst_frames; ++f) {
            const auto sample =
                static_cast<std::int16_t>(((f - onset) / half_wave) % 2 == 0 ? loud : -loud);
            for (std::int64_t c = 0; c < channels; ++c)
                qToLittleEndian(sample, samples + channels * f + c);
        }
    }
    return audio;
}

} // namespace kelmora::bench
