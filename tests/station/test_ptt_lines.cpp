// ptt_lines on a pty, run with the line recorder preloaded (see
// CMakeLists.txt): which DTR/RTS changes reach the port, in which order.
#include "ptt_lines.h"
#include "virtual_port.h"

#include <QFile>
#include <QTemporaryDir>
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

private:
    // The changes logged since the last call.
    QString new_trace();

    QTemporaryDir dir;
    QString fault;
    std::size_t seen = 0;
};

void test_ptt_lines::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY2(!qEnvironmentVariableIsEmpty("LD_PRELOAD"), "run with the line recorder preloaded");
    // The recorder opens its log at the first line change, so one log for
    // the whole run; each test reads what came after the last.
    qputenv("KELMORA_LINE_LOG", QFile::encodeName(dir.filePath("lines.log")));
    fault = dir.filePath("port.fault");
    qputenv("KELMORA_LINE_FAULT", QFile::encodeName(fault));
}

QString test_ptt_lines::new_trace()
{
    const std::vector<line_event> all = read_line_log(dir.filePath("lines.log"));
    const std::vector<line_event> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return trace_of(fresh);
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
    const std::vector<line_event> refused = read_line_log(dir.filePath("lines.log"));
    QCOMPARE(refused.size(), seen + 1);
    QVERIFY(refused.back().failed);
    new_trace();

    QVERIFY(switch_file.remove());
    QThread::msleep(1100);
    QVERIFY2(ser.key(error), error.c_str());
    // Reopened: cleared as at any open, then keyed.
    QCOMPARE(new_trace(), QString("DTR0 RTS0 DTR1 RTS1"));
}

QTEST_GUILESS_MAIN(test_ptt_lines)
#include "test_ptt_lines.moc"
