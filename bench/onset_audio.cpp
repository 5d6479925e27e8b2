#include "onset_audio.h"

#include <QtEndian>

namespace kelmora::bench {

namespace {
constexpr int rate = 22000;
constexpr int buffer = 1024;
constexpr int frame_bytes = 4;
// 769 half waves of 8 frames, so that the first and the last frame of a
// burst are loud (a negative sample is quiet for the peak).
constexpr std::int64_t half_wave = 8;
constexpr std::int64_t burst_frames = 6 * buffer + half_wave;
constexpr std::int64_t gap_frames = 16 * buffer;
} // namespace

QByteArray silence(double seconds)
{
    return QByteArray(static_cast<qsizetype>(seconds * rate) * frame_bytes, '\0');
}

onset_audio make_onset_audio(int bursts, int step, int loud)
{
    onset_audio audio;
    const std::int64_t first = rate; // a second of silence to settle
    const std::int64_t frames = first + bursts * (gap_frames + step) + gap_frames;
    audio.raw = QByteArray(static_cast<qsizetype>(frames) * frame_bytes, '\0');
    auto *samples = reinterpret_cast<std::int16_t *>(audio.raw.data());
    for (int k = 0; k < bursts; ++k) {
        const std::int64_t onset = first + k * (gap_frames + step);
        audio.onset_frames.push_back(onset);
        audio.release_frames.push_back(onset + burst_frames);
        // A square wave of 1.4 kHz: every loud buffer peaks at `loud`.
        for (std::int64_t f = onset; f < onset + burst_frames; ++f) {
            const auto sample =
                static_cast<std::int16_t>(((f - onset) / half_wave) % 2 == 0 ? loud : -loud);
            qToLittleEndian(sample, samples + 2 * f);
            qToLittleEndian(sample, samples + 2 * f + 1);
        }
    }
    return audio;
}

} // namespace kelmora::bench
