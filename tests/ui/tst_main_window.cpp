/*
 * Builds the Kelmora main window in-process from made-up settings and compares what it shows, row
 * by row and pixel by pixel, with the texts and sizes it is meant to have. A fresh window is built
 * and shown before each test run and dropped after it; tests that need other settings or another
 * card build a second window of their own. Most text checks go through one helper that flattens a
 * tab's layout into a list of strings, so a missing, extra or moved row fails as plainly as a
 * wrong word. The layout checks read widget geometry instead, and therefore first bring the tab to
 * the front and let pending events run.
 */
#include "main_window.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace kelmora;

namespace {

// Settings whose text forms differ from what a careless conversion of the
// numbers would give.
settings test_settings()
{
    settings values;
    values.p = "/dev/ttyUSB3";
    values.c = 5;
    values.t = "Teststation";
    // Each of these three carries the number and its text side by side, and the window is expected
    // to show the text: 250.5 in l171, 12.5 and 3 on DELAY`S. A cut to whole numbers would show
    // 12, a fixed decimal format 3.0, and the row lists would catch both.
    values.i = {250.5, "250.5"};
    values.s = {3, "3"};
    values.a = {12.5, "12.5"};
    return values;
}

// Stands in an expected list only. rows_at_start() swaps it into the shown list before comparing;
// rows_of() never produces it.
const QString any_text = QStringLiteral("<any text>");

// The rows of a tab as the user sees them, top to bottom: "name|text" for
// named rows, the bare text for the others.
QStringList rows_of(const QWidget *page)
{
    // Walks the layout rather than the child list, because only the layout knows the order on
    // screen. Texts can be read this way from a page that is not in front, or from a window that
    // was never shown.
    QStringList rows;
    const QLayout *column = page->layout();
    for (int n = 0; n < column->count(); ++n) {
        const QWidget *row = column->itemAt(n)->widget();
        if (!row)
            continue; // the stretch under the last row
        QString text;
        // Buttons are put in brackets, so a label that merely says Suchen does not pass for the
        // button: the expected row is "b|[Suchen]".
        if (const auto *button = qobject_cast<const QPushButton *>(row))
            text = QStringLiteral("[%1]").arg(button->text());
        else if (const auto *label = qobject_cast<const QLabel *>(row))
            text = label->pixmap().isNull() ? label->text() : QStringLiteral("<picture>");
        // The bar stays even when the text is empty. A named row waiting for its first report
        // reads "l3|", while a plain spacer row reads "", so the two cannot be swapped unnoticed.
        rows << (row->objectName().isEmpty() ? text : row->objectName() + u'|' + text);
    }
    return rows;
}

QStringList blanks(int count)
{
    // Null strings compare equal to the empty text of a spacer label, so these match the spacer
    // rows in rows_of().
    return QStringList(count, QString());
}

} // namespace

class tst_main_window : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again for each data row, so no test sees
    // the reports, faults or size another one left behind. When a check in here fails, the test it
    // was meant for does not run.
    void init();
    // Called after each run, a failed one too; the window is gone before init() builds the next.
    void cleanup() { root.reset(); }

    void title_size_and_captions();
    void title_shows_t_as_written_data();
    void title_shows_t_as_written();
    void tab_parent_fills_the_window();
    void rows_at_start_data();
    void rows_at_start();
    void com_port_names_the_keying_lines_data();
    void com_port_names_the_keying_lines();
    void rows_fit_data();
    void rows_fit();
    void soundkarte_tab_shows_the_card_start_up_opened_data();
    void soundkarte_tab_shows_the_card_start_up_opened();
    void reports_write_the_rows();
    void search_button_and_closing();
    void fault_shows_under_the_tabs_until_it_is_over();

private:
    // Rows are looked up by object name, which makes names such as l21 or fault_line part of what
    // the window has to keep: renaming a label there breaks the tests here.
    QLabel *row(const char *name) const { return root->findChild<QLabel *>(name); }
    QTabWidget *tabs() const { return root->findChild<QTabWidget *>(); }

    std::unique_ptr<main_window> root;
};

void tst_main_window::init()
{
    QPixmap bild;
    // The picture has to be a real one. With a null pixmap the picture row would read "bild|"
    // instead of "bild|<picture>".
    QVERIFY2(bild.load(QStringLiteral(KELMORA_PICTURE), "GIF"), KELMORA_PICTURE);
    root = std::make_unique<main_window>(test_settings(), bild);
    root->show();
    // Sizes and positions are only worth comparing once the window is really up, so the tests
    // start after that.
    QVERIFY(QTest::qWaitForWindowExposed(root.get()));
}

void tst_main_window::title_size_and_captions()
{
    QCOMPARE(root->windowTitle(), QStringLiteral("Teststation   Kelmora Version 1.0"));
    QCOMPARE(root->size(), QSize(435, 380));
    QStringList captions;
    for (int n = 0; n < tabs()->count(); ++n)
        captions << tabs()->tabText(n);
    QCOMPARE(captions, QStringList({"S-METER", "ISTWERT", "SOUNDKARTE", "DELAY`S", "COM-PORT",
                                    "SCHALTUNG", "INFO"}));
    // Seven captions side by side, none behind a scroll arrow.
    const QRect last = tabs()->tabBar()->tabRect(tabs()->count() - 1);
    // right() is the last pixel inside the rectangle, hence the strict comparison: in tabs 435
    // wide the last caption may end at pixel 434.
    QVERIFY2(last.right() < tabs()->width(), qPrintable(QString::number(last.right())));
}

void tst_main_window::title_shows_t_as_written_data()
{
    QTest::addColumn<QString>("t");
    QTest::newRow("a call sign") << "DL1ABC";
    QTest::newRow("markup stays text") << "<b>DL1ABC</b>";
    // Qt takes "[*]" in a title as the place of an unsaved-changes mark and
    // drops it.
    QTest::newRow("with [*]") << "Relais [*] DB0XY";
    // Qt turns a doubled mark into a single literal one, so this t would lose half of itself if it
    // were handed over as it stands.
    QTest::newRow("with [*][*]") << "[*][*]";
}

void tst_main_window::title_shows_t_as_written()
{
    QFETCH(QString, t);
    settings values = test_settings();
    values.t = t.toStdString();
    main_window window(values, QPixmap());
    // windowHandle() is null until the native window exists, so showing comes before the title is
    // read from it.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // What the window system is given to show, not what was asked for.
    QCOMPARE(window.windowHandle()->title(), t + QStringLiteral("   Kelmora Version 1.0"));
}

void tst_main_window::com_port_names_the_keying_lines_data()
{
    // A key for the test to decode, not a text to be shown: it is searched for DTR and RTS, and
    // "cat" and "cm108" pick the other two ways of keying.
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QStringList>("rows"); // rows 5, 9 and 10 of COM-PORT
    const QString led = QStringLiteral("Um eventuell eine LED als kontrolle zu schalten.");
    QTest::newRow("both") << "DTR RTS"
                          << QStringList{"Port:  /dev/ttyUSB3",
                                         "Es werden DTR und RTS bei Sendung auf High geschaltet.",
                                         led};
    QTest::newRow("DTR alone")
        << "DTR"
        << QStringList{"Port:  /dev/ttyUSB3",
                       "Es wird nur DTR bei Sendung auf High geschaltet, RTS bleibt Low.", led};
    QTest::newRow("RTS alone")
        << "RTS"
        << QStringList{"Port:  /dev/ttyUSB3",
                       "Es wird nur RTS bei Sendung auf High geschaltet, DTR bleibt Low.", led};
    // The rig in place of the port, named as Hamlib names the model.
    QTest::newRow("by CAT") << "cat"
                            << QStringList{
                                   "Rig:  Hamlib NET rigctl an localhost:4532",
                                   "Die PTT schaltet das Funkgerät per CAT-Befehl (Hamlib).",
                                   "DTR und RTS werden nicht geschaltet."};
    // The pin and the device in place of the port, as start-up opened them.
    QTest::newRow("by a GPIO pin of the USB sound chip")
        << "cm108"
        << QStringList{"PTT über GPIO 4 von /dev/hidraw2 (C-Media Electronics Inc. USB Audio "
                       "Device)",
                       "Es wird GPIO 4 der USB-Soundkarte bei Sendung auf High geschaltet.",
                       "DTR und RTS werden nicht geschaltet."};
}

void tst_main_window::com_port_names_the_keying_lines()
{
    QFETCH(QString, lines);
    QFETCH(QStringList, rows);
    settings values = test_settings();
    // The search minds upper and lower case, so for "cat" and "cm108" both lines end up off, which
    // fits their row saying that DTR and RTS are not switched.
    values.dtr = lines.contains("DTR");
    values.rts = lines.contains("RTS");
    // What start-up opened is handed over apart from the settings. It begins as the card's index
    // with empty texts, and the branches below fill in the one that belongs to their way of
    // keying.
    opened_station opened{values.c, {}, {}, {}};
    if (lines == "cat") {
        values.ptt = ptt_output::cat;
        // Without a port in the settings, the fifth row can only be right if it is built from the
        // rig.
        values.p.clear();
        // The expected row joins opened.rig and rig_port with "an"; the model number does not
        // appear in it.
        values.rig = 2;
        values.rig_port = "localhost:4532";
        opened.rig = QStringLiteral("Hamlib NET rigctl");
    } else if (lines == "cm108") {
        values.ptt = ptt_output::cm108;
        values.p.clear();
        // The pin is given twice, as a number here and inside the finished text below, just as
        // GPIO 4 is expected in two different rows.
        values.cm108_gpio = 4;
        opened.gpio = QStringLiteral(
            "PTT über GPIO 4 von /dev/hidraw2 (C-Media Electronics Inc. USB Audio Device)");
    }
    const main_window window(values, opened, QPixmap());
    const QStringList shown = rows_of(window.findChild<QTabWidget *>()->widget(4));
    // The list counts from 0, so 4, 8 and 9 are rows 5, 9 and 10.
    QCOMPARE(QStringList({shown.at(4), shown.at(8), shown.at(9)}), rows);
    // The ways of keying swap texts but add and drop no rows: ten with text or spacing and four
    // blanks, as rows_at_start() has them for this tab.
    QCOMPARE(shown.size(), 14);
}

void tst_main_window::tab_parent_fills_the_window()
{
    // With no fault to show, the status line takes no room and the tabs cover the window without a
    // margin.
    QCOMPARE(tabs()->geometry(), root->rect());
    root->resize(600, 500);
    // Retried for a while, since the layout may follow the new size only once events are handled.
    QTRY_COMPARE(tabs()->geometry(), QRect(0, 0, 600, 500));
}

// The texts the window is to show, as given for each tab; <any text> where
// the wording of a row is ours to choose.
void tst_main_window::rows_at_start_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QStringList>("rows");

    // Even the headings l1 and l2 are empty at first; the first report writes them together with
    // the values. The blanks count as well: 8 rows and 10 blanks make 18.
    QTest::newRow("S-METER blank until the first report")
        << 0 << QStringList({"", "l1|", "", "", "l2|", "", "l3|", "l311|"}) + blanks(10);
    QTest::newRow("ISTWERT blank until the first report")
        << 1
        << QStringList({"", "l14|", "", "", "l17|", "l171|", "l18|", "l19|", "", "l21|"}) +
               blanks(5);
    QTest::newRow("SOUNDKARTE with c")
        << 2
        << QStringList({
               "",
               "Aktive Soundkarte die gewählt wurde, mit dem INDEX:   5",
               "",
               "Bitte nutzen Sie die Soundkarten Suche,",
               "um die richtige Soundkarte zu finden.",
               "Wenn Sie sie gefunden haben, merken Sie sich",
               "den INDEX, er steht ganz links und tragen",
               "die Zahl in die CONFIG Datei unter Soundkarte ein.",
               "",
               "",
               "# Soundkarten Suche #",
               "",
               "b|[Suchen]",
               "",
               "",
           });
    QTest::newRow("DELAY`S with s and a")
        << 3
        << QStringList({
               "",
               "Hier stehen die grade verwendeten Delays!",
               "Eine Aenderung erfolgt manuell in der CONFIG Datei!",
               "",
               "Sendeverzoegerung:    3",
               "",
               "Abfallverzoegerung:    12.5",
               "",
               "",
               "!!!Zur Info!!!",
               "Die Zahlen, sind keine Sekunden! Das ist ein Programm Loop",
               "Eine Sekunde hat ca. 21 Loops. Je nach Rechnergeschwindigkeit.",
               "",
               "",
           });
    // test_settings() sets neither dtr nor rts, so this also pins down their defaults: both lines
    // key.
    QTest::newRow("COM-PORT with p")
        << 4
        << QStringList({
               "",
               "Hier steht der grade verwendete Com-Port!",
               "Eine Aenderung erfolgt manuell in der CONFIG Datei!",
               "",
               "Port:  /dev/ttyUSB3",
               "",
               "",
               "!!! Zur Info !!!",
               "Es werden DTR und RTS bei Sendung auf High geschaltet.",
               "Um eventuell eine LED als kontrolle zu schalten.",
           }) + blanks(4);
    QTest::newRow("SCHALTUNG with the picture")
        << 5
        << QStringList({
               "",
               "### Die RS232 zu PTT als Schaltung ###",
               "!!! Schaltungsnachbau ist auf eigener Verantwortung !!!",
               "!!! Der Programmierer distanziert sich von jeglicher Haftung !!!",
               "",
               "### R1=10Kohm, T1=BC547, D1=1N4148 Sperrichtung R1 ###",
               "bild|<picture>",
           }) + blanks(7);
    QTest::newRow("INFO") << 6
                          << QStringList({
                                 "",
                                 "### Funk-Freunde ###",
                                 any_text,
                                 any_text,
                                 any_text,
                                 "",
                                 any_text,
                                 "- für das Hardware-Schaltbild RS232 -> PTT",
                                 "",
                                 "### Programmierer ###",
                                 any_text,
                                 any_text,
                                 any_text,
                                 any_text,
                             });
}

void tst_main_window::rows_at_start()
{
    QFETCH(int, tab);
    QFETCH(QStringList, rows);
    QStringList shown = rows_of(tabs()->widget(tab));
    // Stops at the shorter list to stay in range; a difference in length still fails in the
    // comparison below.
    for (qsizetype n = 0; n < qMin(shown.size(), rows.size()); ++n) {
        // The wildcard lets through only an unnamed row that has some text. An empty or named row
        // keeps its own text and so fails against the placeholder.
        if (rows[n] == any_text && !shown[n].isEmpty() && !shown[n].contains(u'|'))
            shown[n] = any_text;
    }
    QCOMPARE(shown, rows);
}

void tst_main_window::rows_fit_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("fault");
    const QString two_lines = QStringLiteral(
        "Soundkarte: Pa_ReadStream: Unanticipated host error (Gerät 5 ist nicht mehr da). "
        "PTT ist aus.");
    // A data function runs before init(), while root is still null, so the number of tabs cannot
    // be asked of the window. An eighth tab would need this bound raised.
    for (int tab = 0; tab < 7; ++tab) {
        QTest::addRow("tab %d", tab + 1) << tab << QString();
        QTest::addRow("tab %d under a fault", tab + 1) << tab << two_lines;
    }
}

// Nothing clipped and nothing forced bigger than 435 x 380, with the longest
// texts the rows can have and, for a fault, the status line taking room.
void tst_main_window::rows_fit()
{
    QFETCH(int, tab);
    QFETCH(QString, fault);
    // The named rows are empty until a report arrives, so they are filled before anything is
    // measured.
    root->show_report(tick_outcome::keyed, 32767); // widest bar
    root->show_fault(fault);
    // Only the page in front is sure to be laid out, and only after events have run; geometry read
    // earlier could be stale.
    tabs()->setCurrentIndex(tab);
    QWidget *page = tabs()->widget(tab);
    QCoreApplication::processEvents();
    QCOMPARE(root->size(), QSize(435, 380));

    const int line = page->fontMetrics().height();
    const QLayout *column = page->layout();
    for (int n = 0; n < column->count(); ++n) {
        const QWidget *shown = column->itemAt(n)->widget();
        if (!shown)
            continue;
        const QString where = QStringLiteral("row %1 at %2,%3 %4x%5")
                                  .arg(n + 1)
                                  .arg(shown->x())
                                  .arg(shown->y())
                                  .arg(shown->width())
                                  .arg(shown->height());
        const auto *label = qobject_cast<const QLabel *>(shown);
        // A spacer has no text, no picture and no name. The picture label has no text either, and
        // a named row may be empty for now, so all three are asked.
        const bool blank = label && label->text().isEmpty() && label->pixmap().isNull() &&
                           label->objectName().isEmpty();
        QVERIFY2(page->rect().contains(shown->geometry()), qPrintable(where));
        if (blank) {
            // One text line high, or less only while a fault takes room.
            QVERIFY2(fault.isEmpty() ? shown->height() == line : shown->height() <= line,
                     qPrintable(where));
            continue;
        }
        // A row may be wider than it needs, but its height has to be exact: less would clip the
        // text, more would take room from the others.
        QVERIFY2(shown->width() >= shown->sizeHint().width(), qPrintable(where));
        QVERIFY2(shown->height() == shown->sizeHint().height(), qPrintable(where));
        // One pixel is allowed for whole-number halving. On a page 435 wide the centre is 217; a
        // row 100 wide placed at 167 ends at 266, and its centre comes out as 216.
        const int centre_offset = shown->geometry().center().x() - page->rect().center().x();
        QVERIFY2(qAbs(centre_offset) <= 1, qPrintable(where));
        if (label)
            QVERIFY(label->alignment() & Qt::AlignHCenter);
    }
}

void tst_main_window::soundkarte_tab_shows_the_card_start_up_opened_data()
{
    // Start-up hands over the index it opened and, when c named the card,
    // the device's name as the list shows it.
    QTest::addColumn<int>("index");
    // Empty when c was an index; the row then ends after the number, without brackets.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines"); // at least
    const QString start = QStringLiteral("Aktive Soundkarte die gewählt wurde, mit dem INDEX:   ");
    QTest::newRow("c gave the index") << 5 << QString() << start + "5" << 1;
    // The settings still say c = 5 here, so a 3 in the row proves that it comes from what start-up
    // opened.
    QTest::newRow("c named the card") << 3 << "USB Audio" << start + "3 (USB Audio)" << 1;
    // Index 0 is a card like the others, and the two spaces before the last word have to survive,
    // which they would not in rich text.
    QTest::newRow("a name that looks like markup shows as written")
        << 0 << "USB <b>Mic</b>  Küche" << start + "0 (USB <b>Mic</b>  Küche)" << 1;
    QTest::newRow("a long name breaks into lines")
        << 12 << "USB Audio Device: USB Audio Mikrofon Wohnzimmer, Station am Fenster (hw:2,0)"
        << start + "12 (USB Audio Device: USB Audio Mikrofon Wohnzimmer, Station am Fenster "
                   "(hw:2,0))"
        << 2;
}

void tst_main_window::soundkarte_tab_shows_the_card_start_up_opened()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, lines);
    QPixmap bild;
    QVERIFY(bild.load(QStringLiteral(KELMORA_PICTURE), "GIF"));
    main_window window(test_settings(), {index, name, {}, {}}, bild);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *window_tabs = window.findChild<QTabWidget *>();
    window_tabs->setCurrentIndex(2);
    QWidget *page = window_tabs->widget(2);
    QCoreApplication::processEvents();

    const QStringList shown = rows_of(page);
    QCOMPARE(shown.at(1), text);
    // The window from init() was built without a card name and serves as the pattern. Skipping two
    // rows leaves out the blank one and the one that names the card.
    QCOMPARE(shown.mid(2), rows_of(tabs()->widget(2)).mid(2)); // the rest as with c
    const auto *label = qobject_cast<const QLabel *>(page->layout()->itemAt(1)->widget());
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // The window keeps its size; the row shows whole, in as many lines as
    // it needs, and only a row with a name may break.
    QCOMPARE(window.size(), QSize(435, 380));
    QVERIFY(page->rect().contains(label->geometry()));
    QCOMPARE(label->wordWrap(), !name.isEmpty());
    // A wrapping label's height depends on the width it was given, while its size hint is worked
    // out for a width of its own choice, so the needed height is asked for the actual width.
    const int needed =
        label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    QVERIFY2(label->height() >= needed, qPrintable(QString::number(label->height())));
    // Makes sure that the long name really did break: with lines = 2 the label has to be at least
    // two text lines high.
    QVERIFY(label->height() >= lines * label->fontMetrics().height());
    QVERIFY(label->width() <= page->width());
}

void tst_main_window::reports_write_the_rows()
{
    const QString bar20(20, u'#');
    const QString bar34(34, u'#');
    const QString keyed_text = QStringLiteral("!!!PTT wird geschaltet!!!");
    const QString released_text = QStringLiteral("!!!Kein PTT!!!");
    struct step {
        const char *what;
        tick_outcome outcome;
        int vol;
        QString bar; // l3 and l311
        QString peak;
        QString ptt;
        bool after_time_out = false; // shown by show_time_out() instead
    };
    // The order matters, as each step starts from what the one before left on show. The hold with
    // 17 must leave the 34 marks and 5000 of the step before it, and keying at -40 must keep the
    // 20 marks from 700 while the peak changes.
    const step steps[] = {
        {"keyed, loudest range", tick_outcome::keyed, 5000, bar34, "5000", keyed_text},
        {"hold changes nothing", tick_outcome::hold, 17, bar34, "5000", keyed_text},
        {"released clears the bar, shows the peak", tick_outcome::released, 123, "", "123",
         released_text},
        {"keyed again", tick_outcome::keyed, 700, bar20, "700", keyed_text},
        {"keyed below 0 keeps the bar", tick_outcome::keyed, -40, bar20, "-40", keyed_text},
        {"released below 0", tick_outcome::released, -3, "", "-3", released_text},
        {"keyed once more", tick_outcome::keyed, 5000, bar34, "5000", keyed_text},
        {"a loud loop after the time-out: released, the time-out named", tick_outcome::keyed, 4200,
         "", "4200", QStringLiteral("!!!Sendezeit überschritten!!!"), true},
    };
    for (const step &s : steps) {
        // The outcome in that row of the table is not passed on; show_time_out() gets just the
        // peak of 4200 and has to clear the bar by itself.
        if (s.after_time_out)
            root->show_time_out(s.vol);
        else
            root->show_report(s.outcome, s.vol);
        const QStringList shown = {row("l1")->text(),   row("l2")->text(),  row("l3")->text(),
                                   row("l311")->text(), row("l14")->text(), row("l17")->text(),
                                   row("l171")->text(), row("l18")->text(), row("l19")->text(),
                                   row("l21")->text()};
        // All ten labels are compared at every step, so a report that disturbs a heading or the
        // threshold 250.5 is noticed too.
        const QStringList expected = {"Kelmora für Funksender (WINDOWS)",
                                      "S-METER",
                                      s.bar,
                                      s.bar,
                                      "Kelmora für Funksender (WINDOWS)",
                                      "Audio schaltet bei:",
                                      "250.5",
                                      "Audio Istwert bei:",
                                      s.peak,
                                      s.ptt};
        // QCOMPARE leaves the function when it fails and does not know the step, so the step is
        // named beforehand.
        if (shown != expected)
            qWarning("after the step \"%s\"", s.what);
        QCOMPARE(shown, expected);
    }
}

void tst_main_window::search_button_and_closing()
{
    QSignalSpy searches(root.get(), &main_window::search_requested);
    QSignalSpy closes(root.get(), &main_window::closed);
    // The button is on this tab, and a click is only like a user's while its page is in front.
    tabs()->setCurrentIndex(2);
    auto *b = root->findChild<QPushButton *>("b");
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(searches.count(), 1);
    QCOMPARE(closes.count(), 0);

    // The window must not delete itself on closing: root still owns it, and cleanup() deletes it
    // afterwards.
    QVERIFY(root->close());
    QCOMPARE(closes.count(), 1);
}

void tst_main_window::fault_shows_under_the_tabs_until_it_is_over()
{
    const QString fault = QStringLiteral("PTT-Leitungen: Gerät getrennt. PTT ist aus.");
    auto *line = root->findChild<QLabel *>("fault_line");
    QVERIFY(line);
    QVERIFY(!tabs()->isAncestorOf(line)); // seen whichever tab is open

    root->show_fault(fault);
    QCoreApplication::processEvents();
    QVERIFY(line->isVisible());
    QCOMPARE(line->text(), fault);
    // bottom() is the last pixel row of the tabs, so a line set directly beneath starts one
    // further down.
    QVERIFY(line->geometry().top() >= tabs()->geometry().bottom());
    QVERIFY(root->rect().contains(line->geometry()));

    // An empty text ends the fault: the line has to vanish, and the tabs get back the room it
    // took.
    root->show_fault(QString());
    QCoreApplication::processEvents();
    QVERIFY(!line->isVisible());
    QCOMPARE(tabs()->geometry(), root->rect());
}

// Creates the QApplication that widgets need before the first test runs.
QTEST_MAIN(tst_main_window)
#include "tst_main_window.moc"
