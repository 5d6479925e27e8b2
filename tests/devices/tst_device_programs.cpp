// The real programs on the virtual station: SOUNDKARTE runs with its one
// window until it is closed and reports a sound system it cannot ask, the
// index the list shows is the device Kelmora then listens to, and a c that
// names the card opens the one card with that name, wherever it is listed.
#include "capture_audio.h"
#include "device_list.h"
#include "name_text.h"
#include "station_run.h"

#include <QTest>

#include <portaudio.h>

#include <csignal>

using namespace kelmora;
using namespace kelmora::testbench;

namespace {
const QString soundkarte = QStringLiteral(SOUNDKARTE_PROGRAM);
const QString kelmora_program = QStringLiteral(KELMORA_PROGRAM);
constexpr int patience_ms = 10000;

// Threshold 1000, keyed by the first loud loop, released by the first quiet.
QMap<QString, QString> settings_with(station_run &run, const QString &c)
{
    return {{"p", run.port().path()},
            {"c", c},
            {"t", "Prüfstand"},
            {"i", "1000"},
            {"s", "0"},
            {"a", "0"},
            {"x", "0"},
            {"y", "0"}};
}

// A card from a short description: "l:USB Audio" captures loud audio,
// "q:Mikrofon" silence, "p:Lautsprecher" only plays. Returns the indices.
QList<int> add_card(virtual_sound &sound, const QStringList &devices)
{
    QList<int> indices;
    for (const QString &device : devices) {
        const QString name = device.mid(2);
        if (device.startsWith("p:"))
            indices << sound.add_playback(name);
        else
            indices << sound.add_capture(name, device.startsWith("l:") ? "loud.raw" : "quiet.raw");
    }
    return indices;
}

bool write_audio(const station_run &run, QString &error)
{
    return capture_audio().add(8000, 40).write(run.file("loud.raw"), error) &&
           capture_audio().add(0, 40).write(run.file("quiet.raw"), error);
}
} // namespace

class tst_device_programs : public QObject {
    Q_OBJECT
private slots:
    void soundkarte_runs_until_it_is_closed_data();
    void soundkarte_runs_until_it_is_closed();
    void soundkarte_reports_a_sound_system_it_cannot_ask();
    void soundkarte_lists_on_stdout_without_a_screen_data();
    void soundkarte_lists_on_stdout_without_a_screen();
    void kelmora_listens_to_the_index_the_list_shows();
    void kelmora_opens_the_card_c_names_data();
    void kelmora_opens_the_card_c_names();
    void a_named_card_is_found_where_it_moved();
};

void tst_device_programs::soundkarte_runs_until_it_is_closed_data()
{
    // Closing the window ends the program; so do these, the ordinary way.
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_device_programs::soundkarte_runs_until_it_is_closed()
{
    QFETCH(int, signal);
    station_run run;
    QString error;
    QVERIFY2(run.prepare(error), qPrintable(error));
    QVERIFY(capture_audio().add(0).write(run.file("mic.raw"), error));
    const int mic = run.sound().add_capture("Mikrofon", "mic.raw");
    run.sound().add_playback("Lautsprecher");
    // No config in the working directory: SOUNDKARTE reads no settings.
    QVERIFY2(run.start(soundkarte, error), qPrintable(error));

    QVERIFY2(!run.wait_for_finished(1500), qPrintable(run.std_err()));
    QVERIFY(run.stop(signal));
    QCOMPARE(run.exit_code(), 0);
    QCOMPARE(run.std_out(), QString());
    // It only lists: no capture stream, no serial port.
    QVERIFY(!run.sound().opened(mic));
    QVERIFY(run.line_events().empty());
}

void tst_device_programs::soundkarte_reports_a_sound_system_it_cannot_ask()
{
    station_run run;
    QString error;
    QVERIFY2(run.prepare(error), qPrintable(error));
    // A stray brace: ALSA cannot read its configuration, so Pa_Initialize fails.
    run.sound().add_custom("kaputt", "type null }");
    QVERIFY2(run.start(soundkarte, error), qPrintable(error));

    QVERIFY2(run.wait_for_finished(patience_ms), "hangs, perhaps on a message box");
    QCOMPARE(run.exit_code(), 1);
    const QString report = run.std_err();
    QVERIFY2(report.contains("SOUNDKARTE kann die Soundkarten nicht auflisten:\n"
                             "Das Audiosystem lässt sich nicht starten (PortAudio: "),
             qPrintable(report));
    QVERIFY2(report.contains("SOUNDKARTE dann neu starten."), qPrintable(report));
}

void tst_device_programs::soundkarte_lists_on_stdout_without_a_screen_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment"); // NAME=value; an empty value: not set
    QTest::addColumn<bool>("sound_system");       // false: ALSA cannot read its configuration

    const QStringList no_screen{"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};
    QTest::newRow("no screen named (SSH, a service)") << QStringList{} << no_screen << true;
    QTest::newRow("a screen that cannot be opened")
        << QStringList{} << QStringList{"QT_QPA_PLATFORM=", "DISPLAY=:4711", "WAYLAND_DISPLAY="}
        << true;
    QTest::newRow("X asked for, and not there")
        << QStringList{} << QStringList{"QT_QPA_PLATFORM=xcb", "DISPLAY=:4711"} << true;
    QTest::newRow("--liste, with a screen") << QStringList{"--liste"} << QStringList{} << true;
    QTest::newRow("--liste, the sound system broken")
        << QStringList{"--liste"} << QStringList{} << false;
}

void tst_device_programs::soundkarte_lists_on_stdout_without_a_screen()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(bool, sound_system);
    station_run run;
    QString error;
    QVERIFY2(run.prepare(error), qPrintable(error));
    QVERIFY(capture_audio().add(0).write(run.file("mic.raw"), error));
    const int mic = run.sound().add_capture("Mikrofon", "mic.raw");
    run.sound().add_playback("Lautsprecher");
    run.sound().add_capture("Line In", "mic.raw");
    if (!sound_system)
        run.sound().add_custom("kaputt", "type null }");
    QProcessEnvironment extra;
    for (const QString &entry : environment)
        extra.insert(entry.section('=', 0, 0), entry.section('=', 1));
    QVERIFY2(run.start(soundkarte, arguments, extra, error), qPrintable(error));

    // It ends by itself, with the window's rows on stdout.
    QVERIFY2(run.wait_for_finished(patience_ms), "still running, perhaps with a window");
    if (!sound_system) {
        QCOMPARE(run.exit_code(), 1);
        QVERIFY2(run.std_err().contains("SOUNDKARTE kann die Soundkarten nicht auflisten:\n"
                                        "Das Audiosystem lässt sich nicht starten (PortAudio: "),
                 qPrintable(run.std_err()));
        return;
    }
    QVERIFY2(run.exit_code() == 0, qPrintable(run.std_err()));
    QCOMPARE(run.std_out(), QStringLiteral("### Soundkarte  0 ### Mikrofon\n"
                                           "### Soundkarte  2 ### Line In\n"));
    QVERIFY(!run.sound().opened(mic));
}

void tst_device_programs::kelmora_listens_to_the_index_the_list_shows()
{
    station_run run;
    QString error;
    QVERIFY2(run.prepare(error), qPrintable(error));
    // Only the second capture device is loud, and a playback-only device
    // sits before it, so its index is not its place in the list.
    QVERIFY(capture_audio().add(0, 8).write(run.file("quiet.raw"), error));
    QVERIFY(capture_audio().add(8000, 8).write(run.file("loud.raw"), error));
    run.sound().add_capture("Mikrofon", "quiet.raw");
    run.sound().add_playback("Lautsprecher");
    run.sound().add_capture("Line In", "loud.raw");
    run.sound().add_capture("USB Audio", "quiet.raw");
    QVERIFY2(run.sound().write(error), qPrintable(error));

    // The list, as SOUNDKARTE and the Suchen button show it, on the same card.
    run.sound().apply_to_this_process();
    while (Pa_Terminate() == paNoError) {
    }
    const device_list list;
    QCOMPARE(list.rows().size(), 3);
    const QString row = list.rows().at(1);
    const QString prefix = QStringLiteral("### Soundkarte  ");
    const QString suffix = QStringLiteral(" ### Line In");
    QVERIFY2(row.startsWith(prefix) && row.endsWith(suffix), qPrintable(row));
    bool is_number = false;
    const int c =
        row.mid(prefix.size(), row.size() - prefix.size() - suffix.size()).toInt(&is_number);
    QVERIFY2(is_number, qPrintable(row));

    QVERIFY2(run.write_config(settings_with(run, QString::number(c)), error) &&
                 run.copy_picture(error),
             qPrintable(error));
    QVERIFY2(run.start(kelmora_program, error), qPrintable(error));

    // Cleared at open, then keyed by the loud first loop.
    QVERIFY2(run.wait_for_line_events(4, patience_ms), qPrintable(run.std_err()));
    QCOMPARE(trace_of(run.line_events()).left(19), QStringLiteral("DTR0 RTS0 DTR1 RTS1"));
    for (int device = 0; device < 4; ++device)
        QCOMPARE(run.sound().opened(device), device == c);
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
}

void tst_device_programs::kelmora_opens_the_card_c_names_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QString>("c");
    QTest::addColumn<int>("index"); // -1: start-up stops at the sound card
    QTest::addColumn<QString>("says");

    QTest::newRow("one name has it")
        << QStringList{"q:Mikrofon", "p:Lautsprecher", "l:USB Audio", "q:Line In"} << "usb audio"
        << 2 << QString();
    QTest::newRow("no name has it")
        << QStringList{"q:Mikrofon", "p:Headset", "l:Line In"} << "Headset" << -1
        << "Kelmora kann nicht starten:\n"
           "Keine Soundkarte, die aufnehmen kann, hat „Headset“ im Namen.\n"
           "Soundkarten, die aufnehmen können:\n"
           "  0 = Mikrofon\n"
           "  2 = Line In\n"
           "Bitte in die CONFIG-Datei unter Soundkarte (c = …) einen Teil des Namens eintragen, "
           "den nur eine dieser Soundkarten hat, oder ihren INDEX; das Programm SOUNDKARTE zeigt "
           "die Liste auch.\n";
    QTest::newRow("two names have it")
        << QStringList{"l:USB Audio A", "q:Mikrofon", "q:USB Audio B"} << "USB" << -1
        << "Kelmora kann nicht starten:\n"
           "„USB“ steht im Namen von 2 Soundkarten, die aufnehmen können (0 und 2); Kelmora "
           "nimmt keine davon, damit es nicht vom falschen Eingang tastet.\n"
           "Soundkarten, die aufnehmen können (* = „USB“ steht im Namen):\n"
           "* 0 = USB Audio A\n"
           "  1 = Mikrofon\n"
           "* 2 = USB Audio B\n"
           "Bitte in die CONFIG-Datei";
}

void tst_device_programs::kelmora_opens_the_card_c_names()
{
    QFETCH(QStringList, devices);
    QFETCH(QString, c);
    QFETCH(int, index);
    QFETCH(QString, says);
    station_run run;
    QString error;
    QVERIFY2(run.prepare(error) && write_audio(run, error), qPrintable(error));
    const QList<int> indices = add_card(run.sound(), devices);
    QVERIFY2(run.write_config(settings_with(run, c), error) && run.copy_picture(error),
             qPrintable(error));
    QVERIFY2(run.start(kelmora_program, error), qPrintable(error));

    if (index < 0) {
        QVERIFY2(run.wait_for_finished(patience_ms), "hangs, perhaps on a message box");
        QCOMPARE(run.exit_code(), 4);
        QVERIFY2(run.std_err().contains(says), qPrintable(run.std_err()));
        // Cleared at open and at the end, never keyed. To test the format
        // PortAudio opens the devices whose name has c, and only those.
        const QString trace = trace_of(run.line_events());
        QVERIFY2(trace.startsWith("DTR0 RTS0") && !trace.contains('1'), qPrintable(trace));
        for (qsizetype n = 0; n < devices.size(); ++n) {
            if (!name_contains(devices[n].mid(2).toStdString(), c.toStdString()))
                QVERIFY(!run.sound().opened(indices[n]));
        }
        return;
    }
    // Cleared at open, then keyed by the loud first loop of the named card.
    QVERIFY2(run.wait_for_line_events(4, patience_ms), qPrintable(run.std_err()));
    QCOMPARE(trace_of(run.line_events()).left(19), QStringLiteral("DTR0 RTS0 DTR1 RTS1"));
    for (const int device : indices)
        QCOMPARE(run.sound().opened(device), device == index);
    // The station log names the index opened.
    const QString started = QStringLiteral(" START ptt=%1 soundkarte=%2 name=\"%3\" ")
                                .arg(run.port().path())
                                .arg(index)
                                .arg(devices[index].mid(2));
    QVERIFY2(run.std_out().contains(started), qPrintable(run.std_out()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
}

void tst_device_programs::a_named_card_is_found_where_it_moved()
{
    // The same config on two starts; between them another card came first
    // and one more device was set up, so the named card is two further on.
    const QList<QStringList> cards{{"l:USB Audio", "q:Mikrofon"},
                                   {"q:Mikrofon", "p:HDMI", "q:Line In", "l:USB Audio"}};
    const QList<int> expected{0, 3};
    for (qsizetype start = 0; start < cards.size(); ++start) {
        station_run run;
        QString error;
        QVERIFY2(run.prepare(error) && write_audio(run, error), qPrintable(error));
        const QList<int> indices = add_card(run.sound(), cards[start]);
        QVERIFY2(run.write_config(settings_with(run, "usb"), error) && run.copy_picture(error),
                 qPrintable(error));
        QVERIFY2(run.start(kelmora_program, error), qPrintable(error));
        QVERIFY2(run.wait_for_line_events(4, patience_ms), qPrintable(run.std_err()));
        QCOMPARE(trace_of(run.line_events()).left(19), QStringLiteral("DTR0 RTS0 DTR1 RTS1"));
        for (const int device : indices)
            QCOMPARE(run.sound().opened(device), device == expected[start]);
        QVERIFY(run.stop(SIGTERM));
        QCOMPARE(run.exit_code(), 0);
    }
}

QTEST_MAIN(tst_device_programs)
#include "tst_device_programs.moc"
