#pragma once

#include "keying_controller.h"
#include "settings.h"
#include "tab_rows.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;
class QTabWidget;

namespace kelmora {

// The one window of Kelmora (root): seven tabs with the live meter and PTT
// status, the settings in use, instructions, the circuit and credits.
//
// Rows the reports rewrite carry their names as object names (l1, l2, l3,
// l311 on S-METER; l14, l17, l171, l18, l19, l21 on ISTWERT), as do the
// search button b and the picture bild.
class main_window : public QWidget {
    Q_OBJECT
public:
    // `opened` is what start-up opened; without it, the card c gives.
    main_window(const settings &values, const QPixmap &bild, QWidget *parent = nullptr);
    main_window(const settings &values, const opened_station &opened, const QPixmap &bild,
                QWidget *parent = nullptr);

public slots:
    // After every keyed or released loop, never for hold loops.
    void show_report(kelmora::tick_outcome outcome, int vol);
    // A loop that would have keyed after the transmit time-out: shown as
    // released, with the time-out in place of the PTT row, and the bar still
    // showing the level, so that the operator sees why it does not key.
    void show_time_out(int vol);
    // A clearing that the port or the rig refused: PTT may still be on.
    void show_ptt_in_doubt(int vol);
    // A fault in force (German text), or empty once it is over.
    void show_fault(const QString &fault);

signals:
    void search_requested(); // the "Suchen" button
    void closed();           // the user closed the window: the program ends

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *build_page(const tab_page &page, const QPixmap &bild);
    QLabel *row(const char *name) const;
    void write_rows(bool with_bar, int vol, const QString &ptt_row);

    QString threshold_text_; // i as the file gave it, for l171
    QTabWidget *tab_parent;
    QLabel *l1, *l2, *l3, *l311;
    QLabel *l14, *l17, *l171, *l18, *l19, *l21;
    QLabel *fault_line_;
};

} // namespace kelmora
