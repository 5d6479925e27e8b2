// SOUNDKARTE: lists the sound devices that can capture, each with the index
// number that Kelmora's settings file takes as c.
#include "device_list.h"
#include "exit_signals.h"
#include "failure_box.h"
#include "info_options.h"
#include "soundkarte_usage.h"

#include <QApplication>

#include <csignal>
#include <cstdio>

using namespace kelmora;

int main(int argc, char **argv)
{
    // A closed stderr (a terminal gone) must not end the program.
#ifdef SIGPIPE // Windows has no SIGPIPE: a write to a closed pipe fails there
    std::signal(SIGPIPE, SIG_IGN);
#endif
    if (const std::optional<int> answered =
            answer_info_option(argc, argv, "SOUNDKARTE", soundkarte_usage))
        return *answered;
    QApplication app(argc, argv);

    device_list root; // reads the devices here, once
    if (!root.failure().isEmpty()) {
        const QString text =
            root.failure() + QStringLiteral("\nBitte prüfen, ob die Soundkarte angeschlossen und "
                                            "ihr Treiber eingerichtet ist, und SOUNDKARTE dann "
                                            "neu starten.");
        std::fprintf(stderr, "SOUNDKARTE kann die Soundkarten nicht auflisten:\n%s\n",
                     text.toUtf8().constData());
        show_failure_box(QStringLiteral("SOUNDKARTE kann die Soundkarten nicht auflisten"), text);
        return 1;
    }

    // SIGINT, SIGTERM and SIGHUP end the program as closing its window does.
    exit_signals on_exit_signal;
    root.show();
    return app.exec();
}
