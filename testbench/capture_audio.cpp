/*
 * Builds the sound a simulated card plays and remembers the peak of each loop, so a test can
 * compare what was heard with what was meant. Every add() ends in the overload that takes samples,
 * which keeps samples_ at exactly one loop per entry of peaks_. raw() and write() turn that into
 * file contents and leave the object unchanged, so more can be added afterwards.
 */
#include "capture_audio.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace kelmora::testbench {

int card_format::loop_frames() const
{
    // At 48000 Hz this is 1024 × 48000 / 22000 = 2234.18, so 2234 frames.
    return static_cast<int>(std::lround(double(buffer_frames) * rate / testbench::rate));
}

buffer buffer_with_peak(int peak, card_format format)
{
    const int count = format.loop_samples();
    peak = std::clamp(peak, -32768, 32767);
    if (peak < 0)
        return buffer(count, static_cast<std::int16_t>(peak));
    buffer samples(count);
    // The sign changes every 16 interleaved samples, which is 8 frames in stereo. The first run is
    // positive, so the maximum is exactly peak.
    for (int n = 0; n < count; ++n)
        samples[n] = static_cast<std::int16_t>((n / 16) % 2 == 0 ? peak : -peak);
    return samples;
}

capture_audio &capture_audio::add(int peak, int count)
{
    const buffer samples = buffer_with_peak(peak, format_);
    for (int n = 0; n < count; ++n)
        add(samples);
    return *this;
}

capture_audio &capture_audio::add(const buffer &samples)
{
    const auto loop = static_cast<std::size_t>(format_.loop_samples());
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    // Pad or cut to a whole buffer, so that buffer k is always loop k.
    samples_.resize(peaks_.size() * loop + loop, 0);
    const auto first = samples_.end() - static_cast<std::ptrdiff_t>(loop);
    // Measured on what was stored, after padding: a short buffer of negative samples has peak 0,
    // from the zeros that fill it up.
    peaks_.push_back(*std::max_element(first, samples_.end()));
    return *this;
}

capture_audio &capture_audio::pattern(std::string_view letters, int loud_peak, int quiet_peak)
{
    for (const char letter : letters) {
        if (letter == 'L')
            add(loud_peak);
        else if (letter == '.')
            add(quiet_peak);
    }
    return *this;
}

QByteArray capture_audio::raw(int padding) const
{
    const int frames = format_.loop_frames();
    // Rounded up to whole buffers: 1024 frames need 4 and 2234 need 2. A padding of 0 stays none.
    if (padding > 0)
        padding = std::max(padding, (4096 + frames - 1) / frames);
    QByteArray bytes(
        static_cast<qsizetype>(samples_.size() + std::size_t(padding) * format_.loop_samples()) * 2,
        '\0');
    auto *out = reinterpret_cast<std::int16_t *>(bytes.data());
    for (const std::int16_t sample : samples_)
        qToLittleEndian(sample, out++);
    return bytes;
}

bool capture_audio::write(const QString &path, QString &error, int padding) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(raw(padding)) < 0) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace kelmora::testbench
