#include "device_list.h"

#include "device_name.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace kelmora {

namespace {
const char *const device_row = "device_row"; // marks the rows that name a device

// Later windows step down and right, so that two presses show two windows.
constexpr int cascade_step = 24; // pixels

device_listing listing_of(enumerate_devices enumerate)
{
    device_listing listing;
    if (!enumerate(listing.devices, listing.failure) && listing.failure.empty())
        listing.failure = "Das Audiosystem meldet einen Fehler ohne Text.";
    return listing;
}
} // namespace

QString row_text(const capture_device &device)
{
    return QStringLiteral("### Soundkarte  ") + QString::number(device.index) +
           QStringLiteral(" ### ") + device_name_text(device.name);
}

device_list::device_list(QWidget *parent, empty)
    : QWidget(parent, Qt::Window), column_(new QWidget(this)), layout_(new QVBoxLayout(column_))
{
    setWindowTitle(QStringLiteral("Soundkarten mit Aufnahme"));
    resize(430, 300);
}

device_list::device_list(QWidget *parent, enumerate_devices enumerate)
    : device_list(parent, empty{})
{
    fill(listing_of(enumerate));
}

device_list::device_list(QWidget *parent, const QString &helper, int limit_ms)
    : device_list(parent, empty{})
{
    if (helper.isEmpty()) {
        fill(listing_of(list_capture_devices));
        return;
    }
    new device_scan(
        helper, limit_ms, [this](const device_listing &listing) { fill(listing); }, this);
}

void device_list::fill(const device_listing &listing)
{
    for (const capture_device &device : listing.devices) {
        auto *row = new QLabel(row_text(device), column_);
        row->setTextFormat(Qt::PlainText); // a name shows as written, tags, spaces and all
        row->setProperty(device_row, true);
        add_row(row, Qt::AlignHCenter);
    }
    if (!listing.failure.empty()) {
        failure_ = QString::fromStdString(listing.failure);
        auto *row = new QLabel(QStringLiteral("Die Suche ist abgebrochen: ") + failure_, column_);
        row->setTextFormat(Qt::PlainText);
        row->setWordWrap(true);
        row->setAlignment(Qt::AlignHCenter);
        add_row(row, {});
    }
    place_column();
    ready_ = true;
}

void device_list::add_row(QLabel *row, Qt::Alignment alignment)
{
    // Shown now, not when Qt gets round to it: the helper's rows come after
    // the window is open, and a row still hidden takes no room when the
    // column is measured below. The column would stay as tall as its
    // margins and cut every row off.
    row->show();
    layout_->addWidget(row, 0, alignment);
}

QStringList device_list::rows() const
{
    QStringList texts;
    for (int i = 0; i < layout_->count(); ++i) {
        const auto *row = qobject_cast<const QLabel *>(layout_->itemAt(i)->widget());
        if (row != nullptr && row->property(device_row).toBool())
            texts << row->text();
    }
    return texts;
}

void device_list::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place_column();
}

void device_list::place_column()
{
    // The column takes the height its rows need, not the window's: the window
    // neither grows with the rows nor squeezes them, it cuts them off.
    const int w = width();
    const int h =
        column_->hasHeightForWidth() ? column_->heightForWidth(w) : column_->sizeHint().height();
    column_->setGeometry(0, 0, w, std::max(h, 0));
}

device_list *callback(QWidget *root, const QString &helper)
{
    const QList<device_list *> others =
        root->findChildren<device_list *>(Qt::FindDirectChildrenOnly);
    const auto open = std::count_if(others.begin(), others.end(),
                                    [](const device_list *w) { return w->isVisible(); });
    auto *window = new device_list(root, helper);
    window->setAttribute(Qt::WA_DeleteOnClose);
    const int step = cascade_step * int(open % 8);
    window->move(root->frameGeometry().topRight() + QPoint(1 + step, step));
    window->show();
    return window;
}

} // namespace kelmora
