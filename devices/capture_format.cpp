/*
 * Decides which rate and channel count a capture stream gets. open_in_some_format tries the
 * preferred format and then the candidates from own_formats, moving on only while refuses_format
 * says that the format was at fault; loop_frames then scales the loop to the chosen rate.
 */
#include "capture_format.h"

#include <algorithm>
#include <cmath>

namespace kelmora {

namespace {
constexpr double rates_to_try[] = {48000, 44100, 32000, 16000, 8000};
} // namespace

bool refuses_format(PaError err)
{
    return err == paInvalidSampleRate || err == paInvalidChannelCount;
}

unsigned long loop_frames(const capture_format &format)
{
    // Rounded, not cut off: 44100 Hz gives 2052.65, so 2053 frames.
    return static_cast<unsigned long>(std::lround(1024 * format.rate / first_format.rate));
}

std::string format_text(const capture_format &format)
{
    return std::to_string(std::lround(format.rate)) + " Hz, " + std::to_string(format.channels) +
           (format.channels == 1 ? " Kanal" : " Kanäle");
}

std::vector<capture_format> own_formats(const PaDeviceInfo &info)
{
    std::vector<capture_format> formats;
    if (info.maxInputChannels <= 0)
        return formats;
    const int channels = std::min(info.maxInputChannels, 2);
    const auto add = [&](double rate) {
        const capture_format format{rate, channels};
        // Skips a missing default rate, the format already refused, and repeats: a stereo card
        // with default 44100 yields 44100, 48000, 32000, 16000, 8000. On a mono card 22000 Hz
        // differs from first_format and may be tried.
        if (rate > 0 && format != first_format &&
            std::find(formats.begin(), formats.end(), format) == formats.end())
            formats.push_back(format);
    };
    add(info.defaultSampleRate);
    for (const double rate : rates_to_try)
        add(rate);
    return formats;
}

PaError open_in_some_format(const PaDeviceInfo &info,
                            const std::function<PaError(const capture_format &)> &attempt,
                            capture_format &opened)
{
    const PaError first = attempt(first_format);
    if (first == paNoError) {
        opened = first_format;
        return paNoError;
    }
    if (!refuses_format(first))
        return first;
    for (const capture_format &format : own_formats(info)) {
        const PaError err = attempt(format);
        if (err == paNoError) {
            opened = format;
            return paNoError;
        }
        // A busy or vanished device ends the search with its own error; further attempts would
        // only hide it.
        if (!refuses_format(err))
            return err;
    }
    return first;
}

} // namespace kelmora
