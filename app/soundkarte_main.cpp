// SOUNDKARTE: lists the sound devices that can capture, each with the index
// number that Kelmora's settings file takes as c. In its window; on stdout
// with --liste, or where there is no screen to open it on (a Raspberry Pi
// over SSH, a service).
#include "capture_devices.h"
#include "device_list.h"
#include "exit_signals.h"
#include "failure_box.h"
#include "info_options.h"
#ifdef _WIN32
#include "parent_console.h"
#endif
#include "soundkarte_arguments.h"
#include "soundkarte_usage.h"

#include <QApplication>

#include <csignal>
#include <cstdio>

using namespace kelmora;

namespace {

// Qt's stand-in platform that shows nothing. Tried after the real one, so
// that a screen that cannot be opened ends in the list on stdout instead of
// Qt's abort.
[[maybe_unused]] const char *const no_screen_platform = "minimal";

QString failure_text(const QString &failure)
{
    return failure + QStringLiteral("\nBitte prüfen, ob die Soundkarte angeschlossen und ihr "
                                    "Treiber eingerichtet ist, und SOUNDKARTE dann neu starten.");
}

int report_failure(const QString &failure)
{
    const QString text = failure_text(failure);
    std::fprintf(stderr, "SOUNDKARTE kann die Soundkarten nicht auflisten:\n%s\n",
                 text.toUtf8().constData());
    show_failure_box(QStringLiteral("SOUNDKARTE kann die Soundkarten nicht auflisten"), text);
    return 1;
}

// The window's rows, one a line, on stdout.
int print_rows()
{
    std::vector<capture_device> devices;
    std::string error;
    const bool listed = list_capture_devices(devices, error);
    for (const capture_device &device : devices)
        std::printf("%s\n", row_text(device).toUtf8().constData());
    std::fflush(stdout);
    if (listed)
        return 0;
    const QString why = error.empty()
                            ? QStringLiteral("Das Audiosystem meldet einen Fehler ohne Text.")
                            : QString::fromStdString(error);
    std::fprintf(stderr, "SOUNDKARTE kann die Soundkarten nicht auflisten:\n%s\n",
                 failure_text(why).toUtf8().constData());
    return 1;
}

[[maybe_unused]] QByteArray variable(const char *name)
{
    return qgetenv(name);
}

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    // Started from a console, the list and the help go there.
    use_parent_console();
#endif
    // A closed stderr (a terminal gone) must not end the program.
#ifdef SIGPIPE // Windows has no SIGPIPE: a write to a closed pipe fails there
    std::signal(SIGPIPE, SIG_IGN);
#endif
    if (const std::optional<int> answered =
            answer_info_option(argc, argv, "SOUNDKARTE", soundkarte_usage))
        return *answered;
    const soundkarte_request request = read_soundkarte_arguments(argc, argv);
    if (request.list_only)
        return print_rows();

#if defined(__linux__)
    // Nothing names a screen: no window system to ask (an SSH session
    // without X forwarding, a service).
    const QByteArray platform = variable("QT_QPA_PLATFORM");
    if (platform.isEmpty() && variable("DISPLAY").isEmpty() &&
        variable("WAYLAND_DISPLAY").isEmpty())
        return print_rows();
    // A screen named that cannot be opened (X gone, no permission): Qt
    // moves on to the next platform in the list instead of aborting.
    const bool fallback = !platform.contains(no_screen_platform);
    if (fallback) {
        const QByteArray first = !platform.isEmpty() ? platform
                                 : variable("WAYLAND_DISPLAY").isEmpty()
                                     ? QByteArray("xcb")
                                     : QByteArray("wayland;xcb");
        qputenv("QT_QPA_PLATFORM", first + ';' + no_screen_platform);
    }
    QApplication app(argc, argv);
    if (fallback && QGuiApplication::platformName() == QLatin1String(no_screen_platform))
        return print_rows();
#else
    QApplication app(argc, argv);
#endif

    device_list root; // reads the devices here, once
    if (!root.failure().isEmpty())
        return report_failure(root.failure());

    // SIGINT, SIGTERM and SIGHUP end the program as closing its window does.
    exit_signals on_exit_signal;
    root.show();
    return app.exec();
}
