#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelmora::testbench {

// The capture format Kelmora reads: one buffer is one loop of the keying
// loop, 1024 frames of 2 interleaved signed 16-bit channels at 22000 Hz.
constexpr int buffer_frames = 1024;
constexpr int channels = 2;
constexpr int rate = 22000;
constexpr int buffer_samples = buffer_frames * channels;
constexpr int buffer_bytes = buffer_samples * 2;

using buffer = std::vector<std::int16_t>;

// A card's capture format. Kelmora's own unless a test says else: a card
// that refuses it is read in its own, and one loop then takes
// round(1024 × rate / 22000) frames, the same 46.5 ms.
struct card_format {
    int rate = testbench::rate;
    int channels = testbench::channels;

    int loop_frames() const;
    int loop_samples() const { return loop_frames() * channels; }
    int frame_bytes() const { return 2 * channels; }
    bool is_kelmoras() const { return rate == testbench::rate && channels == testbench::channels; }
};

// A buffer whose largest signed sample is exactly `peak` (-32768..32767).
// A peak of 0 or more is a square wave between peak and -peak (so the
// negative half does not count, as in the level meter); a negative peak is a
// flat offset, every sample the same. One loop's samples in `format`.
buffer buffer_with_peak(int peak, card_format format = {});

// The audio a virtual capture device plays, laid out buffer by buffer: one
// buffer a loop, in the format the card is read in.
class capture_audio {
public:
    explicit capture_audio(card_format format = {}) : format_(format) {}

    // Appends `count` buffers of the given peak.
    capture_audio &add(int peak, int count = 1);
    capture_audio &add(const buffer &samples);
    // One buffer per letter: 'L' (loud) gets loud_peak, '.' (quiet)
    // quiet_peak; anything else is skipped, so "LLL.LLL" or "LL LL" read well.
    capture_audio &pattern(std::string_view letters, int loud_peak, int quiet_peak);

    // The peaks of the buffers so far, in order (padding not included).
    const std::vector<int> &peaks() const { return peaks_; }

    // The raw file contents (S16_LE) with `padding` buffers of silence at the
    // end (at least 4096 frames of it). The capture plugin repeats the last
    // 2048 frames of its file once it runs out, so silence there keeps the end
    // of the pattern from repeating.
    QByteArray raw(int padding = default_padding) const;
    bool write(const QString &path, QString &error, int padding = default_padding) const;

    static constexpr int default_padding = 4;

private:
    card_format format_;
    std::vector<std::int16_t> samples_;
    std::vector<int> peaks_;
};

} // namespace kelmora::testbench
