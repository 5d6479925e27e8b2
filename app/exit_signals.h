#pragma once

#include <QObject>

namespace kelmora {

// Turns SIGINT, SIGTERM and SIGHUP into a quit of the event loop, so that
// the program ends the ordinary way and clears the PTT lines on its way out.
class exit_signals : public QObject {
    Q_OBJECT
public:
    explicit exit_signals(QObject *parent = nullptr);
};

} // namespace kelmora
