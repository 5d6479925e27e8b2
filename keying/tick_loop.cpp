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
    } else {
        if (!capture_fault_.isEmpty()) {
            capture_fault_.clear();
            publish_fault();
        }
        const tick_outcome outcome = controller_.tick(vol);
        const bool time_up = time_is_up();
        if (time_up) {
            timed_out_ = true;
            end_transmission(transmission::end::time_out);
        }
        // A hold loop in which the time ran out takes PTT off like a keyed
        // loop after the time-out.
        if (outcome != tick_outcome::hold || time_up)
            act_on(time_up && outcome == tick_outcome::hold ? tick_outcome::keyed : outcome, vol);
    }
    if (watchdog_ != nullptr && watchdog_->released_by_watchdog()) {
        // The watchdog cut this loop short and took PTT off; whatever the
        // loop did meanwhile, the transmitter stays released.
        hang_fault_ = QStringLiteral("Die Tastschleife hing über eine halbe Sekunde; der Wächter "
                                     "hat die PTT abgeschaltet.");
        release_after_fault();
        publish_fault();
    }
    if (watchdog_ != nullptr)
        watchdog_->loop_done(ptt_may_be_on_);
    QThread::msleep(1);
    timer_.start(rearm_ms);
}

void tick_loop::capture_failed()
{
    capture_failed_ = true;
    since_reopen_.start();
    capture_fault_ = QStringLiteral("Soundkarte: %1").arg(QString::fromStdString(error_));
    release_after_fault();
    publish_fault();
}

void tick_loop::act_on(tick_outcome outcome, int vol)
{
    if (outcome == tick_outcome::released)
        timed_out_ = false; // the rules released: the time-out is armed again
    const bool keyed = outcome == tick_outcome::keyed && !timed_out_;
    const bool set = keyed ? lines_.key(error_) : lines_.unkey(error_);
    if (!set) {
        line_fault_ = QStringLiteral("%1: %2").arg(ptt_name_, QString::fromStdString(error_));
        release_after_fault();
        publish_fault();
        return;
    }
    ptt_may_be_on_ = keyed;
    // A hang stays shown until the station transmits again, so that the
    // operator sees it even if it was short.
    if (!line_fault_.isEmpty() || (keyed && !hang_fault_.isEmpty())) {
        line_fault_.clear();
        if (keyed)
            hang_fault_.clear();
        publish_fault();
    }
    if (keyed && !transmitting_) {
        transmitting_ = true;
        on_since_.start();
        current_ = {QDateTime::currentDateTime(), 0, vol, transmission::end::quiet};
        emit transmission_began(vol);
    } else if (keyed) {
        current_.peak = std::max(current_.peak, vol);
    } else if (transmitting_) {
        end_transmission(transmission::end::quiet);
    }
    shown_keyed_ = keyed;
    shown_doubt_ = false;
    last_vol_ = vol;
    if (outcome == tick_outcome::keyed && !keyed)
        emit timed_out(vol);
    else
        emit reported(outcome, vol);
}

bool tick_loop::time_is_up() const
{
    return transmitting_ && time_out_ms_ > 0 && on_since_.elapsed() >= time_out_ms_;
}

void tick_loop::end_transmission(transmission::end why)
{
    if (!transmitting_)
        return;
    transmitting_ = false;
    current_.ms = on_since_.elapsed();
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

void tick_loop::release_after_fault()
{
    // Whatever went wrong, the transmitter must not stay keyed because of it.
    std::string ignored;
    ptt_may_be_on_ = !lines_.unkey(ignored) && !lines_.off_despite_fault();
    controller_.force_released();
    end_transmission(transmission::end::fault);
    // The window says what is known: not PTT on any more, and not "Kein
    // PTT" while the clearing was refused.
    if (ptt_may_be_on_) {
        if (!shown_doubt_) {
            shown_keyed_ = false;
            shown_doubt_ = true;
            emit ptt_in_doubt(last_vol_);
        }
    } else if (shown_keyed_ || shown_doubt_) {
        shown_keyed_ = false;
        shown_doubt_ = false;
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
