#pragma once

#include "keying_controller.h"
#include "settings.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;
class QTabWidget;

namespace kelmora {

// The one window of Kelmora: seven tabs with the live meter and PTT status,
// the settings in use, instructions, the circuit and credits.
class main_window : public QWidget {
    Q_OBJECT
public:
    main_window(const settings &values, const QPixmap &bild, QWidget *parent = nullptr);

public slots:
    // After every keyed or released loop, never for hold loops.
    void show_report(kelmora::tick_outcome outcome, int vol);
    // A fault in force (German text), or empty once it is over.
    void show_fault(const QString &fault);

signals:
    void search_requested(); // the "Suchen" button
    void closed();           // the user closed the window: the program ends

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QTabWidget *tab_parent;
    QLabel *fault_line_;
};

} // namespace kelmora
