#pragma once

#include "cat_session.h"
#include "station_link.h"

#include <memory>
#include <string>
#include <thread>

namespace kelmora {

struct cat_link; // what the worker shares with the loop (ptt_cat.cpp)

// PTT through the radio's CAT interface, with Hamlib: one command to the rig
// each time the wanted state changes, never one a loop.
//
//   keyed     -> PTT on   (sent once; later key() calls send nothing)
//   released  -> PTT off  (likewise)
//   opened    -> PTT off, confirmed by the rig before open() returns
//   rig fails -> key()/unkey() report it; the rig is closed, reopened about
//                once a second, and PTT switched off before anything else
//   rig keeps -> a PTT read back other than the one commanded (a backend
//   other PTT    that reports success for a command nobody answered, a
//                hand microphone, the rig's own time-out) is a fault too:
//                PTT off is commanded again about once a second until the
//                rig reads back off
//   destroyed -> PTT off, as far as the rig answers within a few seconds
//
// The rig is driven by a worker thread: key() and unkey() only record what
// is wanted and wake it, so a slow rig never stalls the keying loop. Unlike
// DTR and RTS, the kernel cannot drop a PTT that a CAT command set: if
// Kelmora dies keyed, the rig's own transmit time-out is what is left.
class ptt_cat : public ptt_switch {
public:
    // The worker waits this long between commands before it asks whether
    // the rig is still there, and between attempts to reopen it.
    static constexpr int check_every_ms = 1000;
    static constexpr int reopen_every_ms = 1000;
    // release_now() waits this long for the rig to confirm PTT off.
    static constexpr int release_wait_ms = 500;
    // open() gives up on a rig that has not answered by then; the destructor
    // waits this long for PTT off and the close.
    static constexpr int open_wait_ms = 10000;
    static constexpr int close_wait_ms = 2000;

    explicit ptt_cat(cat_rig rig);
    ~ptt_cat() override;
    ptt_cat(const ptt_cat &) = delete;
    ptt_cat &operator=(const ptt_cat &) = delete;

    // Opens the rig and switches PTT off; false (error set, in German) if the
    // model is unknown, the rig cannot be opened or does not confirm PTT off.
    bool open(std::string &error);
    // Never block: false (error set) while the rig fails, else true.
    bool key(std::string &error) override;
    bool unkey(std::string &error) override;
    // For a watchdog thread or the emergency end, once open() has returned:
    // wants PTT off, wakes the worker, and waits up to release_wait_ms
    // (without a lock) until the rig confirmed PTT off and read it back.
    // False if it did not, or no rig is open. Not for a signal handler.
    bool release_now() noexcept override;
    // While the rig fails: whether it had confirmed PTT off, with no PTT
    // on sent since, before it stopped answering.
    bool off_despite_fault() const override;
    // PTT off and the rig closed, waiting up to close_wait_ms; true only if
    // the rig confirmed PTT off.
    bool close() override;

    // For the settings check and the window: whether Hamlib knows the model
    // number, and its name as Hamlib gives it ("Yaesu FT-991", empty if
    // unknown).
    static bool model_exists(int model) { return cat_session::model_exists(model); }
    static std::string model_name(int model) { return cat_session::model_name(model); }
    static bool model_on_serial_line(int model) { return cat_session::model_on_serial_line(model); }
    // Why this build of Kelmora cannot key by CAT, for the settings check;
    // empty where it can.
    static std::string missing_from_this_build();

private:
    bool want(bool on, std::string &error);

    cat_rig rig_;
    std::shared_ptr<cat_link> link_;
    std::thread worker_;
    bool closed_ = false;
};

} // namespace kelmora
