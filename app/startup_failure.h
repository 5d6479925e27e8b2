#pragma once

#include <QString>

namespace kelmora {

// Exit codes of a start-up that failed, one for each step.
enum exit_code : int {
    exit_settings = 2,
    exit_port = 3,
    exit_sound_card = 4,
    exit_picture = 5,
};

// Tells the user what stopped the program and how to mend it: on stderr, and
// in a message box where there is a screen to answer it; `in_the_box` is a
// shorter text for the box, when `what` may be too long for the screen.
int report_startup_failure(exit_code code, const QString &what, const QString &in_the_box = {});

} // namespace kelmora
