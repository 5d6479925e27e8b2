#pragma once

#include "capture_devices.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <string>
#include <vector>

class QVBoxLayout;

namespace kelmora {

// How a list window reads the devices: PortAudio, or a stand-in in tests.
using enumerate_devices = bool (*)(std::vector<capture_device> &devices, std::string &error);

// One row of the list: "### Soundkarte  3 ### Line In".
QString row_text(const capture_device &device);

// The sound devices that can capture, one centred row each, stacked from the
// top of a 430 x 300 window. The devices are read once, when the window is
// built; one plugged in later needs a new window. There is no scroll bar:
// rows below the bottom edge show when the user makes the window taller.
class device_list : public QWidget {
    Q_OBJECT
public:
    explicit device_list(QWidget *parent = nullptr,
                         enumerate_devices enumerate = list_capture_devices);

    // Empty when every device was read; otherwise why the reading stopped
    // (German). The rows read until then stay, with this text below them.
    QString failure() const { return failure_; }
    // The device rows as shown, top to bottom.
    QStringList rows() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place_column();

    QWidget *column_;
    QVBoxLayout *layout_;
    QString failure_;
};

// The "Suchen" button of Kelmora's main window: opens another list window
// to the right of `root`. Closing it deletes it and nothing else. The end of
// the event loop closes it (Qt closes every window on quit), and as a child
// window of `root` it goes with the main window at the latest.
device_list *callback(QWidget *root);

} // namespace kelmora
