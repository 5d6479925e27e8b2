#include "level_input.h"

#include "peak.h"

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
constexpr int host_buffers = 4;
constexpr int host_periods = 32; // of the 4-buffer host buffer: 128 frames each
constexpr long period_frames = level_input::CHUNK * host_buffers / host_periods;

std::string pa_text(PaError err)
{
    return std::string("PortAudio: ") + Pa_GetErrorText(err);
}

// A read that waits for the rest of its buffer wakes at every period that
// comes in, five or six times a buffer. Sleeping through all but the last
// period of what is still missing, and leaving that one to the read, wakes
// twice and still returns as soon as the buffer's last frame is there.
void sleep_through_missing_periods(long available)
{
    const long frames = static_cast<long>(level_input::CHUNK) - available - period_frames;
    if (frames > 0)
        std::this_thread::sleep_for(
            std::chrono::nanoseconds(static_cast<std::int64_t>(frames * 1e9 / level_input::RATE)));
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
    // loses no audio, in periods of 128 frames (5.8 ms). Given 1024 frames
    // per buffer, PortAudio's ALSA host makes the period 1024 frames too and
    // wakes a waiting read only once a whole period more has arrived: a read
    // that finds part of a buffer there (the loop reads every 19 ms, buffers
    // fill every 46.5 ms) then returns up to a buffer late. With short
    // periods it returns within 5.8 ms of the buffer's last frame. Every
    // read still takes CHUNK frames.
    PaStreamParameters input{};
    input.device = device_;
    input.channelCount = CHANNELS;
    input.sampleFormat = FORMAT;
    input.suggestedLatency = host_buffers * CHUNK / RATE;
#ifdef KELMORA_ALSA_PERIODS
    PaAlsa_SetNumPeriods(host_periods);
#endif

    // Blocking reads: no callback, the loop pulls each buffer itself.
    err = Pa_OpenStream(&stream, &input, nullptr, RATE, paFramesPerBufferUnspecified, paNoFlag,
                        nullptr, nullptr);
    if (err == paNoError)
        err = Pa_StartStream(stream);
    if (err != paNoError) {
        error = "Die Soundkarte " + std::to_string(device_) + " (" + info->name +
                ") lässt sich nicht mit 2 Kanälen, 16 Bit und 22000 Hz zum Aufnehmen öffnen (" +
                pa_text(err) + ").";
        close();
        return false;
    }
    listened_ = true;
    return true;
}

bool level_input::read_peak(int &vol, std::string &error)
{
    if (stream == nullptr) {
        error = "die Aufnahme ist nicht offen.";
        return false;
    }
    // Ask first whether the card still answers: PortAudio 19.6's blocking
    // read loops for ever, inside the read, when the first look at a
    // freshly opened card fails (a card pulled between open and read).
    const long available = Pa_GetStreamReadAvailable(stream);
    if (available >= 0)
        sleep_through_missing_periods(available);
    const PaError err = available < 0 ? static_cast<PaError>(available)
                                      : Pa_ReadStream(stream, data_chunk.data(), CHUNK);
    // An overflow means older audio was lost, not that this buffer is bad.
    if (err != paNoError && err != paInputOverflowed) {
        error = "Lesen von der Soundkarte " + std::to_string(device_) + " fehlgeschlagen (" +
                pa_text(err) + "); neuer Versuch jede Sekunde.";
        return false;
    }
    vol = peak_of(data_chunk);
    return true;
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
