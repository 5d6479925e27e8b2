// The real programs on the virtual station: SOUNDKARTE runs with its one
// window until it is closed and reports a sound system it cannot ask, and
// the index the list shows is the device Kelmora then listens to.
#include "capture_audio.h"
#include "device_list.h"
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
} // namespace

class tst_device_programs : public QObject {
    Q_OBJECT
private slots:
    void soundkarte_runs_until_it_is_closed_data();
    void soundkarte_runs_until_it_is_closed();
    void soundkarte_reports_a_sound_system_it_cannot_ask();
    void kelmora_listens_to_the_index_the_list_shows();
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

    const QMap<QString, QString> values{{"p", run.port().path()},
                                        {"c", QString::number(c)},
                                        {"t", "Prüfstand"},
                                        {"i", "1000"},
                                        {"s", "0"},
                                        {"a", "0"},
                                        {"x", "0"},
                                        {"y", "0"}};
    QVERIFY2(run.write_config(values, error) && run.copy_picture(error), qPrintable(error));
    QVERIFY2(run.start(kelmora_program, error), qPrintable(error));

    // Cleared at open, then keyed by the loud first loop.
    QVERIFY2(run.wait_for_line_events(4, patience_ms), qPrintable(run.std_err()));
    QCOMPARE(trace_of(run.line_events()).left(19), QStringLiteral("DTR0 RTS0 DTR1 RTS1"));
    for (int device = 0; device < 4; ++device)
        QCOMPARE(run.sound().opened(device), device == c);
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
}

QTEST_MAIN(tst_device_programs)
#include "tst_device_programs.moc"
