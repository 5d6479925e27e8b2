// The hand-edited settings file: what it accepts, how it shows numbers, and
// that every problem is reported with file, line and key.
#include "settings.h"
#include "settings_texts.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include <unistd.h>

using kelmora::parse_settings;
using kelmora::settings_result;
using kelmora::testing::problems;

namespace {

const std::string good = "p = /dev/ttyUSB0\n"
                         "c = 3\n"
                         "t = Station\n"
                         "i = 500\n"
                         "s = 4\n"
                         "a = 20\n"
                         "x = 0\n"
                         "y = 0\n";

// The good file with one line replaced (by key) or left out (empty line).
std::string with(char key, const std::string &line)
{
    std::string out;
    std::size_t start = 0;
    while (start < good.size()) {
        // The good text must end in a newline. Without one, find() would return npos on the last
        // line, end + 1 would wrap to 0, and the loop would start over without end.
        const std::size_t end = good.find('\n', start);
        const std::string current = good.substr(start, end - start);
        // Comparing the first character is enough because the eight keys are single letters. The
        // newline is added here, so callers pass a line without one; a line passed with a trailing
        // \r becomes one with a CRLF end.
        out += current[0] == key ? (line.empty() ? "" : line + "\n") : current + "\n";
        start = end + 1;
    }
    return out;
}

// The good file made a CAT one: no p, the radio keyed through Hamlib.
std::string cat_file(const std::string &rig_lines)
{
    return with('p', "") + "ptt = cat\n" + rig_lines;
}

// The entries beyond the eight, in one line to compare a row with.
QString optional_entries(const kelmora::settings &v)
{
    // Flattening the entries into one string lets a table row state them all, so a default that
    // changes by accident shows up even in rows about another key.
    const QString ptt = v.ptt == kelmora::ptt_output::cat ? "cat" : "lines";
    QStringList lines;
    // DTR is added before RTS whatever order the file used, so "Rts dTR" and "DTR RTS" both show
    // as DTR+RTS.
    if (v.dtr)
        lines << "DTR";
    if (v.rts)
        lines << "RTS";
    // Each arg() call fills the lowest-numbered marker still left, so the calls must follow the
    // order %1 to %9; the call with two arguments fills %5 and %6 together. An inserted text
    // holding something like %7 would be taken for a marker by the later calls, so table values
    // must not contain one.
    return QStringLiteral("p=%1 c=%2 c_name=%3 tot=%4 lines=%5 ptt=%6 rig=%7 rig_port=%8 "
                          "rig_speed=%9")
        .arg(QString::fromStdString(v.p))
        .arg(v.c)
        .arg(QString::fromStdString(v.c_name))
        .arg(v.tot)
        .arg(lines.join('+'), ptt)
        .arg(v.rig)
        .arg(QString::fromStdString(v.rig_port))
        .arg(v.rig_speed);
}

} // namespace

// Qt Test pairs each slot with the one of the same name plus _data, which fills a table; the test
// body then runs once per row, and a failure names the row. Most tests build a text in memory from
// the good file, parse it under the short name "f" and compare the result or the joined problem
// texts. The load tests go through real files in a temporary folder, and the shipped tests read
// the configuration that is delivered. No state is shared between the slots, so a new one can go
// anywhere.
class tst_settings : public QObject {
    Q_OBJECT
private slots:
    void accepts_a_commented_hand_written_file();
    void decimals_show_in_ordinary_notation_data();
    void decimals_show_in_ordinary_notation();
    void text_values_are_kept_as_written_data();
    void text_values_are_kept_as_written();
    void accepts_the_optional_entries_data();
    void accepts_the_optional_entries();
    void reads_a_line_that_is_not_utf8_as_windows_1252_data();
    void reads_a_line_that_is_not_utf8_as_windows_1252();
    void windows_1252_has_a_character_for_every_byte();
    void rejects_bad_values_data();
    void rejects_bad_values();
    void reports_every_problem_at_once();
    void checks_that_need_the_whole_file_keep_file_order();
    void asks_whether_hamlib_knows_the_rig_data();
    void asks_whether_hamlib_knows_the_rig();
    void the_rig_port_follows_the_rig_data();
    void the_rig_port_follows_the_rig();
    void a_way_of_keying_the_build_lacks_is_wrong_on_its_line_data();
    void a_way_of_keying_the_build_lacks_is_wrong_on_its_line();
    void reads_utf16_with_its_byte_order_mark_data();
    void reads_utf16_with_its_byte_order_mark();
    void load_reports_a_missing_file();
    void load_names_a_file_it_cannot_read_data();
    void load_names_a_file_it_cannot_read();
    void the_report_fits_a_message_box();
    void load_reads_the_file();
    void shipped_config_is_good();
    void shipped_examples_are_good_data();
    void shipped_examples_are_good();
};

void tst_settings::accepts_a_commented_hand_written_file()
{
    // One text gathers what a hand-written file may contain: a UTF-8 byte-order mark, CRLF line
    // ends, blank and indented comment lines, tabs or no space around the equals sign, a comment
    // after a value, and a # inside quotes. The hex escape \xBF ends at the # because that is no
    // hex digit.
    const std::string text = "\xEF\xBB\xBF# Kelmora\r\n"
                             "\r\n"
                             "   # Com-Port\r\n"
                             "p=COM3\r\n"
                             "c = 2   # Soundkarte\r\n"
                             "\tt\t=\t'DL0 Test # 1'\r\n"
                             "i = +250.50\r\n"
                             "s = 0\r\n"
                             "a = 1e1\r\n"
                             "x = -3\r\n"
                             "y = 12\r\n";
    const settings_result result = parse_settings(text, "config");
    // QVERIFY2 leaves the function when the check fails, so the lines after it can use
    // result.value without testing it again. The joined problem texts become the failure message,
    // which tells why a text was refused.
    QVERIFY2(result.value, qPrintable(problems(result)));
    QCOMPARE(result.value->p, "COM3");
    QCOMPARE(result.value->c, 2);
    QCOMPARE(result.value->t, "DL0 Test # 1");
    // A decimal is kept twice, as a number and as the text to show. "+250.50" becomes 250.5 with
    // the text "250.5", and "1e1" for a gets the text "10".
    QCOMPARE(result.value->i.value, 250.5);
    QCOMPARE(result.value->i.text, "250.5");
    QCOMPARE(result.value->s.value, 0.0);
    QCOMPARE(result.value->a.text, "10");
    // The start values of the counters may be negative, unlike the device index c, for which -1 is
    // refused.
    QCOMPARE(result.value->x, -3);
    QCOMPARE(result.value->y, 12);
}

// Each row pairs a way of writing a number with its normalised text: no sign on plus or zero, no
// exponent, no trailing zeros, and a digit before the point. 1e15 is the largest value taken, so
// it also shows that the limit itself is still allowed; 2e15 is refused further down.
void tst_settings::decimals_show_in_ordinary_notation_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("shown");
    QTest::newRow("whole") << "4"
                           << "4";
    QTest::newRow("trailing zero") << "2.50"
                                   << "2.5";
    QTest::newRow("exponent") << "1e3"
                              << "1000";
    QTest::newRow("small exponent") << "25e-3"
                                    << "0.025";
    QTest::newRow("negative zero") << "-0"
                                   << "0";
    QTest::newRow("plus sign") << "+7"
                               << "7";
    QTest::newRow("leading point") << ".5"
                                   << "0.5";
    QTest::newRow("largest") << "1e15"
                             << "1000000000000000";
}

void tst_settings::decimals_show_in_ordinary_notation()
{
    QFETCH(QString, written);
    QFETCH(QString, shown);
    // The key s takes the whole range of the table. The threshold i would refuse "-0", which is
    // not above 0, and "1e15", which is above the largest peak.
    const settings_result result = parse_settings(with('s', "s = " + written.toStdString()), "f");
    QVERIFY2(result.value, qPrintable(problems(result)));
    QCOMPARE(QString::fromStdString(result.value->s.text), shown);
}

// The title is text even when it looks like a number: 0042 keeps its zeros and 1.50 its last
// digit, where a decimal key would show 1.5.
void tst_settings::text_values_are_kept_as_written_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("title");
    QTest::newRow("number") << "t = 0042"
                            << "0042";
    QTest::newRow("decimal") << "t = 1.50"
                             << "1.50";
    QTest::newRow("umlauts") << "t = Funkstation Bärenhöhe"
                             << "Funkstation Bärenhöhe";
    // Quotes are taken off, but what is between them stays untouched. Without quotes the outer
    // spaces would be trimmed and the # would start a comment.
    QTest::newRow("double quotes keep spaces and #") << "t = \"  A # B  \""
                                                     << "  A # B  ";
    // An empty title is allowed if it is written in quotes. The port p and the card name in c are
    // stricter and refuse an empty quoted text.
    QTest::newRow("empty in quotes") << "t = \"\""
                                     << "";
    // A quote mark counts as an opening one only at the start of the value, so the apostrophe in
    // it's is an ordinary character and needs no partner.
    QTest::newRow("inner quote") << "t = it's"
                                 << "it's";
}

void tst_settings::text_values_are_kept_as_written()
{
    QFETCH(QString, line);
    QFETCH(QString, title);
    const settings_result result = parse_settings(with('t', line.toStdString()), "f");
    QVERIFY2(result.value, qPrintable(problems(result)));
    QCOMPARE(QString::fromStdString(result.value->t), title);
}

// Each row compares all the optional entries, not just the one it sets, so it also shows that
// setting one entry leaves the defaults of the others alone.
void tst_settings::accepts_the_optional_entries_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("entries");

    const auto row = [](const char *name, const std::string &text, const char *entries) {
        QTest::newRow(name) << QByteArray::fromStdString(text) << QString::fromUtf8(entries);
    };
    // The defaults: what a file of the eight keys alone has always meant.
    row("eight keys only", good,
        "p=/dev/ttyUSB0 c=3 c_name= tot=0 lines=DTR+RTS ptt=lines rig=0 rig_port= rig_speed=0");
    // A card name goes to c_name and leaves c at 0, while an index goes to c and leaves c_name
    // empty. As 0 is also a valid index, c_name is what tells the two apart.
    row("card by its name", with('c', "c = USB Audio"),
        "p=/dev/ttyUSB0 c=0 c_name=USB Audio tot=0 lines=DTR+RTS ptt=lines rig=0 rig_port= "
        "rig_speed=0");
    row("card name in quotes keeps # and spaces", with('c', "c = \" Mikrofon (hw:1,0) # 2\""),
        "p=/dev/ttyUSB0 c=0 c_name= Mikrofon (hw:1,0) # 2 tot=0 lines=DTR+RTS ptt=lines rig=0 "
        "rig_port= rig_speed=0");
    // Quotes do not turn a number into a name: '12' is still index 12. What starts like a number
    // but is not a whole one, such as 7a, is refused in rejects_bad_values rather than taken as a
    // name.
    row("card index in quotes stays an index", with('c', "c = '12'"),
        "p=/dev/ttyUSB0 c=12 c_name= tot=0 lines=DTR+RTS ptt=lines rig=0 rig_port= rig_speed=0");
    row("time-out in whole seconds", good + "tot = 180\n",
        "p=/dev/ttyUSB0 c=3 c_name= tot=180 lines=DTR+RTS ptt=lines rig=0 rig_port= rig_speed=0");
    row("time-out with a fraction", good + "tot = 2.5\n",
        "p=/dev/ttyUSB0 c=3 c_name= tot=2.5 lines=DTR+RTS ptt=lines rig=0 rig_port= rig_speed=0");
    row("time-out 0 is no limit", good + "tot = 0\n",
        "p=/dev/ttyUSB0 c=3 c_name= tot=0 lines=DTR+RTS ptt=lines rig=0 rig_port= rig_speed=0");
    // 0.05 is the smallest time-out other than 0; 0.04 is refused. At the other end 86400, a day
    // in seconds, is the last value allowed and 86400.5 is too large.
    row("time-out of one loop", good + "tot = 0.05\n",
        "p=/dev/ttyUSB0 c=3 c_name= tot=0.05 lines=DTR+RTS ptt=lines rig=0 rig_port= rig_speed=0");
    row("time-out of a whole day", good + "tot = 86400\n",
        "p=/dev/ttyUSB0 c=3 c_name= tot=86400 lines=DTR+RTS ptt=lines rig=0 rig_port= "
        "rig_speed=0");
    row("DTR alone", good + "lines = DTR\n",
        "p=/dev/ttyUSB0 c=3 c_name= tot=0 lines=DTR ptt=lines rig=0 rig_port= rig_speed=0");
    row("RTS alone, small letters", good + "lines = rts\n",
        "p=/dev/ttyUSB0 c=3 c_name= tot=0 lines=RTS ptt=lines rig=0 rig_port= rig_speed=0");
    // The value is split at any run of spaces and tabs, and upper and lower case count the same.
    // The keys themselves are case-sensitive: TOT is reported as unknown.
    row("both lines in any order and spacing", good + "lines = \"\tRts   dTR \"\n",
        "p=/dev/ttyUSB0 c=3 c_name= tot=0 lines=DTR+RTS ptt=lines rig=0 rig_port= rig_speed=0");
    row("ptt = lines said outright", good + "ptt = lines\nlines = DTR RTS\n",
        "p=/dev/ttyUSB0 c=3 c_name= tot=0 lines=DTR+RTS ptt=lines rig=0 rig_port= rig_speed=0");
    // Model 2 gets localhost:4532 when the file names no rig_port, so the default depends on the
    // model and is filled in by the parser.
    row("rigctld on this machine by default", cat_file("rig = 2\n"),
        "p= c=3 c_name= tot=0 lines=DTR+RTS ptt=cat rig=2 rig_port=localhost:4532 rig_speed=0");
    row("rigctld on another machine", cat_file("rig = 2\nrig_port = shack:4533\n"),
        "p= c=3 c_name= tot=0 lines=DTR+RTS ptt=cat rig=2 rig_port=shack:4533 rig_speed=0");
    row("serial rig with port and speed",
        cat_file("rig = 3073\nrig_port = /dev/ttyUSB1\nrig_speed = 19200\n"),
        "p= c=3 c_name= tot=0 lines=DTR+RTS ptt=cat rig=3073 rig_port=/dev/ttyUSB1 "
        "rig_speed=19200");
    // This test passes no predicate that tells serial rigs from others, so a rig without a port is
    // accepted and rig_port stays empty. The same text is refused in the_rig_port_follows_the_rig,
    // which does pass one.
    row("serial rig on the backend's own port", cat_file("rig = 3073\n"),
        "p= c=3 c_name= tot=0 lines=DTR+RTS ptt=cat rig=3073 rig_port= rig_speed=0");
    // With ptt = cat the port p is no longer required, but it may stay in the file and keeps its
    // value. The rig line comes before ptt here, so whether it belongs can be judged only after
    // the whole file is read.
    row("CAT in capitals, p kept, rig before ptt", good + "rig = 1\nptt = CAT\ntot = 60\n",
        "p=/dev/ttyUSB0 c=3 c_name= tot=60 lines=DTR+RTS ptt=cat rig=1 rig_port= rig_speed=0");
}

void tst_settings::accepts_the_optional_entries()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, entries);
    const settings_result result = parse_settings(text.toStdString(), "f");
    QVERIFY2(result.value, qPrintable(problems(result)));
    QCOMPARE(optional_entries(*result.value), entries);
}

void tst_settings::reads_a_line_that_is_not_utf8_as_windows_1252_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("title");
    // The bytes of each line as a Windows editor saves them in its legacy
    // code page; the titles are what they show there.
    QTest::newRow("umlaut") << QByteArray("t = M\xFCller") << QString::fromUtf8("Müller");
    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows: "\xDFe" would be read as a single, too large character.
    QTest::newRow("umlauts and sharp s") << QByteArray("t = B\xE4r \xD6l Stra\xDF"
                                                       "e")
                                         << QString::fromUtf8("Bär Öl Straße");
    QTest::newRow("quotes and euro from 0x80 to 0x9F")
        << QByteArray("t = \x84Hallo\x93 \x80 \x96 \x85") << QString::fromUtf8("„Hallo“ € – …");
    // Windows-1252 assigns no character to these five byte values. They are read as the control
    // characters with the same number, 0x81 as U+0081, so no byte makes a line unreadable.
    QTest::newRow("undefined bytes are the C1 controls of the same value")
        << QByteArray("t = \x81\x8D\x8F\x90\x9D")
        << QString::fromUtf8("\u0081\u008D\u008F\u0090\u009D");
    // The byte 0xFC in the comment alone makes the line invalid as UTF-8, and 0xA7 in the value
    // does so too. The encoding is decided for the whole line, comment included, before the value
    // is cut out.
    QTest::newRow("quoted, with # inside")
        << QByteArray("t = \"\xA7 # 1\"  # Kommentar \xFC") << QString::fromUtf8("§ # 1");
    QTest::newRow("CRLF line end") << QByteArray("t = M\xFCller\r") << QString::fromUtf8("Müller");
    // Byte sequences that only look like UTF-8.
    QTest::newRow("broken UTF-8 sequence") << QByteArray("t = \xC3\x28") << QString::fromUtf8("Ã(");
    // 0xC0 never occurs in valid UTF-8. A lenient decoder would read C0 AF as an overlong slash; a
    // strict one refuses it, and so the two bytes are read as two Windows-1252 characters.
    QTest::newRow("overlong UTF-8") << QByteArray("t = \xC0\xAF") << QString::fromUtf8("À¯");
}

void tst_settings::reads_a_line_that_is_not_utf8_as_windows_1252()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, title);
    // The other lines stay UTF-8, with a byte-order mark: each line is read
    // on its own.
    const std::string text = "\xEF\xBB\xBF# Einstellungen f\xC3\xBCr Kelmora\n" +
                             with('t', line.toStdString()) + "# Schaltschwelle \xE4ndern\n";
    // The text mixes three kinds of line: a first comment in UTF-8 after the mark, the title line
    // from the table, and a last comment with the lone byte 0xE4. A parser that chose one encoding
    // for the whole file would garble a title in the other one or refuse the file.
    const settings_result result = parse_settings(text, "f");
    QVERIFY2(result.value, qPrintable(problems(result)));
    QCOMPARE(QString::fromStdString(result.value->t), title);
}

void tst_settings::windows_1252_has_a_character_for_every_byte()
{
    // Qt's own Windows-1252 decoder (ICU) as the reference for every byte
    // from 0x80 on; the bytes below are ASCII in both.
    QStringDecoder windows_1252("windows-1252");
    // An invalid decoder would give no usable reference text, so the test stops here with the
    // likely cause instead of failing later in a puzzling comparison.
    QVERIFY2(windows_1252.isValid(), "Qt has no Windows-1252 decoder (built without ICU?)");
    QByteArray high;
    // The counter is an int because an 8-bit one could never exceed 0xFF and the loop would not
    // end.
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        high += char(byte);
    const QString expected = windows_1252.decode(high);
    // 0x80 to 0xFF are 128 bytes and each must give exactly one UTF-16 unit. A decoder that
    // dropped or merged bytes would make the comparison below meaningless.
    QCOMPARE(expected.size(), 128);
    // The run starts with 0x80, which in UTF-8 can only continue a character, never begin one.
    // That makes the line invalid as UTF-8 and sends all 128 bytes through the Windows-1252 path.
    const settings_result result = parse_settings(with('t', "t = " + high.toStdString()), "f");
    QVERIFY2(result.value, qPrintable(problems(result)));
    QCOMPARE(QString::fromStdString(result.value->t), expected);
}

void tst_settings::rejects_bad_values_data()
{
    // The text is a QByteArray and not a QString because some rows hold NUL bytes or bytes that
    // are not UTF-8, and these must reach the parser unchanged.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem"); // the one report expected

    const auto row = [](const char *name, const std::string &text, const char *problem) {
        QTest::newRow(name) << QByteArray::fromStdString(text) << QString::fromUtf8(problem);
    };
    // A report names the file, the line and the key, then quotes the value. The line is the key's
    // place in the good text, here 4 for i.
    row("threshold not a number", with('i', "i = laut"), "f, Zeile 4, »i«: „laut“ ist keine Zahl.");
    row("decimal comma", with('s', "s = 2,5"),
        "f, Zeile 5, »s«: „2,5“ ist keine Zahl: bitte einen Dezimalpunkt statt des Kommas "
        "schreiben.");
    row("nan", with('a', "a = nan"), "f, Zeile 6, »a«: „nan“ ist keine Zahl.");
    row("inf", with('i', "i = inf"), "f, Zeile 4, »i«: „inf“ ist keine Zahl.");
    // 1e999 is beyond what a double can hold, yet it is reported as too large and not as "no
    // number". The user is told the limit instead of being sent to look for a typing error.
    row("1e999", with('i', "i = 1e999"),
        "f, Zeile 4, »i«: „1e999“ ist zu groß (erlaubt ist bis ±1000000000000000).");
    row("decimal too large", with('a', "a = 2e15"),
        "f, Zeile 6, »a«: „2e15“ ist zu groß (erlaubt ist bis ±1000000000000000).");
    row("device index with a fraction", with('c', "c = 1.5"),
        "f, Zeile 2, »c«: „1.5“ ist keine ganze Zahl.");
    row("negative device index", with('c', "c = -1"),
        "f, Zeile 2, »c«: „-1“ darf nicht negativ sein.");
    // This is the largest signed 64-bit number: adding 1 to it would overflow. Limiting the start
    // values to 1000000000000000 either way leaves ample room for counting.
    row("counter too large to count on from", with('y', "y = 9223372036854775807"),
        "f, Zeile 8, »y«: „9223372036854775807“ ist zu groß (erlaubt ist bis "
        "1000000000000000).");
    // A number that does not fit 64 bits at all gets the same message as one that merely exceeds
    // the limit, so a failed conversion must be told apart from text that is no number.
    row("counter beyond 64 bits", with('x', "x = 99999999999999999999"),
        "f, Zeile 7, »x«: „99999999999999999999“ ist zu groß (erlaubt ist bis "
        "1000000000000000).");
    row("counter too small", with('x', "x = -1000000000000001"),
        "f, Zeile 7, »x«: „-1000000000000001“ ist zu klein (erlaubt ist ab "
        "-1000000000000000).");
    // Nothing after the equals sign means the value is absent, whatever the key. The next row has
    // a value, an empty one in quotes, and the message then comes from the rule for that key.
    row("empty value", with('p', "p ="), "f, Zeile 1, »p«: der Wert fehlt.");
    row("empty port in quotes", with('p', "p = ''"),
        "f, Zeile 1, »p«: der Name der Schnittstelle ist leer.");
    row("unknown key", good + "q = 1\n",
        "f, Zeile 9, »q«: unbekannter Schlüssel (erlaubt sind p, c, t, i, s, a, x, y, tot, "
        "lines, ptt, rig, rig_port, rig_speed, cm108, cm108_gpio).");
    row("key in capitals is unknown", good + "P = 1\n",
        "f, Zeile 9, »P«: unbekannter Schlüssel (erlaubt sind p, c, t, i, s, a, x, y, tot, "
        "lines, ptt, rig, rig_port, rig_speed, cm108, cm108_gpio).");
    row("optional key in capitals is unknown", good + "TOT = 180\n",
        "f, Zeile 9, »TOT«: unbekannter Schlüssel (erlaubt sind p, c, t, i, s, a, x, y, tot, "
        "lines, ptt, rig, rig_port, rig_speed, cm108, cm108_gpio).");
    row("duplicate key", good + "i = 600\n",
        "f, Zeile 9, »i«: steht schon in Zeile 4; jeder Schlüssel nur einmal.");
    row("duplicate optional key", good + "tot = 180\ntot = 60\n",
        "f, Zeile 10, »tot«: steht schon in Zeile 9; jeder Schlüssel nur einmal.");
    row("no equals sign", good + "Soundkarte 3\n",
        "f, Zeile 9: keine Zeile der Form Schlüssel = Wert.");
    // The comment is cut off before the equals sign is looked for, so one behind a # does not make
    // the line an entry.
    row("equals sign only in a comment", good + "abc # = 3\n",
        "f, Zeile 9: keine Zeile der Form Schlüssel = Wert.");
    row("no key", good + " = 3\n", "f, Zeile 9: vor dem = fehlt der Schlüssel.");
    row("unclosed quote", with('t', "t = \"Station"),
        "f, Zeile 3, »t«: das Anführungszeichen wird nicht geschlossen.");
    row("text after the closing quote", with('t', "t = \"A\" B"),
        "f, Zeile 3, »t«: nach dem schließenden Anführungszeichen steht noch „B“.");
    // The length 6 is given because std::string built from the bare literal would stop at the NUL
    // byte. It counts the newline but not the terminator. The row also shows that a NUL byte is
    // reported even inside a comment.
    row("NUL byte", good + std::string("# a\0b\n", 6),
        "f, Zeile 9: die Zeile enthält ein Nullzeichen.");
    // Ten bytes: the escapes \xFC and \0 count as one each. The NUL byte must be found whichever
    // of the two encodings the line is read in.
    row("NUL byte in a Windows-1252 line", good + std::string("# M\xFC\0ller\n", 10),
        "f, Zeile 9: die Zeile enthält ein Nullzeichen.");
    // The report quotes the decoded value, so the byte 0xE4 appears as ä and the message is valid
    // UTF-8 although the file is not.
    row("Windows-1252 value shown as UTF-8", with('i', "i = l\xE4ut"),
        "f, Zeile 4, »i«: „läut“ ist keine Zahl.");
    // A key that is absent has no line to point to, so the report names only the file and the key,
    // and adds an example to copy.
    row("missing key", with('a', ""), "f: »a« fehlt (Abfallverzögerung in Loops, z. B. a = 20).");
    row("port missing without ptt = cat", with('p', ""),
        "f: »p« fehlt (Name der seriellen Schnittstelle, z. B. p = /dev/ttyUSB0 oder p = COM3).");

    // The peak of silence is 0, so a threshold at or below it keys on silence.
    row("threshold 0", with('i', "i = 0"),
        "f, Zeile 4, »i«: „0“ ist zu klein: die Schaltschwelle muss über 0 liegen, sonst sendet "
        "Kelmora schon bei Stille (jeder Spitzenwert von Stille ist 0).");
    row("negative threshold", with('i', "i = -500"),
        "f, Zeile 4, »i«: „-500“ ist zu klein: die Schaltschwelle muss über 0 liegen, sonst "
        "sendet Kelmora schon bei Stille (jeder Spitzenwert von Stille ist 0).");

    // What starts like a number is a broken index, not a card's name.
    row("device index with letters after it", with('c', "c = 7a"),
        "f, Zeile 2, »c«: „7a“ ist keine ganze Zahl.");
    // Quotes keep the leading space, and the value is still judged as a number because a digit
    // follows the space. It is refused as an index instead of being taken for a card named " 3".
    row("device index in quotes with a space before it", with('c', "c = \" 3\""),
        "f, Zeile 2, »c«: „ 3“ ist keine ganze Zahl.");
    row("card name empty", with('c', "c = \"\""),
        "f, Zeile 2, »c«: der Name der Soundkarte ist leer.");
    row("card name of spaces only", with('c', "c = '  '"),
        "f, Zeile 2, »c«: der Name der Soundkarte ist leer.");

    row("time-out negative", good + "tot = -1\n",
        "f, Zeile 9, »tot«: „-1“ darf nicht negativ sein (0 heißt: ohne Zeitbegrenzung).");
    row("time-out not a number", good + "tot = 3min\n",
        "f, Zeile 9, »tot«: „3min“ ist keine Zahl.");
    row("time-out with a decimal comma", good + "tot = 2,5\n",
        "f, Zeile 9, »tot«: „2,5“ ist keine Zahl: bitte einen Dezimalpunkt statt des Kommas "
        "schreiben.");
    row("time-out shorter than one loop", good + "tot = 0.04\n",
        "f, Zeile 9, »tot«: „0.04“ ist zu klein (eine Sendezeit unter 0,05 Sekunden, einer Runde "
        "der Tastschleife, ist keine; 0 heißt: ohne Zeitbegrenzung).");
    row("time-out longer than a day", good + "tot = 86400.5\n",
        "f, Zeile 9, »tot«: „86400.5“ ist zu groß (erlaubt ist bis 86400 Sekunden, ein Tag; 0 "
        "heißt: ohne Zeitbegrenzung).");
    // The time-out has its own upper limit, so a number too large for a double is reported with
    // 86400 seconds and not with the general limit for decimals.
    row("time-out beyond double", good + "tot = 1e999\n",
        "f, Zeile 9, »tot«: „1e999“ ist zu groß (erlaubt ist bis 86400 Sekunden, ein Tag; 0 "
        "heißt: ohne Zeitbegrenzung).");

    row("lines with a comma", good + "lines = DTR,RTS\n",
        "f, Zeile 9, »lines«: „DTR,RTS“ ist keine Auswahl der Leitungen: erlaubt sind „DTR RTS“ "
        "(beide), „DTR“ oder „RTS“ (nur diese Leitung).");
    row("a line named twice", good + "lines = DTR dtr\n",
        "f, Zeile 9, »lines«: „DTR dtr“ ist keine Auswahl der Leitungen: erlaubt sind „DTR RTS“ "
        "(beide), „DTR“ oder „RTS“ (nur diese Leitung).");
    row("a line that does not key", good + "lines = DTR CTS\n",
        "f, Zeile 9, »lines«: „DTR CTS“ ist keine Auswahl der Leitungen: erlaubt sind „DTR RTS“ "
        "(beide), „DTR“ oder „RTS“ (nur diese Leitung).");
    row("an inverted line", good + "lines = !RTS\n",
        "f, Zeile 9, »lines«: „!RTS“ ist keine Auswahl der Leitungen: erlaubt sind „DTR RTS“ "
        "(beide), „DTR“ oder „RTS“ (nur diese Leitung).");
    row("no line in quotes", good + "lines = ' '\n",
        "f, Zeile 9, »lines«: „ “ ist keine Auswahl der Leitungen: erlaubt sind „DTR RTS“ "
        "(beide), „DTR“ oder „RTS“ (nur diese Leitung).");

    row("ptt neither lines nor cat", good + "ptt = serial\n",
        "f, Zeile 9, »ptt«: „serial“ ist keine Art zu tasten: erlaubt sind „lines“ (DTR und RTS "
        "der Schnittstelle p), „cat“ (das Funkgerät über Hamlib, siehe rig) oder „cm108“ (ein "
        "GPIO-Pin der USB-Soundkarte, siehe cm108_gpio).");
    // The text has neither p nor a valid ptt, and rig_speed would be out of place with ptt =
    // lines. Which keys are needed or allowed depends on ptt, so as long as ptt is wrong the
    // parser reports neither and avoids advice that could mislead.
    row("broken ptt: only ptt is reported", with('p', "") + "ptt = kat\nrig_speed = 9600\n",
        "f, Zeile 8, »ptt«: „kat“ ist keine Art zu tasten: erlaubt sind „lines“ (DTR und RTS "
        "der Schnittstelle p), „cat“ (das Funkgerät über Hamlib, siehe rig) oder „cm108“ (ein "
        "GPIO-Pin der USB-Soundkarte, siehe cm108_gpio).");
    row("cat without rig", cat_file(""),
        "f: »rig« fehlt (mit ptt = cat die Hamlib-Nummer des Funkgeräts, z. B. rig = 3073 oder "
        "rig = 2 für rigctld; rigctl -l zeigt die Modelle).");
    row("rig model 0", cat_file("rig = 0\n"),
        "f, Zeile 9, »rig«: „0“ ist zu klein (erlaubt ist ab 1).");
    row("rig by its name", cat_file("rig = FT-991\n"),
        "f, Zeile 9, »rig«: „FT-991“ ist keine ganze Zahl.");
    row("rig port empty", cat_file("rig = 2\nrig_port = ''\n"),
        "f, Zeile 10, »rig_port«: der Name der Schnittstelle des Funkgeräts ist leer.");
    row("rig speed 0", cat_file("rig = 3073\nrig_speed = 0\n"),
        "f, Zeile 10, »rig_speed«: „0“ ist zu klein (erlaubt ist ab 1).");
    row("rig speed with a fraction", cat_file("rig = 3073\nrig_speed = 19200.5\n"),
        "f, Zeile 10, »rig_speed«: „19200.5“ ist keine ganze Zahl.");

    // Keys for the other way of keying, wherever ptt stands in the file.
    row("rig without ptt = cat", good + "rig = 3073\n",
        "f, Zeile 9, »rig«: gilt nur mit ptt = cat, wenn Kelmora das Funkgerät über Hamlib "
        "tastet; bitte ptt = cat dazuschreiben oder die Zeile entfernen.");
    row("rig port with ptt = lines", good + "rig_port = /dev/ttyUSB1\nptt = lines\n",
        "f, Zeile 9, »rig_port«: gilt nur mit ptt = cat, wenn Kelmora das Funkgerät über Hamlib "
        "tastet; bitte ptt = cat dazuschreiben oder die Zeile entfernen.");
    row("rig speed without ptt = cat", good + "rig_speed = 19200\n",
        "f, Zeile 9, »rig_speed«: gilt nur mit ptt = cat, wenn Kelmora das Funkgerät über "
        "Hamlib tastet; bitte ptt = cat dazuschreiben oder die Zeile entfernen.");
    // On its own, "rig =" would be reported as a value left out. As the line does not belong in
    // the file at all, only that is said; asking for a value first would have the user complete a
    // line that must then go.
    row("broken rig without ptt = cat: reported as out of place", good + "rig =\n",
        "f, Zeile 9, »rig«: gilt nur mit ptt = cat, wenn Kelmora das Funkgerät über Hamlib "
        "tastet; bitte ptt = cat dazuschreiben oder die Zeile entfernen.");
    row("unclosed quote on rig without ptt = cat: one report", good + "rig = \"3073\n",
        "f, Zeile 9, »rig«: gilt nur mit ptt = cat, wenn Kelmora das Funkgerät über Hamlib "
        "tastet; bitte ptt = cat dazuschreiben oder die Zeile entfernen.");
    row("lines with ptt = cat", cat_file("rig = 2\nlines = DTR\n"),
        "f, Zeile 10, »lines«: gilt nur für die Tastung über DTR und RTS, nicht mit ptt = cat; "
        "bitte die Zeile entfernen.");
    // 32768 is one more than the largest 16-bit sample, 32767, so no peak could ever reach it.
    // Together with the rows for 0 and below, this bounds the threshold on both sides.
    row("threshold above the largest peak", with('i', "i = 32768"),
        "f, Zeile 4, »i«: „32768“ ist zu groß: kein Spitzenwert erreicht die Schaltschwelle (der "
        "größte ist 32767), Kelmora würde nie senden.");
    // An empty problem text marks this row as the exception: the test counts the reports instead
    // of comparing them.
    row("empty file", "", "");
}

void tst_settings::rejects_bad_values()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    const settings_result result = parse_settings(text.toStdString(), "f");
    QVERIFY(!result.value);
    if (problem.isEmpty()) {
        // Nothing in the file at all: each of the eight keys is missing.
        QCOMPARE(result.problems.size(), 8u);
        return;
    }
    // All problems are joined into one text and compared as a whole, so a row fails on a second,
    // unexpected report just as it does on a wrong wording.
    QCOMPARE(problems(result), problem);
}

void tst_settings::reports_every_problem_at_once()
{
    const std::string text = "p = COM1\n"
                             "c = 7x\n"
                             "t = T\n"
                             "i = 500\n"
                             "i = 600\n"
                             "s = 2\n"
                             "z = 1\n"
                             "y = 0\n";
    const settings_result result = parse_settings(text, "config");
    QVERIFY(!result.value);
    // Problems tied to a line come first, in file order. Absent keys follow in the order in which
    // the parser lists its keys, so a stands before x. One bad line does not stop the reading of
    // the next.
    QCOMPARE(problems(result),
             QString::fromUtf8("config, Zeile 2, »c«: „7x“ ist keine ganze Zahl.\n"
                               "config, Zeile 5, »i«: steht schon in Zeile 4; jeder Schlüssel "
                               "nur einmal.\n"
                               "config, Zeile 7, »z«: unbekannter Schlüssel (erlaubt sind p, "
                               "c, t, i, s, a, x, y, tot, lines, ptt, rig, rig_port, "
                               "rig_speed, cm108, cm108_gpio).\n"
                               "config: »a« fehlt (Abfallverzögerung in Loops, z. B. a = 20).\n"
                               "config: »x« fehlt (Startwert des Abfallzählers, z. B. x = 0)."));
}

void tst_settings::checks_that_need_the_whole_file_keep_file_order()
{
    // Whether rig and lines belong in the file is known only once ptt is
    // read, at the end here; their reports still come in the order of lines.
    const std::string text = "lines = DTR\n"
                             "c = 0\n"
                             "t = T\n"
                             "i = 0\n"
                             "s = 2\n"
                             "a = 2\n"
                             "x = 0\n"
                             "rig = 2\n"
                             "ptt = cat\n";
    const settings_result result = parse_settings(text, "config");
    QVERIFY(!result.value);
    QCOMPARE(problems(result),
             QString::fromUtf8("config, Zeile 1, »lines«: gilt nur für die Tastung über DTR und "
                               "RTS, nicht mit ptt = cat; bitte die Zeile entfernen.\n"
                               "config, Zeile 4, »i«: „0“ ist zu klein: die Schaltschwelle muss "
                               "über 0 liegen, sonst sendet Kelmora schon bei Stille (jeder "
                               "Spitzenwert von Stille ist 0).\n"
                               "config: »y« fehlt (Startwert des Sendezählers, z. B. y = 0)."));
}

void tst_settings::asks_whether_hamlib_knows_the_rig_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ask");         // whether a predicate is passed at all
    QTest::addColumn<QList<int>>("asked"); // the models it was asked about
    QTest::addColumn<QString>("problem");  // empty: the file is good

    // The predicate stands in for Hamlib and knows the models 2 and 3073.
    const auto row = [](const char *name, const std::string &text, bool ask, QList<int> asked,
                        const char *problem) {
        QTest::newRow(name) << QByteArray::fromStdString(text) << ask << asked
                            << QString::fromUtf8(problem);
    };
    row("known model", cat_file("rig = 3073\n"), true, {3073}, "");
    row("unknown model", cat_file("rig = 99999\n"), true, {99999},
        "f, Zeile 9, »rig«: unbekanntes Rig-Modell 99999 (rigctl -l zeigt die Modelle).");
    row("no predicate: any model above 0", cat_file("rig = 99999\n"), false, {}, "");
    // The range check comes first: -2 can be no model, so the predicate is not called and the user
    // gets one report instead of two.
    row("not asked about a broken number", cat_file("rig = -2\n"), true, {},
        "f, Zeile 9, »rig«: „-2“ ist zu klein (erlaubt ist ab 1).");
    row("not asked without ptt = cat", good + "rig = 99999\n", true, {},
        "f, Zeile 9, »rig«: gilt nur mit ptt = cat, wenn Kelmora das Funkgerät über Hamlib "
        "tastet; bitte ptt = cat dazuschreiben oder die Zeile entfernen.");
}

void tst_settings::asks_whether_hamlib_knows_the_rig()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ask);
    QFETCH(QList<int>, asked);
    QFETCH(QString, problem);

    // The predicate records each model it is asked about. Comparing the whole list shows both that
    // it was asked about the right number and that it was asked just once, or not at all.
    QList<int> models;
    // Left empty, the function stands for a caller that cannot ask Hamlib; the parser then accepts
    // any model from 1 up.
    std::function<bool(int)> rig_known;
    if (ask)
        rig_known = [&models](int model) {
            models << model;
            return model == 2 || model == 3073;
        };
    const settings_result result = parse_settings(text.toStdString(), "f", rig_known);
    QCOMPARE(models, asked);
    QCOMPARE(problems(result), problem);
    // A result holds settings exactly when it holds no problems, so a caller may test either one.
    QCOMPARE(bool(result.value), problem.isEmpty());
}

void tst_settings::the_rig_port_follows_the_rig_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("port");    // rig_port as the rig gets it
    QTest::addColumn<QString>("problem"); // empty: the file is good

    // Hamlib stands in: 2 is rigctld over the network, 3073 an IC-7300 on a
    // serial line, 1 the dummy rig, which has no port at all.
    const auto row = [](const char *name, const std::string &text, const char *port,
                        const char *problem) {
        QTest::newRow(name) << QByteArray::fromStdString(text) << QString::fromUtf8(port)
                            << QString::fromUtf8(problem);
    };
    // The serial predicate says that model 3073 needs a port, so its absence is reported at parse
    // time. There is no rig_port line to point to, hence no number in the report.
    row("serial rig without rig_port: said at once", cat_file("rig = 3073\n"), "",
        "f: »rig_port« fehlt (rig = 3073 ist ein Funkgerät an einer seriellen Schnittstelle: bitte "
        "ihren Namen eintragen, z. B. rig_port = /dev/ttyUSB0).");
    row("serial rig with its port", cat_file("rig = 3073\nrig_port = /dev/ttyUSB1\n"),
        "/dev/ttyUSB1", "");
    row("rigctld without rig_port", cat_file("rig = 2\n"), "localhost:4532", "");
    row("rigctld on a host alone: its own port", cat_file("rig = 2\nrig_port = localhost\n"),
        "localhost:4532", "");
    row("rigctld on another host", cat_file("rig = 2\nrig_port = shack.local\n"),
        "shack.local:4532", "");
    row("rigctld on a port of its own", cat_file("rig = 2\nrig_port = 127.0.0.1:4533\n"),
        "127.0.0.1:4533", "");
    row("the dummy rig needs no port", cat_file("rig = 1\n"), "", "");
    row("an unknown model: only that is said", cat_file("rig = 99999\n"), "",
        "f, Zeile 9, »rig«: unbekanntes Rig-Modell 99999 (rigctl -l zeigt die Modelle).");
}

void tst_settings::the_rig_port_follows_the_rig()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, port);
    QFETCH(QString, problem);
    const auto known = [](int model) { return model == 1 || model == 2 || model == 3073; };
    // The unknown model 99999 counts as serial here on purpose. If the parser went on to check the
    // port after finding the model unknown, a second report about rig_port would appear and the
    // row would fail.
    const auto serial = [](int model) { return model == 3073 || model == 99999; };
    const settings_result result = parse_settings(text.toStdString(), "f", known, serial);
    QCOMPARE(problems(result), problem);
    // The port can be compared only for a good file, because result.value is empty when there are
    // problems.
    if (problem.isEmpty())
        QCOMPARE(QString::fromStdString(result.value->rig_port), port);
}

void tst_settings::a_way_of_keying_the_build_lacks_is_wrong_on_its_line_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem"); // empty: the file is good

    // The stand-in is a build with neither CAT nor the GPIO pin, as the
    // Windows one: what is said of the rest depends on ptt, which is wrong.
    const auto row = [](const char *name, const std::string &text, const char *problem) {
        QTest::newRow(name) << QByteArray::fromStdString(text) << QString::fromUtf8(problem);
    };
    // Model 99999 is also unknown to the predicate used in this test, but nothing is said about
    // it: once CAT itself is impossible, the rig line no longer matters.
    row("CAT: only the ptt line, not the rig", cat_file("rig = 99999\n"),
        "f, Zeile 8, »ptt«: kein CAT.");
    row("CAT without rig: rig is not asked for", cat_file(""), "f, Zeile 8, »ptt«: kein CAT.");
    row("GPIO pin: only the ptt line, not its pin", with('p', "") + "ptt = cm108\ncm108_gpio = 3\n",
        "f, Zeile 8, »ptt«: kein GPIO.");
    row("beside a problem of another line, in file order", "ptt = cat\n" + with('i', "i = laut"),
        "f, Zeile 1, »ptt«: kein CAT.\nf, Zeile 5, »i«: „laut“ ist keine Zahl.");
    row("DTR and RTS named", good + "ptt = lines\n", "");
    row("DTR and RTS by default", good, "");
    // The usual report suggests adding ptt = cat. Here that would only lead to the next error, so
    // the text says that this system cannot do it and asks for the line to be removed.
    row("a rig line with DTR and RTS: not told to add ptt = cat", good + "rig = 2\n",
        "f, Zeile 9, »rig«: gilt nur mit ptt = cat, wenn Kelmora das Funkgerät über Hamlib "
        "tastet, was es auf diesem System nicht kann; bitte die Zeile entfernen.");
    row("a pin line with DTR and RTS: not told to add ptt = cm108", good + "cm108_gpio = 3\n",
        "f, Zeile 9, »cm108_gpio«: gilt nur mit ptt = cm108, wenn Kelmora über einen GPIO-Pin "
        "der USB-Soundkarte tastet, was es auf diesem System nicht kann; bitte die Zeile "
        "entfernen.");
    row("a word that is no way of keying: said as before", with('p', "") + "ptt = vox\n",
        "f, Zeile 8, »ptt«: „vox“ ist keine Art zu tasten: erlaubt sind „lines“ (DTR und RTS der "
        "Schnittstelle p), „cat“ (das Funkgerät über Hamlib, siehe rig) oder „cm108“ (ein "
        "GPIO-Pin der USB-Soundkarte, siehe cm108_gpio).");
}

void tst_settings::a_way_of_keying_the_build_lacks_is_wrong_on_its_line()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    // The callback returns the text to report for a way of keying that is not available, and an
    // empty string for one that is. The return type is written out because the literals and the
    // empty braces would not give the lambda one common type.
    const auto missing = [](kelmora::ptt_output output) -> std::string {
        switch (output) {
        case kelmora::ptt_output::cat:
            return "kein CAT.";
        case kelmora::ptt_output::cm108:
            return "kein GPIO.";
        case kelmora::ptt_output::lines:
            break;
        }
        return {};
    };
    const auto known = [](int model) { return model == 2; };
    // The empty fourth argument means that no predicate for serial rigs is passed, so no row here
    // can fail over a rig_port.
    const settings_result result = parse_settings(text.toStdString(), "f", known, {}, missing);
    QCOMPARE(problems(result), problem);
    QCOMPARE(bool(result.value), problem.isEmpty());
}

void tst_settings::reads_utf16_with_its_byte_order_mark_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("problem"); // empty: read like the UTF-8 file

    // Windows' Notepad saves "Unicode" as little endian, "Unicode big
    // endian" as big endian; both with the mark, CRLF and all.
    const QString text = QString::fromStdString(with('t', "t = Bärenhöhe 📻")).replace("\n", "\r\n");
    // Both arrays start with their byte-order mark, U+FEFF: the low byte FF comes first in little
    // endian and the high byte FE first in big endian. The mark is what tells the parser which
    // order to use.
    QByteArray little("\xFF\xFE"), big("\xFE\xFF");
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        // Writing each 16-bit unit by hand fixes the byte order whatever machine the test runs on.
        // The radio sign in the title lies beyond 16 bits and takes two units, D83D and DCFB, so
        // the good rows also cover a complete surrogate pair.
        little.append(char(unit & 0xFF)).append(char(unit >> 8));
        big.append(char(unit >> 8)).append(char(unit & 0xFF));
    }
    QTest::newRow("little endian") << little << QString();
    QTest::newRow("big endian") << big << QString();
    const QString broken = ": die Datei ist als UTF-16 („Unicode“) gespeichert, aber hier endet "
                           "sie mitten in einem Zeichen oder hat eine Hälfte ohne die andere; "
                           "bitte sie als UTF-8 speichern.";
    QTest::newRow("cut off in a character") << little.chopped(1) << "f, Zeile 8" + broken;
    QTest::newRow("a surrogate without its partner")
        << little.left(12) + QByteArray("\x3D\xD8", 2) + QByteArray("a\0", 2)
        << "f, Zeile 1" + broken;
}

void tst_settings::reads_utf16_with_its_byte_order_mark()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);
    const settings_result result = parse_settings(bytes.toStdString(), "f");
    QCOMPARE(problems(result), problem);
    if (problem.isEmpty()) {
        QCOMPARE(QString::fromStdString(result.value->t), QStringLiteral("Bärenhöhe 📻"));
        // The key a comes after the title in the file, so its value shows that the lines behind
        // the surrogate pair are still split and read correctly.
        QCOMPARE(result.value->a.text, std::string("20"));
    }
}

void tst_settings::load_reports_a_missing_file()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("config")).toStdString();
    const settings_result result = kelmora::load_settings(path);
    QVERIFY(!result.value);
    // A file that cannot be read gives one problem, not eight reports of absent keys.
    QCOMPARE(result.problems.size(), 1u);
    QVERIFY(QString::fromStdString(result.problems[0]).contains(QString::fromStdString(path)));
}

void tst_settings::load_names_a_file_it_cannot_read_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says"); // after "„<path>“ ", then the folder follows

    QTest::newRow("missing") << "missing"
                             << "lässt sich nicht lesen: es gibt sie nicht";
    QTest::newRow("a folder") << "folder"
                              << "ist ein Ordner, keine Datei";
    // Root reads any file; a link to itself cannot be read by anyone.
    QTest::newRow("a link to itself")
        << "loop" << QString("lässt sich nicht lesen: ") + std::strerror(ELOOP);
    // Root can read a file regardless of its permission bits, so loading would succeed and the row
    // would fail; it is added only for other users.
    if (geteuid() != 0)
        QTest::newRow("no permission")
            << "no permission" << QString("lässt sich nicht lesen: ") + std::strerror(EACCES);
}

void tst_settings::load_names_a_file_it_cannot_read()
{
    QFETCH(QString, kind);
    QFETCH(QString, says);
    QTemporaryDir dir;
    // The path is only a name so far. The kind "missing" matches none of the branches below, so
    // for that row nothing is created there.
    const QString path = dir.filePath(QStringLiteral("config"));
    if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("config"));
        // With a good config inside: it is the folder that is named.
        std::ofstream((path + "/config").toStdString()) << good;
    } else if (kind == "loop") {
        // A link that points to itself can be followed without end, so the system gives up with
        // ELOOP, the error whose text the row expects.
        QVERIFY(QFile::link(path, path));
    } else if (kind == "no permission") {
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the permissions change. With write permission alone, even the owner cannot open
        // the file for reading.
        std::ofstream(path.toStdString()) << good;
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }
    const settings_result result = kelmora::load_settings(path.toStdString());
    QVERIFY(!result.value);
    QCOMPARE(result.problems.size(), 1u);
    const QString problem = QString::fromStdString(result.problems[0]);
    QVERIFY2(
        problem.contains("„" + path + "“ " + says + " (gesucht im Ordner „" + dir.path() + "“)"),
        qPrintable(problem));
}

void tst_settings::the_report_fits_a_message_box()
{
    std::vector<std::string> many;
    for (int n = 1; n <= 15; ++n)
        many.push_back("Problem " + std::to_string(n));
    const QString head = "Die Einstellungsdatei config ist nicht in Ordnung:\n";
    const QString foot = "\nBitte die Datei config im Arbeitsordner berichtigen.";
    QString all, first_twelve;
    // Problems 1 to 12 go into first_twelve and 13 to 15 into all; the line after the loop joins
    // them in the right order. That way the first part is ready for the shortened report as well.
    for (int n = 1; n <= 15; ++n)
        (n <= 12 ? first_twelve : all) += QStringLiteral("- Problem %1\n").arg(n);
    all = first_twelve + all;
    // stderr gets every problem; the box twelve, and how many more there are.
    QCOMPARE(QString::fromStdString(kelmora::settings_report(many)), head + all.chopped(1) + foot);
    // Of 15 problems the limit of 12 leaves 3, which are counted instead of listed. The footer
    // starts with its own newline, so the full report drops the one after its last entry.
    QCOMPARE(QString::fromStdString(kelmora::settings_report(many, 12)),
             head + first_twelve + "… und 3 weitere (alle stehen in der Fehlerausgabe, stderr)" +
                 foot);
    // Exactly twelve problems still fit the limit, so the report lists them all and adds no line
    // about further ones.
    many.resize(12);
    QCOMPARE(QString::fromStdString(kelmora::settings_report(many, 12)),
             head + first_twelve.chopped(1) + foot);
}

void tst_settings::load_reads_the_file()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("config")).toStdString();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load_settings opens it. A named stream would have to be closed first.
    std::ofstream(path) << with('c', "c = 7");
    const settings_result result = kelmora::load_settings(path);
    QVERIFY2(result.value, qPrintable(problems(result)));
    QCOMPARE(result.value->c, 7);
}

void tst_settings::shipped_config_is_good()
{
    const settings_result result = kelmora::load_settings(KELMORA_SHIPPED_CONFIG);
    QVERIFY2(result.value, qPrintable(problems(result)));
    QCOMPARE(result.value->x, 0);
    QCOMPARE(result.value->y, 0);
    // The optional entries are there only as comments: it keys as the eight
    // keys alone do.
    QCOMPARE(optional_entries(*result.value),
             "p=/dev/ttyUSB0 c=0 c_name= tot=0 lines=DTR+RTS ptt=lines rig=0 rig_port= "
             "rig_speed=0");
}

void tst_settings::shipped_examples_are_good_data()
{
    // The rows follow the comments in the shipped file: each names the keys whose examples a user
    // might activate together, with the settings that must result. Changing an example there means
    // changing its row here.
    QTest::addColumn<QStringList>("keys"); // whose commented example lines are taken in
    QTest::addColumn<QString>("entries");
    // The example for c takes the place of the active c line; with both in the text, the parser
    // would report a duplicate key.
    QTest::newRow("card by its name")
        << QStringList{"c"}
        << "p=/dev/ttyUSB0 c=0 c_name=USB Audio CODEC tot=0 lines=DTR+RTS ptt=lines rig=0 "
           "rig_port= rig_speed=0";
    QTest::newRow("time-out and lines")
        << QStringList{"tot", "lines"}
        << "p=/dev/ttyUSB0 c=0 c_name= tot=180 lines=DTR+RTS ptt=lines rig=0 rig_port= "
           "rig_speed=0";
    QTest::newRow("CAT block")
        << QStringList{"ptt", "rig", "rig_port", "rig_speed"}
        << "p=/dev/ttyUSB0 c=0 c_name= tot=0 lines=DTR+RTS ptt=cat rig=2 rig_port=localhost:4532 "
           "rig_speed=19200";
}

void tst_settings::shipped_examples_are_good()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, entries);
    // The shipped file with the examples of these keys taken in.
    qsizetype examples = 0;
    const QByteArray text = kelmora::testing::with_examples_taken_in(
        QStringLiteral(KELMORA_SHIPPED_CONFIG), keys, examples);
    QVERIFY(!text.isEmpty());
    // The helper counts the example lines it took in. Without this check, a key whose example had
    // vanished from the shipped file could go unnoticed.
    QCOMPARE(examples, keys.size());
    const settings_result result = parse_settings(text.toStdString(), "config");
    QVERIFY2(result.value, qPrintable(problems(result)));
    QCOMPARE(optional_entries(*result.value), entries);
}

// These tests need no event loop and no application object, so the main function without one is
// enough. The .moc file is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_APPLESS_MAIN(tst_settings)
#include "tst_settings.moc"
