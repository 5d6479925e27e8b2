// ptt_lines on a pty, run with the line recorder preloaded (see
// CMakeLists.txt): which DTR/RTS changes reach the port, in which order.
#include "hangup_on_close.h"
#include "own_line_log.h"
#include "ptt_lines.h"
#include "virtual_port.h"

#include <QFile>
#include <QLockFile>
#include <QTest>
#include <QThread>

#include <functional>

using namespace kelmora;
using namespace kelmora::testbench;

using steps = QList<bool>; // true: key, false: unkey
class test_ptt_lines : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void opens_with_both_lines_cleared_and_hangup_on_close();
    void sets_dtr_then_rts_on_every_call_data();
    void sets_dtr_then_rts_on_every_call();
    void refuses_a_port_that_does_not_exist();
    void reopens_a_failed_port_after_a_second();
    void closing_leaves_both_lines_clear_data();
    void closing_leaves_both_lines_clear();
    void leaves_a_port_locked_by_another_program_alone();

private:
    // The changes logged since the last call.
    QString new_trace();
    std::vector<line_event> new_events();

    own_line_log log;
    QString fault;
};

void test_ptt_lines::initTestCase()
{
    QString error;
    QVERIFY2(log.start(error), qPrintable(error));
    fault = log.fault_switch();
}

QString test_ptt_lines::new_trace()
{
    return log.fresh_trace();
}

std::vector<line_event> test_ptt_lines::new_events()
{
    return log.fresh();
}

void test_ptt_lines::opens_with_both_lines_cleared_and_hangup_on_close()
{
    virtual_port port;
    QString failure;
    QVERIFY2(port.open(failure), qPrintable(failure));
    new_trace();
    QVERIFY(!port.hangs_up_on_close());
    {
        ptt_lines ser(port.path());
        std::string error;
        QVERIFY2(ser.open(error), error.c_str());
        QCOMPARE(new_trace(), QString("DTR0 RTS0"));
        QVERIFY(port.hangs_up_on_close());
        QVERIFY(ser.key(error));
        new_trace();
    }
    // The end of the program clears a keyed transmitter.
    QCOMPARE(new_trace(), QString("DTR0 RTS0"));
}

void test_ptt_lines::sets_dtr_then_rts_on_every_call_data()
{
    QTest::addColumn<steps>("calls");
    QTest::addColumn<QString>("expected");
    QTest::newRow("key twice: set again, no toggle") << steps{true, true} << "DTR1 RTS1 DTR1 RTS1";
    QTest::newRow("unkey while released: cleared again")
        << steps{false, false} << "DTR0 RTS0 DTR0 RTS0";
    QTest::newRow("key, unkey, key") << steps{true, false, true} << "DTR1 RTS1 DTR0 RTS0 DTR1 RTS1";
}

void test_ptt_lines::sets_dtr_then_rts_on_every_call()
{
    QFETCH(steps, calls);
    QFETCH(QString, expected);
    virtual_port port;
    QString failure;
    QVERIFY2(port.open(failure), qPrintable(failure));
    ptt_lines ser(port.path());
    std::string error;
    QVERIFY2(ser.open(error), error.c_str());
    new_trace();
    for (const bool key : calls)
        QVERIFY2(key ? ser.key(error) : ser.unkey(error), error.c_str());
    QCOMPARE(new_trace(), expected);
}

void test_ptt_lines::refuses_a_port_that_does_not_exist()
{
    new_trace();
    // Named after this process: QSerialPort's lock file takes the name.
    const QString missing =
        QStringLiteral("/dev/kelmora-missing-%1").arg(QCoreApplication::applicationPid());
    ptt_lines ser(missing);
    std::string error;
    QVERIFY(!ser.open(error));
    const QString text = QString::fromStdString(error);
    QVERIFY2(text.contains("„" + missing + "“ lässt sich nicht öffnen"), error.c_str());
    QVERIFY2(text.contains("Vorhanden: "), error.c_str());
    QCOMPARE(new_trace(), QString());
}

void test_ptt_lines::reopens_a_failed_port_after_a_second()
{
    virtual_port port;
    QString failure;
    QVERIFY2(port.open(failure), qPrintable(failure));
    ptt_lines ser(port.path());
    std::string error;
    QVERIFY2(ser.open(error), error.c_str());
    new_trace();

    QFile switch_file(fault);
    QVERIFY(switch_file.open(QIODevice::WriteOnly));
    QVERIFY(!ser.key(error));
    QVERIFY2(QString::fromStdString(error).contains("DTR und RTS nicht schalten"), error.c_str());
    // Within the second the port is left alone.
    QVERIFY(!ser.unkey(error));
    // Refused: the keying, then the clearing before the close (the lines
    // were down, so the hang-up has nothing to drop).
    QCOMPARE(marked_trace_of(new_events()), QString("DTR1/EIO DTR0/EIO RTS0/EIO"));

    QVERIFY(switch_file.remove());
    QThread::msleep(1100);
    QVERIFY2(ser.key(error), error.c_str());
    // Reopened: cleared as at any open, then keyed.
    QCOMPARE(new_trace(), QString("DTR0 RTS0 DTR1 RTS1"));
}

void test_ptt_lines::closing_leaves_both_lines_clear_data()
{
    // One letter a step: O open, K key, R unkey, ! the port starts refusing
    // every request (the fault switch). A step taken while the port refuses
    // fails; every other succeeds. Then close(), and ptt_lines ends.
    QTest::addColumn<QString>("steps");
    // lines_cleared() after the steps, and what close() returns: a port
    // closed by a failure is not open any more.
    QTest::addColumn<bool>("cleared");
    QTest::addColumn<bool>("closed_clear");
    QTest::addColumn<QString>("expected");
    // The pty starts with HUPCL off, as a port set with `stty -hupcl`; the
    // line recorder drops the lines that are up (/HUP) only if HUPCL is set
    // when the port's last descriptor closes.
    QTest::newRow("released, then the end: cleared")
        << "O" << true << true << "DTR0 RTS0 DTR0 RTS0";
    QTest::newRow("keyed, then the end: cleared")
        << "OK" << false << true << "DTR0 RTS0 DTR1 RTS1 DTR0 RTS0";
    QTest::newRow("keying refused while keyed: clearing refused, the close hangs up")
        << "OK!K" << false << false
        << "DTR0 RTS0 DTR1 RTS1 DTR1/EIO DTR0/EIO RTS0/EIO DTR0/HUP RTS0/HUP";
    QTest::newRow("release refused while keyed: the close hangs up")
        << "OK!R" << false << false << "DTR0 RTS0 DTR1 RTS1 DTR0/EIO RTS0/EIO DTR0/HUP RTS0/HUP";
    QTest::newRow("clearing refused right after opening: the close hangs up")
        << "!O" << false << false << "DTR0/EIO RTS0/EIO DTR0/HUP RTS0/HUP";
}

void test_ptt_lines::closing_leaves_both_lines_clear()
{
    QFETCH(QString, steps);
    QFETCH(bool, cleared);
    QFETCH(bool, closed_clear);
    QFETCH(QString, expected);
    virtual_port port;
    QString failure;
    QVERIFY2(port.open(failure), qPrintable(failure));
    QVERIFY(!port.hangs_up_on_close());
    new_trace();
    {
        ptt_lines ser(port.path());
        bool refusing = false;
        for (const QChar step : steps) {
            if (step == '!') {
                QVERIFY(QFile(fault).open(QIODevice::WriteOnly));
                refusing = true;
                continue;
            }
            std::string error;
            const bool done = step == 'O'   ? ser.open(error)
                              : step == 'K' ? ser.key(error)
                                            : ser.unkey(error);
            QVERIFY2(done == !refusing, error.c_str());
        }
        QCOMPARE(ser.lines_cleared(), cleared);
        QCOMPARE(ser.close(), closed_clear);
        QCOMPARE(ser.lines_cleared(), cleared || closed_clear);
    }
    QVERIFY(!QFile::exists(fault) || QFile::remove(fault));

    const std::vector<line_event> events = new_events();
    QCOMPARE(marked_trace_of(events), expected);
    // HUPCL was in force at the close, and stays on for the port.
    QVERIFY(port.hangs_up_on_close());
}

void test_ptt_lines::leaves_a_port_locked_by_another_program_alone()
{
    virtual_port port;
    QString failure;
    QVERIFY2(port.open(failure), qPrintable(failure));
    new_trace();
    // Another program holds the port's lock file, and QSerialPort honours it.
    const QString lock_path = serial_lock_file(port.path());
    QLockFile other(lock_path);
    QVERIFY(other.tryLock(0));
    QSerialPort plain;
    plain.setPortName(port.path());
    QVERIFY(!plain.open(QIODevice::WriteOnly));
    QVERIFY2(plain.errorString().contains("lock"), qPrintable(plain.errorString()));

    ptt_lines ser(port.path());
    std::string error;
    QVERIFY(!ser.open(error));
    const QString text = QString::fromStdString(error);
    QVERIFY2(text.contains("lässt sich nicht öffnen (die Sperrdatei „" + lock_path +
                           "“ gehört einem anderen Programm)."),
             error.c_str());
    QVERIFY2(text.contains("Entweder benutzt ein anderes Programm die Schnittstelle"),
             error.c_str());
    // Never opened: an open raises that program's lines, and clearing them
    // again would show here.
    QCOMPARE(marked_trace_of(new_events()), QString());
    QVERIFY(!port.hangs_up_on_close());

    other.unlock();
    QVERIFY2(ser.open(error), error.c_str());
    QCOMPARE(new_trace(), QString("DTR0 RTS0"));
}

QTEST_GUILESS_MAIN(test_ptt_lines)
#include "test_ptt_lines.moc"
