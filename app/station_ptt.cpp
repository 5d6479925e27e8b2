/*
 * Opens the PTT output that the settings choose and hands it over as the ptt_switch in
 * station_ptt. The GPIO case is passed on whole; for CAT and the serial lines the switch is made
 * locally and moved into ptt only after open() has succeeded, so a failure destroys it and leaves
 * ptt as it was. The other functions pass questions of the settings check on to the output
 * concerned.
 */
#include "station_ptt.h"

#include "ptt_cat.h"
#include "ptt_lines.h"
#include "station_gpio.h"

namespace kelmora {

bool open_station_ptt(const settings &values, station_ptt &ptt, std::string &error)
{
    if (values.ptt == ptt_output::cm108)
        return open_gpio_ptt(values, ptt, error);
    if (values.ptt == ptt_output::cat) {
        const cat_rig rig{values.rig, values.rig_port, values.rig_speed};
        // PTT off right after the rig is opened: open() waits for the rig
        // to confirm it.
        auto cat = std::make_unique<ptt_cat>(rig);
        if (!cat->open(error))
            return false;
        ptt.output = std::move(cat);
        // Keying by CAT is an exchange with the rig, which a signal handler cannot carry out.
        ptt.signal_safe_release = false;
        ptt.fault_name = QStringLiteral("PTT per CAT");
        ptt.rig_name = QString::fromStdString(ptt_cat::model_name(values.rig));
        ptt.log_name = QStringLiteral("cat:%1@%2")
                           .arg(values.rig)
                           .arg(QString::fromStdString(values.rig_port));
        return true;
    }
    // Both lines are cleared as the port opens (opening raised them).
    auto lines = std::make_unique<ptt_lines>(QString::fromStdString(values.p),
                                             ptt_lines::chosen_lines{values.dtr, values.rts});
    if (!lines->open(error))
        return false;
    ptt.output = std::move(lines);
    ptt.signal_safe_release = true;
    ptt.fault_name = QStringLiteral("PTT-Leitungen");
    ptt.log_name = QString::fromStdString(values.p);
    return true;
}

std::string ptt_output_missing(ptt_output output)
{
    switch (output) {
    case ptt_output::cat:
        return ptt_cat::missing_from_this_build();
    case ptt_output::cm108:
        return gpio_missing_from_this_build();
    case ptt_output::lines:
        // The serial lines have no reason to be missing, so they end in the empty text below.
        break;
    }
    return {};
}

bool rig_model_known(int model)
{
    return ptt_cat::model_exists(model);
}

bool rig_on_serial_line(int model)
{
    return ptt_cat::model_on_serial_line(model);
}

} // namespace kelmora
