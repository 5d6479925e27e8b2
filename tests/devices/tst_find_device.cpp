// The search for the sound card that c names, on a virtual sound card: the
// one capture device whose name has the text and that opens for Kelmora's
// stream, or a German error that lists the devices and marks the matches.
#include "capture_devices.h"
#include "sound_fixture.h"

#include <QTest>

#include <portaudio.h>

using namespace kelmora;

class tst_find_device : public QObject {
    Q_OBJECT
private slots:
    void finds_the_one_card_with_the_name_data();
    void finds_the_one_card_with_the_name();
    void reports_a_sound_system_it_cannot_ask();
    void finds_a_card_plugged_in_since_the_last_search();

private:
    sound_fixture sound;
};

void tst_find_device::finds_the_one_card_with_the_name_data()
{
    // c: a capture device, p: playback only, m: capture in one channel only
    // (PortAudio: "Invalid number of channels" for Kelmora's two), which is
    // then read in its own format; u: capture in a sample format PortAudio
    // cannot read, which opens in no format. The index is the position
    // among all devices, as the list shows it.
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("index"); // -1: no card found
    QTest::addColumn<QString>("error");

    QTest::newRow("one name has it, in other case")
        << QStringList{"c:Mikrofon", "p:Lautsprecher", "c:USB Audio"} << "usb aUDIO" << 2
        << QString();
    QTest::newRow("umlaut in capitals")
        << QStringList{"c:Line In", "c:Mikrofon Küche"} << "KÜCHE" << 1 << QString();
    QTest::newRow("two names have it, one device opens in no format")
        << QStringList{"u:USB Mono", "c:USB Stereo"} << "USB" << 1 << QString();
    // It used to be refused: a card read as itself (hw:) takes only its own.
    QTest::newRow("the one that has it takes one channel only: found, read in its own format")
        << QStringList{"c:Mikrofon", "m:USB Mono"} << "USB" << 1 << QString();
    QTest::newRow("no capture device has it; a playback device does")
        << QStringList{"c:Mikrofon", "p:USB Lautsprecher", "c:Line In"} << "USB" << -1
        << "Keine Soundkarte, die aufnehmen kann, hat „USB“ im Namen.\n"
           "Soundkarten, die aufnehmen können:\n"
           "  0 = Mikrofon\n"
           "  2 = Line In";
    QTest::newRow("two capture devices have it")
        << QStringList{"c:USB Audio A", "c:Line In", "c:USB Audio B"} << "usb audio" << -1
        << "„usb audio“ steht im Namen von 2 Soundkarten, die aufnehmen können (0 und 2); "
           "Kelmora nimmt keine davon, damit es nicht vom falschen Eingang tastet.\n"
           "Soundkarten, die aufnehmen können (* = „usb audio“ steht im Namen):\n"
           "* 0 = USB Audio A\n"
           "  1 = Line In\n"
           "* 2 = USB Audio B";
    QTest::newRow("the one that has it opens in no format")
        << QStringList{"c:Mikrofon", "u:USB Mono"} << "USB" << -1
        << "„USB“ steht im Namen der Soundkarte 1, aber sie lässt sich nicht mit 2 Kanälen, "
           "16 Bit und 22000 Hz oder mit 16 Bit in ihrem eigenen Format zum Aufnehmen öffnen.\n"
           "Soundkarten, die aufnehmen können (- = steht im Namen, lässt sich aber nicht mit "
           "2 Kanälen, 16 Bit und 22000 Hz oder mit 16 Bit in ihrem eigenen Format öffnen):\n"
           "  0 = Mikrofon\n"
           "- 1 = USB Mono (PortAudio: Sample format not supported)";
    QTest::newRow("three have it, two open")
        << QStringList{"c:USB A", "u:USB Mono", "c:USB B"} << "USB" << -1
        << "„USB“ steht im Namen von 2 Soundkarten, die aufnehmen können (0 und 2); "
           "Kelmora nimmt keine davon, damit es nicht vom falschen Eingang tastet.\n"
           "Soundkarten, die aufnehmen können (* = „USB“ steht im Namen; - = steht im Namen, "
           "lässt sich aber nicht mit 2 Kanälen, 16 Bit und 22000 Hz oder mit 16 Bit in ihrem "
           "eigenen Format öffnen):\n"
           "* 0 = USB A\n"
           "- 1 = USB Mono (PortAudio: Sample format not supported)\n"
           "* 2 = USB B";
    QTest::newRow("no device can capture")
        << QStringList{"p:Lautsprecher"} << "USB" << -1
        << "Keine Soundkarte hat „USB“ im Namen: es ist keine Soundkarte vorhanden, die "
           "aufnehmen kann.";
}

void tst_find_device::finds_the_one_card_with_the_name()
{
    QFETCH(QStringList, devices);
    QFETCH(QString, part);
    QFETCH(int, index);
    QFETCH(QString, error);
    QString setup_error;
    QVERIFY2(sound.set_up(devices, setup_error), qPrintable(setup_error));

    capture_device found{-1, {}};
    std::string why;
    const bool ok = find_capture_device(part.toStdString(), found, why);
    QCOMPARE(QString::fromStdString(why), error);
    QCOMPARE(ok, index >= 0);
    QCOMPARE(found.index, index);
    if (ok)
        QCOMPARE(QString::fromStdString(found.name), devices.at(index).mid(2));
    // The search stops PortAudio again, so that the capture's own start
    // sees the devices afresh.
    QCOMPARE(Pa_Terminate(), paNotInitialized);
}

void tst_find_device::reports_a_sound_system_it_cannot_ask()
{
    QString setup_error;
    QVERIFY2(sound.set_up_broken(setup_error), qPrintable(setup_error));
    capture_device found{-1, {}};
    std::string why;
    QVERIFY(!find_capture_device("USB", found, why));
    QVERIFY2(QString::fromStdString(why).startsWith(
                 "Das Audiosystem lässt sich nicht starten (PortAudio: "),
             why.c_str());
    QCOMPARE(found.index, -1);
    QCOMPARE(Pa_Terminate(), paNotInitialized);
}

void tst_find_device::finds_a_card_plugged_in_since_the_last_search()
{
    // Neither the search nor the list keeps PortAudio started: each one
    // after a card came or went sees it, at its index of then.
    QString setup_error;
    QVERIFY2(sound.set_up({"c:Mikrofon", "c:Line In"}, setup_error), qPrintable(setup_error));
    capture_device found{-1, {}};
    std::string why;
    QVERIFY(!find_capture_device("USB", found, why));
    std::vector<capture_device> devices;
    QVERIFY(list_capture_devices(devices, why));
    QCOMPARE(devices.size(), std::size_t(2));

    QVERIFY2(sound.replug({"c:USB Audio", "c:Mikrofon", "c:Line In"}, setup_error),
             qPrintable(setup_error));
    QVERIFY2(find_capture_device("USB", found, why), why.c_str());
    QCOMPARE(found.index, 0);
    QVERIFY(list_capture_devices(devices, why));
    QCOMPARE(devices.size(), std::size_t(3));
    QCOMPARE(devices.at(2).name, std::string("Line In"));
    QCOMPARE(Pa_Terminate(), paNotInitialized);
}

QTEST_APPLESS_MAIN(tst_find_device)
#include "tst_find_device.moc"
