// The peak of one buffer is the largest signed sample, not a magnitude.
#include "peak.h"

#include <QTest>

#include <vector>

class tst_peak : public QObject {
    Q_OBJECT
private slots:
    void peak_of_a_buffer_data();
    void peak_of_a_buffer();
};

void tst_peak::peak_of_a_buffer_data()
{
    QTest::addColumn<QList<int>>("samples");
    QTest::addColumn<int>("vol");
    QTest::newRow("silence") << QList<int>{0, 0, 0, 0} << 0;
    QTest::newRow("small negative offset") << QList<int>{-3, -5, -4, -3} << -3;
    QTest::newRow("all at the bottom") << QList<int>{-32768, -32768} << -32768;
    QTest::newRow("full scale") << QList<int>{-32768, 32767, 0, 1} << 32767;
    QTest::newRow("negative swing does not count") << QList<int>{-30000, 12, -20000, 7} << 12;
    QTest::newRow("right channel only") << QList<int>{0, 900, 0, 0} << 900;
}

void tst_peak::peak_of_a_buffer()
{
    QFETCH(QList<int>, samples);
    QFETCH(int, vol);
    // A whole 1024-frame stereo buffer, the pattern repeated to fill it.
    std::vector<std::int16_t> data_chunk(2048);
    for (std::size_t n = 0; n < data_chunk.size(); ++n)
        data_chunk[n] = static_cast<std::int16_t>(samples[qsizetype(n % samples.size())]);
    QCOMPARE(kelmora::peak_of(data_chunk), vol);
}

QTEST_APPLESS_MAIN(tst_peak)
#include "tst_peak.moc"
