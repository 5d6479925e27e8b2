// The PTT follower reads the line recorder's log while it grows: only DTR
// changes of state count (a hang-up's drop too), repeats and refused
// requests do not, and a line torn in the middle is read once it is complete.
#include "ptt_follower.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kelmora::testbench;

class tst_ptt_follower : public QObject {
    Q_OBJECT
private slots:
    void reports_changes_of_state_data();
    void reports_changes_of_state();
    void reads_a_torn_line_once_it_is_complete();
    void waits_for_a_log_not_yet_written();
};

namespace {
// Each change as "1@200" (keyed at 200 ns) or "0@300".
QStringList changes_of(const std::vector<ptt_change> &changes)
{
    QStringList out;
    for (const ptt_change &change : changes)
        out << QStringLiteral("%1@%2").arg(change.on ? 1 : 0).arg(change.ns);
    return out;
}
} // namespace

void tst_ptt_follower::reports_changes_of_state_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QStringList>("changes");
    // Kelmora clears both lines after opening the port, then sets them on
    // every keyed and every released loop, DTR first.
    QTest::newRow("cleared at open: no change")
        << QByteArray("100 DTR 0\n101 RTS 0\n") << QStringList{};
    QTest::newRow("keyed, keyed again, released")
        << QByteArray("100 DTR 0\n101 RTS 0\n200 DTR 1\n201 RTS 1\n250 DTR 1\n251 RTS 1\n"
                      "300 DTR 0\n301 RTS 0\n")
        << QStringList{"1@200", "0@300"};
    QTest::newRow("refused while the port failed")
        << QByteArray("200 DTR 1 EIO\n201 RTS 1 EIO\n400 DTR 1\n401 RTS 1\n")
        << QStringList{"1@400"};
    QTest::newRow("dropped by the hang-up on close")
        << QByteArray("200 DTR 1\n201 RTS 1\n300 DTR 0 EIO\n400 DTR 0 HUP\n401 RTS 0 HUP\n")
        << QStringList{"1@200", "0@400"};
    QTest::newRow("RTS alone is not PTT") << QByteArray("200 RTS 1\n") << QStringList{};
}

void tst_ptt_follower::reports_changes_of_state()
{
    QFETCH(QByteArray, log);
    QFETCH(QStringList, changes);
    QTemporaryDir dir;
    QFile file(dir.filePath("lines.log"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(log);
    file.flush();
    ptt_follower follower(file.fileName());
    QCOMPARE(changes_of(follower.poll()), changes);
    QCOMPARE(follower.poll().size(), std::size_t(0)); // nothing new
}

void tst_ptt_follower::reads_a_torn_line_once_it_is_complete()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("lines.log"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    ptt_follower follower(file.fileName());

    file.write("100 DTR 0\n200 DT");
    QCOMPARE(changes_of(follower.poll()), QStringList{});
    file.write("R 1\n201 RTS 1\n300 DTR 0");
    QCOMPARE(changes_of(follower.poll()), QStringList{"1@200"});
    QVERIFY(follower.keyed());
    file.write("\n");
    QCOMPARE(changes_of(follower.poll()), QStringList{"0@300"});
    QCOMPARE(follower.dtr_requests(), std::size_t(3));
}

void tst_ptt_follower::waits_for_a_log_not_yet_written()
{
    QTemporaryDir dir;
    ptt_follower follower(dir.filePath("lines.log"));
    QCOMPARE(follower.poll().size(), std::size_t(0));
    QFile file(dir.filePath("lines.log"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("200 DTR 1\n");
    file.flush();
    QCOMPARE(changes_of(follower.poll()), QStringList{"1@200"});
}

QTEST_GUILESS_MAIN(tst_ptt_follower)
#include "tst_ptt_follower.moc"
