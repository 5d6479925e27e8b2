#pragma once

#include <QObject>

#include <functional>

namespace kelmora {

// Turns SIGINT, SIGTERM and SIGHUP into a quit of the event loop, so that
// the program ends the ordinary way and runs what follows its event loop
// (in Kelmora: clearing the PTT lines).
//
// A second of these signals while the first is still pending ends the
// process at once: whatever keeps the event loop from quitting, the user
// can always take the station off the air. What runs first depends on the
// PTT output:
//   - an emergency hook (async-signal-safe, the lines' release) runs in the
//     handler itself, then _exit; the kernel closes the port and, with
//     HUPCL set, drops the lines;
//   - an emergency release that is not (CAT) runs on a thread of its own,
//     which the handler wakes through a pipe: PTT off, with the output's
//     own short deadline, a line saying so, then _exit;
//   - without either, _exit at once.
class exit_signals : public QObject {
    Q_OBJECT
public:
    using emergency_hook = void (*)() noexcept;
    using emergency_release = bool (*)() noexcept; // true: PTT confirmed off
    // The program's own end (PTT off, the last lines), given whether PTT is
    // already confirmed off; true: PTT confirmed off.
    using orderly_end = std::function<bool(bool off)>;

    explicit exit_signals(QObject *parent = nullptr);
    ~exit_signals() override;

    static void set_emergency_hook(emergency_hook hook);
    // Starts the thread that runs `release` after a second signal.
    static void set_emergency_release(emergency_release release);
    // Run at the end of the Windows session (logoff, shutdown), right after
    // PTT is released: Windows may end the process as soon as the session's
    // last message is answered, so the program ends inside it, with 0, or 1
    // if PTT was not confirmed off. Linux has no such message: never run
    // there.
    static void set_session_end(orderly_end end);
    // Whether a terminating signal has come; from any thread.
    static bool quit_requested();
};

} // namespace kelmora
