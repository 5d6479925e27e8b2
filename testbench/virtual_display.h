#pragma once

#include <QProcess>
#include <QString>

namespace kelmora::testbench {

// A screen for a machine without one: an Xvfb server on the first free
// display number, which dies with this object (or this process).
class virtual_display {
public:
    virtual_display() = default;
    ~virtual_display();
    virtual_display(const virtual_display &) = delete;
    virtual_display &operator=(const virtual_display &) = delete;

    // Starts Xvfb and waits until it takes clients. False (error set) if it
    // is missing or not ready within `timeout_ms`.
    bool start(QString &error, int timeout_ms = 10000);
    void stop();

    QString name() const { return name_; } // ":N", for DISPLAY

private:
    QProcess server_;
    QString name_;
};

// Writes a PNG of the window titled `window` (or of the whole screen for
// "root") on `display`, with ImageMagick's import.
bool screenshot(const QString &display, const QString &window, const QString &path, QString &error,
                int timeout_ms = 10000);

} // namespace kelmora::testbench
