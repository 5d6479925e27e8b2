// ptt_lines on a pty, run with the line recorder preloaded (see
// CMakeLists.txt): which DTR/RTS changes reach the port, in which order.
#include "hangup_on_close.h"
#include "pluggable_port.h"
#include "ptt_lines.h"
#include "virtual_port.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

using namespace kelmora;
using namespace kelmora::testbench;

using steps = QList<bool>; // true: key, false: unkey
Q_DECLARE_METATYPE(kelmora::port_identity)

// Who calls release_now(): a watchdog's own thread, or a signal handler
// that interrupts the thread holding the port.
enum class caller { thread, signal_handler };
Q_DECLARE_METATYPE(caller)

namespace {

// For the signal handler.
ptt_lines *to_release = nullptr;
volatile std::sig_atomic_t released_in_handler = -1;
volatile std::sig_atomic_t errno_kept_in_handler = -1;

void release_in_handler(int)
{
    const int before = errno;
    released_in_handler = to_release->release_now() ? 1 : 0;
    errno_kept_in_handler = errno == before ? 1 : 0;
}

// Calls release_now() from `from`; `errno_kept` tells whether errno was
// the same after the call.
bool release_from(caller from, ptt_lines &ser, bool &errno_kept)
{
    if (from == caller::thread) {
        bool released = false;
        std::thread watchdog([&] {
            errno = EINTR;
            released = ser.release_now();
            errno_kept = errno == EINTR;
        });
        watchdog.join();
        return released;
    }
    to_release = &ser;
    released_in_handler = -1;
    errno_kept_in_handler = -1;
    struct sigaction action {};
    action.sa_handler = release_in_handler;
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    sigaction(SIGUSR1, &action, &before);
    std::raise(SIGUSR1);
    sigaction(SIGUSR1, &before, nullptr);
    errno_kept = errno_kept_in_handler == 1;
    return released_in_handler == 1;
}

// Whether this process has `device` open.
bool held_open(const QString &device)
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error) == device.toStdString())
            return true;
    }
    return false;
}

// The adapter Kelmora starts with, as QSerialPortInfo shows an FTDI cable.
port_identity own_adapter()
{
    return {"A10K3XYZ", 0x0403, 0x6001, "FTDI", "FT232R USB UART"};
}

} // namespace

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
    void comes_back_only_as_the_same_device_data();
    void comes_back_only_as_the_same_device();
    void release_now_clears_both_lines_data();
    void release_now_clears_both_lines();

private:
    // The changes logged since the last call.
    QString new_trace();
    std::vector<line_event> new_events();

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
    return trace_of(new_events());
}

std::vector<line_event> test_ptt_lines::new_events()
{
    const std::vector<line_event> all = read_line_log(dir.filePath("lines.log"));
    const std::vector<line_event> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return fresh;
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

void test_ptt_lines::comes_back_only_as_the_same_device_data()
{
    // What the system says about the device at the port's name once the
    // adapter was pulled and something was plugged in.
    QTest::addColumn<port_identity>("next");
    // How the refusal names it; empty: it is the own adapter and is used.
    QTest::addColumn<QString>("shown");
    port_identity same_kind = own_adapter();
    same_kind.serial_number = "B20M9QRS";
    QTest::newRow("another adapter of the same kind: refused")
        << same_kind << "„FT232R USB UART B20M9QRS“";
    QTest::newRow("a board with other USB identifiers and no serial number: refused")
        << port_identity{"", 0x2341, 0x0043, "Arduino (www.arduino.cc)", "Arduino Uno"}
        << "„Arduino Uno 2341:0043“";
    QTest::newRow("a port that says nothing about itself: refused")
        << port_identity{} << "eine Schnittstelle ohne Kennung";
    QTest::newRow("the own adapter: used") << own_adapter() << "";
}

void test_ptt_lines::comes_back_only_as_the_same_device()
{
    QFETCH(port_identity, next);
    QFETCH(QString, shown);
    // Each pty plugged in gets an identity, read the way the real one is:
    // by the name, the link followed to its device.
    QMap<QString, port_identity> plugged;
    const auto identify = [&plugged](const QString &name) {
        return plugged.value(QFileInfo(name).canonicalFilePath());
    };
    pluggable_port adapter(dir.filePath("tty-adapter"));
    QString failure;
    QVERIFY2(adapter.plug(failure), qPrintable(failure));
    plugged[adapter.device()] = own_adapter();
    ptt_lines ser(adapter.path(), identify);
    std::string error;
    QVERIFY2(ser.open(error) && ser.key(error), error.c_str());

    adapter.pull();
    QVERIFY(!ser.key(error));
    QVERIFY2(adapter.plug(failure), qPrintable(failure));
    plugged[adapter.device()] = next;
    new_trace();
    QThread::msleep(1100);
    if (shown.isEmpty()) {
        QVERIFY2(ser.key(error), error.c_str());
        QCOMPARE(new_trace(), QString("DTR0 RTS0 DTR1 RTS1"));
        return;
    }
    QVERIFY(!ser.key(error));
    QCOMPARE(QString::fromStdString(error), "An „" + adapter.path() + "“ steckt jetzt " + shown +
                                                " statt „FT232R USB UART A10K3XYZ“; Kelmora "
                                                "wartet auf die eigene Schnittstelle.");
    // Never opened, so never toggled, and not held.
    QCOMPARE(marked_trace_of(new_events()), QString());
    QVERIFY(!adapter.hangs_up_on_close());
    QVERIFY(!held_open(adapter.device()));

    // The own adapter back, at a new pty behind the same name: used again.
    adapter.pull();
    QVERIFY2(adapter.plug(failure), qPrintable(failure));
    plugged[adapter.device()] = own_adapter();
    QThread::msleep(1100);
    QVERIFY2(ser.key(error), error.c_str());
    QCOMPARE(new_trace(), QString("DTR0 RTS0 DTR1 RTS1"));
    QVERIFY(adapter.hangs_up_on_close());
}

void test_ptt_lines::release_now_clears_both_lines_data()
{
    QTest::addColumn<caller>("from");
    // What the port is doing when release_now() comes: "keyed", "refusing"
    // (keyed, then the fault switch), "closed" (by close()).
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("released");
    QTest::addColumn<QString>("expected");
    QTest::newRow("keyed, from a watchdog thread")
        << caller::thread << "keyed" << true << "DTR0 RTS0";
    QTest::newRow("keyed, from a signal handler")
        << caller::signal_handler << "keyed" << true << "DTR0 RTS0";
    QTest::newRow("port refusing requests, from a watchdog thread")
        << caller::thread << "refusing" << false << "DTR0/EIO RTS0/EIO";
    QTest::newRow("port refusing requests, from a signal handler")
        << caller::signal_handler << "refusing" << false << "DTR0/EIO RTS0/EIO";
    QTest::newRow("port closed: nothing to touch")
        << caller::signal_handler << "closed" << false << "";
}

void test_ptt_lines::release_now_clears_both_lines()
{
    QFETCH(caller, from);
    QFETCH(QString, state);
    QFETCH(bool, released);
    QFETCH(QString, expected);
    virtual_port port;
    QString failure;
    QVERIFY2(port.open(failure), qPrintable(failure));
    ptt_lines ser(port.path());
    std::string error;
    QVERIFY2(ser.open(error) && ser.key(error), error.c_str());
    QFile switch_file(fault);
    if (state == "refusing")
        QVERIFY(switch_file.open(QIODevice::WriteOnly));
    else if (state == "closed")
        QVERIFY(ser.close());
    new_trace();

    bool errno_kept = false;
    QCOMPARE(release_from(from, ser, errno_kept), released);
    QVERIFY(errno_kept);
    QVERIFY(!switch_file.exists() || switch_file.remove());
    // DTR first, then RTS.
    QCOMPARE(marked_trace_of(new_events()), expected);
}

QTEST_GUILESS_MAIN(test_ptt_lines)
#include "test_ptt_lines.moc"
