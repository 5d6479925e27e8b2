// The CAT bench's reading of rigctld's time-stamped trace (-vvvv -Z): the
// PTT commands with their times, in UTC, and the second that rigctld 4.5
// drops from a stamp taken just after a second began put back.
#include "rig_daemon.h"

#include <QDateTime>
#include <QFile>
#include <QTest>

using namespace kelmora::testbench;

class tst_rig_trace : public QObject {
    Q_OBJECT
private slots:
    void reads_the_ptt_commands_data();
    void reads_the_ptt_commands();
};

namespace {
// Each command as "1@<µs past 12:00:00>" or "0@...".
QStringList commands_of(const std::vector<rig_daemon::ptt_command> &commands)
{
    const qint64 noon_ns =
        QDateTime(QDate(2026, 12, 18), QTime(12, 0), Qt::UTC).toSecsSinceEpoch() * 1'000'000'000;
    QStringList out;
    for (const rig_daemon::ptt_command &command : commands)
        out << QStringLiteral("%1@%2")
                   .arg(command.on ? 1 : 0)
                   .arg((command.realtime_ns - noon_ns) / 1000);
    return out;
}
} // namespace

void tst_rig_trace::reads_the_ptt_commands_data()
{
    QTest::addColumn<QByteArray>("trace");
    QTest::addColumn<QStringList>("commands");
    // Lines as rigctld 4.5 writes them around a PTT command, in UTC.
    QTest::newRow("on and off, other lines left out")
        << QByteArray("2026-12-18T12:00:00.100000-0000: mutex_rigctld: client lock engaged\n"
                      "2026-12-18T12:00:00.100010-0000: rigctl_set_ptt: set_ptt ptt=1\n"
                      "2026-12-18T12:00:00.100012-0000: rigctl_set_ptt: ptt=1\n"
                      "2026-12-18T12:00:00.400000-0000: rigctl_set_ptt: set_ptt ptt=0\n")
        << QStringList{"1@100010", "0@400000"};
    // Seen on a run: the coarse clock behind time() had not yet passed 12:00:01.
    QTest::newRow("a command just after a second began, stamped a second early")
        << QByteArray("2026-12-18T12:00:00.632906-0000: mutex_rigctld: client lock disengaged\n"
                      "2026-12-18T12:00:00.001782-0000: mutex_rigctld: client lock engaged\n"
                      "2026-12-18T12:00:00.001810-0000: rigctl_set_ptt: set_ptt ptt=1\n"
                      "2026-12-18T12:00:01.328954-0000: rigctl_set_ptt: set_ptt ptt=0\n")
        << QStringList{"1@1001810", "0@1328954"};
    QTest::newRow("the same, and the next one stamped right")
        << QByteArray("2026-12-18T12:00:00.900000-0000: rigctl_set_ptt: set_ptt ptt=0\n"
                      "2026-12-18T12:00:00.002000-0000: rigctl_set_ptt: set_ptt ptt=1\n"
                      "2026-12-18T12:00:01.002100-0000: rigctl_set_ptt: set_ptt ptt=0\n")
        << QStringList{"0@900000", "1@1002000", "0@1002100"};
    QTest::newRow("more than a second behind: a clock set back, left as it is")
        << QByteArray("2026-12-18T12:00:01.900000-0000: rigctl_set_ptt: set_ptt ptt=1\n"
                      "2026-12-18T12:00:00.500000-0000: rigctl_set_ptt: set_ptt ptt=0\n")
        << QStringList{"1@1900000", "0@500000"};
    QTest::newRow("a line cut off, a line without a stamp")
        << QByteArray("rigctld Hamlib 4.5\n"
                      "2026-12-18T12:00:00.100000-0000: rigctl_set_ptt: set_ptt ptt=1\n"
                      "2026-12-18T12:00:00.2")
        << QStringList{"1@100000"};
}

void tst_rig_trace::reads_the_ptt_commands()
{
    QFETCH(QByteArray, trace);
    QFETCH(QStringList, commands);
    const rig_daemon daemon; // not started: its trace is written here
    QFile file(daemon.log_path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(trace), trace.size());
    file.close();

    QCOMPARE(commands_of(daemon.timed_ptt_commands()), commands);
    QCOMPARE(daemon.ptt_commands().size(), commands.size());
}

QTEST_GUILESS_MAIN(tst_rig_trace)
#include "tst_rig_trace.moc"
