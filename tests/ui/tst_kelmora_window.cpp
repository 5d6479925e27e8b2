// The real Kelmora on the test bench, its window seen from inside by the
// probe plugin (window_probe/), which logs every change of the window.
#include "capture_audio.h"
#include "station_run.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>
#include <functional>

using namespace kelmora::testbench;

namespace {

const QString program = QStringLiteral(KELMORA_PROGRAM);
constexpr int patience_ms = 15000;

// One logged state of the window: title, size, current tab, named labels.
struct window_state {
    QJsonObject json;
    QString label(const char *name) const
    {
        return json.value("labels").toObject().value(name).toString();
    }
    QString field(const char *name) const { return json.value(name).toString(); }
};
using state_test = std::function<bool(const window_state &)>;

QList<window_state> read_states(const station_run &run)
{
    QList<window_state> states;
    QFile log(run.file("window.log"));
    if (!log.open(QIODevice::ReadOnly))
        return states;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine();
        if (line.endsWith('\n')) // a line still being written counts next time
            states.append({QJsonDocument::fromJson(line).object()});
    }
    return states;
}

// Index of the first state from `from` on that passes `test`, waiting for it
// while the program runs; -1 if none came.
qsizetype wait_for_state(station_run &run, qsizetype from, const state_test &test)
{
    qsizetype found = -1;
    const bool settled = QTest::qWaitFor(
        [&] {
            const QList<window_state> states = read_states(run);
            for (qsizetype n = from; n < states.size(); ++n) {
                if (test(states[n])) {
                    found = n;
                    return true;
                }
            }
            return !run.running();
        },
        patience_ms);
    return settled ? found : -1;
}

QByteArray what_went_on(station_run &run, const char *awaited)
{
    const QList<window_state> states = read_states(run);
    const QByteArray last = states.isEmpty()
                                ? QByteArray("none")
                                : QJsonDocument(states.last().json).toJson(QJsonDocument::Compact);
    return "no window state " + QByteArray(awaited) + "; last state: " + last +
           "; stderr: " + run.std_err().toUtf8();
}

// Threshold 1000; device 0 plays `audio` and then silence; c is 0 unless
// given (devices added after this come after it).
bool prepare(station_run &run, const capture_audio &audio, const QString &s, const QString &a,
             QString &error, const QString &c = QStringLiteral("0"))
{
    if (!run.prepare(error) || !audio.write(run.file("mic.raw"), error))
        return false;
    run.sound().add_capture("Mikrofon", "mic.raw");
    qputenv("KELMORA_WINDOW_PROBE", QFile::encodeName(run.file("window.log")));
    return run.write_config({{"p", run.port().path()},
                             {"c", c},
                             {"t", "Prüfstand"},
                             {"i", "1000"},
                             {"s", s},
                             {"a", a},
                             {"x", "0"},
                             {"y", "0"}},
                            error) &&
           run.copy_picture(error);
}

} // namespace

class tst_kelmora_window : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void shows_keying_and_release();
    void shows_a_fault_while_it_lasts();
    void closing_the_window_ends_the_program_with_the_lines_cleared();
    void the_soundkarte_tab_shows_the_card_c_names();
    void the_soundkarte_tab_shows_a_cards_own_format_data();
    void the_soundkarte_tab_shows_a_cards_own_format();
    void suchen_lists_a_card_plugged_in_since_the_start();
};

void tst_kelmora_window::initTestCase()
{
    // Inherited by the program through the bench's environment: Qt loads the
    // probe; Kelmora itself reads no variables.
    qputenv("QT_QPA_GENERIC_PLUGINS", "kelmora_window_probe");
    qputenv("QT_PLUGIN_PATH", KELMORA_PROBE_PLUGINS);
}

void tst_kelmora_window::shows_keying_and_release()
{
    // With s = 2 and a = 4 a quiet stretch (peak 300) releases, a loud one
    // (peak 2500, a bar of 28) keys on its second loop, and the quiet one
    // after it releases on its second.
    station_run run;
    QString error;
    const capture_audio audio = capture_audio()
                                    .pattern(std::string(30, '.'), 2500, 300)
                                    .pattern(std::string(40, 'L'), 2500, 300)
                                    .pattern(std::string(30, '.'), 2500, 300);
    QVERIFY2(prepare(run, audio, "2", "4", error), qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));

    const QString bar(28, u'#');
    const state_test released = [](const window_state &s) {
        return s.label("l21") == "!!!Kein PTT!!!" && s.label("l3").isEmpty() &&
               s.label("l311").isEmpty() && s.label("l19") == "300";
    };
    const state_test keyed = [&bar](const window_state &s) {
        return s.label("l21") == "!!!PTT wird geschaltet!!!" && s.label("l3") == bar &&
               s.label("l311") == bar && s.label("l19") == "2500";
    };
    const qsizetype first_release = wait_for_state(run, 0, released);
    QVERIFY2(first_release >= 0, what_went_on(run, "released by the first quiet stretch"));
    const qsizetype keying = wait_for_state(run, first_release + 1, keyed);
    QVERIFY2(keying >= 0, what_went_on(run, "keyed by the loud stretch"));
    QVERIFY2(wait_for_state(run, keying + 1, released) >= 0,
             what_went_on(run, "released by the second quiet stretch"));

    const window_state when_keyed = read_states(run)[keying];
    QCOMPARE(when_keyed.field("title"), QStringLiteral("Prüfstand   Kelmora Version 1.0"));
    QCOMPARE(when_keyed.field("size"), QStringLiteral("435x380"));
    QCOMPARE(when_keyed.field("tab"), QStringLiteral("S-METER")); // the bar is in view
    QCOMPARE(when_keyed.label("l1"), QStringLiteral("Kelmora für Funksender (WINDOWS)"));
    QCOMPARE(when_keyed.label("l171"), QStringLiteral("1000"));
    QVERIFY(when_keyed.label("fault_line").isEmpty());

    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
}

void tst_kelmora_window::shows_a_fault_while_it_lasts()
{
    station_run run;
    QString error;
    QVERIFY2(prepare(run, capture_audio().add(0, 10), "0", "0", error), qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));
    const qsizetype running = wait_for_state(
        run, 0, [](const window_state &s) { return s.label("l21") == "!!!Kein PTT!!!"; });
    QVERIFY2(running >= 0, what_went_on(run, "released by the silence"));

    QVERIFY(run.set_port_failing(true));
    const qsizetype failing = wait_for_state(run, running + 1, [](const window_state &s) {
        const QString fault = s.label("fault_line");
        // Every line request fails, the clearing too: no "PTT ist aus".
        return fault.startsWith("PTT-Leitungen: ") &&
               fault.endsWith(" Die PTT ließ sich nicht abschalten und kann noch an sein: bitte "
                              "den Sender prüfen!");
    });
    QVERIFY2(failing >= 0, what_went_on(run, "with the port fault"));

    QVERIFY(run.set_port_failing(false));
    QVERIFY2(
        wait_for_state(run, failing + 1,
                       [](const window_state &s) { return s.label("fault_line").isEmpty(); }) >= 0,
        what_went_on(run, "without the fault once the port works again"));

    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
}

void tst_kelmora_window::closing_the_window_ends_the_program_with_the_lines_cleared()
{
    // Keyed all along (loud audio, s = 0), two device lists open: closing the
    // main window closes them too, ends the program and drops the lines.
    station_run run;
    QString error;
    QVERIFY2(prepare(run, capture_audio().add(8000, 4000), "0", "40", error), qPrintable(error));
    const QString actions = run.file("probe.do");
    qputenv("KELMORA_WINDOW_PROBE_DO", QFile::encodeName(actions));
    QVERIFY2(run.start(program, error), qPrintable(error));
    const auto act = [&](const QByteArray &action) {
        QFile file(actions + ".new"); // renamed, so the probe never reads half of it
        return file.open(QIODevice::WriteOnly) && file.write(action) == action.size() &&
               file.rename(actions);
    };

    qsizetype seen = wait_for_state(run, 0, [](const window_state &s) {
        return s.label("l21") == "!!!PTT wird geschaltet!!!";
    });
    QVERIFY2(seen >= 0, what_went_on(run, "keyed"));
    for (int lists = 1; lists <= 2; ++lists) {
        QVERIFY(act("click b"));
        seen = wait_for_state(run, seen + 1, [lists](const window_state &s) {
            return s.json.value("other_windows").toArray().size() == lists;
        });
        QVERIFY2(seen >= 0, what_went_on(run, "with another device list"));
    }
    QCOMPARE(read_states(run)[seen].json.value("other_windows").toArray().first().toString(),
             QStringLiteral("Soundkarten mit Aufnahme"));

    QVERIFY(act("close"));
    QVERIFY2(run.wait_for_finished(patience_ms), qPrintable(run.std_err()));
    QCOMPARE(run.exit_code(), 0);
    // Keyed to the end, then cleared (once or more) and never keyed again.
    const QString trace = trace_of(run.line_events());
    const qsizetype last_keyed = trace.lastIndexOf("DTR1 RTS1");
    const QString after = trace.mid(last_keyed + 9).trimmed();
    QVERIFY2(trace.startsWith("DTR0 RTS0 DTR1 RTS1") && after.startsWith("DTR0 RTS0") &&
                 QString(after).remove("DTR0 RTS0").trimmed().isEmpty(),
             qPrintable(trace));
}

void tst_kelmora_window::the_soundkarte_tab_shows_the_card_c_names()
{
    station_run run;
    QString error;
    QVERIFY2(prepare(run, capture_audio().add(0, 10), "0", "0", error, "usb"), qPrintable(error));
    run.sound().add_capture("USB Audio", "mic.raw");
    QVERIFY2(run.start(program, error), qPrintable(error));

    const QString row = "Aktive Soundkarte die gewählt wurde, mit dem INDEX:   1 (USB Audio)";
    const qsizetype shown = wait_for_state(run, 0, [&row](const window_state &s) {
        return s.json.value("soundkarte").toArray().contains(row);
    });
    QVERIFY2(shown >= 0, what_went_on(run, "with the card's index and name"));
    QVERIFY(run.sound().opened(1) && !run.sound().opened(0));
    QVERIFY(run.stop(SIGTERM));
    QVERIFY2(run.exit_code() == 0, qPrintable(run.std_err()));
}

void tst_kelmora_window::the_soundkarte_tab_shows_a_cards_own_format_data()
{
    QTest::addColumn<QString>("c");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("row");
    const QString active = "Aktive Soundkarte die gewählt wurde, mit dem INDEX:   ";
    QTest::newRow("by index, 48000 Hz 1 ch")
        << "1" << 48000 << 1 << active + "1 (48000 Hz, 1 Kanal)";
    QTest::newRow("by name, 44100 Hz 2 ch")
        << "codec" << 44100 << 2 << active + "1 (USB Audio CODEC; 44100 Hz, 2 Kanäle)";
    // Kelmora's own format is not mentioned, on a card that takes only it.
    QTest::newRow("by index, 22000 Hz 2 ch") << "1" << 22000 << 2 << active + "1";
}

void tst_kelmora_window::the_soundkarte_tab_shows_a_cards_own_format()
{
    QFETCH(QString, c);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(QString, row);
    station_run run;
    QString error;
    QVERIFY2(prepare(run, capture_audio().add(0, 10), "0", "0", error, c), qPrintable(error));
    QVERIFY2(
        capture_audio(card_format{rate, channels}).add(0, 10).write(run.file("own.raw"), error),
        qPrintable(error));
    run.sound().add_fixed_capture("USB Audio CODEC", "own.raw", rate, channels);
    QVERIFY2(run.start(program, error), qPrintable(error));

    const qsizetype shown = wait_for_state(run, 0, [&row](const window_state &s) {
        return s.json.value("soundkarte").toArray().contains(row);
    });
    QVERIFY2(shown >= 0, what_went_on(run, qPrintable("with " + row)));
    QVERIFY(run.sound().opened(1) && !run.sound().opened(0));
    QVERIFY(run.stop(SIGTERM));
    QVERIFY2(run.exit_code() == 0, qPrintable(run.std_err()));
}

void tst_kelmora_window::suchen_lists_a_card_plugged_in_since_the_start()
{
    // Loud and quiet loops by turns, with s = a = 0: every loop keys or
    // releases, so the window changes as long as Kelmora captures.
    std::string turns;
    for (int n = 0; n < 1000; ++n)
        turns += "L.";
    station_run run;
    QString error;
    QVERIFY2(prepare(run, capture_audio().pattern(turns, 5000, 0), "0", "0", error),
             qPrintable(error));
    const QString actions = run.file("probe.do");
    qputenv("KELMORA_WINDOW_PROBE_DO", QFile::encodeName(actions));
    QVERIFY2(run.start(program, error), qPrintable(error));
    qsizetype seen = wait_for_state(
        run, 0, [](const window_state &s) { return s.label("l21") == "!!!Kein PTT!!!"; });
    QVERIFY2(seen >= 0, what_went_on(run, "released"));

    // A USB card is plugged in; ALSA now lists it before the microphone.
    virtual_sound plugged(run.dir());
    plugged.add_capture("USB Audio", "mic.raw");
    plugged.add_capture("Mikrofon", "mic.raw");
    QVERIFY2(plugged.write(error), qPrintable(error));
    QFile file(actions + ".new"); // renamed, so the probe never reads half of it
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("click b") == 7 && file.rename(actions));

    const QJsonArray rows{"### Soundkarte  0 ### USB Audio", "### Soundkarte  1 ### Mikrofon"};
    seen = wait_for_state(run, seen + 1, [&rows](const window_state &s) {
        return s.json.value("other_texts").toArray() == QJsonArray{rows};
    });
    QVERIFY2(seen >= 0, what_went_on(run, "with the new card listed"));
    // Kelmora goes on keying from its microphone, without a fault.
    const QString ptt = read_states(run)[seen].label("l21");
    QVERIFY2(wait_for_state(run, seen + 1,
                            [&ptt](const window_state &s) {
                                return s.label("l21") != ptt && s.label("fault_line").isEmpty();
                            }) >= 0,
             what_went_on(run, "keying on after the search"));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);

    // The next start, with c = 0 as the list showed, opens the new card.
    station_run next;
    QVERIFY2(prepare(next, capture_audio().add(0, 10), "0", "0", error), qPrintable(error));
    next.sound() = virtual_sound(next.dir());
    next.sound().add_capture("USB Audio", "mic.raw");
    next.sound().add_capture("Mikrofon", "mic.raw");
    QVERIFY2(next.start(program, error), qPrintable(error));
    QVERIFY2(
        wait_for_state(
            next, 0, [](const window_state &s) { return s.label("l21") == "!!!Kein PTT!!!"; }) >= 0,
        what_went_on(next, "running"));
    QVERIFY(next.sound().opened(0) && !next.sound().opened(1));
    QVERIFY(next.stop(SIGTERM));
    QCOMPARE(next.exit_code(), 0);
}

QTEST_GUILESS_MAIN(tst_kelmora_window)
#include "tst_kelmora_window.moc"
