#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

namespace kelmora::testbench {

// A switch of the transmitter as the line recorder saw it: DTR asserted
// (keyed) or cleared (released). Kelmora changes DTR first, so its time is
// the moment of the switch.
struct ptt_change {
    std::int64_t ns = 0; // CLOCK_MONOTONIC
    bool on = false;
};

// Follows the line recorder's log while it grows, reading only what is new
// each time (the log of a long run holds tens of thousands of lines).
class ptt_follower {
public:
    explicit ptt_follower(QString log_path) : path_(std::move(log_path)) {}

    // The PTT changes logged since the last call. Repeats of the same state
    // (Kelmora sets the lines on every keyed or released loop) and refused
    // requests are not changes, a drop by the hang-up on close is; PTT
    // counts as off before the first line.
    std::vector<ptt_change> poll();

    // Accepted DTR requests so far, repeats included.
    std::size_t dtr_requests() const { return dtr_requests_; }
    bool keyed() const { return keyed_; }

private:
    QString path_;
    QFile file_;
    QByteArray partial_; // a line not yet written to its end
    std::size_t dtr_requests_ = 0;
    bool keyed_ = false;
};

} // namespace kelmora::testbench
