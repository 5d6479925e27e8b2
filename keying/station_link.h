#pragma once

#include <string>

namespace kelmora {

// What the keying loop needs of the station: one peak per loop from the sound
// card, and the two PTT control lines. The real ones live in station/; tests
// put their own behind these.

class peak_source {
public:
    virtual ~peak_source() = default;
    // Blocks until one buffer is there; false (and error set) if the read failed.
    virtual bool read_peak(int &vol, std::string &error) = 0;
    // Tries to get a failed capture device going again.
    virtual bool reopen(std::string &error) = 0;
};

class ptt_switch {
public:
    virtual ~ptt_switch() = default;
    virtual bool key(std::string &error) = 0;   // DTR on, then RTS on
    virtual bool unkey(std::string &error) = 0; // DTR off, then RTS off
    // Takes the transmitter off the air from any thread, even a signal
    // handler's: no lock, no allocation, no waiting. For the watchdog, when
    // the event loop hangs. False if it could not even be tried.
    virtual bool release_now() noexcept = 0;
    // PTT off for good as the program ends, and the output closed; true
    // only if the output confirmed PTT off.
    virtual bool close()
    {
        std::string error;
        return unkey(error);
    }
};

} // namespace kelmora
