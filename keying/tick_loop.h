#pragma once

#include "keying_controller.h"
#include "one_shot_timer.h"
#include "station_link.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

namespace kelmora {

// The keying loop on the event loop's one-shot timer: read a buffer, decide,
// set the lines, tell the window, sleep 1 ms, re-arm 18 ms later.
//
// A failed read or line change does not stop the loop: the lines are cleared
// as far as the port still answers, the fault is reported once (and its end
// too), and a dead capture device is reopened about once a second.
class tick_loop : public QObject {
    Q_OBJECT
public:
    tick_loop(keying_controller controller, peak_source &audio, ptt_switch &lines,
              QObject *parent = nullptr);

    // Arms the first loop 1 ms from now.
    void start();
    // One loop; normally run by the timer.
    void update();

    const keying_controller &controller() const { return controller_; }

signals:
    void reported(kelmora::tick_outcome outcome, int vol);
    // A German description of the fault in force, or empty once it is over.
    void fault_changed(const QString &fault);

private:
    void clear_lines_after_fault();
    void publish_fault();
    bool capture_ready();

    keying_controller controller_;
    peak_source &audio_;
    ptt_switch &lines_;
    one_shot_timer timer_;
    QString capture_fault_;   // set while the sound card fails
    QString line_fault_;      // set while the PTT lines fail
    QString published_fault_; // what fault_changed last said
    bool capture_failed_ = false;
    QElapsedTimer since_reopen_;
    std::string error_; // reused so that a loop allocates nothing
};

} // namespace kelmora
