#pragma once

#include <QObject>

namespace kelmora {

// Turns SIGINT, SIGTERM and SIGHUP into a quit of the event loop, so that
// the program ends the ordinary way and runs what follows its event loop
// (in Kelmora: clearing the PTT lines).
class exit_signals : public QObject {
    Q_OBJECT
public:
    explicit exit_signals(QObject *parent = nullptr);
};

} // namespace kelmora
