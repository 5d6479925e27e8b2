#include "tick_loop.h"

#include <QThread>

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

void tick_loop::update()
{
    int vol = 0;
    if (!capture_ready()) {
        // Still waiting to reopen the sound card: nothing to decide on.
    } else if (!audio_.read_peak(vol, error_)) {
        capture_failed_ = true;
        since_reopen_.start();
        capture_fault_ = QStringLiteral("Soundkarte: %1").arg(QString::fromStdString(error_));
        clear_lines_after_fault();
        publish_fault();
    } else {
        if (!capture_fault_.isEmpty()) {
            capture_fault_.clear();
            publish_fault();
        }
        const tick_outcome outcome = controller_.tick(vol);
        if (outcome != tick_outcome::hold) {
            const bool set =
                outcome == tick_outcome::keyed ? lines_.key(error_) : lines_.unkey(error_);
            if (!set) {
                line_fault_ =
                    QStringLiteral("PTT-Leitungen: %1").arg(QString::fromStdString(error_));
                clear_lines_after_fault();
                publish_fault();
            } else {
                if (!line_fault_.isEmpty()) {
                    line_fault_.clear();
                    publish_fault();
                }
                emit reported(outcome, vol);
            }
        }
    }
    QThread::msleep(1);
    timer_.start(rearm_ms);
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

void tick_loop::clear_lines_after_fault()
{
    // Whatever went wrong, the transmitter must not stay keyed because of it.
    std::string ignored;
    lines_.unkey(ignored);
    controller_.force_released();
}

void tick_loop::publish_fault()
{
    QString fault = !capture_fault_.isEmpty() ? capture_fault_ : line_fault_;
    if (!fault.isEmpty())
        fault += QStringLiteral(" PTT ist aus.");
    if (fault == published_fault_)
        return;
    published_fault_ = fault;
    emit fault_changed(fault);
}

} // namespace kelmora
