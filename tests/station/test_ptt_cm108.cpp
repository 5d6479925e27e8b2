// ptt_cm108 on the hidraw stand-in, preloaded (see CMakeLists.txt): which
// reports reach the node, when, and what a failing or foreign node gets.
#include "hidraw_bench.h"
#include "ptt_cm108.h"

#include <QFile>
#include <QTest>

using namespace kelmora;
using namespace kelmora::testbench;

using steps = QList<bool>; // true: key, false: unkey

class test_ptt_cm108 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void writes_one_report_per_change_data();
    void writes_one_report_per_change();
    void sets_only_the_chosen_pin_data();
    void sets_only_the_chosen_pin();
    void release_now_holds_the_pin_low_until_the_next_unkey();
    void a_failed_write_is_a_fault_until_the_device_answers_data();
    void a_failed_write_is_a_fault_until_the_device_answers();
    void waits_for_its_own_device();
    void finds_its_device_back_under_another_node();
    void refuses_what_is_no_hidraw_node_data();
    void refuses_what_is_no_hidraw_node();

private:
    // The pin's reports since the last call.
    QString fresh(int gpio = 3);
    hidraw_bench bench;
    std::size_t seen_ = 0;
};

void test_ptt_cm108::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("LD_PRELOAD"), "run with the stand-in preloaded");
    QVERIFY(bench.valid());
    bench.apply_to_this_process();
}

QString test_ptt_cm108::fresh(int gpio)
{
    const std::vector<hid_report> all = bench.reports();
    const std::vector<hid_report> tail(all.begin() + qsizetype(seen_), all.end());
    seen_ = all.size();
    return pin_trace(tail, gpio);
}

void test_ptt_cm108::writes_one_report_per_change_data()
{
    QTest::addColumn<steps>("calls");
    QTest::addColumn<QString>("expected"); // after the open's L, before the close's
    QTest::newRow("keyed loop after loop: one report") << steps{true, true, true} << "H";
    QTest::newRow("released at start: nothing") << steps{false, false} << "";
    QTest::newRow("key, unkey, key") << steps{true, false, false, true} << "H L H";
}

void test_ptt_cm108::writes_one_report_per_change()
{
    QFETCH(steps, calls);
    QFETCH(QString, expected);
    const QString path = bench.plug("hidraw0");
    fresh();
    {
        ptt_cm108 gpio(path.toStdString(), 3);
        std::string error;
        QVERIFY2(gpio.open(error), error.c_str());
        // Low before anything else: the chip keeps what it was last told.
        QCOMPARE(fresh(), QString("L"));
        for (const bool key : calls)
            QVERIFY2(key ? gpio.key(error) : gpio.unkey(error), error.c_str());
        QCOMPARE(fresh(), expected);
    }
    // Low as it closes, whatever it was.
    QCOMPARE(fresh(), QString("L"));
}

void test_ptt_cm108::sets_only_the_chosen_pin_data()
{
    QTest::addColumn<int>("gpio");
    QTest::addColumn<QByteArray>("high");
    QTest::addColumn<QByteArray>("low");
    // {0, 0, data, mask, 0}: bit n-1 of mask makes GPIO n an output, the
    // same bit of data sets it high.
    for (int pin = 1; pin <= 8; ++pin) {
        const char bit = static_cast<char>(1 << (pin - 1));
        const char high[] = {0, 0, bit, bit, 0};
        const char low[] = {0, 0, 0, bit, 0};
        QTest::addRow("GPIO %d", pin) << pin << QByteArray(high, 5) << QByteArray(low, 5);
    }
}

void test_ptt_cm108::sets_only_the_chosen_pin()
{
    QFETCH(int, gpio);
    QFETCH(QByteArray, high);
    QFETCH(QByteArray, low);
    const QString path = bench.plug("hidraw0");
    fresh();
    {
        ptt_cm108 pin(path.toStdString(), gpio);
        std::string error;
        QVERIFY2(pin.open(error) && pin.key(error) && pin.unkey(error), error.c_str());
    }
    std::vector<hid_report> all = bench.reports();
    const std::vector<hid_report> reports(all.begin() + qsizetype(seen_), all.end());
    seen_ = all.size();
    QCOMPARE(reports.size(), std::size_t(4));
    QCOMPARE(reports[0].bytes, low);
    QCOMPARE(reports[1].bytes, high);
    QCOMPARE(reports[2].bytes, low);
    QCOMPARE(reports[3].bytes, low);
}

void test_ptt_cm108::release_now_holds_the_pin_low_until_the_next_unkey()
{
    const QString path = bench.plug("hidraw0");
    ptt_cm108 gpio(path.toStdString(), 3);
    std::string error;
    QVERIFY2(gpio.open(error) && gpio.key(error), error.c_str());
    fresh();
    QVERIFY(gpio.release_now());
    QCOMPARE(fresh(), QString("L"));
    // The loop that was cut short keys on its way past: the pin stays low
    // until the loop has taken the release in (its unkey writes low again).
    QVERIFY2(gpio.key(error), error.c_str());
    QCOMPARE(fresh(), QString());
    QVERIFY2(gpio.unkey(error) && gpio.key(error), error.c_str());
    QCOMPARE(fresh(), QString("L H"));
    QVERIFY(gpio.close());
    QCOMPARE(fresh(), QString("L"));
    // Nothing open: nothing written, and it says so.
    QVERIFY(!gpio.release_now());
    QCOMPARE(fresh(), QString());
}

void test_ptt_cm108::a_failed_write_is_a_fault_until_the_device_answers_data()
{
    QTest::addColumn<QString>("fault"); // EPIPE, ENODEV, or "unplugged"
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("meanwhile"); // the reopen a second later
    QTest::newRow("writes fail EPIPE") << "EPIPE"
                                       << "lässt sich GPIO 3 nicht schalten (Broken pipe)."
                                       << "L/EPIPE";
    QTest::newRow("writes fail ENODEV") << "ENODEV"
                                        << "lässt sich GPIO 3 nicht schalten (No such device)."
                                        << "L/ENODEV";
    // The node goes with the interface: the reopen finds nothing to write to.
    QTest::newRow("unplugged") << "unplugged"
                               << "lässt sich GPIO 3 nicht schalten (No such device)."
                               << "";
}

void test_ptt_cm108::a_failed_write_is_a_fault_until_the_device_answers()
{
    QFETCH(QString, fault);
    QFETCH(QString, says);
    QFETCH(QString, meanwhile);
    const QString path = bench.plug("hidraw0");
    ptt_cm108 gpio(path.toStdString(), 3);
    std::string error;
    QVERIFY2(gpio.open(error) && gpio.key(error) && gpio.unkey(error), error.c_str());
    fresh();
    QVERIFY(fault == "unplugged" ? bench.unplug("hidraw0") : bench.set_failing(fault));

    QVERIFY(!gpio.key(error));
    const QString text = QString::fromStdString(error);
    QVERIFY2(text.startsWith("Am HID-Gerät „" + path + "“ ") && text.endsWith(says), error.c_str());
    QCOMPARE(fresh(), QString("H/") + (fault == "EPIPE" ? "EPIPE" : "ENODEV"));
    // Within the second nothing is tried again, and no loop keys meanwhile.
    QVERIFY(!gpio.key(error) && !gpio.unkey(error));
    QCOMPARE(fresh(), QString());
    QVERIFY(!gpio.release_now());
    QTest::qWait(1100);
    QVERIFY(!gpio.key(error));
    if (fault == "unplugged")
        QVERIFY2(QString::fromStdString(error).contains("(No such file or directory)"),
                 error.c_str());
    QCOMPARE(fresh(), meanwhile);

    // Back: low first, then keyed again.
    QVERIFY(fault == "unplugged" ? !bench.plug("hidraw0").isEmpty() : bench.set_failing(""));
    QTest::qWait(1100);
    QVERIFY2(gpio.key(error), error.c_str());
    QCOMPARE(fresh(), QString("L H"));
}

void test_ptt_cm108::waits_for_its_own_device()
{
    const QString path = bench.plug("hidraw0");
    ptt_cm108 gpio(path.toStdString(), 3);
    std::string error;
    QVERIFY2(gpio.open(error) && gpio.key(error), error.c_str());
    QVERIFY(bench.unplug("hidraw0"));
    QVERIFY(!gpio.unkey(error));
    fresh();
    // Another interface of the same kind in another USB port takes the name.
    bench.plug("hidraw0", "0d8c 0012", "usb-0000:00:14.0-2/input3");
    QTest::qWait(1100);
    QVERIFY(!gpio.key(error));
    QCOMPARE(QString::fromStdString(error),
             "An „" + path +
                 "“ steckt jetzt „0d8c:0012 C-Media Electronics Inc. USB Audio Device“ statt "
                 "„0d8c:0012 C-Media Electronics Inc. USB Audio Device“; Kelmora wartet auf das "
                 "eigene Gerät.");
    QCOMPARE(fresh(), QString());
    // A device that names no USB path is taken on vendor and product.
    bench.plug("hidraw0", "0d8c 0012", "");
    QTest::qWait(1100);
    QVERIFY2(gpio.key(error), error.c_str());
    QCOMPARE(fresh(), QString("L H"));
}

void test_ptt_cm108::finds_its_device_back_under_another_node()
{
    const QString name = QStringLiteral("C-Media Electronics Inc. USB Audio Device");
    const QString own = QStringLiteral("usb-0000:00:14.0-1/input3");
    QVERIFY(bench.add_usb_device("1-1", "0d8c 0012") && bench.add_usb_device("1-2", "0d8c 0012"));
    QVERIFY(bench.add_sysfs_node("hidraw0", "1-1", "0d8c 0012", name, own));
    bench.plug("hidraw0", "0d8c 0012", own);
    // /dev/hidrawN is the stand-in's node of that name.
    ptt_cm108 gpio("/dev/hidraw0", 3, bench.sys().toStdString());
    std::string error;
    QVERIFY2(gpio.open(error) && gpio.key(error), error.c_str());
    fresh();
    // Pulled while keyed; plugged back while the old node was still open,
    // the kernel gives it another number. An interface of the same kind in
    // another USB port came first.
    QVERIFY(bench.unplug("hidraw0"));
    QVERIFY(!gpio.key(error));
    QVERIFY(bench.add_sysfs_node("hidraw1", "1-2", "0d8c 0012", name, "usb-0000:00:14.0-2/input3"));
    bench.plug("hidraw1", "0d8c 0012", "usb-0000:00:14.0-2/input3");
    QTest::qWait(1100);
    QVERIFY(!gpio.key(error));
    QVERIFY2(QString::fromStdString(error).contains("(No such file or directory)"), error.c_str());
    QVERIFY(bench.add_sysfs_node("hidraw2", "1-1", "0d8c 0012", name, own));
    bench.plug("hidraw2", "0d8c 0012", own);
    QTest::qWait(1100);
    QVERIFY2(gpio.key(error), error.c_str());
    QCOMPARE(QString::fromStdString(gpio.path()), QString("/dev/hidraw2"));
    std::vector<hid_report> all = bench.reports();
    QCOMPARE(fresh(), QString("L H"));
    QCOMPARE(all.back().node, QString("hidraw2"));
    QCOMPARE(all[all.size() - 2].node, QString("hidraw2"));
}

void test_ptt_cm108::refuses_what_is_no_hidraw_node_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("says");
    QTest::newRow("nothing there") << "hidraw9"
                                   << "“ lässt sich nicht öffnen (No such file or "
                                      "directory).";
    QTest::newRow("a file that is no device") << "notes.txt"
                                              << "“ ist kein HID-Gerät (hidraw): HIDIOCGRAWINFO (";
}

void test_ptt_cm108::refuses_what_is_no_hidraw_node()
{
    QFETCH(QString, name);
    QFETCH(QString, says);
    const QString path = bench.dev() + "/" + name;
    if (name.endsWith(".txt")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("0d8c 0012 - x\n") > 0);
    }
    fresh();
    ptt_cm108 gpio(path.toStdString(), 3);
    std::string error;
    QVERIFY(!gpio.open(error));
    QVERIFY2(QString::fromStdString(error).contains(says), error.c_str());
    QVERIFY(!gpio.release_now());
    QVERIFY(!gpio.close());
    QCOMPARE(fresh(), QString());
}

QTEST_GUILESS_MAIN(test_ptt_cm108)
#include "test_ptt_cm108.moc"
