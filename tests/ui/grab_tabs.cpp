// Writes a picture of every tab to look at by eye:
//   grab_tabs <picture> <dir> [point size of the desktop font]
// Not a test; the window tests check the layout itself.
#include "main_window.h"

#include <QApplication>
#include <QDir>
#include <QTabWidget>

#include <cstdio>

using namespace kelmora;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: grab_tabs <bildschalt1.gif> <output dir> [font size]\n");
        return 2;
    }
    if (argc == 4) {
        // How the window looks on a desktop with a larger font.
        QFont font = QApplication::font();
        font.setPointSizeF(QString::fromLocal8Bit(argv[3]).toDouble());
        QApplication::setFont(font);
    }
    QPixmap bild;
    if (!bild.load(QString::fromLocal8Bit(argv[1]), "GIF")) {
        std::fprintf(stderr, "grab_tabs: cannot load %s\n", argv[1]);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));

    settings values;
    values.p = "/dev/ttyUSB0";
    values.c = 12;
    values.t = "Station";
    values.i = {500, "500"};
    values.s = {2, "2"};
    values.a = {20, "20"};
    main_window root(values, bild);
    root.show();
    root.show_report(tick_outcome::keyed, 32767);
    QApplication::processEvents();

    auto *tabs = root.findChild<QTabWidget *>();
    for (int n = 0; n < tabs->count(); ++n) {
        tabs->setCurrentIndex(n);
        root.grab().save(out.filePath(QStringLiteral("tab%1.png").arg(n + 1)));
    }
    tabs->setCurrentIndex(5);
    root.show_fault(QStringLiteral("Soundkarte: Pa_ReadStream: Unanticipated host error "
                                   "(Gerät 12 ist verschwunden). PTT ist aus."));
    QApplication::processEvents();
    root.grab().save(out.filePath(QStringLiteral("fault.png")));

    // After the transmit time-out.
    root.show_fault(QString());
    root.show_time_out(4200);
    tabs->setCurrentIndex(1);
    QApplication::processEvents();
    root.grab().save(out.filePath(QStringLiteral("time-out.png")));

    // COM-PORT when a GPIO pin of a USB sound chip keys (ptt = cm108).
    values.ptt = ptt_output::cm108;
    values.p.clear();
    main_window gpio(values,
                     {values.c,
                      {},
                      {},
                      QStringLiteral("PTT über GPIO 3 von /dev/hidraw2 (C-Media Electronics Inc. "
                                     "USB Audio Device)")},
                     bild);
    gpio.show();
    gpio.findChild<QTabWidget *>()->setCurrentIndex(4);
    QApplication::processEvents();
    gpio.grab().save(out.filePath(QStringLiteral("tab5-gpio.png")));
    return 0;
}
