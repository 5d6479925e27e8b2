#pragma once

#include "settings.h"

#include <QString>

#include <vector>

namespace kelmora {

// What one row of a tab is. Every row is a label unless it is the search
// button or the circuit picture.
enum class row_kind { text, button, picture };

struct tab_row {
    row_kind kind = row_kind::text;
    QString text;       // label text or button caption; empty for a blank line
    QString name;       // object name: the rows the window rewrites, b and bild
    bool wraps = false; // a long text breaks into lines, the window keeps its width
};

struct tab_page {
    QString caption;
    std::vector<tab_row> rows; // top to bottom
};

// What start-up opened, for the tabs that show it: the sound card's index,
// its name when c named it (empty when c gave the index), and the format it
// captures in when that is not 2 channels at 22000 Hz ("48000 Hz, 1 Kanal";
// empty otherwise), for SOUNDKARTE; with ptt = cat the rig's model as
// Hamlib names it, with ptt = cm108 the pin and the device that key, for
// COM-PORT.
struct opened_station {
    int card = 0;
    QString card_name;
    QString rig;
    QString gpio;             // "PTT über GPIO 3 von /dev/hidraw2 (C-Media …)"
    QString card_format = {}; // with a default: the other fields' users need not name it
};

// The seven tabs with every row as the window is built: fixed German texts,
// the settings read at start, what start-up opened, and the still empty
// rows of S-METER and ISTWERT that each keyed or released loop rewrites.
std::vector<tab_page> tab_pages(const settings &values, const opened_station &opened);

} // namespace kelmora
