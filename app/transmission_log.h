#pragma once

#include "tick_loop.h"

#include <QString>

namespace kelmora {

// The station's log on stdout: a line when Kelmora starts, one for every
// transmission as it ends, and one as Kelmora ends. Local time first, then
// what happened, then key=value fields, so that a person reads it and grep
// and awk take it apart:
//
//   2026-12-18 21:30:05 START ptt=/dev/ttyUSB0 soundkarte=0
//   2026-12-18 21:30:09 SENDUNG dauer=3.25s spitze=8000 ende=Stille
//   2026-12-18 21:31:00 ENDE sendungen=1
//
// A SENDUNG line is stamped with the time PTT went on; ende= is Stille (the
// quiet run released it), Sendezeit (the transmit time-out), Störung (a fault
// of the sound card or the port) or Programmende.
//
// A sound card opened in its own format, not in 2 channels at 22000 Hz,
// adds it to the START line: format="48000 Hz, 1 Kanal".
QString start_line(const QString &ptt, const QString &card, const QString &format = {});
QString transmission_line(const transmission &t);
QString end_line(int transmissions);

// Queues a line for stdout, whatever stdout is (a terminal, a pipe to the
// journal); it never waits for it (line_output.h).
void log_line(const QString &line);

} // namespace kelmora
