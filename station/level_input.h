#pragma once

#include "capture_format.h"
#include "station_link.h"

#include <portaudio.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora {

// The capture stream from the chosen sound card, one peak per loop.
class level_input : public peak_source {
public:
    // The format asked for first. A card that refuses it is opened in its
    // own (capture_format.h), and a loop then reads the frames of the same
    // 46.5 ms at that rate, so the loop and its counters keep their pace.
    static constexpr PaSampleFormat FORMAT = paInt16;
    static constexpr int CHANNELS = 2;
    static constexpr double RATE = 22000;
    static constexpr unsigned long CHUNK = 1024; // frames a read, one loop: about 46.5 ms

    // `name`: the name device `device` must have, from a search by name just
    // before; empty: whatever name it has at the first open.
    explicit level_input(int device, std::string name = {});
    ~level_input() override;
    level_input(const level_input &) = delete;
    level_input &operator=(const level_input &) = delete;

    // Starts PortAudio, opens device c for input only and starts it.
    bool open(std::string &error);
    // What the stream was opened in; valid after a successful open.
    const capture_format &format() const { return format_; }
    // The device's name, as PortAudio gave it at the first open.
    const std::string &name() const { return opened_name_; }

    bool read_peak(int &vol, std::string &error) override;
    bool reopen(std::string &error) override;

private:
    // wait_for_buffer: no whole buffer by the deadline; the card stopped
    // delivering, or at the last look it said only that it had overflowed.
    static constexpr long stalled = -1;
    static constexpr long overflowing = -2;

    void close();
    // Waits until a whole buffer is there, but never past a deadline; what
    // is available then, a PortAudio error (negative), `stalled` or
    // `overflowing`.
    long wait_for_buffer(long available);
    std::chrono::steady_clock::duration frames_time(long frames) const;

    int device_;
    PaStream *stream = nullptr;
    bool initialised_ = false;
    std::string opened_name_; // the device's name: at the first open, or as found
    bool listened_ = false;   // opened at least once
    capture_format format_;
    long frames_ = CHUNK; // a read, one loop
    std::chrono::steady_clock::duration buffer_time_{};
    std::vector<std::int16_t> data_chunk;                 // one loop's frames, all channels
    bool fresh_stream_ = false;                           // no buffer read since the stream started
    std::chrono::steady_clock::time_point next_complete_; // when the next buffer should be there
};

} // namespace kelmora
