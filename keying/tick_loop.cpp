#include "tick_loop.h"

#include "ptt_state_text.h"
#include "tick_watchdog.h"

#include <QThread>

#include <algorithm>

namespace kelmora {

namespace {
constexpr int first_tick_ms = 1;
constexpr int rearm_ms = 18;
constexpr int reopen_every_ms = 1000;
} // namespace

tick_loop::tick_loop(keying_controller controller, peak_source &audio, ptt_switch &lines,
                     QObject *parent)
    : QObject(parent), controller_(controller), audio_(audio), lines_(lines)
{
    connect(&timer_, &one_shot_timer::fired, this, &tick_loop::update);
}

void tick_loop::start()
{
    timer_.start(first_tick_ms);
}

void tick_loop::stop()
{
    disconnect(&timer_, &one_shot_timer::fired, this, &tick_loop::update);
}

void tick_loop::update()
{
    int vol = 0;
    if (!capture_ready()) {
        // Still waiting to reopen the sound card: nothing to decide on.
    } else if (!audio_.read_peak(vol, error_)) {
        capture_failed();
    } else if (!learn_of_watchdog_release()) {
        // (A read the watchdog cut short decides nothing: the transmitter
        // stays released, whatever that buffer held.)
        if (!capture_fault_.isEmpty()) {
            capture_fault_.clear();
            publish_fault();
        }
        const tick_outcome outcome = controller_.tick(vol);
        if (outcome == tick_outcome::released) {
            // The rules released: the time-out is armed again.
            timed_out_ = false;
            tot_since_.reset();
        }
        const bool just_timed_out = !timed_out_ && time_is_up();
        if (just_timed_out)
            timed_out_ = true;
        // A hold loop in which the time ran out takes PTT off like a keyed
        // loop after the time-out.
        if (outcome != tick_outcome::hold || just_timed_out)
            act_on(just_timed_out && outcome == tick_outcome::hold ? tick_outcome::keyed : outcome,
                   vol, just_timed_out);
    }
    // A hang after the lines were set (the window, say).
    learn_of_watchdog_release();
    if (watchdog_ != nullptr)
        watchdog_->loop_done(ptt_may_be_on_);
    QThread::msleep(1);
    timer_.start(rearm_ms);
}

bool tick_loop::learn_of_watchdog_release()
{
    if (watchdog_ == nullptr || !watchdog_->released_by_watchdog())
        return false;
    // The watchdog cut this loop short and took PTT off; whatever the loop
    // did meanwhile, the transmitter stays released, and the transmission
    // ended when the watchdog released it.
    hang_fault_ = QStringLiteral("Die Tastschleife hing über eine halbe Sekunde; der Wächter "
                                 "hat die PTT abgeschaltet.");
    release_after_fault(watchdog_->released_at());
    publish_fault();
    return true;
}

void tick_loop::capture_failed()
{
    capture_failed_ = true;
    since_reopen_.start();
    capture_fault_ = QStringLiteral("Soundkarte: %1").arg(QString::fromStdString(error_));
    release_after_fault();
    publish_fault();
}

void tick_loop::act_on(tick_outcome outcome, int vol, bool just_timed_out)
{
    const bool keyed = outcome == tick_outcome::keyed && !timed_out_;
    const clock::time_point commanded = clock::now();
    // Watched from before the keying: the keying itself may hang.
    if (keyed && watchdog_ != nullptr)
        watchdog_->keying_starts();
    const bool set = keyed ? lines_.key(error_) : lines_.unkey(error_);
    if (!set) {
        line_fault_ = QStringLiteral("%1: %2").arg(ptt_name_, QString::fromStdString(error_));
        release_after_fault();
        publish_fault();
        return;
    }
    if (keyed && !transmitting_)
        begin_transmission(commanded, vol);
    // The switching hung and the watchdog released PTT meanwhile.
    if (learn_of_watchdog_release())
        return;
    ptt_may_be_on_ = keyed;
    // A hang stays shown until the station transmits again, so that the
    // operator sees it even if it was short.
    if (!line_fault_.isEmpty() || (keyed && !hang_fault_.isEmpty())) {
        line_fault_.clear();
        if (keyed)
            hang_fault_.clear();
        publish_fault();
    }
    if (keyed) {
        current_.peak = std::max(current_.peak, vol);
        if (!tot_since_)
            tot_since_ = commanded;
    } else if (transmitting_) {
        end_transmission(just_timed_out ? transmission::end::time_out : transmission::end::quiet);
    }
    if (just_timed_out)
        emit time_ran_out();
    shown_keyed_ = keyed;
    last_vol_ = vol;
    if (outcome == tick_outcome::keyed && !keyed)
        emit timed_out(vol);
    else
        emit reported(outcome, vol);
}

bool tick_loop::time_is_up() const
{
    return tot_since_ && time_out_ms_ > 0 &&
           clock::now() - *tot_since_ >= std::chrono::milliseconds(time_out_ms_);
}

void tick_loop::begin_transmission(clock::time_point at, int vol)
{
    transmitting_ = true;
    on_since_ = at;
    current_ = {QDateTime::currentDateTime(), 0, vol, transmission::end::quiet};
}

void tick_loop::end_transmission(transmission::end why, clock::time_point at)
{
    if (!transmitting_)
        return;
    transmitting_ = false;
    current_.ms = std::max<qint64>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(at - on_since_).count());
    current_.why = why;
    emit transmission_ended(current_);
}

void tick_loop::finish()
{
    end_transmission(transmission::end::program_end);
}

bool tick_loop::capture_ready()
{
    if (!capture_failed_)
        return true;
    if (since_reopen_.elapsed() < reopen_every_ms)
        return false;
    since_reopen_.restart();
    if (!audio_.reopen(error_)) {
        const QString fault = QStringLiteral("Soundkarte: %1").arg(QString::fromStdString(error_));
        if (fault != capture_fault_) {
            capture_fault_ = fault;
            publish_fault();
        }
        return false;
    }
    capture_failed_ = false;
    return true;
}

void tick_loop::release_after_fault(clock::time_point at)
{
    // Whatever went wrong, the transmitter must not stay keyed because of
    // it. The time-out keeps counting: only a quiet run arms it again.
    std::string ignored;
    ptt_may_be_on_ = !lines_.unkey(ignored);
    controller_.force_released();
    end_transmission(transmission::end::fault, at);
    if (shown_keyed_) {
        // The window must not go on showing PTT on.
        shown_keyed_ = false;
        emit reported(tick_outcome::released, last_vol_);
    }
}

void tick_loop::publish_fault()
{
    QString fault = !capture_fault_.isEmpty() ? capture_fault_
                    : !line_fault_.isEmpty()  ? line_fault_
                                              : hang_fault_;
    if (!fault.isEmpty()) {
        // Said only when the clearing was confirmed.
        fault += QLatin1Char(' ') + QString::fromUtf8(ptt_state_text(!ptt_may_be_on_));
    }
    if (fault == published_fault_)
        return;
    published_fault_ = fault;
    emit fault_changed(fault);
}

} // namespace kelmora
