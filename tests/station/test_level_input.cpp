// level_input against a virtual capture device: the peaks of known buffers
// come back in order, and devices that cannot capture are refused, as is a
// device other than the one a search by name found.
#include "capture_audio.h"
#include "level_input.h"
#include "virtual_sound.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kelmora;
using namespace kelmora::testbench;

class test_level_input : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void reads_the_peak_of_each_buffer_in_order();
    void refuses_a_device_that_cannot_capture_data();
    void refuses_a_device_that_cannot_capture();
    void opens_only_the_device_a_search_found();

private:
    QTemporaryDir dir;
    virtual_sound sound{dir.path()};
    int speaker = -1;
    int mic = -1;
    capture_audio audio;
};

void test_level_input::initTestCase()
{
    QVERIFY(dir.isValid());
    buffer one_top = buffer_with_peak(-20000);
    one_top[1537] = 32767; // the loudest sample alone, on the right channel
    audio.add(1000)
        .add(one_top)
        .add(-32768) // all samples at the negative end: vol is not a magnitude
        .add(-3)     // silence with a small negative offset
        .add(0)
        .add(32767)
        .add(499);
    QString error;
    QVERIFY2(audio.write(dir.filePath("mic.raw"), error), qPrintable(error));
    // A playback device first, so that the capture device is not index 0.
    speaker = sound.add_playback("Lautsprecher");
    mic = sound.add_capture("Mikrofon", "mic.raw");
    QVERIFY2(sound.write(error), qPrintable(error));
    sound.apply_to_this_process();
}

void test_level_input::reads_the_peak_of_each_buffer_in_order()
{
    QCOMPARE(mic, 1);
    QVERIFY(!sound.opened(mic));
    level_input stream(mic);
    std::string error;
    QVERIFY2(stream.open(error), error.c_str());
    QVERIFY(sound.opened(mic));

    const std::vector<int> expected{1000, 32767, -32768, -3, 0, 32767, 499};
    QCOMPARE(audio.peaks(), expected);
    std::vector<int> got;
    for (std::size_t n = 0; n < expected.size(); ++n) {
        int vol = 12345;
        QVERIFY2(stream.read_peak(vol, error), error.c_str());
        got.push_back(vol);
    }
    QCOMPARE(got, expected);
}

void test_level_input::refuses_a_device_that_cannot_capture_data()
{
    QTest::addColumn<int>("device");
    QTest::addColumn<QString>("says");
    QTest::newRow("playback only") << 0 << "Lautsprecher";
    QTest::newRow("index past the last device") << 2 << "Index 2 gibt es nicht";
    QTest::newRow("negative index") << -1 << "Index -1 gibt es nicht";
}

void test_level_input::refuses_a_device_that_cannot_capture()
{
    QFETCH(int, device);
    QFETCH(QString, says);
    level_input stream(device);
    std::string error;
    QVERIFY(!stream.open(error));
    QVERIFY2(QString::fromStdString(error).contains(says), error.c_str());
    int vol = 0;
    QVERIFY(!stream.read_peak(vol, error));
}

void test_level_input::opens_only_the_device_a_search_found()
{
    // The search by name and the open are two starts of PortAudio: a card
    // that came or went between them moves the others to other indices.
    std::string error;
    sound.forget_opened(mic);
    level_input moved(mic, "USB Audio");
    QVERIFY(!moved.open(error));
    QCOMPARE(QString::fromStdString(error),
             QStringLiteral("Unter dem Index 1 steht jetzt „Mikrofon“ statt „USB Audio“: die "
                            "Soundkarten haben sich beim Start geändert."));
    QVERIFY(!sound.opened(mic));

    level_input found(mic, "Mikrofon");
    QVERIFY2(found.open(error), error.c_str());
    QVERIFY(sound.opened(mic));
}

QTEST_GUILESS_MAIN(test_level_input)
#include "test_level_input.moc"
