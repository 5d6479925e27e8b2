// How Kelmora.exe ends under wine when something keeps it from ending the
// ordinary way: a line request that hangs while keyed or at the end (the
// line recorder's hold, in the thread that makes the request), the end of
// the session with a port that no longer answers; and the programs in a
// console: where their text goes, and the console's control events. What
// counts is what the lines did (the line log), what the programs said and
// their exit codes.
#include "capture_audio.h"
#include "virtual_port.h"
#include "wine_station.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace kelmora::testbench;

namespace {

QString config_text()
{
    return QStringLiteral("p = COM1\nc = Unix FIFO\nt = Wine\ni = 500\ns = 2\na = 20\nx = 0\n"
                          "y = 0\n");
}

// The changes of the lines from the first keying on, each with its time.
std::vector<line_event> from_first_keying(const QString &log)
{
    std::vector<line_event> changes;
    bool dtr = true, rts = true;
    for (const line_event &event : read_line_log(log)) {
        bool &line = event.line == "DTR" ? dtr : rts;
        if (event.failed || event.on == line)
            continue;
        line = event.on;
        if (!changes.empty() || (event.line == "DTR" && event.on))
            changes.push_back(event);
    }
    return changes;
}

QString words(const std::vector<line_event> &changes)
{
    QStringList out;
    for (const line_event &event : changes)
        out << event.line + (event.on ? "1" : "0");
    return out.join(' ');
}

// Reads the program's stderr into `said` until it holds `text`, the program
// ended or the time is up.
bool wait_until_said(QProcess &program, QString &said, const QString &text, int timeout_ms = 20000)
{
    for (int waited = 0; waited < timeout_ms && !said.contains(text); waited += 50) {
        program.waitForReadyRead(50);
        said += QString::fromUtf8(program.readAllStandardError());
        if (program.state() == QProcess::NotRunning)
            break;
    }
    return said.contains(text);
}

} // namespace

class tst_windows_exits : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void the_watchdog_releases_a_keying_that_hangs();
    void an_end_that_hangs_is_ended_by_the_watchdog_data();
    void an_end_that_hangs_is_ended_by_the_watchdog();
    void the_end_of_the_session_on_a_failing_port_says_ptt_may_be_on();
    void text_goes_to_the_console_started_from_data();
    void text_goes_to_the_console_started_from();
    void console_events_end_kelmora_data();
    void console_events_end_kelmora();

private:
    // Starts Kelmora.exe and keys it with speech that lasts `loud_loops`.
    bool start_keyed(QProcess &kelmora, const QString &name, int loud_loops, QString &error);

    std::unique_ptr<wine_station> station;
    QString console; // the test's console program
};

void tst_windows_exits::initTestCase()
{
    const QString programs = qEnvironmentVariable("KELMORA_WINDOWS_PROGRAMS");
    QVERIFY2(QFile::exists(programs + "/Kelmora.exe"),
             qPrintable("no Kelmora.exe in KELMORA_WINDOWS_PROGRAMS=" + programs +
                        " (scripts/build-windows makes it)"));
    console = qEnvironmentVariable("KELMORA_WINDOWS_CONSOLE");
    QVERIFY2(QFile::exists(console), qPrintable("no console program in KELMORA_WINDOWS_CONSOLE=" +
                                                console + " (scripts/build-windows makes it)"));
    station = std::make_unique<wine_station>();
    QString error;
    QVERIFY2(station->prepare(programs, error), qPrintable(error));
    // Wine hides a window that a window manager manages only once the
    // manager says so, and waits 2 s for that; the Xvfb screen has none, so
    // every close would keep the loop from coming round for 2 s. Windows
    // does not wait there: the windows of these runs are not managed.
    QString output;
    QVERIFY2(station->run_wine_tool({"reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v",
                                     "Managed", "/d", "N", "/f"},
                                    output),
             qPrintable(output));
}

void tst_windows_exits::cleanup()
{
    QFile::remove(station->fault_path());
    QTRY_VERIFY_WITH_TIMEOUT(!station->sound().playing(), 30000);
}

bool tst_windows_exits::start_keyed(QProcess &kelmora, const QString &name, int loud_loops,
                                    QString &error)
{
    if (!station->start_kelmora(kelmora, name, config_text(), error))
        return false;
    station->sound().play(
        capture_audio().pattern(std::string(std::size_t(loud_loops), 'L'), 8000, 0).raw());
    return true;
}

void tst_windows_exits::the_watchdog_releases_a_keying_that_hangs()
{
    // The first keying's RTS request hangs for 4 s on the loop's thread, as
    // a USB adapter's control transfer may; the speech goes on past it.
    QProcess kelmora;
    QString error, said;
    QVERIFY2(station->start_kelmora(kelmora, "hung-keying", config_text(), error),
             qPrintable(error));
    QVERIFY(station->hold_next("RTS", 4000));
    station->sound().play(capture_audio().pattern(std::string(130, 'L'), 8000, 0).raw());
    QVERIFY2(wait_until_said(kelmora, said,
                             "Kelmora: Die Tastschleife hängt seit über einer halben Sekunde; der "
                             "Wächter schaltet die PTT ab. PTT ist aus."),
             qPrintable(said + trace(station->line_log_path())));
    // DTR came up and the watchdog's thread cleared it, long before the
    // held request came back.
    const std::vector<line_event> released = from_first_keying(station->line_log_path());
    QVERIFY2(words(released).startsWith("DTR1 DTR0"), qPrintable(words(released)));
    QVERIFY2(released[1].ns - released[0].ns < 3'000'000'000,
             qPrintable(QString::number((released[1].ns - released[0].ns) / 1'000'000)));

    // Back, the loop learns of the release and clears both lines before it
    // keys again. (Wine writes the state it read before the hold, so the
    // held request brings DTR up again with RTS.)
    QVERIFY2(wait_until_said(kelmora, said,
                             "Kelmora: Die Tastschleife hing über eine halbe Sekunde; der Wächter "
                             "hat die PTT abgeschaltet. PTT ist aus."),
             qPrintable(said));
    QTRY_VERIFY2_WITH_TIMEOUT(words(from_first_keying(station->line_log_path()))
                                  .startsWith("DTR1 DTR0 DTR1 RTS1 DTR0 RTS0 DTR1 RTS1 DTR0 RTS0"),
                              qPrintable(trace(station->line_log_path())), 20000);
    run_result ended = station->close_window(kelmora);
    ended.err = said + ended.err;
    QVERIFY2(ended.ended && ended.exit_code == 0, qPrintable(ended.err));
    // The transmission the hang cut short ended at the watchdog's release.
    QVERIFY2(ended.out.contains(QRegularExpression("SENDUNG dauer=0\\.\\d\\ds spitze=8000 "
                                                   "ende=Störung\\s")),
             qPrintable(ended.out));
}

void tst_windows_exits::an_end_that_hangs_is_ended_by_the_watchdog_data()
{
    QTest::addColumn<bool>("session");
    QTest::addColumn<QString>("says");
    // Closed: the end after the event loop hangs in its clearing of the
    // lines; the watchdog gives it 3 s.
    QTest::newRow("the window closed")
        << false
        << QStringLiteral("Kelmora: Das Beenden hängt; Kelmora endet sofort. PTT ist aus.");
    // The session's end: its release, inside the message, hangs; the loop
    // does not come round while a quit is asked for.
    QTest::newRow("the end of the session")
        << true
        << QStringLiteral("Kelmora: Die Tastschleife hängt und Kelmora soll enden; Kelmora endet "
                          "sofort. PTT ist aus.");
}

void tst_windows_exits::an_end_that_hangs_is_ended_by_the_watchdog()
{
    // Keyed, the program is told to end, and its first line request (DTR
    // off) hangs for 10 s: the watchdog clears both lines from its own
    // thread and ends the process (TerminateProcess) with exit 1.
    QFETCH(bool, session);
    QFETCH(QString, says);
    QProcess kelmora;
    QString error;
    QVERIFY2(start_keyed(kelmora, QTest::currentDataTag(), 200, error), qPrintable(error));
    const QString log = station->line_log_path();
    QTRY_VERIFY_WITH_TIMEOUT(trace(log).endsWith("DTR1 RTS1"), 15000);
    QVERIFY(station->hold_next("DTR0", 10000));
    run_result ended;
    if (session) {
        QString output;
        station->run_wine_tool({"wineboot", "--end-session"}, output);
        ended = finish(kelmora);
    } else {
        ended = station->close_window(kelmora);
    }
    QVERIFY2(ended.ended, qPrintable(ended.err));
    QCOMPARE(ended.exit_code, 1);
    QVERIFY2(ended.err.contains(says), qPrintable(ended.err));
    // Not the ordinary end's words: it did not get there.
    QVERIFY2(!ended.err.contains("Kelmora endet.") && !ended.err.contains("Kelmora endet,"),
             qPrintable(ended.err));
    // Cleared once, by the watchdog; the held request died with the process
    // (wine's driver would have written RTS up again with it).
    QVERIFY2(trace(log).endsWith("DTR1 RTS1 DTR0 RTS0"), qPrintable(trace(log)));
}

void tst_windows_exits::the_end_of_the_session_on_a_failing_port_says_ptt_may_be_on()
{
    // Keyed, the port stops answering, and the session ends: Kelmora still
    // ends at once, with the truth about PTT and exit 1.
    QProcess kelmora;
    QString error;
    QVERIFY2(start_keyed(kelmora, "session-failing", 150, error), qPrintable(error));
    const QString log = station->line_log_path();
    QTRY_VERIFY_WITH_TIMEOUT(trace(log).endsWith("DTR1 RTS1"), 15000);
    QFile fault(station->fault_path());
    QVERIFY(fault.open(QIODevice::WriteOnly));
    fault.close();
    QString output;
    station->run_wine_tool({"wineboot", "--end-session"}, output);
    const run_result ended = finish(kelmora);
    QVERIFY2(ended.ended, qPrintable(ended.err));
    QCOMPARE(ended.exit_code, 1);
    QVERIFY2(ended.err.contains("Kelmora endet, weil die Windows-Sitzung endet (Abmelden oder "
                                "Herunterfahren). Die PTT ließ sich nicht abschalten und kann "
                                "noch an sein: bitte den Sender prüfen!"),
             qPrintable(ended.err));
    QVERIFY2(ended.out.contains(" ENDE sendungen=1 ptt=vielleicht_an"), qPrintable(ended.out));
    // Every request was refused: the lines are as the port left them.
    QVERIFY2(trace(log).endsWith("DTR1 RTS1"), qPrintable(trace(log)));
}

void tst_windows_exits::text_goes_to_the_console_started_from_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QStringList>("shown");   // in the console
    QTest::addColumn<QStringList>("written"); // into the file of --stdout
    // Started from a console, a window-system program gets no standard
    // handles from Windows: it finds the console itself.
    const QStringList handles{"--no-std-handles"};
    QTest::newRow("SOUNDKARTE --liste")
        << "SOUNDKARTE.exe"
        << "--liste" << handles << 0 << QStringList{"### Soundkarte", "### Unix FIFO"}
        << QStringList{};
    QTest::newRow("SOUNDKARTE --version")
        << "SOUNDKARTE.exe"
        << "--version" << handles << 0 << QStringList{"SOUNDKARTE 1.0\n"} << QStringList{};
    QTest::newRow("Kelmora --help")
        << "Kelmora.exe"
        << "--help" << handles << 0
        << QStringList{"Kelmora 1.0\n", "Aufruf: Kelmora [--help | --version]"} << QStringList{};
    // Redirected (SOUNDKARTE --liste > liste.txt), stdout stays the file.
    QTest::newRow("SOUNDKARTE --liste into a file")
        << "SOUNDKARTE.exe"
        << "--liste" << QStringList{"--stdout"} << 0 << QStringList{}
        << QStringList{"### Soundkarte", "### Unix FIFO"};
    // A double-click: no console to find, nothing written anywhere (and
    // --version says so in its exit code).
    QTest::newRow("SOUNDKARTE --version from the desktop")
        << "SOUNDKARTE.exe"
        << "--version" << QStringList{"--no-console"} << 1 << QStringList{} << QStringList{};
}

void tst_windows_exits::text_goes_to_the_console_started_from()
{
    QFETCH(QString, program);
    QFETCH(QString, argument);
    QFETCH(QStringList, options);
    QFETCH(int, exit_code);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, written);
    QString folder, error;
    QVERIFY2(station->make_folder(QTest::currentDataTag(), {}, folder, error), qPrintable(error));
    const QString file = folder + "/stdout.txt";
    if (options.endsWith("--stdout"))
        options << windows_path(file);
    QProcess run;
    QVERIFY2(station->start_in_console(run, folder, console, options, program, {argument}, error),
             qPrintable(error));
    const run_result ended = finish(run, 60000);
    const QString screen = console_text(ended.out.toUtf8());
    QVERIFY2(ended.ended, qPrintable(screen));
    QCOMPARE(ended.exit_code, exit_code);
    for (const QString &text : shown)
        QVERIFY2(screen.contains(text), qPrintable(screen));
    QFile out(file);
    const QString in_file = out.open(QIODevice::ReadOnly) ? QString::fromUtf8(out.readAll()) : "";
    for (const QString &text : written) {
        QVERIFY2(in_file.contains(text), qPrintable(in_file));
        QVERIFY2(!screen.contains(text), qPrintable(screen));
    }
    // Nothing of the program's own on the screen when none is expected.
    if (shown.isEmpty())
        QVERIFY2(!screen.contains("SOUNDKARTE") && !screen.contains("###"), qPrintable(screen));
}

void tst_windows_exits::console_events_end_kelmora_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("log_to_file");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("says");
    // Ctrl+C in the console it was started from ends it as SIGINT does on
    // Linux. (Wine 8 does not deliver Ctrl+Break; Kelmora takes every
    // control event alike.)
    QTest::newRow("Ctrl+C") << 1 << false << 0 << "Kelmora endet. PTT ist aus.";
    // Kelmora.exe > log.txt: the station log in the file, the messages in
    // the console.
    QTest::newRow("Ctrl+C, the station log into a file")
        << 1 << true << 0 << "Kelmora endet. PTT ist aus.";
    // The second one before the first has ended it: at once, PTT off first.
    QTest::newRow("Ctrl+C twice") << 2 << false << 130 << "";
}

void tst_windows_exits::console_events_end_kelmora()
{
    QFETCH(int, count);
    QFETCH(bool, log_to_file);
    QFETCH(int, exit_code);
    QFETCH(QString, says);
    QString folder, error;
    QVERIFY2(station->make_folder(QTest::currentDataTag(), config_text(), folder, error),
             qPrintable(error));
    const QString go = folder + "/go", file = folder + "/log.txt";
    QStringList options{QStringLiteral("--ctrl-c-when"), windows_path(go),
                        QStringLiteral("--count"), QString::number(count)};
    options << (log_to_file ? QStringList{"--stdout", windows_path(file)}
                            : QStringList{"--no-std-handles"});
    QProcess run;
    QVERIFY2(station->start_in_console(run, folder, console, options, "Kelmora.exe", {}, error) &&
                 station->wait_until_listening(run, error),
             qPrintable(error));
    const QString log = station->line_log_path();
    station->sound().play(capture_audio().pattern(std::string(200, 'L'), 8000, 0).raw());
    QTRY_VERIFY_WITH_TIMEOUT(trace(log).endsWith("DTR1 RTS1"), 15000);
    QFile(go).open(QIODevice::WriteOnly);
    const run_result ended = finish(run, 60000);
    const QString screen = console_text(ended.out.toUtf8());
    QVERIFY2(ended.ended, qPrintable(screen));
    QCOMPARE(ended.exit_code, exit_code);
    QVERIFY2(trace(log).endsWith("DTR1 RTS1 DTR0 RTS0"), qPrintable(trace(log)));
    QVERIFY2(screen.contains(says), qPrintable(screen));
    QFile out(file);
    const QString station_log =
        log_to_file ? (out.open(QIODevice::ReadOnly) ? QString::fromUtf8(out.readAll()) : "")
                    : screen;
    QVERIFY2(station_log.contains(" START ptt=COM1 "), qPrintable(station_log));
    if (exit_code == 0)
        QVERIFY2(station_log.contains(" ENDE sendungen=1 ptt=aus"), qPrintable(station_log));
    if (log_to_file)
        QVERIFY2(!screen.contains(" START "), qPrintable(screen));
}

QTEST_GUILESS_MAIN(tst_windows_exits)
#include "tst_windows_exits.moc"
