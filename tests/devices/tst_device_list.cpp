// The list window on a virtual sound card: which rows it shows, in which
// order and with which numbers, and how it lays them out.
#include "device_list.h"
#include "sound_fixture.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

using namespace kelmora;

namespace {

// Stand-ins for PortAudio where the layout, not the library, is under test.
int fake_count = 0;
bool fake_devices(std::vector<capture_device> &devices, std::string &)
{
    devices.clear();
    for (int i = 0; i < fake_count; ++i)
        devices.push_back({2 * i, "Ger\xc3\xa4t " + std::to_string(i)});
    return true;
}

bool fails_after_two(std::vector<capture_device> &devices, std::string &error)
{
    devices = {{0, "Mikrofon"}, {2, "Line In"}};
    error = "Das Audiosystem liefert zu Gerät 3 keine Angaben (PortAudio: Invalid device).";
    return false;
}

QList<QLabel *> labels_top_down(const device_list &window)
{
    QList<QLabel *> labels = window.findChildren<QLabel *>();
    std::sort(labels.begin(), labels.end(), [](QLabel *a, QLabel *b) {
        return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
    });
    return labels;
}

} // namespace

class tst_device_list : public QObject {
    Q_OBJECT
private slots:
    void shows_the_capture_devices_of_host_api_0_data();
    void shows_the_capture_devices_of_host_api_0();
    void rows_stack_from_the_top_centred_in_a_430_by_300_window();
    void more_rows_than_fit_are_cut_off_not_scrolled();
    void a_failure_keeps_the_rows_read_before_it();

private:
    sound_fixture sound;
};

void tst_device_list::shows_the_capture_devices_of_host_api_0_data()
{
    // c: a capture device, p: playback only. The index is the position
    // among all devices of the card, so playback devices leave gaps.
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("playback-only device between capture devices")
        << QStringList{"c:Mikrofon", "c:Line In", "p:Lautsprecher", "c:USB Audio"}
        << QStringList{"### Soundkarte  0 ### Mikrofon", "### Soundkarte  1 ### Line In",
                       "### Soundkarte  3 ### USB Audio"};
    QTest::newRow("playback-only devices first")
        << QStringList{"p:HDMI", "p:Kopfhörer", "c:Mikrofon"}
        << QStringList{"### Soundkarte  2 ### Mikrofon"};
    // None of them takes 22000 Hz in 2 channels; the last opens in no format.
    QTest::newRow("cards of one format only are listed as any other")
        << QStringList{"o:USB Audio CODEC", "m:Mono", "u:S16_BE"}
        << QStringList{"### Soundkarte  0 ### USB Audio CODEC", "### Soundkarte  1 ### Mono",
                       "### Soundkarte  2 ### S16_BE"};
    QTest::newRow("no device can capture: empty window")
        << QStringList{"p:Lautsprecher"} << QStringList{};
    QTest::newRow("umlauts and punctuation in the name")
        << QStringList{"c:Mikrofon Küche (Wohnzimmer) – Stereo"}
        << QStringList{"### Soundkarte  0 ### Mikrofon Küche (Wohnzimmer) – Stereo"};
    QTest::newRow("a name that looks like markup shows as written")
        << QStringList{"c:USB <b>Mic</b> &amp; <i>Line</i>"}
        << QStringList{"### Soundkarte  0 ### USB <b>Mic</b> &amp; <i>Line</i>"};
}

void tst_device_list::shows_the_capture_devices_of_host_api_0()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, rows);
    QString error;
    QVERIFY2(sound.set_up(devices, error), qPrintable(error));

    const device_list window;
    QCOMPARE(window.failure(), QString());
    QCOMPARE(window.rows(), rows);
    // Nothing else is written in the window: an empty card gives an empty one.
    const QList<QLabel *> labels = window.findChildren<QLabel *>();
    QCOMPARE(labels.size(), rows.size());
    // Shown as the driver wrote the name: as rich text a name with tags
    // would lose them, and the two spaces after "Soundkarte" would collapse.
    for (const QLabel *label : labels)
        QCOMPARE(label->textFormat(), Qt::PlainText);
}

void tst_device_list::rows_stack_from_the_top_centred_in_a_430_by_300_window()
{
    fake_count = 3;
    device_list window(nullptr, fake_devices);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(430, 300));
    QCOMPARE(window.windowTitle(), QStringLiteral("Soundkarten mit Aufnahme"));
    QCOMPARE(window.rows(),
             (QStringList{"### Soundkarte  0 ### Gerät 0", "### Soundkarte  2 ### Gerät 1",
                          "### Soundkarte  4 ### Gerät 2"}));

    const QList<QLabel *> labels = labels_top_down(window);
    QCOMPARE(labels.size(), 3);
    int bottom = -1;
    for (QLabel *label : labels) {
        const QRect r(label->mapTo(&window, QPoint()), label->size());
        QVERIFY2(r.top() > bottom, "rows overlap or are out of order");
        QVERIFY2(r.top() - bottom < 30, "a gap between rows");
        QVERIFY2(qAbs(r.center().x() - window.width() / 2) <= 1, "row not centred");
        QVERIFY(label->isVisible());
        bottom = r.bottom();
    }
    QVERIFY2(labels.first()->mapTo(&window, QPoint()).y() < 30, "rows do not start at the top");
    QCOMPARE(labels.first()->text(), window.rows().first());
}

void tst_device_list::more_rows_than_fit_are_cut_off_not_scrolled()
{
    fake_count = 40;
    device_list window(nullptr, fake_devices);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.rows().size(), 40);
    QCOMPARE(window.size(), QSize(430, 300));
    QVERIFY(window.findChildren<QAbstractScrollArea *>().isEmpty());
    QVERIFY(window.findChildren<QScrollBar *>().isEmpty());

    QLabel *last = labels_top_down(window).last();
    QCOMPARE(last->text(), QStringLiteral("### Soundkarte  78 ### Gerät 39"));
    QVERIFY(last->mapTo(&window, QPoint()).y() > 300);

    // Made larger by the user, the window shows the rest, at the same size
    // and still centred.
    const QSize row_size = last->size();
    window.resize(600, 1500);
    QTRY_COMPARE(window.size(), QSize(600, 1500));
    const QRect r(last->mapTo(&window, QPoint()), last->size());
    QVERIFY(window.rect().contains(r));
    QCOMPARE(last->size(), row_size);
    QVERIFY2(qAbs(r.center().x() - 300) <= 1, "row not centred");
}

void tst_device_list::a_failure_keeps_the_rows_read_before_it()
{
    device_list window(nullptr, fails_after_two);
    QCOMPARE(window.rows(),
             (QStringList{"### Soundkarte  0 ### Mikrofon", "### Soundkarte  2 ### Line In"}));
    QVERIFY(window.failure().contains("Gerät 3"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<QLabel *> labels = labels_top_down(window);
    QCOMPARE(labels.size(), 3);
    QVERIFY2(labels.last()->text().contains(window.failure()), qPrintable(labels.last()->text()));
    QVERIFY(labels.last()->isVisible());
    QCOMPARE(labels.last()->textFormat(), Qt::PlainText);
}

QTEST_MAIN(tst_device_list)
#include "tst_device_list.moc"
