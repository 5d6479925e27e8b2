#pragma once

#include "line_output.h"
#include "tick_loop.h"

#include <QDateTime>
#include <QString>

namespace kelmora {

// A line and how urgent it is: a fault, a warning, or for information (the
// journal's levels, see journal_stream.h).
struct log_entry {
    out_priority priority = out_priority::info;
    QString text; // one line, stamped, without the line break
};

// The station's log on stdout, for a station nobody sits at: when Kelmora
// starts, PTT on, every transmission as it ends, faults and their end, the
// time-out, and the end. Each line starts with the time it was made (when
// what it tells happened; not when a stalled stream let it out), in ISO 8601
// with milliseconds and the offset from UTC, then what happened in
// one upper-case word, then key=value fields, so that a person reads it and
// grep and awk take it apart:
//
//   2026-12-19T00:25:05.007+01:00 START ptt=/dev/ttyUSB0 soundkarte=0
//       name="USB Audio" i=1000 s=2 a=20 tot=180 lines="DTR RTS"
//   2026-12-19T00:25:09.412+01:00 EIN spitze=8000
//   2026-12-19T00:25:12.660+01:00 SENDUNG dauer=3.25s spitze=9100 ende=Stille
//   2026-12-19T00:26:40.118+01:00 STÖRUNG ptt=aus meldung="Soundkarte: …"
//   2026-12-19T00:26:44.120+01:00 STÖRUNG_VORBEI dauer=4.00s
//   2026-12-19T00:31:00.003+01:00 ENDE sendungen=1 ptt=aus
//
// (START is one line; with CAT it names the rig= instead of the lines=,
// with a GPIO pin its gpio=; a card opened in its own format adds it last:
// format="48000 Hz, 1 Kanal".) ende= is Stille (the quiet run released it),
// Sendezeit (the transmit time-out), Störung (a fault of the sound card or
// the PTT output) or Programmende. A value with a space, a quote or a
// control character is put in double quotes, with \" \\ \n \r \t and \xNN
// inside, so no name can break a line in two.

// What the START line names: the PTT output, the card, and the settings
// that decide when it keys.
struct start_facts {
    QString ptt{};       // the port, cat:<rig>@<rig_port> or cm108:<pin>@<node>
    int card = 0;        // its index
    QString card_name{}; // as the list shows it
    QString i{}, s{}, a{}, tot{};
    QString lines{}; // "DTR RTS", "DTR" or "RTS"; empty with CAT or a GPIO pin
    QString rig{};   // with CAT: the model as Hamlib names it
    QString gpio{};  // with a USB radio interface: the pin that keys
    // The card's own format, when it would not take 2 channels at 22000 Hz
    // ("48000 Hz, 1 Kanal"); empty otherwise.
    QString format{};
};

QString log_stamp(const QDateTime &when);
QString log_value(const QString &value);

log_entry start_line(const QDateTime &when, const start_facts &facts);
log_entry on_line(const QDateTime &when, int peak);
log_entry transmission_line(const QDateTime &when, const transmission &t);
// `fault` as the loop says it, ending in what it says of PTT.
log_entry fault_line(const QDateTime &when, const QString &fault);
log_entry fault_over_line(const QDateTime &when, qint64 lasted_ms);
// `tot` as the settings file gave it.
log_entry time_out_line(const QDateTime &when, const QString &tot);
log_entry end_line(const QDateTime &when, int transmissions, bool ptt_off);

} // namespace kelmora
