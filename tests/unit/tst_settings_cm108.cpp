// The settings of PTT through a USB sound chip's GPIO pin (ptt = cm108):
// what they take, and what they refuse with which words.
#include "settings.h"
#include "settings_texts.h"

#include <QTest>

using kelmora::parse_settings;
using kelmora::ptt_output;
using kelmora::settings_result;
using kelmora::testing::problems;

namespace {

// The eight keys without p, keyed by the pin; `extra` follows.
std::string cm108_file(const std::string &extra)
{
    return "c = 1\nt = Relais\ni = 500\ns = 4\na = 20\nx = 0\ny = 0\nptt = cm108\n" + extra;
}

} // namespace

// Qt Test pairs each test with the function of the same name plus _data and runs it once per row,
// so a new case needs only a row. The last test has no table and runs once.
class tst_settings_cm108 : public QObject {
    Q_OBJECT
private slots:
    void accepts_data();
    void accepts();
    void refuses_data();
    void refuses();
    void shipped_example_is_good();
};

void tst_settings_cm108::accepts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("gpio");
    QTest::addColumn<QString>("p");
    // The values are streamed in the order of the addColumn calls above and must have exactly
    // their types, as Qt Test checks both when a row is filled.
    const auto row = [](const char *name, const std::string &text, const char *path, int gpio,
                        const char *p) {
        QTest::newRow(name) << QByteArray::fromStdString(text) << QString::fromUtf8(path) << gpio
                            << QString::fromUtf8(p);
    };
    row("no path, no pin: the card's node, GPIO 3", cm108_file(""), "", 3, "");
    row("path given", cm108_file("cm108 = /dev/hidraw2\n"), "/dev/hidraw2", 3, "");
    // Inside quotes the blank and the # belong to the path; the quotes themselves do not.
    row("by-id link in quotes", cm108_file("cm108 = \"/dev/hidraw-funk #1\"\n"),
        "/dev/hidraw-funk #1", 3, "");
    row("GPIO 1, the lowest", cm108_file("cm108_gpio = 1\n"), "", 1, "");
    row("GPIO 8, the highest, before ptt",
        "cm108_gpio = 8\nc = 1\nt = R\ni = 500\ns = 4\na = 20\nx = 0\ny = 0\nptt = CM108\n", "", 8,
        "");
    row("p kept but not needed", cm108_file("p = /dev/ttyUSB0\n"), "", 3, "/dev/ttyUSB0");
}

void tst_settings_cm108::accepts()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, path);
    QFETCH(int, gpio);
    QFETCH(QString, p);
    const settings_result result = parse_settings(text.toStdString(), "f");
    // QVERIFY2 leaves the function when there is no value, so the lines below may dereference it.
    // The parser's own problems become the failure message.
    QVERIFY2(result.value, qPrintable(problems(result)));
    QVERIFY(result.value->ptt == ptt_output::cm108);
    QCOMPARE(QString::fromStdString(result.value->cm108), path);
    QCOMPARE(result.value->cm108_gpio, gpio);
    QCOMPARE(QString::fromStdString(result.value->p), p);
}

void tst_settings_cm108::refuses_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");
    const auto row = [](const char *name, const std::string &text, const char *problem) {
        QTest::newRow(name) << QByteArray::fromStdString(text) << QString::fromUtf8(problem);
    };
    const std::string lines_file =
        "p = /dev/ttyUSB0\nc = 1\nt = R\ni = 500\ns = 4\na = 20\nx = 0\ny = 0\n";
    row("GPIO 0", cm108_file("cm108_gpio = 0\n"),
        "f, Zeile 9, »cm108_gpio«: „0“ ist zu klein (erlaubt ist ab 1).");
    row("GPIO 9: the report has eight pins", cm108_file("cm108_gpio = 9\n"),
        "f, Zeile 9, »cm108_gpio«: „9“ ist zu groß (erlaubt ist bis 8).");
    row("GPIO by a word", cm108_file("cm108_gpio = drei\n"),
        "f, Zeile 9, »cm108_gpio«: „drei“ ist keine ganze Zahl.");
    row("empty path in quotes", cm108_file("cm108 = ''\n"),
        "f, Zeile 9, »cm108«: der Pfad des HID-Geräts ist leer.");
    row("path without ptt = cm108", lines_file + "cm108 = /dev/hidraw0\n",
        "f, Zeile 9, »cm108«: gilt nur mit ptt = cm108, wenn Kelmora über einen GPIO-Pin der "
        "USB-Soundkarte tastet; bitte ptt = cm108 dazuschreiben oder die Zeile entfernen.");
    row("broken pin with ptt = cat: out of place",
        lines_file + "ptt = cat\nrig = 2\ncm108_gpio = 0\n",
        "f, Zeile 11, »cm108_gpio«: gilt nur mit ptt = cm108, wenn Kelmora über einen GPIO-Pin "
        "der USB-Soundkarte tastet; bitte ptt = cm108 dazuschreiben oder die Zeile entfernen.");
    row("lines with ptt = cm108", cm108_file("lines = DTR\n"),
        "f, Zeile 9, »lines«: gilt nur für die Tastung über DTR und RTS, nicht mit ptt = cm108; "
        "bitte die Zeile entfernen.");
    row("rig with ptt = cm108", cm108_file("rig = 2\n"),
        "f, Zeile 9, »rig«: gilt nur mit ptt = cat, wenn Kelmora das Funkgerät über Hamlib "
        "tastet; bitte die Zeile entfernen.");
}

void tst_settings_cm108::refuses()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    const settings_result result = parse_settings(text.toStdString(), "f");
    QVERIFY(!result.value);
    // The whole text is compared, so a changed line number, quotation mark or word fails the row.
    QCOMPARE(problems(result), problem);
}

void tst_settings_cm108::shipped_example_is_good()
{
    // The shipped file with the GPIO examples taken out of their comments
    // and ptt = cm108 added, as its comment says.
    qsizetype examples = 0;
    const QByteArray text = kelmora::testing::with_examples_taken_in(
        QStringLiteral(KELMORA_SHIPPED_CONFIG), {"cm108", "cm108_gpio"}, examples);
    QVERIFY(!text.isEmpty());
    // Both keys must have been found. The pin compared at the end is 3, which the parser also
    // gives when cm108_gpio is absent, so that check alone would not notice a lost example.
    QCOMPARE(examples, 2);
    const settings_result result = parse_settings((text + "ptt = cm108\n").toStdString(), "config");
    QVERIFY2(result.value, qPrintable(problems(result)));
    QCOMPARE(result.value->cm108, std::string("/dev/hidraw0"));
    QCOMPARE(result.value->cm108_gpio, 3);
}

// No application object is made; these tests need neither an event loop nor a window.
QTEST_APPLESS_MAIN(tst_settings_cm108)
#include "tst_settings_cm108.moc"
