// The real Kelmora's optional station entries and its log, on the test
// bench: the transmit time-out, the choice of PTT lines, and the line on
// stdout for each transmission, held against the recorded DTR changes.
#include "capture_audio.h"
#include "station_run.h"

#include <QRegularExpression>
#include <QTest>

#include <csignal>

using namespace kelmora::testbench;

using settings_map = QMap<QString, QString>;

namespace {

const QString program = QStringLiteral(KELMORA_PROGRAM);
constexpr int patience_ms = 15000;
constexpr qint64 ms = 1'000'000;

// Device 0 plays `audio`; threshold 1000, s = 0 (the first loud loop keys),
// a = 4 (the second quiet loop releases), and `extra` entries. With
// `journal_fd` 1 or 2 it is started as systemd starts a service whose stdout
// or stderr is the journal: JOURNAL_STREAM names that descriptor's file.
bool start(station_run &run, const capture_audio &audio, const settings_map &extra, QString &error,
           int journal_fd = 0)
{
    if (!run.prepare(error) || !audio.write(run.file("mic.raw"), error))
        return false;
    run.sound().add_capture("Mikrofon", "mic.raw");
    settings_map values{{"p", run.port().path()},
                        {"c", "0"},
                        {"t", "Log"},
                        {"i", "1000"},
                        {"s", "0"},
                        {"a", "4"},
                        {"x", "0"},
                        {"y", "0"}};
    values.insert(extra);
    if (!run.write_config(values, error) || !run.copy_picture(error))
        return false;
    if (journal_fd == 0)
        return run.start(program, error);
    // The shell's own descriptor, not the one of $( ), which is a pipe of
    // its own.
    const QString script = QStringLiteral("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/%1) "
                                          "exec \"$0\"")
                               .arg(journal_fd);
    return run.start(QStringLiteral("/bin/sh"), {"-c", script, program}, {}, error);
}

struct ptt_span {
    qint64 on = 0, off = 0; // CLOCK_MONOTONIC ns of the DTR changes
};

// PTT on to PTT off, by the accepted changes of state of `line`.
std::vector<ptt_span> spans_of(const std::vector<line_event> &events,
                               const QString &line = QStringLiteral("DTR"))
{
    std::vector<ptt_span> spans;
    bool on = false;
    for (const line_event &e : events) {
        if (e.failed || e.line != line || e.on == on)
            continue;
        on = e.on;
        if (on)
            spans.push_back({e.ns, 0});
        else
            spans.back().off = e.ns;
    }
    return spans;
}

// Waits until the line log shows `count` whole transmissions.
bool wait_for_spans(station_run &run, std::size_t count,
                    const QString &line = QStringLiteral("DTR"))
{
    const QDeadlineTimer deadline(patience_ms);
    for (;;) {
        const std::vector<ptt_span> spans = spans_of(run.line_events(), line);
        if (spans.size() >= count && spans[count - 1].off != 0)
            return true;
        if (deadline.hasExpired() || !run.running())
            return false;
        run.wait_for_line_events(run.line_events().size() + 1, 50);
    }
}

} // namespace

class test_station_options : public QObject {
    Q_OBJECT
private slots:
    void time_out_releases_and_rearms_after_the_quiet_run();
    void without_time_out_a_long_transmission_stays_keyed();
    void logs_each_transmission_with_its_duration();
    void prefixes_the_lines_for_the_journal_data();
    void prefixes_the_lines_for_the_journal();
    void keys_only_the_chosen_lines_data();
    void keys_only_the_chosen_lines();
};

void test_station_options::time_out_releases_and_rearms_after_the_quiet_run()
{
    // Loud for 150 loops (about 3 s at the file card's pace, whatever that
    // is), a quiet run that releases, loud again.
    station_run run;
    QString error;
    const capture_audio audio = capture_audio().add(5000, 150).add(0, 8).add(5000, 40);
    QVERIFY2(start(run, audio, {{"tot", "1"}}, error), qPrintable(error));
    QVERIFY2(wait_for_spans(run, 2), qPrintable(run.std_err()));
    QVERIFY(run.stop(SIGTERM));

    const std::vector<line_event> events = run.line_events();
    const std::vector<ptt_span> spans = spans_of(events);
    // The time-out cut the first one at 1 s, within a loop (the file card
    // gives its loops as fast as the 19 ms timer asks).
    const qint64 first = spans[0].off - spans[0].on;
    qInfo("PTT on to the time-out's release: %.1f ms", double(first) / double(ms));
    QVERIFY2(first >= 1000 * ms && first < 1300 * ms,
             qPrintable(QString("cut after %1 ms").arg(first / ms)));
    QVERIFY2(run.std_err().contains("Kelmora: Sendezeit von 1 s überschritten"),
             qPrintable(run.std_err()));
    // Held off while the rest of the loud stretch lasted: every request
    // between the cut and the next keying cleared, none keyed; the next
    // keying came only after the quiet run, on the second loud stretch,
    // about 2 s (100 loops) later.
    for (const line_event &e : events) {
        if (e.ns > spans[0].off && e.ns < spans[1].on)
            QVERIFY2(!e.on, "keyed during the time-out");
    }
    QVERIFY2(spans[1].on - spans[0].off > 500 * ms,
             qPrintable(QString("keyed again %1 ms later").arg((spans[1].on - spans[0].off) / ms)));
    QVERIFY2(run.std_out().contains(QRegularExpression("SENDUNG dauer=1\\.[0-2]\\d+s spitze=5000 "
                                                       "ende=Sendezeit\n")),
             qPrintable(run.std_out()));
    // Logged too, as a warning of its own, just before the transmission.
    QVERIFY2(run.std_out().contains(" SENDEZEIT_ÜBERSCHRITTEN tot=1s\n"),
             qPrintable(run.std_out()));
}

void test_station_options::without_time_out_a_long_transmission_stays_keyed()
{
    station_run run;
    QString error;
    const capture_audio audio = capture_audio().add(5000, 150).add(0, 8);
    QVERIFY2(start(run, audio, {}, error), qPrintable(error));
    QVERIFY2(wait_for_spans(run, 1), qPrintable(run.std_err()));
    QVERIFY(run.stop(SIGTERM));
    // One transmission, cut only by the quiet run after all 150 loud loops.
    const std::vector<ptt_span> spans = spans_of(run.line_events());
    QCOMPARE(spans.size(), std::size_t(1));
    QVERIFY2(spans[0].off - spans[0].on > 1500 * ms,
             qPrintable(QString("%1 ms").arg((spans[0].off - spans[0].on) / ms)));
    QVERIFY(!run.std_err().contains("Sendezeit"));
}

void test_station_options::logs_each_transmission_with_its_duration()
{
    station_run run;
    QString error;
    capture_audio audio;
    audio.pattern("LLLLLLLLLL......", 3000, 0)
        .pattern("LLLLLLLLLLLLLLLLLLLL......", 9000, 0)
        .pattern("LLLLL......", 2000, 0);
    QVERIFY2(start(run, audio, {}, error), qPrintable(error));
    QVERIFY2(wait_for_spans(run, 3), qPrintable(run.std_err()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);

    // Stamped in ISO 8601 with milliseconds and the offset from UTC; PTT on
    // and each transmission's end on lines of their own.
    const QStringList out = run.std_out().split('\n', Qt::SkipEmptyParts);
    const QString stamp =
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d ");
    QVERIFY2(out.size() == 8, qPrintable(out.join('\n')));
    QVERIFY2(out.first().contains(QRegularExpression(
                 stamp + "START ptt=" + QRegularExpression::escape(run.port().path()) +
                 " soundkarte=0 name=Mikrofon i=1000 s=0 a=4 tot=0 lines=\"DTR RTS\"$")),
             qPrintable(out.first()));
    QVERIFY2(out.last().contains(QRegularExpression(stamp + "ENDE sendungen=3 ptt=aus$")),
             qPrintable(out.last()));

    // Each duration is the time DTR was up, to within a loop.
    const std::vector<ptt_span> spans = spans_of(run.line_events());
    const QList<int> peaks{3000, 9000, 2000};
    const QRegularExpression line(stamp +
                                  "SENDUNG dauer=(\\d+\\.\\d\\d)s spitze=(\\d+) ende=Stille$");
    for (int n = 0; n < 3; ++n) {
        QVERIFY2(out[2 * n + 1].contains(
                     QRegularExpression(stamp + QStringLiteral("EIN spitze=%1$").arg(peaks[n]))),
                 qPrintable(out[2 * n + 1]));
        const QRegularExpressionMatch m = line.match(out[2 * n + 2]);
        QVERIFY2(m.hasMatch(), qPrintable(out[2 * n + 2]));
        const double logged = m.captured(1).toDouble();
        const double recorded = double(spans[n].off - spans[n].on) / 1e9;
        QVERIFY2(
            std::abs(logged - recorded) < 0.05,
            qPrintable(QString("%1: logged %2 s, DTR up %3 s").arg(n).arg(logged).arg(recorded)));
        QCOMPARE(m.captured(2).toInt(), peaks[n]);
    }
}

void test_station_options::prefixes_the_lines_for_the_journal_data()
{
    QTest::addColumn<int>("journal_fd");
    QTest::newRow("stdout is the journal") << 1;
    QTest::newRow("stderr is the journal") << 2;
}

void test_station_options::prefixes_the_lines_for_the_journal()
{
    // One transmission, then a fault of the port while idle, and its end.
    QFETCH(int, journal_fd);
    station_run run;
    QString error;
    QVERIFY2(start(run, capture_audio().pattern("LLLL....", 5000, 0), {}, error, journal_fd),
             qPrintable(error));
    QVERIFY2(wait_for_spans(run, 1), qPrintable(run.std_err()));
    QVERIFY(run.set_port_failing(true));
    QVERIFY2(run.wait_for_stderr("Kelmora: PTT-Leitungen: ", patience_ms),
             qPrintable(run.std_err()));
    QVERIFY(run.set_port_failing(false));
    QVERIFY2(run.wait_for_stderr("Störung vorbei", patience_ms), qPrintable(run.std_err()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);

    // Each line of the stream that is the journal starts with its priority:
    // <3> the fault, <6> the rest. The other stream is left as it is.
    const QString stamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT[\\d:.]{12}[+-]\\d\\d:\\d\\d ");
    const QStringList log{"<6>" + stamp + "START ",
                          "<6>" + stamp + "EIN spitze=5000$",
                          "<6>" + stamp + "SENDUNG ",
                          "<3>" + stamp + "STÖRUNG ptt=vielleicht_an ",
                          "<6>" + stamp + "STÖRUNG_VORBEI dauer=",
                          "<6>" + stamp + "ENDE "};
    const QStringList messages{
        "<3>Kelmora: PTT-Leitungen: ", "<6>Kelmora: Störung vorbei, die Tastung läuft wieder.$",
        "<6>Kelmora endet. PTT ist aus.$"};
    const QStringList journal_lines = journal_fd == 1 ? log : messages;
    const QStringList plain_lines = journal_fd == 1 ? messages : log;
    const QString journal = journal_fd == 1 ? run.std_out() : run.std_err();
    const QString plain = journal_fd == 1 ? run.std_err() : run.std_out();
    const QStringList lines = journal.split('\n', Qt::SkipEmptyParts);
    qsizetype from = 0;
    for (const QString &pattern : journal_lines) {
        const QRegularExpression wanted('^' + pattern);
        while (from < lines.size() && !wanted.match(lines[from]).hasMatch())
            ++from;
        QVERIFY2(from < lines.size(),
                 qPrintable("no line " + pattern + " in order in:\n" + journal));
    }
    // The messages of Qt and ALSA on stderr are not this program's to mark.
    if (journal_fd == 1) {
        for (const QString &line : lines)
            QVERIFY2(QRegularExpression("^<[36]>").match(line).hasMatch(), qPrintable(line));
    }
    for (const QString &pattern : plain_lines) {
        const QString bare = QString(pattern).remove(0, 3);
        QVERIFY2(plain.contains(
                     QRegularExpression("(^|\n)" + bare, QRegularExpression::MultilineOption)),
                 qPrintable(bare + " not plain in:\n" + plain));
    }
}

void test_station_options::keys_only_the_chosen_lines_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QStringList>("keyed");    // lines raised while loud
    QTest::addColumn<QStringList>("never_up"); // lines never raised
    QTest::newRow("left out: both") << QString() << QStringList{"DTR", "RTS"} << QStringList{};
    QTest::newRow("DTR RTS") << "DTR RTS" << QStringList{"DTR", "RTS"} << QStringList{};
    QTest::newRow("DTR alone") << "DTR" << QStringList{"DTR"} << QStringList{"RTS"};
    QTest::newRow("RTS alone, lower case") << "rts" << QStringList{"RTS"} << QStringList{"DTR"};
}

void test_station_options::keys_only_the_chosen_lines()
{
    QFETCH(QString, lines);
    QFETCH(QStringList, keyed);
    QFETCH(QStringList, never_up);
    station_run run;
    QString error;
    const capture_audio audio = capture_audio().pattern("LLLLLL......LLLL......", 5000, 0);
    settings_map extra;
    if (!lines.isEmpty())
        extra.insert("lines", lines);
    QVERIFY2(start(run, audio, extra, error), qPrintable(error));
    QVERIFY2(wait_for_spans(run, 2, keyed.first()), qPrintable(run.std_err()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);

    const std::vector<line_event> events = run.line_events();
    for (const QString &line : {QStringLiteral("DTR"), QStringLiteral("RTS")}) {
        const qsizetype raised =
            std::count_if(events.begin(), events.end(),
                          [&](const line_event &e) { return e.line == line && e.on; });
        if (never_up.contains(line)) {
            QVERIFY2(raised == 0, qPrintable(line + " raised: " + trace_of(events)));
        } else {
            QVERIFY2(keyed.contains(line) && raised >= 2, qPrintable(trace_of(events)));
        }
        // Cleared at open and at the end, whatever was chosen.
        const auto first = std::find_if(events.begin(), events.end(),
                                        [&](const line_event &e) { return e.line == line; });
        const auto last = std::find_if(events.rbegin(), events.rend(),
                                       [&](const line_event &e) { return e.line == line; });
        QVERIFY(first != events.end() && !first->on && !last->on);
    }
}

QTEST_GUILESS_MAIN(test_station_options)
#include "test_station_options.moc"
