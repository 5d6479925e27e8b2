// The real Kelmora on cards that, like a USB codec read as itself (hw:),
// capture in one format only: it opens them in it, a loop takes the frames
// of the same 46.5 ms at that rate, round(1024 × rate / 22000), and the
// keying follows the rules loop for loop. A card that takes Kelmora's own
// 2 channels at 22000 Hz is still read so. What it opened stands in the
// START line when it is not Kelmora's own format.
#include "capture_audio.h"
#include "station_run.h"

#include <QTest>

#include <csignal>

using namespace kelmora::testbench;

namespace {

const QString program = QStringLiteral(KELMORA_PROGRAM);
constexpr int threshold = 1000;
constexpr int patience_ms = 10000;

// One buffer a letter, L loud, . quiet, in the card's format. A loud buffer
// is quiet but for its very first and very last sample (the first channel
// of its first frame, the last of its last): a loop that read one frame too
// few or too many would take one of them into the loop after or before, and
// a quiet loop beside a loud one would be loud.
capture_audio buffer_exact(const QString &letters, card_format format)
{
    capture_audio audio(format);
    for (const QChar letter : letters) {
        buffer samples = buffer_with_peak(-3, format);
        if (letter == 'L')
            samples.front() = samples.back() = 5000;
        audio.add(samples);
    }
    return audio;
}

} // namespace

class test_card_formats : public QObject {
    Q_OBJECT
private slots:
    void keys_by_the_rules_at_the_cards_rate_data();
    void keys_by_the_rules_at_the_cards_rate();
};

void test_card_formats::keys_by_the_rules_at_the_cards_rate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("format"); // in the START line; empty: none there
    QTest::addColumn<QString>("s");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("outcomes"); // K keyed, R released, - hold
    // Worked through by hand from the rules, with x = y = 0 at start, as in
    // test_kelmora: a loud loop adds 2 to y and keys once y > s, a quiet one
    // adds 2 to x and releases once x >= a.
    const QString every = "L.L..LL.", every_outcome = "KRKRRKKR";
    const QString delays = "LL.LLLLL....LLL", delays_outcome = "-K-KKKKK---R-KK";
    QTest::newRow("USB codec 48000 Hz 1 ch, s=0 a=0") << 48000 << 1 << "48000 Hz, 1 Kanal"
                                                      << "0"
                                                      << "0" << every << every_outcome;
    QTest::newRow("USB codec 48000 Hz 1 ch, s=3 a=7") << 48000 << 1 << "48000 Hz, 1 Kanal"
                                                      << "3"
                                                      << "7" << delays << delays_outcome;
    QTest::newRow("44100 Hz 2 ch, s=3 a=7") << 44100 << 2 << "44100 Hz, 2 Kanäle"
                                            << "3"
                                            << "7" << delays << delays_outcome;
    QTest::newRow("16000 Hz 1 ch, s=0 a=0") << 16000 << 1 << "16000 Hz, 1 Kanal"
                                            << "0"
                                            << "0" << every << every_outcome;
    QTest::newRow("8000 Hz 1 ch, s=3 a=7") << 8000 << 1 << "8000 Hz, 1 Kanal"
                                           << "3"
                                           << "7" << delays << delays_outcome;
    // Not among the rates tried after it: the card's own default comes first.
    QTest::newRow("96000 Hz 2 ch, its default rate, s=0 a=0") << 96000 << 2 << "96000 Hz, 2 Kanäle"
                                                              << "0"
                                                              << "0" << every << every_outcome;
    // 22000 Hz, but one channel: the channel count refused, the rate kept.
    QTest::newRow("22000 Hz 1 ch, s=0 a=0") << 22000 << 1 << "22000 Hz, 1 Kanal"
                                            << "0"
                                            << "0" << every << every_outcome;
    QTest::newRow("a card that takes 22000 Hz 2 ch is read so, s=3 a=7")
        << 22000 << 2 << ""
        << "3"
        << "7" << delays << delays_outcome;
}

void test_card_formats::keys_by_the_rules_at_the_cards_rate()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(QString, format);
    QFETCH(QString, s);
    QFETCH(QString, a);
    QFETCH(QString, pattern);
    QFETCH(QString, outcomes);

    station_run run;
    QString error;
    QVERIFY2(run.prepare(error), qPrintable(error));
    const card_format card{rate, channels};
    QVERIFY2(buffer_exact(pattern, card).write(run.file("mic.raw"), error), qPrintable(error));
    // A playback device first, so that c = 1 is not the first device.
    run.sound().add_playback("Lautsprecher");
    const int mic = run.sound().add_fixed_capture("USB Audio CODEC", "mic.raw", rate, channels);
    QVERIFY2(run.write_config({{"p", run.port().path()},
                               {"c", QString::number(mic)},
                               {"t", "Prüfstand"},
                               {"i", QString::number(threshold)},
                               {"s", s},
                               {"a", a},
                               {"x", "0"},
                               {"y", "0"}},
                              error) &&
                 run.copy_picture(error),
             qPrintable(error));
    QVERIFY2(run.start(program, error), qPrintable(error));

    // The silence after the pattern releases loop after loop (a = 7 on its
    // fourth): wait until every loop of the pattern has been taken.
    const QStringList expected = outcome_trace(outcomes);
    const std::size_t enough = static_cast<std::size_t>(expected.size()) + 4;
    QVERIFY2(run.wait_for_line_events(enough, patience_ms), qPrintable(run.std_err()));
    QVERIFY(run.stop(SIGTERM));
    QCOMPARE(run.exit_code(), 0);
    QVERIFY(run.sound().opened(mic));

    const QStringList got = trace_of(run.line_events()).split(' ', Qt::SkipEmptyParts);
    QCOMPARE(got.mid(0, expected.size()), expected);
    QVERIFY2(only_clears(got.mid(expected.size())), qPrintable(got.join(' ')));

    const QString start = run.std_out().section('\n', 0, 0);
    QVERIFY2(start.contains(QStringLiteral(" START ptt=")), qPrintable(start));
    if (format.isEmpty())
        QVERIFY2(!start.contains(QStringLiteral("format=")), qPrintable(start));
    else
        QVERIFY2(start.endsWith(QStringLiteral(" format=\"%1\"").arg(format)), qPrintable(start));
}

QTEST_GUILESS_MAIN(test_card_formats)
#include "test_card_formats.moc"
