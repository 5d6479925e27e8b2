// Device names as PortAudio's drivers hand them over, turned into text.
#include "device_name.h"

#include <QTest>

#include <string>

using namespace kelmora;

class tst_device_name : public QObject {
    Q_OBJECT
private slots:
    void decodes_utf8_and_falls_back_to_latin1_data();
    void decodes_utf8_and_falls_back_to_latin1();
};

void tst_device_name::decodes_utf8_and_falls_back_to_latin1_data()
{
    // The bytes are written out so that the test does not depend on the
    // encoding of this file; the expected texts are Unicode code points.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain ASCII") << QByteArray("Line In") << QStringLiteral("Line In");
    QTest::newRow("empty") << QByteArray("") << QString();
    QTest::newRow("UTF-8 umlauts (ALSA, PulseAudio)")
        << QByteArray("Mikrofon K\xc3\xbc"
                      "che, H\xc3\xb6rer")
        << QStringLiteral("Mikrofon K\u00fcche, H\u00f6rer");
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
    QTest::newRow("overlong UTF-8 is not UTF-8")
        << QByteArray("a\xc0\xaf") << QStringLiteral("a\u00c0\u00af");
}

void tst_device_name::decodes_utf8_and_falls_back_to_latin1()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(device_name_text(std::string(bytes.constData(), std::size_t(bytes.size()))), text);
}

QTEST_APPLESS_MAIN(tst_device_name)
#include "tst_device_name.moc"
