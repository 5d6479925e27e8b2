// A port that comes back after its adapter was pulled is used only if it is
// the device ptt_lines opened at start: pluggable_port with identities given
// to ptt_lines, the line recorder preloaded (see CMakeLists.txt).
#include "own_line_log.h"
#include "pluggable_port.h"
#include "ptt_lines.h"
#include "virtual_port.h"

#include <QFileInfo>
#include <QMap>
#include <QTest>
#include <QThread>

#include <filesystem>

using namespace kelmora;
using namespace kelmora::testbench;

Q_DECLARE_METATYPE(kelmora::port_identity)

namespace {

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

class test_port_return : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void comes_back_only_as_the_same_device_data();
    void comes_back_only_as_the_same_device();

private:
    own_line_log log;
};

void test_port_return::initTestCase()
{
    QString error;
    QVERIFY2(log.start(error), qPrintable(error));
}

void test_port_return::comes_back_only_as_the_same_device_data()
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

void test_port_return::comes_back_only_as_the_same_device()
{
    QFETCH(port_identity, next);
    QFETCH(QString, shown);
    // Each pty plugged in gets an identity, read the way the real one is:
    // by the name, the link followed to its device.
    QMap<QString, port_identity> plugged;
    const auto identify = [&plugged](const QString &name) {
        return plugged.value(QFileInfo(name).canonicalFilePath());
    };
    pluggable_port adapter(log.dir() + QStringLiteral("/tty-adapter"));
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
    log.fresh_trace();
    QThread::msleep(1100);
    if (shown.isEmpty()) {
        QVERIFY2(ser.key(error), error.c_str());
        QCOMPARE(log.fresh_trace(), QString("DTR0 RTS0 DTR1 RTS1"));
        return;
    }
    QVERIFY(!ser.key(error));
    QCOMPARE(QString::fromStdString(error), "An „" + adapter.path() + "“ steckt jetzt " + shown +
                                                " statt „FT232R USB UART A10K3XYZ“; Kelmora "
                                                "wartet auf die eigene Schnittstelle.");
    // Never opened, so never toggled, and not held.
    QCOMPARE(marked_trace_of(log.fresh()), QString());
    QVERIFY(!adapter.hangs_up_on_close());
    QVERIFY(!held_open(adapter.device()));

    // The own adapter back, at a new pty behind the same name: used again.
    adapter.pull();
    QVERIFY2(adapter.plug(failure), qPrintable(failure));
    plugged[adapter.device()] = own_adapter();
    QThread::msleep(1100);
    QVERIFY2(ser.key(error), error.c_str());
    QCOMPARE(log.fresh_trace(), QString("DTR0 RTS0 DTR1 RTS1"));
    QVERIFY(adapter.hangs_up_on_close());
}

QTEST_GUILESS_MAIN(test_port_return)
#include "test_port_return.moc"
