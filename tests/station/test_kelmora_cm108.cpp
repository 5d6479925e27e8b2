// The real Kelmora keying through a GPIO pin of a USB sound chip (ptt =
// cm108): the node is the preloaded stand-in, which logs every report, and
// the search by the card runs on a sysfs tree of the test's own.
#include "capture_audio.h"
#include "hidraw_bench.h"
#include "process_tools.h"
#include "station_run.h"

#include <QDeadlineTimer>
#include <QTest>

#include <csignal>

using namespace kelmora::testbench;

using settings_map = QMap<QString, QString>;
Q_DECLARE_METATYPE(settings_map)

namespace {

const QString program = QStringLiteral(KELMORA_PROGRAM);
const QString ptt_off = QStringLiteral(KELMORA_PTT_OFF);
const QString over = QStringLiteral("Kelmora: Störung vorbei, die Tastung läuft wieder.");
const QString usb_card = QStringLiteral("USB Audio Device: USB Audio (hw:1,0)");
constexpr int patience_ms = 10000;

// The capture device 0 plays `audio` under `card`; the settings key GPIO 3
// of the node hidraw0 with threshold 1000 and no delays unless `overrides`
// say else (an empty value drops the key).
bool prepare(station_run &run, hidraw_bench &bench, const capture_audio &audio,
             const settings_map &overrides, QString &error, const QString &card = "Mikrofon")
{
    if (!bench.valid() || !run.prepare(error) || !audio.write(run.file("mic.raw"), error))
        return false;
    run.sound().add_capture(card, "mic.raw");
    // What the stand-in opens for a name ALSA cannot (see hidraw_stand_in.c).
    if (card.contains(':'))
        run.sound().add_capture(QString(card).replace(':', '_'), "mic.raw");
    settings_map values{{"c", "0"}, {"t", "GPIO"},    {"i", "1000"},
                        {"s", "0"}, {"a", "0"},       {"x", "0"},
                        {"y", "0"}, {"ptt", "cm108"}, {"cm108", bench.plug("hidraw0")}};
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (it.value().isEmpty())
            values.remove(it.key());
        else
            values.insert(it.key(), it.value());
    }
    return run.write_config(values, error) && run.copy_picture(error);
}

bool start(station_run &run, const hidraw_bench &bench, QString &error)
{
    return run.start(program, {}, bench.environment(), error);
}

// Waits until `count` reports are logged, or the program ended.
bool wait_for_reports(station_run &run, const hidraw_bench &bench, std::size_t count,
                      int timeout_ms = patience_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (bench.reports().size() < count) {
        if (deadline.hasExpired() || !run.running())
            return bench.reports().size() >= count;
        run.wait_for_finished(5); // drains the program's output meanwhile
    }
    return true;
}

// Kelmora started on loud audio, and keyed: the pin low at open, then high.
bool start_keyed(station_run &run, hidraw_bench &bench, QString &error)
{
    return prepare(run, bench, capture_audio().add(5000, 1000), {}, error) &&
           start(run, bench, error) && wait_for_reports(run, bench, 2);
}

// The reports from CLOCK_MONOTONIC `from` on.
QString trace_since(const hidraw_bench &bench, qint64 from, int gpio = 3)
{
    std::vector<hid_report> part;
    for (const hid_report &report : bench.reports()) {
        if (report.ns >= from)
            part.push_back(report);
    }
    return pin_trace(part, gpio);
}

// The pin's reports a run of outcomes gives: low at open, then one report
// for each change (K keyed, R released, - hold).
QString expected_trace(const QString &outcomes)
{
    QStringList trace{"L"};
    for (const QChar outcome : outcomes) {
        if (outcome == 'K' && trace.last() != "H")
            trace << "H";
        else if (outcome == 'R' && trace.last() != "L")
            trace << "L";
    }
    return trace.join(' ');
}

} // namespace

class test_kelmora_cm108 : public QObject {
    Q_OBJECT
private slots:
    void keys_the_pin_by_the_rules_data();
    void keys_the_pin_by_the_rules();
    void sets_the_chosen_pin_alone_data();
    void sets_the_chosen_pin_alone();
    void sets_the_pin_low_on_exit_signal_data();
    void sets_the_pin_low_on_exit_signal();
    void a_second_signal_sets_the_pin_low_and_ends_at_once();
    void watchdog_sets_the_pin_low();
    void a_stalled_write_does_not_keep_the_pin_high();
    void survives_an_interface_that_fails_while_keyed_data();
    void survives_an_interface_that_fails_while_keyed();
    void start_up_failure_data();
    void start_up_failure();
    void finds_the_node_of_the_card_and_warns_of_an_unknown_chip_data();
    void finds_the_node_of_the_card_and_warns_of_an_unknown_chip();
    void ptt_off_sets_the_pin_low_after_sigkill();
    void ptt_off_leaves_a_serial_port_closed();
};

void test_kelmora_cm108::keys_the_pin_by_the_rules_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("pattern");  // one loop a letter: L loud, . quiet
    QTest::addColumn<QString>("outcomes"); // K keyed, R released, - hold
    // From the rules, as in test_kelmora's table; the pattern ends released,
    // so the silence after it writes nothing.
    QTest::newRow("s=0 a=0: every loop keys or releases") << "0"
                                                          << "0"
                                                          << "L.L..LL."
                                                          << "KRKRRKKR";
    QTest::newRow("s=4 a=4: a keyed run is one report") << "4"
                                                        << "4"
                                                        << "LLLLL...L.LL..."
                                                        << "--KKK-RR-R---RR";
}

void test_kelmora_cm108::keys_the_pin_by_the_rules()
{
    QFETCH(QString, s);
    QFETCH(QString, a);
    QFETCH(QString, pattern);
    QFETCH(QString, outcomes);
    station_run run;
    hidraw_bench bench;
    QString error;
    QVERIFY2(prepare(run, bench, capture_audio().pattern(pattern.toStdString(), 5000, 0),
                     {{"s", s}, {"a", a}}, error),
             qPrintable(error));
    QVERIFY2(start(run, bench, error), qPrintable(error));
    const QString expected = expected_trace(outcomes);
    QVERIFY2(wait_for_reports(run, bench, std::size_t(expected.count(' ') + 1)),
             qPrintable(run.std_err()));
    // Loops of silence follow: none of them may write.
    QTest::qWait(300);
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
    // Low once more as the program ends.
    QCOMPARE(bench.trace(3), expected + " L");
}

void test_kelmora_cm108::sets_the_chosen_pin_alone_data()
{
    QTest::addColumn<int>("gpio");
    for (int pin = 1; pin <= 8; ++pin)
        QTest::addRow("GPIO %d", pin) << pin;
}

void test_kelmora_cm108::sets_the_chosen_pin_alone()
{
    QFETCH(int, gpio);
    station_run run;
    hidraw_bench bench;
    QString error;
    QVERIFY2(prepare(run, bench, capture_audio().pattern("LL.", 5000, 0),
                     {{"cm108_gpio", QString::number(gpio)}}, error),
             qPrintable(error));
    QVERIFY2(start(run, bench, error), qPrintable(error));
    QVERIFY2(wait_for_reports(run, bench, 3), qPrintable(run.std_err()));
    QVERIFY(run.stop(SIGTERM));
    // {0, 0, data, mask, 0}: only this pin made an output, only it raised.
    const char bit = static_cast<char>(1 << (gpio - 1));
    const char high_bytes[] = {0, 0, bit, bit, 0};
    const char low_bytes[] = {0, 0, 0, bit, 0};
    const QByteArray high(high_bytes, 5), low(low_bytes, 5);
    QList<QByteArray> got;
    for (const hid_report &report : bench.reports())
        got << report.bytes;
    QCOMPARE(got, QList<QByteArray>({low, high, low, low}));
}

void test_kelmora_cm108::sets_the_pin_low_on_exit_signal_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void test_kelmora_cm108::sets_the_pin_low_on_exit_signal()
{
    QFETCH(int, sig);
    station_run run;
    hidraw_bench bench;
    QString error;
    QVERIFY2(start_keyed(run, bench, error), qPrintable(error + run.std_err()));
    QTest::qWait(200); // keyed loops: nothing more written
    QVERIFY(run.stop(sig));
    QCOMPARE(run.exit_code(), 0);
    QCOMPARE(bench.trace(3), QString("L H L"));
    QVERIFY2(run.std_err().contains("Kelmora endet. PTT ist aus."), qPrintable(run.std_err()));
}

void test_kelmora_cm108::a_second_signal_sets_the_pin_low_and_ends_at_once()
{
    station_run run;
    hidraw_bench bench;
    QString error;
    QVERIFY2(start_keyed(run, bench, error), qPrintable(error + run.std_err()));
    // The loop is held up for a second, keyed: the first signal cannot be
    // acted on, the second ends the program from its handler.
    QVERIFY(run.set_capture_fault("hang"));
    QTest::qWait(100);
    ::kill(static_cast<pid_t>(run.pid()), SIGTERM);
    QTest::qWait(50);
    QVERIFY(run.stop(SIGINT, patience_ms));
    QCOMPARE(run.exit_code(), 128 + SIGINT);
    QCOMPARE(bench.trace(3), QString("L H L"));
}

void test_kelmora_cm108::watchdog_sets_the_pin_low()
{
    station_run run;
    hidraw_bench bench;
    QString error;
    QVERIFY2(start_keyed(run, bench, error), qPrintable(error + run.std_err()));
    const qint64 held = monotonic_ns();
    QVERIFY(run.set_capture_fault("hang"));
    QVERIFY2(run.wait_for_stderr("der Wächter schaltet die PTT ab. PTT ist aus.\n", patience_ms),
             qPrintable(run.std_err()));
    // Low while the loop was still held, half a second after its last round.
    const std::vector<hid_report> reports = bench.reports();
    QVERIFY2(reports.size() >= 3 && reports[2].ns - held < 1'000'000'000,
             qPrintable(bench.trace(3)));
    QCOMPARE(trace_since(bench, held).left(1), QString("L"));
    // Back from the hang the loop takes the release in (low once more,
    // never high in between) and keys again.
    QVERIFY2(run.wait_for_stderr(over, patience_ms), qPrintable(run.std_err()));
    QVERIFY2(wait_for_reports(run, bench, 5), qPrintable(run.std_err()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(bench.trace(3), QString("L H L L H L"));
}

void test_kelmora_cm108::a_stalled_write_does_not_keep_the_pin_high()
{
    station_run run;
    hidraw_bench bench;
    QString error;
    // Keyed for four loops, released for four, again and again.
    QVERIFY2(
        prepare(run, bench,
                capture_audio().pattern(QString("LLLL....").repeated(150).toStdString(), 5000, 0),
                {}, error),
        qPrintable(error));
    QVERIFY2(start(run, bench, error), qPrintable(error));
    QVERIFY2(wait_for_reports(run, bench, 3), qPrintable(run.std_err()));
    // The device stalls: the next report holds the loop up in write() for a
    // second. Whichever report that is, the watchdog's low one follows half
    // a second later, from its own thread.
    QVERIFY(bench.set_failing("STALL"));
    // Taken once the switch is in place: a report that started before it
    // went through as ever and is not one of those the stall holds up.
    const qint64 stalled = monotonic_ns();
    QVERIFY2(run.wait_for_stderr("der Wächter schaltet die PTT ab.", patience_ms),
             qPrintable(run.std_err()));
    QVERIFY(bench.set_failing(""));
    QVERIFY2(run.wait_for_stderr(over, patience_ms), qPrintable(run.std_err()));
    const QString during = trace_since(bench, stalled);
    QVERIFY2(during.startsWith("H/STALL L/STALL") || during.startsWith("L/STALL L/STALL"),
             qPrintable(during));
    QVERIFY(run.running());
    // Keying again once the device answers, and low at the end.
    QVERIFY2(wait_for_reports(run, bench, bench.reports().size() + 2), qPrintable(run.std_err()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
    QVERIFY2(bench.trace(3).endsWith("L"), qPrintable(bench.trace(3)));
    QVERIFY2(!bench.trace(3).contains('X'), qPrintable(bench.trace(3)));
}

void test_kelmora_cm108::survives_an_interface_that_fails_while_keyed_data()
{
    QTest::addColumn<QString>("fault"); // EPIPE, ENODEV, or unplugged
    QTest::addColumn<bool>("steady");   // loud throughout: no change to write
    QTest::addColumn<QString>("says");
    // A failed write shows at the next change; a pulled interface at the
    // next loop, whether there is a change to write or not.
    QTest::newRow("writes fail EPIPE") << "EPIPE" << false << "(Broken pipe).";
    QTest::newRow("writes fail ENODEV") << "ENODEV" << false << "(No such device).";
    QTest::newRow("unplugged while keyed, plugged back")
        << "unplugged" << true << "(No such device).";
    QTest::newRow("unplugged between changes") << "unplugged" << false << "(No such device).";
}

void test_kelmora_cm108::survives_an_interface_that_fails_while_keyed()
{
    QFETCH(QString, fault);
    QFETCH(bool, steady);
    QFETCH(QString, says);
    station_run run;
    hidraw_bench bench;
    QString error;
    // Steady: loud throughout, keyed from the first loop. Else keyed for
    // four loops and released for four, again and again.
    const capture_audio audio =
        steady ? capture_audio().add(5000, 1000)
               : capture_audio().pattern(QString("LLLL....").repeated(150).toStdString(), 5000, 0);
    QVERIFY2(prepare(run, bench, audio, {}, error), qPrintable(error));
    QVERIFY2(start(run, bench, error), qPrintable(error));
    QVERIFY2(wait_for_reports(run, bench, 2), qPrintable(run.std_err()));

    const qint64 fault_on = monotonic_ns();
    QVERIFY(fault == "unplugged" ? bench.unplug("hidraw0") : bench.set_failing(fault));
    const QString told = "Kelmora: PTT über GPIO: Am HID-Gerät „" + bench.dev() +
                         "/hidraw0“ lässt sich GPIO 3 nicht schalten " + says;
    QVERIFY2(run.wait_for_stderr(told, patience_ms), qPrintable(run.std_err()));
    // Held for a second and a half: tried again about once a second.
    QTest::qWait(1500);
    QVERIFY(run.running());
    const qint64 fault_ending = monotonic_ns();
    const QString during = trace_since(bench, fault_on);
    QVERIFY(fault == "unplugged" ? !bench.plug("hidraw0").isEmpty() : bench.set_failing(""));

    QVERIFY2(run.wait_for_stderr(over, patience_ms), qPrintable(run.std_err()));
    QDeadlineTimer deadline(patience_ms);
    while (!trace_since(bench, fault_ending).startsWith("L H") && !deadline.hasExpired())
        run.wait_for_finished(5);
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
    // Every report during the fault failed; one reopen a second or so.
    for (const QString &step : during.split(' ', Qt::SkipEmptyParts))
        QVERIFY2(step.contains('/'), qPrintable(during));
    const double seconds = double(fault_ending - fault_on) / 1e9;
    QVERIFY2(during.count('/') <= 2 + 2 * seconds, qPrintable(during));
    // Back: low first, then keyed after s again; told once each.
    QVERIFY2(trace_since(bench, fault_ending).startsWith("L H"), qPrintable(bench.trace(3)));
    QCOMPARE(run.std_err().count(told), 1);
    QCOMPARE(run.std_err().count(over), 1);
}

void test_kelmora_cm108::start_up_failure_data()
{
    // hidraw0 is the configured node; the sysfs tree holds card 1 on the
    // USB device 1-1 and the nodes "name:USB:ids".
    QTest::addColumn<settings_map>("overrides");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QStringList>("nodes");
    QTest::addColumn<QStringList>("says");
    const QString c_media = "0d8c:0012 C-Media Electronics Inc. USB Audio Device";
    QTest::newRow("no device at the path")
        << settings_map{{"cm108", "/dev/hidraw7"}} << "Mikrofon" << QStringList{"hidraw0:1-1"}
        << QStringList{"Das HID-Gerät „/dev/hidraw7“ lässt sich nicht öffnen (No such file or "
                       "directory). HID-Geräte im System: /dev/hidraw0 = " +
                       c_media + "."};
    QTest::newRow("a path that is no hidraw node")
        << settings_map{{"cm108", "/dev/null"}} << "Mikrofon" << QStringList{}
        << QStringList{"„/dev/null“ ist kein HID-Gerät (hidraw): HIDIOCGRAWINFO ("};
    QTest::newRow("search: several nodes on the card's device")
        << settings_map{{"cm108", ""}} << usb_card << QStringList{"hidraw0:1-1", "hidraw1:1-1"}
        << QStringList{"Zur Soundkarte hw:1 gehören mehrere HID-Geräte (hidraw): /dev/hidraw0 = " +
                           c_media + "; /dev/hidraw1 = " + c_media,
                       "cm108 = /dev/hidraw0."};
    QTest::newRow("search: no node on the card's device")
        << settings_map{{"cm108", ""}} << usb_card << QStringList{"hidraw0:1-2"}
        << QStringList{"Zur Soundkarte hw:1 gehört kein HID-Gerät (hidraw)",
                       "HID-Geräte im System: /dev/hidraw0 = " + c_media + "."};
    QTest::newRow("search: a card that is no card of its own")
        << settings_map{{"cm108", ""}} << "Mikrofon" << QStringList{"hidraw0:1-1"}
        << QStringList{"Die Soundkarte „Mikrofon“ ist keine eigene Karte"};
}

void test_kelmora_cm108::start_up_failure()
{
    QFETCH(settings_map, overrides);
    QFETCH(QString, card);
    QFETCH(QStringList, nodes);
    QFETCH(QStringList, says);
    station_run run;
    hidraw_bench bench;
    QString error;
    QVERIFY2(prepare(run, bench, capture_audio().add(5000, 50), overrides, error, card),
             qPrintable(error));
    QVERIFY(bench.add_usb_device("1-1", "0d8c 0012") && bench.add_usb_device("1-2", "0d8c 0012"));
    QVERIFY(bench.add_sound_card(1, "1-1"));
    for (const QString &node : nodes) {
        const QStringList part = node.split(':');
        QVERIFY(bench.add_sysfs_node(part[0], part[1], "0d8c 0012",
                                     "C-Media Electronics Inc. USB Audio Device"));
    }
    QVERIFY2(start(run, bench, error), qPrintable(error));
    QVERIFY(run.wait_for_finished(patience_ms));
    QCOMPARE(run.exit_code(), 3);
    const QString err = run.std_err();
    QVERIFY2(err.contains("Kelmora kann nicht starten:\n"), qPrintable(err));
    for (const QString &text : says)
        QVERIFY2(err.contains(text), qPrintable(err));
    // Nothing was keyed, nothing written, the card never opened.
    QCOMPARE(bench.trace(3), QString());
    QVERIFY(!run.sound().opened(0) && !run.sound().opened(1));
}

void test_kelmora_cm108::finds_the_node_of_the_card_and_warns_of_an_unknown_chip_data()
{
    QTest::addColumn<QString>("ids");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("warning"); // empty: none
    QTest::newRow("a CM108AH") << "0d8c 0012"
                               << "C-Media Electronics Inc. USB Audio Device" << QString();
    QTest::newRow("a chip not in the list: keyed, with a warning")
        << "1209 7388"
        << "Open Radio Interface"
        << "Kelmora: Warnung: „/dev/hidraw1“ (1209:7388 Open Radio Interface) ist kein bekannter "
           "Baustein der CM108/CM119- oder SSS1621/1623-Familie; Kelmora schaltet GPIO 3 "
           "trotzdem. Bitte prüfen, ob es die Funkschnittstelle ist.\n";
}

void test_kelmora_cm108::finds_the_node_of_the_card_and_warns_of_an_unknown_chip()
{
    QFETCH(QString, ids);
    QFETCH(QString, name);
    QFETCH(QString, warning);
    station_run run;
    hidraw_bench bench;
    QString error;
    QVERIFY2(prepare(run, bench, capture_audio().pattern("LL.", 5000, 0), {{"cm108", ""}}, error,
                     usb_card),
             qPrintable(error));
    // A mouse receiver on another USB device is hidraw0; the interface's
    // HID part is hidraw1.
    QVERIFY(bench.add_usb_device("1-1", ids) && bench.add_usb_device("1-2", "046d c52b"));
    QVERIFY(bench.add_sound_card(1, "1-1"));
    QVERIFY(bench.add_sysfs_node("hidraw0", "1-2", "046d c52b", "Logitech USB Receiver"));
    QVERIFY(bench.add_sysfs_node("hidraw1", "1-1", ids, name));
    bench.plug("hidraw1", ids, "usb-0000:00:14.0-1/input3", name);
    QVERIFY2(start(run, bench, error), qPrintable(error));
    QVERIFY2(wait_for_reports(run, bench, 3), qPrintable(run.std_err()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
    const QString err = run.std_err();
    QVERIFY2(err.contains("Kelmora: PTT über /dev/hidraw1 (" + ids.replace(' ', ':') + " " + name +
                          "), das HID-Gerät der Soundkarte „" + usb_card + "“.\n"),
             qPrintable(err));
    QCOMPARE(err.contains("Warnung"), !warning.isEmpty());
    if (!warning.isEmpty())
        QVERIFY2(err.contains(warning), qPrintable(err));
    QCOMPARE(bench.trace(3), QString("L H L L"));
    for (const hid_report &report : bench.reports())
        QCOMPARE(report.node, QString("hidraw1"));
}

void test_kelmora_cm108::ptt_off_sets_the_pin_low_after_sigkill()
{
    station_run run;
    hidraw_bench bench;
    QString error;
    QVERIFY2(start_keyed(run, bench, error), qPrintable(error + run.std_err()));
    // Killed keyed: nothing of Kelmora runs, the pin stays high.
    QVERIFY(run.stop(SIGKILL));
    QCOMPARE(bench.trace(3), QString("L H"));

    QVERIFY2(run.start(ptt_off, {}, bench.environment(), error), qPrintable(error));
    QVERIFY(run.wait_for_finished(patience_ms));
    QCOMPARE(run.exit_code(), 0);
    QVERIFY2(run.std_err().contains("kelmora-ptt-off: GPIO 3 von " + bench.dev() +
                                    "/hidraw0 ist aus.\n"),
             qPrintable(run.std_err()));
    // Low at the open, and once more as it closes.
    QCOMPARE(bench.trace(3), QString("L H L L"));
}

void test_kelmora_cm108::ptt_off_leaves_a_serial_port_closed()
{
    // With ptt = lines the kernel dropped DTR and RTS as the port closed;
    // opening it again would raise them.
    station_run run;
    hidraw_bench bench;
    QString error;
    QVERIFY2(prepare(run, bench, capture_audio().add(5000, 10), {}, error) &&
                 run.write_config({{"p", run.port().path()},
                                   {"c", "0"},
                                   {"t", "Leitungen"},
                                   {"i", "1000"},
                                   {"s", "0"},
                                   {"a", "0"},
                                   {"x", "0"},
                                   {"y", "0"}},
                                  error),
             qPrintable(error));
    QVERIFY2(run.start(ptt_off, {}, bench.environment(), error), qPrintable(error));
    QVERIFY(run.wait_for_finished(patience_ms));
    QCOMPARE(run.exit_code(), 0);
    QVERIFY2(run.std_err().contains("kelmora-ptt-off: Nichts zu tun: DTR und RTS hat das System "
                                    "beim Schließen der Schnittstelle abgeschaltet.\n"),
             qPrintable(run.std_err()));
    QCOMPARE(trace_of(run.line_events()), QString());
    QCOMPARE(bench.trace(3), QString());
}

QTEST_GUILESS_MAIN(test_kelmora_cm108)
#include "test_kelmora_cm108.moc"
