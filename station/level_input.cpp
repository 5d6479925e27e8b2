#include "level_input.h"

#include "peak.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#if __has_include(<pa_linux_alsa.h>)
#include <pa_linux_alsa.h>
#define KELMORA_ALSA_PERIODS 1
#endif

namespace kelmora {

namespace {
using clock = std::chrono::steady_clock;

constexpr int host_buffers = 4;
constexpr int host_periods = 32; // of the 4-buffer host buffer: 128 frames each at 22000 Hz

// A card that stops delivering is a fault once its buffer is this many
// buffers past the time its last frame was due (about 93 ms, at any rate).
// The first buffer after an open gets longer, as a sound server takes a
// while to start a stream.
constexpr int stall_buffers = 2;
constexpr clock::duration start_allowance = std::chrono::milliseconds(400);
// How often to look again while the last period of a buffer is still on its
// way: short enough to add little to the keying latency; and how long
// before the buffer is expected the first look comes.
constexpr clock::duration look_again = std::chrono::microseconds(500);
constexpr clock::duration look_ahead = std::chrono::microseconds(500);
// A card that still says it overflowed after PortAudio restarted it is
// asked less often: PortAudio prints a line on stderr for each answer.
constexpr clock::duration look_after_overflow = std::chrono::milliseconds(10);

std::string pa_text(PaError err)
{
    return std::string("PortAudio: ") + Pa_GetErrorText(err);
}
} // namespace

level_input::level_input(int device, std::string name)
    : device_(device), opened_name_(std::move(name))
{
}

level_input::~level_input()
{
    close();
}

bool level_input::open(std::string &error)
{
    PaError err = Pa_Initialize();
    if (err != paNoError) {
        error = "Das Audiosystem lässt sich nicht starten (" + pa_text(err) + ").";
        return false;
    }
    initialised_ = true;

    const PaDeviceInfo *info = device_ < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(device_) : nullptr;
    if (info == nullptr) {
        error = "Eine Soundkarte mit dem Index " + std::to_string(device_) + " gibt es nicht.";
        return false;
    }

    // Device numbers follow the devices present: if a card is pulled, the
    // ones after it move up. A reopen must not key from another input, nor
    // the first open from another than the one a search by name found.
    if (opened_name_.empty()) {
        opened_name_ = info->name;
    } else if (opened_name_ != info->name) {
        error = "Unter dem Index " + std::to_string(device_) + " steht jetzt „" + info->name +
                "“ statt „" + opened_name_ + "“" +
                (listened_ ? "; Kelmora wartet auf die eigene Soundkarte."
                           : ": die Soundkarten haben sich beim Start geändert.");
        return false;
    }

    // Host buffering: room for 4 buffers (about 186 ms), so a slow tick
    // loses no audio, in periods of an eighth of a buffer (5.8 ms). Given a
    // buffer's frames per buffer, PortAudio's ALSA host makes the period a
    // whole buffer too and wakes a waiting read only once a whole period
    // more has arrived: a read that finds part of a buffer there (the loop
    // reads every 19 ms, buffers fill every 46.5 ms) then returns up to a
    // buffer late. With short periods it returns within 5.8 ms of the
    // buffer's last frame. Every read still takes one loop's frames.
    PaStreamParameters input{};
    input.device = device_;
    input.sampleFormat = FORMAT;
    const auto attempt = [&](const capture_format &format) {
        input.channelCount = format.channels;
        input.suggestedLatency = host_buffers * double(loop_frames(format)) / format.rate;
#ifdef KELMORA_ALSA_PERIODS
        PaAlsa_SetNumPeriods(host_periods);
#endif
        // Blocking reads: no callback, the loop pulls each buffer itself.
        return Pa_OpenStream(&stream, &input, nullptr, format.rate, paFramesPerBufferUnspecified,
                             paNoFlag, nullptr, nullptr);
    };
    // The card's own format only if it refuses Kelmora's: a card behind a
    // sound server, or one that takes 22000 Hz, is read as it always was.
    err = open_in_some_format(*info, attempt, format_);
    if (err == paNoError)
        err = Pa_StartStream(stream);
    fresh_stream_ = true;
    next_complete_ = {};
    if (err != paNoError) {
        error = "Die Soundkarte " + std::to_string(device_) + " (" + info->name +
                ") lässt sich nicht mit 2 Kanälen, 16 Bit und 22000 Hz zum Aufnehmen öffnen" +
                (refuses_format(err) && !own_formats(*info).empty()
                     ? ", auch nicht mit 16 Bit in ihrem eigenen Format (ihrer Grundeinstellung "
                       "oder 48000, 44100, 32000, 16000 oder 8000 Hz; "
                     : " (") +
                pa_text(err) + ").";
        close();
        return false;
    }
    frames_ = static_cast<long>(loop_frames(format_));
    buffer_time_ = frames_time(frames_);
    data_chunk.assign(static_cast<std::size_t>(frames_ * format_.channels), 0);
    listened_ = true;
    return true;
}

bool level_input::read_peak(int &vol, std::string &error)
{
    if (stream == nullptr) {
        error = "die Aufnahme ist nicht offen.";
        return false;
    }
    // PortAudio's blocking read waits for ever on a card that simply stops
    // delivering (RF in a USB sound card, a paused sound server): its ALSA
    // host recovers and polls again without end. So the loop never waits
    // inside the read: it asks how much audio is there, waits for the rest
    // with a deadline, and reads only a buffer that is there already.
    long available = Pa_GetStreamReadAvailable(stream);
    // An overflow lost audio (PortAudio has started a card that stopped for
    // it again): what comes from now on is the next buffer, waited for like
    // any other, never the buffer before.
    if (available == paInputOverflowed)
        available = 0;
    if (available >= 0 && available < frames_)
        available = wait_for_buffer(available);
    if (available == stalled || available == overflowing) {
        error = "Die Soundkarte " + std::to_string(device_) + " (" + opened_name_ +
                (available == stalled ? ") liefert keinen Ton mehr"
                                      : ") meldet nur noch einen Überlauf und liefert keinen Ton") +
                "; neuer Versuch jede Sekunde.";
        return false;
    }
    // Whatever the read does not fill cannot count: the lowest sample is
    // never the peak of a buffer with anything in it, and the buffer before
    // never stands in for this one.
    std::fill(data_chunk.begin(), data_chunk.end(), INT16_MIN);
    const PaError err = available < 0 ? static_cast<PaError>(available)
                                      : Pa_ReadStream(stream, data_chunk.data(),
                                                      static_cast<unsigned long>(frames_));
    // An overflow here means that older audio was lost before this read,
    // which has taken a whole buffer that was there.
    if (err != paNoError && err != paInputOverflowed) {
        error = "Lesen von der Soundkarte " + std::to_string(device_) + " fehlgeschlagen (" +
                pa_text(err) + "); neuer Versuch jede Sekunde.";
        return false;
    }
    vol = peak_of(data_chunk);
    return true;
}

long level_input::wait_for_buffer(long available)
{
    // Audio comes in periods. The buffer is complete when the period with
    // its last frame arrives: at the earliest after the periods still
    // missing but one, at the latest after all of them.
    const clock::time_point asked = clock::now();
    const long missing = frames_ - available;
    const long period_frames = frames_ * host_buffers / host_periods;
    const clock::time_point earliest = asked + frames_time(missing - period_frames);
    const clock::time_point latest = asked + frames_time(missing);
    const clock::time_point deadline =
        latest + (fresh_stream_ ? start_allowance : stall_buffers * buffer_time_);
    fresh_stream_ = false;

    // Buffers complete one buffer time apart, so the last one's completion
    // says when this one is due; that saves looking again and again
    // through the last period. Deliveries jitter (a sound server's most),
    // so the first look comes a little before that time. Outside the window
    // the expectation is stale (the loop fell behind, or the card paused)
    // and the earliest time is taken.
    const bool expected_fits =
        next_complete_ >= earliest - look_ahead && next_complete_ <= latest + look_ahead;
    const clock::time_point wake =
        expected_fits ? std::max(earliest, next_complete_ - look_ahead) : earliest;
    if (wake > asked)
        std::this_thread::sleep_until(wake);

    for (bool first_look = true;; first_look = false) {
        available = Pa_GetStreamReadAvailable(stream);
        // Overflowed again: nothing to read yet, and no reason to give up
        // before the deadline; audio that comes is read.
        const bool overflowed = available == paInputOverflowed;
        if (overflowed)
            available = 0;
        if (available < 0)
            return available;
        const clock::time_point now = clock::now();
        if (available >= frames_) {
            // Found at the first look: it came at or before the wake-up, so
            // the next one is expected earlier, until a look finds it
            // missing. Found on a later look: it came within the last step;
            // the expectation follows a late buffer only a step at a time,
            // so that one late delivery does not make the next ones late.
            const clock::time_point following = (first_look ? wake : now) + buffer_time_;
            next_complete_ = expected_fits && !first_look
                                 ? std::min(following, next_complete_ + buffer_time_ + look_again)
                                 : following;
            return available;
        }
        if (now >= deadline) {
            next_complete_ = {};
            return overflowed ? overflowing : stalled;
        }
        std::this_thread::sleep_until(
            std::min(now + (overflowed ? look_after_overflow : look_again), deadline));
    }
}

clock::duration level_input::frames_time(long frames) const
{
    return std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / format_.rate));
}

bool level_input::reopen(std::string &error)
{
    // A fresh start of the library rescans the devices, so a USB sound card
    // that was pulled and plugged back in is found again.
    close();
    if (!open(error)) {
        error += " Neuer Versuch jede Sekunde.";
        return false;
    }
    return true;
}

void level_input::close()
{
    if (stream != nullptr) {
        Pa_AbortStream(stream);
        Pa_CloseStream(stream);
        stream = nullptr;
    }
    if (initialised_) {
        Pa_Terminate();
        initialised_ = false;
    }
}

} // namespace kelmora
