// The real Kelmora on the virtual station: audio from a virtual capture
// device, PTT on a pty whose DTR/RTS changes the line recorder logs.
#include "capture_audio.h"
#include "station_run.h"

#include <QTest>

#include <csignal>

using namespace kelmora::testbench;

using settings_map = QMap<QString, QString>;
Q_DECLARE_METATYPE(settings_map)

namespace {

const QString program = QStringLiteral(KELMORA_PROGRAM);
constexpr int threshold = 1000;
constexpr int patience_ms = 10000;

// Device 0 plays `audio`, device 1 can only play back; the settings key on
// device 0 with threshold 1000 and no delays unless `overrides` say else (an
// empty value drops the key).
bool prepare(station_run &run, const capture_audio &audio, const settings_map &overrides,
             QString &error)
{
    if (!run.prepare(error) || !audio.write(run.file("mic.raw"), error))
        return false;
    run.sound().add_capture("Mikrofon", "mic.raw");
    run.sound().add_playback("Lautsprecher");
    settings_map values{{"p", run.port().path()},
                        {"c", "0"},
                        {"t", "Prüfstand"},
                        {"i", QString::number(threshold)},
                        {"s", "0"},
                        {"a", "0"},
                        {"x", "0"},
                        {"y", "0"}};
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (it.value().isEmpty())
            values.remove(it.key());
        else
            values.insert(it.key(), it.value());
    }
    return run.write_config(values, error) && run.copy_picture(error);
}

QStringList trace(const station_run &run)
{
    return trace_of(run.line_events()).split(' ', Qt::SkipEmptyParts);
}

} // namespace

class test_kelmora : public QObject {
    Q_OBJECT
private slots:
    void keys_by_the_rules_data();
    void keys_by_the_rules();
    void start_up_failure_data();
    void start_up_failure();
    void clears_the_lines_on_exit_signal_data();
    void clears_the_lines_on_exit_signal();
    void survives_a_port_that_fails_while_running();
};

void test_kelmora::keys_by_the_rules_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<QString>("a");
    QTest::addColumn<int>("loud");
    QTest::addColumn<int>("quiet");
    QTest::addColumn<QString>("pattern");  // one loop a letter: L loud, . quiet
    QTest::addColumn<QString>("outcomes"); // K keyed, R released, - hold
    // Worked through by hand from the rules, with x = y = 0 at start: a loud
    // loop adds 2 to y and keys once y > s (then y - 1, x = 0); a quiet loop
    // adds 2 to x and releases once x >= a (then x - 1, y = 0).
    QTest::newRow("s=0 a=0: every loop keys or releases, peak == i is loud")
        << "0"
        << "0" << threshold << threshold - 1 << "L.L..LL."
        << "KRKRRKKR";
    QTest::newRow("s=4 a=4: third loud loop keys, second quiet releases")
        << "4"
        << "4" << 30000 << 0 << "LLLLL...L.LL"
        << "--KKK-RR-R--";
    QTest::newRow("s=3 a=7: one quiet loop in a keyed run restarts the release count")
        << "3"
        << "7" << 5000 << 200 << "LL.LLLLL....LLL"
        << "-K-KKKKK---R-KK";
    QTest::newRow("s=4 a=0: one quiet loop in a loud run restarts the keying count")
        << "4"
        << "0" << 5000 << -3 << "LL.LLL"
        << "--R--K";
    QTest::newRow("s=4 a=8: at start quiet loops hold, loud ones add up")
        << "4"
        << "8" << 5000 << 0 << "L.L.L"
        << "----K";
}

void test_kelmora::keys_by_the_rules()
{
    QFETCH(QString, s);
    QFETCH(QString, a);
    QFETCH(int, loud);
    QFETCH(int, quiet);
    QFETCH(QString, pattern);
    QFETCH(QString, outcomes);

    station_run run;
    QString error;
    QVERIFY2(prepare(run, capture_audio().pattern(pattern.toStdString(), loud, quiet),
                     {{"s", s}, {"a", a}}, error),
             qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));

    // The silence after the pattern releases, loop after loop: wait for two
    // of those, so that every loop of the pattern has been taken.
    const QStringList expected = outcome_trace(outcomes);
    const std::size_t enough = static_cast<std::size_t>(expected.size()) + 4;
    QVERIFY2(run.wait_for_line_events(enough, patience_ms), qPrintable(run.std_err()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);

    const QStringList got = trace(run);
    QCOMPARE(got.mid(0, expected.size()), expected);
    QVERIFY2(only_clears(got.mid(expected.size())), qPrintable(got.join(' ')));
}

void test_kelmora::start_up_failure_data()
{
    QTest::addColumn<bool>("config");
    QTest::addColumn<settings_map>("overrides");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<bool>("capture_opened");
    // The port refuses every line request from the start (the fault switch).
    QTest::addColumn<bool>("port_refuses");
    // Every DTR/RTS change, refused ones and the hang-up's drops marked: each
    // failure leaves the lines clear. A port that was opened keeps HUPCL.
    QTest::addColumn<QString>("lines");
    QTest::addColumn<bool>("port_opened");

    const QString start = "Kelmora kann nicht starten:\n";
    // QSerialPort takes a lock file named after the port before it opens it:
    // a name of this process alone keeps parallel runs apart.
    const QString missing =
        QStringLiteral("/dev/kelmora-missing-%1").arg(QCoreApplication::applicationPid());
    // Cleared at open, cleared again as the program ends.
    const QString cleared_twice = QStringLiteral("DTR0 RTS0 DTR0 RTS0");
    QTest::newRow("no config file")
        << false << settings_map{} << true << 2
        << QStringList{start, "„config“ lässt sich nicht lesen", "Bitte die Datei config"} << false
        << false << "" << false;
    QTest::newRow("config without p") << true << settings_map{{"p", ""}} << true << 2
                                      << QStringList{start, "»p« fehlt", "Bitte die Datei config"}
                                      << false << false << "" << false;
    QTest::newRow("threshold not a number")
        << true << settings_map{{"i", "laut"}} << true << 2
        << QStringList{start, "»i«", "Bitte die Datei config"} << false << false << "" << false;
    QTest::newRow("port that does not exist")
        << true << settings_map{{"p", missing}} << true << 3
        << QStringList{start, "„" + missing + "“ lässt sich nicht öffnen", "Vorhanden: "} << false
        << false << "" << false;
    // Opening raised the lines and clearing them is refused: the close, with
    // HUPCL in force although the pty started without it, drops them. The
    // program cannot see that, and says so.
    QTest::newRow("clearing refused after opening the port")
        << true << settings_map{} << true << 3
        << QStringList{start,
                       "“ lassen sich DTR und RTS nicht schalten (Input/output error). Kelmora hat "
                       "die Schnittstelle geschlossen, wobei das System DTR und RTS abschalten "
                       "soll (HUPCL); ob das gelungen ist, lässt sich nicht prüfen. Bitte "
                       "nachsehen, ob der Sender auf Empfang ist.\n"}
        << false << true << "DTR0/EIO RTS0/EIO DTR0/HUP RTS0/HUP" << true;
    QTest::newRow("playback-only device")
        << true << settings_map{{"c", "1"}} << true << 4
        << QStringList{start, "Die Soundkarte 1 (Lautsprecher)",
                       "Soundkarten, die aufnehmen können:\n  0 = Mikrofon\nBitte",
                       "unter Soundkarte"}
        << false << false << cleared_twice << true;
    QTest::newRow("device index past the last")
        << true << settings_map{{"c", "7"}} << true << 4
        << QStringList{start, "Index 7 gibt es nicht", "  0 = Mikrofon\nBitte"} << false << false
        << cleared_twice << true;
    QTest::newRow("picture missing")
        << true << settings_map{} << false << 5
        << QStringList{start, "„bildschalt1.gif“ fehlt", "Bitte die Datei"} << true << false
        << cleared_twice << true;
}

void test_kelmora::start_up_failure()
{
    QFETCH(bool, config);
    QFETCH(settings_map, overrides);
    QFETCH(bool, picture);
    QFETCH(int, code);
    QFETCH(QStringList, says);
    QFETCH(bool, capture_opened);
    QFETCH(bool, port_refuses);
    QFETCH(QString, lines);
    QFETCH(bool, port_opened);

    station_run run;
    QString error;
    QVERIFY2(prepare(run, capture_audio().add(5000, 50), overrides, error), qPrintable(error));
    if (!config)
        QVERIFY(QFile::remove(run.file("config")));
    if (!picture)
        QVERIFY(QFile::remove(run.file("bildschalt1.gif")));
    QVERIFY(run.set_port_failing(port_refuses));
    QVERIFY2(run.start(program, error), qPrintable(error));
    QVERIFY(run.wait_for_finished(patience_ms));

    QCOMPARE(run.exit_code(), code);
    const QString err = run.std_err();
    for (const QString &text : says)
        QVERIFY2(err.contains(text), qPrintable(err));
    // A program that stops before the sound card leaves it untouched.
    QCOMPARE(run.sound().opened(0), capture_opened);
    QCOMPARE(marked_trace_of(run.line_events()), lines);
    QCOMPARE(run.port().hangs_up_on_close(), port_opened);
}

void test_kelmora::clears_the_lines_on_exit_signal_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void test_kelmora::clears_the_lines_on_exit_signal()
{
    QFETCH(int, sig);
    station_run run;
    QString error;
    // Loud for longer than the test lasts: keyed when the signal comes.
    QVERIFY2(prepare(run, capture_audio().add(5000, 1000), {}, error), qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));
    QVERIFY2(run.wait_for_line_events(6, patience_ms), qPrintable(run.std_err()));
    QVERIFY(run.port().hangs_up_on_close());
    QVERIFY(run.stop(sig));
    QCOMPARE(run.exit_code(), 0);

    // Cleared at open, keyed loop after loop, cleared at the end (the
    // program may clear them more than once on its way out).
    const QStringList got = trace(run);
    QCOMPARE(got.mid(0, 2), QStringList({"DTR0", "RTS0"}));
    qsizetype end = 2;
    while (end + 1 < got.size() && got[end] == "DTR1" && got[end + 1] == "RTS1")
        end += 2;
    QVERIFY2(end >= 6, qPrintable(got.join(' ')));
    QVERIFY2(end < got.size() && only_clears(got.mid(end)), qPrintable(got.join(' ')));
    // Said, and logged, after the lines were cleared.
    QVERIFY2(run.std_err().contains("Kelmora endet. PTT ist aus.\n"), qPrintable(run.std_err()));
    QVERIFY2(run.std_out().contains("ende=Programmende\n"), qPrintable(run.std_out()));
}

void test_kelmora::survives_a_port_that_fails_while_running()
{
    station_run run;
    QString error;
    QVERIFY2(prepare(run, capture_audio().add(5000, 1000), {}, error), qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));
    QVERIFY2(run.wait_for_line_events(4, patience_ms), qPrintable(run.std_err()));

    QVERIFY(run.set_port_failing(true));
    QVERIFY2(run.wait_for_stderr("Kelmora: PTT-Leitungen: ", patience_ms),
             qPrintable(run.std_err()));
    QVERIFY(run.std_err().contains("DTR und RTS nicht schalten"));
    // The loop goes on and tries the port again (about once a second): the
    // reopened port's clearing is refused, and its close hangs up, dropping
    // the lines the open raised.
    const std::size_t before = run.line_events().size();
    QVERIFY2(run.wait_for_line_events(before + 4, patience_ms), qPrintable(run.std_err()));
    const std::vector<line_event> retried = run.line_events();
    QCOMPARE(marked_trace_of(
                 {retried.begin() + qsizetype(before), retried.begin() + qsizetype(before) + 4}),
             QString("DTR0/EIO RTS0/EIO DTR0/HUP RTS0/HUP"));
    QVERIFY(run.running());

    QVERIFY(run.set_port_failing(false));
    QVERIFY2(run.wait_for_stderr("Störung vorbei", patience_ms), qPrintable(run.std_err()));
    const std::size_t healed = run.line_events().size();
    QVERIFY2(run.wait_for_line_events(healed + 4, patience_ms), qPrintable(run.std_err()));
    const std::vector<line_event> events = run.line_events();
    const QString after = trace_of({events.begin() + qsizetype(healed), events.end()});
    QVERIFY2(after.contains("DTR1 RTS1"), qPrintable(after));
    QVERIFY(run.running());

    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
}

QTEST_GUILESS_MAIN(test_kelmora)
#include "test_kelmora.moc"
