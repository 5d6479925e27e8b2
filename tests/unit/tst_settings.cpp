// The hand-edited settings file: what it accepts, how it shows numbers, and
// that every problem is reported with file, line and key.
#include "settings.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>

using kelmora::parse_settings;
using kelmora::settings_result;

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
        const std::size_t end = good.find('\n', start);
        const std::string current = good.substr(start, end - start);
        out += current[0] == key ? (line.empty() ? "" : line + "\n") : current + "\n";
        start = end + 1;
    }
    return out;
}

QString problems(const settings_result &result)
{
    QStringList lines;
    for (const std::string &problem : result.problems)
        lines << QString::fromStdString(problem);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class tst_settings : public QObject {
    Q_OBJECT
private slots:
    void accepts_a_commented_hand_written_file();
    void decimals_show_in_ordinary_notation_data();
    void decimals_show_in_ordinary_notation();
    void text_values_are_kept_as_written_data();
    void text_values_are_kept_as_written();
    void rejects_bad_values_data();
    void rejects_bad_values();
    void reports_every_problem_at_once();
    void load_reports_a_missing_file();
    void load_reads_the_file();
    void shipped_config_is_good();
};

void tst_settings::accepts_a_commented_hand_written_file()
{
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
    QVERIFY2(result.value, qPrintable(problems(result)));
    QCOMPARE(result.value->p, "COM3");
    QCOMPARE(result.value->c, 2);
    QCOMPARE(result.value->t, "DL0 Test # 1");
    QCOMPARE(result.value->i.value, 250.5);
    QCOMPARE(result.value->i.text, "250.5");
    QCOMPARE(result.value->s.value, 0.0);
    QCOMPARE(result.value->a.text, "10");
    QCOMPARE(result.value->x, -3);
    QCOMPARE(result.value->y, 12);
}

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
    const settings_result result = parse_settings(with('s', "s = " + written.toStdString()), "f");
    QVERIFY2(result.value, qPrintable(problems(result)));
    QCOMPARE(QString::fromStdString(result.value->s.text), shown);
}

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
    QTest::newRow("double quotes keep spaces and #") << "t = \"  A # B  \""
                                                     << "  A # B  ";
    QTest::newRow("empty in quotes") << "t = \"\""
                                     << "";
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

void tst_settings::rejects_bad_values_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem"); // the one report expected

    const auto row = [](const char *name, const std::string &text, const char *problem) {
        QTest::newRow(name) << QByteArray::fromStdString(text) << QString::fromUtf8(problem);
    };
    row("threshold not a number", with('i', "i = laut"), "f, Zeile 4, »i«: „laut“ ist keine Zahl.");
    row("decimal comma", with('s', "s = 2,5"),
        "f, Zeile 5, »s«: „2,5“ ist keine Zahl: bitte einen Dezimalpunkt statt des Kommas "
        "schreiben.");
    row("nan", with('a', "a = nan"), "f, Zeile 6, »a«: „nan“ ist keine Zahl.");
    row("inf", with('i', "i = inf"), "f, Zeile 4, »i«: „inf“ ist keine Zahl.");
    row("1e999", with('i', "i = 1e999"),
        "f, Zeile 4, »i«: „1e999“ ist zu groß (erlaubt ist bis ±1000000000000000).");
    row("decimal too large", with('a', "a = 2e15"),
        "f, Zeile 6, »a«: „2e15“ ist zu groß (erlaubt ist bis ±1000000000000000).");
    row("device index with a fraction", with('c', "c = 1.5"),
        "f, Zeile 2, »c«: „1.5“ ist keine ganze Zahl.");
    row("negative device index", with('c', "c = -1"),
        "f, Zeile 2, »c«: „-1“ darf nicht negativ sein.");
    row("counter too large to count on from", with('y', "y = 9223372036854775807"),
        "f, Zeile 8, »y«: „9223372036854775807“ ist zu groß (erlaubt ist bis "
        "1000000000000000).");
    row("counter beyond 64 bits", with('x', "x = 99999999999999999999"),
        "f, Zeile 7, »x«: „99999999999999999999“ ist zu groß (erlaubt ist bis "
        "1000000000000000).");
    row("counter too small", with('x', "x = -1000000000000001"),
        "f, Zeile 7, »x«: „-1000000000000001“ ist zu klein (erlaubt ist ab "
        "-1000000000000000).");
    row("empty value", with('p', "p ="), "f, Zeile 1, »p«: der Wert fehlt.");
    row("empty port in quotes", with('p', "p = ''"),
        "f, Zeile 1, »p«: der Name der Schnittstelle ist leer.");
    row("unknown key", good + "q = 1\n",
        "f, Zeile 9, »q«: unbekannter Schlüssel (erlaubt sind p, c, t, i, s, a, x, y).");
    row("key in capitals is unknown", good + "P = 1\n",
        "f, Zeile 9, »P«: unbekannter Schlüssel (erlaubt sind p, c, t, i, s, a, x, y).");
    row("duplicate key", good + "i = 600\n",
        "f, Zeile 9, »i«: steht schon in Zeile 4; jeder Schlüssel nur einmal.");
    row("no equals sign", good + "Soundkarte 3\n",
        "f, Zeile 9: keine Zeile der Form Schlüssel = Wert.");
    row("equals sign only in a comment", good + "abc # = 3\n",
        "f, Zeile 9: keine Zeile der Form Schlüssel = Wert.");
    row("no key", good + " = 3\n", "f, Zeile 9: vor dem = fehlt der Schlüssel.");
    row("unclosed quote", with('t', "t = \"Station"),
        "f, Zeile 3, »t«: das Anführungszeichen wird nicht geschlossen.");
    row("text after the closing quote", with('t', "t = \"A\" B"),
        "f, Zeile 3, »t«: nach dem schließenden Anführungszeichen steht noch „B“.");
    row("NUL byte", good + std::string("# a\0b\n", 6),
        "f, Zeile 9: die Zeile enthält ein Nullzeichen.");
    row("invalid UTF-8", good + "# \xC3\x28\n",
        "f, Zeile 9: die Zeile ist kein gültiger UTF-8-Text.");
    row("overlong UTF-8", good + "# \xC0\xAF\n",
        "f, Zeile 9: die Zeile ist kein gültiger UTF-8-Text.");
    row("missing key", with('a', ""), "f: »a« fehlt (Abfallverzögerung in Loops, z. B. a = 20).");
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
    QCOMPARE(problems(result), problem);
}

void tst_settings::reports_every_problem_at_once()
{
    const std::string text = "p = COM1\n"
                             "c = x\n"
                             "t = T\n"
                             "i = 500\n"
                             "i = 600\n"
                             "s = 2\n"
                             "z = 1\n"
                             "y = 0\n";
    const settings_result result = parse_settings(text, "config");
    QVERIFY(!result.value);
    QCOMPARE(problems(result),
             QString::fromUtf8("config, Zeile 2, »c«: „x“ ist keine ganze Zahl.\n"
                               "config, Zeile 5, »i«: steht schon in Zeile 4; jeder Schlüssel "
                               "nur einmal.\n"
                               "config, Zeile 7, »z«: unbekannter Schlüssel (erlaubt sind p, "
                               "c, t, i, s, a, x, y).\n"
                               "config: »a« fehlt (Abfallverzögerung in Loops, z. B. a = 20).\n"
                               "config: »x« fehlt (Startwert des Abfallzählers, z. B. x = 0)."));
}

void tst_settings::load_reports_a_missing_file()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("config")).toStdString();
    const settings_result result = kelmora::load_settings(path);
    QVERIFY(!result.value);
    QCOMPARE(result.problems.size(), 1u);
    QVERIFY(QString::fromStdString(result.problems[0]).contains(QString::fromStdString(path)));
}

void tst_settings::load_reads_the_file()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("config")).toStdString();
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
}

QTEST_APPLESS_MAIN(tst_settings)
#include "tst_settings.moc"
