// Kelmora.exe, SOUNDKARTE.exe and kelmora-devices.exe of the Windows zip,
// run under wine on the simulated station: COM1 is the test bench's pty
// (its DTR/RTS changes logged by the line recorder inside the Windows
// program's process), the sound card is the sound server's source as MME
// lists it, the screen an Xvfb. Devices are picked by name: their numbers
// change between starts of wine.
#include "capture_audio.h"
#include "process_tools.h"
#include "wine_station.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

using namespace kelmora::testbench;

namespace {

// The times of the changes that raised DTR.
std::vector<qint64> keyings(const QString &log)
{
    bool dtr = true;
    std::vector<qint64> times;
    for (const line_event &event : read_line_log(log)) {
        if (event.failed || event.line != "DTR")
            continue;
        if (event.on && !dtr)
            times.push_back(event.ns);
        dtr = event.on;
    }
    return times;
}

// The time of the first change that raised DTR; 0 if none.
qint64 keyed_at(const QString &log)
{
    const std::vector<qint64> times = keyings(log);
    return times.empty() ? 0 : times.front();
}

qint64 keyed_count(const QString &log)
{
    return qint64(keyings(log).size());
}

qint64 nth_keying(const QString &log, qint64 n)
{
    const std::vector<qint64> times = keyings(log);
    return n < qint64(times.size()) ? times[std::size_t(n)] : 0;
}

QString shot_path(const QString &name)
{
    return QDir(qEnvironmentVariable("KELMORA_SCREENSHOTS", QDir::tempPath())).filePath(name);
}

// Waits until the window titled `title` is on the screen, and takes its
// picture.
bool window_shot(const QString &display, const QString &title, const QString &path, QString &error)
{
    for (int attempt = 0; attempt < 60; ++attempt) {
        if (screenshot(display, title, path, error) && !QImage(path).isNull())
            return true;
        QThread::msleep(500);
    }
    return false;
}

// Presses keys in the window titled `title` (xdotool).
bool press(const QString &display, const QString &title, const QString &keys)
{
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    xdotool.setProcessEnvironment(env);
    xdotool.start("xdotool", {"search", "--name", title, "windowfocus", "--sync", "key", keys});
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}

QString config_text(const QString &port, const QString &card, const QString &extra = {})
{
    return QStringLiteral("p = %1\nc = %2\nt = Wine\ni = 500\ns = 2\na = 20\nx = 0\ny = 0\n%3")
        .arg(port, card, extra);
}

} // namespace

class tst_windows_programs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void com1_leads_to_the_test_port();
    void the_device_list_numbers_as_kelmora_opens();
    void keys_on_speech_and_clears_both_lines_when_closed();
    void the_end_of_the_session_clears_both_lines();
    void keys_and_releases_each_burst_at_the_quickest_settings();
    void the_window_shows_its_tabs();
    void a_failing_port_is_reopened();
    void refuses_to_start_data();
    void refuses_to_start();

private:
    // The index kelmora-devices.exe gives the source: "<index>\t<hex name>".
    bool source_index(int &index, QString &name, QString &error);
    // Runs a Kelmora that cannot start to its end, answering its message box.
    run_result until_refused(QProcess &kelmora);
    // A part of the source's name as MME lists it, for c.
    QString card_name() const { return QStringLiteral("Unix FIFO"); }

    std::unique_ptr<wine_station> station;
    QString folder_base;
};

void tst_windows_programs::initTestCase()
{
    const QString programs = qEnvironmentVariable("KELMORA_WINDOWS_PROGRAMS");
    QVERIFY2(QFile::exists(programs + "/Kelmora.exe"),
             qPrintable("no Kelmora.exe in KELMORA_WINDOWS_PROGRAMS=" + programs +
                        " (scripts/build-windows makes it)"));
    station = std::make_unique<wine_station>();
    QString error;
    QVERIFY2(station->prepare(programs, error), qPrintable(error));
}

void tst_windows_programs::cleanup()
{
    // What a test played has played out before the next one starts.
    QTRY_VERIFY_WITH_TIMEOUT(!station->sound().playing(), 30000);
}

void tst_windows_programs::com1_leads_to_the_test_port()
{
    // prepare() refuses to go on otherwise; said again here, on its own.
    QCOMPARE(station->com1_target(), station->port().path());
    QVERIFY(!station->com1_target().startsWith("/dev/ttyS"));
}

bool tst_windows_programs::source_index(int &index, QString &name, QString &error)
{
    QProcess lister;
    QString folder;
    if (!station->make_folder("devices", {}, folder, error) ||
        !station->start(lister, folder, "kelmora-devices.exe", {}, error))
        return false;
    const run_result listed = finish(lister);
    if (listed.exit_code != 0) {
        error = "kelmora-devices.exe failed: " + listed.err;
        return false;
    }
    for (const QString &line : listed.out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.trimmed().split('\t');
        if (fields.size() != 2)
            continue;
        const QString device = QString::fromUtf8(QByteArray::fromHex(fields[1].toLatin1()));
        if (device.contains(card_name())) {
            index = fields[0].toInt();
            name = device;
            return true;
        }
    }
    error = "kelmora-devices.exe does not list the source: " + listed.out;
    return false;
}

void tst_windows_programs::the_device_list_numbers_as_kelmora_opens()
{
    int index = -1;
    QString name, error;
    QVERIFY2(source_index(index, name, error), qPrintable(error));
    // As Windows gives it: MME names have at most 31 characters.
    const QString full = station->source_description();
    QVERIFY2(full.size() > 31, qPrintable(full));
    QCOMPARE(name, full.left(31));

    // Kelmora opens that number as the source: the audio comes in.
    QProcess kelmora;
    QVERIFY2(station->start_kelmora(kelmora, "by-index",
                                    config_text("COM1", QString::number(index)), error),
             qPrintable(error));
    kelmora.kill();
    finish(kelmora);

    // SOUNDKARTE.exe shows the same list in its window.
    QProcess soundkarte;
    QString folder;
    QVERIFY2(station->make_folder("soundkarte", {}, folder, error), qPrintable(error));
    QVERIFY2(station->start(soundkarte, folder, "SOUNDKARTE.exe", {}, error), qPrintable(error));
    const QString shot = shot_path("windows-soundkarte.png");
    QVERIFY2(window_shot(station->display(), "Soundkarten mit Aufnahme", shot, error),
             qPrintable(error));
    const run_result ended = station->close_window(soundkarte, "SOUNDKARTE.exe");
    QVERIFY2(ended.ended && ended.exit_code == 0, qPrintable(ended.err));
}

void tst_windows_programs::keys_on_speech_and_clears_both_lines_when_closed()
{
    QProcess kelmora;
    QString error;
    QVERIFY2(station->start_kelmora(kelmora, "keying", config_text("COM1", card_name()), error),
             qPrintable(error));
    const QString log = station->line_log_path();
    // Nothing raised either line before the first word: the open and every
    // quiet loop only cleared them.
    QCOMPARE(trace(log), QString("DTR0 RTS0"));

    // 1.4 s of speech: keyed on its second loud loop (s = 2), DTR before
    // RTS; released after about ten quiet loops (a = 20).
    const qint64 due = station->sound().due_ns(
        station->sound().play(capture_audio().pattern(std::string(30, 'L'), 8000, 0).raw()));
    qint64 keyed_ns = 0;
    for (int waited = 0; waited < 15000 && keyed_ns == 0; waited += 20) {
        keyed_ns = keyed_at(log);
        kelmora.waitForFinished(20);
    }
    QVERIFY2(keyed_ns != 0, qPrintable(trace(log) + "\n" + kelmora.readAllStandardError()));
    // For the README's note, not a pass mark: from the first loud frame to
    // DTR on (two loops of 46.5 ms are the rule's own part).
    qInfo("keying latency under wine: %.1f ms", double(keyed_ns - due) / 1e6);
    QTRY_COMPARE_WITH_TIMEOUT(trace(log), QString("DTR0 RTS0 DTR1 RTS1 DTR0 RTS0"), 15000);

    // Keyed again, then the window is closed as Windows closes it
    // (WM_CLOSE): both lines go off before the program ends.
    station->sound().play(capture_audio().pattern(std::string(200, 'L'), 8000, 0).raw());
    QTRY_VERIFY_WITH_TIMEOUT(trace(log).endsWith("DTR1 RTS1"), 15000);
    const run_result ended = station->close_window(kelmora);
    QVERIFY2(ended.ended && ended.exit_code == 0, qPrintable(ended.err));
    QVERIFY2(trace(log).endsWith("DTR1 RTS1 DTR0 RTS0"), qPrintable(trace(log)));
    QVERIFY2(ended.err.contains("Kelmora endet. PTT ist aus."), qPrintable(ended.err));
    QVERIFY2(ended.out.contains(" START ptt=COM1 soundkarte="), qPrintable(ended.out));
}

void tst_windows_programs::the_end_of_the_session_clears_both_lines()
{
    QProcess kelmora;
    QString error;
    QVERIFY2(station->start_kelmora(kelmora, "session", config_text("COM1", card_name()), error),
             qPrintable(error));
    const QString log = station->line_log_path();
    station->sound().play(capture_audio().pattern(std::string(150, 'L'), 8000, 0).raw());
    QTRY_VERIFY_WITH_TIMEOUT(trace(log).endsWith("DTR1 RTS1"), 15000);
    // Logoff: WM_QUERYENDSESSION, then WM_ENDSESSION to every window; the
    // process may be ended as soon as it has answered the second.
    QString output;
    station->run_wine_tool({"wineboot", "--end-session"}, output);
    const run_result ended = finish(kelmora);
    QVERIFY2(ended.ended, qPrintable(ended.err));
    QVERIFY2(trace(log).endsWith("DTR1 RTS1 DTR0 RTS0"), qPrintable(trace(log) + ended.err));
    // It ends inside the message, saying why, with the ordinary end's
    // station log; not as a hang, and not by wine's TerminateProcess.
    QVERIFY2(ended.err.contains("Kelmora endet, weil die Windows-Sitzung endet (Abmelden oder "
                                "Herunterfahren). PTT ist aus."),
             qPrintable(ended.err));
    QVERIFY2(!ended.err.contains("hängt"), qPrintable(ended.err));
    QVERIFY2(ended.out.contains(" SENDUNG ") && ended.out.contains(" ENDE sendungen=1 ptt=aus"),
             qPrintable(ended.out));
    QCOMPARE(ended.exit_code, 0);
}

void tst_windows_programs::keys_and_releases_each_burst_at_the_quickest_settings()
{
    // The benchmark's settings (i = 1000, s = 0, a = 0: the first loud loop
    // keys, the first quiet one releases) and its kind of burst, for a
    // keying latency beside the Linux one; wine is not Windows.
    QProcess kelmora;
    QString error;
    const QString config = QStringLiteral("p = COM1\nc = %1\nt = Wine\ni = 1000\ns = 0\na = 0\n"
                                          "x = 0\ny = 0\n")
                               .arg(card_name());
    QVERIFY2(station->start_kelmora(kelmora, "bursts", config, error), qPrintable(error));
    const QString log = station->line_log_path();
    std::vector<double> latencies;
    QString expected = "DTR0 RTS0";
    for (int burst = 0; burst < 7; ++burst) {
        const qint64 keyed_before = keyed_count(log);
        // A quarter buffer of silence more each time: onsets fall at
        // different places in a capture buffer.
        const capture_audio audio = capture_audio().add(0, 1).pattern("LLLLLL", 8000, 0).add(0, 30);
        QByteArray raw = QByteArray(burst * 256 * 4, '\0') + audio.raw(0);
        const qint64 onset = station->sound().due_ns(station->sound().play(raw)) +
                             qint64(burst * 256 + 1024) * 1'000'000'000 / 22000;
        expected += " DTR1 RTS1 DTR0 RTS0";
        QTRY_VERIFY2_WITH_TIMEOUT(trace(log) == expected,
                                  qPrintable(trace(log) + "\n" + kelmora.readAllStandardError()),
                                  30000);
        latencies.push_back(double(nth_keying(log, keyed_before) - onset) / 1e6);
    }
    QStringList in_order;
    for (const double ms : latencies)
        in_order << QString::number(ms, 'f', 1);
    qInfo("in order: %s ms", qPrintable(in_order.join(", ")));
    std::sort(latencies.begin(), latencies.end());
    qInfo("keying under wine, first loud frame due -> DTR on: median %.1f ms, %.1f to %.1f ms "
          "(%zu bursts)",
          latencies[latencies.size() / 2], latencies.front(), latencies.back(), latencies.size());
    const run_result ended = station->close_window(kelmora);
    QVERIFY2(ended.ended && ended.exit_code == 0, qPrintable(ended.err));
}

void tst_windows_programs::the_window_shows_its_tabs()
{
    QProcess kelmora;
    QString error;
    QVERIFY2(station->start_kelmora(kelmora, "window", config_text("COM1", card_name()), error),
             qPrintable(error));
    // Each of the seven tabs in turn (Ctrl+Tab, as on Windows): each
    // picture shows another page.
    const QString title = "Wine   Kelmora Version 1.0";
    QList<QImage> pages;
    for (int tab = 0; tab < 7; ++tab) {
        if (tab > 0)
            QVERIFY2(press(station->display(), title, "ctrl+Tab"), "xdotool cannot press keys");
        QThread::msleep(500);
        const QString shot = shot_path(QStringLiteral("windows-kelmora-tab%1.png").arg(tab + 1));
        QVERIFY2(window_shot(station->display(), title, shot, error), qPrintable(error));
        const QImage page(shot);
        QVERIFY2(page.width() > 300 && page.height() > 250, qPrintable(shot));
        for (const QImage &earlier : pages)
            QVERIFY2(page != earlier, qPrintable(shot + " shows the page before it again"));
        pages << page;
    }
    const run_result ended = station->close_window(kelmora);
    QVERIFY2(ended.ended && ended.exit_code == 0, qPrintable(ended.err));
}

run_result tst_windows_programs::until_refused(QProcess &kelmora)
{
    // The message box waits for an answer; once stderr has the whole text,
    // it gets one, as from a user: Enter.
    QString said;
    bool closed = false;
    for (int waited = 0; waited < 60000 && !kelmora.waitForFinished(100); waited += 100) {
        said += QString::fromUtf8(kelmora.readAllStandardError());
        if (!closed && said.contains("Kelmora kann nicht starten") && said.endsWith('\n') &&
            said.count('\n') >= 2)
            closed = press(station->display(), "Kelmora kann nicht starten", "Return");
    }
    run_result ended = finish(kelmora);
    ended.err = said + ended.err;
    return ended;
}

void tst_windows_programs::a_failing_port_is_reopened()
{
    // While every line request fails (the line recorder's switch), keying
    // says so and closes the port; once the port works again, it is opened
    // again and keys.
    QProcess kelmora;
    QString error;
    QVERIFY2(station->start_kelmora(kelmora, "failing", config_text("COM1", card_name()), error),
             qPrintable(error));
    const QString log = station->line_log_path();
    QFile fault(station->fault_path());
    QVERIFY(fault.open(QIODevice::WriteOnly));
    fault.close();
    station->sound().play(capture_audio().pattern(std::string(120, 'L'), 8000, 0).raw());
    QString said;
    for (int waited = 0; waited < 15000 && !said.contains("nicht schalten"); waited += 50) {
        kelmora.waitForFinished(50);
        said += QString::fromUtf8(kelmora.readAllStandardError());
    }
    QVERIFY2(said.contains("An der seriellen Schnittstelle „COM1“ lassen sich DTR und RTS nicht "
                           "schalten"),
             qPrintable(said));
    QCOMPARE(trace(log), QString("DTR0 RTS0"));
    QVERIFY(QFile::remove(station->fault_path()));
    // The reopen: opening raises both lines (as the line recorder has it,
    // like a real port); wine's driver writes DTR off with RTS as the open
    // left it, then Kelmora clears RTS, and keys.
    QTRY_COMPARE_WITH_TIMEOUT(trace(log), QString("DTR0 RTS0 RTS1 RTS0 DTR1 RTS1 DTR0 RTS0"),
                              20000);
    const run_result ended = station->close_window(kelmora);
    said += ended.err;
    QVERIFY2(ended.ended && ended.exit_code == 0, qPrintable(said));
    QVERIFY2(said.contains("Störung vorbei"), qPrintable(said));
}

void tst_windows_programs::refuses_to_start_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QStringList>("says");
    // COM250: no port of this prefix; wine maps only COM1 and the
    // machine's own devices, at the numbers after it.
    QTest::newRow("a COM port that is not there")
        << config_text("COM250", "Unix FIFO") << 3
        << QStringList{"Die serielle Schnittstelle „COM250“ lässt sich nicht öffnen (",
                       "Vorhanden: COM1", "Geräte-Manager"};
    QTest::newRow("a sound card that is not there")
        << config_text("COM1", "Keine solche Karte") << 4
        << QStringList{"Keine solche Karte", "Unix FIFO"};
    QTest::newRow("a sound card number that is not there")
        << config_text("COM1", "99") << 4 << QStringList{"Soundkarten, die aufnehmen können:"};
    // Ways of keying the Windows build does not have are wrong in config,
    // on the ptt line, and said beside whatever else is wrong there.
    QTest::newRow("CAT, which the Windows build does not have")
        << QStringLiteral("ptt = cat\nrig = 2\nc = 0\nt = Wine\ni = 500\ns = 2\na = 20\nx = 0\n"
                          "y = 0\n")
        << 2
        << QStringList{"Die Einstellungsdatei config ist nicht in Ordnung:",
                       "config, Zeile 1, »ptt«: PTT über CAT (ptt = cat)", "Kelmora für Windows",
                       "p = COM3"};
    QTest::newRow("a GPIO pin, which the Windows build does not have")
        << QStringLiteral("ptt = cm108\nc = Unix FIFO\nt = Wine\ni = 500\ns = 2\na = 20\nx = 0\n"
                          "y = 0\n")
        << 2
        << QStringList{"Die Einstellungsdatei config ist nicht in Ordnung:",
                       "config, Zeile 1, »ptt«: PTT über einen GPIO-Anschluss",
                       "Kelmora für Windows", "p = COM3"};
    QTest::newRow("CAT beside a threshold that is no number")
        << QStringLiteral("ptt = cat\nrig = 2\nc = 0\nt = Wine\ni = laut\ns = 2\na = 20\nx = 0\n"
                          "y = 0\n")
        << 2 << QStringList{"config, Zeile 1, »ptt«: PTT über CAT", "config, Zeile 5, »i«: „laut“"};
    QTest::newRow("a rig line beside DTR and RTS: not told to add ptt = cat")
        << config_text("COM1", "Unix FIFO", "rig = 2\n") << 2
        << QStringList{"config, Zeile 9, »rig«: gilt nur mit ptt = cat",
                       "was es auf diesem System nicht kann; bitte die Zeile entfernen."};
}

void tst_windows_programs::refuses_to_start()
{
    QFETCH(QString, config);
    QFETCH(int, exit_code);
    QFETCH(QStringList, says);
    QString folder, error;
    QVERIFY2(station->make_folder(QTest::currentDataTag(), config, folder, error),
             qPrintable(error));
    QProcess kelmora;
    QVERIFY2(station->start(kelmora, folder, "Kelmora.exe", {}, error), qPrintable(error));
    const run_result ended = until_refused(kelmora);
    QVERIFY2(ended.ended, qPrintable(ended.err));
    QCOMPARE(ended.exit_code, exit_code);
    for (const QString &text : says)
        QVERIFY2(ended.err.contains(text), qPrintable(ended.err));
    // Whatever the start got to, no line was raised.
    QVERIFY2(!trace(station->line_log_path()).contains('1'),
             qPrintable(trace(station->line_log_path())));
}

QTEST_GUILESS_MAIN(tst_windows_programs)
#include "tst_windows_programs.moc"
