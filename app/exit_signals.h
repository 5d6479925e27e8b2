#pragma once

#include <QObject>

namespace kelmora {

// Turns SIGINT, SIGTERM and SIGHUP into a quit of the event loop, so that
// the program ends the ordinary way and runs what follows its event loop
// (in Kelmora: clearing the PTT lines).
//
// A second of these signals while the first is still pending ends the
// process at once: whatever keeps the event loop from quitting, the user
// can always take the station off the air. The emergency hook runs first
// (it must be async-signal-safe), then _exit; the kernel closes the port
// and, with HUPCL set, drops the lines.
class exit_signals : public QObject {
    Q_OBJECT
public:
    using emergency_hook = void (*)() noexcept;

    explicit exit_signals(QObject *parent = nullptr);
    ~exit_signals() override;

    static void set_emergency_hook(emergency_hook hook);
    // Whether a terminating signal has come; from any thread.
    static bool quit_requested();
};

} // namespace kelmora
