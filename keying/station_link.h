#pragma once

#include <string>

namespace kelmora {

// What the keying loop needs of the station: one peak per loop from the sound
// card, and a PTT output (the DTR/RTS lines of a serial port, or the radio's
// CAT interface). The real ones live in station/; tests put their own behind
// these.

class peak_source {
public:
    virtual ~peak_source() = default;
    // Waits until one buffer is there, but not for ever: false (and error
    // set) if the read failed or the card stopped delivering.
    virtual bool read_peak(int &vol, std::string &error) = 0;
    // Tries to get a failed capture device going again.
    virtual bool reopen(std::string &error) = 0;
};

class ptt_switch {
public:
    virtual ~ptt_switch() = default;
    // PTT on (lines: DTR, then RTS) and off; false (error set) while the
    // output fails. Lines: true only once the port confirmed it. CAT: the
    // change is sent to the rig off this thread, and a rig that does not
    // confirm it makes the next call fail.
    virtual bool key(std::string &error) = 0;
    virtual bool unkey(std::string &error) = 0;
    // Takes the transmitter off the air from another thread, for the
    // watchdog when the event loop hangs, and for the end of the program:
    // no lock, no allocation. True only once the output confirmed PTT off.
    // Lines: the two ioctls, async-signal-safe, so a signal handler may
    // call it too. CAT: waits up to half a second for the rig's answer,
    // never in a signal handler.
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
