#pragma once

#include "settings.h"
#include "station_link.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace kelmora {

// The PTT output the settings file chooses: DTR/RTS of the serial port p,
// the radio itself through its CAT interface (ptt = cat), or a GPIO pin of
// a USB sound chip (ptt = cm108). The loop and the watchdog see only the
// ptt_switch.
struct station_ptt {
    std::unique_ptr<ptt_switch> output;
    // release_now() may run in a signal handler (the lines' and the GPIO
    // pin's may, CAT's not).
    bool signal_safe_release = false;
    QString fault_name;         // what the loop's fault messages start with
    QString log_name;           // the output in the station log's START line
    QString rig_name;           // with CAT: the model as Hamlib names it
    QString gpio_text;          // with cm108: the output, for the COM-PORT tab
    std::vector<QString> notes; // what start-up says on stderr about the output
};

// Opens the output and switches PTT off; false (error set, in German, naming
// the port or the rig) if it cannot.
bool open_station_ptt(const settings &values, station_ptt &ptt, std::string &error);

// Why this build of Kelmora cannot key the transmitter by `output`, for the
// settings file's check; empty when it can.
std::string ptt_output_missing(ptt_output output);

// Whether Hamlib knows a rig model, and whether it talks over a serial line
// (and so needs rig_port), for the settings file's check.
bool rig_model_known(int model);
bool rig_on_serial_line(int model);

} // namespace kelmora
