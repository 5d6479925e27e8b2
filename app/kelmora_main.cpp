// Kelmora: keys a radio transmitter by voice through DTR and RTS.
#include "capture_devices.h"
#include "device_list.h"
#include "device_name.h"
#include "exit_signals.h"
#include "info_options.h"
#ifdef _WIN32
#include "parent_console.h"
#endif
#include "kelmora_usage.h"
#include "level_input.h"
#include "line_output.h"
#include "main_window.h"
#include "ptt_state_text.h"
#include "settings.h"
#include "startup_failure.h"
#include "station_ptt.h"
#include "tick_loop.h"
#include "tick_watchdog.h"
#include "transmission_log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

using namespace kelmora;

namespace {

// The PTT output, for a second exit signal that ends the program at once.
std::atomic<ptt_switch *> emergency_ptt{nullptr};

void release_in_emergency() noexcept
{
    if (ptt_switch *ptt = emergency_ptt.load())
        ptt->release_now();
}

bool release_and_confirm() noexcept
{
    ptt_switch *ptt = emergency_ptt.load();
    return ptt != nullptr && ptt->release_now();
}

// Qt's own warnings go through the line queue too: nothing on the loop's
// thread may wait for stderr.
void queue_qt_message(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    const out_priority priority = type == QtCriticalMsg || type == QtFatalMsg ? out_priority::fault
                                  : type == QtWarningMsg ? out_priority::warning
                                                         : out_priority::info;
    post(out_stream::messages, priority, text.toStdString());
    if (type == QtFatalMsg) {
        drain_output(std::chrono::milliseconds(500));
        std::abort();
    }
}

// The message box shows this many problems at most, so that it fits on the
// screen; stderr lists them all.
constexpr std::size_t problems_in_the_box = 12;

QString sound_card_failure(const std::string &error)
{
    QString text = QString::fromStdString(error);
    std::vector<capture_device> devices;
    std::string list_error;
    if (!list_capture_devices(devices, list_error)) {
        text += QStringLiteral("\n") + QString::fromStdString(list_error);
    } else if (devices.empty()) {
        text += QStringLiteral("\nEs ist keine Soundkarte vorhanden, die aufnehmen kann.");
    } else {
        text += QStringLiteral("\nSoundkarten, die aufnehmen können:");
        for (const capture_device &device : devices)
            text +=
                QStringLiteral("\n  %1 = %2").arg(device.index).arg(device_name_text(device.name));
    }
    text += QStringLiteral("\nBitte den INDEX in die CONFIG-Datei unter Soundkarte (c = …) "
                           "eintragen; das Programm SOUNDKARTE zeigt die Liste auch.");
    return text;
}

// The search's own text lists the devices and says which matched.
QString sound_card_name_failure(const std::string &error)
{
    return QString::fromStdString(error) +
           QStringLiteral("\nBitte in die CONFIG-Datei unter Soundkarte (c = …) einen Teil des "
                          "Namens eintragen, den nur eine dieser Soundkarten hat, oder ihren "
                          "INDEX; das Programm SOUNDKARTE zeigt die Liste auch.");
}

void write_log(const log_entry &entry)
{
    post(out_stream::log, entry.priority, entry.text.toStdString());
}

// A fault on stderr, as the operator reads it, and in the log with how long
// it lasted once it is over.
class fault_report {
public:
    void changed(const QString &fault)
    {
        const QDateTime now = QDateTime::currentDateTime();
        if (fault.isEmpty()) {
            post(out_stream::messages, out_priority::info,
                 "Kelmora: Störung vorbei, die Tastung läuft wieder.");
            write_log(fault_over_line(now, since_.elapsed()));
            in_force_ = false;
            return;
        }
        // A fault that changes its text is still the same fault.
        if (!in_force_)
            since_.start();
        in_force_ = true;
        post(out_stream::messages, out_priority::fault, "Kelmora: " + fault.toStdString());
        write_log(fault_line(now, fault));
    }

private:
    QElapsedTimer since_; // monotonic: the first report of the fault in force
    bool in_force_ = false;
};

// What the START line names.
start_facts facts_of(const settings &values, const station_ptt &ptt, const capture_device &card)
{
    start_facts facts{.ptt = ptt.log_name,
                      .card = card.index,
                      .card_name = device_name_text(card.name),
                      .i = QString::fromStdString(values.i.text),
                      .s = QString::fromStdString(values.s.text),
                      .a = QString::fromStdString(values.a.text),
                      .tot = QString::number(values.tot),
                      .rig = ptt.rig_name};
    if (values.ptt == ptt_output::cm108)
        facts.gpio = QString::number(values.cm108_gpio);
    else if (values.ptt == ptt_output::lines)
        facts.lines = values.dtr && values.rts ? QStringLiteral("DTR RTS")
                      : values.dtr             ? QStringLiteral("DTR")
                                               : QStringLiteral("RTS");
    return facts;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    // Started from a console, Kelmora writes there and ends on its Ctrl+C.
    use_parent_console();
#endif
    // Before anything is written: a message into a closed stderr (a terminal
    // or a log reader gone) must not take the station off the air.
#ifdef SIGPIPE // Windows has no SIGPIPE: a write to a closed pipe fails there
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // --help and --version answer before anything of the station starts.
    if (const std::optional<int> answered =
            answer_info_option(argc, argv, "Kelmora", kelmora_usage))
        return *answered;
    // Then nothing in this process waits for a stalled stdout or stderr.
    take_over_standard_streams();
    qInstallMessageHandler(&queue_qt_message);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false); // the main window alone ends the program

    const settings_result loaded =
        load_settings("config", &rig_model_known, &rig_on_serial_line, &ptt_output_missing);
    if (!loaded.value)
        return report_startup_failure(
            exit_settings, QString::fromStdString(settings_report(loaded.problems)),
            QString::fromStdString(settings_report(loaded.problems, problems_in_the_box)));
    const settings &values = *loaded.value;

    std::string error;
    station_ptt ptt;
    if (!open_station_ptt(values, ptt, error))
        return report_startup_failure(exit_port, QString::fromStdString(error));
    for (const QString &note : ptt.notes)
        post(out_stream::messages,
             note.startsWith(QStringLiteral("Warnung")) ? out_priority::warning
                                                        : out_priority::info,
             "Kelmora: " + note.toStdString());
    ptt_switch &ser = *ptt.output;
    emergency_ptt = &ser;
    // From here until the end, a hang on this thread cannot keep the
    // transmitter keyed.
    tick_watchdog watchdog(ser);
    watchdog.set_quit_check(&exit_signals::quit_requested);

    // c gives the index, or a part of the name that one card alone has. A
    // failure here, as below, closes the port with both lines cleared.
    capture_device card{values.c, {}};
    if (!values.c_name.empty() && !find_capture_device(values.c_name, card, error))
        return report_startup_failure(exit_sound_card, sound_card_name_failure(error));
    level_input stream(card.index, card.name);
    if (!stream.open(error))
        return report_startup_failure(exit_sound_card, sound_card_failure(error));

    QPixmap bild;
    if (!bild.load(QStringLiteral("bildschalt1.gif"), "GIF"))
        return report_startup_failure(
            exit_picture,
            QStringLiteral("Das Schaltbild „bildschalt1.gif“ fehlt im Arbeitsordner oder ist kein "
                           "lesbares GIF-Bild. Bitte die Datei aus dem Kelmora-Paket dorthin "
                           "kopieren."));

    // A card that refused 2 channels at 22000 Hz captures in its own format:
    // the SOUNDKARTE tab and the START line say which.
    const QString card_format = stream.format() == first_format
                                    ? QString()
                                    : QString::fromStdString(format_text(stream.format()));
    main_window root(values,
                     {card.index, values.c_name.empty() ? QString() : device_name_text(card.name),
                      ptt.rig_name, ptt.gpio_text, card_format},
                     bild);
    tick_loop loop(
        keying_controller({values.i.value, values.s.value, values.a.value}, values.x, values.y),
        stream, ser);
    QObject::connect(&loop, &tick_loop::reported, &root, &main_window::show_report);
    QObject::connect(&loop, &tick_loop::timed_out, &root, &main_window::show_time_out);
    QObject::connect(&loop, &tick_loop::ptt_in_doubt, &root, &main_window::show_ptt_in_doubt);
    int transmissions = 0;
    QObject::connect(&loop, &tick_loop::transmission_began,
                     [](int peak) { write_log(on_line(QDateTime::currentDateTime(), peak)); });
    QObject::connect(&loop, &tick_loop::transmission_ended, [&](const transmission &t) {
        ++transmissions;
        write_log(transmission_line(QDateTime::currentDateTime(), t));
    });
    // Said once the time-out has taken PTT off.
    QObject::connect(&loop, &tick_loop::time_ran_out, [&] {
        const QString tot = QString::number(values.tot);
        post(out_stream::messages, out_priority::warning,
             "Kelmora: Sendezeit von " + tot.toStdString() +
                 " s überschritten; PTT ist aus, bis eine Sprechpause die Sendung beendet.");
        write_log(time_out_line(QDateTime::currentDateTime(), tot));
    });
    QObject::connect(&loop, &tick_loop::fault_changed, &root, &main_window::show_fault);
    fault_report faults;
    QObject::connect(&loop, &tick_loop::fault_changed,
                     [&faults](const QString &fault) { faults.changed(fault); });
    QObject::connect(&root, &main_window::closed, &app, &QCoreApplication::quit);
    QObject::connect(&root, &main_window::search_requested, &root, [&root] { callback(&root); });
    exit_signals on_exit_signal;
    if (ptt.signal_safe_release)
        exit_signals::set_emergency_hook(&release_in_emergency);
    else
        exit_signals::set_emergency_release(&release_and_confirm);
    loop.set_watchdog(&watchdog);
    loop.set_time_out(values.tot);
    loop.set_ptt_name(ptt.fault_name);

    // The program's end, once: after the event loop, or inside the end of
    // the Windows session. It must not hang with the transmitter on: the
    // watchdog ends the process if it does. (A rig gets its own time-outs
    // for the last PTT off.) `off`: PTT is confirmed off already.
    std::optional<bool> ended_off;
    const auto end_station = [&](const std::string &why, bool off) {
        if (ended_off)
            return *ended_off;
        watchdog.ending(std::chrono::milliseconds(ptt.signal_safe_release ? 3000 : 5000));
        loop.stop();
        // Clear PTT first, before anything is said about it and before the
        // window, the picture and the sound card are torn down; say it is
        // off only if the port confirmed it.
        off = ser.close() || off;
        watchdog.output_closed(off);
        loop.finish();
        post(out_stream::messages, off ? out_priority::info : out_priority::fault,
             why + ' ' + ptt_state_text(off));
        write_log(end_line(QDateTime::currentDateTime(), transmissions, off));
        // The last words get a moment, not the end of a stalled terminal.
        drain_output(std::chrono::milliseconds(500));
        ended_off = off;
        return off;
    };
    exit_signals::set_session_end([&](bool off) {
        return end_station("Kelmora endet, weil die Windows-Sitzung endet (Abmelden oder "
                           "Herunterfahren).",
                           off);
    });

    root.show();
    // Opened by its index, the card's name is the one the stream found.
    if (card.name.empty())
        card.name = stream.name();
    start_facts facts = facts_of(values, ptt, card);
    facts.format = card_format;
    write_log(start_line(QDateTime::currentDateTime(), facts));
    loop.start();
    app.exec();
    // The program is ending, whether keyed or not.
    end_station("Kelmora endet.", false);
    return 0;
}
