#pragma once

namespace kelmora {

// What SOUNDKARTE's command line asks for; without options it opens its
// window.
struct soundkarte_request {
    bool list_only = false; // --liste: the rows on stdout, no window
};

// Takes SOUNDKARTE's own options out of argv; Qt's own (-platform, …) stay
// there for QApplication.
soundkarte_request read_soundkarte_arguments(int &argc, char **argv);

} // namespace kelmora
