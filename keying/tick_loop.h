#pragma once

#include "keying_controller.h"
#include "one_shot_timer.h"
#include "station_link.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

namespace kelmora {

class tick_watchdog;

// The keying loop on the event loop's one-shot timer: read a buffer, decide,
// set the lines, tell the window, sleep 1 ms, re-arm 18 ms later.
//
// A failed read or line change does not stop the loop: the lines are cleared
// as far as the port still answers, the fault is reported once (and its end
// too), and a dead capture device is reopened about once a second. A window
// that showed PTT on is told the transmitter is released.
class tick_loop : public QObject {
    Q_OBJECT
public:
    tick_loop(keying_controller controller, peak_source &audio, ptt_switch &lines,
              QObject *parent = nullptr);

    // Arms the first loop 1 ms from now.
    void start();
    // Stops the timer: no loop runs after this.
    void stop();
    // One loop; normally run by the timer.
    void update();

    // Told after every loop that the loop came round, and whether PTT is on.
    void set_watchdog(tick_watchdog *watchdog) { watchdog_ = watchdog; }

    const keying_controller &controller() const { return controller_; }

signals:
    void reported(kelmora::tick_outcome outcome, int vol);
    // A German description of the fault in force, or empty once it is over.
    void fault_changed(const QString &fault);

private:
    void capture_failed();
    void set_lines(tick_outcome outcome, int vol);
    void release_after_fault();
    void publish_fault();
    bool capture_ready();

    keying_controller controller_;
    peak_source &audio_;
    ptt_switch &lines_;
    tick_watchdog *watchdog_ = nullptr;
    one_shot_timer timer_;
    QString capture_fault_;   // set while the sound card fails
    QString line_fault_;      // set while the PTT lines fail
    QString hang_fault_;      // set from a loop the watchdog cut short to the next keying
    QString published_fault_; // what fault_changed last said
    bool capture_failed_ = false;
    bool ptt_may_be_on_ = false; // keyed, or a clearing that failed
    bool shown_keyed_ = false;   // the window's last report was keyed
    int last_vol_ = 0;           // the peak the window shows
    QElapsedTimer since_reopen_;
    std::string error_; // reused so that a loop allocates nothing
};

} // namespace kelmora
