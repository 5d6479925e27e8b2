#pragma once

#include "station_link.h"

#include <portaudio.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace kelmora {

// The capture stream from the chosen sound card, one peak per loop.
class level_input : public peak_source {
public:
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

    bool read_peak(int &vol, std::string &error) override;
    bool reopen(std::string &error) override;

private:
    static constexpr long stalled = -1; // wait_for_buffer: the card stopped delivering

    void close();
    // Waits until a whole buffer is there, but never past a deadline; what
    // is available then, a PortAudio error (negative), or `stalled`.
    long wait_for_buffer(long available);

    int device_;
    PaStream *stream = nullptr;
    bool initialised_ = false;
    std::string opened_name_; // the device's name: at the first open, or as found
    bool listened_ = false;   // opened at least once
    std::array<std::int16_t, CHUNK * CHANNELS> data_chunk{};
    bool fresh_stream_ = false;                           // no buffer read since the stream started
    std::chrono::steady_clock::time_point next_complete_; // when the next buffer should be there
};

} // namespace kelmora
