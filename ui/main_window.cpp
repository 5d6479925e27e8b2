#include "main_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kelmora {

main_window::main_window(const settings &values, const QPixmap &bild, QWidget *parent)
    : QWidget(parent), tab_parent(new QTabWidget(this)), fault_line_(new QLabel(this))
{
    Q_UNUSED(bild);
    setWindowTitle(QString::fromStdString(values.t) + QStringLiteral("   Kelmora Version 1.0"));
    resize(435, 380);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tab_parent);
    layout->addWidget(fault_line_);
    fault_line_->hide();
}

void main_window::show_report(tick_outcome outcome, int vol)
{
    Q_UNUSED(outcome);
    Q_UNUSED(vol);
}

void main_window::show_fault(const QString &fault)
{
    fault_line_->setText(fault);
    fault_line_->setVisible(!fault.isEmpty());
}

void main_window::closeEvent(QCloseEvent *event)
{
    event->accept();
    emit closed();
}

} // namespace kelmora
