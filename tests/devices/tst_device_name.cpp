// Device names as PortAudio's drivers hand them over, turned into text, and
// searched for a part of the name as c may give it.
#include "device_name.h"
#include "name_text.h"

#include <QTest>

#include <string>

using namespace kelmora;

// Two table-driven tests: Qt Test calls the slot ending in _data once to fill the rows, then the
// slot of the same name without it for each row, so a pair must be renamed together.
class tst_device_name : public QObject {
    Q_OBJECT
private slots:
    void decodes_utf8_and_falls_back_to_latin1_data();
    void decodes_utf8_and_falls_back_to_latin1();
    void finds_a_part_of_the_name_in_any_case_data();
    void finds_a_part_of_the_name_in_any_case();
};

void tst_device_name::decodes_utf8_and_falls_back_to_latin1_data()
{
    // The bytes are written out so that the test does not depend on the
    // encoding of this file; the expected texts are Unicode code points.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain ASCII") << QByteArray("Line In") << QStringLiteral("Line In");
    // A null and an empty QString compare equal, so this row accepts either.
    QTest::newRow("empty") << QByteArray("") << QString();
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, the c
    // of che would join \xbc.
    QTest::newRow("UTF-8 umlauts (ALSA, PulseAudio)")
        << QByteArray("Mikrofon K\xc3\xbc"
                      "che, H\xc3\xb6rer")
        << QStringLiteral("Mikrofon K\u00fcche, H\u00f6rer");
    // E2 82 AC carries the bits 2, 02 and 2C, which give U+20AC, past the last Latin-1 code point
    // U+00FF.
    QTest::newRow("UTF-8 beyond Latin-1")
        << QByteArray("USB \xe2\x82\xac") << QStringLiteral("USB \u20ac");
    QTest::newRow("Latin-1 umlaut (older drivers)") << QByteArray("K\xfc"
                                                                  "che")
                                                    << QStringLiteral("K\u00fcche");
    QTest::newRow("Latin-1 sharp s at the end")
        << QByteArray("Gro\xdf") << QStringLiteral("Gro\u00df");
    // Looks like the start of a UTF-8 sequence, but is Latin-1 "Ã" followed
    // by a plain letter: the whole name falls back, not just the bad byte.
    QTest::newRow("UTF-8 lead byte without its follower")
        << QByteArray("Ger\xc3"
                      "t \xc3\xa4")
        << QStringLiteral("Ger\u00c3t \u00c3\u00a4");
    // C0 AF would decode to 2F, a slash that fits in one byte; UTF-8 forbids the longer form, so
    // each byte stands for its own Latin-1 character.
    QTest::newRow("overlong UTF-8 is not UTF-8")
        << QByteArray("a\xc0\xaf") << QStringLiteral("a\u00c0\u00af");
    QTest::newRow("UTF-8 beyond the 16-bit plane")
        << QByteArray("Mic \xf0\x9f\x8e\xa4") << QStringLiteral("Mic \U0001f3a4");
    // ED A0 80 would decode to D800, a surrogate, which UTF-8 excludes.
    QTest::newRow("a surrogate in UTF-8 form is not UTF-8")
        << QByteArray("a\xed\xa0\x80") << QStringLiteral("a\u00ed\u00a0\u0080");
    // E2 announces three bytes and only two come, so both are read as Latin-1, 82 as the control
    // character U+0082.
    QTest::newRow("UTF-8 sequence cut off at the end")
        << QByteArray("Ger\xe2\x82") << QStringLiteral("Ger\u00e2\u0082");
}

void tst_device_name::decodes_utf8_and_falls_back_to_latin1()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(device_name_text(std::string(bytes.constData(), std::size_t(bytes.size()))), text);
}

void tst_device_name::finds_a_part_of_the_name_in_any_case_data()
{
    // Name and part as bytes, each read as the list reads it: UTF-8, or
    // Latin-1 where it is not.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("part");
    QTest::addColumn<bool>("contains");
    QTest::newRow("same case") << QByteArray("USB Audio") << QByteArray("USB") << true;
    QTest::newRow("ASCII in other case")
        << QByteArray("USB Audio Device") << QByteArray("usb aUDIO") << true;
    QTest::newRow("not in the name") << QByteArray("Line In") << QByteArray("USB") << false;
    // The reverse of the first row: the two together fail if name and part are swapped in the
    // call.
    QTest::newRow("longer than the name") << QByteArray("USB") << QByteArray("USB Audio") << false;
    // The capital differs in its second byte, 9C for BC, so case has to be matched on decoded
    // characters (U+00DC and U+00FC), not on ASCII letters alone.
    QTest::newRow("umlauts in capitals, UTF-8") << QByteArray("Mikrofon K\xc3\xbc"
                                                              "che")
                                                << QByteArray("K\xc3\x9c"
                                                              "CHE")
                                                << true;
    // FC and C3 9C share no byte: the two match only if each is decoded by itself before the
    // comparison.
    QTest::newRow("Latin-1 name, UTF-8 part in capitals") << QByteArray("Mikrofon K\xfc"
                                                                        "che")
                                                          << QByteArray("K\xc3\x9c"
                                                                        "CHE")
                                                          << true;
    QTest::newRow("UTF-8 name, Latin-1 part")
        << QByteArray("H\xc3\xb6rer") << QByteArray("h\xd6rer") << true;
    QTest::newRow("accented capital") << QByteArray("\xc3\x89"
                                                    "cho")
                                      << QByteArray("\xc3\xa9"
                                                    "cho")
                                      << true;
    // The capital is U+1E9E and the small letter U+00DF, so the fixed distance between other
    // Latin-1 capitals and small letters does not join them.
    QTest::newRow("capital sharp s") << QByteArray("Stra\xc3\x9f"
                                                   "e")
                                     << QByteArray("STRA\xe1\xba\x9e"
                                                   "E")
                                     << true;
    QTest::newRow("an umlaut is not its plain letter") << QByteArray("K\xc3\xbc"
                                                                     "che")
                                                       << QByteArray("Kuche") << false;
    // U+00D7 and U+00F7 lie 20 hex apart, like À and à, so folding that adds this distance without
    // looking for letters would match them.
    QTest::newRow("multiplication sign is no letter") << QByteArray("2\xc3\x97"
                                                                    "USB")
                                                      << QByteArray("\xc3\xb7") << false;
}

void tst_device_name::finds_a_part_of_the_name_in_any_case()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, part);
    QFETCH(bool, contains);
    QCOMPARE(name_contains(name.toStdString(), part.toStdString()), contains);
}

// No application object is made; the tests only call functions on text.
QTEST_APPLESS_MAIN(tst_device_name)
#include "tst_device_name.moc"
