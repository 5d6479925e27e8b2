#include "main_window.h"

#include "meter_bar.h"
#include "tab_captions.h"
#include "tab_rows.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kelmora {

namespace {

const QString program_line = QStringLiteral("Kelmora für Funksender (WINDOWS)");

} // namespace

main_window::main_window(const settings &values, const QPixmap &bild, QWidget *parent)
    : main_window(values, opened_station{values.c, {}, {}, {}}, bild, parent)
{
}

main_window::main_window(const settings &values, const opened_station &opened, const QPixmap &bild,
                         QWidget *parent)
    : QWidget(parent), threshold_text_(QString::fromStdString(values.i.text)),
      tab_parent(new QTabWidget(this)), fault_line_(new QLabel(this))
{
    // Qt drops a "[*]" of a title (the place of an unsaved-changes mark)
    // and shows "[*][*]" as "[*]": doubled, t shows as written.
    QString title = QString::fromStdString(values.t);
    title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    setWindowTitle(title + QStringLiteral("   Kelmora Version 1.0"));
    resize(435, 380);

    for (const tab_page &page : tab_pages(values, opened))
        tab_parent->addTab(build_page(page, bild), page.caption);
    fit_tab_captions(*tab_parent, width());

    l1 = row("l1");
    l2 = row("l2");
    l3 = row("l3");
    l311 = row("l311");
    l14 = row("l14");
    l17 = row("l17");
    l171 = row("l171");
    l18 = row("l18");
    l19 = row("l19");
    l21 = row("l21");

    // A fault must be seen at once, whichever tab is open, so it sits under
    // the tabs rather than on one of them.
    fault_line_->setObjectName(QStringLiteral("fault_line"));
    fault_line_->setTextFormat(Qt::PlainText);
    fault_line_->setWordWrap(true);
    fault_line_->setAlignment(Qt::AlignCenter);
    fault_line_->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    fault_line_->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tab_parent);
    layout->addWidget(fault_line_);
}

QWidget *main_window::build_page(const tab_page &page, const QPixmap &bild)
{
    auto *widget = new QWidget;
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(0);
    for (const tab_row &entry : page.rows) {
        if (entry.kind == row_kind::button) {
            auto *button = new QPushButton(entry.text);
            button->setObjectName(entry.name);
            connect(button, &QPushButton::clicked, this, &main_window::search_requested);
            column->addWidget(button, 0, Qt::AlignHCenter);
            continue;
        }
        // Labels span the column and centre their text, so that a row the
        // reports rewrite needs no new layout for its longer text.
        auto *label = new QLabel(entry.text);
        label->setObjectName(entry.name);
        label->setTextFormat(Qt::PlainText); // p and t show as written, tags and all
        label->setWordWrap(entry.wraps);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        if (entry.kind == row_kind::picture)
            label->setPixmap(bild);
        if (entry.kind == row_kind::text && entry.text.isEmpty() && entry.name.isEmpty()) {
            // A blank line is one text line high, but gives way first when
            // a fault line or a large font leaves too little room.
            label->setMinimumHeight(1);
            label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        } else {
            label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        }
        column->addWidget(label);
    }
    column->addStretch(); // rows stack from the top
    return widget;
}

QLabel *main_window::row(const char *name) const
{
    return tab_parent->findChild<QLabel *>(QString::fromLatin1(name));
}

void main_window::show_report(tick_outcome outcome, int vol)
{
    if (outcome == tick_outcome::hold)
        return; // a hold loop leaves everything as the last report wrote it
    const bool keyed = outcome == tick_outcome::keyed;
    write_rows(keyed, vol,
               keyed ? QStringLiteral("!!!PTT wird geschaltet!!!")
                     : QStringLiteral("!!!Kein PTT!!!"));
}

void main_window::show_time_out(int vol)
{
    write_rows(false, vol, QStringLiteral("!!!Sendezeit überschritten!!!"));
}

void main_window::write_rows(bool keyed, int vol, const QString &ptt_row)
{
    l1->setText(program_line);
    l2->setText(QStringLiteral("S-METER"));
    if (!keyed) {
        l3->setText(QString()); // not clear(): that lays the window out again even when empty
        l311->setText(QString());
    } else if (const std::optional<std::string> bar = meter_bar(vol)) {
        l3->setText(QString::fromStdString(*bar));
        l311->setText(l3->text());
    }

    l14->setText(program_line);
    l17->setText(QStringLiteral("Audio schaltet bei:"));
    l171->setText(threshold_text_);
    l18->setText(QStringLiteral("Audio Istwert bei:"));
    l19->setText(QString::number(vol));
    l21->setText(ptt_row);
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
