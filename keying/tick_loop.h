#pragma once

#include "keying_controller.h"
#include "one_shot_timer.h"
#include "station_link.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace kelmora {

class tick_watchdog;

// One transmission, from PTT on to PTT off, for the log.
struct transmission {
    enum class end { quiet, time_out, fault, program_end };
    QDateTime began; // local time of PTT on
    qint64 ms = 0;   // how long PTT was on
    int peak = 0;    // the loudest keyed loop's peak
    end why = end::quiet;
};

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
    // Transmit time-out: PTT is on for `seconds` at most (0: no limit) from
    // the keying that starts a transmission until a quiet run (a loop the
    // rules release) ends it; a fault in between does not start the count
    // again. Once the time is up PTT stays off until that quiet run.
    void set_time_out(double seconds) { time_out_ms_ = static_cast<qint64>(seconds * 1000); }
    // What fault messages of the PTT output start with.
    void set_ptt_name(const QString &name) { ptt_name_ = name; }
    // The program ends: a transmission still on is told as ended.
    void finish();

    const keying_controller &controller() const { return controller_; }

signals:
    void reported(kelmora::tick_outcome outcome, int vol);
    // A loop that would key after the time-out: PTT stays off.
    void timed_out(int vol);
    // The time-out has just taken PTT off (once per time-out, after the
    // lines were cleared).
    void time_ran_out();
    void transmission_ended(const kelmora::transmission &t);
    // A German description of the fault in force, or empty once it is over.
    void fault_changed(const QString &fault);

private:
    using clock = std::chrono::steady_clock;
    void capture_failed();
    void act_on(tick_outcome outcome, int vol, bool just_timed_out);
    bool time_is_up() const;
    void begin_transmission(clock::time_point at, int vol);
    void end_transmission(transmission::end why, clock::time_point at = clock::now());
    bool learn_of_watchdog_release();
    void release_after_fault(clock::time_point at = clock::now());
    void publish_fault();
    bool capture_ready();

    keying_controller controller_;
    peak_source &audio_;
    ptt_switch &lines_;
    tick_watchdog *watchdog_ = nullptr;
    one_shot_timer timer_;
    QString capture_fault_; // set while the sound card fails
    QString ptt_name_ = QStringLiteral("PTT-Leitungen");
    QString line_fault_;      // set while the PTT lines fail
    QString hang_fault_;      // set from a loop the watchdog cut short to the next keying
    QString published_fault_; // what fault_changed last said
    bool capture_failed_ = false;
    bool ptt_may_be_on_ = false; // keyed, or a clearing that failed
    bool shown_keyed_ = false;   // the window's last report was keyed
    int last_vol_ = 0;           // the peak the window shows
    qint64 time_out_ms_ = 0;     // 0: no limit
    bool timed_out_ = false;     // PTT held off until the next release
    bool transmitting_ = false;  // between PTT on and PTT off, for the log
    transmission current_;
    // Monotonic: a loop is not exactly 1024/22000 s.
    clock::time_point on_since_;                 // this transmission's PTT on
    std::optional<clock::time_point> tot_since_; // the time-out's count, from its first PTT on
    QElapsedTimer since_reopen_;
    std::string error_; // reused so that a loop allocates nothing
};

} // namespace kelmora
