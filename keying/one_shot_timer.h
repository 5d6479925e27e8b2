#pragma once

#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace kelmora {

// A one-shot timer that the keying loop re-arms after every loop.
//
// On Linux it is a timerfd watched by the event loop: arming it is one
// system call and allocates nothing, where QTimer::start registers a fresh
// timer with the event dispatcher (a heap allocation) on every re-arm, about
// 77,000 times an hour. Elsewhere, or if no timerfd can be had, it is a
// precise QTimer.
class one_shot_timer : public QObject {
    Q_OBJECT
public:
    explicit one_shot_timer(QObject *parent = nullptr);
    ~one_shot_timer() override;

    // Fires once, ms milliseconds from now; a running wait is replaced.
    void start(int ms);

signals:
    void fired();

private:
    void expired();

    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    QTimer fallback_;
};

} // namespace kelmora
