// The search for the hidraw node of a sound card's USB device, on sysfs trees
// the test builds (the search takes its root as a parameter).
#include "hidraw_bench.h"
#include "hidraw_search.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <optional>

using namespace kelmora;
using namespace kelmora::testbench;

namespace {
// The expected messages in the data rows spell these two names out, so a change here has to be
// made there too.
const QString c_media = QStringLiteral("C-Media Electronics Inc. USB Audio Device");
const QString receiver = QStringLiteral("Logitech USB Receiver");
} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data: that one fills a table,
// and the test then runs once for each row. The udev test has no table and runs once.
class test_hidraw_search : public QObject {
    Q_OBJECT
private slots:
    void finds_the_node_of_the_cards_usb_device_data();
    void finds_the_node_of_the_cards_usb_device();
    void reads_the_card_from_the_device_name_data();
    void reads_the_card_from_the_device_name();
    void knows_the_gpio_chips_data();
    void knows_the_gpio_chips();
    void udev_rule_opens_the_known_chips_to_audio();
};

void test_hidraw_search::finds_the_node_of_the_cards_usb_device_data()
{
    // What lies on which USB device: "cardN:USB" (ALSA card N), "node:USB:ids"
    // (hidraw0, hidraw1, … in the order given).
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<int>("card");
    QTest::addColumn<QString>("found"); // the node, or the error's words
    QTest::addColumn<bool>("ok");
    // The receiver comes first and becomes hidraw0, so a search that simply took the first node
    // would fail this row.
    QTest::newRow("an interface with a mouse receiver beside it")
        << QStringList{"node:1-2:046d c52b", "card1:1-1", "node:1-1:0d8c 0012"} << 1
        << "/dev/hidraw1" << true;
    QTest::newRow("the card of the other interface")
        << QStringList{"card1:1-1", "node:1-1:0d8c 0012", "card3:1-3", "node:1-3:0d8c 013c"} << 3
        << "/dev/hidraw1" << true;
    QTest::newRow("a card without a HID part")
        << QStringList{"card1:1-1", "node:1-2:046d c52b"} << 1
        << "Zur Soundkarte hw:1 gehört kein HID-Gerät (hidraw), dessen GPIO die PTT schalten "
           "könnte. HID-Geräte im System: /dev/hidraw0 = 046d:c52b Logitech USB Receiver. Bitte "
           "das Gerät der Funkschnittstelle in die CONFIG-Datei eintragen, z. B. cm108 = "
           "/dev/hidraw0."
        << false;
    // For failing rows the text is only the start of the message, so this one can stop inside the
    // list of the system's HID devices.
    QTest::newRow("two HID parts on the card's device")
        << QStringList{"card1:1-1", "node:1-1:0d8c 0012", "node:1-1:0d8c 0012"} << 1
        << "Zur Soundkarte hw:1 gehören mehrere HID-Geräte (hidraw): /dev/hidraw0 = 0d8c:0012 "
           "C-Media Electronics Inc. USB Audio Device; /dev/hidraw1 = 0d8c:0012 C-Media "
           "Electronics Inc. USB Audio Device. HID-Geräte im System: /dev/hidraw0"
        << false;
    QTest::newRow("no such card, no HID devices at all")
        << QStringList{} << 2 << "Die Soundkarte hw:2 steht nicht in der Geräteliste des Systems ("
        << false;
}

void test_hidraw_search::finds_the_node_of_the_cards_usb_device()
{
    QFETCH(QStringList, tree);
    QFETCH(int, card);
    QFETCH(QString, found);
    QFETCH(bool, ok);
    hidraw_bench bench;
    QVERIFY(bench.valid());
    // Counts node entries only. Cards don't use up a number, so in "card1, node, card3, node" the
    // second node is hidraw1.
    int nodes = 0;
    for (const QString &item : tree) {
        const QStringList part = item.split(':');
        // Runs for every entry, so a USB device shared by a card and its nodes is added
        // repeatedly, three times for 1-1 in the row with two HID parts. The bench has to accept
        // that.
        QVERIFY(bench.add_usb_device(part[1], "0d8c 0012"));
        if (part[0].startsWith("card")) {
            QVERIFY(bench.add_sound_card(part[0].mid(4).toInt(), part[1]));
        } else {
            // Vendor and product are separated by a space because the entry is split at colons:
            // "node:1-2:046d c52b" gives "node", "1-2" and "046d c52b".
            const QString ids = part[2];
            QVERIFY(bench.add_sysfs_node(QStringLiteral("hidraw%1").arg(nodes++), part[1], ids,
                                         ids.startsWith("046d") ? receiver : c_media));
        }
    }
    hidraw_node node;
    std::string error;
    QCOMPARE(find_hidraw_of_card(bench.sys().toStdString(), card, node, error), ok);
    if (ok) {
        QCOMPARE(QString::fromStdString(node.device), found);
        QCOMPARE(QString::fromStdString(node.name), c_media);
        QCOMPARE(node.vendor, 0x0d8c);
    } else {
        QVERIFY2(QString::fromStdString(error).startsWith(found), error.c_str());
    }
}

void test_hidraw_search::reads_the_card_from_the_device_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("card"); // -1: none
    QTest::newRow("a card's own device") << "USB Audio Device: - (hw:1,0)" << 1;
    QTest::newRow("two digits") << "CM108: USB Audio (hw:12,3)" << 12;
    QTest::newRow("the sound server") << "pulse" << -1;
    QTest::newRow("hw without brackets") << "hw:1,0" << -1;
    QTest::newRow("no number") << "Karte (hw:a,0)" << -1;
    // The bracket has to end the name; a match anywhere in the text would wrongly give card 1
    // here.
    QTest::newRow("something after the bracket") << "Karte (hw:1,0) links" << -1;
}

void test_hidraw_search::reads_the_card_from_the_device_name()
{
    QFETCH(QString, name);
    QFETCH(int, card);
    // An empty result becomes -1, which keeps it apart from card 0, a valid ALSA number.
    const std::optional<int> got = alsa_card_of(name.toStdString());
    QCOMPARE(got.value_or(-1), card);
}

void test_hidraw_search::knows_the_gpio_chips_data()
{
    QTest::addColumn<int>("vendor");
    QTest::addColumn<int>("product");
    QTest::addColumn<bool>("known");
    QTest::newRow("CM108") << 0x0d8c << 0x000c << true;
    QTest::newRow("CM108AH") << 0x0d8c << 0x0012 << true;
    QTest::newRow("CM119B") << 0x0d8c << 0x013c << true;
    QTest::newRow("first of the list") << 0x0d8c << 0x0008 << true;
    // Shares its vendor with the rows above, so the vendor alone must not decide.
    QTest::newRow("C-Media, not a GPIO chip") << 0x0d8c << 0x0014 << false;
    QTest::newRow("SSS1623") << 0x0c76 << 0x161f << true;
    QTest::newRow("a mouse receiver") << 0x046d << 0xc52b << false;
}

void test_hidraw_search::knows_the_gpio_chips()
{
    QFETCH(int, vendor);
    QFETCH(int, product);
    QFETCH(bool, known);
    QCOMPARE(
        known_gpio_chip(static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)),
        known);
}

// Goes from the rule file to known_gpio_chip, looking up each id the rule names. The totals at the
// end also pin how many there are, so extending the rule means raising them.
void test_hidraw_search::udev_rule_opens_the_known_chips_to_audio()
{
    // The package's rule and the list Kelmora warns by name the same chips.
    QFile rules(QStringLiteral(KELMORA_UDEV_RULE));
    QVERIFY(rules.open(QIODevice::ReadOnly));
    int products = 0, vendors = 0;
    for (const QByteArray &line : rules.readAll().split('\n')) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        // The offsets below rely on this fixed form. It also rejects a rule that grants another
        // group or mode.
        QVERIFY2(line.startsWith("SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"") &&
                     line.endsWith(", GROUP=\"audio\", MODE=\"0660\""),
                 line.constData());
        // 12 is the length of the searched text idVendor}==" up to and including the quote, so the
        // four hex digits start there.
        const qsizetype at = line.indexOf("idVendor}==\"") + 12;
        const int vendor = line.mid(at, 4).toInt(nullptr, 16);
        ++vendors;
        const qsizetype list = line.indexOf("idProduct}==\"");
        if (list < 0) {
            // A whole vendor: any product of it is known.
            QVERIFY(known_gpio_chip(std::uint16_t(vendor), 0x1234));
            continue;
        }
        // Takes what lies between the quotes; 13 is the length of idProduct}==". With list at 60
        // and the closing quote at 82, the length is 82 - 60 - 13 = 9, which fits "0008|000c".
        const QByteArray ids = line.mid(list + 13, line.indexOf('"', list + 13) - list - 13);
        for (const QByteArray &id : ids.split('|')) {
            // toInt yields 0 for text that is not hex, so such an entry is looked up as product 0.
            QVERIFY2(known_gpio_chip(std::uint16_t(vendor), std::uint16_t(id.toInt(nullptr, 16))),
                     id.constData());
            ++products;
        }
    }
    // Without these totals a file holding no rules would pass, as the loop would check nothing.
    // This one counts rule lines, so a vendor split over two lines counts twice.
    QCOMPARE(vendors, 2);
    // A rule for a whole vendor adds nothing to this total.
    QCOMPARE(products, 13);
}

QTEST_GUILESS_MAIN(test_hidraw_search)
#include "test_hidraw_search.moc"
