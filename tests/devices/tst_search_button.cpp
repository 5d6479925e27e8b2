// The Suchen button's callback beside a running keying loop: every press
// opens another list window next to the main window, neither a list window
// nor a failed search stops the loop or the main window, and with the helper
// program the list shows a card plugged in since the start, under the index
// the next start opens, while the running capture goes on untouched.
#include "capture_devices.h"
#include "device_list.h"
#include "level_input.h"
#include "sound_fixture.h"
#include "tick_loop.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <portaudio.h>

#include <memory>

using namespace kelmora;

namespace {

class quiet_audio : public peak_source {
public:
    bool read_peak(int &vol, std::string &) override
    {
        vol = 0;
        return true;
    }
    bool reopen(std::string &) override { return true; }
};

class idle_lines : public ptt_switch {
public:
    bool key(std::string &) override { return true; }
    bool unkey(std::string &) override { return true; }
    bool release_now() noexcept override { return true; }
};

// What Kelmora runs while its window is open: with a release delay of 0,
// every quiet loop is reported, so the reports count the loops.
struct running_station {
    quiet_audio audio;
    idle_lines lines;
    tick_loop loop{keying_controller(keying_rules{1000, 0, 0}, 0, 0), audio, lines};
    QSignalSpy ticks{&loop, &tick_loop::reported};
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();

    running_station()
    {
        root->resize(435, 380);
        root->move(100, 100);
        root->show();
        loop.start();
    }
    bool ticks_go_on()
    {
        const qsizetype before = ticks.count();
        return QTest::qWaitFor([&] { return ticks.count() >= before + 5; }, 2000);
    }
};

// The rows a user sees in the window: each label shown whole, inside the
// window. The helper's rows arrive after the window opened, and once stayed
// hidden in a column as tall as its margins.
QStringList rows_in_sight(const device_list &list)
{
    QStringList texts;
    for (const QLabel *label : list.findChildren<QLabel *>()) {
        if (label->isVisible() && label->height() >= label->sizeHint().height() &&
            label->visibleRegion() == QRegion(label->rect()))
            texts << label->text();
    }
    return texts;
}

const QStringList card{"c:Mikrofon", "p:Lautsprecher", "c:Line In"};
const QStringList card_rows{"### Soundkarte  0 ### Mikrofon", "### Soundkarte  2 ### Line In"};

} // namespace

class tst_search_button : public QObject {
    Q_OBJECT
private slots:
    void each_press_opens_another_window_beside_the_main_window();
    void closing_a_list_window_closes_only_it();
    void a_failed_search_leaves_the_main_window_and_its_loop_running();
    void lists_a_card_plugged_in_since_the_start_at_the_index_a_new_start_opens();

private:
    sound_fixture sound;
};

void tst_search_button::each_press_opens_another_window_beside_the_main_window()
{
    QString error;
    QVERIFY2(sound.set_up(card, error), qPrintable(error));
    running_station station;
    QVERIFY(station.ticks_go_on());

    device_list *first = callback(station.root.get());
    device_list *second = callback(station.root.get());
    QVERIFY(first != second);
    const QRect main_frame = station.root->frameGeometry();
    for (device_list *list : {first, second}) {
        QVERIFY(QTest::qWaitForWindowExposed(list));
        QVERIFY(list->isWindow());
        QCOMPARE(list->parentWidget(), station.root.get());
        QCOMPARE(list->rows(), card_rows);
        QCOMPARE(list->size(), QSize(430, 300));
        QVERIFY2(list->frameGeometry().left() > main_frame.right(), "not right of the main window");
    }
    QVERIFY2(first->pos() != second->pos(), "the second window hides the first");
    QVERIFY(station.root->isVisible());
    QVERIFY(station.ticks_go_on());
}

void tst_search_button::closing_a_list_window_closes_only_it()
{
    QString error;
    QVERIFY2(sound.set_up(card, error), qPrintable(error));
    running_station station;
    QPointer<device_list> first = callback(station.root.get());
    QPointer<device_list> second = callback(station.root.get());

    first->close();
    QTRY_VERIFY(first.isNull()); // deleted, not just hidden
    QVERIFY(second->isVisible());
    QVERIFY(station.root->isVisible());
    QVERIFY(station.ticks_go_on());

    // Closing Kelmora's main window ends its event loop; the list windows
    // still open close with it.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    QVERIFY(second.isNull() || !second->isVisible());
}

void tst_search_button::a_failed_search_leaves_the_main_window_and_its_loop_running()
{
    QString error;
    QVERIFY2(sound.set_up_broken(error), qPrintable(error));
    running_station station;

    device_list *list = callback(station.root.get());
    QVERIFY2(list->failure().contains("PortAudio"), qPrintable(list->failure()));
    QVERIFY(list->rows().isEmpty());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(station.root->isVisible());
    QVERIFY(station.ticks_go_on());
}

void tst_search_button::lists_a_card_plugged_in_since_the_start_at_the_index_a_new_start_opens()
{
    // Kelmora's capture keeps PortAudio started, and with it the devices as
    // they were at the start.
    QString error;
    std::string why;
    QVERIFY2(sound.set_up({"c:Mikrofon", "c:Line In"}, error), qPrintable(error));
    {
        level_input capture(0);
        QVERIFY2(capture.open(why), why.c_str());
        running_station station;

        // A USB card comes, and ALSA lists it before the others.
        QVERIFY2(sound.replug({"c:USB Audio", "c:Mikrofon", "c:Line In"}, error),
                 qPrintable(error));
        std::vector<capture_device> known;
        QVERIFY(list_capture_devices(known, why));
        QCOMPARE(known.size(), std::size_t(2)); // this process still has the old list

        device_list *list = callback(station.root.get(), QStringLiteral(KELMORA_DEVICES_PROGRAM));
        QTRY_VERIFY_WITH_TIMEOUT(list->ready(), 10000);
        QCOMPARE(list->failure(), QString());
        const QStringList listed{"### Soundkarte  0 ### USB Audio",
                                 "### Soundkarte  1 ### Mikrofon", "### Soundkarte  2 ### Line In"};
        QCOMPARE(list->rows(), listed);
        QCOMPARE(rows_in_sight(*list), listed);
        // Meanwhile the loop went on, and the capture reads as before.
        QVERIFY(station.ticks_go_on());
        int vol = -1;
        QVERIFY2(capture.read_peak(vol, why), why.c_str());
        QCOMPARE(vol, 0);
    } // the capture ends: Kelmora closed

    // A new start of PortAudio opens under 0 the card the list showed so.
    QCOMPARE(Pa_Terminate(), paNotInitialized);
    QVERIFY(!sound.opened(0));
    level_input next_start(0);
    QVERIFY2(next_start.open(why), why.c_str());
    QVERIFY(sound.opened(0));
    QVERIFY(!sound.opened(1) && !sound.opened(2));
}

QTEST_MAIN(tst_search_button)
#include "tst_search_button.moc"
