#pragma once

#include "capture_devices.h"
#include "device_lines.h"
#include "device_scan.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace kelmora {

// How a list window reads the devices: PortAudio, or a stand-in in tests.
using enumerate_devices = bool (*)(std::vector<capture_device> &devices, std::string &error);

// One row of the list: "### Soundkarte  3 ### Line In".
QString row_text(const capture_device &device);

// The sound devices that can capture, one centred row each, stacked from the
// top of a 430 x 300 window. The devices are read once, for the window; one
// plugged in later needs a new window. There is no scroll bar: rows below
// the bottom edge show when the user makes the window taller. Rows are plain
// text: a name is shown as the driver wrote it, even if it looks like markup.
class device_list : public QWidget {
    Q_OBJECT
public:
    // Reads the devices with `enumerate`, in this process, before it returns.
    explicit device_list(QWidget *parent = nullptr,
                         enumerate_devices enumerate = list_capture_devices);
    // Has the helper program `helper` read them in a fresh process
    // (device_scan) and fills in the rows when it answers, at the latest
    // after `limit_ms`; an empty `helper` reads them here, as above.
    device_list(QWidget *parent, const QString &helper, int limit_ms = device_scan_limit_ms);

    // True once the rows (and the failure, if any) are in.
    bool ready() const { return ready_; }
    // Empty when every device was read; otherwise why the reading stopped
    // (German). The rows read until then stay, with this text below them.
    QString failure() const { return failure_; }
    // The device rows as shown, top to bottom.
    QStringList rows() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct empty {}; // the window alone, without rows yet
    device_list(QWidget *parent, empty);
    void fill(const device_listing &listing);
    void add_row(QLabel *row, Qt::Alignment alignment);
    void place_column();

    QWidget *column_;
    QVBoxLayout *layout_;
    QString failure_;
    bool ready_ = false;
};

// The "Suchen" button of Kelmora's main window: opens another list window
// to the right of `root`, read by the helper program (a fresh start of
// PortAudio, so that it shows what the next start of Kelmora will see), or
// in this process if there is no helper. Closing it deletes it and nothing
// else. The end of the event loop closes it (Qt closes every window on
// quit), and as a child window of `root` it goes with the main window at the
// latest.
device_list *callback(QWidget *root, const QString &helper = device_helper());

} // namespace kelmora
