// The demo's station program as CI runs it: no screen, no sound card, no
// serial port. Two spoken words with a pause between them must key
// Kelmora twice, each time while its word is spoken and released before
// the next one, and the screenshot of S-METER taken while keyed must be a
// picture of the window. On either kind of simulated sound card: a
// PulseAudio source, and a card ALSA reads itself.
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class tst_station_program : public QObject {
    Q_OBJECT
private slots:
    void keys_for_each_spoken_word_on_xvfb_data();
    void keys_for_each_spoken_word_on_xvfb();
};

namespace {
struct span {
    double from = 0, to = 0;
};
} // namespace

void tst_station_program::keys_for_each_spoken_word_on_xvfb_data()
{
    QTest::addColumn<QString>("card");
    QTest::newRow("behind a sound server") << "server";
    QTest::newRow("read directly by ALSA") << "direct";
}

void tst_station_program::keys_for_each_spoken_word_on_xvfb()
{
    QFETCH(QString, card);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString shot = dir.filePath("s-meter.png");
    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY"); // as in CI: it has to bring its own screen
    station.setProcessEnvironment(env);
    station.start(KELMORA_STATION, {"--phrase", "Hallo", "--phrase", "Ende", "--pause", "2",
                                    "--screenshot", shot, "--card", card});
    QVERIFY2(station.waitForFinished(50000), "the station did not end within 50 s");
    const QString out = QString::fromUtf8(station.readAllStandardOutput());
    const QString err = QString::fromUtf8(station.readAllStandardError());
    QVERIFY2(station.exitStatus() == QProcess::NormalExit && station.exitCode() == 0,
             qPrintable(out + err));

    // "Satz 1  0.57 s bis 1.15 s  „Hallo“", "PTT EIN   0.63 s"
    std::vector<span> words;
    const QRegularExpression word(R"(^Satz \d+  ([\d.]+) s bis ([\d.]+) s)",
                                  QRegularExpression::MultilineOption);
    for (auto it = word.globalMatch(out); it.hasNext();) {
        const auto match = it.next();
        words.push_back({match.captured(1).toDouble(), match.captured(2).toDouble()});
    }
    QCOMPARE(words.size(), std::size_t(2));
    QStringList switches;
    std::vector<double> times;
    const QRegularExpression ptt(R"(^PTT (EIN|AUS)   ([\d.]+) s$)",
                                 QRegularExpression::MultilineOption);
    for (auto it = ptt.globalMatch(out); it.hasNext();) {
        const auto match = it.next();
        switches << match.captured(1);
        times.push_back(match.captured(2).toDouble());
    }
    QCOMPARE(switches, (QStringList{"EIN", "AUS", "EIN", "AUS"}));
    // Keyed while the word is spoken (s = 2: on its second loud loop);
    // released after it (a = 20: half a second of quiet), before the next.
    for (std::size_t n = 0; n < words.size(); ++n) {
        const double next = n + 1 < words.size() ? words[n + 1].from : 1e9;
        QVERIFY2(times[2 * n] >= words[n].from && times[2 * n] <= words[n].to, qPrintable(out));
        QVERIFY2(times[2 * n + 1] > words[n].to && times[2 * n + 1] < next, qPrintable(out));
    }
    QVERIFY2(out.contains("Zusammenfassung: 2 Sendungen"), qPrintable(out));

    QImage picture(shot);
    QVERIFY2(!picture.isNull(), qPrintable(out));
    QVERIFY(picture.width() >= 400 && picture.height() >= 300); // the window, 435 x 380
}

QTEST_GUILESS_MAIN(tst_station_program)
#include "tst_station_program.moc"
