#pragma once

#include <portaudio.h>

#include <functional>
#include <string>
#include <vector>

namespace kelmora {

// The rate and channel count a capture stream is opened in; samples are
// always 16-bit (PortAudio converts a card's 24- or 32-bit samples).
// Kelmora asks for 2 channels at 22000 Hz first. A sound server converts
// any card to that, but a card read as itself (ALSA's hw:, as a station
// service must) takes only what its codec does: the USB codecs of radio
// interfaces capture one or two channels at 44100 or 48000 Hz.
struct capture_format {
    double rate = 22000;
    int channels = 2;

    bool operator==(const capture_format &) const = default;
};

inline constexpr capture_format first_format{22000, 2};

// Frames of one loop: the 46.5 ms that 1024 frames are at 22000 Hz, at
// this rate (48000 Hz: 2234, 44100: 2053, 16000: 745, 8000: 372).
unsigned long loop_frames(const capture_format &format);

// "48000 Hz, 1 Kanal", "44100 Hz, 2 Kanäle".
std::string format_text(const capture_format &format);

// The card's own formats, to try in this order when it refuses the first:
// its default rate, then 48000, 44100, 32000, 16000 and 8000 Hz, with 2
// channels if it has them, else 1. None for a device that cannot capture.
std::vector<capture_format> own_formats(const PaDeviceInfo &info);

// What PortAudio answers for a format the device cannot take (its rate or
// its channel count), as opposed to a device that is busy, gone or broken,
// which another format does not mend.
bool refuses_format(PaError err);

// Opens in the first format; if the device refuses that for its rate or its
// channel count, in its own formats one after the other. `attempt` opens (or
// tests) one format. paNoError with `opened` set, or the error of the
// first format: that is the one the operator can act on.
PaError open_in_some_format(const PaDeviceInfo &info,
                            const std::function<PaError(const capture_format &)> &attempt,
                            capture_format &opened);

} // namespace kelmora
