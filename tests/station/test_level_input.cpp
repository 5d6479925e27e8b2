// level_input against a virtual capture device: the peaks of known buffers
// come back in order, and devices that cannot capture are refused, as is a
// device other than the one a search by name found. A card of one format
// only is read in it, a loop's worth of frames a read; an overflow is never
// answered with the buffer before.
#include "capture_audio.h"
#include "level_input.h"
#include "virtual_sound.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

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
    void reads_a_card_of_one_format_in_it_data();
    void reads_a_card_of_one_format_in_it();
    void an_overflow_is_never_the_buffer_before();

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

void test_level_input::reads_a_card_of_one_format_in_it_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("format"); // as the operator reads it; empty: Kelmora's own
    QTest::addColumn<int>("frames");     // a loop: round(1024 × rate / 22000)
    QTest::newRow("a card that takes 22000 Hz 2 ch is read so") << 22000 << 2 << "" << 1024;
    QTest::newRow("USB codec 48000 Hz 1 ch") << 48000 << 1 << "48000 Hz, 1 Kanal" << 2234;
    QTest::newRow("44100 Hz 2 ch") << 44100 << 2 << "44100 Hz, 2 Kanäle" << 2053;
    QTest::newRow("16000 Hz 1 ch") << 16000 << 1 << "16000 Hz, 1 Kanal" << 745;
    QTest::newRow("8000 Hz 1 ch") << 8000 << 1 << "8000 Hz, 1 Kanal" << 372;
}

void test_level_input::reads_a_card_of_one_format_in_it()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(QString, format);
    QFETCH(int, frames);
    const card_format card{rate, channels};
    QCOMPARE(card.loop_frames(), frames);

    // Each buffer's loudest samples on its first and its last frame, on the
    // first and the last channel, going up and down from buffer to buffer:
    // a read of one frame too many takes a louder next buffer's peak, one
    // too few gives a louder peak to the next.
    capture_audio own(card);
    for (int peak : {1000, 3000, 2000, 5000, 4000, 6000}) {
        buffer samples = buffer_with_peak(-5, card);
        samples.front() = samples.back() = static_cast<std::int16_t>(peak);
        own.add(samples);
    }
    QTemporaryDir here;
    virtual_sound one_format(here.path());
    QString error;
    QVERIFY2(own.write(here.filePath("own.raw"), error), qPrintable(error));
    const int device = one_format.add_fixed_capture("USB Audio CODEC", "own.raw", rate, channels);
    QVERIFY2(one_format.write(error), qPrintable(error));
    one_format.apply_to_this_process();

    level_input stream(device);
    std::string why;
    QVERIFY2(stream.open(why), why.c_str());
    QVERIFY(one_format.opened(device));
    QCOMPARE(stream.format().rate, double(rate));
    QCOMPARE(stream.format().channels, channels);
    QCOMPARE(stream.format() == first_format ? QString()
                                             : QString::fromStdString(format_text(stream.format())),
             format);
    std::vector<int> got;
    for (std::size_t n = 0; n < own.peaks().size(); ++n) {
        int vol = 12345;
        QVERIFY2(stream.read_peak(vol, why), why.c_str());
        got.push_back(vol);
    }
    QCOMPARE(got, own.peaks());
    sound.apply_to_this_process();
}

void test_level_input::an_overflow_is_never_the_buffer_before()
{
    // Buffers of distinct peaks; the fault switch of capture_faults.c, which
    // this test has preloaded, makes every look at the card an overflow.
    capture_audio steps;
    for (int peak = 100; peak <= 2000; peak += 100)
        steps.add(peak);
    QTemporaryDir here;
    virtual_sound card(here.path());
    QString error;
    QVERIFY2(steps.write(here.filePath("steps.raw"), error), qPrintable(error));
    const int device = card.add_capture("Mikrofon", "steps.raw");
    QVERIFY2(card.write(error), qPrintable(error));
    card.apply_to_this_process();
    const QString fault = here.filePath("capture.fault");
    qputenv("KELMORA_CAPTURE_FAULT", QFile::encodeName(fault));
    const auto set_fault = [&](bool on) {
        QFile file(fault);
        return on ? file.open(QIODevice::WriteOnly) && file.write("overrun") == 7 : file.remove();
    };

    level_input stream(device);
    std::string why;
    QVERIFY2(stream.open(why), why.c_str());
    int vol = 0;
    for (int peak : {100, 200, 300}) {
        QVERIFY2(stream.read_peak(vol, why), why.c_str());
        QCOMPARE(vol, peak);
    }

    // Overflowing and nothing else: a fault like a card that went silent,
    // not the last buffer's 300 again.
    QVERIFY(set_fault(true));
    vol = 12345;
    QVERIFY(!stream.read_peak(vol, why));
    QCOMPARE(vol, 12345);
    QCOMPARE(QString::fromStdString(why),
             QStringLiteral("Die Soundkarte 0 (Mikrofon) meldet nur noch einen Überlauf und "
                            "liefert keinen Ton; neuer Versuch jede Sekunde."));

    // Overflowing for a moment while the read waits: it reads what comes
    // then, the next buffer of the file.
    std::thread ends([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        set_fault(false);
    });
    const bool read = stream.read_peak(vol, why);
    ends.join();
    QVERIFY2(read, why.c_str());
    QCOMPARE(vol, 400);
    QVERIFY2(stream.read_peak(vol, why), why.c_str());
    QCOMPARE(vol, 500);
    qunsetenv("KELMORA_CAPTURE_FAULT");
    sound.apply_to_this_process();
}

QTEST_GUILESS_MAIN(test_level_input)
#include "test_level_input.moc"
