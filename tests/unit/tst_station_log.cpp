// What the station log says, event by event, and the journal's priority
// prefix: only on a stream that JOURNAL_STREAM names.
#include "journal_stream.h"
#include "ptt_state_text.h"
#include "transmission_log.h"

#include <QTemporaryFile>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>

using namespace kelmora;

// Lets out_priority travel in a QVariant, which the test tables use for their columns. The macro
// has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(kelmora::out_priority)

namespace {

// 19 December 2026, 00:25:19.412 in Berlin: an hour ahead of UTC in winter.
const QDateTime when(QDate(2026, 12, 19), QTime(0, 25, 19, 412), QTimeZone(3600));

} // namespace

// Apart from the last test, these compare what functions return for fixed input, with the time,
// device and inode passed in. The last one works on a real file and changes the environment of
// this process.
class tst_station_log : public QObject {
    Q_OBJECT
private slots:
    void stamps_are_iso_8601_with_milliseconds_and_offset_data();
    void stamps_are_iso_8601_with_milliseconds_and_offset();
    void events_make_these_lines_data();
    void events_make_these_lines();
    void values_never_break_a_line_data();
    void values_never_break_a_line();
    void journal_stream_names_one_file_data();
    void journal_stream_names_one_file();
    void the_journal_gets_a_prefix_on_every_line();
    void is_journal_compares_the_file_behind_the_descriptor();
};

void tst_station_log::stamps_are_iso_8601_with_milliseconds_and_offset_data()
{
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("ahead of UTC") << when << "2026-12-19T00:25:19.412+01:00";
    // Qt's own ISO format writes Z for UTC, so the offset needs separate care to keep all stamps
    // in one form.
    QTest::newRow("UTC: +00:00, not Z")
        << QDateTime(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc())
        << "2026-06-01T12:00:00.000+00:00";
    // The offset is -(10800 + 1800) = -12600 seconds, which must come out as -03:30: the sign
    // applies to hours and minutes together.
    QTest::newRow("behind UTC, half hours")
        << QDateTime(QDate(2026, 3, 2), QTime(23, 59, 59, 999), QTimeZone(-(3 * 3600 + 1800)))
        << "2026-03-02T23:59:59.999-03:30";
}

void tst_station_log::stamps_are_iso_8601_with_milliseconds_and_offset()
{
    QFETCH(QDateTime, at);
    QFETCH(QString, stamp);
    QCOMPARE(log_stamp(at), stamp);
}

void tst_station_log::events_make_these_lines_data()
{
    QTest::addColumn<log_entry>("entry");
    QTest::addColumn<out_priority>("priority");
    QTest::addColumn<QString>("line"); // after the stamp and a space

    // The entries are built while the table is filled, so the functions under test run here; the
    // test itself only compares the results.
    const auto row = [](const char *name, const log_entry &entry, out_priority priority,
                        const QString &line) { QTest::newRow(name) << entry << priority << line; };
    // What every START names, and the three kinds of PTT output.
    const start_facts station{.ptt = "/dev/ttyUSB0",
                              .card = 2,
                              .card_name = "USB Audio CODEC",
                              .i = "1000",
                              .s = "2",
                              .a = "20",
                              .tot = "180",
                              .lines = "DTR RTS"};
    // Each variant starts as a copy of the station and changes only what differs. Clearing `lines`
    // must make the whole lines= field vanish, not leave it empty.
    start_facts by_cat = station;
    by_cat.ptt = "cat:2@localhost:4532";
    by_cat.lines.clear();
    by_cat.rig = "Hamlib NET rigctl";
    start_facts by_gpio = station;
    by_gpio.ptt = "cm108:3@/dev/hidraw2";
    by_gpio.lines.clear();
    by_gpio.gpio = "3";
    start_facts own_format = station;
    own_format.format = "48000 Hz, 1 Kanal";
    // The part that all four START lines share; arg() puts it in place of %1. The card's name is
    // in quotes because it contains spaces.
    const QString common = "soundkarte=2 name=\"USB Audio CODEC\" i=1000 s=2 a=20 tot=180";
    row("start by the lines", start_line(when, station), out_priority::info,
        QStringLiteral("START ptt=/dev/ttyUSB0 %1 lines=\"DTR RTS\"").arg(common));
    row("start by CAT: the rig instead of the lines", start_line(when, by_cat), out_priority::info,
        QStringLiteral("START ptt=cat:2@localhost:4532 %1 rig=\"Hamlib NET rigctl\"").arg(common));
    row("start by a GPIO pin: the pin", start_line(when, by_gpio), out_priority::info,
        QStringLiteral("START ptt=cm108:3@/dev/hidraw2 %1 gpio=3").arg(common));
    row("start on a card in its own format: the format last", start_line(when, own_format),
        out_priority::info,
        QStringLiteral("START ptt=/dev/ttyUSB0 %1 lines=\"DTR RTS\" format=\"48000 Hz, 1 Kanal\"")
            .arg(common));
    row("PTT on, with the peak that keyed", on_line(when, 8000), out_priority::info,
        "EIN spitze=8000");
    // The first time stamps the line, the one in the braces belongs to the transmission. Durations
    // are given in milliseconds and written as seconds with two decimals: 3250 becomes 3.25s.
    row("a transmission released by the quiet run",
        transmission_line(when, {when, 3250, 9100, transmission::end::quiet}), out_priority::info,
        "SENDUNG dauer=3.25s spitze=9100 ende=Stille");
    // The 4 ms beyond the limit disappear in the two decimals: 180004 ms gives 180.00s.
    row("a transmission cut by the time-out",
        transmission_line(when, {when, 180004, 12000, transmission::end::time_out}),
        out_priority::info, "SENDUNG dauer=180.00s spitze=12000 ende=Sendezeit");
    row("a transmission ended by a fault",
        transmission_line(when, {when, 1500, 700, transmission::end::fault}), out_priority::info,
        "SENDUNG dauer=1.50s spitze=700 ende=Störung");
    row("a transmission at the program's end",
        transmission_line(when, {when, 20, 5000, transmission::end::program_end}),
        out_priority::info, "SENDUNG dauer=0.02s spitze=5000 ende=Programmende");
    row("the time-out: a warning", time_out_line(when, "180"), out_priority::warning,
        "SENDEZEIT_ÜBERSCHRITTEN tot=180s");
    // fault_line gets no PTT state as an argument, only the message. The ptt= field therefore
    // depends on which of the two shared texts the message contains, and rewording one of them in
    // a single place would break this.
    row("a fault with PTT off",
        fault_line(when, QStringLiteral("Soundkarte: Gerät weg. ") + ptt_off_text),
        out_priority::fault, "STÖRUNG ptt=aus meldung=\"Soundkarte: Gerät weg. PTT ist aus.\"");
    row("a fault with PTT in doubt",
        fault_line(when, QStringLiteral("PTT-Leitungen: EIO ") + ptt_maybe_on_text),
        out_priority::fault,
        "STÖRUNG ptt=vielleicht_an meldung=\"PTT-Leitungen: EIO Die PTT ließ sich nicht "
        "abschalten und kann noch an sein: bitte den Sender prüfen!\"");
    row("the fault over", fault_over_line(when, 4001), out_priority::info,
        "STÖRUNG_VORBEI dauer=4.00s");
    row("the end, PTT off", end_line(when, 3, true), out_priority::info,
        "ENDE sendungen=3 ptt=aus");
    // The same event as above, but PTT in doubt raises the priority from info to fault, even when
    // nothing was transmitted.
    row("the end, PTT in doubt: a fault", end_line(when, 0, false), out_priority::fault,
        "ENDE sendungen=0 ptt=vielleicht_an");
}

void tst_station_log::events_make_these_lines()
{
    QFETCH(log_entry, entry);
    QFETCH(out_priority, priority);
    QFETCH(QString, line);
    // Every row is built with `when`, so one fixed stamp fits them all and the tables list only
    // what follows it.
    QCOMPARE(entry.text, "2026-12-19T00:25:19.412+01:00 " + line);
    QCOMPARE(entry.priority, priority);
}

void tst_station_log::values_never_break_a_line_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "Mikrofon"
                           << "Mikrofon";
    QTest::newRow("umlauts stay") << "Küche"
                                  << "Küche";
    QTest::newRow("a space: quoted") << "Line In"
                                     << "\"Line In\"";
    // An empty value still gets its quotes, so a key is never followed by nothing.
    QTest::newRow("empty: quoted") << ""
                                   << "\"\"";
    // Inside the quotes both the quote and the backslash get a backslash: a"b\c is written as
    // "a\"b\\c". Without the second rule a reader could not tell an escape from a plain backslash.
    QTest::newRow("quote and backslash") << "a\"b\\c"
                                         << "\"a\\\"b\\\\c\"";
    QTest::newRow("a line break cannot forge a line")
        << "x\n2026-12-19T00:00:00.000+01:00 ENDE"
        << "\"x\\n2026-12-19T00:00:00.000+01:00 ENDE\"";
    QTest::newRow("other controls") << "a\tb\rc\x01"
                                    << "\"a\\tb\\rc\\x01\"";
}

void tst_station_log::values_never_break_a_line()
{
    QFETCH(QString, value);
    QFETCH(QString, written);
    QCOMPARE(log_value(value), written);
}

void tst_station_log::journal_stream_names_one_file_data()
{
    // A table cell cannot hold a null pointer, so "-" stands for the unset variable and the test
    // turns it into nullptr. An empty but set variable is a case of its own.
    QTest::addColumn<QByteArray>("variable"); // "-": not set
    QTest::addColumn<bool>("names");
    QTest::newRow("this file") << QByteArray("64769:1234567") << true;
    // Device and inode must both match: this row and the next each change one of them by 1 and
    // keep the other.
    QTest::newRow("another inode") << QByteArray("64769:1234568") << false;
    QTest::newRow("another device") << QByteArray("64770:1234567") << false;
    QTest::newRow("not set") << QByteArray("-") << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("no colon") << QByteArray("647691234567") << false;
    // The right numbers at the start are not enough; the text has to end with the inode.
    QTest::newRow("trailing text") << QByteArray("64769:1234567x") << false;
    QTest::newRow("a sign") << QByteArray("-64769:1234567") << false;
}

void tst_station_log::journal_stream_names_one_file()
{
    QFETCH(QByteArray, variable);
    QFETCH(bool, names);
    QCOMPARE(names_the_file(variable == "-" ? nullptr : variable.constData(), 64769, 1234567),
             names);
}

void tst_station_log::the_journal_gets_a_prefix_on_every_line()
{
    // journald reads each line as an entry: a message of three lines gets
    // three prefixes, or journalctl -p err would find only its first.
    const std::string text = "Kelmora kann nicht starten:\nzwei\ndrei";
    // The last argument says whether the stream is the journal. The text comes without a final
    // line break and one is added, in both forms.
    QCOMPARE(stream_text(out_priority::fault, text, true),
             std::string("<3>Kelmora kann nicht starten:\n<3>zwei\n<3>drei\n"));
    // The digits are syslog levels, which journald reads from the start of a line: 3 is an error,
    // 4 a warning, 6 information.
    QCOMPARE(stream_text(out_priority::warning, "Sendezeit", true), std::string("<4>Sendezeit\n"));
    QCOMPARE(stream_text(out_priority::info, "EIN", true), std::string("<6>EIN\n"));
    QCOMPARE(stream_text(out_priority::fault, text, false),
             std::string("Kelmora kann nicht starten:\nzwei\ndrei\n"));
}

void tst_station_log::is_journal_compares_the_file_behind_the_descriptor()
{
    QTemporaryFile file;
    // The file must be open before handle() gives a usable descriptor.
    QVERIFY(file.open());
    struct stat info {};
    QVERIFY(fstat(file.handle(), &info) == 0);
    // The same form as the variable has under systemd: device, colon and inode, both in decimal.
    const QByteArray own = QByteArray::number(qulonglong(info.st_dev)) + ':' +
                           QByteArray::number(qulonglong(info.st_ino));
    qputenv("JOURNAL_STREAM", own);
    QVERIFY(is_journal(file.handle()));
    // The variable still names the file here, so only the bad descriptor can make the answer no.
    QVERIFY(!is_journal(-1));
    // The appended digit gives another inode number: 123 would become 1231. The file stays the
    // same and only the variable changes, so is_journal has to read the environment anew on each
    // call; an answer kept from the first call would fail here.
    qputenv("JOURNAL_STREAM", own + '1');
    QVERIFY(!is_journal(file.handle()));
    qunsetenv("JOURNAL_STREAM");
    QVERIFY(!is_journal(file.handle()));
}

// Makes a QCoreApplication without a GUI, so the test also runs where there is no display.
QTEST_GUILESS_MAIN(tst_station_log)
#include "tst_station_log.moc"
